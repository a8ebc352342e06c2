// libFuzzer target: the tracker-style row builder, fed a note stream
// decoded from the input and judged on the cells it passes on.
//
// Input, read byte by byte (missing bytes read as 0):
//   policy    bit 0: voices to the lowest free voice, not by part; bit 1:
//             chords dropped, not arpeggios; bit 2: drums on; bits 3-4: the
//             drum voice (3 reads as 0); bit 5: bends; bit 6: the pedal;
//             bit 7: volumes
//   pins      bits 0-2: the melody track, bits 3-5: the bass track (7 for
//             none; the bass pin is dropped when it names the melody's);
//             bits 6-7: rows per beat 4, 6, 8 or 3
//   division  ticks per quarter note less one
//   speed     the starting speed, 0 read as 6
//   rows      the rows the sink takes before it refuses, by 16; 0 for 4096
//   shapes    from 0x80 up: the table is counted from the first rows, 1 + 4
//             times the low 7 bits (at most the rows the sink takes); else
//             a count (mod 8), then per shape two bytes: its 12 bits (the
//             lowest note added), played less often than the one before
//   speeds    a count (bits 0-2; bits 3-7 say which of the first five
//             changes give up the song's time), then per change a row step
//             and a speed (0 read as 1); the first step from row 0, each
//             later one past the row before
//   then events of five bytes (one cut short by the end is dropped):
//     delta     ticks after the event before
//     kind      bits 0-2: start, end, track end, drum, controller, bend
//               (6 and 7 read as start and end); bits 3-5: the track;
//               bits 6-7 with the velocity's low 5 bits: a start's program
//     channel   its low 4 bits (a drum's is always 10)
//     key       its low 7 bits; a controller's picks one the stream carries
//     velocity  its low 7 bits; a start's 0 reads as 1, an end's is 0
// A stream carries no events of a track after its end; each track that
// has events and has not ended ends after the last event, as a merged
// stream does, unless the policy's drum-voice bits are 3.
//
// Checked: every cell holds what a reader can play (a note 0-127 with
// sample 1, or a drum sample in the drum voice, a note of sample 1 naming
// an instrument, in its chord form only in voice 2 while chords are
// arpeggios, and a drum sample none; ornaments only in voice 2
// while chords are arpeggios, and only those the chord table has; volumes
// only when asked for; releases only in a voice that sounds; volume-only
// cells and slides only where a note sounds; a speed change in the first
// effect column free of a slide, or made up on a later row); a pinned voice holds only its
// track's notes; the counts agree with the stream and the rows; the
// walk stops once the sink refuses; and a table counted from the first
// rows gives what a walk counting their shapes, then one with their table, give.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "rows/tracker_rows.hpp"

