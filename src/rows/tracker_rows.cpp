#include "rows/tracker_rows.hpp"

#include "rows/tone_periods.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <unordered_map>

namespace quellaro {
namespace {

constexpr std::size_t kNoVoice = kVoiceCount;
constexpr std::size_t kMelodyVoice = 0;
constexpr std::size_t kInnerVoice = 1;
constexpr std::size_t kBassVoice = 2;

// Events of one tick held at most: past this many, the held note-ons start
// before the tick's later note-offs are read.
constexpr std::size_t kMaxHeldNotes = 4096;

constexpr std::uint8_t kPedalDown = 64;
// A bent pitch this close to what the voice plays, in semitones, needs no slide.
constexpr double kBendTolerance = 0.2;
constexpr double kMaxTonePeriod = 4095;

// A note as the song knows it: its track, channel and key in one number.
using NoteId = std::uint32_t;
constexpr NoteId note_id(const NoteEvent& note) {
    return (NoteId{note.track} << 11) | (NoteId{note.channel} << 7) | note.key;
}
constexpr std::uint16_t track_of(NoteId id) { return static_cast<std::uint16_t>(id >> 11); }

// A voice and the key it sounds, carried for one note or several of that key.
struct Voice {
    bool sounding = false;
    std::uint8_t key = 0;
    std::uint16_t track = 0;             // of the note that took the voice
    std::uint32_t id = 0;                // that note
    std::uint64_t start_row = 0;         // the row the note that took the voice was written
    std::uint64_t written_row = 0;       // the last row a cell of this voice was written
    bool written = false;                // a cell was written on the current row
    std::uint64_t serial = 0;            // order of takings: smaller is older
    std::uint32_t carried = 0;           // sounding notes it carries
    std::uint64_t struck_tick = 0;       // the tick of its last cell
    // The note whose velocity and channel its volume follows, and that volume.
    std::uint8_t velocity = 0;
    std::uint8_t channel = 0;
    std::uint8_t volume = 0;
    std::uint8_t program = 0;  // of the note whose cell it wrote last
    // The tone period at the start of the current row, and the slide moving it.
    double period = 0;
    double slide_per_row = 0;
    bool sliding = false;
};

// What a channel's controllers and pitch bend have set.
struct ChannelState {
    static constexpr std::uint16_t kNoParameter = 0x3FFF;
    static constexpr std::uint16_t kBendRange = 0;  // registered parameter 0
    static constexpr std::uint16_t kCentre = 8192;
    std::uint8_t volume = 127;
    std::uint8_t expression = 127;
    bool pedal = false;
    std::uint16_t bend = kCentre;
    std::uint16_t bend_range = 200;  // cents either way
    std::uint16_t parameter = kNoParameter;  // the registered parameter data entry sets

    double bend_semitones() const { return (bend - double{kCentre}) / kCentre * bend_range / 100.0; }
};

// The notes voice 2 plays together as a chord: the keys sounding, with how
// many notes carry each, and the keys struck on the current row.
struct ChordNotes {
    std::vector<std::uint8_t> keys;  // ascending, each once
    std::array<std::uint16_t, kPitchCount> notes{};
    std::bitset<kPitchCount> struck;
    std::array<std::uint32_t, kPitchCount> struck_by{};  // the note that last struck each key on the row
    bool changed = false;  // a note started or ended on the current row
    bool ornament_on = false;  // an ornament is in force in the voice
    std::uint8_t ornament = 0;  // of the chord's last cell
    bool shown = false;        // a cell of the chord sounds in the voice, not yet released
    std::array<std::uint8_t, kPitchCount> struck_volume{};  // of the loudest note that struck each key on the row
    std::array<Family, kPitchCount> family{};  // of the note that last struck each key

    void add(std::uint8_t key) {
        if (notes[key]++ == 0) keys.insert(std::lower_bound(keys.begin(), keys.end(), key), key);
        struck.set(key);
        changed = true;
    }
    // A key another note still carries sounds on: the chord is unchanged.
    void remove(std::uint8_t key) {
        if (notes[key] == 0 || --notes[key] > 0) return;
        keys.erase(std::lower_bound(keys.begin(), keys.end(), key));
        changed = true;
    }
    // The volume of the row's cell: its loudest key struck, of those still struck.
    std::uint8_t struck_loudest() const {
        std::uint8_t loudest = 0;
        for (std::size_t key = 0; key < kPitchCount; ++key) loudest = struck[key] ? std::max(loudest, struck_volume[key]) : loudest;
        return loudest;
    }
};

// A drum hit waiting for the end of its row.
struct DrumHit {
    DrumKind kind = DrumKind::snare;
    std::uint8_t key = 0;
    std::uint8_t volume = 0;
};

// A sounding note: the voice that carries it and which taking of that
// voice, so that a note whose voice was taken by another carries nothing.
struct SoundingNote {
    std::size_t voice = kNoVoice;
    std::uint64_t serial = 0;
    bool held = false;  // its note-off came while the sustain pedal was down
    std::uint64_t struck_row = 0;
};

// A note-on held until every event of its tick is read, with its place among them.
struct HeldStart {
    NoteEvent note;
    std::uint32_t order = 0;
};

// Where a new note stands among the notes sounding with it.
struct Part {
    bool top = false;     // at or above every other
    bool bottom = false;  // at or below every other, of two or more
};

class TrackerRowBuilder {
public:
    TrackerRowBuilder(const Grid& grid, const NotePolicy& policy, const std::vector<SpeedChange>& speed_changes,
                      const RowSink& sink)
        : grid_(grid), policy_(policy), speeds_(speed_changes), sink_(sink), speed_(policy.starting_speed) {}

