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

// The fast paths are small and hot; a call per token would cost more than they save.
#define FAST_INLINE inline __attribute__((always_inline))

// How far from the buffer ends a token must start to be taken by FastTokens:
// two window refills of up to 8 bytes each; 3 bytes written, or a copy that
// leaves kSlack bytes of room.
const uint32_t kFastInputMargin = 16;
const uint32_t kFastOutputMargin = 32;

// For offsets below 8: the smallest multiple of the offset that is 8 or more.
// Output that repeats with the offset repeats with this distance too, and
// 8-byte chunks copied from this far back do not overlap what they write.
const uint8_t kPatternDistance[8] = {0, 8, 8, 9, 8, 10, 12, 14};

FAST_INLINE void CopyMatchFast(uint8_t* out, uint32_t offset, uint32_t length)
{
    uint8_t* const stop = out + length;
    const uint8_t* from = out - offset;
    if (offset >= 16) {
        do {
            memcpy(out, from, 16);
            out += 16;
            from += 16;
        } while (out < stop);
        return;
    }
    if (offset < 8) {
        // The first 8 bytes one by one lay out the pattern; from there on
        // the pattern repeats with a distance of 8 or more.
        for (int i = 0; i < 8; i++)
            out[i] = from[i];
        out += 8;
        from = out - kPatternDistance[offset];
        if (out >= stop)
            return;
    }
    do {
        memcpy(out, from, 8);
        out += 8;
        from += 8;
    } while (out < stop);
}

