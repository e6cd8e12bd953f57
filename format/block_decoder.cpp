// One forward pass over the stream. Every step near a buffer end is a checked
// byte step; elsewhere, unless WP32_DECODER_SMALL is defined (the stub, where
// size matters more than speed), literal runs and match copies go by words.
//
// A malformed stream is reported at the first field that shows the fault:
// each field of a token is checked once it has been read, before any byte of
// the token is written. Values that do not fit in 32 bits are faults, never
// wrapped: a gamma length that large overruns any output, an offset that
// large reaches before any output's start.
#include "format/block_decoder.h"

#ifndef WP32_DECODER_SMALL
#include <string.h>
#endif

namespace {

// The input side. The tag byte keeps its unused bits at the top and a marker
// 1 right below them; when a shift leaves only zeros, the next tag byte is due.
// A read beyond the end gives zero bits and bytes and sets exhausted, which
// stays set: the loop tests it once before a token writes, and a fault found
// after such a read is reported as that read's, so that no read needs a
// branch of its own.
struct BitStream {
    const uint8_t* next;
    const uint8_t* end;
    uint32_t tag;
    bool exhausted;
};

// Always inline, in the stub too: calls of the bit reader took most of its
// decoding time.
#define BIT_READER inline __attribute__((always_inline))

BIT_READER uint32_t GetByte(BitStream* stream) {
    if (stream->next == stream->end) {
        stream->exhausted = true;
        return 0;
    }
    return *stream->next++;
}

// A new tag byte B enters as B shifted left with the marker below it, the
// same form as the reservoir: its top bit leaves first.
BIT_READER uint32_t GetBit(BitStream* stream) {
    uint32_t shifted = stream->tag << 1;
    if ((shifted & 0xFF) == 0) shifted = GetByte(stream) << 1 | 1;
    stream->tag = shifted & 0xFF;
    return shifted >> 8;
}

// A gamma number is at least 2; 0 stands for one that does not fit in 32 bits.
BIT_READER uint32_t GetGamma(BitStream* stream) {
    uint32_t v = 1, seen = 0;
    do {
        seen |= v;
        v = v + v + GetBit(stream);
    } while (GetBit(stream));
    return (seen & 0x80000000u) ? 0 : v;
}

#ifndef WP32_DECODER_SMALL
// The fast paths write up to this many bytes past the end of what they copy,
// so they run only while that much room is left; later writes cover the excess.
const uint32_t kSlack = 16;

// The fast paths are small and hot; a call per token would cost more than they save.
#define FAST_INLINE inline __attribute__((always_inline))

// How far from the buffer ends a token must start to be taken by FastTokens:
// two window refills of up to 8 bytes each; a match copied by words of up to
// 32 bytes past its start.
const uint32_t kFastInputMargin = 16;
const uint32_t kFastOutputMargin = 32;

// For offsets below 8: the smallest multiple of the offset that is 8 or more.
// Output that repeats with the offset repeats with this distance too, and
// 8-byte chunks copied from this far back do not overlap what they write.
const uint8_t kPatternDistance[8] = {0, 8, 8, 9, 8, 10, 12, 14};

FAST_INLINE void CopyMatchFast(uint8_t* out, uint32_t offset, uint32_t length) {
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
        for (int i = 0; i < 8; i++) out[i] = from[i];
        out += 8;
        from = out - kPatternDistance[offset];
        if (out >= stop) return;
    }
    do {
        memcpy(out, from, 8);
        out += 8;
        from += 8;
    } while (out < stop);
}

