/*
 * Reduces a MIDI file to the figures a tracker conversion is planned from. scan_song walks the
 * tracks, on several threads when they are large, and gathers their statistics and one tempo map
 * into a SongScan that the later steps read. choose_tracks picks track indices from it,
 * combined_tracks merges their statistics into one TrackInfo, that record yields the rows per
 * beat, and the grid with the main time signature yields the pattern length. The functions that
 * measure signatures, seconds and bars stop or subtract by tick, so they depend on the timing
 * events being in time order. Nothing is kept between calls outside the SongScan.
 */
#include "song/song_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "song/shared_work.hpp"
#include "song/track_parts.hpp"

namespace quellaro {
namespace {

constexpr double kMicrosecondsPerMinute = 60'000'000.0;
constexpr double kFramesPerSecond = 50.0;  // the tracker's frame rate
constexpr std::uint64_t kMinPatternRows = 32;
constexpr std::uint64_t kBarChoices[] = {4, 8, 16};
constexpr std::uint64_t kOnGridShare = 98;  // percent of note-ons that must start on a row
constexpr std::uint64_t kQuartersPerWhole = 4;
// The row that stands for "too far". At 2^62 it leaves headroom in 64 bits, so the remainder's
// rows can still be added to a product just under it.
constexpr std::uint64_t kFarRow = std::uint64_t{1} << 62;

double ticks_per_quarter_of(const TicksPerQuarter& ticks) {
    return static_cast<double>(ticks.numerator) / static_cast<double>(ticks.denominator);
}

TimingEvents timing_of_track(const MidiFile& file, std::size_t index) {
    TimingEvents events;
    scan_track_outline(track_data(file, file.tracks[index]), &events);
    return events;
}

// Below this many bytes of tracks a thread costs more than it saves.
constexpr std::uint64_t kParallelScanBytes = std::uint64_t{1} << 20;
constexpr std::size_t kMaxScanThreads = 8;
// A track this long is scanned in parts at once, not on one thread.
constexpr std::uint64_t kLongTrackBytes = std::uint64_t{1} << 22;

// Scans every track into infos[i], with its timing events into timings[i]
// where they count; a track not counted gets only the outline walk. The
// tracks are independent, so a large song's are shared among threads,
// the counted ones (the longer walks) first; a long counted track is
// scanned in parts, one part a thread.
void scan_tracks(const MidiFile& file, const ScanSettings& settings, std::size_t converted,
                 const CountedTracks& counted, std::vector<TrackInfo>& infos, std::vector<TimingEvents>& timings) {
    const std::size_t threads = work_threads(kMaxScanThreads, kMaxScanThreads);
    std::vector<std::size_t> others;
    std::uint64_t other_bytes = 0;
    for (std::size_t i = 0; i < file.tracks.size(); ++i) {
        TimingEvents* timing = is_timing_track(file, i, converted) ? &timings[i] : nullptr;
        // With a single thread a long track is not split, since walking it in two passes would
        // gain nothing; it joins the others below.
        if (threads > 1 && file.tracks[i].length >= kLongTrackBytes && counted.counts(i)) {
            // One part more than threads: each of the two walks of the parts has one a thread.
            infos[i] = scan_track_in_parts(track_data(file, file.tracks[i]), settings, timing, PartsPlan{threads + 1, threads});
        } else {
            others.push_back(i);
            other_bytes += file.tracks[i].length;
        }
    }
    std::stable_partition(others.begin(), others.end(), [&](std::size_t i) { return counted.counts(i); });
    const std::size_t other_threads = other_bytes < kParallelScanBytes ? 1 : work_threads(others.size(), kMaxScanThreads);
    // Each call writes only infos[i] and timings[i] of its own track, so no lock is needed. Both
    // vectors must already have one element per track, as a resize during the walks would move
    // them.
    share_work(others.size(), other_threads, [&](std::size_t k) {
        const std::size_t i = others[k];
        TimingEvents* timing = is_timing_track(file, i, converted) ? &timings[i] : nullptr;
        const std::string_view track = track_data(file, file.tracks[i]);
        infos[i] = counted.counts(i) ? scan_track(track, settings, timing) : scan_track_outline(track, timing);
    });
}

}  // namespace

// With 480 ticks a quarter and 4 rows a beat, tick 1000 splits into 2 whole quarters and 40 ticks:
// 2 * 4 + 40 * 4 / 480 gives row 8. The whole part adds an exact number of rows, so only the
// remainder is rounded down and the result equals the undivided formula.
std::uint64_t Grid::row_of(std::uint64_t tick) const {
    if (ticks.numerator == 0) return 0;
    // This becomes a divisor in the range test below, so rows_per_beat and the denominator must
    // not be 0.
    const std::uint64_t scale = rows_per_beat * ticks.denominator;
    // tick * scale / numerator without overflow: split the tick by the numerator.
    const std::uint64_t whole = tick / ticks.numerator;
    const std::uint64_t part = tick % ticks.numerator;
    // Rows this far out lie past any module: saturate rather than wrap.
    if (whole > kFarRow / scale) return kFarRow;
    return whole * scale + part * scale / ticks.numerator;
}

bool CountedTracks::counts(std::size_t track) const {
    return every || std::find(listed.begin(), listed.end(), track) != listed.end();
}

SongScan scan_song(const MidiFile& file, ChannelMask channels, std::size_t converted, const CountedTracks& counted) {
    SongScan scan;
    scan.ticks = ticks_per_quarter(file.division);
    const ScanSettings settings{channels, scan.ticks};
    scan.tracks.resize(file.tracks.size());
    std::vector<TimingEvents> timings(file.tracks.size());
    scan_tracks(file, settings, converted, counted, scan.tracks, timings);
    // The tracks' timing events in track order, as one walk in turn would add them.
    TimingEvents timing;
    for (std::size_t i = 0; i < file.tracks.size(); ++i) {
        if (!is_timing_track(file, i, converted)) continue;
        scan.end_tick = std::max(scan.end_tick, scan.tracks[i].end_tick);
        for (const TimingEvent& event : timings[i].in_time_order()) timing.add(event);
    }
    scan.timing = timing.in_time_order();
    return scan;
}

void retime_song(const MidiFile& file, std::size_t converted, SongScan& scan) {
    // Track 0 serves as the test for the whole file: where it counts, the map in `scan` is kept as
    // it stands. In format 2 that happens when `converted` is 0, so the scan passed in must then
    // have been made for track 0.
    if (is_timing_track(file, 0, converted) || converted >= file.tracks.size()) return;  // the scan has it
    scan.timing = timing_of_track(file, converted).in_time_order();
    // The end tick needs no new walk, because the scan records it even for tracks whose notes were
    // not counted.
    scan.end_tick = scan.tracks[converted].end_tick;
}

// Tracks left out of the count have 0 taken notes and cannot win against a counted one that has
// some, so the answer is about the whole song only if the scan counted every track. An empty list
// also gives 0.
std::size_t busiest_track(const std::vector<TrackInfo>& tracks) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < tracks.size(); ++i) {
        if (tracks[i].taken_notes > tracks[best].taken_notes) best = i;
    }
    return best;
}

