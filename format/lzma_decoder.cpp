// One symbol at a time: a literal, a match with a new distance, a repeat of
// one of the last four distances, or a one-byte repeat of the last. Every
// symbol is decoded whole before anything of it is written, and checked
// first: a read beyond a final input, a distance reaching before the first
// byte, output beyond the known size. Only the copy of a match may stop half
// way (at the ring's end); pendingLength carries the rest to the next call.
//
// Kept small for the stub: plain loops over one bit decoder, the bit trees
// walked by one routine, the literal's matched and plain modes folded into
// one loop.
#include "format/lzma_decoder.h"

namespace {

// Where each group of probabilities starts.
enum : uint32_t {
    IS_MATCH = 0,                  // [state << 4 | posState]
    IS_REP = IS_MATCH + 192,       // [state]
    IS_REP_G0 = IS_REP + 12,
    IS_REP_G1 = IS_REP_G0 + 12,
    IS_REP_G2 = IS_REP_G1 + 12,
    IS_REP0_LONG = IS_REP_G2 + 12, // [state << 4 | posState]
    SLOT = IS_REP0_LONG + 192,     // 64 per length class (2, 3, 4, 5 or more)
    SPECIAL = SLOT + 256,          // distances 4 .. 127 below their slot, trees from 1
    ALIGN = SPECIAL + 115,         // the low 4 bits of distances from 128
    LENGTH = ALIGN + 16,           // matches with a new distance
    REP_LENGTH = LENGTH + 514,     // repeats
    LITERAL = REP_LENGTH + 514     // 0x300 per context
};
static_assert(LITERAL + (0x300 << LZMA_DECODER_LCLP_MAX) == LZMA_DECODER_PROBS_COUNT, "probability layout");

// A length coder: choice, choice 2, then 3-bit trees for lengths 2 .. 9 and
// 10 .. 17 per posState, one 8-bit tree for 18 .. 273.
enum : uint32_t { LEN_LOW = 2, LEN_MID = LEN_LOW + 16 * 8, LEN_HIGH = LEN_MID + 16 * 8 };

const uint32_t TOP = 1u << 24;
const uint32_t MARKER = 0xFFFFFFFFu;   // the distance (minus one) of the end marker

// A read beyond the end gives 0 and sets exhausted; the symbol it belongs to
// is dropped before it writes.
uint32_t ReadByte(LzmaDecoder* d)
{
    if (d->in == d->inEnd) {
        d->exhausted = 1;
        return 0;
    }
    return *d->in++;
}

void Normalize(LzmaDecoder* d)
{
    if (d->range < TOP) {
        d->range <<= 8;
        d->code = d->code << 8 | ReadByte(d);
    }
}

uint32_t DecodeBit(LzmaDecoder* d, uint16_t* prob)
{
    uint32_t p = *prob;
    uint32_t bound = (d->range >> 11) * p;
    uint32_t bit = d->code >= bound;
    if (bit) {
        d->range -= bound;
        d->code -= bound;
        *prob = (uint16_t)(p - (p >> 5));
    } else {
        d->range = bound;
        *prob = (uint16_t)(p + ((2048 - p) >> 5));
    }
    Normalize(d);
    return bit;
}

// Bits at probability one half, most significant first.
uint32_t DecodeDirect(LzmaDecoder* d, uint32_t count)
{
    uint32_t value = 0;
    while (count--) {
        d->range >>= 1;
        uint32_t bit = d->code >= d->range;
        if (bit)
            d->code -= d->range;
        value = value * 2 + bit;
        Normalize(d);
    }
    return value;
}

// A bit tree of count levels, nodes from probs[1]. Returns the leaf with its
// leading 1 (1 << count .. 2 << count); *reversed gets the bits read in
// reverse order, for the trees that store a number low bit first.
uint32_t DecodeTree(LzmaDecoder* d, uint16_t* probs, uint32_t count, uint32_t* reversed)
{
    uint32_t node = 1, low = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t bit = DecodeBit(d, probs + node);
        node = node * 2 + bit;
        low |= bit << i;
    }
    if (reversed)
        *reversed = low;
    return node;
}

