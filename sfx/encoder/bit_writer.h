// Writes the block stream's two interleaved channels: tag bits, packed most
// significant first into tag bytes, and whole data bytes.
//
// The decoder takes a new tag byte from the input at the moment it needs a bit
// and the previous tag byte is used up; so a tag byte's place in the output is
// reserved when its first bit is written, and data bytes written after that
// land behind it. That keeps both channels in the exact order of reading.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace sfx::encoder {

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void PutBit(unsigned bit) {
        if (bitsLeft_ == 0) {
            tagPosition_ = out_.size();
            out_.push_back(0);
            bitsLeft_ = 8;
        }
        --bitsLeft_;
        out_[tagPosition_] |= static_cast<std::uint8_t>((bit & 1u) << bitsLeft_);
    }

    // count bits of value, most significant first.
    void PutBits(std::uint32_t value, unsigned count) {
        while (count > 0) {
            --count;
            PutBit((value >> count) & 1u);
        }
    }

    // v >= 2: the bits of v below its leading 1, each followed by 1 when
    // another bit follows and by 0 after the last.
    void PutGamma(std::uint32_t v) {
        for (int i = static_cast<int>(std::bit_width(v)) - 2; i >= 0; --i) {
            PutBit((v >> i) & 1u);
            PutBit(i > 0 ? 1u : 0u);
        }
    }

    void PutByte(std::uint8_t byte) { out_.push_back(byte); }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t tagPosition_ = 0;
    unsigned bitsLeft_ = 0;
};

}  // namespace sfx::encoder
