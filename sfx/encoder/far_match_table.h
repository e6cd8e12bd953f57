// Long-range matches for match finders whose links reach back only a window.
//
// Links to every earlier position make a match finder's walks jump all over
// a large file, and each jump waits on memory; keeping the links within a
// window that fits the caches makes them fast. Matches further back than the
// window come from this table instead: one slot per hash of the next eight
// bytes, holding the latest position with that hash. It finds only matches
// of eight bytes or more and only their latest position, which is what a
// far offset is worth paying for; and since the position to look up next is
// known ahead, its slot is fetched ahead of time, so the table costs no wait.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "sfx/encoder/match.h"

namespace sfx::encoder {

class FarMatchTable {
public:
    static constexpr std::uint32_t kMinLength = 8;

    // Active only when the data is larger than the window.
    FarMatchTable(std::span<const std::uint8_t> data, std::uint32_t window) : data_(data) {
        if (data.size() <= window) return;
        // About one slot per four positions, up to 2^22 slots (32 MiB).
        hashBits_ = std::clamp(static_cast<unsigned>(std::bit_width(data.size())) - 2, 12u, 22u);
        slots_.assign(std::size_t{1} << hashBits_, Slot{kNoPosition, 0});
    }

    bool Active() const { return !slots_.empty(); }

    // All require Active() and pos + kMinLength <= size.
    // The latest recorded position whose eight bytes are most likely those
    // at pos, or kNoPosition.
    std::uint32_t Latest(std::uint32_t pos) const {
        const std::uint64_t v = Load(pos);
        const Slot& slot = slots_[Hash(v)];
        return slot.check == Check(v) ? slot.pos : kNoPosition;
    }

    // Positions must be recorded in increasing order.
    void Record(std::uint32_t pos) {
        const std::uint64_t v = Load(pos);
        slots_[Hash(v)] = {pos, Check(v)};
        // A few positions ahead are enough to hide the next slot's miss.
        if (data_.size() - pos >= kMinLength + kAhead) __builtin_prefetch(&slots_[Hash(Load(pos + kAhead))]);
    }

    // Latest, then Record.
    std::uint32_t Exchange(std::uint32_t pos) {
        const std::uint32_t earlier = Latest(pos);
        Record(pos);
        return earlier;
    }

private:
    // The slot keeps other bits of the eight bytes, so that a slot taken by
    // other bytes is told apart without reading the data it points to.
    struct Slot {
        std::uint32_t pos;
        std::uint32_t check;
    };
    static constexpr std::uint32_t kAhead = 8;

    std::uint64_t Load(std::uint32_t pos) const {
        std::uint64_t v;
        std::memcpy(&v, data_.data() + pos, 8);
        return v;
    }
    std::uint32_t Hash(std::uint64_t v) const {
        return static_cast<std::uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - hashBits_));
    }
    static std::uint32_t Check(std::uint64_t v) {
        return static_cast<std::uint32_t>((v * 0xC2B2AE3D27D4EB4Full) >> 32);
    }

    std::span<const std::uint8_t> data_;
    unsigned hashBits_ = 0;
    std::vector<Slot> slots_;
};

}  // namespace sfx::encoder
