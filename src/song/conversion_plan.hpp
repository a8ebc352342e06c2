// A song's plan, made once from one scan: what a tracker-style conversion
// takes from the song and chooses for it (the tracks, the grid, the speeds,
// the pattern length, the notes streamed), with everything its console
// lines and hints report; and the summary that a listing of the song shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_file.hpp"
#include "song/note_stream.hpp"
#include "song/row_timing.hpp"
#include "song/song_info.hpp"
#include "song/song_plan.hpp"

namespace quellaro {

// The rows whose speeds are planned: those of the longest play order a
// module holds; later rows keep the last speed.
constexpr std::size_t kMostTimedPatterns = 255;

// What is asked of the plan; an empty optional is chosen from the song.
struct PlanRequest {
    TrackChoice track_choice = TrackChoice::song;
    std::vector<std::size_t> tracks;  // for TrackChoice::listed
    ChannelMask channels = kAllButDrums;
    std::optional<std::size_t> melody_track;  // must be one of the tracks taken
    std::optional<std::size_t> bass_track;
    std::optional<std::uint64_t> rows_per_beat;
    std::optional<std::uint8_t> speed;
    TempoRule tempo_rule = TempoRule::exact;  // with the speed from the tempo
    std::optional<std::size_t> pattern_rows;
    bool drums = false;       // channel 10's hits, when the channels do not take it as notes
    bool expression = false;  // the controllers and pitch bends of the taken channels
    bool programs = false;    // the program of each note's channel
};

struct SongPlan {
    std::string refusal;  // why the song cannot be converted so; nothing else is set then
    SongScan scan;        // every track, with the timing of the tracks taken
    std::vector<std::size_t> tracks;  // taken, ascending
    bool every_track = false;         // every track of several taken, by the song's choice or asked for
    TrackInfo taken;                  // the tracks taken as one
    // The taken channels hold no notes but channel 10, not taken, does.
    bool drums_untaken = false;
    // The one track listed holds none of the taken notes while this one holds the most.
    std::optional<std::size_t> busiest_instead;
    Grid grid;
    std::uint32_t tempo = kDefaultTempo;  // at the start; an SMPTE division's is always 120 BPM
    std::uint8_t speed = 6;                  // of the first row
    std::vector<SpeedChange> speed_changes;  // in row order
    // Where the speeds alternate at the starting tempo: the slowest and the
    // fastest there (equal when they do not), and the tempo they play.
    std::uint8_t slowest_speed = 6;
    std::uint8_t fastest_speed = 6;
    std::uint32_t timed_tempo = kDefaultTempo;
    std::optional<TimeSignature> signature;  // the main one
    std::size_t pattern_rows = kDefaultPatternRows;
    double bar_rows = 0;          // rows in a bar of the main signature (4/4 when none)
    std::uint64_t song_rows = 0;  // rows up to the end of the last taken note
    StreamPolicy stream;          // the notes and events the conversion walks
};

// Ascending numbers (tracks, channels) as "0,2-4".
std::string track_list_text(const std::vector<std::size_t>& tracks);

// The plan for the conversion `request` asks for, of a file with tracks.
SongPlan plan_song(const MidiFile& file, const PlanRequest& request);

// The taken notes' average pitch, rounded; the track must have some.
std::int32_t average_pitch(const TrackInfo& track);

// Of the taken tracks with notes, when two or more have some: the one
// whose notes are the highest on average and the one whose are the lowest.
struct OuterTracks {
    std::size_t highest = 0;
    std::size_t lowest = 0;
};

// What a listing shows of the song, its tracks scanned with every channel
// but the drums, as --auto would take them.
struct SongSummary {
    SongScan scan;
    std::vector<std::size_t> tracks;  // what --auto takes
    std::uint32_t tempo = kDefaultTempo;  // at the start
    std::size_t tempo_changes = 0;        // after the start
    std::optional<TimeSignature> first_signature;
    std::uint64_t seconds = 0;  // rounded
    std::uint64_t bars = 0;     // counting a bar begun
    std::optional<OuterTracks> outer;
    std::vector<TrackPrograms> programs;  // by track
};

SongSummary summarize_song(const MidiFile& file);

}  // namespace quellaro
