// Every level on edge data, through the real decoders: tiny inputs, runs,
// incompressible bytes, repeats at every offset class and its boundaries
// (where the codepair length bias makes the shortest lengths uncodable),
// repeats beyond the match finders' windows, repeats of the last offset, and
// matches that end at the input's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encoder_round_trip.h"

namespace {

using encoder_test::Bytes;
using encoder_test::ExpectRoundTrip;
using encoder_test::LiteralStreamSize;

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator() >> 24);
    return bytes;
}

// A random block of `period` bytes, repeated until size bytes: every match
// lies at a multiple of the period.
Bytes Periodic(std::size_t period, std::size_t size) {
    const Bytes block = RandomBytes(period, static_cast<std::uint32_t>(period));
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = block[i % period];
    return bytes;
}

// Random bytes with copies of `length` bytes from `offset` back sprinkled
// in, so that a compressor must decide whether each is worth coding.
Bytes CopiesAt(std::size_t offset, std::size_t length) {
    Bytes bytes = RandomBytes(offset + 64 * (length + 40), static_cast<std::uint32_t>(offset * 31 + length));
    for (std::size_t at = offset; at + length <= bytes.size(); at += length + 40) {
        for (std::size_t i = 0; i < length; ++i) bytes[at + i] = bytes[at + i - offset];
    }
    return bytes;
}

// Words from a small vocabulary: near bytes, short matches, repeats and
// codepairs all pay off in it.
Bytes WordSoup(std::size_t size) {
    static const char* const kWords[] = {"the ", "licence ", "of ",     "software ", "and ", "copy ", "\n",
                                         "GNU ", "General ", "Public ", "you ",      "may ", "(c) ",  "1989, "};
    std::mt19937 generator(7);
    Bytes bytes;
    while (bytes.size() < size) {
        const std::string word = kWords[generator() % std::size(kWords)];
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    bytes.resize(size);
    return bytes;
}

// Records that differ in one field: long matches interrupted by one byte,
// which repeats of the last offset code best.
Bytes Records(std::size_t count) {
    Bytes bytes;
    std::mt19937 generator(11);
    const Bytes record = RandomBytes(37, 5);
    for (std::size_t i = 0; i < count; ++i) {
        Bytes copy = record;
        copy[generator() % copy.size()] = static_cast<std::uint8_t>(generator());
        bytes.insert(bytes.end(), copy.begin(), copy.end());
    }
    return bytes;
}

struct Case {
    const char* name;
    std::function<Bytes()> make;
    double maxRatio;  // levels above 0 must beat this share of the literal stream
};

void PrintTo(const Case& testCase, std::ostream* os) { *os << testCase.name; }

const Case kCases[] = {
    {"OneByte", [] { return Bytes{0x41}; }, 1.0},
    {"OneZero", [] { return Bytes{0x00}; }, 1.0},
    {"TwoEqualBytes",
     [] {
         return Bytes{7, 7};
     },
     1.0},
    {"ThreeEqualBytes",
     [] {
         return Bytes{7, 7, 7};
     },
     1.0},
    {"Zeros", [] { return Bytes(300000, 0); }, 0.25},
    {"OneByteValue", [] { return Bytes(300000, 0xA5); }, 0.25},
    {"Random", [] { return RandomBytes(100000, 1); }, 1.0},
    {"Period2", [] { return Periodic(2, 50000); }, 0.25},
    {"Period15", [] { return Periodic(15, 50000); }, 0.25},
    {"Period16", [] { return Periodic(16, 50000); }, 0.25},
    {"Period127", [] { return Periodic(127, 50000); }, 0.25},
    {"Period128", [] { return Periodic(128, 50000); }, 0.25},
    {"Period1279", [] { return Periodic(1279, 60000); }, 0.25},
    {"Period1280", [] { return Periodic(1280, 60000); }, 0.25},
    {"Period31999", [] { return Periodic(31999, 200000); }, 0.25},
    {"Period32000", [] { return Periodic(32000, 200000); }, 0.25},
    {"Period100003", [] { return Periodic(100003, 500000); }, 0.25},
    {"Length2At127", [] { return CopiesAt(127, 2); }, 1.0},
    {"Length3At127", [] { return CopiesAt(127, 3); }, 1.0},
    {"Length4At127", [] { return CopiesAt(127, 4); }, 1.0},
    {"Length2At128", [] { return CopiesAt(128, 2); }, 1.0},
    {"Length2At1279", [] { return CopiesAt(1279, 2); }, 1.0},
    {"Length2At1280", [] { return CopiesAt(1280, 2); }, 1.0},
    {"Length3At1280", [] { return CopiesAt(1280, 3); }, 1.0},
    {"Length3At31999", [] { return CopiesAt(31999, 3); }, 1.0},
    {"Length3At32000", [] { return CopiesAt(32000, 3); }, 1.0},
    {"Length4At32000", [] { return CopiesAt(32000, 4); }, 1.0},
    {"Length5At65535", [] { return CopiesAt(65535, 5); }, 1.0},
    // Beyond the match finders' windows (from 64 KiB on), where only copies
    // of eight bytes or more are looked up.
    {"Length7At200000", [] { return CopiesAt(200000, 7); }, 1.0},
    {"Length9At200000", [] { return CopiesAt(200000, 9); }, 1.0},
    {"Period300000", [] { return Periodic(300000, 700000); }, 0.5},
    {"WordSoup", [] { return WordSoup(200000); }, 0.3},
    {"Records", [] { return Records(3000); }, 0.25},
    {"MatchToTheEnd",
     [] {
         Bytes bytes = RandomBytes(5000, 3);
         bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + 4999);
         return bytes;
     },
     0.55},
};

