// The LZ compressor for blocks: the inverse of DecodeBlock.
//
// Levels, slowest and smallest last (figures per thread, from make bench):
//   0     literals only: for tests and for data that does not compress.
//   1, 2  greedy parsing over a hash chain (about 40 MB/s on PE files).
//   3, 4  lazy parsing over a hash chain (about 20 MB/s).
//   5-9   optimal parsing by the exact bit costs of the format over a
//         binary-tree match finder, from about 11 MB/s (5) to 1.5 MB/s (9).
// Levels 1 to 7 keep the match finder's links within a window (64 KiB to
// 4 MiB, by level) and reach the rest of the file through a table of 8-byte
// hashes; levels 8 and 9 link every position of the file.
//
// The default is level 5: the strongest level that still compresses at least
// as fast as libdeflate -12 on every set of the benchmark corpus (PE files,
// mingw DLLs, text, a 110 MB library), and smaller than zlib -9 on binaries
// (about a fifth smaller on PE files). On text it is about 5% larger than
// zlib -9; no level is smaller there, since the format spends 9 bits on every
// literal and codes lengths and offsets without statistics.
//
// Calls share no state: any number may run at once, on different threads.
// The output depends only on the input and the level, on every machine.
// Memory per call: at most about 11 bytes per input byte at levels 8 and 9,
// 3 at the others, plus tables of up to 50 MiB for inputs of many megabytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sfx/encoder/compress_progress.h"

namespace sfx::encoder {

inline constexpr int kMinLevel = 0;
inline constexpr int kMaxLevel = 9;
int DefaultLevel();

// Compresses one file into a block stream (the bytes behind the BlockHeader)
// that DecodeBlock turns back into exactly data, ending at the stream's last
// byte. An empty input gives the three-byte stream 00 C0 00.
// Throws std::out_of_range for a level outside kMinLevel..kMaxLevel and
// std::length_error for data of 4 GiB or more (a block's size is 32-bit).
// progress, if given, is told of the bytes done as the work goes on.
std::vector<std::uint8_t> CompressBlock(std::span<const std::uint8_t> data, int level,
                                        const CompressProgress& progress = {});

}  // namespace sfx::encoder
