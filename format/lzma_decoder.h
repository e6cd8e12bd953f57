// Decoder of a raw LZMA stream (the range-coded LZ of solid archives), or
// of a stream in parts: raw LZMA streams one after the other, each encoded
// with the bytes before it as its preset dictionary (LzmaDecoderResetState).
//
// Freestanding: no allocation, no library calls but memset; the caller owns
// the decoder record (probabilities included, about 28 KiB) and the
// dictionary, both allocated once for the whole stream. Memory is therefore
// the dictionary plus this record, whatever the stream's length.
//
// Streaming on both sides:
// - Input comes in pieces. Unless told that the piece holds the end of the
//   input, LzmaDecode decodes only while at least LZMA_DECODER_INPUT_MARGIN
//   bytes are left, so that a symbol never stops half way; it then returns
//   LZMA_DECODE_OK and the caller moves the unconsumed rest to the front,
//   appends more and calls again. With inputIsFinal, it decodes to the end
//   of what it was given.
// - Output goes into the dictionary, a ring of dictSize bytes. The decoder
//   stops with LZMA_DECODE_OUTPUT_FULL when the ring's end is reached (a
//   match cut there continues on the next call). After every call, whatever
//   its result, the bytes dict[drained .. dictPos) are new: the caller takes
//   them and, when dictPos == dictSize, starts draining at 0 again (the next
//   call wraps dictPos to 0 before writing). The bytes in the ring are the
//   stream's own: filters (x86_filter.h) run on a copy, never in place.
//
// Safety contract: whatever the input, LzmaDecode reads only
// input[0 .. inputSize) and writes only dict[0 .. dictSize) and the decoder
// record; every distance is checked against the bytes decoded so far and
// against the ring. A stream that needs more bytes than a final input holds
// gets LZMA_DECODE_INPUT_EXHAUSTED, never a read beyond it. Results other
// than LZMA_DECODE_OK and LZMA_DECODE_OUTPUT_FULL are final: later calls
// return them again, until LzmaDecoderResetState starts the next part. The
// contract holds from LzmaDecoderInit on, whatever the resets.
#ifndef WP32_LZMA_DECODER_H
#define WP32_LZMA_DECODER_H

#include <stdint.h>

// lc + lp above this is refused (liblzma's encoder never writes it).
#define LZMA_DECODER_LCLP_MAX 4
// isMatch 192, isRep 4 x 12, isRep0Long 192, slots 256, special distances
// 115, align 16, two length coders of 514, literals 0x300 per context.
#define LZMA_DECODER_PROBS_COUNT (1847 + (0x300 << LZMA_DECODER_LCLP_MAX))
// The most one symbol can read: every bit renormalises at most once, and a
// match with a full distance has 48 bits (flag 2, length 10, slot 6,
// direct 26, align 4).
#define LZMA_DECODER_INPUT_MARGIN 48
// unpackedSize when only the end marker ends the stream.
#define LZMA_DECODER_SIZE_UNKNOWN UINT64_MAX

enum LzmaStatus {
    // Fewer than LZMA_DECODER_INPUT_MARGIN bytes are left of a non-final
    // input: move the rest to the front, refill, call again.
    LZMA_DECODE_OK = 0,
    // dictPos reached dictSize: drain, call again.
    LZMA_DECODE_OUTPUT_FULL,
    // unpackedSize bytes decoded, or the end marker read (endMarker tells
    // which); the bytes consumed so far are the whole stream, or part.
    LZMA_DECODE_STREAM_END,
    // A damaged stream: bad properties, a distance reaching before the first
    // byte, data beyond unpackedSize, an end marker before it.
    LZMA_DECODE_DATA_ERROR,
    // The final input ended before the stream did.
    LZMA_DECODE_INPUT_EXHAUSTED
};

// The fields marked public may be read by the caller; none may be written
// except through the functions below.
struct LzmaDecoder {
    // public
    uint8_t* dict;
    uint32_t dictSize;
    uint32_t dictPos;  // where the next byte goes, 0 .. dictSize
    uint64_t outPos;   // bytes decoded so far over the whole stream, every part

    // private, the stream's: kept from part to part
    uint32_t wrapped;      // dictSize once the ring is full, 0 before: history is max(wrapped, dictPos)
    uint8_t literalShift;  // 8 - lc
    uint8_t lpMask;
    uint8_t pbMask;

    // public: with LZMA_DECODE_STREAM_END, an end marker ended the part
    uint8_t endMarker;

