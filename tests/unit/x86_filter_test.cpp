// The x86 branch filter: worked conversions, the round trip on generated and
// real code, any division into pieces giving the same bytes, positions
// wrapping in 32 bits, and what it buys with LZMA on a DLL.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "format/x86_filter.h"
#include "lzma_test_streams.h"

namespace {

Bytes Hex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Converts data in pieces of the given sizes (cycled), as a streaming caller
// does: what a call does not make final goes again at the next piece's front.
Bytes ConvertInPieces(const Bytes& data, bool encode, const std::vector<std::size_t>& pieces, std::uint32_t start = 0) {
    X86FilterState state;
    X86FilterInit(&state);
    state.position = start;
    Bytes out;
    Bytes pending;
    std::size_t next = 0;
    for (std::size_t i = 0; next < data.size(); i++) {
        std::size_t take = std::min(pieces[i % pieces.size()], data.size() - next);
        pending.insert(pending.end(), data.begin() + static_cast<std::ptrdiff_t>(next),
                       data.begin() + static_cast<std::ptrdiff_t>(next + take));
        next += take;
        Bytes piece = pending;  // an exact heap copy: the sanitizer sees any stray access
        std::uint32_t size = static_cast<std::uint32_t>(piece.size());
        std::uint32_t done =
            encode ? X86FilterEncode(&state, piece.data(), size) : X86FilterDecode(&state, piece.data(), size);
        EXPECT_LE(done, size);
        EXPECT_GE(done + 4, size);
        out.insert(out.end(), piece.data(), piece.data() + done);
        pending.assign(piece.data() + done, piece.data() + size);
    }
    // The region's end: what is held back stays as it is.
    out.insert(out.end(), pending.begin(), pending.end());
    return out;
}

Bytes Encode(const Bytes& data, std::uint32_t start = 0) {
    return ConvertInPieces(data, true, {data.size() + 1}, start);
}

Bytes Decode(const Bytes& data, std::uint32_t start = 0) {
    return ConvertInPieces(data, false, {data.size() + 1}, start);
}

TEST(X86Filter, WorkedConversions) {
    struct Case {
        const char* name;
        std::uint32_t start;  // region position of the first byte
        const char* plain;
        const char* encoded;
    } cases[] = {
        // call +0x10 at position 0: the next instruction is at 5, the target at 0x15.
        {"call forward", 0, "e8 10 00 00 00", "e8 15 00 00 00"},
        // jmp -16 at position 16 (after 16 other bytes): target 21 - 16 = 5.
        {"jmp backward", 16, "e9 f0 ff ff ff", "e9 05 00 00 00"},
        // A target below the region's start keeps a top byte of FF.
        {"target before the start", 0, "e8 f0 ff ff ff", "e8 f5 ff ff ff"},
        // Past 2^24 the value wraps within 25 bits: 0x00FFFFFF + 1 = 0x01000000, whose bit 24 makes it negative.
        {"wraps at 25 bits", 0, "e8 fb ff ff 00", "e8 00 00 00 ff"},
        // Top byte neither 00 nor FF: left alone, and so are its four bytes.
        {"far operand", 0, "e8 00 00 00 80 e8 00 00 00 00", "e8 00 00 00 80 e8 0a 00 00 00"},
        // An E8 inside a converted operand is an operand byte.
        {"opcode in operand", 0, "e8 e8 00 00 00 00 00 00 00", "e8 ed 00 00 00 00 00 00 00"},
        // Other opcodes stay; E8 fewer than five bytes before the end too.
        {"other bytes and a short tail", 0, "90 e8 00 00 00 00 e8 01 02", "90 e8 06 00 00 00 e8 01 02"},
        // Positions wrap in 32 bits (only their low 25 bits count).
        {"position near 2^32", 0xFFFFFFFEu, "e8 00 00 00 00", "e8 03 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position of the first byte: the state at the call.
        EXPECT_EQ(Encode(Hex(c.plain), c.start), Hex(c.encoded));
        EXPECT_EQ(Decode(Hex(c.encoded), c.start), Hex(c.plain));
    }
}

Bytes CodeLike(std::size_t size, std::uint32_t seed) {
    // Dense with E8/E9 and with near and far operands, so that every
    // decision and every overlap of candidates occurs.
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& byte : out) {
        std::uint32_t r = rng() % 16;
        byte = r < 4 ? 0xE8 : r < 6 ? 0xE9 : r < 9 ? 0x00 : r < 12 ? 0xFF : static_cast<std::uint8_t>(rng());
    }
    return out;
}

Bytes ReadDll(const char* name) {
    std::ifstream in(std::filesystem::path("/usr/lib/i386-linux-gnu/wine/i386-windows") / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(X86Filter, RoundTripsAndIgnoresHowTheRegionIsCut) {
    std::vector<Bytes> samples = {CodeLike(5000, 1), CodeLike(777, 2), Bytes(10, 0xE8)};
    Bytes dll = ReadDll("comdlg32.dll");
    if (!dll.empty()) samples.push_back(dll);
    const std::vector<std::vector<std::size_t>> cuttings = {{1}, {2}, {3}, {4}, {5}, {6}, {7, 1, 13}, {4096}};
    for (const Bytes& data : samples) {
        SCOPED_TRACE(data.size());
        for (std::uint32_t start : {0u, 0x00FFFFF0u, 0xFFFFFFF0u}) {
            Bytes encoded = Encode(data, start);
            ASSERT_EQ(encoded.size(), data.size());
            EXPECT_EQ(Decode(encoded, start), data);
            if (data.size() > 1000) EXPECT_NE(encoded, data);
            for (const auto& pieces : cuttings) {
                if (data.size() > 100000 && pieces[0] < 7) continue;  // a real DLL byte by byte adds nothing but time
                EXPECT_EQ(ConvertInPieces(data, true, pieces, start), encoded);
                EXPECT_EQ(ConvertInPieces(encoded, false, pieces, start), data);
            }
        }
    }
}

// The reason for the filter: on a DLL it must make LZMA's output smaller.
TEST(X86Filter, MakesADllSmallerUnderLzma) {
    Bytes dll = ReadDll("kernel32.dll");
    if (dll.empty()) GTEST_SKIP() << "no Wine DLLs on this machine";
    LzmaParams params;
    params.preset = 1;
    std::size_t plain = LzmaEncode(dll, params).size();
    std::size_t filtered = LzmaEncode(Encode(dll), params).size();
    EXPECT_LT(filtered, plain);
}

}  // namespace
