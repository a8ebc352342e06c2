/*
 * Checks how a track's events become rows of three voices. compute_quantizer turns a mode and a
 * value into the ticks of a row, and build_rows then walks the track with that number and the same
 * mode, storing rows up to a limit while counting them all. Both take either raw track bytes or
 * decoded events, and convert_track does the two steps in one call. Many tests here run two of
 * these routes over the same track and expect equal quantizers, counts and voices.
 */
#include "rows/rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "midi/midi_file.hpp"
#include "smf_builder.hpp"

namespace quellaro {
namespace {

// Marks a silent voice, short enough that the expected rows below read as a table.
constexpr std::int32_t _ = kNoNote;

using Voices = std::array<std::int32_t, kVoiceCount>;

std::vector<Voices> voices_of(const RowTable& table) {
    std::vector<Voices> out;
    for (const TrackerRow& row : table.rows) out.push_back(row.voices);
    return out;
}

// One track with its settings, the quantizer they must give and the rows that must follow from it.
struct ConversionCase {
    const char* name;
    std::string track;
    int mode;
    float value;
    std::int32_t quantizer;
    std::vector<Voices> rows;
};

// In modes 0 and 1 the value scales the track's smallest positive delta; in 2 and 3 it is itself
// the ticks of a row. So 96 * 0.5 and a plain 48 both give 48. The even modes repeat a held note
// on each row, the odd ones show it on its first row and leave the voice empty after that.
const ConversionCase kConversionCases[] = {
    {"melody_mode0", smf::melody_track(), 0, 1.0f, 96, {{60, _, _}, {62, _, _}}},
    {"melody_mode0_half", smf::melody_track(), 0, 0.5f, 48, {{60, _, _}, {60, _, _}, {62, _, _}, {62, _, _}}},
    {"melody_mode1_half", smf::melody_track(), 1, 0.5f, 48, {{60, _, _}, {_, _, _}, {62, _, _}, {_, _, _}}},
    {"melody_mode3_48_ticks", smf::melody_track(), 3, 48.0f, 48, {{60, _, _}, {_, _, _}, {62, _, _}, {_, _, _}}},
    {"chord_mode0_drops_fourth_note", smf::chord_track(), 0, 1.0f, 96, {{60, 64, 67}}},
    {"chord_mode1_keeps_its_notes", smf::chord_track(), 1, 1.0f, 96, {{60, 64, 67}}},
    // Time counts from the start of the track: two 50-tick deltas make one 96-tick row.
    {"remainders_add_up", smf::note_on(0, 60) + smf::note_on(50, 62) + smf::note_off(50, 60) + smf::note_off(0, 62),
     2, 96.0f, 96, {{60, 62, _}}},
    {"notes_within_one_step_gather", smf::note_on(0, 60) + smf::note_on(10, 62) + smf::note_off(96, 60) +
                                         smf::note_off(0, 62),
     3, 96.0f, 96, {{60, 62, _}}},
    {"velocity_zero_note_on_is_note_off", smf::note_on(0, 60) + smf::note_on(10, 60, 0) + smf::note_on(0, 62) +
                                              smf::note_off(10, 62),
     0, 1.0f, 10, {{60, _, _}, {62, _, _}}},
    {"note_off_for_unheld_note", smf::note_on(0, 60) + smf::note_off(10, 61) + smf::note_off(10, 60), 0, 1.0f, 10,
     {{60, _, _}, {60, _, _}}},
    {"repeated_note_takes_two_voices_one_off_clears_both",
     smf::note_on(0, 60) + smf::note_on(0, 60) + smf::note_off(10, 60) + smf::note_on(0, 64) + smf::note_off(10, 64),
     0, 1.0f, 10, {{60, 60, _}, {64, _, _}}},
    {"channels_share_the_voices", smf::note_on(0, 60, 100, 0) + smf::note_on(0, 64, 100, 9) +
                                      smf::note_off(10, 60, 5) + smf::note_off(10, 64, 9),
     0, 1.0f, 10, {{60, 64, _}, {_, 64, _}}},
    {"note_above_127_never_sounds", smf::bytes({0x00, 0x90, 0xC8, 0x40}) + smf::note_on(0, 60) + smf::note_off(10, 60),
     0, 1.0f, 10, {{60, _, _}}},
    {"all_deltas_zero", smf::note_on(0, 60) + smf::note_off(0, 60) + smf::end_of_track(), 0, 1.0f, 65536, {}},
    {"only_delta_above_limit", smf::note_on(0, 60) + smf::note_off(100000, 60), 0, 1.0f, 65536, {{60, _, _}}},
    {"non_note_events_count_as_time", smf::note_on(0, 60) + smf::meta(5, 0x01, "a") +
                                          smf::bytes({0x05, 0xB0, 0x07, 0x64}) + smf::note_off(0, 60),
     0, 1.0f, 5, {{60, _, _}, {60, _, _}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConversionCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, QuantizesAndBuildsRows) {
    const ConversionCase& c = GetParam();
    const std::int32_t quantizer = compute_quantizer(c.track, c.mode, c.value);
    EXPECT_EQ(quantizer, c.quantizer);
    const RowTable table = build_rows(c.track, c.mode, quantizer);
    EXPECT_EQ(voices_of(table), c.rows);
    // The count is kept apart from the stored rows. These tracks are short of the storage limit,
    // so the two agree here.
    EXPECT_EQ(table.count, c.rows.size());
    // The record-based entry points agree with the streamed ones.
    const std::vector<MidiEvent> events = decode_track(c.track);
    EXPECT_EQ(compute_quantizer(events, c.mode, c.value), quantizer);
    EXPECT_EQ(voices_of(build_rows(events, c.mode, quantizer)), c.rows);
}

// The case name becomes part of the test's name, so names must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tracks, ConversionTest, ::testing::ValuesIn(kConversionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComputeQuantizer, RoundsAndClamps) {
    struct Case {
        std::uint32_t smallest;
        int mode;
        float value;
        std::int32_t quantizer;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {120, 0, 0.7f, 84},  // the float product is 84; the exact one would truncate to 83
        {10, 1, 0.7f, 7},
        {96, 0, 2.0f, 192},
        {96, 0, 0.0f, 1},
        {96, 0, -3.0f, 1},
        {96, 1, nan, 1},
        {96, 0, 1e12f, 2147483647},
        {65536, 0, inf, 2147483647},
        {65536, 0, -inf, 1},
        {96, 2, 1.0f, 1},
        {96, 2, 0.0f, 1},
        {96, 3, 7.5f, 7},
        {96, 2, 96.9f, 96},
        {96, 3, -3.0f, 1},
        {96, 2, nan, 1},
        {96, 2, 2147483647.0f, 2147483647},
        {96, 3, 1e12f, 2147483647},
    };
    // The result must lie between 1 and 2147483647, whatever the value: zero, negative numbers and
    // NaN give 1, huge ones the top. 2147483647.0f needs that too, as the nearest float is
    // 2147483648, one more than the type holds. In modes 2 and 3 the smallest delta plays no part
    // and the fraction is dropped, so 96.9 gives 96.
    for (const Case& c : cases) {
        EXPECT_EQ(compute_quantizer(c.smallest, c.mode, c.value), c.quantizer)
            << "smallest " << c.smallest << " mode " << c.mode << " value " << c.value;
    }
}

TEST(BuildRows, MelodyInModeTwoRepeatsEachNoteForItsTicks) {
    const RowTable table = build_rows(smf::melody_track(), 2, 1);
    ASSERT_EQ(table.count, 192u);
    EXPECT_EQ(table.rows.front().voices[0], 60);
    EXPECT_EQ(table.rows[95].voices[0], 60);
    // With one tick a row, row 96 begins just as the first note ends and the second starts. Events
    // at that tick must be applied before the row is written, or it would still show 60.
    EXPECT_EQ(table.rows[96].voices[0], 62);
    EXPECT_EQ(table.rows.back().voices[0], 62);
}

TEST(BuildRows, HugeDeltasAreCountedNotStored) {
    // 268435455 is the largest delta a MIDI variable-length number of four bytes can hold.
    constexpr std::uint32_t kDelta = (1u << 28) - 1;
    constexpr int kNotes = 3000;
    std::string track;
    for (int i = 0; i < kNotes; ++i) track += smf::note_on(kDelta, 60 + i % 12) + smf::note_off(0, 60 + i % 12);
    for (int mode : {0, 1, 2, 3}) {
        const RowTable table = build_rows(track, mode, 1);
        // 268435455 * 3000 is about 805 billion rows, far beyond 32 bits, hence the 64-bit
        // product. They must be counted without being built one by one, and storing stops at
        // kMaxStoredRows.
        EXPECT_EQ(table.count, std::uint64_t{kDelta} * kNotes) << mode;
        EXPECT_EQ(table.rows.size(), kMaxStoredRows) << mode;
    }
}

TEST(BuildRows, ClearingModesShowANoteOnlyOnItsFirstRow) {
    const std::string track = smf::note_on(0, 60) + smf::note_off(40, 60);
    // 40 ticks at 10 a row make four rows, and mode 1 leaves the last three empty though the note
    // is still held.
    const RowTable table = build_rows(track, 1, 10);
    ASSERT_EQ(voices_of(table), (std::vector<Voices>{{60, _, _}, {_, _, _}, {_, _, _}, {_, _, _}}));
}

// Rows of `ticks_per_row` ticks each: a note per row, a chord on every third, one
// extra tick now and then, and trailing events that add no full row.
std::string rows_track(int rows, std::uint32_t ticks_per_row) {
    std::string track = smf::note_on(0, 40);
    for (int row = 0; row < rows; ++row) {
        const int note = 40 + row % 50;
        // On odd rows the release comes one tick early and the next strike waits that tick, so the
        // row is still ticks_per_row long. That lone tick is also the track's smallest delta,
        // which makes modes 0 and 1 work with very short rows.
        track += smf::note_off(ticks_per_row - row % 2, note) + smf::note_on(row % 2, note + 1);
        // The second event has velocity 0, which releases the note at the tick it was struck, so a
        // voice is taken and given back with no time passing.
        if (row % 3 == 0) track += smf::note_on(0, note + 7, 80) + smf::note_on(0, note + 7, 0);
    }
    return track + smf::note_on(ticks_per_row / 2, 100) + smf::note_off(0, 100) + smf::end_of_track();
}

// Replaying every decoded record is the reference for the walks that stop
// once the module is full.
TEST(ConvertTrack, StopsOnceTheModuleIsFullWithTheRowsAndCountOfAFullReplay) {
    const int full = static_cast<int>(kMaxStoredRows);
    // The sizes lie on both sides of the storage limit, where a walk that stops one row early or
    // late would show, and well past it.
    for (int rows : {0, 5, full - 1, full, full + 1, 3 * full}) {
        for (std::uint32_t ticks_per_row : {2u, 200u}) {
            const std::string track = rows_track(rows, ticks_per_row);
            const std::vector<MidiEvent> events = decode_track(track);
            for (int mode = 0; mode < 4; ++mode) {
                // In modes 2 and 3, value 2 with rows of 2 ticks and value 200 with rows of 200
                // give one row for each row of the track, so the counts land exactly on the limit
                // and next to it.
                for (float value : {1.0f, 2.0f, 0.5f, 200.0f}) {
                    const TrackRows converted = convert_track(track, mode, value);
                    const std::int32_t quantizer = compute_quantizer(events, mode, value);
                    // An assertion that ends the test, because rows built with different
                    // quantizers would differ throughout and say nothing more. It also shows that
                    // stopping early on rows must not miss a smaller delta later in the track.
                    ASSERT_EQ(converted.quantizer, quantizer);
                    const RowTable replayed = build_rows(events, mode, quantizer);
                    const std::string where = "rows " + std::to_string(rows) + " of " + std::to_string(ticks_per_row) +
                                              " ticks, mode " + std::to_string(mode) + " value " + std::to_string(value);
                    EXPECT_EQ(converted.table.count, replayed.count) << where;
                    EXPECT_EQ(voices_of(converted.table), voices_of(replayed)) << where;
                }
            }
        }
    }
}

TEST(SummarizeTrack, FindsTheSmallestPositiveDeltaAndTheLength) {
    const std::string track = smf::note_on(0, 60) + smf::note_off(300, 60) + smf::note_on(7, 62) +
                              smf::note_off(100000, 62) + smf::end_of_track(9);
    const TrackSummary summary = summarize_track(track);
    EXPECT_EQ(summary.smallest_delta, 7u);
    // 300 + 7 + 100000 + 9: the delta before the end of the track counts towards the length too.
    EXPECT_EQ(summary.ticks, 100316u);
    EXPECT_EQ(summarize_track(smf::note_on(0, 60) + smf::note_off(70000, 60)).smallest_delta, kSmallestDeltaLimit);
}

TEST(SmallestDelta, TakesOnlyPositiveDeltasBelowTheLimit) {
    struct Case {
        std::vector<std::int32_t> deltas;
        std::uint32_t smallest;
    };
    const Case cases[] = {
        {{}, kSmallestDeltaLimit},
        {{0, -1, std::numeric_limits<std::int32_t>::min()}, kSmallestDeltaLimit},
        {{65536, 70000, std::numeric_limits<std::int32_t>::max()}, kSmallestDeltaLimit},
        {{65535}, 65535},
        {{5, 0, -4, 3, 9}, 3},
        {{1, 2}, 1},
    };
    for (const Case& c : cases) {
        // A fresh one for each case, since it keeps the least delta seen so far. With nothing
        // accepted, as for an empty list or one of zeros and negatives, it still holds
        // kSmallestDeltaLimit.
        SmallestDelta smallest;
        for (std::int32_t delta : c.deltas) smallest.add(delta);
        EXPECT_EQ(smallest.value(), c.smallest) << ::testing::PrintToString(c.deltas);
    }
}

}  // namespace
}  // namespace quellaro

namespace quellaro {
namespace {

TEST(StreamedPipeline, AgreesWithDecodedRecordsOnEveryFixture) {
    for (const fixtures::Fixture& fixture : fixtures::all()) {
        MidiFile file;
        ASSERT_EQ(load_midi_file(fixture.bytes, file), LoadStatus::ok) << fixture.name;
        for (const MidiTrack& track : file.tracks) {
            const std::string_view data = track_data(file, track);
            const std::vector<MidiEvent> events = decode_track(data);
            for (int mode = 0; mode < 4; ++mode) {
                // The values mean different things by mode: 0.5 halves the smallest delta in modes
                // 0 and 1 but becomes the least row, 1 tick, in 2 and 3, while 96 multiplies the
                // delta in the first two and is the row's length in the others.
                for (float value : {0.5f, 1.0f, 96.0f}) {
                    const std::int32_t quantizer = compute_quantizer(data, mode, value);
                    ASSERT_EQ(quantizer, compute_quantizer(events, mode, value)) << fixture.name;
                    const RowTable streamed = build_rows(data, mode, quantizer);
                    const RowTable decoded = build_rows(events, mode, quantizer);
                    // Compared as well as the voices because the stored rows are capped: two long
                    // tables could hold the same rows and still differ in length.
                    EXPECT_EQ(streamed.count, decoded.count) << fixture.name << " mode " << mode;
                    EXPECT_EQ(voices_of(streamed), voices_of(decoded)) << fixture.name << " mode " << mode;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quellaro