    void add(const NoteEvent& event) {
        if (event.tick > tick_) {
            start_held_notes();
            tick_ = event.tick;
        }
        switch (event.kind) {
            case NoteEvent::Kind::start:
                held_starts_.push_back(HeldStart{event, static_cast<std::uint32_t>(held_starts_.size())});
                if (held_starts_.size() == kMaxHeldNotes) start_held_notes();
                break;
            case NoteEvent::Kind::end:
                if (note_off(event)) return;
                // No note of its own sounds: perhaps one that starts at this tick.
                if (!held_starts_.empty() && held_ends_.size() < kMaxHeldNotes) held_ends_.push_back(event);
                break;
            case NoteEvent::Kind::drum:
                hit_drum(event);
                break;
            case NoteEvent::Kind::track_end:
                // After this tick's starts: a note that starts as its track ends still sounds for a row.
                held_ends_.push_back(event);
                if (held_starts_.empty()) start_held_notes();
                break;
            case NoteEvent::Kind::controller:
                reach_row_of(event);
                set_controller(event);
                break;
            case NoteEvent::Kind::bend:
                reach_row_of(event);
                channels_[event.channel & 0x0F].bend = static_cast<std::uint16_t>((event.velocity << 7) | event.key);
                break;
            case NoteEvent::Kind::program: break;  // the stream stamps each start with its program
        }
    }

    bool open() const { return sink_open_; }

    TrackerRows finish() {
        start_held_notes();
        if (!sink_open_) return result_;
        if (std::any_of(voices_.begin(), voices_.end(), [](const Voice& voice) { return voice.sounding; })) {
            move_to_row(grid_.row_of(tick_));
            for (std::size_t v = 0; v < kVoiceCount; ++v) {
                if (voices_[v].sounding) end_voice(v);  // a stream that ends with notes sounding ends them
            }
        }
        close_row();
        if (any_release_) move_to_row(last_release_row_ + 1);  // passes on the row of the last release
        result_.song_rows = any_release_ ? last_release_row_ + 1 : 0;
        result_.complete = sink_open_;
        return result_;
    }

private:
    // Starts the note-ons held for the current tick, highest first, then the
    // lowest, then the rest from the top, so a chord lands with its top in the
    // melody voice and its bottom in the bass voice; then ends with the held
    // note-offs the notes among them that start and end at this tick.
    void start_held_notes() {
        if (!sink_open_) {
            held_starts_.clear();
            held_ends_.clear();
            return;
        }
        if (!held_starts_.empty()) {
            move_to_row(grid_.row_of(tick_));
            order_chord();
            tick_keys_.clear();
            tick_ids_.clear();
            for (const HeldStart& held : held_starts_) {
                tick_keys_.push_back(held.note.key);
                tick_ids_.push_back(note_id(held.note));
            }
            for (const HeldStart& held : held_starts_) start_note(held.note);
        }
        for (const NoteEvent& note : held_ends_) {
            if (note.kind == NoteEvent::Kind::track_end) {
                end_track(note.track);
            } else {
                note_off(note);
            }
        }
        held_starts_.clear();
        held_ends_.clear();
    }

    void order_chord() {
        if (held_starts_.size() < 2 || policy_.voices != VoiceRule::parts) return;
        // Keys from the top; of one key, the order of the stream.
        std::sort(held_starts_.begin(), held_starts_.end(), [](const HeldStart& a, const HeldStart& b) {
            return a.note.key != b.note.key ? a.note.key > b.note.key : a.order < b.order;
        });
        // The lowest key next, its first strike first, so a key struck twice keeps the order of its strikes.
        const std::uint8_t lowest = held_starts_.back().note.key;
        const auto first_lowest = std::find_if(held_starts_.begin(), held_starts_.end(),
                                               [lowest](const HeldStart& held) { return held.note.key == lowest; });
        if (first_lowest != held_starts_.begin()) std::rotate(held_starts_.begin() + 1, first_lowest, first_lowest + 1);
    }

    // Passes on every row before `row` and makes it the current row. Rows
    // between are closed one by one while a slide moves a voice, so that it
    // ends where it should; past that they are empty.
    void move_to_row(std::uint64_t row) {
        while (row_ < row && sink_open_) {
            close_row();
            emit(row_, current_);
            current_ = next_;
            next_ = CellRow{};
            ++row_;
            replaced_on_row_ = 0;
            for (Voice& voice : voices_) voice.written = false;
            if (current_ == CellRow{} && !chord_.changed && !any_sliding()) {
                for (; row_ < row && sink_open_; ++row_) emit(row_, CellRow{});
            }
        }
        row_ = std::max(row_, row);
    }

    bool any_sliding() const {
        return std::any_of(voices_.begin(), voices_.end(), [](const Voice& voice) { return voice.sounding && voice.sliding; });
    }

    // A controller or bend changes what sounds from its row on; with nothing
    // sounding it only sets what later notes start with.
    void reach_row_of(const NoteEvent& event) {
        if (std::any_of(voices_.begin(), voices_.end(), [](const Voice& voice) { return voice.sounding; })) {
            move_to_row(grid_.row_of(event.tick));
        }
    }