// The busiest track is settled first, so a format 2 file gets past the refusal below when the
// whole song is asked for. `listed` is handed back as given: the caller must supply it in
// ascending order and without duplicates, which combined_tracks would count twice.
TakenTracks choose_tracks(const MidiFile& file, const SongScan& scan, TrackChoice choice,
                          const std::vector<std::size_t>& listed) {
    constexpr std::uint16_t kSeparateSongs = 2;
    const std::size_t count = scan.tracks.size();
    const std::string range = "(0 to " + std::to_string(count - 1) + ")";
    if (choice == TrackChoice::busiest || (choice == TrackChoice::song && file.format == kSeparateSongs)) {
        return {{busiest_track(scan.tracks)}, {}};
    }
    if (choice == TrackChoice::listed) {
        for (std::size_t track : listed) {
            if (track >= count) return {{}, "track " + std::to_string(track) + " is past the last track " + range};
        }
    }
    const std::size_t taking = choice == TrackChoice::listed ? listed.size() : count;
    // Only taking several separate songs is refused; one listed track, or all tracks of a file
    // that has just one, passes.
    if (file.format == kSeparateSongs && taking > 1) {
        return {{}, "the tracks of a format 2 file are separate songs, not parts played together: take one of them " +
                        range + " with --track"};
    }
    if (choice == TrackChoice::listed) return {listed, {}};
    TakenTracks every;
    for (std::size_t track = 0; track < count; ++track) every.tracks.push_back(track);
    return every;
}

