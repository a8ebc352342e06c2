// Work items shared among threads: the scan of a large song's tracks, and
// of the parts of a long track; and whether threads start at all.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace quellaro {

// WebAssembly built without threads cannot start one, and without
// exceptions it cannot say so: there the items are done in turn.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
inline constexpr bool kWorkThreadsStart = false;
#else
inline constexpr bool kWorkThreadsStart = true;
#endif

// The threads worth starting for `items` items: at most `most`, at most the machine's cores.
inline std::size_t work_threads(std::size_t items, std::size_t most) {
    if (!kWorkThreadsStart) return 1;
    const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    return std::max<std::size_t>(std::min({cores, most, items}), 1);
}

// Calls work(i) for every i below `count` on up to `threads` threads, this
// one among them; a thread that cannot start leaves its items to the
// others. The first exception an item throws is thrown here, once all stop.
template <typename Work>
void share_work(std::size_t count, std::size_t threads, const Work& work) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const auto take_items = [&] {
        try {
            for (std::size_t i = next++; i < count; i = next++) work(i);
        } catch (...) {
            if (!failed.exchange(true)) failure = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads && kWorkThreadsStart; ++t) {
        try {
            helpers.emplace_back(take_items);
        } catch (const std::system_error&) {
            break;
        }
    }
    take_items();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quellaro
