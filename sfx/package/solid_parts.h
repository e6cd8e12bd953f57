// The solid stream in parts: each part is a raw LZMA stream of its own
// (liblzma's LZMA1 encoder, with its end marker) whose encoder starts with
// the bytes before the part as its window (a preset dictionary), so that
// parts can be compressed at the same time and still reach back into
// everything before them; the decoder resets its coder state at each part's
// end and keeps its window (format/solid_archive.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "package/result.h"

namespace sfx::package {

// The settings of one stream; the same for all of its parts.
struct SolidCoding {
    int level = 6;  // liblzma's presets; 9 adds the extreme search
    std::uint32_t dictionarySize = 1u << 16;
    std::uint8_t properties = 93;  // lc + 9 * (lp + 5 * pb)
    std::uint32_t niceLength = 0;  // 0: the preset's own
};

inline constexpr std::uint8_t SolidProperties(unsigned lc, unsigned lp, unsigned pb) {
    return static_cast<std::uint8_t>(lc + 9 * (lp + 5 * pb));
}

// Unpacked bytes per part for a stream of total bytes: a multiple of 1 MiB
// (so that every part starts at the same position modulo the largest
// position mask, which the preset window's alignment keeps), about a
// thirtieth of the total, from 8 MiB to 64 MiB. It depends on the total
// only, so the stream is the same whatever the number of threads.
std::uint64_t SolidPartSize(std::uint64_t total);

// Memory one part's encoder takes, its window and part not counted.
std::uint64_t SolidEncoderMemory(const SolidCoding& coding);

// Compresses part, with window (the bytes just before it, at most
// dictionarySize of them; empty for the first part) as the encoder's preset.
Result<std::vector<std::uint8_t>> EncodeSolidPart(const SolidCoding& coding, std::span<const std::uint8_t> window,
                                                  std::span<const std::uint8_t> part);

}  // namespace sfx::package
