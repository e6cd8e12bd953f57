// Work items of known size done in parallel, the largest started first, the
// results taken in table order: produce(i) runs on worker threads,
// consume(i, result) on the calling thread for i = 0, 1, 2...
//
// Started in table order, one large file late in the table would begin last
// and leave every other core idle while it runs; started largest first, it
// runs beside the small ones. The output is the same whatever the threads.
// Memory: the results finished ahead of their turn wait in memory, so an item
// starts only while the sizes of the items started but not yet consumed stay
// within heldLimit; the next item in table order may always start, so the
// work never stalls.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace sfx::commands {

// Input bytes that may be held by started, unconsumed items.
inline constexpr std::uint64_t kHeldWorkLimit = std::uint64_t{1} << 30;

// consume returns false to stop: no further item is started.
template <class R>
void RunLargestFirst(std::span<const std::uint64_t> sizes, unsigned threads,
                     const std::function<R(std::size_t)>& produce, const std::function<bool(std::size_t, R&&)>& consume,
                     std::uint64_t heldLimit = kHeldWorkLimit) {
    const std::size_t count = sizes.size();
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            if (!consume(i, produce(i))) return;
        return;
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::optional<R>> results(count);
    std::vector<bool> started(count, false);
    std::size_t cursor = 0;  // into order: every item before it has started
    std::size_t taken = 0;   // items consumed so far
    std::uint64_t held = 0;  // sizes of items started and not consumed
    bool stop = false;

    // The item to start now, or count for none (the lock held).
    auto pick = [&]() -> std::size_t {
        while (cursor < count && started[order[cursor]]) ++cursor;
        if (cursor < count && held + sizes[order[cursor]] <= heldLimit) return order[cursor];
        if (taken < count && !started[taken]) return taken;
        return count;
    };
    auto worker = [&] {
        std::unique_lock guard(lock);
        for (;;) {
            std::size_t i = count;
            // Done once every item has started.
            changed.wait(guard, [&] { return stop || (i = pick()) < count || cursor >= count; });
            if (stop || i >= count) return;
            started[i] = true;
            held += sizes[i];
            guard.unlock();
            R result = produce(i);
            guard.lock();
            results[i].emplace(std::move(result));
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    for (unsigned t = 0; t < n; ++t) pool.emplace_back(worker);

    std::unique_lock guard(lock);
    while (taken < count) {
        changed.wait(guard, [&] { return results[taken].has_value(); });
        R result = std::move(*results[taken]);
        results[taken].reset();
        const std::size_t i = taken;
        guard.unlock();
        const bool more = consume(i, std::move(result));
        guard.lock();
        held -= sizes[i];
        ++taken;
        changed.notify_all();
        if (!more) {
            stop = true;
            break;
        }
    }
    changed.notify_all();
    guard.unlock();
    for (auto& t : pool) t.join();
}

}  // namespace sfx::commands
