// The high levels' parser: the cheapest token sequence by the exact bit
// costs of the format, found by dynamic programming over positions.
//
// Algorithm. Positions are visited in order; each keeps up to `arrivals`
// cheapest ways to reach it, each with a different last offset, since the
// last offset decides what a repeat token can copy next and so the cheapest
// way is not always the best one to continue from. From every way in, a
// position offers a literal (or the 7-bit near byte), and repeats of that
// way's last offset at every length; from the cheapest way in, it offers each
// match of the match finder at every length it can be coded with (a short
// match for lengths 2 and 3 at offsets below 128, else a codepair, whose
// length bias rules out the shortest lengths at some offsets), always with
// the nearest offset that reaches that length, which never costs more.
//
// Bounds. The work is done in chunks of chunkLength positions; each chunk
// continues from the cheapest way into its first position. A match or repeat
// of the nice length or more is taken at once, as long as it runs, and ends
// the chunk there: trying every shorter length of a long copy buys nothing
// and costs time quadratic in its length.
#pragma once

#include <cstdint>
#include <span>

#include "sfx/encoder/binary_tree_matcher.h"
#include "sfx/encoder/token_writer.h"

namespace sfx::encoder {

struct OptimalParserParams {
    std::uint32_t arrivals;     // ways kept per position, 1..kMaxArrivals
    std::uint32_t chunkLength;  // positions per dynamic-programming pass
    // Of a copy taken whole, only this many positions at each end go into the
    // match finder: the copied bytes are in it already at their source.
    std::uint32_t longCopyEdge;
};

inline constexpr std::uint32_t kMaxArrivals = 32;

// Writes the tokens for data[1 ..) (data[0] is the stream's first byte).
void ParseOptimal(std::span<const std::uint8_t> data, BinaryTreeMatcher& matcher, const OptimalParserParams& params,
                  TokenWriter& out);

}  // namespace sfx::encoder
