/*
 * Produces LZMA streams with liblzma, decodes them with it as a reference, and decodes them
 * piecewise with our decoder while checking its state. The encoder throws when liblzma fails,
 * whereas the reference decoder returns nothing, since a refusal is a valid answer there. The
 * piecewise path inits one decoder, then repeats a cycle of offering input, decoding and draining
 * the ring until a status ends it.
 */
#include "lzma_test_streams.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

Bytes LzmaEncode(std::span<const std::uint8_t> data, const LzmaParams& params) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, params.preset)) throw std::runtime_error("bad preset");
    options.lc = params.lc;
    options.lp = params.lp;
    options.pb = params.pb;
    options.dict_size = params.dictSize;
    options.ext_flags = params.endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    if (!params.presetDictionary.empty()) {
        options.preset_dict = params.presetDictionary.data();
        options.preset_dict_size = static_cast<std::uint32_t>(params.presetDictionary.size());
    }
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder refused the options");
    // One lzma_code call has to fit everything: 800 input bytes get 800 + 100 + 4096 = 4996. If
    // that were too little, the call would not reach LZMA_STREAM_END and the function would throw.
    Bytes out(data.size() + data.size() / 8 + 4096);
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    out.resize(stream.total_out);
    lzma_end(&stream);
    if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma_code did not finish");
    return out;
}

std::optional<Bytes> LiblzmaDecode(std::span<const std::uint8_t> stream, std::uint8_t properties,
                                   std::uint32_t dictSize, std::uint64_t unpackedSize,
                                   std::span<const std::uint8_t> presetDictionary) {
    lzma_options_lzma options{};
    // The largest valid byte is (4 * 5 + 4) * 9 + 8 = 224. As an example, 93 unpacks to lc 3, lp
    // 0, pb 2.
    if (properties >= 9 * 5 * 5) return std::nullopt;
    options.lc = properties % 9;
    options.lp = properties / 9 % 5;
    options.pb = properties / 45;
    // With a dictSize under 4096 the reference may thus accept distances beyond dictSize.
    options.dict_size = std::max<std::uint32_t>(dictSize, 4096);
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, unpackedSize);
    if (!presetDictionary.empty()) {
        options.preset_dict = presetDictionary.data();
        options.preset_dict_size = static_cast<std::uint32_t>(presetDictionary.size());
    }
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) return std::nullopt;
    Bytes out;
    std::uint8_t buffer[1 << 16];
    s.next_in = stream.data();
    s.avail_in = stream.size();
    lzma_ret ret;
    // A full buffer means more output may be waiting. LZMA_OK with room left means the input ran
    // out, so a truncated stream leaves the loop and is refused below.
    do {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        ret = lzma_code(&s, LZMA_FINISH);
        out.insert(out.end(), buffer, s.next_out);
    } while (ret == LZMA_OK && s.avail_out == 0);
    lzma_end(&s);
    if (ret != LZMA_STREAM_END) return std::nullopt;
    return out;
}

OurDecoded DecodeInPieces(std::span<const std::uint8_t> stream, std::uint8_t properties, std::uint32_t dictSize,
                          std::uint64_t unpackedSize, const Feeding& feeding) {
    std::uint32_t ringSize = feeding.ringSize;
    // The minimum is taken in 64 bits and never exceeds dictSize, so the cast loses nothing.
    if (ringSize == 0)
        ringSize =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(dictSize, unpackedSize)));
    GuardBuffer ring(ringSize, feeding.ringEdge);
    auto decoder = std::make_unique<LzmaDecoder>();
    const LzmaVariant& variant = *feeding.decoder;
    OurDecoded result{variant.init(decoder.get(), properties, ring.data(), ringSize, unpackedSize), {}, 0, false};
    if (result.status != LZMA_DECODE_OK) return result;

    std::size_t given = 0;  // stream bytes handed over so far
    std::uint32_t drained = 0;
    for (;;) {
        // Input grows only after LZMA_DECODE_OK; after OUTPUT_FULL the unconsumed rest is offered
        // again. Ten bytes in pieces of 4 give 4, 8, 10, the last being final.
        if (result.status == LZMA_DECODE_OK)
            given = std::min(stream.size(), given + std::max<std::uint32_t>(feeding.inputPiece, 1));
        bool final = given == stream.size();
        Bytes window(stream.data() + result.consumed, stream.data() + given);
        std::uint32_t consumed = 0;
        result.status =
            variant.decode(decoder.get(), window.data(), static_cast<std::uint32_t>(window.size()), final, &consumed);
        EXPECT_LE(consumed, window.size());
        result.consumed += consumed;
        EXPECT_LE(decoder->dictPos, ringSize);
        result.bytes.insert(result.bytes.end(), ring.data() + drained, ring.data() + decoder->dictPos);
        // A full ring is refilled from its start, so the next copy begins at 0. With a ring of 8,
        // dictPos 5 then 8 copies bytes 0-4, then 5-7.
        drained = decoder->dictPos == ringSize ? 0 : decoder->dictPos;
        // Both sides count across parts, so a reset must leave outPos running.
        EXPECT_EQ(decoder->outPos, result.bytes.size());
        // No input is left to add, so going on could loop forever.
        if (result.status == LZMA_DECODE_OK && final) {
            ADD_FAILURE() << "LZMA_DECODE_OK from a final call";
            break;
        }
        if (result.status == LZMA_DECODE_INPUT_EXHAUSTED && !final)
            ADD_FAILURE() << "LZMA_DECODE_INPUT_EXHAUSTED from a non-final call";
        if (result.status == LZMA_DECODE_STREAM_END) result.partEnds.push_back(result.consumed);
        // The part just ended is already counted: the first end gives size 1 and picks
        // laterParts[0]. Past the last part, the status falls through and ends the loop.
        if (result.status == LZMA_DECODE_STREAM_END && result.partEnds.size() <= feeding.laterParts.size()) {
            result.status = variant.reset(decoder.get(), feeding.laterParts[result.partEnds.size() - 1]);
            EXPECT_EQ(result.status, LZMA_DECODE_OK);
            EXPECT_EQ(decoder->endMarker, 0);
            continue;
        }
        if (result.status != LZMA_DECODE_OK && result.status != LZMA_DECODE_OUTPUT_FULL) break;
    }
    result.endMarker = decoder->endMarker != 0;
    // A final result stays.
    std::uint8_t byte = 0;
    // Starts at 1 so that the check for 0 shows the decoder wrote it.
    std::uint32_t consumed = 1;
    EXPECT_EQ(variant.decode(decoder.get(), &byte, 1, true, &consumed), result.status);
    EXPECT_EQ(consumed, 0u);
    // The small decoder goes by the end marker alone, and with later parts the bytes exceed the
    // first part's size.
    if (variant.full && feeding.laterParts.empty()) EXPECT_LE(result.bytes.size(), unpackedSize);
    return result;
}
