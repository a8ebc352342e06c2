#include "song/note_feed.hpp"

#include <system_error>

#include "song/shared_work.hpp"

namespace quellaro {

NoteFeed::NoteFeed(const MidiFile& file, const std::vector<std::size_t>& tracks, StreamPolicy policy)
    : notes_(file, tracks, policy) {
    for (Block& block : blocks_) block.events.reserve(kBlockEvents);
    // The first block is read here, so the walk starts while the reader's thread does.
    const bool any = fill(blocks_[0].events);
    take_block(blocks_[0].events);
    // One track's events come straight from its bytes: a thread pays only for a merge.
    if (!any || tracks.size() < kThreadedTracks || work_threads(2, 2) < 2) return;
    holding_ = true;
    filled_ = 1;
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

// Fills the next block with the lock let go meanwhile, so that the other
// side may take or give back blocks; only one side fills at a time.
void NoteFeed::fill_next(std::unique_lock<std::mutex>& lock) {
    filling_ = true;
    const std::uint64_t n = filled_;
    lock.unlock();
    bool any = false;
    std::exception_ptr failure;
    try {
        any = fill(blocks_[n % kBlocks].events);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    filling_ = false;
    if (any) {
        filled_ = n + 1;
    } else {
        ended_ = true;
        failure_ = failure;
    }
    changed_.notify_all();
}

// The reader's loop: fills the next free block, while no other fill runs,
// until the stream ends or the feed is dropped.
void NoteFeed::read_ahead() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return dropped_ || ended_ || (!filling_ && filled_ - taken_ < kBlocks); });
        if (dropped_ || ended_) return;
        fill_next(lock);
    }
}

// Gives back the block taken and takes the next; false once the stream has
// ended. Where the reader has not filled it and is not filling it (its
// thread may wait for a core), the walk fills it itself.
bool NoteFeed::next_block() {
    if (!threaded_) {
        const bool any = fill(blocks_[0].events);
        take_block(blocks_[0].events);
        return any;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (holding_) {
        ++taken_;
        holding_ = false;
        if (filled_ - taken_ <= kBlocks / 2) changed_.notify_all();
    }
    taking_.at = taking_.end = nullptr;
    for (;;) {
        if (taken_ < filled_) break;
        if (ended_) {
            if (failure_) std::rethrow_exception(failure_);
            return false;
        }
        if (filling_) {
            changed_.wait(lock);
        } else {
            fill_next(lock);
        }
    }
    holding_ = true;
    take_block(blocks_[taken_ % kBlocks].events);
    return true;
}

}  // namespace quellaro
