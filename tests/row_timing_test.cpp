#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "song/row_timing.hpp"
#include "song/song_plan.hpp"

namespace quellaro {
namespace {

constexpr std::uint16_t kDivision = 96;

TimingEvent tempo_at(std::uint64_t tick, std::uint32_t tempo) {
    TimingEvent event;
    event.tick = tick;
    event.tempo = tempo;
    return event;
}

// A beat is 96 ticks, so at 4 rows a beat a row is 24 ticks. The tests that put a tempo change on
// a given row multiply the row by that 24, which would no longer fit if kDivision or the rows per
// beat changed.
Grid grid_of(std::uint64_t rows_per_beat) { return Grid{rows_per_beat, ticks_per_quarter(kDivision)}; }

std::vector<int> speeds_of(const RowTiming& timing, std::uint64_t rows) {
    std::vector<int> speeds;
    for (std::uint64_t row = 0; row < rows; ++row) speeds.push_back(timing.speed(row));
    return speeds;
}

// The expected speeds are the steps between running totals rounded down. 25 frames over 4 rows run
// 6.25, 12.5, 18.75, 25, so the totals 6, 12, 18, 25 give 6, 6, 6, 7. At 33.33 frames a beat the
// beats end at 33, 67 and 100, so the second has 34 frames and goes 8, 9, 8, 9.
TEST(RowTiming, EachBeatGetsItsFramesSpreadOverItsRows) {
    struct Case {
        const char* what;
        std::vector<TimingEvent> tempo_map;
        std::uint64_t rows_per_beat;
        std::vector<int> speeds;  // of the first rows
    };
    const Case cases[] = {
        {"120 BPM at 4 rows: 25 frames a beat", {tempo_at(0, 500000)}, 4, {6, 6, 6, 7, 6, 6, 6, 7}},
        {"no tempo: 120 BPM", {}, 4, {6, 6, 6, 7}},
        {"150 BPM at 6 rows: 20 frames", {tempo_at(0, 400000)}, 6, {3, 3, 4, 3, 3, 4, 3, 3, 4, 3, 3, 4}},
        {"90 BPM at 4 rows: 33.33 frames, as 33, 34, 33", {tempo_at(0, 666667)}, 4,
         {8, 8, 8, 9, 8, 9, 8, 9, 8, 8, 8, 9}},
        {"120 BPM at 8 rows: 25 frames", {tempo_at(0, 500000)}, 8, {3, 3, 3, 3, 3, 3, 3, 4}},
        {"125 BPM at 4 rows: a whole speed", {tempo_at(0, 480000)}, 4, {6, 6, 6, 6, 6, 6, 6, 6}},
        {"124.5 BPM: within 0.5 % of speed 6", {tempo_at(0, 481928)}, 4, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},
        {"120 BPM, then 100 BPM mid-beat on row 6: the song's 37.5 frames end as 38, "
         "and 7.5 a row after",
         {tempo_at(0, 500000), tempo_at(6 * 24, 600000)}, 4, {6, 6, 6, 7, 6, 7, 7, 8, 7, 8, 7, 8}},
        {"150 BPM from row 2, at 4 rows: 12.5 frames before it as 13, then speed 5, a whole speed",
         {tempo_at(0, 500000), tempo_at(2 * 24, 400000)}, 4, {6, 7, 5, 5, 5, 5}},
        {"fewer than a frame a row: speed 1", {tempo_at(0, 500000)}, 48, {1, 1, 1, 1}},
        {"more than 255 frames a row: 255", {tempo_at(0, 0xFFFFFF)}, 1, {255, 255}},
    };
    for (const Case& c : cases) {
        // Plans 1000 rows in patterns of 64, far more than a case lists, so the end of the plan
        // has no part in the speeds compared.
        const RowTiming timing(c.tempo_map, grid_of(c.rows_per_beat), TempoRule::exact, 64, 1000);
        EXPECT_EQ(speeds_of(timing, c.speeds.size()), c.speeds) << c.what;
        EXPECT_EQ(timing.starting_speed(), c.speeds[0]) << c.what;
        // Starts at row 1 because a change is measured against the row before. Row 0 takes the
        // starting speed and must not be reported as a change.
        for (std::uint64_t row = 1; row < c.speeds.size(); ++row) {
            EXPECT_EQ(timing.changes_at(row), c.speeds[row] != c.speeds[row - 1]) << c.what << ", row " << row;
        }
        EXPECT_FALSE(timing.changes_at(0)) << c.what;
    }
}

TEST(RowTiming, TheChangesAreTheRowsWhoseSpeedDiffers) {
    const RowTiming timing({tempo_at(0, 400000)}, grid_of(6), TempoRule::exact, 96, 12);
    ASSERT_EQ(timing.changes().size(), 7u);  // rows 2, 3, 5, 6, 8, 9, 11
    EXPECT_EQ(timing.changes()[0].row, 2u);
    EXPECT_EQ(timing.changes()[0].speed, 4);
    EXPECT_EQ(timing.changes()[1].row, 3u);
    EXPECT_EQ(timing.changes()[1].speed, 3);
    // In speed numbers the slowest is the lower, 3, and the fastest the higher, 4.
    EXPECT_EQ(timing.slowest_at_start(), 3);
    EXPECT_EQ(timing.fastest_at_start(), 4);
    EXPECT_EQ(timing.tempo_at_start(), 400000u);
    EXPECT_EQ(timing.speed(5000), timing.speed(11));  // past the rows planned the last speed goes on
}

TEST(RowTiming, TheChangesMarkWhereATempoPastTheSpeedsGivesUpTheSongsTime) {
    struct Case {
        const char* what;
        std::vector<TimingEvent> tempo_map;
        std::vector<std::uint64_t> given_up;  // rows [first, end) in pairs
    };
    const Case cases[] = {
        {"1000 BPM on rows 4 to 7 at 4 rows a beat", {tempo_at(0, 500000), tempo_at(4 * 24, 60000), tempo_at(8 * 24, 500000)},
         {4, 8}},
        {"from the start, then 120 BPM", {tempo_at(0, 60000), tempo_at(8 * 24, 500000)}, {0, 8}},
        {"to the end", {tempo_at(0, 500000), tempo_at(4 * 24, 60000)}, {4, 1000}},
        {"a tempo within the speeds", {tempo_at(0, 500000)}, {}},
    };
    for (const Case& c : cases) {
        const RowTiming timing(c.tempo_map, grid_of(4), TempoRule::exact, 64, 1000);
        std::vector<std::uint64_t> given_up;
        bool giving_up = false;
        for (const SpeedChange& change : timing.changes()) {
            if (change.gives_up_time != giving_up) given_up.push_back(change.row);
            giving_up = change.gives_up_time;
        }
        if (giving_up) given_up.push_back(1000);
        EXPECT_EQ(given_up, c.given_up) << c.what;
        EXPECT_FALSE(timing.changes_at(0)) << c.what;
    }
}

TEST(RowTiming, BeatsNeverDriftFromTheirTime) {
    struct Case {
        std::uint32_t tempo;
        std::uint64_t rows_per_beat;
        std::size_t pattern_rows;
    };
    // 131 BPM at 6 rows: beats of 22 and 23 frames; 22.9 frames at 4; 145 and 97 BPM; patterns that are and
    // are not whole beats.
    const Case cases[] = {{458015, 6, 96}, {458000, 4, 64}, {413793, 4, 64}, {618557, 8, 128}, {458015, 6, 64},
                          {555555, 3, 48}, {500000, 4, 0},  {481928, 4, 64}, {882352, 4, 64},  {479000, 4, 64},
                          {0xFFFFFF, 6, 72}};  // near speed 140, yet more than a frame off in each beat
    constexpr std::uint64_t kBeats = 10'000;
    for (const Case& c : cases) {
        const RowTiming timing({tempo_at(0, c.tempo)}, grid_of(c.rows_per_beat), TempoRule::exact, c.pattern_rows,
                               kBeats * c.rows_per_beat);
        // One frame more on every row of a beat takes this much tempo, so dividing by it gives the
        // whole frames a row. 458015 at 6 rows is 458015 / 120000 = 3.8, so the rows may have
        // speed 3 or 4.
        const std::uint64_t unit = std::uint64_t{kTempoPerFrame} * c.rows_per_beat;
        const auto low = static_cast<int>(c.tempo / unit);
        std::int64_t frames = 0;  // at the start of the beat, times kTempoPerFrame
        std::int64_t worst = 0;
        std::uint64_t row = 0;
        // Runs one beat past the plan because the error is taken at the start of a beat: the last
        // turn measures where the last planned beat ended.
        for (std::uint64_t beat = 0; beat <= kBeats; ++beat) {
            // Time played less time due, in microseconds. The comparison is against the whole song
            // so far, not the last beat, so a small error repeated in each beat would add up over
            // 10,000 beats and show.
            const std::int64_t off = frames * kTempoPerFrame - static_cast<std::int64_t>(beat * c.tempo);
            worst = std::max(worst, std::abs(off));
            for (std::uint64_t r = 0; r < c.rows_per_beat; ++r, ++row) {
                const int speed = timing.speed(row);
                ASSERT_TRUE(speed == low || speed == low + 1) << c.tempo << " row " << row << ": " << speed;
                frames += speed;
            }
        }
        // The beats can't all fall on whole frames, so up to one frame early or late is accepted.
        EXPECT_LE(worst, std::int64_t{kTempoPerFrame}) << c.tempo << " at " << c.rows_per_beat << " rows";
    }
}

TEST(RowTiming, BeatsKeepTimeThroughTempoChangesMidBeat) {
    // A tempo change every 5 rows at 4 rows a beat, patterns of 64: beats of 22.9, 34.9, 20.7 frames and one
    // near a whole speed.
    constexpr std::uint64_t kRowsPerBeat = 4;
    constexpr std::uint64_t kRows = 4000;
    constexpr std::uint32_t kTempos[] = {458015, 697674, 413793, 481928};
    std::vector<TimingEvent> tempo_map;
    // Five rows against four to the beat move each change one row further into its beat: rows 0,
    // 5, 10 and 15 are rows 0, 1, 2 and 3 of theirs. So changes on a beat and inside one are both
    // met.
    for (std::uint64_t row = 0; row < kRows; row += 5) tempo_map.push_back(tempo_at(row * 24, kTempos[row / 5 % 4]));
    const RowTiming timing(tempo_map, grid_of(kRowsPerBeat), TempoRule::exact, 64, kRows);
    // Counting in 1/80000 of a frame keeps the sums whole: a row of speed s adds s * 80000, and a
    // row of the song adds just its tempo. The limit of one unit below is therefore one frame.
    const std::int64_t unit = std::int64_t{kTempoPerFrame} * kRowsPerBeat;
    std::int64_t played = 0;  // in 1/unit frames, as the song's time
    std::int64_t song = 0;
    for (std::uint64_t row = 0; row < kRows; ++row) {
        if (row % kRowsPerBeat == 0) {
            ASSERT_LE(std::abs(played - song), unit) << "beat at row " << row;
        }
        const std::uint32_t tempo = kTempos[row / 5 % 4];
        const int speed = timing.speed(row);
        // Two neighbouring speeds; near speed 6, 6 but for a frame more or less.
        const int low = tempo == 481928 ? 5 : static_cast<int>(tempo / unit);
        // 481928 / 80000 is 6.02, so the plain division would allow 6 and 7 but not the 5 that
        // makes up for a beat running late or early across a change.
        const int high = tempo == 481928 ? 7 : low + 1;
        ASSERT_TRUE(speed >= low && speed <= high) << "row " << row << ": " << speed;
        played += speed * unit;
        song += tempo;
    }
}

TEST(RowTiming, BeatsKeepTheSongsOwnTimeThroughTempoChangesInsideARow) {
    // Rubato at 8 rows a beat and 480 ticks a quarter: each beat starts at 78.9 BPM and slows to 74.1 BPM
    // half way through its row 2, so that 2.5 of its rows play at the first tempo. Taking a row's last
    // tempo for the whole row would make each beat an eighth of a frame too long.
    constexpr std::uint64_t kRowsPerBeat = 8;
    constexpr std::uint64_t kTicks = 480;
    constexpr std::uint64_t kBeats = 2000;
    constexpr std::int64_t kFirst = 760000;
    constexpr std::int64_t kSecond = 810000;
    std::vector<TimingEvent> tempo_map;
    for (std::uint64_t beat = 0; beat < kBeats; ++beat) {
        tempo_map.push_back(tempo_at(beat * kTicks, kFirst));
        tempo_map.push_back(tempo_at(beat * kTicks + 150, kSecond));
    }
    const RowTiming timing(tempo_map, Grid{kRowsPerBeat, ticks_per_quarter(kTicks)}, TempoRule::exact, 64,
                           kBeats * kRowsPerBeat);
    const std::int64_t unit = std::int64_t{kTempoPerFrame} * kRowsPerBeat;
    const std::int64_t beat_length = (5 * kFirst + 11 * kSecond) / 2;  // 2.5 rows at the first, 5.5 at the second
    std::int64_t played = 0;  // in 1/unit frames
    for (std::uint64_t row = 0; row < kBeats * kRowsPerBeat; ++row) {
        if (row % kRowsPerBeat == 0) {
            const std::int64_t song = static_cast<std::int64_t>(row / kRowsPerBeat) * beat_length;
            ASSERT_LE(std::abs(played - song), unit) << "beat at row " << row;
        }
        played += timing.speed(row) * unit;
    }
}

TEST(RowTiming, ATempoSetInsideTheFirstRowIsTheStartsTempo) {
    // 120 BPM for half of row 0, then 60 BPM: row 0 lasts 3.125 + 6.25 frames; the start is described by
    // the tempo after, rows of 12 and 13 frames, with row 0 among them.
    const RowTiming timing({tempo_at(0, 500000), tempo_at(12, 1000000)}, grid_of(4), TempoRule::exact, 64, 64);
    EXPECT_EQ(timing.tempo_at_start(), 1000000u);
    EXPECT_EQ(timing.slowest_at_start(), 9);
    EXPECT_EQ(timing.fastest_at_start(), 13);
    EXPECT_EQ(timing.starting_speed(), 9);
}

TEST(RowTiming, ThePatternsOfABeatOfNoWholeFramesDifferOnlyInTheirLastBeat) {
    // 22.9 frames a beat at 4 rows, patterns of 16 beats: 366.4 frames each, as 366 or 367.
    constexpr std::size_t kPatternRows = 64;
    const RowTiming timing({tempo_at(0, 458000)}, grid_of(4), TempoRule::exact, kPatternRows, 20 * kPatternRows);
    const std::vector<int> first = speeds_of(timing, kPatternRows);
    int longer = 0;
    for (std::uint64_t pattern = 1; pattern < 20; ++pattern) {
        int frames = 0;
        for (std::uint64_t r = 0; r < kPatternRows; ++r) {
            const int speed = timing.speed(pattern * kPatternRows + r);
            // Leaves out the last 4 rows, the one beat where a pattern may take its odd frame; the
            // rows before it must match the first pattern.
            if (r < kPatternRows - 4) {
                EXPECT_EQ(speed, first[r]) << "pattern " << pattern << " row " << r;
            }
            frames += speed;
        }
        EXPECT_TRUE(frames == 366 || frames == 367) << frames;
        longer += frames == 367;
    }
    // Five patterns of 366.4 frames are 1832, which is three of 366 and two of 367. If none were
    // longer, the song would run ahead by 0.4 frames a pattern.
    EXPECT_GT(longer, 0);
}

TEST(RowTiming, ATempoNearAWholeSpeedKeepsItButForTheRowsThatKeepTheBeatsOnTime) {
    // 124.5 BPM at 4 rows: 24.096 frames a beat, speed 6 within 0.5 %; a frame more every ten beats or so.
    constexpr std::uint64_t kBeats = 1000;
    const RowTiming timing({tempo_at(0, 481928)}, grid_of(4), TempoRule::exact, 64, kBeats * 4);
    EXPECT_EQ(timing.slowest_at_start(), 6);
    // The range at the start takes in the rare longer rows too, not just the usual speed 6.
    EXPECT_EQ(timing.fastest_at_start(), 7);
    std::uint64_t longer = 0;
    for (std::uint64_t row = 0; row < kBeats * 4; ++row) {
        if (timing.speed(row) == 6) continue;
        EXPECT_EQ(timing.speed(row), 7) << row;
        EXPECT_EQ(row % 4, 3u) << row;  // the last row of its beat
        ++longer;
    }
    // Each beat is 481928 / 20000 = 24.0964 frames and 24 are played at speed 6, so 96.4 frames
    // are owed after 1000 beats, 96 of them whole.
    EXPECT_EQ(longer, 96u);  // 1000 * 0.0964 frames
}

TEST(RowTiming, WholeSpeedsAndAFixedSpeedAreTodaysRule) {
    const Grid grid = grid_of(4);
    const std::vector<TimingEvent> tempo_map = {tempo_at(0, 500000), tempo_at(48, 900000), tempo_at(96, 500000)};
    const RowTiming whole(tempo_map, grid, TempoRule::whole, 64, 1000);
    EXPECT_EQ(whole.starting_speed(), speed_for_tempo(500000, 4));
    // The plain list of changes is the reference for the whole rule. The 6 passed in is the first
    // tempo's 500000 / 80000 = 6.25 frames a row as a whole speed.
    const std::vector<SpeedChange> expected = speed_changes(tempo_map, grid, 6);
    ASSERT_EQ(whole.changes().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(whole.changes()[i].row, expected[i].row);
        EXPECT_EQ(whole.changes()[i].speed, expected[i].speed);
    }
    EXPECT_EQ(whole.slowest_at_start(), whole.fastest_at_start());

    // Built from a speed alone, with no map or grid, the timing gives that speed for whatever row
    // is asked.
    const RowTiming fixed(7);
    EXPECT_TRUE(fixed.changes().empty());
    EXPECT_EQ(fixed.speed(123), 7);
}

}  // namespace
}  // namespace quellaro