    void emit(std::uint64_t index, CellRow row) {
        if (!sink_open_) return;
        while (next_speed_ < speeds_.size() && speeds_[next_speed_].row < index) ++next_speed_;
        if (next_speed_ < speeds_.size() && speeds_[next_speed_].row == index) row.voices[0].speed = speeds_[next_speed_].speed;
        if (index == row_) {
            row.replaced = replaced_on_row_;
            row.counts = row_counts_;
        }
        sink_open_ = sink_(row);
        if (index != row_) return;
        // What the current row holds counts once the sink has taken it.
        if (sink_open_) {
            result_.counts += row_counts_;
            if (row_has_shape_) ++result_.chord_shapes[row_chord_shape_];
        }
        row_counts_ = RowCounts{};
        row_has_shape_ = false;
    }

    void start_note(const NoteEvent& note) {
        ++result_.notes_taken;
        const NoteId id = note_id(note);
        const auto found = sounding_.find(id);
        if (found != sounding_.end()) {
            // The same track and channel strike the key again: the old note ends here.
            const std::size_t v = carrier(found->second);
            silence(found);
            if (v != kNoVoice && voices_[v].carried == 1 && !plays_chords(v)) {
                take(v, note);
                return;
            }
            if (v != kNoVoice && plays_chords(v)) {
                // Struck again in the chord: the key stays in it, its new note in place of the old,
                // unless it is now the melody or the bass; struck twice on one row, the row's cell
                // holds one of them.
                --voices_[v].carried;
                chord_.remove(note.key);
                const Part part = part_of(note.key);
                if (!(part.top && can_take_part(kMelodyVoice, note)) && !(part.bottom && can_take_part(kBassVoice, note))) {
                    // Struck on this row by another track or channel first, it doubles that note.
                    const bool again = chord_.struck[note.key];
                    const bool own = chord_.struck_by[note.key] == note_id(note);
                    replaced_on_row_ += again && own ? 1 : 0;
                    join_chord(note, again && !own);
                    return;
                }
                if (chord_.notes[note.key] == 0 && chord_.struck[note.key]) {
                    // It leaves the chord: struck there on this row by the old note, that one is never heard.
                    replaced_on_row_ += chord_.struck_by[note.key] == note_id(note) ? 1 : 0;
                    chord_.struck.reset(note.key);
                }
                if (voices_[v].carried == 0) end_voice(v);
            } else if (v != kNoVoice) {
                --voices_[v].carried;
            }
        }
        const Part part = part_of(note.key);
        const std::size_t joined = voice_sounding_key(note, part);
        if (joined != kNoVoice) {
            join(joined, note);
            return;
        }
        const std::size_t v = voice_for(note, part);
        if (v == kNoVoice) {
            // No voice can take it: never written, but it sounds, so that its note-off is its own.
            ++replaced_on_row_;
            sound(id, SoundingNote{});
            return;
        }
        take(v, note);
    }

    // The voice carrying a sounding note; kNoVoice when another note took it.
    std::size_t carrier(const SoundingNote& note) const {
        if (note.voice == kNoVoice) return kNoVoice;
        const Voice& voice = voices_[note.voice];
        return voice.sounding && voice.serial == note.serial ? note.voice : kNoVoice;
    }

    bool pinned_to_other(std::size_t v, std::uint16_t track) const {
        const std::optional<std::uint16_t>& pin = v == kMelodyVoice ? policy_.melody_track
                                                  : v == kBassVoice  ? policy_.bass_track
                                                                     : std::nullopt;
        return pin && *pin != track;
    }

    std::optional<std::size_t> pinned_voice(std::uint16_t track) const {
        if (policy_.melody_track == track) return kMelodyVoice;
        if (policy_.bass_track == track) return kBassVoice;
        return std::nullopt;
    }

    // Against the notes that sound and those that start at this tick.
    // Against every note that sounds, carried by a voice or not, and those
    // that start at this tick.
    Part part_of(std::uint8_t key) const {
        std::uint8_t lowest = key;
        std::uint8_t highest = key;
        std::size_t others = tick_keys_.size() - 1 + sounding_.size();
        for (std::uint8_t other : tick_keys_) {
            lowest = std::min(lowest, other);
            highest = std::max(highest, other);
        }
        if (!sounding_.empty()) {
            std::size_t low = 0;
            while (keys_sounding_[low] == 0) ++low;
            std::size_t high = kPitchCount - 1;
            while (keys_sounding_[high] == 0) --high;
            lowest = std::min(lowest, static_cast<std::uint8_t>(low));
            highest = std::max(highest, static_cast<std::uint8_t>(high));
        }
        return Part{key == highest, others > 0 && key == lowest};
    }

    // A new note sounds; one that sounds already, moved to another voice, keeps
    // the row it was struck on and whether the pedal holds it.
    void sound(NoteId id, SoundingNote note) {
        note.struck_row = row_;
        const auto [place, fresh] = sounding_.try_emplace(id, note);
        if (fresh) {
            ++keys_sounding_[id & 0x7F];
            return;
        }
        place->second.voice = note.voice;
        place->second.serial = note.serial;
    }

    void silence(std::unordered_map<NoteId, SoundingNote>::iterator note) {
        --keys_sounding_[note->first & 0x7F];
        sounding_.erase(note);
    }

    bool is_free(std::size_t v) const { return !voices_[v].sounding && !voices_[v].written; }

