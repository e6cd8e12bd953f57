// The LZ compressor for blocks: the inverse of DecodeBlock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sfx::encoder {

inline constexpr int kMinLevel = 0;
inline constexpr int kMaxLevel = 9;
int DefaultLevel();

// Compresses one file into a block stream (the bytes behind the BlockHeader)
// that DecodeBlock turns back into exactly data, ending at the stream's last
// byte. An empty input gives the three-byte stream 00 C0 00.
std::vector<std::uint8_t> CompressBlock(std::span<const std::uint8_t> data, int level);

}  // namespace sfx::encoder
