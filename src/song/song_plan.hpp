// The choices a tracker-style conversion makes from what a song holds: the
// track, the grid, the pattern length and the title; and the texts and
// numbers that the console shows of them. The speeds are song/row_timing's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_file.hpp"
#include "song/song_info.hpp"

namespace quellaro {

constexpr std::size_t kDefaultPatternRows = 64;
constexpr std::size_t kMaxPatternRows = 256;
constexpr std::size_t kNameLength = 32;  // names and titles are cut to this

// The row of tick t is floor(t * rows_per_beat / ticks_per_quarter), exactly.
struct Grid {
    std::uint64_t rows_per_beat = 4;
    TicksPerQuarter ticks;

    std::uint64_t row_of(std::uint64_t tick) const;
};

// A set-speed effect, written in the first voice on its row, or where the
// song's time starts or stops being kept: from `row` to the next change, a
// tempo past what speeds 1 to 255 play gives up the song's time, and with
// it the frames that slides held back.
struct SpeedChange {
    std::uint64_t row = 0;
    std::uint8_t speed = 0;  // 1 to 255
    bool gives_up_time = false;
};

// Every track's statistics and the tempo map, from one walk over each track.
struct SongScan {
    std::vector<TrackInfo> tracks;
    std::vector<TimingEvent> timing;  // in time order
    TicksPerQuarter ticks;
    std::uint64_t end_tick = 0;  // the end of the longest track whose timing counts
};

// The tracks whose notes a scan counts: every one, or only those listed.
// The others are walked only for their names, end ticks and timing events,
// which a conversion of the listed tracks needs of them; their counts stay 0.
struct CountedTracks {
    bool every = true;
    std::vector<std::size_t> listed;

    bool counts(std::size_t track) const;
};

// Scans every track; the tempo map is that of every track in formats 0 and
// 1, and of track `converted` in format 2.
SongScan scan_song(const MidiFile& file, ChannelMask channels, std::size_t converted,
                   const CountedTracks& counted = {});

// The same scan with the tempo map of another converted track (format 2 only
// walks that track again).
void retime_song(const MidiFile& file, std::size_t converted, SongScan& scan);

// The track with the most note-ons of the taken channels; the lowest index on a tie.
std::size_t busiest_track(const std::vector<TrackInfo>& tracks);

// Which tracks a conversion takes.
enum class TrackChoice : std::uint8_t {
    song,     // every track played together; in format 2, whose tracks are separate songs, the busiest
    all,      // every track, asked for by name
    busiest,  // the one with the most taken notes
    listed,   // the tracks listed
};

// The tracks taken, in ascending order, or why the choice cannot be made.
struct TakenTracks {
    std::vector<std::size_t> tracks;
    std::string refusal;  // empty when the tracks are taken
};
TakenTracks choose_tracks(const MidiFile& file, const SongScan& scan, TrackChoice choice,
                          const std::vector<std::size_t>& listed);

// The statistics of several tracks as one: counts summed, ranges joined.
TrackInfo combined_tracks(const SongScan& scan, const std::vector<std::size_t>& tracks);

// The first of the grid candidates on which 98 % of the taken note-ons start
// exactly on a row, else the one with the most (the smaller on a tie).
std::uint64_t choose_rows_per_beat(const TrackInfo& track);

// The time signature in force over most ticks up to `end_tick`; none when
// the song sets none.
std::optional<TimeSignature> main_signature(const std::vector<TimingEvent>& timing, std::uint64_t end_tick);

// Four bars, or eight or sixteen while fewer than 32 rows, when that is a
// whole number of rows from 32 to 256; else 64.
std::size_t choose_pattern_rows(const std::optional<TimeSignature>& signature, std::uint64_t rows_per_beat);

// Rows in one bar, as a fraction over `rows_per_beat` grid rows.
double rows_per_bar(const TimeSignature& signature, std::uint64_t rows_per_beat);

// The song's length in seconds up to `end_tick`, from the tempo map.
double song_seconds(const SongScan& scan, std::uint64_t end_tick);

// The song's length in bars up to `end_tick`, from its time signatures.
double song_bars(const SongScan& scan, std::uint64_t end_tick);

// A number with at most `places` decimals and no trailing zeros.
std::string decimal(double value, int places = 2);

// Beats per minute of a tempo in microseconds per quarter note.
double bpm_of_tempo(std::uint32_t tempo);

// Beats per minute that a speed plays at a grid, at 50 frames a second.
double bpm_of_speed(std::uint8_t speed, std::uint64_t rows_per_beat);

}  // namespace quellaro
