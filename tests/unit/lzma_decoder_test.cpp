// The LZMA decoder against liblzma: streams liblzma encodes (generated and
// real data, every literal and position setting that matters, rings smaller
// than the data, input and output in tiny pieces), how a stream may end
// (marker, known size, both, neither, data behind), and damaged streams
// (every truncation gives LZMA_DECODE_INPUT_EXHAUSTED with a correct prefix;
// bit flips get liblzma's verdict). The stub's build (end marker only) runs
// the marker streams, truncations and flips too. The ring lies between
// guard pages and every input is an exact heap copy, so a stray read or
// write crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "format/solid_archive.h"
#include "lzma_test_streams.h"

namespace {

const std::uint64_t kUnknown = LZMA_DECODER_SIZE_UNKNOWN;

// Data of the kinds the decoder's paths care about.
enum class Kind { Random, Text, Runs, Records };

Bytes Generate(Kind kind, std::size_t size, std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    static const char* const kWords[] = {"the ",   "installer ", "writes ", "each ", "file ",    "as ",    "its ",
                                         "bytes ", "come ",      "out\r\n", "of ",   "stream. ", "Setup ", "DLL "};
    while (out.size() < size) {
        switch (kind) {
            case Kind::Random: out.push_back(static_cast<std::uint8_t>(rng())); break;
            case Kind::Text: {
                const char* word = kWords[rng() % std::size(kWords)];
                out.insert(out.end(), word, word + std::strlen(word));
                break;
            }
            case Kind::Runs: {
                // Long matches (beyond the 273-byte maximum), short repeats and a
                // few literals between them.
                std::size_t length = rng() % 3 == 0 ? 300 + rng() % 700 : 2 + rng() % 20;
                std::size_t back = 1 + rng() % std::min<std::size_t>(out.size() + 1, 5000);
                if (out.size() < back || rng() % 5 == 0) {
                    out.push_back(static_cast<std::uint8_t>(rng() % 4));
                    break;
                }
                for (std::size_t i = 0; i < length; i++) out.push_back(out[out.size() - back]);
                break;
            }
            case Kind::Records: {
                // 8-byte records, as in tables: what lp and pb are for.
                std::uint32_t n = static_cast<std::uint32_t>(out.size() / 8);
                std::uint8_t record[8] = {static_cast<std::uint8_t>(n),
                                          static_cast<std::uint8_t>(n >> 8),
                                          0,
                                          0,
                                          static_cast<std::uint8_t>(rng() % 3),
                                          0x40,
                                          0,
                                          0x10};
                out.insert(out.end(), record, record + 8);
                break;
            }
        }
    }
    out.resize(size);
    return out;
}

// Decodes stream with ours and liblzma; both must give data, ours in full.
void ExpectDecodesTo(const Bytes& data, const Bytes& stream, const LzmaParams& params, std::uint64_t unpackedSize,
                     const Feeding& feeding = {}) {
    std::optional<Bytes> reference = LiblzmaDecode(stream, params.Properties(), params.dictSize, unpackedSize);
    ASSERT_TRUE(reference.has_value()) << "liblzma refuses the stream";
    ASSERT_TRUE(*reference == data) << "liblzma decodes it to other bytes";
    OurDecoded ours = DecodeInPieces(stream, params.Properties(), params.dictSize, unpackedSize, feeding);
    EXPECT_EQ(ours.status, LZMA_DECODE_STREAM_END);
    EXPECT_EQ(ours.consumed, stream.size());
    EXPECT_EQ(ours.endMarker, params.endMarker);
    ASSERT_EQ(ours.bytes.size(), data.size());
    EXPECT_TRUE(ours.bytes == data) << "first difference at "
                                    << std::mismatch(data.begin(), data.end(), ours.bytes.begin()).first - data.begin();
    // The stub's build has lc 3, lp 0, pb 2 built in.
    if (params.endMarker && feeding.decoder->full && params.Properties() == SOLID_PROPERTIES) {
        Feeding small = feeding;
        small.decoder = &kSmallDecoder;
        OurDecoded stub = DecodeInPieces(stream, params.Properties(), params.dictSize, unpackedSize, small);
        EXPECT_EQ(stub.status, LZMA_DECODE_STREAM_END) << "the stub's build";
        EXPECT_EQ(stub.consumed, stream.size()) << "the stub's build";
        EXPECT_TRUE(stub.bytes == data) << "the stub's build";
    }
}

struct GeneratedCase {
    const char* name;
    Kind kind;
    std::size_t size;
    std::uint32_t lc, lp, pb;
    std::uint32_t dictSize;
    std::uint32_t inputPiece;
    std::uint32_t ringSize;  // 0: min(dictSize, size)
    bool endMarker;
};

void PrintTo(const GeneratedCase& c, std::ostream* os) { *os << c.name; }

class Generated : public testing::TestWithParam<GeneratedCase> {};

TEST_P(Generated, DecodesAsLiblzmaEncoded) {
    const GeneratedCase& c = GetParam();
    Bytes data = Generate(c.kind, c.size);
    LzmaParams params{c.lc, c.lp, c.pb, c.dictSize, 6, c.endMarker};
    Bytes stream = LzmaEncode(data, params);
    Feeding feeding;
    feeding.inputPiece = c.inputPiece;
    feeding.ringSize = c.ringSize;
    ExpectDecodesTo(data, stream, params, c.endMarker ? kUnknown : data.size(), feeding);
    if (c.endMarker) ExpectDecodesTo(data, stream, params, data.size(), feeding);
    // The ring's start against a guard page too: nothing reaches before it.
    feeding.ringEdge = GuardBuffer::Edge::Start;
    ExpectDecodesTo(data, stream, params, data.size(), feeding);
}

// lc + lp at most 4 (liblzma's limit, and ours); pb 0 .. 4. Rings of 4 KiB
// (liblzma's smallest dictionary), of an odd size and larger than the
// dictionary; input by 1, 7 and 47 bytes (below the margin), by 48 and 49
// (at it); output drained at every ring wrap.
const GeneratedCase kGeneratedCases[] = {
    {"empty", Kind::Text, 0, 3, 0, 2, 1 << 16, 1 << 16, 0, true},
    {"empty_no_marker", Kind::Text, 0, 3, 0, 2, 1 << 16, 1, 0, false},
    {"one_byte", Kind::Random, 1, 3, 0, 2, 1 << 16, 1, 0, true},
    {"text_default", Kind::Text, 200000, 3, 0, 2, 1 << 20, 1 << 16, 0, true},
    {"text_lc0_lp0_pb0", Kind::Text, 50000, 0, 0, 0, 1 << 16, 4096, 0, true},
    {"text_lc4", Kind::Text, 50000, 4, 0, 2, 1 << 16, 4096, 0, false},
    {"text_lc1_lp3_pb4", Kind::Text, 50000, 1, 3, 4, 1 << 16, 4096, 0, true},
    {"records_lc0_lp2_pb2", Kind::Records, 80000, 0, 2, 2, 1 << 16, 4096, 0, true},
    {"records_lc0_lp4_pb4", Kind::Records, 80000, 0, 4, 4, 1 << 16, 4096, 0, false},
    {"records_lc2_lp2_pb1", Kind::Records, 80000, 2, 2, 1, 1 << 16, 4096, 0, true},
    {"random", Kind::Random, 100000, 3, 0, 2, 1 << 16, 1 << 16, 0, true},
    {"runs_ring_4k_wraps", Kind::Runs, 300000, 3, 0, 2, 4096, 1 << 16, 0, true},
    {"runs_ring_odd_size", Kind::Runs, 300000, 3, 0, 2, 5003, 4093, 0, false},
    {"runs_ring_larger_than_dict", Kind::Runs, 100000, 3, 0, 2, 4096, 1 << 16, 6007, true},
    {"text_ring_wraps_input_by_1", Kind::Text, 20000, 3, 0, 2, 4096, 1, 0, true},
    {"runs_input_by_7", Kind::Runs, 30000, 3, 0, 2, 4096, 7, 0, false},
    {"runs_input_by_47", Kind::Runs, 30000, 3, 0, 2, 4096, 47, 0, true},
    {"runs_input_by_48", Kind::Runs, 30000, 3, 0, 2, 4096, 48, 0, true},
    {"random_input_by_49", Kind::Random, 30000, 3, 0, 2, 4096, 49, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Lzma, Generated, testing::ValuesIn(kGeneratedCases),
                         [](const testing::TestParamInfo<GeneratedCase>& info) { return info.param.name; });

Bytes ReadFile(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(limit);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// What an installer carries: a Windows DLL and a folder of texts.
Bytes RealData(const char* which) {
    Bytes data;
    if (std::string(which) == "dll") {
        for (const char* name : {"kernel32.dll", "comdlg32.dll"}) {
            Bytes file = ReadFile(std::filesystem::path("/usr/lib/i386-linux-gnu/wine/i386-windows") / name, 4 << 20);
            data.insert(data.end(), file.begin(), file.end());
        }
    } else {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/share/doc", error)) {
            Bytes file = ReadFile(entry.path() / "copyright", 1 << 16);
            data.insert(data.end(), file.begin(), file.end());
            if (data.size() > (1 << 20)) break;
        }
    }
    return data;
}

TEST(LzmaRealData, DecodesAsLiblzmaEncoded) {
    for (const char* which : {"dll", "text"}) {
        SCOPED_TRACE(which);
        Bytes data = RealData(which);
        if (data.empty()) GTEST_SKIP() << "no " << which << " files on this machine";
        for (LzmaParams params : {LzmaParams{}, LzmaParams{0, 2, 2, 1 << 16, 1, false}}) {
            Bytes stream = LzmaEncode(data, params);
            ExpectDecodesTo(data, stream, params, params.endMarker ? kUnknown : data.size());
        }
    }
}

// How a stream ends: what the caller declares against what the stream holds.
TEST(LzmaEnd, MarkerAndKnownSize) {
    Bytes data = Generate(Kind::Text, 5000);
    LzmaParams marked, unmarked;
    unmarked.endMarker = false;
    Bytes withMarker = LzmaEncode(data, marked), withoutMarker = LzmaEncode(data, unmarked);
    Bytes trailing = withoutMarker;
    trailing.insert(trailing.end(), {0x12, 0x34, 0x56});
    struct Case {
        const char* name;
        const Bytes& stream;
        std::uint64_t unpackedSize;
        LzmaStatus status;
        bool endMarker;
        std::size_t decoded;
    } cases[] = {
        {"marker, size unknown", withMarker, kUnknown, LZMA_DECODE_STREAM_END, true, 5000},
        {"marker, size known", withMarker, 5000, LZMA_DECODE_STREAM_END, true, 5000},
        {"no marker, size known", withoutMarker, 5000, LZMA_DECODE_STREAM_END, false, 5000},
        {"no marker, bytes behind the stream", trailing, 5000, LZMA_DECODE_STREAM_END, false, 5000},
        {"no marker, size unknown", withoutMarker, kUnknown, LZMA_DECODE_INPUT_EXHAUSTED, false, 5000},
        {"marker, size one short", withMarker, 4999, LZMA_DECODE_DATA_ERROR, false, 4999},
        {"marker, size one long", withMarker, 5001, LZMA_DECODE_DATA_ERROR, true, 5000},
        {"no marker, size one short", withoutMarker, 4999, LZMA_DECODE_DATA_ERROR, false, 4999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OurDecoded ours = DecodeInPieces(c.stream, marked.Properties(), marked.dictSize, c.unpackedSize);
        EXPECT_EQ(ours.status, c.status);
        EXPECT_EQ(ours.endMarker, c.endMarker);
        // What comes out before the fault is the data's start, never more
        // than declared (a match that would pass the size writes nothing).
        EXPECT_LE(ours.bytes.size(), c.decoded);
        EXPECT_GE(ours.bytes.size() + 273, c.decoded);
        EXPECT_TRUE(std::equal(ours.bytes.begin(), ours.bytes.end(), data.begin()));
        if (c.status == LZMA_DECODE_STREAM_END)
            EXPECT_EQ(ours.consumed,
                      withoutMarker.size() + (c.endMarker ? withMarker.size() - withoutMarker.size() : 0));
    }
}

TEST(LzmaInit, RefusesBadPropertiesAndAnEmptyRingForGood) {
    auto decoder = std::make_unique<LzmaDecoder>();
    std::uint8_t ring[16];
    struct Case {
        std::uint8_t properties;
        std::uint32_t ringSize;
        LzmaStatus status;
    } cases[] = {
        {(2 * 5 + 0) * 9 + 3, 16, LZMA_DECODE_OK},          // lc 3, lp 0, pb 2
        {(4 * 5 + 4) * 9 + 0, 16, LZMA_DECODE_OK},          // lp 4, pb 4
        {(0 * 5 + 1) * 9 + 4, 16, LZMA_DECODE_DATA_ERROR},  // lc + lp = 5
        {(0 * 5 + 0) * 9 + 8, 16, LZMA_DECODE_DATA_ERROR},  // lc 8
        {225, 16, LZMA_DECODE_DATA_ERROR},                  // pb 5
        {255, 16, LZMA_DECODE_DATA_ERROR},
        {93, 0, LZMA_DECODE_DATA_ERROR},  // no ring
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.properties));
        EXPECT_EQ(LzmaDecoderInit(decoder.get(), c.properties, ring, c.ringSize, 100), c.status);
        // Refused: LzmaDecode refuses too, and reads nothing, even after a
        // reset (a reset must not open the probabilities to lc + lp = 5).
        std::uint8_t input[64] = {};
        if (c.status != LZMA_DECODE_OK) {
            for (int reset = 0; reset < 2; reset++) {
                std::uint32_t consumed = 99;
                EXPECT_EQ(LzmaDecode(decoder.get(), input, sizeof input, true, &consumed), LZMA_DECODE_DATA_ERROR);
                EXPECT_EQ(consumed, 0u);
                EXPECT_EQ(LzmaDecoderResetState(decoder.get(), kUnknown), LZMA_DECODE_DATA_ERROR);
            }
        }
    }
}

// A stream in parts, as a parallel encoder writes it: each part a raw LZMA
// stream of its own, its encoder primed with the bytes before it, the
// decoder reset between them.
enum class History { Whole, LastDictionary };

struct PartedStream {
    Bytes stream;
    std::vector<std::uint64_t> ends;   // where each part ends in the stream
    std::vector<std::uint64_t> sizes;  // each part's unpacked size, or kUnknown with end markers
};

PartedStream EncodeParts(const Bytes& data, const std::vector<std::size_t>& starts, LzmaParams params,
                         History history) {
    PartedStream out;
    std::vector<std::size_t> bounds = {0};
    bounds.insert(bounds.end(), starts.begin(), starts.end());
    bounds.push_back(data.size());
    for (std::size_t k = 0; k + 1 < bounds.size(); k++) {
        std::span<const std::uint8_t> part(data.data() + bounds[k], bounds[k + 1] - bounds[k]);
        std::size_t primed = history == History::Whole ? bounds[k] : std::min<std::size_t>(bounds[k], params.dictSize);
        params.presetDictionary = std::span<const std::uint8_t>(data.data() + bounds[k] - primed, primed);
        Bytes encoded = LzmaEncode(part, params);
        std::uint64_t size = params.endMarker ? kUnknown : part.size();
        std::optional<Bytes> reference =
            LiblzmaDecode(encoded, params.Properties(), params.dictSize, size, params.presetDictionary);
        EXPECT_TRUE(reference && std::equal(reference->begin(), reference->end(), part.begin(), part.end()))
            << "liblzma does not decode part " << k << " back";
        out.stream.insert(out.stream.end(), encoded.begin(), encoded.end());
        out.ends.push_back(out.stream.size());
        out.sizes.push_back(size);
    }
    return out;
}

struct PartsCase {
    const char* name;
    Kind kind;
    std::size_t size;
    std::vector<std::size_t> starts;  // of the parts after the first
    std::uint32_t lc, lp, pb;
    std::uint32_t dictSize;  // the ring's size too
    History history;
    std::uint32_t inputPiece;
    bool endMarkers;  // or known sizes, which only the host's build reads
};

void PrintTo(const PartsCase& c, std::ostream* os) { *os << c.name; }

class Parts : public testing::TestWithParam<PartsCase> {};

// Each part ends exactly where its bytes end, whatever follows in the same
// input, and its matches reach back into the parts before it.
TEST_P(Parts, DecodeAcrossResets) {
    const PartsCase& c = GetParam();
    Bytes data = Generate(c.kind, c.size);
    LzmaParams params{c.lc, c.lp, c.pb, c.dictSize, 6, c.endMarkers};
    PartedStream parted = EncodeParts(data, c.starts, params, c.history);
    Feeding feeding;
    feeding.inputPiece = c.inputPiece;
    feeding.ringSize = static_cast<std::uint32_t>(std::min<std::size_t>(c.dictSize, data.size()));
    feeding.laterParts.assign(parted.sizes.begin() + 1, parted.sizes.end());
    for (const LzmaVariant* decoder : {&kHostDecoder, &kSmallDecoder}) {
        if (!decoder->full && !(c.endMarkers && params.Properties() == SOLID_PROPERTIES)) continue;
        SCOPED_TRACE(decoder->name);
        feeding.decoder = decoder;
        OurDecoded ours = DecodeInPieces(parted.stream, params.Properties(), c.dictSize, parted.sizes[0], feeding);
        EXPECT_EQ(ours.status, LZMA_DECODE_STREAM_END);
        EXPECT_EQ(ours.partEnds, parted.ends);
        EXPECT_EQ(ours.endMarker, c.endMarkers);
        ASSERT_EQ(ours.bytes.size(), data.size());
        EXPECT_TRUE(ours.bytes == data) << "first difference at "
                                        << std::mismatch(data.begin(), data.end(), ours.bytes.begin()).first -
                                               data.begin();
    }
}

// Parts at odd offsets (the encoder counts positions from its preset, the
// decoder over the stream); a ring of the dictionary's size that wraps
// inside parts; a history longer than the dictionary (liblzma keeps its
// tail); part ends inside input pieces below the margin and at it; an empty
// part; known sizes without end markers.
const PartsCase kPartsCases[] = {
    {"two_parts", Kind::Text, 200000, {100003}, 3, 0, 2, 1 << 20, History::Whole, 1 << 16, true},
    {"four_parts_ring_wraps",
     Kind::Runs,
     300000,
     {70001, 150000, 229999},
     3,
     0,
     2,
     4096,
     History::LastDictionary,
     1 << 16,
     true},
    {"history_longer_than_dictionary", Kind::Runs, 200000, {120000}, 3, 0, 2, 1 << 16, History::Whole, 4093, true},
    {"records_lp2_pb2_odd_start", Kind::Records, 80000, {40003}, 0, 2, 2, 1 << 16, History::Whole, 4096, true},
    {"part_ends_inside_pieces_of_7", Kind::Text, 30000, {15000}, 3, 0, 2, 4096, History::Whole, 7, true},
    {"part_ends_inside_pieces_of_48",
     Kind::Runs,
     30000,
     {9000, 20001},
     3,
     0,
     2,
     4096,
     History::LastDictionary,
     48,
     true},
    {"empty_part", Kind::Text, 20000, {10000, 10000}, 3, 0, 2, 1 << 16, History::Whole, 1 << 16, true},
    {"known_sizes_no_markers", Kind::Runs, 100000, {30000, 60001}, 3, 0, 2, 1 << 16, History::Whole, 1 << 16, false},
};

INSTANTIATE_TEST_SUITE_P(Lzma, Parts, testing::ValuesIn(kPartsCases),
                         [](const testing::TestParamInfo<PartsCase>& info) { return info.param.name; });

// A part whose encoder uses a distance it started with: "wxyz" repeated (a
// new distance, 4, which moves the first of the four it started with to
// second place) and then a run of "z" (distance 1: that second one). A
// decoder that kept the last distance of the part before gets other bytes.
TEST(LzmaParts, EachPartStartsWithItsDistancesAtZero) {
    Bytes data = Generate(Kind::Text, 20000);
    for (int i = 0; i < 100; i++) data.insert(data.end(), {'w', 'x', 'y', 'z'});
    data.insert(data.end(), 300, 'z');
    LzmaParams params;
    PartedStream parted = EncodeParts(data, {20000}, params, History::Whole);
    Feeding feeding;
    feeding.laterParts = {kUnknown};
    feeding.ringSize = static_cast<std::uint32_t>(data.size());
    for (const LzmaVariant* decoder : {&kHostDecoder, &kSmallDecoder}) {
        SCOPED_TRACE(decoder->name);
        feeding.decoder = decoder;
        OurDecoded ours = DecodeInPieces(parted.stream, params.Properties(), params.dictSize, kUnknown, feeding);
        EXPECT_EQ(ours.status, LZMA_DECODE_STREAM_END);
        EXPECT_TRUE(ours.bytes == data);
    }
}

// A stream in parts cut anywhere, a part's boundary included: the input
// ends too soon, after a correct prefix, in both builds.
TEST(LzmaParts, EveryTruncationIsInputExhaustedAfterACorrectPrefix) {
    Bytes data = Generate(Kind::Runs, 6000, 5);
    LzmaParams params;
    params.dictSize = 4096;
    PartedStream parted = EncodeParts(data, {2000, 4001}, params, History::Whole);
    for (const LzmaVariant* decoder : {&kHostDecoder, &kSmallDecoder}) {
        Feeding feeding;
        feeding.inputPiece = 61;
        feeding.ringSize = 4096;
        feeding.decoder = decoder;
        feeding.laterParts = {kUnknown, kUnknown};
        for (std::size_t cut = 0; cut < parted.stream.size(); cut++) {
            SCOPED_TRACE(std::string(decoder->name) + ", cut " + std::to_string(cut));
            Bytes prefix(parted.stream.begin(), parted.stream.begin() + static_cast<std::ptrdiff_t>(cut));
            OurDecoded ours = DecodeInPieces(prefix, params.Properties(), params.dictSize, kUnknown, feeding);
            ASSERT_EQ(ours.status, LZMA_DECODE_INPUT_EXHAUSTED);
            ASSERT_TRUE(std::equal(ours.bytes.begin(), ours.bytes.end(), data.begin()));
        }
    }
}

// The coder's first byte must be 0 and the code below the range; a match
// reaching before the first byte or beyond the ring is refused.
TEST(LzmaDamage, BadStartAndDistances) {
    Bytes data = Generate(Kind::Runs, 40000);
    LzmaParams params;
    params.dictSize = 1 << 16;
    Bytes stream = LzmaEncode(data, params);
    Bytes firstNonzero = stream;
    firstNonzero[0] = 1;
    Bytes codeAtRange = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    for (const Bytes* bad : {&firstNonzero, &codeAtRange})
        EXPECT_EQ(DecodeInPieces(*bad, params.Properties(), params.dictSize, kUnknown).status, LZMA_DECODE_DATA_ERROR);

    // The data's matches reach up to 5000 bytes back: a 4 KiB ring cannot
    // serve them.
    Feeding small;
    small.ringSize = 4096;
    OurDecoded ours = DecodeInPieces(stream, params.Properties(), params.dictSize, kUnknown, small);
    EXPECT_EQ(ours.status, LZMA_DECODE_DATA_ERROR);
    EXPECT_TRUE(std::equal(ours.bytes.begin(), ours.bytes.end(), data.begin()));
}

// Distances at the edges: exactly the bytes decoded so far, exactly the
// ring, one more.
TEST(LzmaDamage, DistancesUpToTheFirstByteAndTheRingsSize) {
    Bytes random = Generate(Kind::Random, 5000, 3);
    LzmaParams params;
    params.dictSize = 1 << 16;

    // A 200-byte match 5000 back, to the first byte.
    Bytes data = random;
    data.insert(data.end(), random.begin(), random.begin() + 200);
    Bytes stream = LzmaEncode(data, params);
    for (const LzmaVariant* decoder : {&kHostDecoder, &kSmallDecoder}) {
        for (std::uint32_t ring : {5000u, 4999u}) {
            SCOPED_TRACE(std::string(decoder->name) + ", ring " + std::to_string(ring));
            Feeding feeding;
            feeding.ringSize = ring;
            feeding.decoder = decoder;
            OurDecoded ours = DecodeInPieces(stream, params.Properties(), params.dictSize, data.size(), feeding);
            EXPECT_EQ(ours.status, ring == 5000 ? LZMA_DECODE_STREAM_END : LZMA_DECODE_DATA_ERROR);
            EXPECT_TRUE(std::equal(ours.bytes.begin(), ours.bytes.end(), data.begin()));
        }
    }

    // Encoded as if one byte (0x5A) came before the data: a match reaching
    // one byte before the first. No literal context (lc, lp, pb 0), so that
    // the bytes before that match decode alike with or without the byte;
    // hence the host's build only (the stub's has lc 3 built in).
    const Bytes before = {0x5A};
    params.lc = params.lp = params.pb = 0;
    Bytes reaching = random;
    reaching.push_back(0x5A);
    reaching.insert(reaching.end(), random.begin(), random.begin() + 200);
    params.presetDictionary = before;
    Bytes reachingStream = LzmaEncode(reaching, params);
    ASSERT_FALSE(LiblzmaDecode(reachingStream, params.Properties(), params.dictSize, reaching.size()))
        << "the encoder did not use the byte before";
    for (const LzmaVariant* decoder : {&kHostDecoder}) {
        SCOPED_TRACE(decoder->name);
        Feeding feeding;
        feeding.decoder = decoder;
        OurDecoded ours =
            DecodeInPieces(reachingStream, params.Properties(), params.dictSize, reaching.size(), feeding);
        EXPECT_EQ(ours.status, LZMA_DECODE_DATA_ERROR);
        EXPECT_EQ(ours.bytes, random);
    }
}

// Damaged streams of each kind of data, decoded in pieces of 61 bytes.
std::vector<std::pair<Bytes, Bytes>> DamageSamples() {
    std::vector<std::pair<Bytes, Bytes>> samples;
    for (Kind kind : {Kind::Text, Kind::Runs, Kind::Random}) {
        Bytes data = Generate(kind, 3000, 7);
        LzmaParams params;
        params.dictSize = 4096;
        samples.emplace_back(data, LzmaEncode(data, params));
    }
    return samples;
}

TEST(LzmaDamage, EveryTruncationIsInputExhaustedAfterACorrectPrefix) {
    LzmaParams params;
    params.dictSize = 4096;
    Feeding feeding;
    feeding.inputPiece = 61;
    Feeding small = feeding;
    small.decoder = &kSmallDecoder;
    for (const auto& [data, stream] : DamageSamples()) {
        for (std::size_t cut = 0; cut < stream.size(); cut++) {
            SCOPED_TRACE(cut);
            Bytes prefix(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
            for (auto [size, how] : {std::pair{kUnknown, &feeding}, std::pair{std::uint64_t{data.size()}, &feeding},
                                     std::pair{kUnknown, &small}}) {
                OurDecoded ours = DecodeInPieces(prefix, params.Properties(), params.dictSize, size, *how);
                ASSERT_EQ(ours.status, LZMA_DECODE_INPUT_EXHAUSTED) << how->decoder->name;
                ASSERT_TRUE(std::equal(ours.bytes.begin(), ours.bytes.end(), data.begin())) << how->decoder->name;
            }
        }
    }
}

// One to three flipped bits: ours ends the stream exactly when liblzma
// accepts it, with the same bytes; otherwise it reports damage. The stub's
// build gives what the host's gives, the coder's first bytes aside: it
// ignores the first and does not look at the code's.
TEST(LzmaDamage, BitFlipsGetLiblzmasVerdict) {
    LzmaParams params;
    params.dictSize = 4096;
    Feeding small;
    small.decoder = &kSmallDecoder;
    std::mt19937 rng(42);
    int accepted = 0;
    for (const auto& [data, stream] : DamageSamples()) {
        for (int trial = 0; trial < 700; trial++) {
            Bytes damaged = stream;
            for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; flips--)
                damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            SCOPED_TRACE(trial);
            for (std::uint64_t size : {kUnknown, static_cast<std::uint64_t>(data.size())}) {
                std::optional<Bytes> reference = LiblzmaDecode(damaged, params.Properties(), params.dictSize, size);
                OurDecoded ours = DecodeInPieces(damaged, params.Properties(), params.dictSize, size);
                if (reference) {
                    accepted++;
                    EXPECT_EQ(ours.status, LZMA_DECODE_STREAM_END);
                    EXPECT_TRUE(ours.bytes == *reference);
                } else {
                    EXPECT_NE(ours.status, LZMA_DECODE_STREAM_END);
                }
            }
            bool codeAtRange =
                std::all_of(damaged.begin() + 1, damaged.begin() + 5, [](std::uint8_t b) { return b == 0xFF; });
            if (codeAtRange) continue;
            OurDecoded stub = DecodeInPieces(damaged, params.Properties(), params.dictSize, kUnknown, small);
            damaged[0] = 0;
            OurDecoded host = DecodeInPieces(damaged, params.Properties(), params.dictSize, kUnknown);
            EXPECT_EQ(stub.status, host.status);
            EXPECT_TRUE(stub.bytes == host.bytes);
        }
    }
    // Most damage is caught; a few flips make another valid stream.
    EXPECT_LT(accepted, 3 * 700);
}

}  // namespace
