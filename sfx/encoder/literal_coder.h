// The cheapest way to code one byte on its own: a 7-bit near byte when the
// byte is zero or occurs in the 15 bytes before it, else a 9-bit literal.
#pragma once

#include <cstdint>
#include <span>

#include "sfx/encoder/token_costs.h"
#include "sfx/encoder/token_writer.h"

namespace sfx::encoder {

inline constexpr std::uint32_t kNoNearByte = 0xFFu;

// Distance (0 for a zero byte, else 1..15) of the nearest equal byte, or
// kNoNearByte. Requires pos >= 1.
inline std::uint32_t NearByteDistance(std::span<const std::uint8_t> data, std::uint32_t pos) {
    const std::uint8_t byte = data[pos];
    if (byte == 0) return 0;
    const std::uint32_t reach = pos < kMaxNearByteDistance ? pos : kMaxNearByteDistance;
    for (std::uint32_t distance = 1; distance <= reach; ++distance) {
        if (data[pos - distance] == byte) return distance;
    }
    return kNoNearByte;
}

inline void WriteSingleByte(std::span<const std::uint8_t> data, std::uint32_t pos, TokenWriter& out) {
    const std::uint32_t distance = NearByteDistance(data, pos);
    if (distance == kNoNearByte) {
        out.Literal(data[pos]);
    } else {
        out.NearByte(distance);
    }
}

}  // namespace sfx::encoder
