// Writes block bitstreams for tests, token by token or bit by bit, so that
// streams of any shape (malformed ones included) can be made on purpose.
//
// Tag bytes are placed as the decoder fetches them: a new one is reserved at
// the current end of the stream at the moment a bit is written and the
// previous tag byte is full; data bytes go to the end of the stream.
#ifndef WP32_TESTS_BLOCK_STREAM_WRITER_H
#define WP32_TESTS_BLOCK_STREAM_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

class BlockStreamWriter {
public:
    // The raw pieces.
    void Bit(unsigned bit);
    void Bits(std::uint32_t value, int count);  // most significant first
    void Byte(std::uint8_t byte);
    // Any value of 2 or more, also values beyond 32 bits.
    void Gamma(std::uint64_t value);

    // Tokens, named as in doc/format.md. The block's first literal has no
    // prefix bit: FirstByte writes it.
    void FirstByte(std::uint8_t byte) { Byte(byte); }
    void Literal(std::uint8_t byte);
    // Codepair with a new offset; length is the number of bytes copied, so it
    // is stored minus CodePairLengthBias(offset).
    void CodePair(std::uint32_t offset, std::uint32_t length);
    // Codepair high part and low byte as given, n stored as it stands.
    void RawCodePair(std::uint64_t high, std::uint8_t low, std::uint64_t n);
    void Repeat(std::uint64_t length);
    void ShortMatch(std::uint32_t offset, std::uint32_t length);  // offset 1..127, length 2 or 3
    void NearByte(std::uint32_t distance);                        // 0..15, 0 for a zero byte
    void End(std::uint8_t marker = 0);                            // marker 0x00 or 0x01

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    // The copied length minus CodePairLengthBias(offset).
    static std::uint32_t StoredLength(std::uint32_t offset, std::uint32_t length);

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t tagPosition_ = 0;
    int bitsInTag_ = 8;  // a full tag byte: the first bit reserves a new one
};

#endif
