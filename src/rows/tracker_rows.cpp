#include "rows/tracker_rows.hpp"

#include <algorithm>

namespace quellaro {
namespace {

constexpr std::int8_t kNoVoice = -1;
constexpr std::int8_t kNoChannel = -1;
constexpr std::uint8_t kSample = 1;

// A note-on or a note-off held until every event of its tick is read.
struct HeldNote {
    std::uint8_t channel = 0;
    std::uint8_t pitch = 0;
    std::int32_t velocity = 0;
};

// Events of one tick held at most: past this many, the held note-ons start
// before the tick's later note-offs are read.
constexpr std::size_t kMaxHeldNotes = 4096;

// A voice and the note it holds.
struct Voice {
    bool sounding = false;
    bool written_this_row = false;  // a note was written in this voice on the current row
    std::uint8_t pitch = 0;
    std::uint8_t channel = 0;
    std::uint64_t start_row = 0;
    std::uint64_t serial = 0;  // order of starts: smaller is older
};

std::array<std::int8_t, kPitchCount> no_voices() {
    std::array<std::int8_t, kPitchCount> none{};
    none.fill(kNoVoice);
    return none;
}

class TrackerRowBuilder {
public:
    TrackerRowBuilder(const Grid& grid, const NotePolicy& policy, const std::vector<SpeedChange>& speed_changes,
                      const RowSink& sink)
        : grid_(grid), policy_(policy), speeds_(speed_changes), sink_(sink) {}

    void add(const MidiEvent& event) {
        if (event.delta > 0) start_held_notes();
        tick_ += static_cast<std::uint32_t>(std::max(event.delta, 0));
        if (!takes_channel(policy_.channels, event.channel) || event.data1 > 127) return;
        const HeldNote note{static_cast<std::uint8_t>(event.channel), static_cast<std::uint8_t>(event.data1), event.data2};
        if (is_note_start(event)) {
            held_starts_.push_back(note);
            if (held_starts_.size() == kMaxHeldNotes) start_held_notes();
        } else if (is_note_end(event)) {
            if (end_sounding(note.channel, note.pitch)) return;
            // No note of its own sounds: perhaps one that starts at this tick.
            if (!held_starts_.empty() && held_ends_.size() < kMaxHeldNotes) held_ends_.push_back(note);
        }
    }

    bool open() const { return sink_open_; }

    TrackerRows finish() {
        start_held_notes();
        if (!sink_open_) return result_;
        if (std::any_of(voices_.begin(), voices_.end(), [](const Voice& voice) { return voice.sounding; })) {
            move_to_row(grid_.row_of(tick_));
            for (std::size_t v = 0; v < kVoiceCount; ++v) {
                if (voices_[v].sounding) release(v);  // notes without a note-off end with the track
            }
        }
        if (any_release_) move_to_row(last_release_row_ + 1);  // passes on the row of the last release
        result_.song_rows = any_release_ ? last_release_row_ + 1 : 0;
        result_.complete = sink_open_;
        return result_;
    }

private:
    // Starts the note-ons held for the current tick, then ends with the
    // held note-offs the notes among them that start and end at this tick.
    void start_held_notes() {
        if (held_starts_.empty() || !sink_open_) {
            held_starts_.clear();
            held_ends_.clear();
            return;
        }
        move_to_row(grid_.row_of(tick_));
        for (const HeldNote& note : held_starts_) start_note(note.channel, note.pitch, note.velocity);
        for (const HeldNote& note : held_ends_) {
            end_sounding(note.channel, note.pitch);
        }
        held_starts_.clear();
        held_ends_.clear();
    }

    // Passes on every row before `row` and makes it the current row.
    void move_to_row(std::uint64_t row) {
        if (row <= row_) return;
        emit(row_, current_);
        if (row == row_ + 1) {
            current_ = next_;
        } else {
            emit(row_ + 1, next_);
            for (std::uint64_t r = row_ + 2; r < row && sink_open_; ++r) emit(r, CellRow{});
            current_ = CellRow{};
        }
        next_ = CellRow{};
        row_ = row;
        replaced_on_row_ = 0;
        for (Voice& voice : voices_) voice.written_this_row = false;
    }

    void emit(std::uint64_t index, CellRow row) {
        if (!sink_open_) return;
        while (next_speed_ < speeds_.size() && speeds_[next_speed_].row < index) ++next_speed_;
        if (next_speed_ < speeds_.size() && speeds_[next_speed_].row == index) row.voices[0].speed = speeds_[next_speed_].speed;
        if (index == row_) row.replaced = replaced_on_row_;
        sink_open_ = sink_(row);
    }

    void start_note(std::uint8_t channel, std::uint8_t pitch, std::int32_t velocity) {
        ++result_.notes_taken;
        const std::size_t v = voice_for(pitch);
        Voice& voice = voices_[v];
        if (voice.sounding) cut(voice);
        voice = Voice{true, true, pitch, channel, row_, ++serial_};
        voice_of_pitch_[pitch] = static_cast<std::int8_t>(v);
        sounding_channel_[pitch] = static_cast<std::int8_t>(channel);
        const std::uint8_t volume = policy_.volumes ? volume_of(velocity) : std::uint8_t{0};
        current_.voices[v] = Cell{pitch, kSample, volume, 0};
        next_.voices[v] = Cell{};  // a release due from a short note that held this voice is void
    }

