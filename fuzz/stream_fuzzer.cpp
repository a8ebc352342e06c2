// libFuzzer target: the song scan and plan, and the merged note stream.
//
// Input: any bytes. A file that loads is used as it is; other bytes are
// made into a format-1 file whose division is their first two bytes and
// whose tracks are the rest, cut after each end-of-track event (at most 16
// tracks). The last bytes choose, from the end: the taken channels (two
// bytes), then a byte of flags (bit 0 drums, bit 1 expression, bits 2-3 the
// track choice, bits 4-5 how many tracks are listed, bit 6 programs), then the listed
// tracks and the track whose timing a format-2 scan takes.
//
// Checked: each track's TrackNotes walk is the decoder's events filtered as
// the stream policy says, in tick order, its track end last at the track's
// length; MergedNotes yields every event of the walks of the tracks named
// exactly once, by tick, ties in list order and then each track's own order,
// with the program changes kept as each channel's program on its later starts,
// and NoteFeed, reading it ahead in blocks, gives the same;
// the scan agrees with the walks (note counts per channel, pitch range,
// length), the track choice refuses only what it must, combined figures
// are the sums, and the grid, speed, speed changes and pattern length are
// in their ranges; and --list says each track's note count as scanned.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/tracker_conversion.hpp"
#include "midi/midi_file.hpp"
#include "midi/track_decoder.hpp"
#include "song/note_feed.hpp"
#include "song/note_stream.hpp"
#include "song/song_info.hpp"
#include "song/row_timing.hpp"
#include "song/song_plan.hpp"

