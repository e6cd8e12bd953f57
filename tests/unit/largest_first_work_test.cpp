// The build's scheduler: results come in table order whatever the threads,
// the largest items start first, held work stays within its limit (the next
// item in table order excepted), and a consumer that stops ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/largest_first_work.h"

namespace {

using sfx::commands::RunLargestFirst;

struct Record {
    std::mutex lock;
    std::vector<std::size_t> starts;
    std::vector<std::size_t> consumed;
};

TEST(LargestFirstWork, ResultsInTableOrderForEveryThreadCount) {
    const std::vector<std::uint64_t> sizes = {5, 900, 1, 1, 300, 0, 7000, 2, 2, 40, 40, 1};
    for (unsigned threads : {1u, 2u, 3u, 8u, 32u}) {
        Record record;
        RunLargestFirst<std::size_t>(
            sizes, threads,
            [&](std::size_t i) {
                std::this_thread::sleep_for(std::chrono::microseconds(sizes[i]));
                return i * 10;
            },
            [&](std::size_t i, std::size_t&& result) {
                EXPECT_EQ(result, i * 10);
                record.consumed.push_back(i);
                return true;
            });
        std::vector<std::size_t> expected(sizes.size());
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
        EXPECT_EQ(record.consumed, expected) << threads << " threads";
    }
}

TEST(LargestFirstWork, LargestItemsStartFirst) {
    const std::vector<std::uint64_t> sizes = {1, 2, 50, 3, 70, 4, 60};
    Record record;
    std::condition_variable allStarted;
    // No item ends before three have started, so the first three recorded are the first three picked.
    RunLargestFirst<int>(
        sizes, 3,
        [&](std::size_t i) {
            std::unique_lock guard(record.lock);
            record.starts.push_back(i);
            allStarted.notify_all();
            allStarted.wait(guard, [&] { return record.starts.size() >= 3; });
            return 0;
        },
        [](std::size_t, int&&) { return true; });
    ASSERT_EQ(record.starts.size(), sizes.size());
    std::vector<std::size_t> firstThree(record.starts.begin(), record.starts.begin() + 3);
    std::sort(firstThree.begin(), firstThree.end());
    EXPECT_EQ(firstThree, (std::vector<std::size_t>{2, 4, 6}));
}

TEST(LargestFirstWork, HeldWorkStaysWithinTheLimitButNeverStalls) {
    // Item 0 is slow, so everything else would finish and wait for it.
    const std::vector<std::uint64_t> sizes = {10, 100, 100, 100, 100, 100, 100, 100};
    std::atomic<std::uint64_t> held{0};
    std::uint64_t most = 0;
    std::mutex lock;
    std::vector<std::size_t> consumed;
    RunLargestFirst<int>(
        sizes, 4,
        [&](std::size_t i) {
            const auto now = held += sizes[i];
            {
                std::lock_guard guard(lock);
                most = std::max(most, now);
            }
            if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return 0;
        },
        [&](std::size_t i, int&&) {
            held -= sizes[i];
            consumed.push_back(i);
            return true;
        },
        /*heldLimit=*/250);
    EXPECT_EQ(consumed.size(), sizes.size());
    // Two items of 100 fit under 250; item 0 may always join them.
    EXPECT_LE(most, 210u);
}

TEST(LargestFirstWork, StopsWhenTheConsumerSaysSo) {
    const std::vector<std::uint64_t> sizes(100, 1);
    std::atomic<int> produced{0};
    std::vector<std::size_t> consumed;
    RunLargestFirst<int>(
        sizes, 4,
        [&](std::size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return ++produced;
        },
        [&](std::size_t i, int&&) {
            consumed.push_back(i);
            return i < 4;
        });
    EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_LT(produced.load(), 100);
}

}  // namespace
