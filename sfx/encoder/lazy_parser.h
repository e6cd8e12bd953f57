// The fast levels' parser: at each position take the match that saves most
// bits over coding its bytes as literals, unless one starting a few bytes
// later saves more (lazy matching; no look-ahead is plain greedy).
#pragma once

#include <cstdint>
#include <span>

#include "sfx/encoder/hash_chain_matcher.h"
#include "sfx/encoder/token_writer.h"

namespace sfx::encoder {

// Writes the tokens for data[1 ..) (data[0] is the stream's first byte).
// lookAhead 0 is greedy; lookAhead k compares with matches up to k bytes on.
void ParseLazy(std::span<const std::uint8_t> data, HashChainMatcher& matcher, std::uint32_t lookAhead,
               TokenWriter& out);

}  // namespace sfx::encoder
