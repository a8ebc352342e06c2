// Work items done on several threads at once, their results used one by
// one in the items' order on the calling thread, so that what is said and
// written of them comes out as if they were done in turn.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "song/shared_work.hpp"

namespace quellaro {

// Threads for `wanted` jobs: all the machine's cores when 0 (one when it
// does not say), never more than the items.
inline std::size_t job_threads(std::size_t wanted, std::size_t items) {
    std::size_t jobs = wanted != 0 ? wanted : std::thread::hardware_concurrency();
    if (jobs == 0 || !kWorkThreadsStart) jobs = 1;
    return jobs < items ? jobs : items;
}

// Calls work(i) for every i below `count` on up to `jobs` threads, and
// use(i, result) for each in order of i on this thread as soon as the
// results up to it are in. With one job, or where no thread can be started,
// each item is done and used in turn here.
// `work` must be safe to call from several threads at once.
template <typename Result, typename Work, typename Use>
void do_in_order(std::size_t count, std::size_t jobs, const Work& work, const Use& use) {
    std::vector<std::optional<Result>> results(count);
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            Result result = work(i);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                results[i] = std::move(result);
            }
            done.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t j = 0; kWorkThreadsStart && jobs > 1 && j < jobs; ++j) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // the threads started take every item
        }
    }
    if (threads.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            Result result = work(i);
            use(i, result);
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        Result result;
        {
            std::unique_lock<std::mutex> lock(mutex);
            done.wait(lock, [&] { return results[i].has_value(); });
            result = std::move(*results[i]);
            results[i].reset();
        }
        use(i, result);
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace quellaro