namespace {

using namespace quellaro;

constexpr std::size_t kMaxAssembledTracks = 16;
constexpr std::string_view kEndOfTrack = "\xFF\x2F\x00";
// These hold the status with its channel nibble at 0, because event.kind is compared with them
// whole while the channel is read from event.channel.
constexpr std::int32_t kControlChange = 0xB0;
constexpr std::int32_t kProgramChange = 0xC0;
constexpr std::int32_t kPitchBend = 0xE0;

// Aborting is how a broken check reaches libFuzzer, which then reports the input as a crash. The
// number printed is the index or value under test, or 0 where a check passes none.
[[noreturn]] void fail(const char* what, std::size_t at = 0) {
    std::fprintf(stderr, "broken promise: %s (%zu)\n", what, at);
    std::abort();
}

// Unlike assert, this still checks when NDEBUG is defined. Its arguments are evaluated before the
// test, so none of them may index with a value this same call is meant to bound.
void expect(bool holds, const char* what, std::size_t at = 0) {
    if (!holds) fail(what, at);
}

// The program is compared too: a single track's walk must leave it at its default, and check_merge
// fills it in on the expected side.
bool same_note(const NoteEvent& a, const NoteEvent& b) {
    return a.tick == b.tick && a.kind == b.kind && a.track == b.track && a.channel == b.channel && a.key == b.key &&
           a.velocity == b.velocity && a.program == b.program;
}

// The input's choices, read from its end.
struct Choices {
    StreamPolicy stream;
    TrackChoice choice = TrackChoice::song;
    // Entries may repeat or lie past the last track. check_merge expects stray ones to be skipped,
    // while check_choice expects a refusal when the list is the choice made.
    std::vector<std::size_t> listed;
    // Holds a raw byte, 0 to 255; check_song reduces it modulo the track count before use.
    std::size_t converted = 0;
};

// Reads without removing anything, so the same bytes are also part of the file under test. Flags
// of 0x35, for instance, give drums on, expression and programs off, track choice 1 and four
// listed tracks; those four are then the 4th to 7th bytes from the end and converted is the 8th.
Choices take_choices(const std::uint8_t* data, std::size_t size) {
    // Bytes missing from a short input read as 0, so an empty input takes no channels and lists
    // track 0 alone.
    const auto from_end = [&](std::size_t i) -> std::uint8_t { return i < size ? data[size - 1 - i] : 0; };
    Choices choices;
    choices.stream.channels = static_cast<ChannelMask>(from_end(1) << 8 | from_end(0));
    const std::uint8_t flags = from_end(2);
    choices.stream.drums = (flags & 1u) != 0;
    choices.stream.expression = (flags & 2u) != 0;
    choices.stream.programs = (flags & 0x40u) != 0;
    choices.choice = static_cast<TrackChoice>((flags >> 2) & 3u);
    const std::size_t listed = 1 + ((flags >> 4) & 3u);
    // The remainder runs from 0 to 17, so even a file of 16 tracks can be asked for one it lacks:
    // a byte of 35 lists track 17.
    for (std::size_t i = 0; i < listed; ++i) choices.listed.push_back(from_end(3 + i) % (kMaxAssembledTracks + 2));
    choices.converted = from_end(3 + listed);
    return choices;
}

// Big-endian, as MIDI chunk lengths are stored: 6 becomes 00 00 00 06.
void append_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A format-1 file of the input's bytes, as described above.
std::string assembled_file(std::string_view bytes) {
    // An input under two bytes goes wholly to the division and leaves no tracks; the incomplete
    // division is then replaced when the header is written.
    const std::string_view division = bytes.substr(0, std::min<std::size_t>(bytes.size(), 2));
    std::string_view rest = bytes.substr(division.size());
    std::vector<std::string_view> bodies;
    while (!rest.empty() && bodies.size() < kMaxAssembledTracks) {
        // The sixteenth body takes all that is left without searching, so the track limit drops no
        // input bytes.
        const std::size_t end = bodies.size() + 1 == kMaxAssembledTracks ? std::string_view::npos : rest.find(kEndOfTrack);
        const std::size_t length = end == std::string_view::npos ? rest.size() : end + kEndOfTrack.size();
        bodies.push_back(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    std::string file = "MThd";
    append_u32(file, 6);
    // The count fits in the low byte under a fixed zero high byte because there are at most 16
    // bodies.
    file.append({'\0', '\1', '\0', static_cast<char>(bodies.size())});
    // The explicit length keeps the leading zero byte; read as a plain C string, the literal would
    // be empty. The default is 96 ticks per quarter note.
    file.append(division.size() == 2 ? std::string(division) : std::string("\0\x60", 2));
    for (std::string_view body : bodies) {
        file.append("MTrk");
        append_u32(file, static_cast<std::uint32_t>(body.size()));
        file.append(body);
    }
    return file;
}

// What TrackNotes should yield for one decoded event; false for nothing.
bool expected_note(const MidiEvent& event, std::uint64_t tick, std::uint16_t track, const StreamPolicy& policy,
                   NoteEvent& note) {
    const bool taken = takes_channel(policy.channels, event.channel);
    const bool data = event.data1 >= 0 && event.data1 <= 127 && event.data2 >= 0 && event.data2 <= 127;
    // Filled in before the event is known to count, with its data narrowed to bytes, so note means
    // something only when the function returns true.
    note = NoteEvent{tick, NoteEvent::Kind::start, track, static_cast<std::uint8_t>(event.channel),
                     static_cast<std::uint8_t>(event.data1), static_cast<std::uint8_t>(event.data2)};
    if (policy.expression && taken && data) {
        if (event.kind == kControlChange && is_expression_controller(note.key)) {
            note.kind = NoteEvent::Kind::controller;
            return true;
        }
        if (event.kind == kPitchBend) {
            note.kind = NoteEvent::Kind::bend;
            return true;
        }
    }
    if (policy.programs && taken && event.kind == kProgramChange && event.data1 >= 0 && event.data1 <= 127) {
        note.kind = NoteEvent::Kind::program;
        // A program change has a single data byte, so velocity is cleared rather than left at
        // whatever data2 held.
        note.velocity = 0;
        return true;
    }
    if (is_note_start(event)) {
        // A taken channel wins over the drum flag: if the mask includes the drum channel its hits
        // are plain starts, and only when the mask leaves it out can they become drum events.
        if (taken) return true;
        note.kind = NoteEvent::Kind::drum;
        return policy.drums && event.channel == static_cast<std::int32_t>(kDrumChannel);
    }
    // Ends on untaken channels are dropped even with drums on, so a drum event has no matching end
    // in the walk.
    if (!is_note_end(event) || event.data1 > 127 || !taken) return false;
    note.kind = NoteEvent::Kind::end;
    note.velocity = 0;
    return true;
}

// A track's walk as the decoder's events say it should be.
std::vector<NoteEvent> expected_walk(std::string_view track, std::uint16_t index, const StreamPolicy& policy) {
    std::vector<NoteEvent> notes;
    std::uint64_t tick = 0;
    for (const MidiEvent& event : decode_track(track)) {
        // Time advances for skipped events too. With deltas of 10 and 20 and only the second event
        // taken, its tick is 30.
        tick += static_cast<std::uint64_t>(event.delta);
        NoteEvent note;
        if (expected_note(event, tick, index, policy, note)) notes.push_back(note);
    }
    // Added even when no event was taken, so an expected walk is never empty. check_walk holds the
    // real walk to the same size, which lets other checks read a track's length from back().
    notes.push_back(NoteEvent{tick, NoteEvent::Kind::track_end, index, 0, 0, 0});
    return notes;
}

std::vector<NoteEvent> walk(std::string_view track, std::uint16_t index, const StreamPolicy& policy) {
    std::vector<NoteEvent> notes;
    TrackNotes reader(track, index, policy);
    // One NoteEvent is passed to each call, so a field that next leaves unwritten keeps the
    // previous event's value and can surface as a mismatch in same_note.
    for (NoteEvent note; reader.next(note);) notes.push_back(note);
    NoteEvent after;
    expect(!reader.next(after), "a walk that ended stays ended");
    return notes;
}

void check_walk(const std::vector<NoteEvent>& notes, const std::vector<NoteEvent>& expected, std::size_t track) {
    // Must come first, because the loop uses one index for both vectors.
    expect(notes.size() == expected.size(), "a walk yields the events the policy takes", track);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        expect(same_note(notes[i], expected[i]), "a walk's event", i);
        expect(i == 0 || notes[i - 1].tick <= notes[i].tick, "a walk in tick order", i);
        expect((notes[i].kind == NoteEvent::Kind::track_end) == (i + 1 == notes.size()), "the track end last", i);
    }
}

// The scan's counts of a track against its walk with every channel and no expression.
void check_scan_of_walk(const TrackInfo& info, const std::vector<NoteEvent>& all, ChannelMask channels,
                        std::size_t track) {
    std::array<std::uint64_t, kChannelCount> starts{};
    // -1 stands for a track without notes, since 0 is a valid key.
    std::int32_t lowest = -1, highest = -1;
    for (const NoteEvent& note : all) {
        if (note.kind != NoteEvent::Kind::start) continue;
        ++starts[note.channel];
        lowest = lowest < 0 ? note.key : std::min<std::int32_t>(lowest, note.key);
        highest = std::max<std::int32_t>(highest, note.key);
    }
    expect(starts == info.note_ons, "the scan's note-ons per channel", track);
    // The counts per channel cover all channels, while taken_notes covers only those in the mask,
    // so it is compared with the count for that mask.
    expect(info.taken_notes == info.note_count(channels), "the scan's taken notes", track);
    expect(info.lowest == lowest && info.highest == highest, "the scan's pitch range", track);
    expect(info.end_tick == all.back().tick, "the scan's length is the walk's", track);
    expect(info.last_note_end <= info.end_tick, "the last note end within the track", track);
    expect(info.most_at_once <= info.note_count(), "no more at once than the notes", track);
    for (std::uint64_t on_grid : info.on_grid) expect(on_grid <= info.taken_notes, "on-grid notes within the taken", track);
}

// The merge is the walks of the tracks named, stably sorted by tick.
void check_merge(const MidiFile& file, const std::vector<std::size_t>& tracks,
                 const std::vector<std::vector<NoteEvent>>& walks, const StreamPolicy& policy) {
    std::vector<NoteEvent> expected;
    for (std::size_t track : tracks) {
        if (track < walks.size()) expected.insert(expected.end(), walks[track].begin(), walks[track].end());
    }
    std::stable_sort(expected.begin(), expected.end(), [](const NoteEvent& a, const NoteEvent& b) { return a.tick < b.tick; });
    std::array<std::uint8_t, kChannelCount> programs{};
    for (NoteEvent& note : expected) {
        if (note.kind == NoteEvent::Kind::program) programs[note.channel & 0x0F] = note.key;
        if (note.kind == NoteEvent::Kind::start) note.program = programs[note.channel & 0x0F];
    }
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const NoteEvent& note) { return note.kind == NoteEvent::Kind::program; }),
                   expected.end());
    MergedNotes merged(file, tracks, policy);
    std::size_t i = 0;
    for (NoteEvent note; merged.next(note); ++i) {
        expect(i < expected.size(), "the merge yields no more than the walks", i);
        expect(same_note(note, expected[i]), "the merge in tick, list and track order", i);
    }
    expect(i == expected.size(), "the merge yields every event of the walks", i);
    NoteEvent after;
    expect(!merged.next(after), "a merge that ended stays ended");
    // Read ahead in blocks, on a thread of its own, the merge is the same.
    NoteFeed feed(file, tracks, policy);
    std::size_t j = 0;
    for (NoteEvent note; feed.next(note); ++j) {
        expect(j < expected.size() && same_note(note, expected[j]), "the feed gives the merge's events", j);
    }
    expect(j == expected.size(), "the feed gives every event of the merge", j);
    expect(!feed.next(after), "a feed that ended stays ended");
}

