// Binary-tree match finder for the optimal parser: for every position, the
// nearest earlier match of each length, over the whole file.
//
// Algorithm. Positions whose first three bytes hash alike form one binary
// search tree, ordered by the text that follows them (the suffix) and rooted
// at the latest position; inserting a position searches the tree for its own
// suffix and makes it the new root, splitting the tree along the search path
// into the parts below and above it. Since every insertion happens at the
// root, the tree is heap-ordered by position: for any length L, the earlier
// suffixes sharing L bytes with the current one form a range of the order
// around it, and the latest of them is the first node in that range on the
// search path. So the search path yields, nearest first, each position that
// matches longer than all nearer ones: exactly the matches worth coding, with
// rising lengths and offsets.
//
// Bounds. The walk stops after maxDepth nodes. Comparisons stop at the nice
// length; a node that matches that far is dropped in favour of the new
// position (it is further away and no better for the next niceLength bytes),
// which keeps runs and long repeats from deepening the tree. Each side of the
// search remembers the common prefix with its last node, so bytes known equal
// are not compared again.
//
// Two-byte matches come from an exact table of the latest position of each
// pair, since only small offsets make them worth coding.
//
// Memory: 8 bytes per input byte for the two child links, plus fixed tables.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sfx/encoder/match.h"

namespace sfx::encoder {

class BinaryTreeMatcher {
public:
    BinaryTreeMatcher(std::span<const std::uint8_t> data, std::uint32_t maxDepth, std::uint32_t niceLength);

    // Most matches FindAndInsert reports.
    std::uint32_t MaxMatches() const { return niceLength_ + 1; }
    std::uint32_t NiceLength() const { return niceLength_; }

    // Positions must be given in increasing order, each at most once, to one
    // of these two. FindAndInsert writes the matches at pos, lengths (capped at
    // the nice length) and offsets both rising, and returns their count.
    std::uint32_t FindAndInsert(std::uint32_t pos, Match* matches);
    // Adds pos without reporting its matches.
    void Skip(std::uint32_t pos);

private:
    template <bool kReport>
    std::uint32_t Insert(std::uint32_t pos, Match* matches);
    std::uint32_t Hash(std::uint32_t pos) const;
    std::uint32_t Hash3(std::uint32_t pos) const;
    static constexpr unsigned kTripleHashBits = 16;

    std::span<const std::uint8_t> data_;
    std::uint32_t maxDepth_;
    std::uint32_t niceLength_;
    unsigned hashBits_;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> children_;  // [2p] smaller suffixes, [2p + 1] larger ones
    std::vector<std::uint32_t> pairHead_;
    std::vector<std::uint32_t> tripleHead_;
};

}  // namespace sfx::encoder
