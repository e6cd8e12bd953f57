// Turns parser decisions into the block stream: one call per token, in
// stream order. Knows the token layouts; knows nothing of how they were chosen.
#pragma once

#include <cstdint>
#include <vector>

#include "sfx/encoder/bit_writer.h"
#include "sfx/encoder/compress_progress.h"

namespace sfx::encoder {

class TokenWriter {
public:
    // progress, if given, hears of the input bytes the tokens cover.
    explicit TokenWriter(std::vector<std::uint8_t>& out, const CompressProgress* progress = nullptr)
        : bits_(out), progress_(progress) {}

    // The unconditional literal every stream begins with: a bare byte.
    void FirstByte(std::uint8_t byte) {
        bits_.PutByte(byte);
        progress_.Covered(1);
    }

    void Literal(std::uint8_t byte);
    // distance 1..15 copies the byte that many positions back; 0 writes 0x00.
    void NearByte(std::uint32_t distance);
    // offset 1..127, length 2..3; sets the last offset.
    void ShortMatch(std::uint32_t offset, std::uint32_t length);
    // length >= MinCodePairLength(offset); sets the last offset.
    void CodePair(std::uint32_t offset, std::uint32_t length);
    // length >= 2, at the last offset set by a short match or codepair.
    void Repeat(std::uint32_t length);
    void End();

private:
    BitWriter bits_;
    ProgressCounter progress_;
};

}  // namespace sfx::encoder