TrackInfo combined_tracks(const SongScan& scan, const std::vector<std::size_t>& tracks) {
    TrackInfo all;
    for (std::size_t index : tracks) {
        const TrackInfo& track = scan.tracks[index];
        if (all.name.empty()) all.name = track.name;
        for (std::size_t c = 0; c < kChannelCount; ++c) all.note_ons[c] += track.note_ons[c];
        // A negative lowest pitch means that no note was seen, so it must not enter the minimum,
        // where it would win over real pitches.
        if (track.lowest >= 0) all.lowest = all.lowest < 0 ? track.lowest : std::min(all.lowest, track.lowest);
        all.highest = std::max(all.highest, track.highest);
        // The sum is an upper bound: tracks that peak at 3 and 4 notes give 7, even if the peaks
        // fall at different times.
        all.most_at_once += track.most_at_once;
        all.end_tick = std::max(all.end_tick, track.end_tick);
        all.taken_notes += track.taken_notes;
        for (std::size_t g = 0; g < all.on_grid.size(); ++g) all.on_grid[g] += track.on_grid[g];
        all.last_note_end = std::max(all.last_note_end, track.last_note_end);
        all.taken_pitch_sum += track.taken_pitch_sum;
    }
    return all;
}

std::uint64_t choose_rows_per_beat(const TrackInfo& track) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < kGridCandidates.size(); ++i) {
        // Both sides are multiplied out to stay in whole numbers: of 200 notes, 196 on the grid
        // pass (19600 against 19600) and 195 do not. With no taken notes 0 >= 0 holds, and the
        // first candidate is returned.
        if (track.on_grid[i] * 100 >= track.taken_notes * kOnGridShare) return kGridCandidates[i];
        if (track.on_grid[i] > track.on_grid[best]) best = i;
    }
    return kGridCandidates[best];
}

// Stretches of the same signature add up even when they are apart: 4/4 for 1000 ticks, 3/4 for 800
// and 4/4 for 600 gives 4/4 with 1600. On a tie the smaller numerator wins, then the smaller
// denominator, as the map is ordered that way and max_element keeps the first.
std::optional<TimeSignature> main_signature(const std::vector<TimingEvent>& timing, std::uint64_t end_tick) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> ticks_of;
    std::optional<TimingEvent> current;
    const auto close = [&](std::uint64_t until) {
        if (!current) return;
        // Both ends are cut to end_tick, so a signature set past the end adds 0 ticks instead of
        // wrapping the unsigned difference.
        const std::uint64_t from = std::min(current->tick, end_tick);
        ticks_of[{current->signature.numerator, current->signature.denominator_power}] += std::min(until, end_tick) - from;
    };
    for (const TimingEvent& event : timing) {
        if (event.kind != TimingEvent::Kind::time_signature) continue;
        close(event.tick);
        current = event;
    }
    if (!current) return std::nullopt;
    close(std::max(end_tick, current->tick + 1));  // a signature at the very end still counts
    // The map cannot be empty here, since closing a stretch makes an entry even when it adds 0
    // ticks; the iterator can be read without a test.
    const auto most = std::max_element(ticks_of.begin(), ticks_of.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return TimeSignature{most->first.first, most->first.second};
}

// At 4 rows a beat, 7/16 has 448 / 16 = 28 rows in four bars, too few, so eight bars give 896 / 16
// = 56. The first bar count that reaches 32 rows decides: 65/128 gives 32.5 rows at four bars, and
// the default is taken without trying eight.
std::size_t choose_pattern_rows(const std::optional<TimeSignature>& signature, std::uint64_t rows_per_beat) {
    if (!signature) return kDefaultPatternRows;
    const std::uint64_t denominator = std::uint64_t{1} << signature->denominator_power;
    for (std::uint64_t bars : kBarChoices) {
        const std::uint64_t scaled = bars * rows_per_beat * kQuartersPerWhole * signature->numerator;  // rows * denominator
        if (scaled < kMinPatternRows * denominator) continue;
        const bool whole = scaled % denominator == 0;
        return whole && scaled / denominator <= kMaxPatternRows ? static_cast<std::size_t>(scaled / denominator)
                                                                : kDefaultPatternRows;
    }
    return kDefaultPatternRows;
}

