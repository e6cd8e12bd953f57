// LZMA streams for the decoder's tests: liblzma encodes them and decodes
// them as the reference; DecodeInPieces drives our decoder the way the stub
// does (input in pieces, the ring drained after every call), with the ring
// between guard pages.
#ifndef WP32_TESTS_LZMA_TEST_STREAMS_H
#define WP32_TESTS_LZMA_TEST_STREAMS_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/lzma_decoder.h"
#include "guard_buffer.h"

using Bytes = std::vector<std::uint8_t>;

struct LzmaParams {
    std::uint32_t lc = 3, lp = 0, pb = 2;
    std::uint32_t dictSize = 1 << 20;
    std::uint32_t preset = 6;
    bool endMarker = true;
    std::span<const std::uint8_t> presetDictionary = {};  // history the encoder assumes before the data

    std::uint8_t Properties() const { return static_cast<std::uint8_t>((pb * 5 + lp) * 9 + lc); }
};

// A raw LZMA stream of data, with or without the end marker.
Bytes LzmaEncode(std::span<const std::uint8_t> data, const LzmaParams& params);

// liblzma's verdict on a stream: the bytes, or nothing when it refuses it.
// unpackedSize as for LzmaDecoderInit; with a known size an end marker may
// follow. presetDictionary as for LzmaEncode.
std::optional<Bytes> LiblzmaDecode(std::span<const std::uint8_t> stream, std::uint8_t properties,
                                   std::uint32_t dictSize, std::uint64_t unpackedSize,
                                   std::span<const std::uint8_t> presetDictionary = {});

// The decoder as the host builds it, and as the stub does (WP32_DECODER_SMALL:
// the end marker only, the coder's first bytes unchecked).
using LzmaInitFunction = LzmaStatus (*)(LzmaDecoder*, std::uint8_t, std::uint8_t*, std::uint32_t, std::uint64_t);
using LzmaDecodeFunction = LzmaStatus (*)(LzmaDecoder*, const std::uint8_t*, std::uint32_t, bool, std::uint32_t*);
using LzmaResetFunction = LzmaStatus (*)(LzmaDecoder*, std::uint64_t);
struct LzmaVariant {
    const char* name;
    LzmaInitFunction init;
    LzmaDecodeFunction decode;
    LzmaResetFunction reset;
    bool full;  // knows sizes and checks the coder's start
};
LzmaStatus LzmaDecoderInitSmall(LzmaDecoder*, std::uint8_t, std::uint8_t*, std::uint32_t, std::uint64_t);
LzmaStatus LzmaDecodeSmall(LzmaDecoder*, const std::uint8_t*, std::uint32_t, bool, std::uint32_t*);
LzmaStatus LzmaDecoderResetStateSmall(LzmaDecoder*, std::uint64_t);
inline const LzmaVariant kHostDecoder{"host", LzmaDecoderInit, LzmaDecode, LzmaDecoderResetState, true};
inline const LzmaVariant kSmallDecoder{"small", LzmaDecoderInitSmall, LzmaDecodeSmall, LzmaDecoderResetStateSmall,
                                       false};

struct Feeding {
    std::uint32_t inputPiece = 1 << 16;  // bytes added to the input before each call
    std::uint32_t ringSize = 0;          // 0: min(dictSize, unpackedSize), at least 1
    GuardBuffer::Edge ringEdge = GuardBuffer::Edge::End;
    const LzmaVariant* decoder = &kHostDecoder;
    // A stream in parts: the unpacked sizes (or LZMA_DECODER_SIZE_UNKNOWN)
    // of the parts after the first, each given to LzmaDecoderResetState at
    // the LZMA_DECODE_STREAM_END before it.
    std::vector<std::uint64_t> laterParts = {};
};

struct OurDecoded {
    LzmaStatus status;                         // the first result that is neither OK nor OUTPUT_FULL
    Bytes bytes;                               // everything drained from the ring
    std::uint64_t consumed;                    // input bytes consumed in all
    bool endMarker;                            // of the last part
    std::vector<std::uint64_t> partEnds = {};  // consumed at each part's LZMA_DECODE_STREAM_END
};

// Decodes stream with our decoder. Every call's input is a copy of exactly
// the bytes given (so that the sanitizer sees a read beyond them); the last
// call that holds the stream's end is final. Checks on the way (as gtest
// failures) what holds for every stream: no LZMA_DECODE_INPUT_EXHAUSTED from
// a non-final call, the ring and outPos in step with what was drained.
// unpackedSize is the first part's.
OurDecoded DecodeInPieces(std::span<const std::uint8_t> stream, std::uint8_t properties, std::uint32_t dictSize,
                          std::uint64_t unpackedSize, const Feeding& feeding = {});

#endif
