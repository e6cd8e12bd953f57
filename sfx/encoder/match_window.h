// The reach of a match finder's links and the ring that holds them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace sfx::encoder {

// Links reach back less than 2^windowLog bytes and live in a ring of as many
// slots. A file that fits in the window gets one slot per position and links
// of any age, so a 32-bit position is its own slot.
struct MatchWindow {
    MatchWindow(std::size_t size, std::uint32_t windowLog)
        : reach(windowLog >= 32 || size <= (std::size_t{1} << windowLog) ? 0xFFFFFFFFu : 1u << windowLog),
          slotMask(reach == 0xFFFFFFFFu ? 0xFFFFFFFFu : reach - 1),
          slots(size < reach ? size : reach) {}

    std::uint32_t reach;     // links at this age or more are not followed
    std::uint32_t slotMask;  // position to its slot in the ring
    std::size_t slots;       // the ring's size: the file's or the window's, the smaller
};

// Bits of a hash table with about one head per position of the ring, within
// 2^10..2^22 heads (16 MiB).
inline unsigned HeadHashBits(std::size_t positions) {
    const unsigned bits = static_cast<unsigned>(std::bit_width(positions));
    return std::clamp(bits, 10u, 22u);
}

}  // namespace sfx::encoder