    // private, the part's: from endMarker to probs, LzmaDecoderResetState clears them
    uint8_t status;  // the last result; within a call, set by a read beyond the input
    uint32_t state;
    uint32_t range;
    uint32_t code;
    uint32_t reps[4];        // the last four distances, minus one
    uint32_t pendingLength;  // bytes of the current match still to copy
    uint64_t remaining;      // the part's unpackedSize less what it has decoded
    uint32_t margin;         // LZMA_DECODER_INPUT_MARGIN, or 0 for a final input
    uint32_t treeLow;        // the last bit tree's bits, low bit first
    uint32_t matchByte;      // steers a literal after a match
    const uint8_t* in;
    const uint8_t* inEnd;
    uint16_t probs[LZMA_DECODER_PROBS_COUNT];
};

// Prepares decoder for a new stream. properties is the usual byte
// (pb * 5 + lp) * 9 + lc; dict is the ring, dictSize bytes, at least 1: the
// stream's dictionary size or, when smaller, its unpacked size (a distance
// never reaches beyond either); Init zeroes its last byte, which the first
// literal reads as the one before it. unpackedSize is the total the stream
// (or its first part) decodes to (below 2^63), or LZMA_DECODER_SIZE_UNKNOWN
// when only an end marker ends it. With a known size, decoding stops
// exactly there: the stream may end there or carry an end marker; anything
// else that follows is LZMA_DECODE_DATA_ERROR. Returns LZMA_DECODE_OK, or
// LZMA_DECODE_DATA_ERROR for properties out of range
// (lc + lp > LZMA_DECODER_LCLP_MAX, pb > 4) or an empty ring.
// Built with WP32_DECODER_SMALL (the stub), only the end marker ends a
// stream: unpackedSize is not looked at; properties are not looked at
// either: lc 3, lp 0, pb 2 are built in (the only ones sfx writes; the
// caller refuses others, which would decode to garbage, though never
// outside the ring); an empty ring is the caller's to refuse (it always
// returns LZMA_DECODE_OK); and the coder's first five bytes are not
// checked (the first is ignored; a code at the range decodes to garbage
// that the distance checks and the caller's checksums catch).
LzmaStatus LzmaDecoderInit(LzmaDecoder* decoder, uint8_t properties, uint8_t* dict, uint32_t dictSize,
                           uint64_t unpackedSize);

// Readies decoder for the stream's next part once LZMA_DECODE_STREAM_END
// has ended the one before: the range coder starts again from the next five
// bytes, the probabilities from their initial values, the state and the
// four distances from 0, as at a new stream; the ring (its bytes, position
// and history) and outPos go on, so the part's matches may reach back into
// the parts before it. unpackedSize is the part's own, as for
// LzmaDecoderInit (the stub's build does not look at it).
//
// Where a part ends: the range coder's bytes are five plus one per
// renormalisation, on either side (the encoder's flush writes the last
// five), so at the part's end marker, or at its known size, the decoder has
// consumed exactly the part's bytes: LZMA_DECODE_STREAM_END comes there
// even when more input follows, and the next part starts at the first byte
// not consumed. The stub's build ends a part only at its end marker, so
// every part carries one.
//
// What the encoder of each part must do (liblzma's raw LZMA1 does it): the
// same lc, lp and pb; a dictionary no larger than the ring; as its preset
// dictionary the bytes before the part, or the last dictionary size of
// them. Where it counts positions from does not matter (the decoder counts
// them over the whole stream): every probability starts alike, so an
// offset only renames them.
//
// Returns LZMA_DECODE_OK. In the host's build an error stays and is
// returned again (a stream refused at LzmaDecoderInit stays refused, a
// damaged part ends the stream); the stub's build clears whatever came
// before, its caller resetting only after LZMA_DECODE_STREAM_END.
LzmaStatus LzmaDecoderResetState(LzmaDecoder* decoder, uint64_t unpackedSize);

// Decodes from input[0 .. inputSize) into the ring (see the top of this
// file); *consumed tells how many input bytes were used. Over the whole
// stream, the bytes consumed up to LZMA_DECODE_STREAM_END are exactly the
// stream's length, so the caller can tell whether anything follows it.
LzmaStatus LzmaDecode(LzmaDecoder* decoder, const uint8_t* input, uint32_t inputSize, bool inputIsFinal,
                      uint32_t* consumed);

#endif
