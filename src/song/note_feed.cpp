#include "song/note_feed.hpp"

#include <system_error>

#include "song/shared_work.hpp"

namespace quellaro {

NoteFeed::NoteFeed(const MidiFile& file, const std::vector<std::size_t>& tracks, StreamPolicy policy)
    : notes_(file, tracks, policy) {
    for (std::vector<NoteEvent>& block : blocks_) block.reserve(kBlockEvents);
    if (work_threads(2, 2) < 2) return;
    try {
        reader_ = std::thread([this] { read_ahead(); });
        threaded_ = true;
    } catch (const std::system_error&) {
        // No thread: the blocks are read in turn.
    }
}

NoteFeed::~NoteFeed() {
    if (!threaded_) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        dropped_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

// Fills a block from the stream; false when the stream gave nothing more.
bool NoteFeed::fill(std::vector<NoteEvent>& block) {
    block.clear();
    NoteEvent note;
    while (block.size() < kBlockEvents && notes_.next(note)) block.push_back(note);
    return !block.empty();
}

// The reader's loop: fills the next free block until the stream ends or the feed is dropped.
void NoteFeed::read_ahead() {
    try {
        for (std::uint64_t n = 0;; ++n) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return dropped_ || n - taken_ < kBlocks; });
                if (dropped_) return;
            }
            const bool any = fill(blocks_[n % kBlocks]);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (any) {
                    filled_ = n + 1;
                } else {
                    ended_ = true;
                }
            }
            changed_.notify_all();
            if (!any) return;
        }
    } catch (...) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
            ended_ = true;
        }
        changed_.notify_all();
    }
}

// Gives back the block taken and takes the next; false once the stream has ended.
bool NoteFeed::next_block() {
    at_ = 0;
    if (!threaded_) {
        block_ = &blocks_[0];
        return fill(blocks_[0]);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (holding_) {
        ++taken_;
        holding_ = false;
        changed_.notify_all();
    }
    block_ = &none_;
    changed_.wait(lock, [&] { return ended_ || taken_ < filled_; });
    if (taken_ == filled_) {
        if (failure_) std::rethrow_exception(failure_);
        return false;
    }
    holding_ = true;
    block_ = &blocks_[taken_ % kBlocks];
    return true;
}

}  // namespace quellaro
