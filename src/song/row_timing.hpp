// The tempo-to-speed plan of a tracker-style conversion: the speed of every
// row from the tempo map and the grid, one whole speed for each tempo, the
// nearest; or speeds that alternate so that every beat lasts the frames its
// tempo gives it, the rounding carried from beat to beat so that it never
// adds up. Says for a row its speed and whether a set-speed effect starts
// there; and the whole speed of a tempo, the song's starting tempo and the
// whole speeds' changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "song/song_info.hpp"
#include "song/song_plan.hpp"

namespace quellaro {

// How a tempo becomes frames per row.
enum class TempoRule : std::uint8_t {
    exact,  // each beat its own frames, as rows of two neighbouring speeds
    whole,  // one whole speed for each tempo: a clean pattern, a tempo a little off
};

// Frames per beat at 50 Hz are tempo / 20000: 3000 / BPM.
constexpr std::uint32_t kTempoPerFrame = 20'000;
// A whole speed this close to a tempo (1/200: 0.5 %) plays it with no alternation.
constexpr std::uint32_t kCleanShare = 200;

// The tempo in force at tick 0, in microseconds per quarter note.
std::uint32_t starting_tempo(const std::vector<TimingEvent>& timing);

// Frames per row that play a tempo at a grid: round(3000 / (BPM * rows)), 1 to 255.
std::uint8_t speed_for_tempo(std::uint32_t tempo, std::uint64_t rows_per_beat);

// A set-speed effect on the row of each later tempo change that changes the
// speed; for each row the last tempo in it counts.
std::vector<SpeedChange> speed_changes(const std::vector<TimingEvent>& timing, const Grid& grid,
                                       std::uint8_t starting_speed);

class RowTiming {
public:
    // One speed for every row, with no changes.
    explicit RowTiming(std::uint8_t speed);

    // Plans the first `rows` rows of a song; later rows keep the last speed.
    // Where a beat is not a whole number of frames, the frame that corrects
    // the rounding falls in the same beat of each pattern of `pattern_rows`
    // that starts on a beat (its last that can take it), so that repeated
    // music still makes repeated patterns. A tempo within 0.5 % of a whole
    // speed keeps it, but for the rare beat a frame longer or shorter.
    RowTiming(const std::vector<TimingEvent>& tempo_map, const Grid& grid, TempoRule rule, std::size_t pattern_rows,
              std::uint64_t rows);

    std::uint8_t starting_speed() const { return starting_speed_; }
    std::uint8_t speed(std::uint64_t row) const;
    // A set-speed effect starts on this row.
    bool changes_at(std::uint64_t row) const;
    // Every set-speed effect after the first row, in row order, and each row
    // where the song's time starts or stops being given up (row 0 too).
    const std::vector<SpeedChange>& changes() const { return changes_; }

    // The slowest and fastest speeds at the song's starting tempo, and that tempo.
    std::uint8_t slowest_at_start() const { return slowest_at_start_; }
    std::uint8_t fastest_at_start() const { return fastest_at_start_; }
    std::uint32_t tempo_at_start() const { return tempo_at_start_; }

private:
    // Rows [first, end) whose tempo is past the speeds' range.
    struct RowSpan {
        std::uint64_t first = 0;
        std::uint64_t end = 0;
    };
    void keep_speeds(const std::vector<std::uint8_t>& speeds, std::uint64_t start_stretch_end,
                     const std::vector<RowSpan>& given_up);

    std::uint8_t starting_speed_ = 6;
    std::vector<SpeedChange> changes_;
    std::uint8_t slowest_at_start_ = 6;
    std::uint8_t fastest_at_start_ = 6;
    std::uint32_t tempo_at_start_ = kDefaultTempo;
};

}  // namespace quellaro
