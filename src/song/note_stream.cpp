/*
 * Turns the channel messages of each track into NoteEvents and merges the tracks by tick.
 * TrackNotes keeps a running tick and drops what the policy does not ask for; MergedNotes holds
 * one pending event per track and a binary heap that brings the earliest to the top. Program
 * changes pass through the heap like other events, so they take effect in song order across tracks
 * before MergedNotes::next absorbs them. Reading goes forward only.
 */
#include "song/note_stream.hpp"

#include <algorithm>
#include <utility>

namespace quellaro {

namespace {

constexpr std::int32_t kControlChange = 0xB0;
constexpr std::int32_t kProgramChange = 0xC0;
constexpr std::int32_t kPitchBend = 0xE0;

}  // namespace

// Data entry belongs with the parameter number controllers: its value means nothing without the
// parameter selected before it.
bool is_expression_controller(std::uint8_t controller) {
    switch (controller) {
        case kDataEntry:
        case kChannelVolume:
        case kExpression:
        case kDataEntryFine:
        case kSustainPedal:
        case kNonRegisteredFine:
        case kNonRegistered:
        case kRegisteredFine:
        case kRegistered: return true;
        default: return false;
    }
}

// A controller or pitch bend of a taken channel, when the stream carries them.
bool TrackNotes::expression_event(const MidiEvent& event, NoteEvent& note) const {
    if (!policy_.expression || !takes_channel(policy_.channels, event.channel) || event.data1 > 127 || event.data2 > 127) {
        return false;
    }
    // Bend is the assumption, a listed controller replaces it, and other kinds leave before note
    // is written.
    NoteEvent::Kind kind = NoteEvent::Kind::bend;
    if (event.kind == kControlChange) {
        if (!is_expression_controller(static_cast<std::uint8_t>(event.data1))) return false;
        kind = NoteEvent::Kind::controller;
    } else if (event.kind != kPitchBend) {
        return false;
    }
    note = NoteEvent{tick_, kind, index_, static_cast<std::uint8_t>(event.channel), static_cast<std::uint8_t>(event.data1),
                     static_cast<std::uint8_t>(event.data2)};
    return true;
}

// A program change of a taken channel, when the stream carries programs.
bool TrackNotes::program_event(const MidiEvent& event, NoteEvent& note) const {
    if (!policy_.programs || event.kind != kProgramChange || !takes_channel(policy_.channels, event.channel) ||
        event.data1 < 0 || event.data1 > 127) {
        return false;
    }
    note = NoteEvent{tick_, NoteEvent::Kind::program, index_, static_cast<std::uint8_t>(event.channel),
                     static_cast<std::uint8_t>(event.data1), 0};
    return true;
}

// The note event a channel message makes, if any.
bool TrackNotes::note_of(const MidiEvent& event, NoteEvent& note) const {
    if (expression_event(event, note) || program_event(event, note)) return true;
    const bool start = is_note_start(event);
    if (!start && !is_note_end(event)) return false;
    // The delta is 0 because next has already added it to tick_. The status byte is put together
    // again, such as 0x90 | 3 = 0x93, so that both decoding paths share note_message.
    const ChannelMessage message{0, static_cast<std::uint8_t>(event.kind | event.channel),
                                 static_cast<std::uint8_t>(event.data1), static_cast<std::uint8_t>(event.data2)};
    return note_message(message, start, note);
}

// A note-on or note-off: a start or end of a taken channel, or a drum hit.
bool TrackNotes::note_message(const ChannelMessage& message, bool start, NoteEvent& note) const {
    const std::uint8_t channel = message.status & 0x0Fu;
    if (message.data1 > 127) return false;
    NoteEvent::Kind kind = start ? NoteEvent::Kind::start : NoteEvent::Kind::end;
    // On a channel not taken just the note-ons of the drum channel can pass, so a drum hit never
    // gets a matching end.
    if (!takes_channel(policy_.channels, channel)) {
        if (!start || !policy_.drums || channel != kDrumChannel) return false;
        kind = NoteEvent::Kind::drum;
    }
    note = NoteEvent{tick_, kind, index_, channel, message.data1, start ? message.data2 : std::uint8_t{0}};
    return true;
}

// Notes straight from their bytes, the commonest events; the rest through the full decoder.
bool TrackNotes::next(NoteEvent& note) {
    for (;;) {
        if (ChannelMessage message; reader_.next_common(message)) {
            // Time moves on before any filtering, so a dropped event still counts: one dropped at
            // +10 and then a note at +5 put the note 15 ticks on.
            tick_ += message.delta;
            if (const std::uint32_t kind = message.status & 0xF0u; kind == kNoteOn || kind == kNoteOff) {
                // A note-on with velocity 0 is a note end, as MIDI defines it.
                if (note_message(message, kind == kNoteOn && message.data2 != 0, note)) return true;
                continue;
            }
            const MidiEvent event{static_cast<std::int32_t>(message.delta), message.status & 0xF0, message.status & 0x0F,
                                  message.data1, message.data2, 0, 0};
            if (note_of(event, note)) return true;
            continue;
        }
        MidiEvent event;
        if (!reader_.next(event)) break;
        // A negative delta counts as 0, so ticks never run backwards, which the merge relies on.
        tick_ += static_cast<std::uint32_t>(std::max(event.delta, 0));
        if (event.kind >= kNoteOff && event.kind < kSystem && note_of(event, note)) return true;
    }
    // The flag lets the track's end out once, at the tick reached; later calls return false.
    if (ended_) return false;
    ended_ = true;
    note = NoteEvent{tick_, NoteEvent::Kind::track_end, index_, 0, 0, 0};
    return true;
}

MergedNotes::MergedNotes(const MidiFile& file, const std::vector<std::size_t>& tracks, StreamPolicy policy) {
    heads_.reserve(tracks.size());
    for (std::size_t track : tracks) {
        if (track >= file.tracks.size()) continue;
        // A head's index follows the order of the list and settles ties between equal ticks. The
        // heap refers to heads by index, which stays good when the vector grows.
        heads_.push_back(Head{TrackNotes(track_data(file, file.tracks[track]), static_cast<std::uint16_t>(track), policy), {}});
        if (heads_.back().notes.next(heads_.back().next)) {
            heap_.push_back(Entry{heads_.back().next.tick, heads_.size() - 1});
        } else {
            heads_.pop_back();
        }
    }
    // Standard heaps keep the greatest element in front, so comparing with later puts the earliest
    // there.
    std::make_heap(heap_.begin(), heap_.end(), later);
}

// Program changes set their channel's program and go no further.
bool MergedNotes::next(NoteEvent& note) {
    while (next_event(note)) {
        if (note.kind == NoteEvent::Kind::program) {
            // At one tick the list order decides: a change in the first track applies to a start
            // in the second at that tick, but not the other way round.
            programs_[note.channel & 0x0F] = note.key;
            continue;
        }
        if (note.kind == NoteEvent::Kind::start) note.program = programs_[note.channel & 0x0F];
        return true;
    }
    return false;
}

bool MergedNotes::next_event(NoteEvent& note) {
    if (heap_.empty()) return false;
    Head& head = heads_[heap_.front().head];
    // Copied out first, because the read below overwrites head.next.
    note = head.next;
    if (!head.notes.next(head.next)) {
        // Only the heap entry goes when a track runs out. Its head stays in heads_, so the other
        // entries' indices still hold.
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
        return true;
    }
    heap_.front().tick = head.next.tick;
    settle_top();
    return true;
}

// The top head's next event came later: moves it down to its place. A track
// whose events come in runs stays on top after one or two comparisons.
void MergedNotes::settle_top() {
    const std::size_t size = heap_.size();
    for (std::size_t i = 0;;) {
        const std::size_t left = 2 * i + 1;
        if (left >= size) return;
        const std::size_t right = left + 1;
        // The earlier child has to be the one to rise, or it would end up below a later sibling.
        // With ticks 50, 20, 30 the 20 rises and the 50 takes its place, where it has no children
        // left and the loop ends.
        const std::size_t child = right < size && earlier(heap_[right], heap_[left]) ? right : left;
        if (!earlier(heap_[child], heap_[i])) return;
        std::swap(heap_[child], heap_[i]);
        i = child;
    }
}

}  // namespace quellaro
