#include "sfx/encoder/binary_tree_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sfx/encoder/match_length.h"

namespace sfx::encoder {

namespace {

unsigned TreeHashBits(std::size_t size) {
    // About one root per two positions, within 2^10..2^20 roots (4 MiB).
    const unsigned bits = static_cast<unsigned>(std::bit_width(size));
    return std::clamp(bits, 11u, 21u) - 1;
}

std::uint32_t PairAt(const std::uint8_t* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }

}  // namespace

BinaryTreeMatcher::BinaryTreeMatcher(std::span<const std::uint8_t> data, std::uint32_t maxDepth,
                                     std::uint32_t niceLength)
    : data_(data),
      maxDepth_(maxDepth),
      niceLength_(niceLength),
      hashBits_(TreeHashBits(data.size())),
      head_(std::size_t{1} << hashBits_, kNoPosition),
      children_(2 * data.size()),
      pairHead_(std::size_t{1} << 16, kNoPosition),
      tripleHead_(std::size_t{1} << kTripleHashBits, kNoPosition) {}

std::uint32_t BinaryTreeMatcher::Hash(std::uint32_t pos) const {
    std::uint32_t v;
    std::memcpy(&v, data_.data() + pos, 4);
    return (v * 2654435761u) >> (32 - hashBits_);
}

std::uint32_t BinaryTreeMatcher::Hash3(std::uint32_t pos) const {
    const std::uint8_t* p = data_.data() + pos;
    const std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kTripleHashBits);
}

std::uint32_t BinaryTreeMatcher::FindAndInsert(std::uint32_t pos, Match* matches) {
    return Insert<true>(pos, matches);
}

void BinaryTreeMatcher::Skip(std::uint32_t pos) { Insert<false>(pos, nullptr); }

template <bool kReport>
std::uint32_t BinaryTreeMatcher::Insert(std::uint32_t pos, Match* matches) {
    const std::uint32_t size = static_cast<std::uint32_t>(data_.size());
    const std::uint32_t available = size - pos;
    if (available < 2) return 0;
    const std::uint8_t* base = data_.data();
    const std::uint8_t* current = base + pos;
    std::uint32_t count = 0;

    std::uint32_t& pairHead = pairHead_[PairAt(current)];
    const std::uint32_t pairPos = pairHead;
    pairHead = pos;
    std::uint32_t best = 2;  // the tree reports lengths from 3 on
    if (kReport && pairPos != kNoPosition) {
        const std::uint32_t length = MatchLength(current, base + pairPos, std::min(available, niceLength_));
        matches[count++] = {length, pos - pairPos};
        best = std::max(best, length);
    }
    if (available < 3) return count;
    const std::uint32_t limit = std::min(available, niceLength_);

    std::uint32_t& tripleHead = tripleHead_[Hash3(pos)];
    const std::uint32_t triplePos = tripleHead;
    tripleHead = pos;
    if (kReport && triplePos != kNoPosition && best < limit) {
        const std::uint8_t* earlier = base + triplePos;
        if (earlier[best] == current[best]) {
            const std::uint32_t length = MatchLength(current, earlier, limit);
            if (length > best) {
                matches[count++] = {length, pos - triplePos};
                best = length;
            }
        }
    }
    if (available < 4) return count;

    std::uint32_t& root = head_[Hash(pos)];
    std::uint32_t node = root;
    root = pos;
    // Where the next node found smaller (larger) than the current suffix
    // hangs, and the common prefix with the last node put there.
    std::uint32_t* smallerSlot = &children_[2 * std::size_t{pos}];
    std::uint32_t* largerSlot = &children_[2 * std::size_t{pos} + 1];
    std::uint32_t smallerLength = 0;
    std::uint32_t largerLength = 0;

    for (std::uint32_t depth = maxDepth_; node != kNoPosition && depth > 0; --depth) {
        const std::uint8_t* earlier = base + node;
        std::uint32_t length = std::min(smallerLength, largerLength);
        std::uint32_t* links = &children_[2 * std::size_t{node}];
        // The walk waits on memory, not on arithmetic: fetch both possible
        // next nodes while this one is compared.
        for (int side = 0; side < 2; ++side) {
            if (const std::uint32_t next = links[side]; next != kNoPosition) {
                __builtin_prefetch(&children_[2 * std::size_t{next}]);
                __builtin_prefetch(base + next + length);
            }
        }
        length += MatchLength(current + length, earlier + length, limit - length);
        if (kReport && length > best) {
            best = length;
            matches[count++] = {length, pos - node};
        }
        if (length >= limit) {
            // The new position replaces the node with its two subtrees.
            *smallerSlot = links[0];
            *largerSlot = links[1];
            return count;
        }
        if (earlier[length] < current[length]) {
            *smallerSlot = node;
            smallerSlot = &links[1];
            smallerLength = length;
            node = links[1];
        } else {
            *largerSlot = node;
            largerSlot = &links[0];
            largerLength = length;
            node = links[0];
        }
    }
    *smallerSlot = kNoPosition;
    *largerSlot = kNoPosition;
    return count;
}

}  // namespace sfx::encoder