// The choice refuses a format 2 file's tracks together and a track past the last.
void check_choice(const MidiFile& file, const SongScan& scan, const Choices& choices, const TakenTracks& taken) {
    const std::size_t count = scan.tracks.size();
    const bool listed = choices.choice == TrackChoice::listed;
    const bool past_end = listed && std::any_of(choices.listed.begin(), choices.listed.end(),
                                                [&](std::size_t t) { return t >= count; });
    // The busiest choice means a single track in any format, while the song choice means one only
    // in format 2.
    const bool one = choices.choice == TrackChoice::busiest || (choices.choice == TrackChoice::song && file.format == 2);
    const std::size_t taking = one ? 1 : listed ? choices.listed.size() : count;
    // Repeats count toward the list's length, so in format 2 {1, 1} is refused just as {0, 1} is.
    // In format 1 only an index past the end is refused, such as {0, 3} with three tracks.
    const bool refused = !one && (past_end || (file.format == 2 && taking > 1));
    expect(taken.refusal.empty() != refused, "a refusal exactly where the choice cannot be made");
    if (refused) {
        expect(taken.tracks.empty(), "no tracks with a refusal");
        return;
    }
    expect(taken.tracks.size() == taking, "as many tracks as chosen", taken.tracks.size());
    for (std::size_t track : taken.tracks) expect(track < count, "a track taken is in the file", track);
    if (one) {
        // Ties are left open: the chosen track need only have no fewer taken notes than the
        // others.
        for (const TrackInfo& info : scan.tracks) expect(info.taken_notes <= scan.tracks[taken.tracks[0]].taken_notes, "the busiest");
    }
}

