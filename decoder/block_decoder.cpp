// One forward pass over the stream. Every step near a buffer end is a checked
// byte step; elsewhere, unless WP32_DECODER_SMALL is defined (the stub, where
// size matters more than speed), literal runs and match copies go by words.
//
// A malformed stream is reported at the first field that shows the fault:
// each field of a token is checked once it has been read, before any byte of
// the token is written. Values that do not fit in 32 bits are faults, never
// wrapped: a gamma length that large overruns any output, an offset that
// large reaches before any output's start.
#include "decoder/block_decoder.h"

#ifndef WP32_DECODER_SMALL
#include <string.h>
#endif

namespace {

// The input side. The tag byte keeps its unused bits at the top and a marker
// 1 right below them; when a shift leaves only zeros, the next tag byte is due.
struct BitStream {
    const uint8_t* next;
    const uint8_t* end;
    uint32_t tag;
};

inline bool GetByte(BitStream* stream, uint32_t* byte)
{
    if (stream->next == stream->end)
        return false;
    *byte = *stream->next++;
    return true;
}

inline bool GetBit(BitStream* stream, uint32_t* bit)
{
    uint32_t shifted = stream->tag << 1;
    if (shifted & 0xFF) {
        *bit = shifted >> 8;
        stream->tag = shifted & 0xFF;
        return true;
    }
    uint32_t byte;
    if (!GetByte(stream, &byte))
        return false;
    *bit = byte >> 7;
    stream->tag = ((byte << 1) | 1) & 0xFF;
    return true;
}

// A gamma number is at least 2; 0 stands for one that does not fit in 32 bits.
inline bool GetGamma(BitStream* stream, uint32_t* value)
{
    uint32_t v = 1, seen = 0, bit;
    do {
        if (!GetBit(stream, &bit))
            return false;
        seen |= v;
        v = v + v + bit;
        if (!GetBit(stream, &bit))
            return false;
    } while (bit);
    *value = (seen & 0x80000000u) ? 0 : v;
    return true;
}

#ifndef WP32_DECODER_SMALL
// The fast paths write up to this many bytes past the end of what they copy,
// so they run only while that much room is left; later writes cover the excess.
const uint32_t kSlack = 16;

// For offsets below 8: the smallest multiple of the offset that is 8 or more.
// Output that repeats with the offset repeats with this distance too, and
// 8-byte chunks copied from this far back do not overlap what they write.
const uint8_t kPatternDistance[8] = {0, 8, 8, 9, 8, 10, 12, 14};

inline void CopyMatchFast(uint8_t* out, uint32_t offset, uint32_t length)
{
    uint8_t* const stop = out + length;
    const uint8_t* from = out - offset;
    if (offset < 8) {
        uint32_t distance = kPatternDistance[offset];
        for (uint32_t i = 0; i < distance; i++)
            out[i] = from[i];
        out += distance;
        from = out - distance;
        if (out >= stop)
            return;
    }
    if (offset >= 16) {
        do {
            memcpy(out, from, 16);
            out += 16;
            from += 16;
        } while (out < stop);
        return;
    }
    do {
        memcpy(out, from, 8);
        out += 8;
        from += 8;
    } while (out < stop);
}
#endif

} // namespace

#define FAIL(code) \
    do { \
        status = (code); \
        goto finish; \
    } while (0)

