// Length of the common prefix of two byte runs, eight bytes at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace sfx::encoder {

// Counts how many bytes a[i] == b[i] from i = 0, up to limit. The runs may
// overlap (b = a - offset with offset < limit): an LZ copy reads the bytes it
// has just produced, which are exactly these.
inline std::uint32_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
    std::uint32_t length = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (limit - length >= 8) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + length, 8);
            std::memcpy(&y, b + length, 8);
            if (std::uint64_t diff = x ^ y; diff != 0) {
                return length + static_cast<std::uint32_t>(std::countr_zero(diff) >> 3);
            }
            length += 8;
        }
    }
    while (length < limit && a[length] == b[length]) ++length;
    return length;
}

}  // namespace sfx::encoder
