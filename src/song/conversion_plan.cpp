/*
 * Scans a MIDI file and settles what a conversion takes from it, or stops early with the reason it
 * cannot. Each step reads what earlier ones left in the plan: the scan gives the tracks, the
 * tracks give the combined notes, and those give the grid, the pattern length and last the speeds,
 * so the order of calls matters. A listing goes through the same scan, choice and retiming, but
 * keeps only figures to show, with no grid or speeds.
 */
#include "song/conversion_plan.hpp"

#include <algorithm>
#include <cmath>

namespace quellaro {
namespace {

constexpr double kWholeBarSlack = 1e-9;  // a length a rounding error past a bar line is still that many bars

// Why a --melody or --bass track cannot be pinned; empty when it can.
std::string pins_refusal(const PlanRequest& request, const std::vector<std::size_t>& tracks) {
    // Gives an empty text when nothing is pinned or the pinned track is taken. The binary search
    // needs `tracks` in ascending order.
    const auto refusal = [&](const char* option, const std::optional<std::size_t>& pin) -> std::string {
        if (!pin || std::binary_search(tracks.begin(), tracks.end(), *pin)) return {};
        return std::string(option) + " " + std::to_string(*pin) + " is not one of the tracks taken (" +
               track_list_text(tracks) + ")";
    };
    // Two empty optionals compare equal, so without the first test a request that pins neither
    // track would be refused here, reading a value that is not there.
    if (request.melody_track && request.melody_track == request.bass_track) {
        return "--melody and --bass name the same track (" + std::to_string(*request.melody_track) + ")";
    }
    const std::string melody = refusal("--melody", request.melody_track);
    return melody.empty() ? refusal("--bass", request.bass_track) : melody;
}

// Answers only for a single listed track without taken notes, and only when some other track has
// them. The counts compared must cover all tracks, so plan_song scans again before calling this.
std::optional<std::size_t> busiest_instead(const PlanRequest& request, const SongPlan& plan) {
    if (request.track_choice != TrackChoice::listed || plan.tracks.size() != 1) return std::nullopt;
    const std::size_t busiest = busiest_track(plan.scan.tracks);
    if (plan.scan.tracks[plan.tracks[0]].taken_notes > 0 || plan.scan.tracks[busiest].taken_notes == 0) {
        return std::nullopt;
    }
    return busiest;
}

// The rows' speeds: one asked for, or from the tempo map, which an SMPTE
// division does not heed. The rows timed run a pattern past the song's end.
void plan_speeds(const PlanRequest& request, SongPlan& plan) {
    const SongScan& scan = plan.scan;
    const Grid& grid = plan.grid;
    // The + 1 turns the index of the last row into a count: if the later end lies in row 99, that
    // is 100 rows, and 164 are timed with patterns of 64.
    const std::uint64_t end_rows = std::max(grid.row_of(scan.end_tick), grid.row_of(plan.taken.last_note_end)) + 1;
    const std::uint64_t most_rows = std::uint64_t{kMostTimedPatterns} * plan.pattern_rows;
    const std::uint64_t rows = std::min<std::uint64_t>(end_rows + plan.pattern_rows, most_rows);
    // A named vector, const like the scan's timing, lets the choice below bind to either one
    // without copying the tempo map. An empty map leaves the default tempo in force throughout.
    const std::vector<TimingEvent> none;
    const RowTiming timing = request.speed ? RowTiming(*request.speed)
                                           : RowTiming(scan.ticks.smpte ? none : scan.timing, grid,
                                                       request.tempo_rule, plan.pattern_rows, rows);
    plan.speed = timing.starting_speed();
    plan.speed_changes = timing.changes();
    plan.slowest_speed = timing.slowest_at_start();
    plan.fastest_speed = timing.fastest_at_start();
    plan.timed_tempo = timing.tempo_at_start();
}

// The grid, the speeds and the patterns, from the tracks taken.
void plan_rows(const PlanRequest& request, SongPlan& plan) {
    const SongScan& scan = plan.scan;
    plan.grid = Grid{request.rows_per_beat.value_or(choose_rows_per_beat(plan.taken)), scan.ticks};
    const std::uint64_t rows_per_beat = plan.grid.rows_per_beat;
    // An SMPTE division counts real time: its quarter note is half a second whatever the tempo events say.
    plan.tempo = scan.ticks.smpte ? kDefaultTempo : starting_tempo(scan.timing);
    plan.signature = main_signature(scan.timing, scan.end_tick);
    plan.pattern_rows = request.pattern_rows.value_or(choose_pattern_rows(plan.signature, rows_per_beat));
    plan.bar_rows = rows_per_bar(plan.signature.value_or(TimeSignature{}), rows_per_beat);
    plan.song_rows = plan.grid.row_of(plan.taken.last_note_end) + 1;
    // Comes last because it reads the grid, the taken notes and the pattern length set above.
    plan_speeds(request, plan);
}

std::optional<OuterTracks> outer_tracks(const SongScan& scan, const std::vector<std::size_t>& tracks) {
    std::vector<std::size_t> playing;
    for (std::size_t track : tracks) {
        // Leaves out tracks without taken notes, whose average would divide by zero.
        if (track < scan.tracks.size() && scan.tracks[track].taken_notes > 0) playing.push_back(track);
    }
    if (playing.size() < 2) return std::nullopt;
    // Compares rounded averages, so ties are likely. Taking opposite ends of a tie keeps the two
    // results different tracks even when all averages are equal.
    const auto lower = [&](std::size_t a, std::size_t b) {
        return average_pitch(scan.tracks[a]) < average_pitch(scan.tracks[b]);
    };
    // The highest is the last of equals, the lowest the first.
    return OuterTracks{*std::max_element(playing.rbegin(), playing.rend(), lower),
                       *std::min_element(playing.begin(), playing.end(), lower)};
}

// The first signature wherever it stands, even well after the start.
std::optional<TimeSignature> first_signature(const std::vector<TimingEvent>& timing) {
    for (const TimingEvent& event : timing) {
        if (event.kind == TimingEvent::Kind::time_signature) return event.signature;
    }
    return std::nullopt;
}

}  // namespace

std::string track_list_text(const std::vector<std::size_t>& tracks) {
    std::string text;
    for (std::size_t i = 0; i < tracks.size();) {
        // Grows to the end of a run of consecutive numbers: 1, 2, 5 gives "1-2,5".
        std::size_t last = i;
        while (last + 1 < tracks.size() && tracks[last + 1] == tracks[last] + 1) ++last;
        if (!text.empty()) text += ',';
        text += std::to_string(tracks[i]);
        if (last > i) text += '-' + std::to_string(tracks[last]);
        i = last + 1;
    }
    return text;
}

SongPlan plan_song(const MidiFile& file, const PlanRequest& request) {
    SongPlan plan;
    // Tracks chosen by number need only the others' timing, unless the one
    // chosen holds no taken notes, when the hint names the busiest track.
    const bool listed = request.track_choice == TrackChoice::listed;
    plan.scan = scan_song(file, request.channels, 0, CountedTracks{!listed, request.tracks});
    TakenTracks taken = choose_tracks(file, plan.scan, request.track_choice, request.tracks);
    // Pins are checked only against a choice of tracks that succeeded; a refusal of the choice
    // itself comes first.
    plan.refusal = taken.refusal.empty() ? pins_refusal(request, taken.tracks) : taken.refusal;
    if (!plan.refusal.empty()) return plan;
    plan.tracks = std::move(taken.tracks);
    // The second scan counts every track, so that the busiest can be found. It replaces the whole
    // scan, so it must come before the retiming below, which it would otherwise undo.
    if (listed && plan.tracks.size() == 1 && plan.scan.tracks[plan.tracks[0]].taken_notes == 0) {
        plan.scan = scan_song(file, request.channels, 0);
    }
    if (plan.tracks.size() == 1) retime_song(file, plan.tracks[0], plan.scan);
    const bool every = request.track_choice == TrackChoice::song || request.track_choice == TrackChoice::all;
    plan.every_track = every && plan.tracks.size() > 1;
    plan.taken = combined_tracks(plan.scan, plan.tracks);
    plan.drums_untaken = plan.taken.taken_notes == 0 && plan.taken.note_ons[kDrumChannel] > 0 &&
                         !takes_channel(request.channels, kDrumChannel);
    plan.busiest_instead = busiest_instead(request, plan);
    plan_rows(request, plan);
    // Drum hits are streamed only where channel 10 is not already taken as notes, so no hit comes
    // out twice.
    plan.stream = StreamPolicy{request.channels, request.drums && !takes_channel(request.channels, kDrumChannel),
                               request.expression, request.programs};
    return plan;
}

std::int32_t average_pitch(const TrackInfo& track) {
    // Adding half the count rounds halves up: a sum of 121 over 2 notes gives 122 / 2 = 61.
    return static_cast<std::int32_t>((track.taken_pitch_sum + track.taken_notes / 2) / track.taken_notes);
}

SongSummary summarize_song(const MidiFile& file) {
    SongSummary summary;
    summary.scan = scan_song(file, kAllButDrums, 0);
    summary.tracks = choose_tracks(file, summary.scan, TrackChoice::song, {}).tracks;
    if (summary.tracks.size() == 1) retime_song(file, summary.tracks[0], summary.scan);
    const SongScan& scan = summary.scan;
    summary.tempo = starting_tempo(scan.timing);
    for (const TimingEvent& event : scan.timing) {
        // Adds 1 for each tempo event past tick 0, even one that repeats the tempo in force.
        summary.tempo_changes += event.kind == TimingEvent::Kind::tempo && event.tick > 0;
    }
    summary.first_signature = first_signature(scan.timing);
    summary.seconds = static_cast<std::uint64_t>(std::llround(song_seconds(scan, scan.end_tick)));
    // A bar begun counts whole, so 8.25 gives 9, while the slack keeps 8.0000000001 at 8.
    summary.bars = static_cast<std::uint64_t>(std::ceil(song_bars(scan, scan.end_tick) - kWholeBarSlack));
    summary.outer = outer_tracks(scan, summary.tracks);
    // Covers all scanned tracks, not just those taken, so the index is the track number.
    for (const TrackInfo& track : scan.tracks) summary.programs.push_back(track.programs);
    return summary;
}

}  // namespace quellaro