DecodeResult DecodeBlock(const uint8_t* input, uint32_t inputSize,
                         uint8_t* output, uint32_t outputSize)
{
    BitStream stream = {input, input + inputSize, 0x80};
    uint8_t* out = output;
    uint8_t* const outEnd = output + outputSize;
    uint32_t lastOffset = 0;   // 0 until a match sets it; no valid offset is 0
    uint32_t bit, value, offset, length, adjust;
    DecodeStatus status;
    DecodeResult result;

    if (!GetByte(&stream, &value))
        FAIL(DECODE_INPUT_EXHAUSTED);
    if (out != outEnd)   // an empty output's literal is discarded
        *out++ = (uint8_t)value;

    for (;;) {
#ifndef WP32_DECODER_SMALL
        // The zero bits at the top of the tag byte are literals, and their
        // bytes follow each other in the input: copy them in one go.
        if (stream.end - stream.next >= 8 && outEnd - out >= 8) {
            uint32_t run = (uint32_t)__builtin_clz(stream.tag) - 24;
            if (run) {
                memcpy(out, stream.next, 8);
                out += run;
                stream.next += run;
                stream.tag = (stream.tag << run) & 0xFF;
            }
        }
#endif
        if (!GetBit(&stream, &bit))
            FAIL(DECODE_INPUT_EXHAUSTED);
        if (bit == 0) {   // literal
            if (out == outEnd)
                FAIL(DECODE_OUTPUT_OVERRUN);
            if (!GetByte(&stream, &value))
                FAIL(DECODE_INPUT_EXHAUSTED);
            *out++ = (uint8_t)value;
            continue;
        }

        if (!GetBit(&stream, &bit))
            FAIL(DECODE_INPUT_EXHAUSTED);
        if (bit == 0) {   // codepair
            if (!GetGamma(&stream, &value))
                FAIL(DECODE_INPUT_EXHAUSTED);
            if (value == 2) {
                if (lastOffset == 0)
                    FAIL(DECODE_REPEAT_BEFORE_MATCH);
                offset = lastOffset;
                if (!GetGamma(&stream, &length))
                    FAIL(DECODE_INPUT_EXHAUSTED);
                if (length == 0)
                    FAIL(DECODE_OUTPUT_OVERRUN);
            } else {
                uint32_t low;
                if (!GetByte(&stream, &low))
                    FAIL(DECODE_INPUT_EXHAUSTED);
                // value 0 (too large) wraps to a huge high part as well
                if (value - 3 > (0xFFFFFFFFu >> 8))
                    FAIL(DECODE_BAD_OFFSET);
                offset = ((value - 3) << 8) + low;
                if (offset == 0 || offset > (uint32_t)(out - output))
                    FAIL(DECODE_BAD_OFFSET);
                lastOffset = offset;
                if (!GetGamma(&stream, &length))
                    FAIL(DECODE_INPUT_EXHAUSTED);
                if (length == 0)
                    FAIL(DECODE_OUTPUT_OVERRUN);
                adjust = offset >= 32000 ? 2 : offset >= 1280 ? 1 : offset >= 128 ? 0 : 2;
                length += adjust;
                if (length < adjust)
                    FAIL(DECODE_OUTPUT_OVERRUN);
            }
        } else {
            if (!GetBit(&stream, &bit))
                FAIL(DECODE_INPUT_EXHAUSTED);
            if (bit == 0) {   // short match, or the end marker
                if (!GetByte(&stream, &value))
                    FAIL(DECODE_INPUT_EXHAUSTED);
                offset = value >> 1;
                if (offset == 0)
                    FAIL(out == outEnd ? DECODE_OK : DECODE_EARLY_END);
                if (offset > (uint32_t)(out - output))
                    FAIL(DECODE_BAD_OFFSET);
                lastOffset = offset;
                length = 2 + (value & 1);
            } else {   // one byte, 4-bit offset; 0 stands for a zero byte
                value = 0;
                for (int i = 0; i < 4; i++) {
                    if (!GetBit(&stream, &bit))
                        FAIL(DECODE_INPUT_EXHAUSTED);
                    value = value + value + bit;
                }
                if (value > (uint32_t)(out - output))
                    FAIL(DECODE_BAD_OFFSET);
                if (out == outEnd)
                    FAIL(DECODE_OUTPUT_OVERRUN);
                *out = value ? out[-(int)value] : 0;
                out++;
                continue;
            }
        }

        // Copy length bytes from offset bytes back, forwards, so that an
        // offset below the length repeats the bytes it has just written.
        if (length > (uint32_t)(outEnd - out))
            FAIL(DECODE_OUTPUT_OVERRUN);
#ifndef WP32_DECODER_SMALL
        if ((uint32_t)(outEnd - out) - length >= kSlack) {
            CopyMatchFast(out, offset, length);
            out += length;
            continue;
        }
#endif
        {
            const uint8_t* from = out - offset;
            uint8_t* const stop = out + length;
            while (out != stop)
                *out++ = *from++;
        }
    }

finish:
    result.written = (uint32_t)(out - output);
    result.consumed = (uint32_t)(stream.next - input);
    result.status = status;
    return result;
}
