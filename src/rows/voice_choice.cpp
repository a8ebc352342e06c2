#include "rows/voice_choice.hpp"

#include <algorithm>

namespace quellaro {

// Against every note that sounds, carried by a voice or not, and those
// that start at this tick.
Part VoiceChoice::part_of(std::uint8_t key) const {
    std::uint8_t lowest = key;
    std::uint8_t highest = key;
    const std::size_t others = tick_.keys.size() - 1 + sounding_.size();
    if (!tick_.keys.empty()) {
        lowest = std::min(lowest, tick_.lowest);
        highest = std::max(highest, tick_.highest);
    }
    if (!sounding_.empty()) {
        lowest = std::min(lowest, sounding_.lowest_key());
        highest = std::max(highest, sounding_.highest_key());
    }
    return Part{key == highest, others > 0 && key == lowest};
}

// The voice that sounds this key, or wrote it on this row: not for a
// pinned track's note, nor for a melody or bass note whose key the inner
// voice holds when it can take its part's voice; a bass note joins that
// voice instead where it sounds the key already. Where two voices sound
// the key, the first of them in voice order (1, 2, 3) that the note may
// join carries it: a chord of voice 2 before the bass of voice 3.
std::size_t VoiceChoice::voice_sounding_key(const NoteEvent& note, const Part& part) const {
    if (pinned_voice(note.track)) return kNoVoice;
    for (std::size_t v = 0; v < kVoiceCount; ++v) {
        const Voice& voice = voices_[v];
        const bool holds = chord_.plays(v) ? chord_.holds(note.key) : voice.holds(note.key);
        if (!holds || pinned_to_other(v, note.track)) continue;
        // An inner note belongs in the chord, not with a melody or bass note that ended.
        if (!voice.sounding && !part.top && !part.bottom && chord_.plays(kInnerVoice) && v != kInnerVoice) continue;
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
bool VoiceChoice::others_need(std::size_t part_voice, const NoteEvent& note) const {
    if (chord_.plays(kInnerVoice)) return false;  // the chord takes every other note
    const std::vector<std::uint8_t>& keys = tick_.keys;
    std::size_t wanted = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint8_t key = keys[i];
        if (key == note.key || std::find(keys.begin(), keys.begin() + i, key) != keys.begin() + i) continue;
        const bool held =
            std::any_of(voices_.begin(), voices_.end(), [key](const Voice& voice) { return voice.holds(key); });
        wanted += held ? 0 : 1;
    }
    std::size_t free = 0;
    for (std::size_t v = 0; v < kVoiceCount; ++v) free += v != part_voice && is_free(v) ? 1 : 0;
    return wanted > free;
}

// Voice v is the part's own for a new melody or bass note: free, or
// holding the melody (or bass) until now, which the new note follows.
bool VoiceChoice::can_take_part(std::size_t v, const NoteEvent& note) const {
    if (pinned_to_other(v, note.track)) return false;
    if (is_free(v)) return true;
    const Voice& held = voices_[v];
    // A note struck at this very tick is no melody (or bass) until now: it keeps its voice.
    if (!held.sounding || (held.written && held.struck_tick == tick_.tick)) return false;
    for (std::size_t other = 0; other < kVoiceCount; ++other) {
        if (!voices_[other].sounding) continue;
        if (v == kMelodyVoice ? high_key(other) > held.key : low_key(other) < held.key) return false;
    }
    return true;
}

std::size_t VoiceChoice::voice_for(const NoteEvent& note, const Part& part) const {
    if (const auto pinned = pinned_voice(note.track)) return *pinned;
    if (policy_.voices == VoiceRule::parts) {
        if (part.top && can_take_part(kMelodyVoice, note)) return kMelodyVoice;
        if (part.bottom && can_take_part(kBassVoice, note)) return kBassVoice;
        // As struck, an inner note fits in a free outer voice, held there as a
        // note; not where the drums play, whose hits would strike it again.
        const bool drums_there = policy_.drums.on && std::min(policy_.drums.voice, kVoiceCount - 1) == kMelodyVoice;
        if (policy_.chords == ChordRule::as_struck && chord_.plays(kInnerVoice) && tick_.keys.size() == 1 && !drums_there) {
            for (std::size_t v : {kMelodyVoice}) {
                if (is_free(v) && !pinned_to_other(v, note.track)) return v;
            }
        }
        if (chord_.plays(kInnerVoice)) return kInnerVoice;  // the chord takes every other note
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

std::array<std::size_t, kVoiceCount> VoiceChoice::free_voice_order(const Part& part) const {
    if (policy_.voices == VoiceRule::lowest) return {0, 1, 2};
    if (part.bottom) return {kInnerVoice, kBassVoice, kMelodyVoice};
    return {kInnerVoice, kMelodyVoice, kBassVoice};
}

// The voice of the oldest sounding note that is neither the lowest nor the
// highest of the sounding notes and the new one; kNoVoice if none.
std::size_t VoiceChoice::oldest_inner_voice(const NoteEvent& note) const {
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

// The bass voice first when the taker is now the lowest, else the inner one.
std::size_t VoiceChoice::spare_voice(std::size_t v, const NoteEvent& taker, const std::vector<NoteId>& moved) const {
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
        const bool open = to != v && (is_free(to) || chord_.plays(to));
        const bool allowed = std::none_of(moved.begin(), moved.end(), [&](NoteId id) { return pinned_to_other(to, track_of(id)); });
        if (open && allowed) return to;
    }
    return kNoVoice;
}

}  // namespace quellaro
