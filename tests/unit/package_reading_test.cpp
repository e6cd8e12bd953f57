// Reading installers the unlucky way: a file cut short between the layout and
// its blocks, and the budget that keeps decoding in bounds across threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "installer_fixture.h"
#include "package/decode_budget.h"
#include "package/installer_file_reader.h"
#include "package/block_reader.h"
#include "package/installer_layout.h"

namespace sfx::package {
namespace {

namespace fs = std::filesystem;
namespace fx = installer_fixture;
using namespace std::chrono_literals;

TEST(InstallerFileReader, AFileCutShortIsAnErrorNamingIt) {
    const fs::path path = fs::temp_directory_path() / ("sfx-reader-" + std::to_string(::getpid()) + ".exe");
    fx::Installer installer;
    installer.application = fx::BuildArchive(
        fx::Archive{.entries = {fx::TextEntry("\\a.txt", "first"), fx::TextEntry("\\b.txt", std::string(4000, 'b'))}});
    const auto bytes = fx::BuildInstaller(installer);
    fx::WriteFileBytes(path, bytes);
    auto reader = InstallerFileReader::Open(path.string());
    ASSERT_TRUE(reader);
    const Layout layout = ReadLayout(*reader);
    ASSERT_FALSE(layout.readError);
    ASSERT_EQ(layout.entries.size(), 2u);
    EXPECT_TRUE(reader->CheckUnchanged());

    fs::resize_file(path, bytes.size() - 2000);  // the second block is gone
    EXPECT_TRUE(DecodeEntry(*reader, layout.entries[0]).ok);
    const auto cut = DecodeEntry(*reader, layout.entries[1]);
    EXPECT_FALSE(cut.ok);
    ASSERT_TRUE(cut.readError);
    EXPECT_EQ(cut.readError->kind, ErrorKind::Io);
    EXPECT_NE(cut.readError->message.find(path.string() + " changed while it was being read"), std::string::npos)
        << cut.readError->message;
    EXPECT_FALSE(reader->CheckUnchanged());
    fs::remove(path);
}

TEST(DecodeBudget, GrantsInTicketOrderWithinTheLimit) {
    DecodeBudget budget(100);
    std::vector<int> order;
    std::mutex lock;
    std::atomic<std::uint64_t> inFlight{0}, peak{0};
    std::vector<std::thread> threads;
    // Tickets taken in reverse: each waits for those before it all the same.
    for (int ticket = 7; ticket >= 0; --ticket)
        threads.emplace_back([&, ticket] {
            const std::uint64_t bytes = ticket == 5 ? 250 : 40;  // one larger than the whole budget
            ASSERT_TRUE(budget.Acquire(static_cast<std::size_t>(ticket), bytes));
            {
                std::lock_guard guard(lock);
                order.push_back(ticket);
            }
            const auto now = inFlight += bytes;
            for (auto seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(5ms);
            inFlight -= bytes;
            budget.Release(bytes);
        });
    for (auto& t : threads) t.join();
    // Two grants of 40 can be held at once, and their threads note them in
    // either order (or, on a busy machine, one a turn later still); threads
    // started in reverse and granted out of turn would stand further off.
    ASSERT_EQ(order.size(), 8u);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (int i = 0; i < 8; ++i) EXPECT_LE(std::abs(order[i] - i), 2) << "ticket " << order[i] << " noted " << i << "th";
    // Two of 40 fit; the one of 250 is granted alone.
    EXPECT_LE(peak.load(), 250u);
}

TEST(DecodeBudget, CancelWakesEveryWaiter) {
    DecodeBudget budget(10);
    ASSERT_TRUE(budget.Acquire(0, 10));
    std::atomic<int> refused{0};
    std::vector<std::thread> waiters;
    for (int ticket = 1; ticket <= 3; ++ticket)
        waiters.emplace_back([&, ticket] { refused += !budget.Acquire(static_cast<std::size_t>(ticket), 10); });
    std::this_thread::sleep_for(20ms);
    budget.Cancel();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(refused.load(), 3);
}

}  // namespace
}  // namespace sfx::package
