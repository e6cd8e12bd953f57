/*
 * Writes each kind of token as a tag prefix (0, 10, 110 or 111) followed by its fields, and
 * reports the input bytes it covers to progress_.
 */
#include "sfx/encoder/token_writer.h"

#include <cassert>

#include "sfx/encoder/token_costs.h"

namespace sfx::encoder {

void TokenWriter::Literal(std::uint8_t byte) {
    bits_.PutBit(0);
    bits_.PutByte(byte);
    progress_.Covered(1);
}

void TokenWriter::NearByte(std::uint32_t distance) {
    assert(distance <= kMaxNearByteDistance);
    bits_.PutBits(0b111, 3);
    bits_.PutBits(distance, 4);
    progress_.Covered(1);
}

void TokenWriter::ShortMatch(std::uint32_t offset, std::uint32_t length) {
    assert(offset >= 1 && offset <= kMaxShortMatchOffset);
    assert(length >= kMinShortMatchLength && length <= kMaxShortMatchLength);
    bits_.PutBits(0b110, 3);
    // Offset 5 with length 3 gives 5 << 1 | 1 = 11. As the offset is at least 1, the byte is not
    // 0, which End uses as its marker.
    bits_.PutByte(static_cast<std::uint8_t>(offset << 1 | (length - 2)));
    progress_.Covered(length);
}

void TokenWriter::CodePair(std::uint32_t offset, std::uint32_t length) {
    assert(offset >= 1 && length >= MinCodePairLength(offset));
    bits_.PutBits(0b10, 2);
    // Adding 3 keeps gamma 2 free for Repeat. Offset 300 becomes gamma 4 and low byte 44.
    bits_.PutGamma((offset >> 8) + 3);
    bits_.PutByte(static_cast<std::uint8_t>(offset & 0xFF));
    bits_.PutGamma(length - CodePairLengthBias(offset));
    progress_.Covered(length);
}

void TokenWriter::Repeat(std::uint32_t length) {
    assert(length >= 2);
    bits_.PutBits(0b10, 2);
    bits_.PutGamma(2);
    bits_.PutGamma(length);
    progress_.Covered(length);
}

void TokenWriter::End() {
    bits_.PutBits(0b110, 3);
    bits_.PutByte(0);
    progress_.Flush();
}

}  // namespace sfx::encoder