void check_combined(const SongScan& scan, const std::vector<std::size_t>& tracks) {
    const TrackInfo all = combined_tracks(scan, tracks);
    TrackInfo sum;
    for (std::size_t track : tracks) {
        const TrackInfo& info = scan.tracks[track];
        for (std::size_t c = 0; c < kChannelCount; ++c) sum.note_ons[c] += info.note_ons[c];
        sum.taken_notes += info.taken_notes;
        sum.taken_pitch_sum += info.taken_pitch_sum;
        for (std::size_t g = 0; g < sum.on_grid.size(); ++g) sum.on_grid[g] += info.on_grid[g];
        sum.end_tick = std::max(sum.end_tick, info.end_tick);
        sum.last_note_end = std::max(sum.last_note_end, info.last_note_end);
        // A track without notes holds -1 and must be skipped, or the minimum would become -1. The
        // highest key needs no such guard, as a maximum passes over -1.
        if (info.lowest >= 0) sum.lowest = sum.lowest < 0 ? info.lowest : std::min(sum.lowest, info.lowest);
        sum.highest = std::max(sum.highest, info.highest);
    }
    expect(all.note_ons == sum.note_ons && all.taken_notes == sum.taken_notes && all.on_grid == sum.on_grid &&
               all.taken_pitch_sum == sum.taken_pitch_sum,
           "combined counts are the sums");
    expect(all.end_tick == sum.end_tick && all.last_note_end == sum.last_note_end, "combined ends are the latest");
    expect(all.lowest == sum.lowest && all.highest == sum.highest, "combined ranges are joined");
}

