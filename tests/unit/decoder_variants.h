// Both builds of DecodeBlock: the host's, with its fast paths, and the stub's
// (WP32_DECODER_SMALL), checked loop only. Tests and fuzz targets run both.
#ifndef WP32_TESTS_DECODER_VARIANTS_H
#define WP32_TESTS_DECODER_VARIANTS_H

#include <cstdint>

#include "format/block_decoder.h"

DecodeResult DecodeBlockSmall(const std::uint8_t* input, std::uint32_t inputSize, std::uint8_t* output,
                              std::uint32_t outputSize);

using DecodeFunction = DecodeResult (*)(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t);

struct DecoderVariant {
    const char* name;
    DecodeFunction decode;
};

inline constexpr DecoderVariant kDecoderVariants[] = {
    {"fast", DecodeBlock},
    {"small", DecodeBlockSmall},
};

#endif