FAST_INLINE uint64_t LoadBigEndian64(const uint8_t* bytes)
{
    uint64_t value;
    memcpy(&value, bytes, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

// Four (bit, continue) pairs of a gamma number at once, indexed by the next
// 8 bits: the value bits up to the first pair whose continue bit is 0 (bits
// 0-3), how many pairs that is (bits 4-6), and whether the number ends there
// (bit 7).
struct GammaTable {
    uint8_t entry[256];
    constexpr GammaTable() : entry()
    {
        for (int x = 0; x < 256; x++) {
            int bits = 0, pairs = 0, ends = 0;
            while (pairs < 4 && !ends) {
                bits = bits * 2 + ((x >> (7 - 2 * pairs)) & 1);
                ends = ((x >> (6 - 2 * pairs)) & 1) == 0;
                pairs++;
            }
            entry[x] = (uint8_t)(bits | pairs << 4 | ends << 7);
        }
    }
};
constexpr GammaTable kGamma;

// The input seen as one bit string, 64 bits at a time. Its head is the
// unused bits of the current tag byte; behind them come the input bytes that
// follow. The bits of a token come from the head, and once it is used up from
// the next byte (which is then the next tag byte, fetched as the format
// wants); a data byte is always the byte right behind the head, taken out of
// the middle of the window.
struct Window {
    uint64_t bits;          // next bit at the top; below the valid ones, zeros or the true next bits
    uint32_t count;         // valid bits: the head and whole bytes
    uint32_t head;          // unused bits of the current tag byte, 0 to 7
    const uint8_t* next;    // first input byte not in the window
};

FAST_INLINE void Refill(Window* w)
{
    w->bits |= LoadBigEndian64(w->next) >> w->count;
    w->next += (63 - w->count) >> 3;
    w->count |= 56;
}

FAST_INLINE void TakeBits(Window* w, uint32_t n)
{
    w->bits <<= n;
    w->count -= n;
    w->head = (w->head - n) & 7;
}

FAST_INLINE uint32_t TakeDataByte(Window* w)
{
    uint32_t byte = (uint32_t)(w->bits >> (56 - w->head)) & 0xFF;
    uint64_t headMask = ~(~(uint64_t)0 >> w->head);
    w->bits = (w->bits & headMask) | ((w->bits << 8) & ~headMask);
    w->count -= 8;
    return byte;
}

// Up to 20 pairs, 40 bits; false for a longer number, which the checked
// steps read instead. Every caller has that many bits in the window.
FAST_INLINE bool TakeGamma(Window* w, uint32_t* value)
{
    uint32_t v = 1;
    for (int round = 0; round < 5; round++) {
        uint32_t e = kGamma.entry[w->bits >> 56];
        uint32_t pairs = (e >> 4) & 7;
        v = (v << pairs) | (e & 15);
        TakeBits(w, 2 * pairs);
        if (e & 0x80) {
            *value = v;
            return true;
        }
    }
    return false;
}

// Decodes tokens while they lie far from both buffer ends. A token out of the
// ordinary (a fault, the end marker, a very long gamma number, a copy close
// to the output's end) is left undone, from the state before it, for the
// checked steps, which then report or handle it exactly.
FAST_INLINE void FastTokens(BitStream* stream, uint8_t** outCursor, uint8_t* output, uint8_t* outEnd,
                            uint32_t* lastOffsetState)
{
    uint8_t* out = *outCursor;
    uint32_t lastOffset = *lastOffsetState;
    uint32_t head = 7 - (uint32_t)__builtin_ctz(stream->tag);
    Window w = {(uint64_t)(stream->tag & (stream->tag - 1)) << 56, head, head, stream->next};

    Window before = w;
    while (stream->end - w.next >= kFastInputMargin && outEnd - out >= kFastOutputMargin) {
        Refill(&w);
        before = w;
        const uint32_t written = (uint32_t)(out - output);
        uint32_t offset, length, value;

        if ((w.bits >> 63) == 0) {   // literal
            if (w.head == 0 && (w.bits >> 56) == 0) {
                // a whole tag byte of literals: its 8 bytes follow it
                const uint8_t* tagByte = w.next - w.count / 8;
                memcpy(out, tagByte + 1, 8);
                out += 8;
                w.bits = 0;
                w.count = 0;
                w.next = tagByte + 9;
                continue;
            }
            TakeBits(&w, 1);
            *out++ = (uint8_t)TakeDataByte(&w);
            continue;
        }
        if (((w.bits >> 62) & 1) == 0) {   // codepair
            TakeBits(&w, 2);
            if (!TakeGamma(&w, &value))
                goto undo;
            if (value == 2) {
                offset = lastOffset;
                if (offset == 0 || !TakeGamma(&w, &length))
                    goto undo;
            } else {
                offset = ((value - 3) << 8) + TakeDataByte(&w);   // value < 2^21: no wrap
                if (offset == 0 || offset > written)
                    goto undo;
                Refill(&w);
                if (!TakeGamma(&w, &length))
                    goto undo;
                length += offset >= 32000 ? 2 : offset >= 1280 ? 1 : offset >= 128 ? 0 : 2;
            }
            if (length > (uint32_t)(outEnd - out) - kSlack)
                goto undo;
            lastOffset = offset;
            CopyMatchFast(out, offset, length);
            out += length;
            continue;
        }
        if (((w.bits >> 61) & 1) == 0) {   // short match, or the end marker
            TakeBits(&w, 3);
            value = TakeDataByte(&w);
            offset = value >> 1;
            if (offset == 0 || offset > written)
                goto undo;
            lastOffset = offset;
            const uint8_t* from = out - offset;
            out[0] = from[0];   // a third byte is written either way: cheaper than a test
            out[1] = from[1];
            out[2] = from[2];
            out += 2 + (value & 1);
            continue;
        }
        value = (uint32_t)(w.bits >> 57) & 15;   // one byte, 4-bit offset
        if (value > written)
            goto undo;
        TakeBits(&w, 7);
        *out = value ? out[-(int)value] : 0;
        out++;
        continue;
    }
    goto done;
undo:
    w = before;   // the state in front of the token left undone
done:
    stream->next = w.next - (w.count - w.head) / 8;
    stream->tag = ((uint32_t)(w.bits >> 56) & ~(0xFFu >> w.head) & 0xFF) | (0x80u >> w.head);
    *outCursor = out;
    *lastOffsetState = lastOffset;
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
        FastTokens(&stream, &out, output, outEnd, &lastOffset);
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
        {
            // All but the last kSlack bytes of the output by words: a long
            // copy at the end of a file is no slower than elsewhere.
            uint32_t room = (uint32_t)(outEnd - out);
            uint32_t bulk = room < kSlack ? 0 : length < room - kSlack ? length : room - kSlack;
            if (bulk) {
                CopyMatchFast(out, offset, bulk);
                out += bulk;
                length -= bulk;
            }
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
