// Branch conversion for x86 code: makes the targets of near calls and jumps
// absolute before compression and relative again after decompression, so
// that repeated calls of one routine become repeated bytes.
//
// The conversion, over a region (a file, or whatever stretch the caller
// filters as one) whose first byte is at position 0:
// - Scan from position 0. At position i, if the byte is E8 (call rel32) or
//   E9 (jmp rel32) and the four bytes at i+1 .. i+4 are inside the region,
//   read them as a little-endian value v. If the top byte of v (the byte at
//   i+4) is 00 or FF, v is a 25-bit signed number; it is replaced by
//       encode:  v' = S((v + P) mod 2^25)
//       decode:  v  = S((v' - P) mod 2^25)
//   where P = i + 5 (the position of the next instruction, mod 2^32) and
//   S() sign-extends bit 24 into bits 25 .. 31, so that v' again has a top
//   byte of 00 or FF. Whether converted or not, scanning goes on at i + 5.
// - Any other byte: scanning goes on at i + 1.
// - An E8 or E9 fewer than five bytes before the region's end stays as it
//   is, with the bytes behind it.
// The decision at i depends only on the opcode and on the top byte's being
// 00 or FF, which both directions leave unchanged, and the five bytes from
// i are never looked at again: decoding makes exactly the decisions that
// encoding made, and restores every byte.
//
// Streaming: a region may be given in pieces of any size. Each call
// converts in place and returns how many bytes at the front are final; the
// rest (at most 4 bytes, an E8 or E9 whose operand is not complete) must be
// given again at the front of the next piece. At the region's end, the
// bytes held back are final as they are. Any division of a region into
// pieces gives the same bytes as one call over the whole.
//
// Freestanding: no allocation, no library calls. Reads and writes only
// data[0 .. size).
#ifndef WP32_X86_FILTER_H
#define WP32_X86_FILTER_H

#include <stdint.h>

struct X86FilterState {
    uint32_t position;  // region position of the next byte given; 0 at the start
};

inline void X86FilterInit(X86FilterState* state) { state->position = 0; }

// Both return the number of bytes at the front of data that are final:
// all but at most the last 4.
uint32_t X86FilterEncode(X86FilterState* state, uint8_t* data, uint32_t size);
uint32_t X86FilterDecode(X86FilterState* state, uint8_t* data, uint32_t size);

#endif
