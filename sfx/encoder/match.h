// A back-reference candidate: length bytes equal to those offset bytes back.
#pragma once

#include <cstdint>

namespace sfx::encoder {

struct Match {
    std::uint32_t length;
    std::uint32_t offset;
};

// Marks "no position" in match finder tables; inputs are below 4 GiB, so the
// largest position is at most this minus one.
inline constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;

// The two bytes at p as one number: the key of the match finders' pair tables.
inline std::uint32_t PairAt(const std::uint8_t* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }

}  // namespace sfx::encoder
