// A second decoder of the block bitstream, written step by step from
// doc/format.md ("The block stream") with no regard for speed, to check the
// real one.
//
// It follows the same rules for malformed streams as DecodeBlock: each field
// of a token is checked as soon as it has been read, values beyond 32 bits are
// faults, and a token that fails writes nothing.
#ifndef WP32_TESTS_REFERENCE_DECODER_H
#define WP32_TESTS_REFERENCE_DECODER_H

#include <cstdint>
#include <span>

#include "format/block_decoder.h"

DecodeResult ReferenceDecode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

#endif