class EveryLevel : public testing::TestWithParam<std::tuple<int, Case>> {};

TEST_P(EveryLevel, RoundTrips) {
    const auto& [level, testCase] = GetParam();
    const Bytes data = testCase.make();
    const Bytes stream = ExpectRoundTrip(data, level);
    EXPECT_LE(stream.size(), LiteralStreamSize(data.size()));
    if (level > 0) {
        EXPECT_LE(stream.size(), testCase.maxRatio * LiteralStreamSize(data.size())) << "matches left unused";
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, EveryLevel,
                         testing::Combine(testing::Range(sfx::encoder::kMinLevel, sfx::encoder::kMaxLevel + 1),
                                          testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) + "_Level" +
                                    std::to_string(std::get<0>(info.param));
                         });

// Every size up to 100 bytes, where the match finders' look-ups of 2, 3, 4
// and 8 bytes meet the input's end, and sizes at the edges of the windows.
TEST(RoundTrip, EverySmallSizeAndWindowEdgeAtEveryLevel) {
    const Bytes pattern = WordSoup(300000);
    std::vector<std::size_t> sizes;
    for (std::size_t size = 1; size <= 100; ++size) sizes.push_back(size);
    for (std::size_t edge : {1u << 16, 1u << 17, 1u << 18}) {
        sizes.insert(sizes.end(), {edge - 1, edge, edge + 1});
    }
    for (int level = sfx::encoder::kMinLevel; level <= sfx::encoder::kMaxLevel; ++level) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(size) + " bytes");
            ExpectRoundTrip(std::span(pattern).first(size), level);
            if (HasFatalFailure()) return;
        }
    }
}

// Inputs stitched from runs, random bytes and copies at random offsets and
// lengths, several chunks of the optimal parser long: what no hand-made case
// thought of.
TEST(RoundTrip, RandomMixtures) {
    std::mt19937 generator(2024);
    for (int round = 0; round < 40; ++round) {
        Bytes data;
        const std::size_t size = 1000 + generator() % 150000;
        while (data.size() < size) {
            const std::uint32_t kind = generator() % 4;
            const std::size_t length = 1 + generator() % (kind == 3 ? 3000 : 300);
            if (kind == 0 || data.empty()) {
                for (std::size_t i = 0; i < length; ++i) data.push_back(static_cast<std::uint8_t>(generator()));
            } else if (kind == 1) {
                data.insert(data.end(), length, static_cast<std::uint8_t>(generator() % 3));
            } else {
                const std::size_t offset =
                    1 + generator() % std::min<std::size_t>(data.size(), kind == 2 ? 200 : 100000);
                for (std::size_t i = 0; i < length; ++i) data.push_back(data[data.size() - offset]);
            }
        }
        const int level = static_cast<int>(generator() % (sfx::encoder::kMaxLevel + 1));
        SCOPED_TRACE("round " + std::to_string(round) + ", level " + std::to_string(level));
        ExpectRoundTrip(data, level);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