    // The voice that sounds this key, or wrote it on this row, for another
    // note, which then carries this one too; kNoVoice when the note takes a
    // voice of its own, as a pinned track's note does, and a melody or bass
    // note whose key the inner voice holds when it can take its part's voice;
    // a bass note joins that voice instead where it sounds the key already.
    std::size_t voice_sounding_key(const NoteEvent& note, const Part& part) const {
        if (pinned_voice(note.track)) return kNoVoice;
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            const Voice& voice = voices_[v];
            const bool holds = plays_chords(v) ? chord_.notes[note.key] > 0 || chord_.struck[note.key]
                                               : voice.key == note.key && (voice.sounding || voice.written);
            if (!holds || pinned_to_other(v, note.track)) continue;
            // An inner note belongs in the chord, not with a melody or bass note that ended.
            if (!voice.sounding && !part.top && !part.bottom && plays_chords(kInnerVoice) && v != kInnerVoice) continue;
            const bool inner = policy_.voices == VoiceRule::parts && v == kInnerVoice;
            if (inner && part.top && can_take_part(kMelodyVoice, note) && !others_need(kMelodyVoice, note)) return kNoVoice;
            if (inner && part.bottom && can_take_part(kBassVoice, note) && !others_need(kBassVoice, note)) continue;
            return v;
        }
        return kNoVoice;
    }

    // The other keys struck at this tick that no voice holds want more
    // voices than are free besides `part_voice`: a melody or bass note that
    // the inner voice sounds already stays there, so that none goes unwritten.
    bool others_need(std::size_t part_voice, const NoteEvent& note) const {
        if (plays_chords(kInnerVoice)) return false;  // the chord takes every other note
        std::size_t wanted = 0;
        for (std::size_t i = 0; i < tick_keys_.size(); ++i) {
            const std::uint8_t key = tick_keys_[i];
            if (key == note.key || std::find(tick_keys_.begin(), tick_keys_.begin() + i, key) != tick_keys_.begin() + i) continue;
            const bool held = std::any_of(voices_.begin(), voices_.end(), [key](const Voice& voice) {
                return voice.key == key && (voice.sounding || voice.written);
            });
            wanted += held ? 0 : 1;
        }
        std::size_t free = 0;
        for (std::size_t v = 0; v < kVoiceCount; ++v) free += v != part_voice && is_free(v) ? 1 : 0;
        return wanted > free;
    }

    // Voice v is the part's own for a new melody or bass note: free, or
    // holding the melody (or bass) until now, which the new note follows.
    bool can_take_part(std::size_t v, const NoteEvent& note) const {
        if (pinned_to_other(v, note.track)) return false;
        if (is_free(v)) return true;
        const Voice& held = voices_[v];
        // A note struck at this very tick is no melody (or bass) until now: it keeps its voice.
        if (!held.sounding || (held.written && held.struck_tick == tick_)) return false;
        for (std::size_t other = 0; other < kVoiceCount; ++other) {
            if (!voices_[other].sounding) continue;
            if (v == kMelodyVoice ? high_key(other) > held.key : low_key(other) < held.key) return false;
        }
        return true;
    }

    // The voice a new note takes.
    std::size_t voice_for(const NoteEvent& note, const Part& part) {
        if (const auto pinned = pinned_voice(note.track)) return *pinned;
        if (policy_.voices == VoiceRule::parts) {
            if (part.top && can_take_part(kMelodyVoice, note)) return kMelodyVoice;
            if (part.bottom && can_take_part(kBassVoice, note)) return kBassVoice;
            if (plays_chords(kInnerVoice)) return kInnerVoice;  // the chord takes every other note
            if (!part.top && !part.bottom && is_free(kInnerVoice) && !pinned_to_other(kInnerVoice, note.track)) {
                return kInnerVoice;
            }
        }
        for (std::size_t v : free_voice_order(part)) {
            if (is_free(v) && !pinned_to_other(v, note.track)) return v;
        }
        const std::size_t inner = oldest_inner_voice(note);
        if (inner != kNoVoice) return inner;
        // Every sounding note is an outer one: take the voice of a note that
        // started and ended on this row, which is then never heard.
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            if (!voices_[v].sounding && !pinned_to_other(v, note.track)) return v;
        }
        return kNoVoice;
    }

    std::array<std::size_t, kVoiceCount> free_voice_order(const Part& part) const {
        if (policy_.voices == VoiceRule::lowest) return {0, 1, 2};
        if (part.bottom) return {kInnerVoice, kBassVoice, kMelodyVoice};
        return {kInnerVoice, kMelodyVoice, kBassVoice};
    }

