// Exact bit costs of the block stream's tokens, shared by every parser.
//
// A stream is one plain first byte followed by tokens; each token is a prefix
// in the tag bits plus, for some kinds, one data byte. Since tag bits and data
// bytes are packed separately, the stream's length in bits is exactly the sum
// of the token costs (up to the padding of the last tag byte), so a parser that
// minimises these sums minimises the stream.
#pragma once

#include <bit>
#include <cstdint>

#include "format/block_decoder.h"  // CodePairLengthBias

namespace sfx::encoder {

inline constexpr std::uint32_t kLiteralBits = 9;      // 0 + byte
inline constexpr std::uint32_t kNearByteBits = 7;     // 1 1 1 + 4-bit distance (0: a zero byte)
inline constexpr std::uint32_t kShortMatchBits = 11;  // 1 1 0 + byte: offset 1..127, length 2..3
inline constexpr std::uint32_t kEndMarkerBits = 11;   // 1 1 0 + byte 0x00

inline constexpr std::uint32_t kMaxNearByteDistance = 15;
inline constexpr std::uint32_t kMaxShortMatchOffset = 127;
inline constexpr std::uint32_t kMinShortMatchLength = 2;
inline constexpr std::uint32_t kMaxShortMatchLength = 3;
// Offsets from here on cost more for a length-2 codepair than two literals do,
// and beyond 1279 a codepair cannot carry length 2 at all.
inline constexpr std::uint32_t kMaxLength2Offset = 1279;

// Bits of a gamma-coded number v >= 2: one pair (value bit, continue bit) for
// every bit of v below its leading 1.
constexpr std::uint32_t GammaBits(std::uint32_t v) { return 2u * static_cast<std::uint32_t>(std::bit_width(v) - 1); }

// Stored lengths are gamma numbers (>= 2), so CodePairLengthBias is also what
// makes short lengths impossible at some offsets.
constexpr std::uint32_t MinCodePairLength(std::uint32_t offset) { return 2 + CodePairLengthBias(offset); }

// 1 0, gamma((offset >> 8) + 3), the offset's low byte, gamma(length - bias).
// Requires length >= MinCodePairLength(offset).
constexpr std::uint32_t CodePairBits(std::uint32_t offset, std::uint32_t length) {
    return 2 + GammaBits((offset >> 8) + 3) + 8 + GammaBits(length - CodePairLengthBias(offset));
}

// 1 0, gamma(2), gamma(length): the last offset again, with no bias.
constexpr std::uint32_t RepeatBits(std::uint32_t length) { return 4 + GammaBits(length); }

// The cheapest way to code a match that sets offset (short match or codepair),
// or 0 when the pair cannot be coded with a new offset.
constexpr std::uint32_t NewOffsetMatchBits(std::uint32_t offset, std::uint32_t length) {
    if (offset <= kMaxShortMatchOffset && length <= kMaxShortMatchLength) {
        return length >= kMinShortMatchLength ? kShortMatchBits : 0;
    }
    return length >= MinCodePairLength(offset) ? CodePairBits(offset, length) : 0;
}

}  // namespace sfx::encoder
