/*
 * Scans small tracks built in memory and compares the TrackInfo and timing events with three kinds
 * of expectation: figures worked out by hand in a table, the cross-check in checks::check_scan,
 * and a second walk by scan_track_outline. The table drives one parameterized test. The other two
 * comparisons share busy_track() and repeat the scan on every prefix of it, so that the scan also
 * has to stop correctly in the middle of an event.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "checks/scan_checks.hpp"
#include "song/song_info.hpp"
#include "smf_builder.hpp"

namespace quellaro {
namespace {

using smf::bytes;
using smf::note_off;
using smf::note_on;

struct ScanCase {
    const char* name;
    std::string track;
    ChannelMask channels;
    // Indexed by channel, counting channels outside the mask too; entries a row leaves out are
    // zero.
    std::array<std::uint64_t, kChannelCount> note_ons;
    // Both are -1 when no note starts. Channels outside the mask still count: the drum key 36 is
    // the lowest in drums_counted_not_taken.
    std::int32_t lowest, highest;
    std::uint32_t most_at_once;
    // The end tick sums all the deltas, while the last note end follows taken channels only: 24
    // against 8 in untaken_channel_end_leaves_last_note_end.
    std::uint64_t end_tick, last_note_end;
    // Taken notes whose start falls on a row. Starts at 0, 16 and 32 give {1, 3, 1}, since 16 and
    // 32 are multiples of 16 but not of 24 or 12.
    std::array<std::uint64_t, kGridCandidates.size()> on_grid;  // at 96 ticks a quarter: rows every 24, 16, 12 ticks
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a dump
// of the struct's bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

const ScanCase kScanCases[] = {
    {"chord", smf::chord_track(), kAllButDrums, {4}, 60, 72, 4, 96, 96, {4, 4, 4}},
    {"restrike_is_one_note_and_one_off_ends_it",
     note_on(0, 60) + note_on(10, 60) + note_off(20, 60) + note_off(10, 60) + smf::end_of_track(5),
     kAllButDrums, {2}, 60, 60, 1, 45, 30, {1, 1, 1}},
    {"triplet_grid", note_on(0, 50) + note_on(16, 52) + note_on(16, 54) + smf::end_of_track(64), kAllButDrums,
     {3}, 50, 54, 3, 96, 96, {1, 3, 1}},
    {"velocity_zero_in_running_status_ends",
     bytes({0x00, 0x91, 60, 90, 0x18, 60, 0, 0x18, 62, 90, 0x0C, 62, 0}) + smf::end_of_track(7), kAllChannels,
     {0, 2}, 60, 62, 1, 67, 60, {2, 2, 2}},
    {"note_off_takes_pitch_bits_below_the_top_one",
     bytes({0x00, 0x90, 0x3C, 0x40, 0x30, 0x80, 0xBC, 0x00}) + smf::end_of_track(), kAllButDrums, {1}, 60, 60, 1,
     48, 48, {1, 1, 1}},
    {"pitch_above_127_starts_nothing", bytes({0x00, 0x90, 0xC8, 0x40, 0x10, 0x90, 0xC8, 0x00}), kAllButDrums, {},
     -1, -1, 0, 16, 0, {0, 0, 0}},
    {"off_of_a_silent_key_ends_nothing", note_on(0, 60) + note_off(24, 60) + note_off(24, 61), kAllButDrums, {1},
     60, 60, 1, 48, 24, {1, 1, 1}},
    {"off_of_a_silent_key_in_running_status_ends_nothing",
     bytes({0x00, 0x90, 60, 90, 0x0A, 60, 90, 0x05, 60, 0, 0x07, 61, 0}) + smf::end_of_track(), kAllButDrums, {2}, 60, 60, 1, 22, 15,
     {1, 1, 1}},
    // The runs end with more than the last few bytes, which the walk leaves to next().
    {"run_of_note_offs", bytes({0x00, 0x90, 62, 90, 0x06, 0x80, 62, 0, 0x06, 63, 0, 0x06, 62, 5}) + smf::end_of_track(),
     kAllButDrums, {1},
     62, 62, 1, 18, 6, {1, 1, 1}},
    {"a_note_never_ended_lasts_to_the_end", note_on(12, 70) + smf::end_of_track(100), kAllButDrums, {1}, 70, 70, 1,
     112, 112, {0, 0, 1}},
    {"drums_counted_not_taken", note_on(0, 36, 100, 9) + note_off(48, 36, 9) + note_on(0, 40) + note_off(7, 40),
     kAllButDrums, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 36, 40, 1, 55, 55, {1, 1, 1}},
    {"untaken_channel_end_leaves_last_note_end", note_on(0, 40) + note_off(8, 40) + note_on(0, 41, 90, 2) +
     note_off(16, 41, 2), 0x0001, {1, 0, 1}, 40, 41, 1, 24, 8, {1, 1, 1}},
    {"three_byte_deltas", note_on(0x4000, 60) + note_off(0x4000 * 3, 60), kAllButDrums, {1}, 60, 60, 1, 0x10000,
     0x10000, {0, 1, 0}},
};

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, CountsNotesAndTimes) {
    const ScanCase& c = GetParam();
    const TrackInfo info = scan_track(c.track, ScanSettings{c.channels, ticks_per_quarter(96)}, nullptr);
    EXPECT_EQ(info.note_ons, c.note_ons);
    EXPECT_EQ(info.lowest, c.lowest);
    EXPECT_EQ(info.highest, c.highest);
    EXPECT_EQ(info.most_at_once, c.most_at_once);
    EXPECT_EQ(info.end_tick, c.end_tick);
    EXPECT_EQ(info.last_note_end, c.last_note_end);
    // The table has no column for this, so it is held against the count for the same mask.
    EXPECT_EQ(info.taken_notes, info.note_count(c.channels));
    EXPECT_EQ(info.on_grid, c.on_grid);
}

// Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Tracks, ScanTest, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scan, NameIsTheFirstTrackNameAndTimingEventsKeepTheirTicks) {
    // The deltas put the tempo at tick 10, the note and second name at 15, and the time signature
    // at 15 + 20 = 35.
    const std::string track = smf::meta(0, 0x03, "Lead") + smf::meta(10, 0x51, bytes({0x07, 0xA1, 0x20})) +
                              note_on(5, 60) + smf::meta(0, 0x03, "Other") +
                              smf::meta(20, 0x58, bytes({3, 3, 24, 8})) + note_off(1, 60);
    TimingEvents timing;
    const TrackInfo info = scan_track(track, ScanSettings{}, &timing);
    EXPECT_EQ(info.name, "Lead");
    const std::vector<TimingEvent> events = timing.in_time_order();
    // Stops here on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].tick, 10u);
    EXPECT_EQ(events[0].tempo, 500000u);
    EXPECT_EQ(events[1].tick, 35u);
    EXPECT_EQ(events[1].signature.numerator, 3u);
}

// Long runs in running status that cross the grid period many times, status
// changes, meta events and notes in all channels.
std::string busy_track() {
    std::string track = smf::meta(0, 0x03, "x");
    for (int i = 0; i < 40; ++i) {
        // 7 shares no factor with 16, so any 16 passes in a row visit every channel once.
        const int channel = (i * 7) % 16;
        track += bytes({0x00, 0x90 | channel, 40 + i % 12, 80});
        // Deltas run from 0 to 5 * 1500 + 39 = 7539, which mixes one-byte and two-byte lengths.
        // Velocity is 0 at j = 0, ending the key just struck, and at j = 3; in the first pass that
        // is key 43, which is silent. Keys 41, 42, 44 and 45 stay sounding after that pass.
        for (int j = 0; j < 6; ++j) track += smf::varlen(static_cast<std::uint32_t>(j * 1500 + i)) + bytes({40 + (i + j) % 12, j % 3 == 0 ? 0 : 70});
        // Two status changes break the run, so the next pass has to give its note-on status again.
        track += bytes({0x05, 0x80 | channel, 40 + i % 12, 0x00, 0x00, 0xB0 | channel, 7, 100});
        if (i % 9 == 0) track += smf::meta(3, 0x51, bytes({0x07, 0xA1, 0x20}));
    }
    // No end-of-track event is added, so a caller can append more events.
    return track;
}

// The busy track under every division the cross-check tries, cut at every
// length: the scan agrees with the reference.
TEST(Scan, AgreesWithTheReferenceOnEveryCut) {
    const std::string track = busy_track();
    for (std::size_t length = 0; length <= track.size(); length += 1) {
        std::vector<std::string> problems;
        // The label carries the length, so a reported problem names the cut that caused it.
        checks::check_scan(std::string_view(track).substr(0, length), 96, "length " + std::to_string(length) + " ",
                           problems);
        EXPECT_EQ(problems, std::vector<std::string>{});
    }
}

// The outline walk of a track whose notes are not counted finds the name,
// the end tick and the timing events the full scan does: on the busy track
// with a second name, a sysex and a program change, and one that starts with
// data bytes before any status, cut at every length.
TEST(Scan, OutlineFindsTheNameEndAndTimingOfTheFullScan) {
    // The program change repeats in running status: 0x20 is the second one's delta and 0x06 its
    // data byte.
    const std::string busy = busy_track() + smf::meta(0, 0x03, "later") + bytes({0x81, 0x00, 0xF0, 0x02, 0x7E, 0xF7}) +
                             bytes({0x10, 0xC3, 0x05, 0x20, 0x06}) + smf::meta(0x7F, 0x58, bytes({6, 3, 24, 8}));
    // Under the decoder's rule that a data byte without a status is reread as a delta, the tempo
    // falls at 5 + 64 + 64 + 2 = 135.
    const std::string headless = bytes({0x05, 0x40, 0x40}) + smf::meta(2, 0x51, bytes({0x07, 0xA1, 0x20})) + note_on(9, 60);
    for (const std::string& track : {busy, headless}) {
        for (std::size_t length = 0; length <= track.size(); ++length) {
            // Both scans read this same view, which is what makes their name pointers comparable.
            const std::string_view cut = std::string_view(track).substr(0, length);
            TimingEvents full_timing, outline_timing;
            const TrackInfo full = scan_track(cut, ScanSettings{kAllButDrums, ticks_per_quarter(96)}, &full_timing);
            const TrackInfo outline = scan_track_outline(cut, &outline_timing);
            // Compares addresses, not text: both walks must point at the same name event, or agree
            // on the pointer when the cut holds no name.
            EXPECT_EQ(outline.name.data(), full.name.data()) << length;
            EXPECT_EQ(outline.name.size(), full.name.size()) << length;
            EXPECT_EQ(outline.end_tick, full.end_tick) << length;
            const std::vector<TimingEvent> expected = full_timing.in_time_order();
            const std::vector<TimingEvent> found = outline_timing.in_time_order();
            ASSERT_EQ(found.size(), expected.size()) << length;
            for (std::size_t i = 0; i < found.size(); ++i) {
                EXPECT_EQ(found[i].tick, expected[i].tick) << length;
                EXPECT_EQ(found[i].kind, expected[i].kind) << length;
                // Tempo and numerator are compared whatever the kind, so the field an event does
                // not use must match as well.
                EXPECT_EQ(found[i].tempo, expected[i].tempo) << length;
                EXPECT_EQ(found[i].signature.numerator, expected[i].signature.numerator) << length;
            }
        }
    }
}

}  // namespace
}  // namespace quellaro
