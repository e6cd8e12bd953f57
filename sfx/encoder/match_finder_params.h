// Effort settings shared by the match finders.
#pragma once

#include <cstdint>

namespace sfx::encoder {

struct MatchFinderParams {
    std::uint32_t maxDepth;    // links followed per position
    std::uint32_t niceLength;  // compare no further; a match this long is taken as it is
    // The links reach 2^windowLog bytes back (32: the whole file); further
    // back, a FarMatchTable finds the long matches.
    std::uint32_t windowLog;
};

}  // namespace sfx::encoder