// The grid, the speed, its changes and the pattern length of the tracks taken.
void check_plan(const SongScan& scan, const TrackInfo& info) {
    const std::uint64_t rows_per_beat = choose_rows_per_beat(info);
    expect(rows_per_beat == 4 || rows_per_beat == 6 || rows_per_beat == 8, "rows per beat 4, 6 or 8", rows_per_beat);
    for (std::size_t i = 1; i < scan.timing.size(); ++i) expect(scan.timing[i - 1].tick <= scan.timing[i].tick, "timing in order", i);
    for (const TimingEvent& event : scan.timing) {
        expect(event.kind != TimingEvent::Kind::tempo || event.tempo > 0, "a tempo above 0");
    }
    // The extra values 1, 3 and 48 are ones the check above rules out as a chosen grid, so the
    // speed and pattern functions are also held to their ranges beyond normal use.
    const std::uint64_t rows_choice[] = {rows_per_beat, 1, 3, 48};
    for (std::uint64_t rows : rows_choice) {
        const std::uint8_t speed = speed_for_tempo(starting_tempo(scan.timing), rows);
        // The type already caps the speed at 255, so only 0 is left to rule out.
        expect(speed >= 1, "a speed of 1 to 255");
        const std::vector<SpeedChange> changes = speed_changes(scan.timing, Grid{rows, scan.ticks}, speed);
        // The starting speed counts as the previous one: from a speed of 6, a first change to 6
        // fails, and so does 5 followed by 5.
        std::uint8_t last = speed;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            expect(changes[i].speed >= 1 && changes[i].speed != last, "a speed change changes the speed", i);
            expect(i == 0 || changes[i - 1].row < changes[i].row, "one speed change a row, in row order", i);
            last = changes[i].speed;
        }
        const std::size_t pattern_rows = choose_pattern_rows(main_signature(scan.timing, scan.end_tick), rows);
        expect(pattern_rows >= 1 && pattern_rows <= kMaxPatternRows, "pattern rows 1 to 256", pattern_rows);
    }
}

