// The one walk over a track that scan_track makes, in parts: the grid
// period the note-ons are counted by, the meta events read on the way, the
// per-key tables and the walk's state. A walk may start inside a track from
// a state given to it, so that the parts of a long track can be walked at once.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "midi/track_decoder.hpp"
#include "song/song_info.hpp"

namespace quellaro::track_scan {

constexpr std::int32_t kProgramChange = 0xC0;

// Where a tick falls in a period of the candidate grids. With N/D ticks per
// quarter note, a tick t starts a row of r rows per quarter exactly when
// (t mod N) * r * D is a multiple of N, that is when t is a multiple of
// N / gcd(N, r * D): the step of that grid. A period that is a multiple of
// every step tells all three from t mod period.
struct GridPeriod {
    std::array<std::uint64_t, kGridCandidates.size()> steps{};  // 0: no tick starts a row
    std::uint64_t length = 0;  // 0 when too long to count note-ons by place, or than the track needs
};

GridPeriod grid_period(const TicksPerQuarter& ticks, std::size_t track_size);

// The note-ons of the taken channels that start on a row of each candidate
// grid, from their counts by place in the period.
std::array<std::uint64_t, kGridCandidates.size()> on_grid_of(const std::vector<std::uint32_t>& places,
                                                               const GridPeriod& period);

// What a track's meta and system events tell: its name and timing events.
class SystemEvents {
public:
    SystemEvents(std::string_view track, TimingEvents* timing) : track_(track), timing_(timing) {}

    void read(const MidiEvent& event, std::uint64_t tick) {
        TimingEvent found;
        if (timing_ != nullptr && read_timing_event(track_, event, tick, found)) timing_->add(found);
        if (named_) return;
        if (const auto name = track_name_of(track_, event)) {
            name_ = *name;
            named_ = true;
        }
    }
    std::string_view name() const { return name_; }
    bool named() const { return named_; }  // a track-name event came, perhaps with an empty name

private:
    std::string_view track_;
    TimingEvents* timing_;
    std::string_view name_;
    bool named_ = false;
};

// The walk over a track whose notes are not counted: the sum of its deltas
// and its meta events, so that a channel message costs only its delta.
class OutlineScan {
public:
    explicit OutlineScan(SystemEvents& system) : system_(&system) {}

    template <std::int32_t Kind>
    void operator()(MessageRun<Kind>& run) {
        std::uint64_t tick = tick_;
        for (ChannelMessage message; run.next(message);) tick += message.delta;
        tick_ = tick;
    }
    void operator()(const ChannelMessage& message) { tick_ += message.delta; }
    void operator()(const MidiEvent& event) {
        tick_ += static_cast<std::uint32_t>(std::max(event.delta, 0));
        if (event.kind == kSystem) system_->read(event, tick_);
    }

    std::uint64_t tick() const { return tick_; }

private:
    SystemEvents* system_;
    std::uint64_t tick_ = 0;
};

// The counts that live in memory, per key (channel and pitch) and by place.
// A track holds fewer than 2^32 note-ons: each takes at least three bytes.
// A channel's keys are cleared when its first message comes, so that a
// small track clears only the channels it uses; the others are never read.
struct NoteTables {
    static constexpr std::size_t kKeys = kChannelCount * kPitchCount;
    std::array<std::uint32_t, kKeys> starts;  // note-ons
    // 1 while the key sounds; not a byte, whose stores could alias the walk's
    // own state and make its loop read that again after each one.
    std::array<std::uint32_t, kKeys> sounding;
    std::vector<std::uint32_t> places;  // note-ons of the taken channels, by place in the grid period
    std::array<std::uint64_t, kGridCandidates.size()> on_grid{};  // counted one by one, without places
    // Read only when the place wraps, so kept out of the walk's registers:
    std::uint64_t base = 0;           // the tick where the current period starts
    std::uint64_t last_note_end = 0;  // the last note end before it
};

// Where a walk starts inside a track, as the walk of the bytes before it
// left things: the keys sounding (kUnknownKey where that is not known: the
// walk then only tells which keys it leaves in what state), each channel's
// program and the tick. A walk from the start of a track needs none.
struct ScanStart {
    static constexpr std::uint32_t kUnknownKey = 2;
    std::array<std::uint32_t, NoteTables::kKeys> sounding{};
    std::array<std::uint8_t, kChannelCount> programs{};
    std::uint64_t tick = 0;
};

// The programs a track's notes outside channel 10 play, kept in the scan's
// one walk: each channel's current program, and those its note starts met.
class ProgramsPlayed {
public:
    ProgramsPlayed() = default;
    explicit ProgramsPlayed(const std::array<std::uint8_t, kChannelCount>& current) : current_(current) {}

