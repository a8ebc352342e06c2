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
        if (taking_.at == taking_.end && !next_block()) return false;
        note = *taking_.at++;
        return true;
    }

private:
    // The reader fills the blocks free until all are full, then rests until
    // half of them are free again: woken once a few blocks, it is a few
    // blocks ahead still when it starts, however long its thread takes to wake.
    static constexpr std::size_t kBlocks = 8;
    static constexpr std::size_t kBlockEvents = 2048;
    static constexpr std::size_t kThreadedTracks = 2;  // the fewest tracks read ahead on a thread
    // Bytes between what the reader writes and what the walk reads: more
    // than a cache line, so that the reader filling a block never writes
    // the line where the walk reads its place in another.
    static constexpr std::size_t kApart = 128;

    struct Block {
        std::vector<NoteEvent> events;
        std::array<char, kApart - sizeof(std::vector<NoteEvent>)> apart{};
    };

    bool next_block();
    bool fill(std::vector<NoteEvent>& block);
    void fill_next(std::unique_lock<std::mutex>& lock);
    void read_ahead();
    void take_block(const std::vector<NoteEvent>& block) {
        taking_.at = block.data();
        taking_.end = block.data() + block.size();
    }

    MergedNotes notes_;
    std::array<Block, kBlocks> blocks_;
    // The walk's own: what is left of the block it takes, on lines of their own.
    struct Taking {
        const NoteEvent* at = nullptr;
        const NoteEvent* end = nullptr;
        std::array<char, kApart> apart{};
    };

    Taking taking_;
    bool holding_ = false;  // the walk takes the reader's block `taken_`, not yet given back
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
