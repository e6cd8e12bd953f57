// Hash-chain match finder for the fast levels.
//
// Every position of the file is linked to the previous position whose first
// three bytes hash alike, so a chain walk visits earlier candidates nearest
// first; there is no window, the chain reaches back to the file's start and
// only the walk's depth bounds the work. A separate exact table holds the
// latest position of every two-byte pair, because two-byte matches are worth
// coding only at small offsets and a hash chain would seldom reach them.
//
// Memory: 4 bytes per input byte for the links, plus fixed tables.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sfx/encoder/match.h"
#include "sfx/encoder/match_length.h"

namespace sfx::encoder {

class HashChainMatcher {
public:
    HashChainMatcher(std::span<const std::uint8_t> data, std::uint32_t maxDepth, std::uint32_t niceLength);

    // Links every position below end that is not linked yet, in order.
    void InsertUpTo(std::uint32_t end);

    // Offset of the latest linked position whose two bytes equal those at
    // pos, or 0. Requires pos + 2 <= size.
    std::uint32_t NearestPair(std::uint32_t pos) const;

    // Calls visit(length, offset) for the chain's candidates at pos (which
    // must not be linked yet) that are longer than shorterThan and every
    // nearer one, so with rising lengths and offsets; length is the common
    // prefix capped at the nice length. Stops when visit returns false, at
    // the depth limit, or after a candidate of the nice length.
    template <typename Visit>
    void ForEachCandidate(std::uint32_t pos, std::uint32_t shorterThan, Visit&& visit) const;

    std::uint32_t NiceLength() const { return niceLength_; }

    // The optimal parser's interface (see BinaryTreeMatcher): every position
    // in order, each once, to one of these two.
    std::uint32_t MaxMatches() const { return niceLength_ + 1; }
    std::uint32_t FindAndInsert(std::uint32_t pos, Match* matches);
    void Skip(std::uint32_t pos) { InsertUpTo(pos + 1); }

private:
    std::uint32_t Hash(std::uint32_t pos) const;

    std::span<const std::uint8_t> data_;
    std::uint32_t maxDepth_;
    std::uint32_t niceLength_;
    unsigned hashBits_;
    std::uint32_t inserted_ = 0;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> previous_;
    std::vector<std::uint32_t> pairHead_;
};

template <typename Visit>
void HashChainMatcher::ForEachCandidate(std::uint32_t pos, std::uint32_t shorterThan, Visit&& visit) const {
    const std::uint32_t size = static_cast<std::uint32_t>(data_.size());
    if (size - pos < 3) return;
    const std::uint32_t limit = std::min(niceLength_, size - pos);
    std::uint32_t best = std::max<std::uint32_t>(shorterThan, 2);
    if (best >= limit) return;
    const std::uint8_t* current = data_.data() + pos;
    std::uint32_t candidate = head_[Hash(pos)];
    for (std::uint32_t depth = maxDepth_; candidate != kNoPosition && depth > 0; --depth) {
        const std::uint8_t* earlier = data_.data() + candidate;
        // Only a candidate that beats the longest so far can be better, so
        // check the byte that would make it longer before comparing the rest.
        if (earlier[best] == current[best]) {
            const std::uint32_t length = MatchLength(current, earlier, limit);
            if (length > best) {
                best = length;
                if (!visit(length, pos - candidate)) return;
                if (length >= limit) return;
            }
        }
        candidate = previous_[candidate];
    }
}

}  // namespace sfx::encoder