// Returns the length minus 2 (0 .. 271).
uint32_t DecodeLength(LzmaDecoder* d, uint16_t* probs, uint32_t posState)
{
    if (!DecodeBit(d, probs))
        return DecodeTree(d, probs + LEN_LOW + posState * 8, 3, nullptr) - 8;
    if (!DecodeBit(d, probs + 1))
        return DecodeTree(d, probs + LEN_MID + posState * 8, 3, nullptr);
    return DecodeTree(d, probs + LEN_HIGH, 8, nullptr) - 256 + 16;
}

uint32_t DecodeDistance(LzmaDecoder* d, uint32_t lengthClass)
{
    uint32_t slot = DecodeTree(d, d->probs + SLOT + lengthClass * 64, 6, nullptr) - 64;
    if (slot < 4)
        return slot;
    uint32_t count = (slot >> 1) - 1;
    uint32_t distance = (2 | (slot & 1)) << count;
    uint32_t low;
    if (slot < 14) {
        DecodeTree(d, d->probs + SPECIAL + distance - slot, count, &low);
    } else {
        distance += DecodeDirect(d, count - 4) << 4;
        DecodeTree(d, d->probs + ALIGN, 4, &low);
    }
    return distance + low;
}

void PutByte(LzmaDecoder* d, uint32_t byte)
{
    d->dict[d->dictPos++] = (uint8_t)byte;
    d->outPos++;
    if (d->dictFull < d->dictSize)
        d->dictFull++;
}

// The byte distance + 1 back from dictPos; distance < dictFull.
uint32_t ByteBack(const LzmaDecoder* d, uint32_t distance)
{
    uint32_t at = d->dictPos - distance - 1;
    if (d->dictPos <= distance)
        at += d->dictSize;
    return d->dict[at];
}

LzmaStatus Finish(LzmaDecoder* d, LzmaStatus status)
{
    d->status = (uint8_t)status;
    return status;
}