namespace {

using namespace quellaro;

constexpr std::size_t kTracks = 8;
constexpr std::uint8_t kNoPin = 7;
constexpr std::uint64_t kMostRows = 4096;
constexpr std::uint8_t kControllers[] = {kDataEntry,         kChannelVolume, kExpression,      kDataEntryFine, kSustainPedal,
                                         kNonRegisteredFine, kNonRegistered, kRegisteredFine, kRegistered};

[[noreturn]] void fail(const char* what, std::uint64_t at = 0) {
    std::fprintf(stderr, "broken promise: %s (%llu)\n", what, static_cast<unsigned long long>(at));
    std::abort();
}

void expect(bool holds, const char* what, std::uint64_t at = 0) {
    if (!holds) fail(what, at);
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t take() { return at_ < size_ ? data_[at_++] : 0; }
    std::size_t left() const { return size_ - at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Setup {
    NotePolicy policy;
    Grid grid;
    std::vector<SpeedChange> speeds;
    std::uint64_t sink_rows = kMostRows;
    bool end_tracks = true;
};

void take_pins(std::uint8_t pins, Setup& setup) {
    const std::uint8_t melody = pins & 7u;
    const std::uint8_t bass = (pins >> 3) & 7u;
    if (melody != kNoPin) setup.policy.melody_track = melody;
    if (bass != kNoPin && bass != melody) setup.policy.bass_track = bass;
    constexpr std::uint64_t kRows[] = {4, 6, 8, 3};
    setup.grid.rows_per_beat = kRows[pins >> 6];
}

// A table of up to seven shapes, or one counted from the first rows (at
// most as many as the sink takes, as the one walk needs); and chords as
// arpeggios or as struck.
void take_chord_table(Input& input, Setup& setup) {
    const std::uint8_t choice = input.take();
    if ((choice & 0x40u) != 0 && setup.policy.chords == ChordRule::arpeggio) setup.policy.chords = ChordRule::as_struck;
    if (choice >= 0x80) {
        setup.policy.table_rows = std::min<std::uint64_t>(1 + (choice & 0x7Fu) * 4u, setup.sink_rows);
        return;
    }
    ShapeCounts counts{};
    const std::size_t shapes = choice % 8;
    for (std::size_t i = 0; i < shapes; ++i) {
        const std::uint16_t bits = static_cast<std::uint16_t>(input.take() << 8 | input.take());
        counts[(bits & 0x0FFFu) | 1u] += shapes - i;
    }
    setup.policy.chord_table = ChordTable(counts);
}

std::vector<SpeedChange> take_speeds(Input& input) {
    std::vector<SpeedChange> speeds;
    const std::uint8_t head = input.take();
    const std::size_t count = head % 8;
    std::uint64_t row = 0;
    for (std::size_t i = 0; i < count; ++i) {
        row += input.take() + (i == 0 ? 0 : 1);
        const bool gives_up = ((head >> 3) >> i) & 1u;
        speeds.push_back(SpeedChange{row, std::max<std::uint8_t>(input.take(), 1), gives_up});
    }
    return speeds;
}

Setup take_setup(Input& input) {
    Setup setup;
    const std::uint8_t flags = input.take();
    NotePolicy& policy = setup.policy;
    policy.voices = (flags & 1u) != 0 ? VoiceRule::lowest : VoiceRule::parts;
    policy.chords = (flags & 2u) != 0 ? ChordRule::drop : ChordRule::arpeggio;
    policy.drums.on = (flags & 4u) != 0;
    policy.drums.voice = ((flags >> 3) & 3u) % 3;
    setup.end_tracks = ((flags >> 3) & 3u) != 3;
    policy.bends = (flags & 0x20u) != 0;
    policy.pedal = (flags & 0x40u) != 0;
    policy.volumes = (flags & 0x80u) != 0;
    take_pins(input.take(), setup);
    setup.grid.ticks = ticks_per_quarter(static_cast<std::uint16_t>(input.take() + 1));
    const std::uint8_t speed = input.take();
    policy.starting_speed = speed == 0 ? 6 : speed;
    const std::uint8_t rows = input.take();
    setup.sink_rows = rows == 0 ? kMostRows : rows * 16u;
    take_chord_table(input, setup);
    setup.speeds = take_speeds(input);
    policy.instruments = true;
    return setup;
}

// The stream of events the rest of the input decodes to, as a merge gives it.
std::vector<NoteEvent> take_events(Input& input, bool end_tracks) {
    std::vector<NoteEvent> events;
    std::array<bool, kTracks> seen{}, ended{};
    std::uint64_t tick = 0;
    while (input.left() >= 5) {
        tick += input.take();
        const std::uint8_t kind = input.take();
        const std::uint8_t channel = input.take() & 0x0Fu;
        const std::uint8_t key = input.take() & 0x7Fu;
        const std::uint8_t velocity = input.take() & 0x7Fu;
        const auto track = static_cast<std::uint16_t>((kind >> 3) & 7u);
        if (ended[track]) continue;
        seen[track] = true;
        NoteEvent event{tick, static_cast<NoteEvent::Kind>((kind & 7u) % 6), track, channel, key, velocity};
        if ((kind & 7u) >= 6) event.kind = (kind & 1u) != 0 ? NoteEvent::Kind::end : NoteEvent::Kind::start;
        switch (event.kind) {
            case NoteEvent::Kind::start: event.velocity = std::max<std::uint8_t>(velocity, 1); break;
            case NoteEvent::Kind::end: event.velocity = 0; break;
            case NoteEvent::Kind::track_end: event = NoteEvent{tick, event.kind, track, 0, 0, 0}; ended[track] = true; break;
            case NoteEvent::Kind::drum: event.channel = kDrumChannel; event.velocity = std::max<std::uint8_t>(velocity, 1); break;
            case NoteEvent::Kind::controller: event.key = kControllers[key % std::size(kControllers)]; break;
            case NoteEvent::Kind::bend: break;
            case NoteEvent::Kind::program: break;  // a merge keeps them as channel state
        }
        if (event.kind == NoteEvent::Kind::start) event.program = static_cast<std::uint8_t>((kind >> 6) << 5 | (velocity & 0x1Fu));
        events.push_back(event);
    }
    for (std::uint16_t track = 0; end_tracks && track < kTracks; ++track) {
        if (seen[track] && !ended[track]) events.push_back(NoteEvent{tick, NoteEvent::Kind::track_end, track, 0, 0, 0});
    }
    return events;
}

// What the stream handed out, and what the sink was given.
struct Walk {
    std::size_t fed = 0;  // events handed out
    std::uint64_t starts = 0;
    std::uint64_t hits = 0;
    std::vector<CellRow> rows;  // every row passed on, the refused one too
    bool refused = false;
    bool fed_after_refusal = false;
};

bool plays_chords(const NotePolicy& policy) {
    return policy.voices == VoiceRule::parts && policy.chords != ChordRule::drop;
}

// The keys each pinned track starts on each row: a pinned voice's notes.
std::set<std::pair<std::uint64_t, std::uint8_t>> starts_of(const std::vector<NoteEvent>& events, const Grid& grid,
                                                           std::uint16_t track) {
    std::set<std::pair<std::uint64_t, std::uint8_t>> starts;
    for (const NoteEvent& event : events) {
        if (event.kind == NoteEvent::Kind::start && event.track == track) starts.emplace(grid.row_of(event.tick), event.key);
    }
    return starts;
}

// What one voice's cells have made it so far.
struct VoiceState {
    bool sounding = false;
};

void check_effects(const Cell& cell, std::uint64_t r, const Setup& setup, bool sounds) {
    if (cell.slide != 0) {
        expect(setup.policy.bends, "a slide only with bends", r);
        expect(cell.slide == Cell::kSlideDown || cell.slide == Cell::kSlideUp, "a slide up or down", r);
        expect(cell.slide_delay >= 1 && cell.slide_delay <= 15, "a slide's delay 1 to 15", r);
        expect(cell.slide_step != 0 || cell.slide == Cell::kSlideDown, "a slide's end", r);
        expect(sounds && cell.note != Cell::kRelease, "a slide only where a note sounds", r);
        expect(cell.speed == 0, "a slide and a set-speed effect in one cell", r);
    } else {
        expect(cell.slide_delay == 0 && cell.slide_step == 0, "no slide digits without a slide", r);
    }
}

// The speed planned and the speed written, and the frames the rows written
// so far owe the plan.
struct SpeedState {
    long planned = 0;
    long written = 0;
    long owed = 0;
    std::size_t next = 0;  // the next speed change
    bool gives_up = false;  // the song's time, and the frames owed with it
};

// A speed differing from the one in force goes in the first voice whose
// effect column holds no slide; a row with none free keeps the speed
// before, and the free rows after it make up the frames, a frame a row,
// but for rows that give up the song's time: they owe nothing.
void check_speed(const CellRow& row, std::uint64_t r, const Setup& setup, SpeedState& state) {
    while (state.next < setup.speeds.size() && setup.speeds[state.next].row <= r) {
        state.planned = setup.speeds[state.next].speed;
        state.gives_up = setup.speeds[state.next++].gives_up_time;
    }
    if (state.gives_up) state.owed = 0;
    const long wanted = std::clamp<long>(state.planned + std::clamp<long>(state.owed, -1, 1), 1, 255);
    std::size_t free = kVoiceCount;
    for (std::size_t v = 0; v < kVoiceCount && wanted != state.written; ++v) {
        if (row.voices[v].slide == 0) {
            free = v;
            break;
        }
    }
    for (std::size_t v = 0; v < kVoiceCount; ++v) {
        expect(row.voices[v].speed == (v == free ? wanted : 0), "a speed change in the first free effect column", r);
    }
    if (free != kVoiceCount) state.written = wanted;
    state.owed = state.gives_up ? 0 : state.owed + state.planned - state.written;
}

void check_cell(const Cell& cell, std::size_t v, std::uint64_t r, const Setup& setup, VoiceState& voice) {
    const NotePolicy& policy = setup.policy;
    const bool note = cell.note < 128;
    expect(note || cell.note == Cell::kEmpty || cell.note == Cell::kRelease, "a note 0-127, none or a release", r);
    expect(note ? cell.sample == kNoteSample || is_drum_sample(cell.sample) : cell.sample == 0, "a note's sample", r);
    expect(!is_drum_sample(cell.sample) || (policy.drums.on && v == policy.drums.voice), "drum samples in the drum voice", r);
    expect(cell.ornament <= policy.chord_table.shapes().size(), "an ornament the chord table has", r);
    const bool chord_voice = v == 1 && plays_chords(policy);
    expect(note ? (cell.instrument != kNoInstrument) == (cell.sample == kNoteSample) : cell.instrument == kNoInstrument,
           "an instrument on each note of sample 1 alone", r);
    expect(!is_chord_form(cell.instrument) || chord_voice, "chord forms in the chord voice", r);
    expect(!chord_voice || !note || cell.instrument == kNoInstrument || is_chord_form(cell.instrument),
           "the chord voice in chord forms", r);
    expect((cell.ornament == 0 && !cell.ornament_off) || (chord_voice && note), "ornaments on notes of voice 2 with chords", r);
    expect(!(cell.ornament_off && cell.ornament != 0), "an ornament and its end in one cell", r);
    expect(cell.volume <= 15 && (policy.volumes || cell.volume == 0), "volumes 1 to 15, when asked for", r);
    expect(cell.note != Cell::kRelease || (cell.volume == 0 && voice.sounding), "a release of a voice that sounds", r);
    if (cell.note == Cell::kEmpty && cell.volume != 0) expect(voice.sounding, "a volume-only cell where a note sounds", r);
    if (note) voice.sounding = true;
    check_effects(cell, r, setup, voice.sounding);
    if (cell.note == Cell::kRelease) voice.sounding = false;
}

// A pinned voice's notes (those with the note sample) are its track's starts.
void check_pins(const std::vector<CellRow>& rows, const std::vector<NoteEvent>& events, const Setup& setup) {
    const std::pair<std::size_t, std::optional<std::uint16_t>> pins[] = {{0, setup.policy.melody_track},
                                                                          {2, setup.policy.bass_track}};
    for (const auto& [v, track] : pins) {
        if (!track) continue;
        const auto starts = starts_of(events, setup.grid, *track);
        for (std::uint64_t r = 0; r < rows.size(); ++r) {
            const Cell& cell = rows[r].voices[v];
            if (cell.note >= 128 || cell.sample != kNoteSample) continue;
            expect(starts.count({r, cell.note}) == 1, "a pinned voice holds its track's notes", r);
        }
    }
}

// Counts of the rows the sink took.
struct RowCounts {
    std::uint64_t drum_cells = 0;
    std::uint64_t noise_rows = 0;
    std::uint64_t volume_only = 0;
    std::uint64_t slides = 0;
    quellaro::RowCounts carried;  // the counts the rows carry
};

RowCounts check_rows(const Walk& walk, const Setup& setup) {
    std::array<VoiceState, kVoiceCount> voices{};
    SpeedState speeds{setup.policy.starting_speed, setup.policy.starting_speed, 0, 0};
    RowCounts counts;
    const std::size_t taken = walk.rows.size() - (walk.refused ? 1 : 0);
    for (std::uint64_t r = 0; r < walk.rows.size(); ++r) {
        const CellRow& row = walk.rows[r];
        check_speed(row, r, setup, speeds);
        bool drum = false;
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            const Cell& cell = row.voices[v];
            check_cell(cell, v, r, setup, voices[v]);
            if (is_drum_sample(cell.sample)) {
                expect(row.noise == drum_noise(kind_of_sample(cell.sample)), "a drum's noise on its row", r);
                drum = true;
            }
            if (r >= taken) continue;
            counts.drum_cells += is_drum_sample(cell.sample) ? 1 : 0;
            counts.volume_only += cell.note == Cell::kEmpty && cell.volume != 0 ? 1 : 0;
            counts.slides += cell.slide != 0 && cell.slide_step != 0 ? 1 : 0;
        }
        expect(drum || row.noise == 0, "noise only with a drum", r);
        if (r < taken) counts.noise_rows += row.noise != 0 ? 1 : 0;
        if (r < taken) counts.carried += row.counts;
    }
    return counts;
}

void check_counts(const TrackerRows& result, const Walk& walk, const RowCounts& counts, const Setup& setup) {
    const std::uint64_t taken = walk.rows.size() - (walk.refused ? 1 : 0);
    expect(result.complete != walk.refused, "complete exactly when the sink took every row");
    expect(!walk.fed_after_refusal, "the walk stops once the sink refuses");
    expect(taken <= setup.sink_rows, "no row past a refusal", taken);
    expect(result.notes_taken <= walk.starts, "notes taken are starts fed", result.notes_taken);
    expect(result.counts.drums_written + result.counts.drums_dropped <= walk.hits, "drum hits are hits fed");
    expect(setup.policy.drums.on || result.counts.drums_written + result.counts.drums_dropped == 0, "no drums when off");
    expect(counts.drum_cells == counts.noise_rows && counts.drum_cells <= result.counts.drums_written, "drums written");
    expect(counts.volume_only <= result.counts.volume_changes, "volume changes written");
    expect(counts.slides <= result.counts.bends_written, "bends written");
    expect(setup.policy.pedal || result.pedal_held == 0, "no pedal held without the pedal");
    std::uint64_t shapes = 0;
    for (std::uint64_t count : result.chord_shapes) shapes += count;
    // Every change of the chord counts its shape, also one whose cell would sound as the last and is left out.
    expect(shapes >= result.counts.chords_written, "chord shapes count the chords written");
    expect(counts.carried == result.counts, "the rows taken carry the counts");
    if (!result.complete) return;  // the song's length is known only then
    expect(result.notes_taken == walk.starts, "every start fed is taken", result.notes_taken);
    expect(!setup.policy.drums.on || result.counts.drums_written + result.counts.drums_dropped == walk.hits, "every hit counted");
    expect(counts.drum_cells == result.counts.drums_written, "every drum written is in the rows");
    expect(counts.volume_only == result.counts.volume_changes, "every volume change is in the rows");
    expect(counts.slides == result.counts.bends_written, "every bend is in the rows");
    expect(walk.rows.size() == result.song_rows, "the rows passed on are the song's", walk.rows.size());
}

// With the chord table counted from the first rows, the one walk gives what
// two give: the first counting the shapes of those rows, the second with their table.
void check_counted_table(const std::vector<NoteEvent>& events, const Setup& setup, const Walk& walk,
                         const TrackerRows& result) {
    if (setup.policy.table_rows == 0) return;
    std::size_t fed = 0;
    const NoteSource source = [&](NoteEvent& event) {
        if (fed == events.size()) return false;
        event = events[fed++];
        return true;
    };
    NotePolicy counting = setup.policy;
    counting.table_rows = 0;
    counting.chord_table = ChordTable{};
    std::uint64_t counted = 0;
    const RowSink count = [&](const CellRow&) { return counted++ < setup.policy.table_rows; };
    NotePolicy known = counting;
    known.chord_table = ChordTable(build_tracker_rows(source, setup.grid, counting, setup.speeds, count).chord_shapes);
    fed = 0;
    std::vector<CellRow> rows;
    const RowSink sink = [&](const CellRow& row) {
        rows.push_back(row);
        return rows.size() <= setup.sink_rows;
    };
    const TrackerRows expected = build_tracker_rows(source, setup.grid, known, setup.speeds, sink);
    expect(result.chord_table.shapes() == known.chord_table.shapes(), "the table of the first rows' shapes");
    expect(rows.size() == walk.rows.size(), "as many rows as two walks give", rows.size());
    for (std::size_t r = 0; r < std::min(rows.size(), walk.rows.size()); ++r) {
        const CellRow& a = walk.rows[r];
        const CellRow& b = rows[r];
        expect(a == b && a.replaced == b.replaced && a.counts == b.counts, "each row as two walks give it", r);
    }
    expect(result.counts == expected.counts && result.notes_taken == expected.notes_taken &&
               result.notes_doubled == expected.notes_doubled && result.pedal_held == expected.pedal_held &&
               result.speeds_held == expected.speeds_held && result.complete == expected.complete &&
               result.song_rows == expected.song_rows,
           "the counts two walks give");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const Setup setup = take_setup(input);
    const std::vector<NoteEvent> events = take_events(input, setup.end_tracks);
    Walk walk;
    walk.rows.reserve(std::min<std::size_t>(setup.sink_rows + 1, 1024));
    const NoteSource source = [&](NoteEvent& event) {
        if (walk.refused) walk.fed_after_refusal = true;
        if (walk.fed == events.size()) return false;
        event = events[walk.fed++];
        walk.starts += event.kind == NoteEvent::Kind::start ? 1 : 0;
        walk.hits += event.kind == NoteEvent::Kind::drum ? 1 : 0;
        return true;
    };
    const RowSink sink = [&](const CellRow& row) {
        expect(!walk.refused, "no row after a refusal", walk.rows.size());
        walk.rows.push_back(row);
        walk.refused = walk.rows.size() > setup.sink_rows;
        return !walk.refused;
    };
    const TrackerRows result = build_tracker_rows(source, setup.grid, setup.policy, setup.speeds, sink);
    Setup checked = setup;  // with the table the rows' ornaments name
    checked.policy.chord_table = result.chord_table;
    check_pins(walk.rows, events, checked);
    check_counts(result, walk, check_rows(walk, checked), checked);
    check_counted_table(events, setup, walk, result);
    return 0;
}