    // The voice of the oldest sounding note that is neither the lowest nor the
    // highest of the sounding notes and the new one; kNoVoice if none.
    std::size_t oldest_inner_voice(const NoteEvent& note) const {
        std::uint8_t lowest = note.key;
        std::uint8_t highest = note.key;
        for (const Voice& voice : voices_) {
            if (!voice.sounding) continue;
            lowest = std::min(lowest, voice.key);
            highest = std::max(highest, voice.key);
        }
        std::size_t oldest = kNoVoice;
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            const Voice& voice = voices_[v];
            if (!voice.sounding || voice.key == lowest || voice.key == highest || pinned_to_other(v, note.track)) continue;
            if (oldest == kNoVoice || voice.serial < voices_[oldest].serial) oldest = v;
        }
        return oldest;
    }

    // The note takes voice v, cutting what it sounds or replacing what was
    // written there on this row.
    void take(std::size_t v, const NoteEvent& note) {
        if (plays_chords(v)) {
            join_chord(note, false);
            return;
        }
        move_aside(v, note);
        Voice& voice = voices_[v];
        if (voice.sounding && voice.start_row != row_) {
            ++row_counts_.notes_cut;  // heard from an earlier row, though written again on this one
        } else if (voice.written) {
            ++replaced_on_row_;
        }
        voice = Voice{true, note.key, note.track, note_id(note), row_, row_, true, ++serial_, 1};
        sound(note_id(note), SoundingNote{v, voice.serial});
        write(v, note);
    }

    // The notes written on this row that still sound in voice v, which a new
    // note takes, move to a free voice, or into the chord: replaced there
    // they would go unheard.
    void move_aside(std::size_t v, const NoteEvent& taker) {
        const Voice& voice = voices_[v];
        if (!voice.sounding || !voice.written || !find_carried(v, taker)) return;
        const bool pinned = std::any_of(moved_.begin(), moved_.end(), [this](NoteId id) { return pinned_voice(track_of(id)); });
        if (pinned) return;
        const std::size_t to = spare_voice(v, taker);
        if (to == kNoVoice) return;
        for (NoteId id : moved_) {
            const auto found = sounding_.find(id);
            // One heard from an earlier row is cut in its voice, though it sounds on in another.
            row_counts_.notes_cut += found->second.struck_row != row_ ? 1 : 0;
            if (plays_chords(to)) {
                // The note keeps its own channel; its cell moves as loud as it was written, as it would to another voice.
                const auto channel = static_cast<std::uint8_t>((id >> 7) & 0x0F);
                join_chord(NoteEvent{tick_, NoteEvent::Kind::start, track_of(id), channel, voice.key, voice.velocity,
                                     voice.program},
                           false, voice.channel);
            } else {
                found->second.voice = to;
            }
        }
        if (!plays_chords(to)) {
            voices_[to] = voice;
            current_.voices[to] = current_.voices[v];
            next_.voices[to] = next_.voices[v];
        }
        voices_[v].sounding = false;
        voices_[v].written = false;
        voices_[v].carried = 0;
    }

    // Collects in moved_ the notes voice v carries, in the order of their
    // ids; false when there are none or the taker is one of them.
    bool find_carried(std::size_t v, const NoteEvent& taker) {
        moved_.clear();
        const Voice& voice = voices_[v];
        const auto own = sounding_.find(voice.id);
        if (voice.carried == 1 && own != sounding_.end() && carrier(own->second) == v) {
            moved_.push_back(voice.id);  // the note that took the voice, alone there
        } else {
            for (const auto& [id, note] : sounding_) {
                if (carrier(note) == v) moved_.push_back(id);
            }
            std::sort(moved_.begin(), moved_.end());
        }
        return !moved_.empty() && std::find(moved_.begin(), moved_.end(), note_id(taker)) == moved_.end();
    }

    // A free voice, for the notes moved_ of voice v, which the new note takes:
    // the bass voice first when that note is now the lowest, else the inner one.
    std::size_t spare_voice(std::size_t v, const NoteEvent& taker) const {
        const Voice& voice = voices_[v];
        bool lowest = taker.key > voice.key;
        for (std::size_t other = 0; other < kVoiceCount; ++other) {
            if (other != v && voices_[other].sounding && low_key(other) <= voice.key) lowest = false;
        }
        const std::array<std::size_t, kVoiceCount> order =
            lowest ? std::array<std::size_t, kVoiceCount>{kBassVoice, kInnerVoice, kMelodyVoice}
                   : std::array<std::size_t, kVoiceCount>{kInnerVoice, kBassVoice, kMelodyVoice};
        for (std::size_t to : order) {
            // The chord voice takes more notes even while its chord sounds.
            const bool open = to != v && (is_free(to) || plays_chords(to));
            const bool allowed = std::none_of(moved_.begin(), moved_.end(), [&](NoteId id) { return pinned_to_other(to, track_of(id)); });
            if (open && allowed) return to;
        }
        return kNoVoice;
    }

    // The note is carried by voice v, which sounds its key already: written
    // again on a later row, and released when the last of its notes ends.
    void join(std::size_t v, const NoteEvent& note) {
        if (plays_chords(v)) {
            // A key its own track and channel struck and ended on this row is no doubling.
            join_chord(note, chord_.notes[note.key] > 0 || chord_.struck_by[note.key] != note_id(note));
            return;
        }
        Voice& voice = voices_[v];
        // A key its own track and channel struck and ended on this row is no doubling: its
        // new strike shares the row's cell, never written on its own. Nor is a voice whose
        // one note is struck again at this tick: that note ends here, before this one starts.
        const bool restruck_here = voice.carried == 1 && voice.id != note_id(note) && voice.struck_tick != tick_ &&
                                   std::find(tick_ids_.begin(), tick_ids_.end(), voice.id) != tick_ids_.end();
        if (!restruck_here) {
            if (voice.sounding || voice.id != note_id(note)) {
                ++result_.notes_doubled;
            } else {
                ++replaced_on_row_;
            }
        }
        if (!voice.sounding) {
            // Its note ended on this row: this one sounds on in the voice.
            voice.sounding = true;
            voice.carried = 0;
        }
        ++voice.carried;
        voice.struck_tick = tick_;
        sound(note_id(note), SoundingNote{v, voice.serial});
        if (!voice.written) {
            voice.written = true;
            voice.written_row = row_;
            write(v, note);
        } else {
            next_.voices[v] = Cell{};  // a release due from the note written here is void
        }
    }

    void write(std::size_t v, const NoteEvent& note) {
        const std::uint8_t volume = volume_of_note(note);
        Voice& voice = voices_[v];
        voice.struck_tick = tick_;
        voice.velocity = note.velocity;
        voice.channel = note.channel;
        voice.volume = volume;
        voice.program = note.program;
        current_.voices[v] = Cell{note.key, kNoteSample, 0, false, volume, 0};
        current_.voices[v].instrument = instrument_of_note(note);
        next_.voices[v] = Cell{};  // a release due from a short note that held this voice is void
    }

    // Ends a sounding note; its voice is released when it carries no other.
    // False when no such note sounds (a stray note-off).
    bool end_note(NoteId id) {
        const auto found = sounding_.find(id);
        if (found == sounding_.end()) return false;
        const std::size_t v = carrier(found->second);
        silence(found);
        if (v == kNoVoice) return true;
        move_to_row(grid_.row_of(tick_));
        if (plays_chords(v)) chord_.remove(static_cast<std::uint8_t>(id & 0x7F));
        if (--voices_[v].carried == 0) end_voice(v);
        return true;
    }

    // Ends every note of a track still sounding.
    void end_track(std::uint16_t track) {
        ended_.clear();
        for (const auto& [id, note] : sounding_) {
            if (track_of(id) == track) ended_.push_back(id);
        }
        for (NoteId id : ended_) end_note(id);
    }

    // Ends the note of voice v on the current row: a release there, or on
    // the next row when its cell was written on this one.
    void release(std::size_t v) {
        Voice& voice = voices_[v];
        voice.sounding = false;
        voice.carried = 0;
        const bool short_note = voice.written_row == row_;
        (short_note ? next_ : current_).voices[v] = Cell{Cell::kRelease, 0, 0, false, 0, 0};
        last_release_row_ = std::max(last_release_row_, short_note ? row_ + 1 : row_);
        any_release_ = true;
    }

    // Voice v plays the notes between the melody and the bass as one chord.
    bool plays_chords(std::size_t v) const {
        return v == kInnerVoice && policy_.voices == VoiceRule::parts && policy_.chords == ChordRule::arpeggio;
    }

    std::uint8_t low_key(std::size_t v) const {
        return plays_chords(v) && !chord_.keys.empty() ? chord_.keys.front() : voices_[v].key;
    }
    std::uint8_t high_key(std::size_t v) const {
        return plays_chords(v) && !chord_.keys.empty() ? chord_.keys.back() : voices_[v].key;
    }

    // The note joins the chord of voice 2; its cell is written when the row closes. Its
    // velocity is taken on the levels of its own channel, or of `level_channel`.
    void join_chord(const NoteEvent& note, bool doubled, std::optional<std::uint8_t> level_channel = std::nullopt) {
        Voice& voice = voices_[kInnerVoice];
        if (!voice.sounding) {
            voice.sounding = true;
            voice.serial = ++serial_;
            voice.carried = 0;
        }
        result_.notes_doubled += doubled ? 1 : 0;
        ++voice.carried;
        sound(note_id(note), SoundingNote{kInnerVoice, voice.serial});
        NoteEvent level = note;
        level.channel = level_channel.value_or(note.channel);
        const std::uint8_t volume = volume_of_note(level);
        const bool again = chord_.struck[note.key];
        chord_.add(note.key);
        chord_.struck_by[note.key] = note_id(note);
        chord_.struck_volume[note.key] = again ? std::max(chord_.struck_volume[note.key], volume) : volume;
        chord_.family[note.key] = family_of_note(note.channel, note.program);
        if (volume >= chord_.struck_loudest()) {
            voice.velocity = note.velocity;
            voice.channel = level.channel;
            voice.volume = volume;
        }
    }

    // A voice whose last note ended: released now, or for the chord voice when its row closes.
    void end_voice(std::size_t v) {
        if (plays_chords(v)) {
            voices_[v].sounding = false;
            voices_[v].carried = 0;
            chord_.changed = true;
            return;
        }
        release(v);
    }

    // Writes what the row holds once every note of it is read: the chord
    // of voice 2 where its notes changed, then the drum hit.
    void close_row() {
        if (chord_.changed) write_chord();
        if (drum_) write_drum(*drum_);
        drum_.reset();
        follow_speed();
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            if (!voices_[v].sounding) continue;
            follow_volume(v);
            if (policy_.bends) follow_bend(v);
        }
    }

    std::uint8_t instrument_of_note(const NoteEvent& note) const {
        return policy_.instruments ? instrument_of(family_of_note(note.channel, note.program), false) : kNoInstrument;
    }

    // The chord's instrument: the family most of its keys have, the lowest key's on a tie; without vibrato.
    std::uint8_t chord_instrument(const std::bitset<kPitchCount>& keys, std::size_t lowest) const {
        if (!policy_.instruments) return kNoInstrument;
        std::array<std::uint32_t, kFamilies> counts{};
        for (std::size_t key = lowest; key < kPitchCount; ++key) counts[static_cast<std::size_t>(chord_.family[key])] += keys[key];
        Family most = chord_.family[lowest];
        for (std::size_t key = lowest; key < kPitchCount; ++key) {
            const Family family = chord_.family[key];
            if (keys[key] && counts[static_cast<std::size_t>(family)] > counts[static_cast<std::size_t>(most)]) most = family;
        }
        return instrument_of(most, true);
    }

    std::uint8_t volume_of_note(const NoteEvent& note) const {
        if (!policy_.volumes) return 0;
        const ChannelState& channel = channels_[note.channel & 0x0F];
        return volume_of(note.velocity, channel.volume, channel.expression);
    }

    // A note-off; under the sustain pedal of its channel the note sounds on
    // until the pedal lifts. False when no such note sounds.
    bool note_off(const NoteEvent& note) {
        if (!policy_.pedal || !channels_[note.channel & 0x0F].pedal) return end_note(note_id(note));
        const auto found = sounding_.find(note_id(note));
        if (found == sounding_.end()) return false;
        if (!found->second.held) ++result_.pedal_held;
        found->second.held = true;
        return true;
    }

    void set_controller(const NoteEvent& event) {
        ChannelState& channel = channels_[event.channel & 0x0F];
        const std::uint8_t value = event.velocity;
        switch (event.key) {
            case kChannelVolume: channel.volume = value; break;
            case kExpression: channel.expression = value; break;
            case kRegistered: channel.parameter = static_cast<std::uint16_t>((value << 7) | (channel.parameter & 0x7F)); break;
            case kRegisteredFine: channel.parameter = static_cast<std::uint16_t>((channel.parameter & 0x3F80) | value); break;
            case kNonRegistered:
            case kNonRegisteredFine: channel.parameter = ChannelState::kNoParameter; break;
            case kDataEntry:
                if (channel.parameter == ChannelState::kBendRange) {
                    channel.bend_range = static_cast<std::uint16_t>(value * 100 + channel.bend_range % 100);
                }
                break;
            case kDataEntryFine:
                if (channel.parameter == ChannelState::kBendRange) {
                    channel.bend_range = static_cast<std::uint16_t>(channel.bend_range / 100 * 100 + std::min<int>(value, 99));
                }
                break;
            case kSustainPedal: set_pedal(event, value >= kPedalDown); break;
            default: break;
        }
    }

    // The pedal lifting ends the notes it held.
    void set_pedal(const NoteEvent& event, bool down) {
        ChannelState& channel = channels_[event.channel & 0x0F];
        const bool lifts = channel.pedal && !down;
        channel.pedal = down;
        if (!lifts) return;
        ended_.clear();
        for (const auto& [id, note] : sounding_) {
            if (note.held && ((id >> 7) & 0x0F) == event.channel) ended_.push_back(id);
        }
        for (NoteId id : ended_) end_note(id);
    }

    // The speed of the current row, which the slides of bends count frames by.
    void follow_speed() {
        while (speed_seen_ < speeds_.size() && speeds_[speed_seen_].row <= row_) speed_ = speeds_[speed_seen_++].speed;
    }

    // A change of the channel volume or expression while a note sounds: its
    // voice's volume, written with no note where none is struck.
    void follow_volume(std::size_t v) {
        Voice& voice = voices_[v];
        if (!policy_.volumes) return;
        const ChannelState& channel = channels_[voice.channel & 0x0F];
        const std::uint8_t volume = volume_of(voice.velocity, channel.volume, channel.expression);
        if (volume == voice.volume) return;
        voice.volume = volume;
        Cell& cell = current_.voices[v];
        if (cell.note == Cell::kRelease) return;
        if (cell.note == Cell::kEmpty) ++row_counts_.volume_changes;
        cell.volume = volume;
    }

    // A pitch bend while a note sounds: a tone slide that brings the voice
    // to the bent pitch by the next row, and back when the bend returns.
    void follow_bend(std::size_t v) {
        Voice& voice = voices_[v];
        Cell& cell = current_.voices[v];
        const double note_period = tone_period(low_key(v));
        if (cell.note < Cell::kRelease) {
            voice.period = note_period;  // a new note ends a slide
            voice.sliding = false;
        }
        const double start = voice.period > 0 ? voice.period : note_period;
        // The chip's periods are whole and at least 1; the table's top is a fair floor for a bend.
        const double target = std::clamp(note_period * std::exp2(-channels_[voice.channel & 0x0F].bend_semitones() / 12.0),
                                         double{kTonePeriods.back()}, double{kMaxTonePeriod});
        const bool speed_here = v == kMelodyVoice && speed_seen_ > 0 && speeds_[speed_seen_ - 1].row == row_;
        if (speed_here || cell.note == Cell::kRelease) {
            voice.period = start + (voice.sliding ? voice.slide_per_row : 0);  // the set-speed effect holds the column
            return;
        }
        if (std::abs(std::log2(target / start)) * 12.0 < kBendTolerance) {
            if (voice.sliding) set_slide(cell, Cell::kSlideDown, 1, 0);  // a slide of no steps ends it
            voice.sliding = false;
            return;
        }
        const double distance = std::abs(target - start);
        const long most_delay = std::min<long>(15, speed_);  // at least one step a row
        const std::uint8_t delay =
            distance >= speed_ ? 1 : static_cast<std::uint8_t>(std::clamp(std::lround(speed_ / distance), 1L, most_delay));
        const std::uint64_t steps = speed_ / delay;
        const auto step = static_cast<std::uint8_t>(std::clamp<long>(std::lround(distance / static_cast<double>(steps)), 1L, 255L));
        const bool down = target > start;
        set_slide(cell, down ? Cell::kSlideDown : Cell::kSlideUp, delay, step);
        ++row_counts_.bends_written;
        voice.sliding = true;
        voice.slide_per_row = (down ? 1.0 : -1.0) * step * static_cast<double>(steps);
        voice.period = start + voice.slide_per_row;
    }

    static void set_slide(Cell& cell, std::uint8_t direction, std::uint8_t delay, std::uint8_t step) {
        cell.slide = direction;
        cell.slide_delay = delay;
        cell.slide_step = step;
    }

    // The chord's cell: its lowest note with the ornament of its shape, or a
    // lone note with the ornament off, or a release when no note is left.
    // The notes struck on this row count even if they ended on it.
    void write_chord() {
        Voice& voice = voices_[kInnerVoice];
        // The keys sounding and those struck on this row, as a shape above the lowest.
        std::bitset<kPitchCount> keys = chord_.struck;
        for (std::uint8_t key : chord_.keys) keys.set(key);
        const bool struck = chord_.struck.any();
        const std::uint8_t volume = chord_.struck_loudest();
        chord_.changed = false;
        chord_.struck.reset();
        if (keys.none()) {
            // Nothing left; a release only where a chord was written and sounds on.
            if (chord_.shown) release(kInnerVoice);
            voice.sounding = false;
            voice.carried = 0;
            chord_.shown = false;
            return;
        }
        std::size_t lowest = 0;
        while (!keys[lowest]) ++lowest;
        ChordShape shape = 1;
        for (std::size_t key = lowest + 1; key < kPitchCount; ++key) {
            if (keys[key]) shape = with_key(shape, static_cast<std::uint8_t>(lowest), static_cast<std::uint8_t>(key));
        }
        std::uint8_t ornament = 0;
        if (keys.count() > 1) {
            // Counted even where no cell follows: before the table exists every ornament is 0.
            row_chord_shape_ = shape;
            row_has_shape_ = true;
            ornament = policy_.chord_table.ornament_of(shape);
        }
        // A note left that the ornament never played: the chord sounds as it did, so no new cell.
        if (!struck && chord_.shown && voice.sounding && voice.key == lowest && ornament == chord_.ornament) return;
        row_counts_.chords_written += keys.count() > 1 ? 1 : 0;
        current_.voices[kInnerVoice] =
            Cell{static_cast<std::uint8_t>(lowest), kNoteSample, ornament, ornament == 0 && chord_.ornament_on, volume, 0};
        current_.voices[kInnerVoice].instrument = chord_instrument(keys, lowest);
        chord_.ornament_on = ornament != 0;
        chord_.ornament = ornament;
        next_.voices[kInnerVoice] = Cell{};
        voice.key = static_cast<std::uint8_t>(lowest);
        voice.written = true;
        voice.written_row = row_;
        chord_.shown = true;
        if (!voice.sounding) {
            release(kInnerVoice);  // every note of the chord ended on the row it was struck
            chord_.shown = false;
        } else if (keys.count() != chord_.keys.size()) {
            chord_.changed = true;  // some of it ended on the row it was struck: the next row plays the rest
        }
    }

    void hit_drum(const NoteEvent& hit) {
        if (!sink_open_ || !policy_.drums.on) return;
        move_to_row(grid_.row_of(hit.tick));
        const DrumKind kind = drum_kind(hit.key);
        if (drum_ && drum_->kind <= kind) {
            ++row_counts_.drums_dropped;  // one hit a row: the kick first, then the snare, then the rest
            return;
        }
        if (drum_) ++row_counts_.drums_dropped;
        drum_ = DrumHit{kind, hit.key, policy_.volumes ? volume_of(hit.velocity) : std::uint8_t{0}};
    }

    // A hit in the drum voice: over the note struck or sounding there, with
    // the sample that plays the hit and goes on as its tone; alone where
    // the voice is silent.
    void write_drum(const DrumHit& hit) {
        const std::size_t v = std::min(policy_.drums.voice, kVoiceCount - 1);
        Cell& cell = current_.voices[v];
        ++row_counts_.drums_written;
        current_.noise = drum_noise(hit.kind);
        last_release_row_ = std::max(last_release_row_, row_);  // the song lasts to its last hit
        any_release_ = true;
        if (cell.note < Cell::kRelease) {
            cell.sample = drum_sample(hit.kind, true);
            cell.instrument = kNoInstrument;  // the hit's sample goes on as the note's tone
            return;
        }
        if (voices_[v].sounding) {
            cell = Cell{low_key(v), drum_sample(hit.kind, true), 0, false, 0, 0};
            return;
        }
        const bool ornament_on = plays_chords(v) && chord_.ornament_on;
        cell = Cell{drum_note(hit.kind, hit.key), drum_sample(hit.kind, false), 0, ornament_on, hit.volume, 0};
        if (plays_chords(v)) chord_.ornament_on = false;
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
    // Every sounding note, even one whose voice another note took: its
    // note-off is still its own.
    std::unordered_map<NoteId, SoundingNote> sounding_;
    std::array<std::uint32_t, kPitchCount> keys_sounding_{};  // notes of sounding_ by key
    // The note-ons of the current tick, and its note-offs that ended no
    // note sounding before it (and track ends): within a tick, notes end
    // before notes start, whatever order the file gives them.
    std::vector<HeldStart> held_starts_;
    std::vector<NoteEvent> held_ends_;
    std::vector<std::uint8_t> tick_keys_;
    std::vector<NoteId> tick_ids_;  // the notes struck at this tick
    ChordNotes chord_;
    std::optional<DrumHit> drum_;  // the hit of the current row
    std::array<ChannelState, kChannelCount> channels_{};
    // Of the current row: counted into the result when the sink takes it.
    RowCounts row_counts_;
    ChordShape row_chord_shape_ = 0;  // of its chord
    bool row_has_shape_ = false;
    std::uint8_t speed_ = 6;
    std::size_t speed_seen_ = 0;  // speed changes up to the current row
    std::vector<NoteId> ended_;
    std::vector<NoteId> moved_;  // the notes a voice carries that move aside
    TrackerRows result_;
};

}  // namespace

TrackerRows build_tracker_rows(const NoteSource& source, const Grid& grid, const NotePolicy& policy,
                               const std::vector<SpeedChange>& speed_changes, const RowSink& sink) {
    TrackerRowBuilder builder(grid, policy, speed_changes, sink);
    for (NoteEvent event; builder.open() && source(event);) builder.add(event);
    return builder.finish();
}

}  // namespace quellaro
