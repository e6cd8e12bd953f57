#include "sfx/encoder/hash_chain_matcher.h"

#include <algorithm>
#include <bit>

namespace sfx::encoder {

HashChainMatcher::HashChainMatcher(std::span<const std::uint8_t> data, const MatchFinderParams& params)
    : data_(data),
      maxDepth_(params.maxDepth),
      niceLength_(params.niceLength),
      window_(data.size(), params.windowLog),
      hashBits_(HeadHashBits(window_.slots)),
      head_(std::size_t{1} << hashBits_, kNoPosition),
      previous_(new std::uint32_t[window_.slots]),
      pairHead_(std::size_t{1} << 16, kNoPosition),
      far_(data, window_.reach) {}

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
            previous_[pos & window_.slotMask] = head;
            head = pos;
        }
        if (far_.Active() && size - pos >= FarMatchTable::kMinLength) far_.Record(pos);
    }
}

std::uint32_t HashChainMatcher::NearestPair(std::uint32_t pos) const {
    const std::uint32_t earlier = pairHead_[PairAt(data_.data() + pos)];
    return earlier == kNoPosition ? 0 : pos - earlier;
}

}  // namespace sfx::encoder
