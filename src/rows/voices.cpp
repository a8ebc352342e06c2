#include "rows/voices.hpp"

#include <algorithm>

namespace quellaro {

void Voices::start_note(const NoteEvent& note) {
    if (restrike_own(note)) return;
    const NoteId id = note_id(note);
    const Part part = choice_.part_of(note.key);
    const std::size_t joined = choice_.voice_sounding_key(note, part);
    if (joined != kNoVoice) {
        join(joined, note);
        return;
    }
    const std::size_t v = choice_.voice_for(note, part);
    if (v == kNoVoice) {
        // No voice can take it: never written, but it sounds, so that its note-off is its own.
        rows_.add_replaced();
        sound(id, SoundingNote{});
        return;
    }
    take(v, note);
}

// The same track and channel strike a sounding key again: the old note
// ends here. True when the new note has found its voice.
bool Voices::restrike_own(const NoteEvent& note) {
    const NoteId id = note_id(note);
    const std::size_t v = silence(id);
    if (v == kNotSounding || v == kNoVoice) return false;
    if (!chord_.plays(v)) {
        if (voices_[v].carried == 1) {
            take(v, note);
            return true;
        }
        --voices_[v].carried;
        return false;
    }
    // Struck again in the chord: the key stays in it, its new note in place of the old,
    // unless it is now the melody or the bass; struck twice on one row, the row's cell
    // holds one of them.
    --voices_[v].carried;
    chord_.remove(note.key);
    const Part part = choice_.part_of(note.key);
    if (!(part.top && choice_.can_take_part(kMelodyVoice, note)) && !(part.bottom && choice_.can_take_part(kBassVoice, note))) {
        // Struck on this row by another track or channel first, it doubles that note.
        const bool again = chord_.struck(note.key);
        const bool own = chord_.struck_by(note.key) == id;
        rows_.add_replaced(again && own ? 1 : 0);
        join_chord(note, again && !own);
        return true;
    }
    if (!chord_.carries(note.key) && chord_.struck(note.key)) {
        // It leaves the chord: struck there on this row by the old note, that one is never heard.
        rows_.add_replaced(chord_.struck_by(note.key) == id ? 1 : 0);
        chord_.unstrike(note.key);
    }
    if (voices_[v].carried == 0) end_voice(v);
    return false;
}

// The voice carrying a sounding note; kNoVoice when another note took it.
std::size_t Voices::carrier(const SoundingNote& note) const {
    if (note.voice == kNoVoice) return kNoVoice;
    const Voice& voice = voices_[note.voice];
    return voice.sounding && voice.serial == note.serial ? note.voice : kNoVoice;
}

// The note takes voice v, cutting what it sounds or replacing what was
// written there on this row.
void Voices::take(std::size_t v, const NoteEvent& note) {
    if (chord_.plays(v)) {
        join_chord(note, false);
        return;
    }
    move_aside(v, note);
    Voice& voice = voices_[v];
    if (voice.sounding && voice.cut_here) {
        // Cut once where they moved from: a note is counted as cut once.
    } else if (voice.sounding && voice.start_row != rows_.row()) {
        ++rows_.counts().notes_cut;  // heard from an earlier row, though written again on this one
    } else if (voice.written) {
        rows_.add_replaced();
    }
    const NoteId id = note_id(note);
    voice = Voice{true, note.key, note.track, id, rows_.row(), rows_.row(), true, ++serial_, 1, 0};
    expression_.restart(v);
    sound(id, SoundingNote{v, voice.serial});
    write(v, note);
}

// The notes written on this row that still sound in voice v, which a new
// note takes, move to a free voice, or into the chord: replaced there
// they would go unheard.
void Voices::move_aside(std::size_t v, const NoteEvent& taker) {
    const Voice& voice = voices_[v];
    if (!voice.sounding || !voice.written || !find_carried(v, taker)) return;
    const bool pinned = std::any_of(moved_.begin(), moved_.end(), [this](NoteId id) { return choice_.pinned_voice(track_of(id)); });
    if (pinned) return;
    const std::size_t to = choice_.spare_voice(v, taker, moved_);
    if (to == kNoVoice) return;
    bool cut = false;
    for (NoteId id : moved_) {
        SoundingNote* found = sounding_.find(id);
        // One heard from an earlier row is cut in its voice, though it sounds on in another.
        cut = cut || found->struck_row != rows_.row();
        rows_.counts().notes_cut += found->struck_row != rows_.row() ? 1 : 0;
        if (chord_.plays(to)) {
            // The note keeps its own channel; its cell moves as loud as it was written, as it would to another voice.
            join_chord(NoteEvent{tick_.tick, NoteEvent::Kind::start, track_of(id), channel_of(id), voice.key,
                                 expression_.velocity(v), voice.program},
                       false, expression_.channel(v));
        } else {
            found->voice = to;
        }
    }
    if (!chord_.plays(to)) {
        voices_[to] = voice;
        voices_[to].cut_here = cut;
        expression_.copy_voice(v, to);
        rows_.cell(to) = rows_.cell(v);
        rows_.next_cell(to) = rows_.next_cell(v);
    }
    voices_[v].sounding = false;
    voices_[v].written = false;
    voices_[v].carried = 0;
}

// Collects in moved_ the notes voice v carries, in the order of their
// ids; false when there are none or the taker is one of them.
bool Voices::find_carried(std::size_t v, const NoteEvent& taker) {
    moved_.clear();
    const Voice& voice = voices_[v];
    const SoundingNote* own = sounding_.find(voice.id);
    if (voice.carried == 1 && own && carrier(*own) == v) {
        moved_.push_back(voice.id);  // the note that took the voice, alone there
    } else {
        sounding_.for_each([&](NoteId id, const SoundingNote& note) {
            if (carrier(note) == v) moved_.push_back(id);
        });
        std::sort(moved_.begin(), moved_.end());
    }
    return !moved_.empty() && std::find(moved_.begin(), moved_.end(), note_id(taker)) == moved_.end();
}

// The note is carried by voice v, which sounds its key already: written
// again on a later row, and released when the last of its notes ends.
void Voices::join(std::size_t v, const NoteEvent& note) {
    if (chord_.plays(v)) {
        // A key its own track and channel struck and ended on this row is no doubling.
        join_chord(note, chord_.carries(note.key) || chord_.struck_by(note.key) != note_id(note));
        return;
    }
    Voice& voice = voices_[v];
    const NoteId id = note_id(note);
    // A key its own track and channel struck and ended on this row is no doubling: its
    // new strike shares the row's cell, never written on its own. Nor is a voice whose
    // one note is struck again at this tick: that note ends here, before this one starts.
    // That one note is the voice's own only while it sounds there: once it ended, the
    // voice carries a note that joined it, and this one doubles that.
    const SoundingNote* own = sounding_.find(voice.id);
    const bool restruck_here = voice.carried == 1 && voice.id != id && voice.struck_tick != tick_.tick &&
                               own != nullptr && carrier(*own) == v &&
                               std::find(tick_.ids.begin(), tick_.ids.end(), voice.id) != tick_.ids.end();
    if (!restruck_here) {
        if (voice.sounding || voice.id != id) {
            ++notes_doubled_;
        } else {
            rows_.add_replaced();
        }
    }
    if (!voice.sounding) {
        // Its note ended on this row: this one sounds on in the voice.
        voice.sounding = true;
        voice.carried = 0;
    }
    ++voice.carried;
    voice.struck_tick = tick_.tick;
    sound(id, SoundingNote{v, voice.serial});
    if (!voice.written) {
        voice.written = true;
        voice.written_row = rows_.row();
        write(v, note);
    } else {
        rows_.next_cell(v) = Cell{};  // a release due from the note written here is void
    }
}

// The note joins the chord of voice 2; its cell is written when the row closes. Its
// velocity is taken on the levels of its own channel, or of `level_channel`.
void Voices::join_chord(const NoteEvent& note, bool doubled, std::optional<std::uint8_t> level_channel) {
    Voice& voice = voices_[kInnerVoice];
    if (!voice.sounding) {
        voice.sounding = true;
        voice.serial = ++serial_;
        voice.carried = 0;
    }
    notes_doubled_ += doubled ? 1 : 0;
    ++voice.carried;
    const NoteId id = note_id(note);
    sound(id, SoundingNote{kInnerVoice, voice.serial});
    const std::uint8_t channel = level_channel.value_or(note.channel);
    const std::uint8_t volume = expression_.volume_on_channel(note.velocity, channel);
    if (chord_.strike(note.key, id, volume, family_of_note(note.channel, note.program))) {
        expression_.follow_note(kInnerVoice, note.velocity, channel, volume);
    }
}

void Voices::write(std::size_t v, const NoteEvent& note) {
    const std::uint8_t volume = expression_.volume_of_note(note);
    voices_[v].struck_tick = tick_.tick;
    voices_[v].program = note.program;
    expression_.follow_note(v, note.velocity, note.channel, volume);
    rows_.cell(v) = Cell{note.key, kNoteSample, 0, false, volume, 0};
    rows_.cell(v).instrument = instrument_of_note(note);
    rows_.next_cell(v) = Cell{};  // a release due from a short note that held this voice is void
}

std::uint8_t Voices::instrument_of_note(const NoteEvent& note) const {
    return instruments_ ? instrument_of(family_of_note(note.channel, note.program), false) : kNoInstrument;
}

std::size_t Voices::silence(NoteId id) {
    SoundingNote ended;
    if (!sounding_.silence(id, ended)) return kNotSounding;
    return carrier(ended);
}

void Voices::end_in_voice(std::size_t v, NoteId id) {
    if (chord_.plays(v)) chord_.remove(key_of(id));
    if (--voices_[v].carried == 0) end_voice(v);
}

std::optional<bool> Voices::hold(NoteId id) {
    SoundingNote* found = sounding_.find(id);
    if (!found) return std::nullopt;
    const bool newly = !found->held;
    found->held = true;
    return newly;
}

void Voices::notes_of_track(std::uint16_t track, std::vector<NoteId>& out) const {
    out.clear();
    sounding_.for_each([&](NoteId id, const SoundingNote&) {
        if (track_of(id) == track) out.push_back(id);
    });
}

void Voices::held_notes(std::uint8_t channel, std::vector<NoteId>& out) const {
    out.clear();
    sounding_.for_each([&](NoteId id, const SoundingNote& note) {
        if (note.held && channel_of(id) == channel) out.push_back(id);
    });
}

bool Voices::any_sounding() const {
    return std::any_of(voices_.begin(), voices_.end(), [](const Voice& voice) { return voice.sounding; });
}

void Voices::new_row() {
    for (Voice& voice : voices_) {
        voice.written = false;
        voice.cut_here = false;
    }
}

void Voices::cut(std::size_t v) {
    Voice& voice = voices_[v];
    if (!voice.sounding) return;
    ++rows_.counts().notes_cut;
    // Its notes' ends then find no voice that carries them.
    voice.sounding = false;
    voice.carried = 0;
}

void Voices::end_all() {
    for (std::size_t v = 0; v < kVoiceCount; ++v) {
        if (voices_[v].sounding) end_voice(v);
    }
}

// A voice whose last note ended: released now, or for the chord voice when its row closes.
void Voices::end_voice(std::size_t v) {
    if (chord_.plays(v)) {
        voices_[v].sounding = false;
        voices_[v].carried = 0;
        chord_.mark_changed();
        return;
    }
    release(v);
}

std::optional<ChordVoice::Gathered> Voices::close_chord(bool drum_over) {
    Voice& voice = voices_[kInnerVoice];
    bool release_now = false;
    const std::optional<ChordVoice::Gathered> row =
        chord_.close_row(voice.sounding, voice.key, drum_over, rows_, release_now);
    if (!row) {
        if (release_now) release(kInnerVoice);
        voice.sounding = false;
        voice.carried = 0;
        return std::nullopt;
    }
    // Written anew or playing on, the voice plays the chord's lowest note.
    voice.key = row->lowest;
    voice.written = true;
    voice.written_row = rows_.row();
    if (!voice.sounding) release(kInnerVoice);  // every note of the chord ended on the row it was struck
    return row;
}

// Ends the note of voice v on the current row: a release there, or on
// the next row when its cell was written on this one.
void Voices::release(std::size_t v) {
    Voice& voice = voices_[v];
    voice.sounding = false;
    voice.carried = 0;
    const bool short_note = voice.written_row == rows_.row();
    (short_note ? rows_.next_cell(v) : rows_.cell(v)) = Cell{Cell::kRelease, 0, 0, false, 0, 0};
    rows_.lasts_until(short_note ? rows_.row() + 1 : rows_.row());
}

}  // namespace quellaro
