// The merged note stream read ahead on a thread of its own, where one can
// start: decoding the tracks and merging them runs beside the walk that
// takes the events, handed over in blocks so that the two meet once a
// block, not once an event. The blocks in flight are few and of fixed
// size, so memory stays small however long the song; the reader stops as
// soon as the feed is dropped. Where the reader's thread lags (it may wait
// for a core), the walk reads the next block itself. Without threads
// (WebAssembly built without them, or a thread that cannot start), and for
// one track, which needs no merge, the blocks are read in turn.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "song/note_stream.hpp"

namespace quellaro {

class NoteFeed {
public:
    NoteFeed(const MidiFile& file, const std::vector<std::size_t>& tracks, StreamPolicy policy);
    ~NoteFeed();
    NoteFeed(const NoteFeed&) = delete;
    NoteFeed& operator=(const NoteFeed&) = delete;

    // The next event in time order; false once the stream has ended.
    bool next(NoteEvent& note) {
        if (at_ == block_->size() && !next_block()) return false;
        note = (*block_)[at_++];
        return true;
    }

private:
    static constexpr std::size_t kBlocks = 4;
    static constexpr std::size_t kBlockEvents = 2048;
    static constexpr std::size_t kThreadedTracks = 2;  // the fewest tracks read ahead on a thread

    bool next_block();
    bool fill(std::vector<NoteEvent>& block);
    void fill_next(std::unique_lock<std::mutex>& lock);
    void read_ahead();

    MergedNotes notes_;
    std::array<std::vector<NoteEvent>, kBlocks> blocks_;
    const std::vector<NoteEvent> none_;
    const std::vector<NoteEvent>* block_ = &none_;  // the one being taken
    std::size_t at_ = 0;
    bool holding_ = false;  // block_ is the reader's block `taken_`, not yet given back
    bool threaded_ = false;
    // Shared with the reader: blocks filled and taken so far, whether a fill
    // runs, whether the stream has ended or the feed is dropped, and what a fill threw.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t filled_ = 0;
    std::uint64_t taken_ = 0;
    bool filling_ = false;
    bool ended_ = false;
    bool dropped_ = false;
    std::exception_ptr failure_;
    std::thread reader_;
};

}  // namespace quellaro