FAST_INLINE uint64_t LoadBigEndian64(const uint8_t* bytes) {
    uint64_t value;
    memcpy(&value, bytes, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

// The value bits of four (bit, continue) pairs, indexed by their 8 bits.
struct GammaBitsTable {
    uint8_t entry[256];
    constexpr GammaBitsTable() : entry() {
        for (int x = 0; x < 256; x++) entry[x] = (uint8_t)((x >> 4 & 8) | (x >> 3 & 4) | (x >> 2 & 2) | (x >> 1 & 1));
    }
};
constexpr GammaBitsTable kGammaBits;

// The source of a near byte of distance 0 (the copy takes 3 bytes either way).
const uint8_t kZeroBytes[3] = {0, 0, 0};

// The values of the gamma numbers that end within 12 bits (6 pairs),
// indexed by those bits; 0 for one that goes on.
struct GammaValueTable {
    uint8_t entry[4096];
    constexpr GammaValueTable() : entry() {
        for (int x = 0; x < 4096; x++) {
            int value = 1;
            for (int pair = 0; pair < 6; pair++) {
                value = value * 2 + ((x >> (11 - 2 * pair)) & 1);
                if (((x >> (10 - 2 * pair)) & 1) == 0) {
                    entry[x] = (uint8_t)value;
                    break;
                }
            }
        }
    }
};
constexpr GammaValueTable kGammaValue;

// The number of bits of the gamma number at the top of bits: its pairs end
// at the first continue bit that is 0. 64 for one that does not end within
// 32 pairs; bits beyond the valid ones must not be taken for its end.
FAST_INLINE uint32_t GammaLength(uint64_t bits) {
    return (uint32_t)__builtin_clzll((~bits & 0x5555555555555555u) | 1) + 1;
}

// The value of a gamma number of length bits (2 to 16) at the top of bits:
// a leading 1 and then the value bit of each pair.
FAST_INLINE uint32_t GammaValue(uint64_t bits, uint32_t length) {
    uint32_t valueBits = (uint32_t)kGammaBits.entry[bits >> 56] << 4 | kGammaBits.entry[(bits >> 48) & 0xFF];
    return (0x100 | valueBits) >> (8 - length / 2);
}

// The same for a longer number, up to 40 bits.
FAST_INLINE uint32_t LongGammaValue(uint64_t bits, uint32_t length) {
    uint32_t value = 1;
    for (; length > 16; length -= 16, bits <<= 16)
        value = value << 8 | (uint32_t)kGammaBits.entry[bits >> 56] << 4 | kGammaBits.entry[(bits >> 48) & 0xFF];
    return ((value - 1) << (length / 2)) + GammaValue(bits, length);
}

// The masks of the top n bits of a window.
const uint64_t kTopBits[8] = {
    0,
    0x8000000000000000u,
    0xC000000000000000u,
    0xE000000000000000u,
    0xF000000000000000u,
    0xF800000000000000u,
    0xFC00000000000000u,
    0xFE00000000000000u,
};

// Decodes tokens while they lie far from both buffer ends, and once 128
// bytes are written (so that no short match or near byte reaches before
// the output's start). A token out of the ordinary (a fault, the end marker,
// a very long gamma number, a copy close to the output's end) is left undone
// for the checked steps, which then report or handle it exactly.
//
// Token kinds follow each other in no order a branch predictor could learn,
// and a wrong guess costs more than a short token. The branches are laid out
// to be guessed right as often as they can: a literal and a near byte
// (both one byte) share one, and a repeat, which never follows a match, has
// its own.
//
// The input is seen as one bit string, 64 bits at a time: its head is the
// unused bits of the current tag byte, and behind them come the input bytes
// that follow. The bits of a token come from the top, and once the head is
// used up from the next byte (which is then the next tag byte, as the format
// wants); a data byte is always the byte right behind the head, taken out of
// the middle of the window. The window is refilled from next by whole bytes,
// so the refill's load does not wait for the token before it.
__attribute__((noinline)) void FastTokens(BitStream* stream, uint8_t** outCursor, uint8_t* output, uint8_t* outEnd,
                                          uint32_t* lastOffsetState) {
    uint8_t* out = *outCursor;
    if (stream->end - stream->next < (long)kFastInputMargin || outEnd - out < (long)kFastOutputMargin ||
        out - output < 128)
        return;
    const uint8_t* const inLimit = stream->end - kFastInputMargin;
    uint8_t* const outLimit = outEnd - kFastOutputMargin;
    uint32_t lastOffset = *lastOffsetState;

    // The window: the next bit at the top of bits, count of them valid, next
    // the first input byte not in it. The head (the unused bits of the
    // current tag byte) is count % 8 bits long: the rest are whole bytes.
    uint32_t count = 7 - (uint32_t)__builtin_ctz(stream->tag);
    uint64_t bits = (uint64_t)(stream->tag & (stream->tag - 1)) << 56;
    const uint8_t* next = stream->next;

    // Whole bytes from next up to 56 valid bits or more; below the valid
    // bits are zeros or the true next bits, so or-ing them in is safe.
#define REFILL(window, valid)                         \
    do {                                              \
        (window) |= LoadBigEndian64(next) >> (valid); \
        next += (63 - (valid)) >> 3;                  \
        (valid) |= 56;                                \
    } while (0)
    // The mask of the top n bits (n < 64).
#define TOP(n) (~(~(uint64_t)0 >> (n)))
    // The window w (n bits taken) without the data byte behind the head
    // (mask m of the head).
#define WITHOUT_BYTE(w, m) (((w) & (m)) | (((w) << 8) & ~(m)))
    // Where in the input the byte behind the head lies once n bits are taken.
#define BYTE_BEHIND(n) (next - ((count - (n)) >> 3))

    do {
        REFILL(bits, count);
        const uint32_t kind =
            (uint32_t)(bits >> 61);  // 0-3 literal, 4-5 codepair or repeat, 6 short match, 7 near byte
        if ((0x8Fu >> kind) & 1) {
            // A literal or a near byte: one byte either way, from the
            // input or from the output, and no branch between them (a
            // literal's own branch would be guessed wrong too often).
            const bool literal = kind < 4;
            const uint64_t mask = kTopBits[(count - 1) & 7];
            const uint64_t afterLiteral = WITHOUT_BYTE(bits << 1, mask);
            const uint64_t afterNearByte = bits << 7;
            const uint32_t reach = (uint32_t)(bits >> 57) & 15;
            const uint8_t* const fromOutput = reach ? out - reach : kZeroBytes;
            const uint8_t* const from = literal ? BYTE_BEHIND(1) : fromOutput;
            *out++ = *from;
            bits = literal ? afterLiteral : afterNearByte;
            count -= literal ? 9 : 7;
            continue;
        }
        if (kind == 6) {
            // A short match, or the end marker.
            const uint32_t value = *BYTE_BEHIND(3);
            if (value < 2) break;  // the end marker
            const uint32_t reach = value >> 1;
            lastOffset = reach;
            // byte by byte: a short match 1 or 2 back repeats what it writes
            const uint8_t* from = out - reach;
            out[0] = from[0];
            out[1] = from[1];
            out[2] = from[2];
            out += 2 + (value & 1);
            bits = WITHOUT_BYTE(bits << 3, kTopBits[(count - 3) & 7]);
            count -= 11;
            continue;
        }

        // A codepair or a repeat: the high part's gamma, for a codepair the
        // low byte, then the length's gamma. A repeat's high part is 2, two
        // bits, and no byte follows it; it never comes right behind a match,
        // so its branch is guessed right more often than not.
        const uint32_t written = (uint32_t)(out - output);
        const bool repeat = ((bits >> 60) & 3) == 0;
        // the high part's continue bits are the odd ones from bit 3 on
        const uint32_t highLength = (uint32_t)__builtin_clzll((~bits & 0x1555555555555555u) | 1) - 1;
        const uint32_t taken = 2 + highLength;
        uint32_t offset, length;
        if (repeat) {
            const uint64_t window = bits << 4;
            const uint32_t lengthBits = GammaLength(window);
            offset = lastOffset;
            if ((lengthBits > 12) | (offset == 0)) goto longMatch;  // or a repeat before any match
            length = kGammaValue.entry[window >> 52];
            if (length > (uint32_t)(outLimit - out)) break;  // 32 bytes of room left behind the copy
            bits = window << lengthBits;
            count -= 4 + lengthBits;
        } else {
            const uint64_t shifted = bits << (taken & 63);  // garbage for a number too long, taken below
            const uint64_t window = WITHOUT_BYTE(shifted, TOP((count - taken) & 7));
            const uint32_t lengthBits = GammaLength(window);
            if ((highLength > 12) | (lengthBits > 12)) goto longMatch;
            const uint32_t high = kGammaValue.entry[(bits >> 50) & 0xFFF];
            offset = ((high - 3) << 8) + *BYTE_BEHIND(taken);
            if (offset - 1 >= written)  // 0, or before the output's start
                break;
            length = kGammaValue.entry[window >> 52] + CodePairLengthBias(offset);
            if (length > (uint32_t)(outLimit - out)) break;  // 32 bytes of room left behind the copy
            bits = window << lengthBits;
            count -= taken + 8 + lengthBits;
        }
        if (0) {
        longMatch:
            // A far offset or a long length: the window is refilled before
            // the length's gamma.
            if (highLength > 40) break;
            const uint32_t high = LongGammaValue(bits << 2, highLength);
            offset = repeat ? lastOffset : ((high - 3) << 8) + *BYTE_BEHIND(taken);  // high < 2^21: no wrap
            if (offset - 1 >= written) break;
            const uint64_t shifted = bits << taken;
            uint64_t window = repeat ? shifted : WITHOUT_BYTE(shifted, TOP((count - taken) & 7));
            uint32_t valid = count - taken - (repeat ? 0 : 8);
            const uint8_t* const tokenNext = next;
            REFILL(window, valid);
            const uint32_t lengthBits = GammaLength(window);
            length = lengthBits <= 16 ? GammaValue(window, lengthBits) : LongGammaValue(window, lengthBits);
            length += repeat ? 0 : CodePairLengthBias(offset);
            if (lengthBits > 40 || length > (uint32_t)(outEnd - out) - kSlack) {
                next = tokenNext;
                break;
            }
            bits = window << lengthBits;
            count = valid - lengthBits;
            lastOffset = offset;
            CopyMatchFast(out, offset, length);
            out += length;
            continue;
        }
        lastOffset = offset;
        const uint8_t* from = out - offset;
        if (__builtin_expect((offset >= 32) & (length <= 32), 1)) {
            memcpy(out, from, 16);
            memcpy(out + 16, from + 16, 16);
        } else if ((offset >= 16) | (length <= offset)) {
            // 16 bytes at a time, each read before it is written
            uint8_t* to = out;
            uint8_t* const stop = out + length;
            do {
                uint8_t chunk[16];
                memcpy(chunk, from, 16);
                memcpy(to, chunk, 16);
                to += 16;
                from += 16;
            } while (to < stop);
        } else {
            CopyMatchFast(out, offset, length);
        }
        out += length;
    } while (next <= inLimit && out <= outLimit);
#undef REFILL
#undef TOP
#undef WITHOUT_BYTE
#undef BYTE_BEHIND
    const uint32_t head = count & 7;
    stream->next = next - (count >> 3);
    stream->tag = ((uint32_t)(bits >> 56) & ~(0xFFu >> head) & 0xFF) | (0x80u >> head);
    *outCursor = out;
    *lastOffsetState = lastOffset;
}
#endif

}  // namespace

#define FAIL(code)       \
    do {                 \
        status = (code); \
        goto finish;     \
    } while (0)

DecodeResult DecodeBlock(const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t outputSize) {
    BitStream stream = {input, input + inputSize, 0x80, false};
    uint8_t* out = output;
    uint8_t* const outEnd = output + outputSize;
    uint32_t lastOffset = 0;  // 0 until a match sets it; no valid offset is 0
    uint32_t value, offset, length, bias;
    DecodeStatus status;
    DecodeResult result;

    value = GetByte(&stream);
    if (stream.exhausted) FAIL(DECODE_INPUT_EXHAUSTED);
    if (out != outEnd)  // an empty output's literal is discarded
        *out++ = (uint8_t)value;

    for (;;) {
#ifndef WP32_DECODER_SMALL
        FastTokens(&stream, &out, output, outEnd, &lastOffset);
#endif
        if (GetBit(&stream) == 0) {  // literal
            if (out == outEnd) FAIL(DECODE_OUTPUT_OVERRUN);
            value = GetByte(&stream);
            if (stream.exhausted) FAIL(DECODE_INPUT_EXHAUSTED);
            *out++ = (uint8_t)value;
            continue;
        }

        const uint32_t written = (uint32_t)(out - output);
        if (GetBit(&stream) == 0) {  // codepair, or a repeat (high part 2)
            value = GetGamma(&stream);
            if (value == 2) {
                if (lastOffset == 0) FAIL(DECODE_REPEAT_BEFORE_MATCH);
                offset = lastOffset;
                bias = 0;
            } else {
                // value 0 (too large) wraps to a huge high part as well
                uint32_t high = value - 3;
                offset = (high << 8) + GetByte(&stream);
                if (high > (0xFFFFFFFFu >> 8) || offset - 1 >= written) FAIL(DECODE_BAD_OFFSET);
                lastOffset = offset;
                bias = CodePairLengthBias(offset);
            }
            // A gamma length of 0 (too large), or one that wraps with the bias.
            length = GetGamma(&stream) + bias;
            if (length <= bias) FAIL(DECODE_OUTPUT_OVERRUN);
        } else if (GetBit(&stream) == 0) {  // short match, or the end marker
            value = GetByte(&stream);
            offset = value >> 1;
            if (offset == 0) FAIL(out == outEnd ? DECODE_OK : DECODE_EARLY_END);
            if (offset > written) FAIL(DECODE_BAD_OFFSET);
            lastOffset = offset;
            length = 2 + (value & 1);
        } else {  // near byte: a 4-bit distance back, 0 for a zero byte
            value = 0;
            for (int i = 0; i < 4; i++) value = value + value + GetBit(&stream);
            if (value > written) FAIL(DECODE_BAD_OFFSET);
            if (out == outEnd) FAIL(DECODE_OUTPUT_OVERRUN);
            if (stream.exhausted) FAIL(DECODE_INPUT_EXHAUSTED);
            *out = value ? out[-(int)value] : 0;
            out++;
            continue;
        }

        // Copy length bytes from offset bytes back, forwards, so that an
        // offset below the length repeats the bytes it has just written.
        if (length > (uint32_t)(outEnd - out)) FAIL(DECODE_OUTPUT_OVERRUN);
        if (stream.exhausted) FAIL(DECODE_INPUT_EXHAUSTED);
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
            while (out != stop) *out++ = *from++;
        }
    }

finish:
    // A fault seen after a read beyond the end is that read's fault.
    if (stream.exhausted) status = DECODE_INPUT_EXHAUSTED;
    result.written = (uint32_t)(out - output);
    result.consumed = (uint32_t)(stream.next - input);
    result.status = status;
    return result;
}