LzmaStatus Run(LzmaDecoder* d, bool inputIsFinal)
{
    if (d->status)
        return (LzmaStatus)d->status;
    if (d->dictPos == d->dictSize)
        d->dictPos = 0;
    uint32_t* reps = d->reps;
    for (;;) {
        for (; d->pendingLength; --d->pendingLength) {
            if (d->dictPos == d->dictSize)
                return LZMA_DECODE_OUTPUT_FULL;
            PutByte(d, ByteBack(d, reps[0]));
        }
        // Without an end marker the encoder's flush leaves code at 0, and a
        // code of 0 cannot begin a match: the stream ends here.
        if (d->started && d->outPos == d->outSize && d->code == 0)
            return Finish(d, LZMA_DECODE_STREAM_END);
        if (d->dictPos == d->dictSize)
            return LZMA_DECODE_OUTPUT_FULL;
        if (!inputIsFinal && (uint32_t)(d->inEnd - d->in) < LZMA_DECODER_INPUT_MARGIN)
            return LZMA_DECODE_OK;

        if (!d->started) {
            uint32_t first = ReadByte(d);
            for (int i = 0; i < 4; ++i)
                d->code = d->code << 8 | ReadByte(d);
            if (d->exhausted)
                return Finish(d, LZMA_DECODE_INPUT_EXHAUSTED);
            if (first != 0 || d->code == d->range)
                return Finish(d, LZMA_DECODE_DATA_ERROR);
            d->started = 1;
            continue;
        }

        uint16_t* probs = d->probs;
        uint32_t state = d->state;
        uint32_t posState = (uint32_t)d->outPos & d->pbMask;
        uint32_t length = 1;
        int literal = -1;
        if (!DecodeBit(d, probs + IS_MATCH + (state << 4) + posState)) {
            uint32_t previous = d->dictFull ? ByteBack(d, 0) : 0;
            uint32_t context = (((uint32_t)d->outPos & d->lpMask) << d->lc) + (previous >> (8 - d->lc));
            uint16_t* coder = probs + LITERAL + 0x300 * context;
            // After a match the byte at the last distance steers the
            // probabilities (offset 0x100 + its bit << 8) until a bit
            // differs from it; from there on, the plain tree (offset 0).
            uint32_t matchByte = 0, matched = 0;
            if (state >= 7) {
                matchByte = ByteBack(d, reps[0]);
                matched = 0x100;
            }
            uint32_t symbol = 1;
            do {
                matchByte <<= 1;
                uint32_t matchBit = matchByte & matched;
                uint32_t bit = DecodeBit(d, coder + matched + matchBit + symbol);
                symbol = symbol * 2 + bit;
                matched &= ~(matchBit ^ (bit << 8));
            } while (symbol < 0x100);
            literal = (int)(symbol & 0xFF);
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
        } else if (DecodeBit(d, probs + IS_REP + state)) {
            if (!DecodeBit(d, probs + IS_REP_G0 + state)) {
                if (!DecodeBit(d, probs + IS_REP0_LONG + (state << 4) + posState)) {
                    state = state < 7 ? 9 : 11;
                    goto checked;
                }
            } else {
                uint32_t distance;
                if (!DecodeBit(d, probs + IS_REP_G1 + state)) {
                    distance = reps[1];
                } else {
                    if (!DecodeBit(d, probs + IS_REP_G2 + state)) {
                        distance = reps[2];
                    } else {
                        distance = reps[3];
                        reps[3] = reps[2];
                    }
                    reps[2] = reps[1];
                }
                reps[1] = reps[0];
                reps[0] = distance;
            }
            length = DecodeLength(d, probs + REP_LENGTH, posState) + 2;
            state = state < 7 ? 8 : 11;
        } else {
            reps[3] = reps[2];
            reps[2] = reps[1];
            reps[1] = reps[0];
            length = DecodeLength(d, probs + LENGTH, posState);
            reps[0] = DecodeDistance(d, length < 3 ? length : 3);
            length += 2;
            state = state < 7 ? 7 : 10;
            if (reps[0] == MARKER && !d->exhausted) {
                d->endMarker = 1;
                bool atSize = d->outSize == LZMA_DECODER_SIZE_UNKNOWN || d->outPos == d->outSize;
                return Finish(d, atSize && d->code == 0 ? LZMA_DECODE_STREAM_END : LZMA_DECODE_DATA_ERROR);
            }
        }
    checked:
        if (d->exhausted)
            return Finish(d, LZMA_DECODE_INPUT_EXHAUSTED);
        if (length > d->outSize - d->outPos || (literal < 0 && reps[0] >= d->dictFull))
            return Finish(d, LZMA_DECODE_DATA_ERROR);
        d->state = state;
        if (literal >= 0)
            PutByte(d, (uint32_t)literal);
        else
            d->pendingLength = length;
    }
}

}  // namespace

LzmaStatus LzmaDecoderInit(LzmaDecoder* d, uint8_t properties, uint8_t* dict, uint32_t dictSize,
                           uint64_t unpackedSize)
{
    uint32_t lc = properties % 9, lp = properties / 9 % 5, pb = properties / 45;
    d->dict = dict;
    d->dictSize = dictSize;
    d->dictPos = 0;
    d->outPos = 0;
    d->endMarker = 0;
    d->status = LZMA_DECODE_OK;
    d->started = 0;
    d->exhausted = 0;
    d->lc = (uint8_t)lc;
    d->lpMask = (uint8_t)((1u << lp) - 1);
    d->pbMask = (uint8_t)((1u << pb) - 1);
    d->state = 0;
    d->range = 0xFFFFFFFFu;
    d->code = 0;
    for (int i = 0; i < 4; ++i)
        d->reps[i] = 0;
    d->pendingLength = 0;
    d->dictFull = 0;
    d->outSize = unpackedSize;
    for (uint32_t i = 0; i < LZMA_DECODER_PROBS_COUNT; ++i)
        d->probs[i] = 1024;
    if (pb > 4 || lc + lp > LZMA_DECODER_LCLP_MAX || dictSize == 0)
        return Finish(d, LZMA_DECODE_DATA_ERROR);
    return LZMA_DECODE_OK;
}

LzmaStatus LzmaDecode(LzmaDecoder* d, const uint8_t* input, uint32_t inputSize,
                      bool inputIsFinal, uint32_t* consumed)
{
    d->in = input;
    d->inEnd = input + inputSize;
    LzmaStatus status = Run(d, inputIsFinal);
    *consumed = (uint32_t)(d->in - input);
    return status;
}