    void change(std::uint32_t channel, std::uint8_t program) {
        current_[channel & 0x0Fu] = program & 0x7Fu;
        changed_ |= 1u << (channel & 0x0Fu);
    }
    // Notes started on the channel at its current program.
    void struck(std::uint32_t channel) {
        if (channel == kDrumChannel) return;
        const std::uint8_t program = current_[channel & 0x0Fu];
        if (!first_) first_ = program;
        played_.set(program);
    }
    TrackPrograms found() const {
        TrackPrograms programs;
        programs.first = first_;
        if (first_) programs.others = static_cast<std::uint32_t>(played_.count() - 1);
        return programs;
    }
    std::uint8_t current(std::size_t channel) const { return current_[channel]; }
    bool changed(std::size_t channel) const { return ((changed_ >> channel) & 1u) != 0; }
    // The programs of `other`, a walk of the bytes after these, join these.
    void add(const ProgramsPlayed& other) {
        if (!first_) first_ = other.first_;
        played_ |= other.played_;
    }

private:
    std::array<std::uint8_t, kChannelCount> current_{};
    std::bitset<kPitchCount> played_;
    std::optional<std::uint8_t> first_;
    std::uint32_t changed_ = 0;  // bit n: channel n had a program change
};

// The walk's state over one track. It holds only scalars and pointers so that
// the walk's loops keep it in registers; the note messages update it without
// branches, as they come in no order a branch could learn. A key struck again
// while it sounds is one note struck again, and one note-off ends it. With
// `ByPlace`, the note-ons of the taken channels are counted by their place in
// the grid period; without, each is tested against the grids as it comes.
template <bool ByPlace>
class NoteScan {
public:
    NoteScan(const ScanSettings& settings, std::uint64_t period, NoteTables& tables, SystemEvents& system)
        : channels_(settings.channels), ticks_(&settings.ticks), period_(ByPlace ? period : kNone), tables_(&tables),
          system_(&system),
          places_(ByPlace ? tables.places.data() : nullptr) {}

    // A walk from inside a track: every key's table is set, none is cleared
    // as its channel is met, and a note end only the start of the walk saw
    // begin ends no note it knows of.
    NoteScan(const ScanSettings& settings, std::uint64_t period, NoteTables& tables, SystemEvents& system,
             const ScanStart& start)
        : NoteScan(settings, period, tables, system) {
        tables.starts.fill(0);
        tables.sounding = start.sounding;
        tables.last_note_end = kNone;
        for (std::uint32_t key : start.sounding) sounding_ += key == 1 ? 1 : 0;
        seen_ = kAllChannels;
        place_ = ByPlace ? start.tick % period_ : start.tick;
        tables.base = start.tick - place_;
        programs_ = ProgramsPlayed(start.programs);
    }

    // A run in running status: note-ons and note-offs need no test of their
    // kind, and a loop of their own, split on whether the channel is taken.
    template <std::int32_t Kind>
    void operator()(MessageRun<Kind>& run) {
        if constexpr (Kind == kNoteOn || Kind == kNoteOff) {
            if (((channels_ >> (run.status() & 0x0Fu)) & 1u) != 0) {
                walk_note_run<Kind, true>(run);
            } else {
                walk_note_run<Kind, false>(run);
            }
        } else if constexpr (Kind == kProgramChange) {
            for (ChannelMessage message; run.next(message);) {
                advance(message.delta);
                programs_.change(run.status(), message.data1);
            }
        } else {
            for (ChannelMessage message; run.next(message);) advance(message.delta);
        }
    }

    // A message with its own status byte, of any kind.
    void operator()(const ChannelMessage& message) {
        advance(message.delta);
        const std::uint32_t kind = message.status & 0xF0u;
        const std::uint32_t note_on = kind == kNoteOn;
        const std::uint32_t start = note_on & (message.data2 != 0) & (message.data1 < kPitchCount);
        const std::uint32_t end = (kind == kNoteOff) | (note_on & (message.data2 == 0));
        note(message.status, message.data1, start, end);
        if (kind == kProgramChange) programs_.change(message.status, message.data1);
        if (start != 0) programs_.struck(message.status & 0x0Fu);
    }

    // Any event from the full decoder.
    void operator()(const MidiEvent& event) {
        if (event.kind >= kNoteOff && event.kind < kSystem) {
            (*this)(ChannelMessage{static_cast<std::uint32_t>(std::max(event.delta, 0)),
                                   static_cast<std::uint8_t>(event.kind | event.channel),
                                   static_cast<std::uint8_t>(event.data1), static_cast<std::uint8_t>(event.data2)});
            return;
        }
        advance(static_cast<std::uint32_t>(std::max(event.delta, 0)));
        if (event.kind == kSystem) system_->read(event, tick());
    }

    std::uint64_t tick() const { return tables_->base + place_; }
    std::uint32_t most() const { return most_; }
    std::uint32_t channels_seen() const { return seen_; }  // bit n: channel n had a message, its keys cleared
    TrackPrograms programs() const { return programs_.found(); }
    const ProgramsPlayed& programs_played() const { return programs_; }
    // kNone for a walk from inside a track that ended no note.
    std::uint64_t last_note_end() const {
        return last_place_ == kNone ? tables_->last_note_end : tables_->base + last_place_;
    }

    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

private:
    // The tick is kept as base + place_, so that each event adds its delta
    // once; the base moves only when the place passes the end of the period.
    void advance(std::uint32_t delta) {
        place_ += delta;
        if (place_ >= period_) wrap();
    }

