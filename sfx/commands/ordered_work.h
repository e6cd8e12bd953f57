// Work items done in parallel, results taken in order: produce(i) runs on
// worker threads, consume(i, result) on the calling thread for i = 0, 1, 2...
// Only a window of results is held at once, so memory stays bounded by the
// items in flight. The output cannot depend on the number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "output/temporary_file.h"

namespace sfx::commands {

// consume returns false to stop: no further item is started.
template <class R>
void RunOrdered(std::size_t count, unsigned threads, const std::function<R(std::size_t)>& produce,
                const std::function<bool(std::size_t, R&&)>& consume) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            if (!consume(i, produce(i))) return;
        return;
    }
    const std::size_t window = 2 * static_cast<std::size_t>(threads);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::optional<R>> slots(window);
    std::size_t next = 0;   // next item to start
    std::size_t taken = 0;  // items consumed so far
    bool stop = false;

    auto worker = [&] {
        output::LeaveCleanupSignalsToOthers();
        std::unique_lock guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return stop || next >= count || next < taken + window; });
            if (stop || next >= count) return;
            const std::size_t i = next++;
            guard.unlock();
            R result = produce(i);
            guard.lock();
            slots[i % window].emplace(std::move(result));
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    for (unsigned t = 0; t < n; ++t) pool.emplace_back(worker);

    std::unique_lock guard(lock);
    while (taken < count) {
        changed.wait(guard, [&] { return slots[taken % window].has_value(); });
        R result = std::move(*slots[taken % window]);
        slots[taken % window].reset();
        const std::size_t i = taken;
        guard.unlock();
        const bool more = consume(i, std::move(result));
        guard.lock();
        ++taken;
        changed.notify_all();
        if (!more) {
            stop = true;
            changed.notify_all();
            break;
        }
    }
    guard.unlock();
    for (auto& t : pool) t.join();
}

}  // namespace sfx::commands