    // The voice a new note of `pitch` takes.
    std::size_t voice_for(std::uint8_t pitch) {
        if (voice_of_pitch_[pitch] != kNoVoice) return static_cast<std::size_t>(voice_of_pitch_[pitch]);
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            if (!voices_[v].sounding && !voices_[v].written_this_row) return v;
        }
        const std::size_t inner = oldest_inner_voice(pitch);
        if (inner < kVoiceCount) return inner;
        // Every sounding note is an outer one: take the voice of a note that
        // started and ended on this row, which is then never heard.
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            if (!voices_[v].sounding) {
                ++replaced_on_row_;
                return v;
            }
        }
        return 0;  // not reached: with every voice sounding, one of them is an inner note
    }

    // The voice of the oldest sounding note that is neither the lowest nor the
    // highest of the sounding notes and the new one; kVoiceCount if none.
    std::size_t oldest_inner_voice(std::uint8_t pitch) const {
        std::uint8_t lowest = pitch;
        std::uint8_t highest = pitch;
        for (const Voice& voice : voices_) {
            if (!voice.sounding) continue;
            lowest = std::min(lowest, voice.pitch);
            highest = std::max(highest, voice.pitch);
        }
        std::size_t oldest = kVoiceCount;
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            const Voice& voice = voices_[v];
            if (!voice.sounding || voice.pitch == lowest || voice.pitch == highest) continue;
            if (oldest == kVoiceCount || voice.serial < voices_[oldest].serial) oldest = v;
        }
        return oldest;
    }

    // A sounding note stops for a new one in its voice; it no longer sounds,
    // so a later note-off of its pitch ends the next note that does.
    void cut(const Voice& voice) {
        if (voice.start_row == row_) {
            ++replaced_on_row_;
        } else if (sink_open_) {
            ++result_.notes_cut;
        }
        voice_of_pitch_[voice.pitch] = kNoVoice;
    }

    // Ends the sounding note of this pitch when it is of this channel, with
    // a release in its voice unless another note has taken the voice; false
    // when no such note sounds (a stray note-off, or one of a note struck again).
    bool end_sounding(std::uint8_t channel, std::uint8_t pitch) {
        if (sounding_channel_[pitch] != static_cast<std::int8_t>(channel)) return false;
        sounding_channel_[pitch] = kNoChannel;
        const std::int8_t v = voice_of_pitch_[pitch];
        if (v != kNoVoice) {
            move_to_row(grid_.row_of(tick_));
            release(static_cast<std::size_t>(v));
        }
        return true;
    }

    // Ends the note of voice v on the current row: a release there, or on
    // the next row when the note started on this one.
    void release(std::size_t v) {
        Voice& voice = voices_[v];
        voice_of_pitch_[voice.pitch] = kNoVoice;
        voice.sounding = false;
        const bool short_note = voice.start_row == row_;
        (short_note ? next_ : current_).voices[v] = Cell{Cell::kRelease, 0, 0, 0};
        last_release_row_ = std::max(last_release_row_, short_note ? row_ + 1 : row_);
        any_release_ = true;
    }

    const Grid& grid_;
    const NotePolicy& policy_;
    const std::vector<SpeedChange>& speeds_;
    std::size_t next_speed_ = 0;
    const RowSink& sink_;
    bool sink_open_ = true;
    std::uint64_t tick_ = 0;
    std::uint64_t row_ = 0;  // the current row
    std::uint64_t serial_ = 0;
    std::uint32_t replaced_on_row_ = 0;  // notes of the current row replaced before it is passed on
    std::uint64_t last_release_row_ = 0;
    bool any_release_ = false;
    CellRow current_;
    CellRow next_;  // releases due on the row after the current one
    std::array<Voice, kVoiceCount> voices_{};
    std::array<std::int8_t, kPitchCount> voice_of_pitch_ = no_voices();
    // The channel of the note each pitch sounds, even when another note has
    // taken its voice: its note-off is still its own.
    std::array<std::int8_t, kPitchCount> sounding_channel_ = no_voices();
    // The note-ons of the current tick, and its note-offs that ended no
    // note sounding before it: within a tick, notes end before notes start,
    // whatever order the file gives them.
    std::vector<HeldNote> held_starts_;
    std::vector<HeldNote> held_ends_;
    TrackerRows result_;
};

}  // namespace

TrackerRows build_tracker_rows(std::string_view track, const Grid& grid, const NotePolicy& policy,
                               const std::vector<SpeedChange>& speed_changes, const RowSink& sink) {
    TrackerRowBuilder builder(grid, policy, speed_changes, sink);
    TrackReader reader(track);
    for (MidiEvent event; builder.open() && reader.next(event);) builder.add(event);
    return builder.finish();
}

}  // namespace quellaro
