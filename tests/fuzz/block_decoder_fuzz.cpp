// Both builds of DecodeBlock on arbitrary streams, each checked against the
// reference decoder: same status, bytes written, bytes consumed and output.
// The first two bytes of the fuzz input choose the output size (below 64 KiB);
// the rest is the stream. Both buffers are exactly as long as they claim, so
// the sanitizer sees any access past an end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/unit/decoder_variants.h"
#include "tests/unit/reference_decoder.h"

namespace {

[[noreturn]] void Disagree(const char* variant, const char* what, const DecodeResult& got,
                           const DecodeResult& expected) {
    std::fprintf(stderr, "%s decoder disagrees with the reference on %s: status %d/%d, written %u/%u, consumed %u/%u\n",
                 variant, what, got.status, expected.status, got.written, expected.written, got.consumed,
                 expected.consumed);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t outputSize = data[0] | (data[1] << 8);
    const std::uint32_t inputSize = static_cast<std::uint32_t>(size - 2);
    auto input = std::make_unique<std::uint8_t[]>(inputSize);
    std::memcpy(input.get(), data + 2, inputSize);

    auto expectedOut = std::make_unique<std::uint8_t[]>(outputSize);
    const DecodeResult expected = ReferenceDecode({input.get(), inputSize}, {expectedOut.get(), outputSize});
    if (expected.written > outputSize || expected.consumed > inputSize ||
        (expected.status == DECODE_OK && expected.written != outputSize))
        Disagree("reference", "its own contract", expected, expected);

    for (const DecoderVariant& variant : kDecoderVariants) {
        auto out = std::make_unique_for_overwrite<std::uint8_t[]>(outputSize);
        const DecodeResult got = variant.decode(input.get(), inputSize, out.get(), outputSize);
        if (got.status != expected.status || got.written != expected.written || got.consumed != expected.consumed)
            Disagree(variant.name, "the result", got, expected);
        if (got.written != 0 && std::memcmp(out.get(), expectedOut.get(), got.written) != 0)
            Disagree(variant.name, "the output bytes", got, expected);
    }
    return 0;
}