    void wrap() {
        const std::uint64_t whole = place_ - place_ % period_;
        if (last_place_ != kNone) tables_->last_note_end = tables_->base + last_place_;
        last_place_ = kNone;
        tables_->base += whole;
        place_ -= whole;
    }

    // The notes of a run. Their pitch is below 128, so a note-on with velocity
    // 0 is a note-off and any other starts a note. The state stays in locals
    // for the loop.
    template <std::int32_t Kind, bool Taken>
    void walk_note_run(MessageRun<Kind>& run) {
        const std::size_t channel_keys = (run.status() & 0x0Fu) * kPitchCount;
        meet(run.status() & 0x0Fu);
        const std::uint64_t period = period_;
        std::uint64_t place = place_;
        std::uint64_t last_place = last_place_;
        std::uint32_t count = sounding_;
        std::uint32_t most = most_;
        std::uint32_t starts = 0;
        for (ChannelMessage message; run.next(message);) {
            place += message.delta;
            if (place >= period) {
                place_ = place;
                last_place_ = last_place;
                wrap();
                place = place_;
                last_place = last_place_;
            }
            const std::uint32_t start = Kind == kNoteOn && message.data2 != 0;
            const std::size_t key = channel_keys + message.data1;
            const std::uint32_t sounded = tables_->sounding[key];
            tables_->sounding[key] = start;
            tables_->starts[key] += start;
            starts += start;
            count += start - sounded;  // wraps back for a note that ends
            most = std::max(most, count);
            if (Taken) {
                last_place = sounded > start ? place : last_place;
                if constexpr (ByPlace) {
                    places_[place] += start;
                } else if (start != 0) {
                    place_ = place;
                    count_start(1);
                }
            }
        }
        place_ = place;
        last_place_ = last_place;
        sounding_ = count;
        most_ = most;
        // A run is one channel's, with no program change inside it.
        if (starts != 0) programs_.struck(run.status() & 0x0Fu);
    }

    // Clears a channel's keys before its first message.
    void meet(std::uint32_t channel) {
        if (((seen_ >> channel) & 1u) != 0) return;
        seen_ |= 1u << channel;
        const std::size_t first = channel * kPitchCount;
        std::fill_n(tables_->starts.begin() + first, kPitchCount, 0);
        std::fill_n(tables_->sounding.begin() + first, kPitchCount, 0);
    }

    // A note-on (start 1), a note-off (end 1) or neither.
    void note(std::uint8_t status, std::uint8_t data1, std::uint32_t start, std::uint32_t end) {
        const std::uint32_t channel = status & 0x0Fu;
        const std::uint32_t taken = (channels_ >> channel) & 1u;
        meet(channel);
        const std::size_t key = channel * kPitchCount + (data1 & 0x7Fu);
        const std::uint32_t sounded = tables_->sounding[key];
        // A start sounds, an end does not, and anything else leaves the key as it was (known or not).
        const std::uint32_t sounds = start | (sounded & (0u - ((start | end) ^ 1u)));
        tables_->sounding[key] = sounds;
        tables_->starts[key] += start;
        sounding_ += sounds - sounded;  // wraps back for a note that ends
        most_ = std::max(most_, sounding_);
        last_place_ = (sounded & end & taken) != 0 ? place_ : last_place_;
        count_start(start & taken);
    }

    void count_start(std::uint32_t taken_start) {
        if constexpr (ByPlace) {
            places_[place_] += taken_start;
        } else if (taken_start != 0) {
            for (std::size_t i = 0; i < kGridCandidates.size(); ++i) {
                tables_->on_grid[i] += starts_on_row(tick(), kGridCandidates[i], *ticks_) ? 1 : 0;
            }
        }
    }

    ChannelMask channels_;
    const TicksPerQuarter* ticks_;
    std::uint64_t period_;  // without ByPlace, never reached
    NoteTables* tables_;
    SystemEvents* system_;
    std::uint32_t* places_;  // tables_->places, read once
    std::uint64_t place_ = 0;  // the tick mod period_
    std::uint32_t sounding_ = 0;
    std::uint32_t most_ = 0;
    std::uint32_t seen_ = 0;
    std::uint64_t last_place_ = kNone;  // where the last note ended, if since the base last moved
    ProgramsPlayed programs_;
};

// The per-key counts summed up, and the notes that never end: only the
// channels that had messages, whose keys alone can be set. The sums take no
// branch per key, so that a small track pays little for its 128 keys a channel.
void add_key_counts(const NoteTables& tables, ChannelMask channels, std::uint32_t seen, std::uint64_t end_tick,
                    TrackInfo& info);

}  // namespace quellaro::track_scan
