// Round trip of a block through the compressor and back through the
// project's decoders: the host's DecodeBlock and, when the codec tests'
// support library is built, the stub's small build of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "decode_printers.h"
#include "format/block_decoder.h"
#include "sfx/encoder/block_compressor.h"

#ifdef SFX_TEST_SMALL_DECODER
#include "decoder_variants.h"
#endif

namespace encoder_test {

using Bytes = std::vector<std::uint8_t>;

// Decodes stream as a block of data.size() bytes with decode and checks it
// gives exactly data, ending with the stream's last byte.
inline void ExpectDecodesTo(DecodeResult (*decode)(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t),
                            const char* decoderName, const Bytes& stream, std::span<const std::uint8_t> data) {
    Bytes output(data.size());
    const DecodeResult result = decode(stream.data(), static_cast<std::uint32_t>(stream.size()), output.data(),
                                       static_cast<std::uint32_t>(output.size()));
    ASSERT_EQ(result.status, DECODE_OK) << decoderName << " decoder, written " << result.written << " of "
                                        << data.size() << ", consumed " << result.consumed << " of " << stream.size();
    EXPECT_EQ(result.written, data.size()) << decoderName;
    EXPECT_EQ(result.consumed, stream.size()) << decoderName << ": bytes left behind the end marker";
    EXPECT_PRED_FORMAT2(SameBytes, output, data) << decoderName << " decoder";
}

// Compresses data at level and checks the stream against every decoder;
// returns the stream.
inline Bytes ExpectRoundTrip(std::span<const std::uint8_t> data, int level) {
    Bytes stream = sfx::encoder::CompressBlock(data, level);
    ExpectDecodesTo(DecodeBlock, "host", stream, data);
#ifdef SFX_TEST_SMALL_DECODER
    ExpectDecodesTo(DecodeBlockSmall, "stub", stream, data);
#endif
    return stream;
}

// The stream of data coded as literals only, the most any level may spend:
// the first byte, 9 bits per further byte, the 11-bit end marker.
inline std::size_t LiteralStreamSize(std::size_t size) {
    const std::size_t tagBits = size == 0 ? 3 : (size - 1) + 3;
    return (size == 0 ? 1 : size) + 1 + (tagBits + 7) / 8;
}

}  // namespace encoder_test
