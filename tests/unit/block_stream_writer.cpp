/*
 * Packs single bits into tag bytes and appends whole bytes between them, all in one vector. The
 * token methods here write a prefix of 0, 10, 110 or 111, then a payload. Since bits and bytes
 * share the vector, call order fixes the layout.
 */
#include "block_stream_writer.h"

#include <stdexcept>

#include "format/block_decoder.h"

void BlockStreamWriter::Bit(unsigned bit) {
    if (bitsInTag_ == 8) {
        tagPosition_ = bytes_.size();
        bytes_.push_back(0);
        bitsInTag_ = 0;
    }
    // Indexed, since data bytes may have followed the tag byte and growth may move the storage.
    if (bit) bytes_[tagPosition_] |= static_cast<std::uint8_t>(0x80 >> bitsInTag_);
    bitsInTag_++;
}

void BlockStreamWriter::Bits(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) Bit((value >> i) & 1);
}

void BlockStreamWriter::Byte(std::uint8_t byte) { bytes_.push_back(byte); }

// The bits below the leading 1, each followed by 1 when more follow, else 0.
void BlockStreamWriter::Gamma(std::uint64_t value) {
    // 6 (binary 110) is written as 1 1, 0 0; 1 would write no bits at all.
    if (value < 2) throw std::invalid_argument("a gamma number is at least 2");
    int top = 63;
    while (((value >> top) & 1) == 0) top--;
    for (int i = top - 1; i >= 0; i--) {
        Bit((value >> i) & 1);
        Bit(i > 0 ? 1 : 0);
    }
}

void BlockStreamWriter::Literal(std::uint8_t byte) {
    Bit(0);
    Byte(byte);
}

std::uint32_t BlockStreamWriter::StoredLength(std::uint32_t offset, std::uint32_t length) {
    const std::uint32_t bias = CodePairLengthBias(offset);
    // Keeps the stored length at 2 or more, the least Gamma accepts.
    if (length < bias + 2) throw std::invalid_argument("codepair too short for its offset");
    return length - bias;
}

void BlockStreamWriter::CodePair(std::uint32_t offset, std::uint32_t length) {
    // High part 2 marks a repeat, so new offsets start at 3: 0x1234 gives 21 and 0x34.
    RawCodePair((offset >> 8) + 3ull, static_cast<std::uint8_t>(offset), StoredLength(offset, length));
}

void BlockStreamWriter::RawCodePair(std::uint64_t high, std::uint8_t low, std::uint64_t n) {
    Bits(0b10, 2);
    Gamma(high);
    Byte(low);
    Gamma(n);
}

void BlockStreamWriter::Repeat(std::uint64_t length) {
    Bits(0b10, 2);
    Gamma(2);
    Gamma(length);
}

void BlockStreamWriter::ShortMatch(std::uint32_t offset, std::uint32_t length) {
    if (offset < 1 || offset > 127 || length < 2 || length > 3) throw std::invalid_argument("short match out of range");
    Bits(0b110, 3);
    // Offset 5, length 3 gives 11. Offset 0 would give 0 or 1, the end markers.
    Byte(static_cast<std::uint8_t>(offset << 1 | (length - 2)));
}

void BlockStreamWriter::NearByte(std::uint32_t distance) {
    Bits(0b111, 3);
    Bits(distance, 4);
}

void BlockStreamWriter::End(std::uint8_t marker) {
    Bits(0b110, 3);
    Byte(marker);
}