// "Track N: ..., K notes, ..." or "Track N: ..., no notes" for every track, as scanned.
void check_listing(std::string_view bytes, const MidiFile& file) {
    std::ostringstream console, errors;
    const bool listed = list_song(bytes, "song.mid", console, errors);
    // With a numerator of 0 the listing must report failure, and there are no track lines to
    // compare.
    const bool timeless = ticks_per_quarter(file.division).numerator == 0;
    expect(listed == (!timeless && !file.tracks.empty()), "--list lists a file that loads with tracks");
    if (timeless) return;
    // list_song is not given the input's choices, so this scan uses a fixed mask and timing track.
    const SongScan scan = scan_song(file, kAllButDrums, 0);
    std::istringstream lines(console.str());
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Track ", 0) != 0 || line.rfind("Tracks=", 0) == 0) continue;
        expect(index < scan.tracks.size(), "a line per track", index);
        const std::string prefix = "Track " + std::to_string(index) + ": \"";
        expect(line.rfind(prefix, 0) == 0, "track lines in order", index);
        const std::uint64_t notes = scan.tracks[index].note_count();
        // getline removes only the line feed, so the carriage return remains and pins "no notes"
        // to the end of the line.
        const std::string count = notes == 0 ? "\", no notes\r"
                                             : ", " + std::to_string(notes) + (notes == 1 ? " note, " : " notes, ");
        expect(line.find(count, prefix.size()) != std::string::npos, "--list's note count", index);
        ++index;
    }
    expect(index == scan.tracks.size(), "a line for every track", index);
}

void check_song(std::string_view bytes, const MidiFile& file, const Choices& choices) {
    const std::size_t count = file.tracks.size();
    // The test for 0 keeps the modulo from dividing by zero in a file without tracks.
    const SongScan scan = scan_song(file, choices.stream.channels, count == 0 ? 0 : choices.converted % count);
    expect(scan.tracks.size() == count, "a scan per track");
    std::vector<std::vector<NoteEvent>> walks;
    std::uint64_t end_tick = 0;
    // With all channels taken, drum channel hits come back as starts, so this walk can confirm the
    // scan's counts whatever mask the input chose.
    StreamPolicy every{kAllChannels, false, false};
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view track = track_data(file, file.tracks[i]);
        const auto index = static_cast<std::uint16_t>(i);
        walks.push_back(walk(track, index, choices.stream));
        check_walk(walks.back(), expected_walk(track, index, choices.stream), i);
        const std::vector<NoteEvent> all = walk(track, index, every);
        check_scan_of_walk(scan.tracks[i], all, choices.stream.channels, i);
        // Tracks that do not give the song its timing are left out of its length, however long
        // they run.
        if (is_timing_track(file, i, choices.converted % count)) end_tick = std::max(end_tick, all.back().tick);
    }
    expect(scan.end_tick == end_tick, "the song's length is its longest timing track's");
    // Uses the raw list, before any choice is made, so repeated and missing tracks reach the
    // merge, even for a file without tracks.
    check_merge(file, choices.listed, walks, choices.stream);
    if (count == 0) return;
    // The copy differs only in format, so the format 2 refusals are exercised with any file that
    // has tracks, using the same scan.
    MidiFile separate = file;
    separate.format = 2;
    // The cast gives both entries one pointer type; without it the braced list would mix const and
    // non-const pointers and fail to compile.
    for (const MidiFile* form : {&file, static_cast<const MidiFile*>(&separate)}) {
        const TakenTracks taken = choose_tracks(*form, scan, choices.choice, choices.listed);
        check_choice(*form, scan, choices, taken);
        if (!taken.refusal.empty()) continue;
        check_merge(file, taken.tracks, walks, choices.stream);
        check_combined(scan, taken.tracks);
        check_plan(scan, combined_tracks(scan, taken.tracks));
    }
    check_listing(bytes, file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Choices choices = take_choices(data, size);
    MidiFile file;
    if (load_midi_file(input, file) == LoadStatus::ok) {
        check_song(input, file, choices);
        return 0;
    }
    const std::string assembled = assembled_file(input);
    // Assembly must give a loadable file for any bytes at all, so a failed load here is a failure
    // of the target and not an input to skip.
    expect(load_midi_file(assembled, file) == LoadStatus::ok, "an assembled file loads");
    check_song(assembled, file, choices);
    return 0;
}
