// The compressor's contract beyond single round trips: the exact streams of
// the smallest cases, the level range, a match 40 MB back, and calls from
// several threads at once giving the same bytes as calls one at a time, and
// progress reported from inside a block.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "encoder_round_trip.h"

namespace {

using encoder_test::Bytes;
using encoder_test::ExpectRoundTrip;
using sfx::encoder::CompressBlock;
using sfx::encoder::kMaxLevel;
using sfx::encoder::kMinLevel;

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator() >> 24);
    return bytes;
}

TEST(CompressBlock, EmptyInputIsOneLiteralAndTheEnd) {
    for (int level = kMinLevel; level <= kMaxLevel; ++level) {
        const Bytes stream = CompressBlock({}, level);
        EXPECT_EQ(stream, (Bytes{0x00, 0xC0, 0x00})) << "level " << level;
        std::uint8_t unused = 0;
        const DecodeResult result = DecodeBlock(stream.data(), 3, &unused, 0);
        EXPECT_EQ(result.status, DECODE_OK);
        EXPECT_EQ(result.written, 0u);
        EXPECT_EQ(result.consumed, 3u);
    }
}

TEST(CompressBlock, SmallestStreamsAreTheDocumentedOnes) {
    const Bytes abc{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'};
    for (int level = kMinLevel; level <= kMaxLevel; ++level) {
        EXPECT_EQ(CompressBlock(Bytes{0x41}, level), (Bytes{0x41, 0xC0, 0x00})) << "level " << level;
    }
    // Literals fill a whole tag byte before the end marker takes the next.
    EXPECT_EQ(CompressBlock(Bytes{0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49}, 0),
              (Bytes{0x41, 0x00, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xC0, 0x00}));
    // Two literals, then one codepair (offset 3, 6 bytes) is the cheapest parse.
    for (int level = 1; level <= kMaxLevel; ++level) {
        EXPECT_EQ(CompressBlock(abc, level), (Bytes{0x61, 0x29, 0x62, 0x63, 0x03, 0x30, 0x00})) << "level " << level;
    }
}

TEST(CompressBlock, RejectsLevelsOutsideTheRange) {
    const Bytes data{1, 2, 3};
    EXPECT_THROW(CompressBlock(data, kMinLevel - 1), std::out_of_range);
    EXPECT_THROW(CompressBlock(data, kMaxLevel + 1), std::out_of_range);
    const int level = sfx::encoder::DefaultLevel();
    EXPECT_GE(level, kMinLevel);
    EXPECT_LE(level, kMaxLevel);
}

// The format has no window: a block repeated 40 MB later must still be found.
TEST(CompressBlock, FindsARepeatFortyMegabytesBack) {
    const Bytes head = RandomBytes(1 << 16, 40);
    Bytes data = head;
    data.resize(head.size() + (40u << 20), 0);
    data.insert(data.end(), head.begin(), head.end());
    for (int level = kMinLevel; level <= kMaxLevel; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Bytes stream = ExpectRoundTrip(data, level);
        if (level > 0) {
            // The head once as literals, the run and the copy a few tokens each.
            EXPECT_LT(stream.size(), head.size() * 9 / 8 + 1024);
        }
    }
}

TEST(CompressBlock, ConcurrentCallsGiveTheSameBytes) {
    std::vector<Bytes> inputs;
    for (std::uint32_t i = 0; i < 8; ++i) {
        Bytes data = RandomBytes(20000 + 1000 * i, i);
        // Some structure, so that every token kind appears.
        for (std::size_t at = 300; at + 50 < data.size(); at += 97) {
            for (std::size_t k = 0; k < 40; ++k) data[at + k] = data[at + k - 300 + i];
        }
        inputs.push_back(std::move(data));
    }
    for (int level : {1, 4, sfx::encoder::DefaultLevel(), kMaxLevel}) {
        std::vector<Bytes> alone;
        for (const Bytes& data : inputs) alone.push_back(CompressBlock(data, level));
        std::vector<Bytes> together(inputs.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            threads.emplace_back([&, i] { together[i] = CompressBlock(inputs[i], level); });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(together, alone) << "level " << level;
    }
}

TEST(CompressBlock, ReportsProgressInsideABlockWithoutChangingIt) {
    // Text-like data with repeats, large enough for several reports.
    Bytes data = RandomBytes(1'300'000, 7);
    for (std::size_t at = 1000; at + 200 < data.size(); at += 700) {
        for (std::size_t k = 0; k < 150; ++k) data[at + k] = data[at + k - 1000];
    }
    for (int level = kMinLevel; level <= kMaxLevel; level += 3) {
        std::vector<std::uint64_t> reports;
        const Bytes reported = CompressBlock(data, level, [&](std::uint64_t bytes) { reports.push_back(bytes); });
        EXPECT_EQ(reported, CompressBlock(data, level)) << "level " << level;
        std::uint64_t sum = 0;
        for (auto r : reports) sum += r;
        EXPECT_EQ(sum, data.size()) << "level " << level;
        EXPECT_GE(reports.size(), data.size() / sfx::encoder::kProgressStep) << "level " << level;
    }
    std::uint64_t calls = 0;
    CompressBlock({}, 5, [&](std::uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0u) << "an empty file has no bytes to report";
}

}  // namespace
