#include "sfx/encoder/hash_chain_matcher.h"

#include <algorithm>
#include <bit>

namespace sfx::encoder {

namespace {

unsigned ChainHashBits(std::size_t size) {
    // About one head per two positions, within 2^10..2^20 heads (4 MiB).
    const unsigned bits = static_cast<unsigned>(std::bit_width(size));
    return std::clamp(bits, 11u, 21u) - 1;
}

std::uint32_t PairAt(const std::uint8_t* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }

}  // namespace

HashChainMatcher::HashChainMatcher(std::span<const std::uint8_t> data, std::uint32_t maxDepth,
                                   std::uint32_t niceLength)
    : data_(data),
      maxDepth_(maxDepth),
      niceLength_(niceLength),
      hashBits_(ChainHashBits(data.size())),
      head_(std::size_t{1} << hashBits_, kNoPosition),
      previous_(data.size(), kNoPosition),
      pairHead_(std::size_t{1} << 16, kNoPosition) {}

std::uint32_t HashChainMatcher::Hash(std::uint32_t pos) const {
    const std::uint8_t* p = data_.data() + pos;
    const std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - hashBits_);
}

void HashChainMatcher::InsertUpTo(std::uint32_t end) {
    const std::uint32_t size = static_cast<std::uint32_t>(data_.size());
    for (; inserted_ < end; ++inserted_) {
        const std::uint32_t pos = inserted_;
        if (size - pos >= 2) pairHead_[PairAt(data_.data() + pos)] = pos;
        if (size - pos >= 3) {
            std::uint32_t& head = head_[Hash(pos)];
            previous_[pos] = head;
            head = pos;
        }
    }
}

std::uint32_t HashChainMatcher::NearestPair(std::uint32_t pos) const {
    const std::uint32_t earlier = pairHead_[PairAt(data_.data() + pos)];
    return earlier == kNoPosition ? 0 : pos - earlier;
}

std::uint32_t HashChainMatcher::FindAndInsert(std::uint32_t pos, Match* matches) {
    InsertUpTo(pos);
    std::uint32_t count = 0;
    const std::uint32_t available = static_cast<std::uint32_t>(data_.size()) - pos;
    if (available >= 2) {
        if (const std::uint32_t offset = NearestPair(pos); offset != 0) {
            const std::uint8_t* current = data_.data() + pos;
            matches[count++] = {MatchLength(current, current - offset, std::min(available, niceLength_)), offset};
        }
        ForEachCandidate(pos, count > 0 ? matches[0].length : 0, [&](std::uint32_t length, std::uint32_t offset) {
            matches[count++] = {length, offset};
            return true;
        });
    }
    InsertUpTo(pos + 1);
    return count;
}

}  // namespace sfx::encoder
