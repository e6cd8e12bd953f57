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

}  // namespace sfx::encoder