// A 6/8 bar at 4 rows a beat is 4 * 4 * 6 / 8 = 12 rows. With rows_per_beat 1 the result is the
// quarter notes in a bar, which is how song_bars uses it.
double rows_per_bar(const TimeSignature& signature, std::uint64_t rows_per_beat) {
    return static_cast<double>(rows_per_beat * kQuartersPerWhole * signature.numerator) /
           static_cast<double>(std::uint64_t{1} << signature.denominator_power);
}

double song_seconds(const SongScan& scan, std::uint64_t end_tick) {
    const double quarter = ticks_per_quarter_of(scan.ticks);
    if (quarter <= 0) return 0;
    // With SMPTE ticks a quarter is always half a second long, so the tempo events are passed
    // over.
    if (scan.ticks.smpte) return static_cast<double>(end_tick) / quarter * 0.5;
    double seconds = 0;
    std::uint64_t tick = 0;
    std::uint32_t tempo = kDefaultTempo;
    for (const TimingEvent& event : scan.timing) {
        if (event.kind != TimingEvent::Kind::tempo) continue;
        // Leaving here also keeps `tick` from passing end_tick, so the unsigned subtraction after
        // the loop cannot wrap.
        if (event.tick >= end_tick) break;
        // At 480 ticks a quarter, 960 ticks at tempo 500000 add 2 * 500000 / 1e6 = 1 second. The
        // stretch is charged at the tempo before the event, which takes over only afterwards.
        seconds += static_cast<double>(event.tick - tick) / quarter * tempo / 1e6;
        tick = event.tick;
        tempo = event.tempo;
    }
    return seconds + static_cast<double>(end_tick - tick) / quarter * tempo / 1e6;
}

// Bars are counted as fractions, so a signature change inside a bar leaves a part of one in the
// sum. At 480 ticks a quarter, 3840 ticks of 4/4 and then 2880 of 3/4 make 2 + 2 = 4 bars.
double song_bars(const SongScan& scan, std::uint64_t end_tick) {
    const double quarter = ticks_per_quarter_of(scan.ticks);
    if (quarter <= 0) return 0;
    double bars = 0;
    std::uint64_t tick = 0;
    TimeSignature signature;  // 4/4 until the song sets one
    for (const TimingEvent& event : scan.timing) {
        if (event.kind != TimingEvent::Kind::time_signature) continue;
        if (event.tick >= end_tick) break;
        bars += static_cast<double>(event.tick - tick) / quarter / rows_per_bar(signature, 1);
        tick = event.tick;
        signature = event.signature;
    }
    return bars + static_cast<double>(end_tick - tick) / quarter / rows_per_bar(signature, 1);
}

std::string decimal(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    std::string out(text);
    // Without a decimal point the zeros are part of the number: 120 with no places must not become
    // 12.
    if (out.find('.') == std::string::npos) return out;
    while (out.back() == '0') out.pop_back();
    // A whole number has lost all its decimals by now, 120.00 being down to "120.", and the point
    // goes too.
    if (out.back() == '.') out.pop_back();
    return out;
}

// Tempo 0 is read as 1 to avoid dividing by zero; 500000 gives 120.
double bpm_of_tempo(std::uint32_t tempo) { return kMicrosecondsPerMinute / static_cast<double>(std::max(tempo, 1u)); }

// A row lasts `speed` frames, so speed 6 at 4 rows a beat takes 24 frames a beat and plays 3000 /
// 24 = 125 beats a minute. Neither argument may be 0.
double bpm_of_speed(std::uint8_t speed, std::uint64_t rows_per_beat) {
    return kFramesPerSecond * 60.0 / (static_cast<double>(speed) * static_cast<double>(rows_per_beat));
}

}  // namespace quellaro
