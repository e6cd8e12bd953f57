// Decoder of the LZ bitstream in which every file of an archive is stored.
// doc/format.md describes the stream; its token kinds are the literal, the
// near byte, the short match, the codepair, the repeat and the end marker.
//
// Freestanding: no allocation, no library calls; the caller owns both buffers.
// Safety contract: whatever the input, DecodeBlock reads only
// input[0 .. inputSize) and writes only output[0 .. outputSize).
// With WP32_DECODER_SMALL defined (the stub) only its compact checked loop is
// built, which calls no library function; otherwise word-sized fast paths
// (using memcpy) take the tokens that lie far from both buffer ends.
#ifndef WP32_BLOCK_DECODER_H
#define WP32_BLOCK_DECODER_H

#include <stdint.h>

// A codepair that sets a new offset stores its length minus this bias: 2 for
// offsets below 128, 0 from 128, 1 from 1280, 2 from 32000. Stored lengths
// are gamma numbers (2 or more), so a codepair at offset 1280 or more cannot
// copy 2 bytes. The decoder, the compressor and the tests' stream writer all
// take it from here. Written without branches: the fast path meets it on
// every codepair, where a chain of conditions decoded some 5% slower.
constexpr inline uint32_t CodePairLengthBias(uint32_t offset) {
    return 2 * (offset < 128) + (offset >= 1280) + (offset >= 32000);
}

enum DecodeStatus {
    DECODE_OK = 0,               // end marker right after outputSize bytes
    DECODE_INPUT_EXHAUSTED,      // the stream needs more bytes than inputSize
    DECODE_BAD_OFFSET,           // an offset of 0, or one reaching before the output's start
    DECODE_REPEAT_BEFORE_MATCH,  // a repeat of the last offset before any match set it
    DECODE_OUTPUT_OVERRUN,       // the stream yields more than outputSize bytes
    DECODE_EARLY_END             // the end marker comes before outputSize bytes
};

struct DecodeResult {
    uint32_t written;   // bytes written to output
    uint32_t consumed;  // input bytes consumed (tag and data bytes)
    DecodeStatus status;
};

// Decodes one block's stream (the bytes behind its BlockHeader) into exactly
// outputSize bytes. An empty output (outputSize 0) is stored as one literal
// followed by the end marker; the literal is discarded and written stays 0.
// On failure, written tells how far the output is valid, and consumed how
// many input bytes were read. A stream with several faults gets the status
// of the first one in stream order: each field of a token is checked as soon
// as it has been read, and a token that fails writes nothing. A gamma number
// beyond 32 bits is a fault, never wrapped: as a length it is an
// OUTPUT_OVERRUN, as the high part of an offset a BAD_OFFSET.
DecodeResult DecodeBlock(const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t outputSize);

#endif
