// The song stage's plan of a conversion and its summary of a song, made
// from one scan: what the console lines and hints are then made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "midi/midi_file.hpp"
#include "smf_builder.hpp"
#include "song/conversion_plan.hpp"

namespace quellaro {
namespace {

// EXPECT_EQ rather than ASSERT_EQ, because an ASSERT macro only compiles in a function that
// returns void. After a failed load the test is marked failed but still goes on with whatever the
// file object holds.
MidiFile loaded(const std::string& bytes) {
    MidiFile file;
    EXPECT_EQ(load_midi_file(bytes, file), LoadStatus::ok);
    return file;
}

// A conductor at 100 BPM in 3/4, a tune, a bass and a drum track.
const std::string kConductor = smf::meta(0, 0x51, smf::bytes({0x09, 0x27, 0xC0})) +
                               smf::meta(0, 0x58, smf::bytes({3, 2, 24, 8})) + smf::end_of_track(96 * 12);
// Deltas count from the event before, so key 72 sounds over ticks 0 to 48 and key 74 over 48 to
// 96. These two notes make the tune the busiest track, which the hints below rely on.
const std::string kTune = smf::note_on(0, 72) + smf::note_off(48, 72) + smf::note_on(0, 74) + smf::note_off(48, 74) +
                          smf::end_of_track();
// Held for 192 ticks, two beats of 96, this is the last note to end and so sets the length of the
// song in rows. The final argument is the channel counted from 0.
const std::string kBass = smf::note_on(0, 36, 90, 1) + smf::note_off(192, 36, 1) + smf::end_of_track();
// Channel index 9 is MIDI channel 10, which kAllButDrums leaves out.
const std::string kDrums = smf::note_on(0, 38, 100, 9) + smf::note_off(24, 38, 9) + smf::end_of_track();
const std::string kSong = smf::file(1, {kConductor, kTune, kBass, kDrums});

TEST(ConversionPlan, TheSongsChoicesAndTheHintsComeFromOneScan) {
    const MidiFile file = loaded(kSong);
    const SongPlan plan = plan_song(file, PlanRequest{});
    EXPECT_EQ(plan.refusal, "");
    EXPECT_EQ(plan.tracks, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_TRUE(plan.every_track);
    // Two notes of the tune and one of the bass.
    EXPECT_EQ(plan.taken.taken_notes, 3u);  // channel 10 is not taken as notes
    EXPECT_FALSE(plan.drums_untaken);
    EXPECT_FALSE(plan.busiest_instead);
    EXPECT_EQ(plan.grid.rows_per_beat, 4u);
    EXPECT_EQ(plan.tempo, 600000u);
    // At 600000 microseconds a beat lasts 0.6 s, which is 30 frames at 50 a second. Over 4 rows
    // that is 7.5 frames each, so no single whole speed keeps the tempo and the plan alternates.
    EXPECT_EQ(plan.speed, 7u);  // each beat of 30 frames as rows of 7, 8, 7, 8
    EXPECT_EQ(plan.slowest_speed, 7u);
    EXPECT_EQ(plan.fastest_speed, 8u);
    EXPECT_EQ(plan.timed_tempo, 600000u);
    // Must stop here when the list is empty, since the next lines index its first entry.
    ASSERT_FALSE(plan.speed_changes.empty());
    // Row 0 plays at the starting speed of 7, so the first change comes on row 1.
    EXPECT_EQ(plan.speed_changes[0].row, 1u);
    EXPECT_EQ(plan.speed_changes[0].speed, 8u);
    ASSERT_TRUE(plan.signature);
    EXPECT_EQ(plan.signature->numerator, 3u);
    EXPECT_EQ(plan.pattern_rows, 48u);  // four bars of 3/4 at 4 rows a beat
    // Three beats of 4 rows.
    EXPECT_DOUBLE_EQ(plan.bar_rows, 12.0);
    // At 24 ticks a row tick 192 is row 8, and rows 0 to 8 make 9. The conductor's track runs on
    // to 48 rows, so the count follows the notes and not the last end of track.
    EXPECT_EQ(plan.song_rows, 9u);  // the bass ends on row 8
    EXPECT_FALSE(plan.stream.drums);
}

// Each number asked for differs from what the same song gets by default (8 rows a beat against 4,
// speed 3 against 7, patterns of 16 rows against 48), so a request that was ignored would show.
TEST(ConversionPlan, TheRequestFixesWhatItNames) {
    const MidiFile file = loaded(kSong);
    PlanRequest request;
    request.track_choice = TrackChoice::listed;
    request.tracks = {1};
    request.rows_per_beat = 8;
    request.speed = 3;
    request.pattern_rows = 16;
    request.drums = true;
    request.expression = true;
    const SongPlan plan = plan_song(file, request);
    EXPECT_EQ(plan.tracks, std::vector<std::size_t>{1});
    EXPECT_FALSE(plan.every_track);
    EXPECT_EQ(plan.grid.rows_per_beat, 8u);
    EXPECT_EQ(plan.speed, 3u);
    // A requested speed holds for the whole song, without the 7 and 8 alternation of the default
    // plan.
    EXPECT_TRUE(plan.speed_changes.empty());
    EXPECT_EQ(plan.pattern_rows, 16u);
    EXPECT_TRUE(plan.stream.drums);
    EXPECT_TRUE(plan.stream.expression);
}

// A track chosen by number plays at the song's tempo and in its bars, which
// the conductor track sets, for as long as the longest track lasts; the
// title comes from the first track's name.
TEST(ConversionPlan, ATrackChosenByNumberKeepsTheTimingOfTheOthers) {
    const std::string named_conductor = smf::meta(0, 0x03, "Song") + kConductor;
    const std::string long_bass = smf::note_on(0, 36, 90, 1) + smf::note_off(192, 36, 1) + smf::end_of_track(96 * 20);
    const std::string song = smf::file(1, {named_conductor, kTune, long_bass, kDrums});
    const MidiFile file = loaded(song);
    PlanRequest request;
    request.track_choice = TrackChoice::listed;
    request.tracks = {1};
    const SongPlan plan = plan_song(file, request);
    EXPECT_EQ(plan.tempo, 600000u);
    ASSERT_TRUE(plan.signature);
    EXPECT_EQ(plan.signature->numerator, 3u);
    EXPECT_EQ(plan.pattern_rows, 48u);
    EXPECT_EQ(plan.scan.end_tick, 96u * 20 + 192);
    EXPECT_EQ(plan.scan.tracks[0].name, "Song");
    EXPECT_EQ(plan.taken.taken_notes, 2u);
    EXPECT_EQ(plan.song_rows, 5u);  // the tune's two notes of two rows each end on row 4
    EXPECT_FALSE(plan.busiest_instead);
}

// The exact tempo needs 7.5 frames a row. Under the whole rule one speed stands for it, so the
// slowest and fastest speeds meet and no changes are listed.
TEST(ConversionPlan, WholeSpeedsKeepOneSpeedForEachTempo) {
    PlanRequest request;
    request.tempo_rule = TempoRule::whole;
    const SongPlan plan = plan_song(loaded(kSong), request);
    // The 4 is the rows per beat that the default grid finds for this song.
    EXPECT_EQ(plan.speed, speed_for_tempo(600000, 4));
    EXPECT_EQ(plan.slowest_speed, plan.speed);
    EXPECT_EQ(plan.fastest_speed, plan.speed);
    EXPECT_TRUE(plan.speed_changes.empty());
}

TEST(ConversionPlan, RefusalsAndHints) {
    const MidiFile file = loaded(kSong);
    struct Case {
        std::vector<std::size_t> tracks;  // empty: every track
        ChannelMask channels;
        std::optional<std::size_t> melody, bass;
        std::string refusal;
        bool drums_untaken;
        // The track to suggest when those chosen yield no taken notes; empty when there is nothing
        // to suggest.
        std::optional<std::size_t> busiest_instead;
    };
    // The first three cases are refused. In the rest, the conductor has no notes and the drum
    // track's only note counts just when all channels are taken. The suggestion is track 1 because
    // its two notes outnumber the bass's one.
    const Case cases[] = {
        {{7}, kAllButDrums, {}, {}, "track 7 is past the last track (0 to 3)", false, {}},
        {{1, 2}, kAllButDrums, 3, {}, "--melody 3 is not one of the tracks taken (1-2)", false, {}},
        {{}, kAllButDrums, 1, 1, "--melody and --bass name the same track (1)", false, {}},
        {{3}, kAllButDrums, {}, {}, "", true, 1},  // the drum track alone: no taken notes
        {{0}, kAllButDrums, {}, {}, "", false, 1},
        {{0}, kAllChannels, {}, {}, "", false, 1},
        {{3}, kAllChannels, {}, {}, "", false, {}},
    };
    for (const Case& c : cases) {
        PlanRequest request;
        // An empty list leaves the request's default choice, which takes every track.
        if (!c.tracks.empty()) {
            request.track_choice = TrackChoice::listed;
            request.tracks = c.tracks;
        }
        request.channels = c.channels;
        request.melody_track = c.melody;
        request.bass_track = c.bass;
        const SongPlan plan = plan_song(file, request);
        EXPECT_EQ(plan.refusal, c.refusal);
        // A refused plan is compared by its message alone. This also keeps front() below from
        // running on an empty list, as the one case without tracks is a refusal; a new accepted
        // case with no tracks would break that.
        if (!c.refusal.empty()) continue;
        EXPECT_EQ(plan.drums_untaken, c.drums_untaken) << c.tracks.front();
        EXPECT_EQ(plan.busiest_instead, c.busiest_instead) << c.tracks.front();
    }
}

TEST(SongSummary, TempoSignatureLengthAndTheOuterTracks) {
    const SongSummary summary = summarize_song(loaded(kSong));
    EXPECT_EQ(summary.tracks, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(summary.tempo, 600000u);
    // The tempo set at tick 0 is the starting tempo and does not count as a change.
    EXPECT_EQ(summary.tempo_changes, 0u);
    ASSERT_TRUE(summary.first_signature);
    EXPECT_EQ(summary.first_signature->numerator, 3u);
    EXPECT_EQ(summary.bars, 4u);     // twelve beats of 3/4
    // Twelve times 0.6 s is 7.2 s, given in whole seconds.
    EXPECT_EQ(summary.seconds, 7u);  // twelve beats at 100 BPM
    ASSERT_TRUE(summary.outer);
    // These are track numbers, not pitches: the tune at 72 and 74 lies highest, the bass at 36
    // lowest.
    EXPECT_EQ(summary.outer->highest, 1u);
    EXPECT_EQ(summary.outer->lowest, 2u);

    // With a single track there is no pair of outer tracks to name.
    const SongSummary one = summarize_song(loaded(smf::file(0, {smf::melody_track()})));
    EXPECT_FALSE(one.outer);
    EXPECT_FALSE(one.first_signature);
}

// A song large enough that its tracks are scanned on several threads: each
// track as it scans alone, and the timing events of every track in time
// order, ties in track order, as one walk over the tracks in turn gives them.
TEST(SongScan, LargeSongAgreesWithItsTracksScannedInTurn) {
    constexpr int kTracks = 6;
    constexpr int kChordsPerTrack = 40000;  // about 1.4 MB in all
    std::vector<std::string> tracks;
    for (int t = 0; t < kTracks; ++t) {
        std::string events = smf::meta(0, 0x03, "part " + std::to_string(t));
        for (int i = 0; i < kChordsPerTrack; ++i) {
            // Keys run from 40 to 79, and the second note of each pair reaches 83 at most, so all
            // stay within MIDI's 0 to 127.
            const int key = 40 + (i * 7 + t * 5) % 40;
            // The channel moves on every 1000 chords, so each track passes through all 16, the
            // drum channel included, and the counts of taken notes differ from those of all notes.
            const int channel = (t + i / 1000) % 16;
            events += smf::note_on(i % 3 == 0 ? 0 : 12 + t, key, 90, channel) + smf::note_on(0, key + 4, 80, channel) +
                      smf::note_off(24, key, channel) + smf::note_off(0, key + 4, channel);
            // Tempo changes at the same ticks in two tracks, and in each track now and then.
            if (i % 5000 == 0 && t < 2) events += smf::meta(0, 0x51, smf::bytes({0x07, 0xA1, 0x20 + t}));
            // Each track gets six signatures, at chords t, 7919 + t and so on up to 39595 + t,
            // with numerator 3 in even tracks and 4 in odd ones.
            if (i % 7919 == t) events += smf::meta(0, 0x58, smf::bytes({3 + t % 2, 2, 24, 8}));
        }
        tracks.push_back(events + smf::end_of_track(t * 100));
    }
    const std::string song = smf::file(1, tracks);
    const MidiFile file = loaded(song);
    // Guards the point of the test: a smaller song might not be split over threads, and the
    // comparison would then prove little.
    ASSERT_GE(song.size(), std::size_t{1} << 20);

    const SongScan scan = scan_song(file, kAllButDrums, 0);
    const ScanSettings settings{kAllButDrums, ticks_per_quarter(file.division)};
    // One collector serves all tracks in turn, so events are added in track order, which decides
    // ties once they are sorted by time.
    TimingEvents timing;
    std::uint64_t end_tick = 0;
    ASSERT_EQ(scan.tracks.size(), file.tracks.size());
    for (std::size_t i = 0; i < file.tracks.size(); ++i) {
        const TrackInfo alone = scan_track(track_data(file, file.tracks[i]), settings, &timing);
        end_tick = std::max(end_tick, alone.end_tick);
        const TrackInfo& scanned = scan.tracks[i];
        // Compares addresses, not text: both scans must refer to the same bytes for the name.
        EXPECT_EQ(scanned.name.data(), alone.name.data()) << i;
        EXPECT_EQ(scanned.note_ons, alone.note_ons) << i;
        EXPECT_EQ(scanned.taken_notes, alone.taken_notes) << i;
        EXPECT_EQ(scanned.on_grid, alone.on_grid) << i;
        EXPECT_EQ(scanned.last_note_end, alone.last_note_end) << i;
        EXPECT_EQ(scanned.most_at_once, alone.most_at_once) << i;
        EXPECT_EQ(scanned.taken_pitch_sum, alone.taken_pitch_sum) << i;
    }
    EXPECT_EQ(scan.end_tick, end_tick);
    const std::vector<TimingEvent> expected = timing.in_time_order();
    // The loop below indexes both lists by the same i, so a difference in length has to end the
    // test here.
    ASSERT_EQ(scan.timing.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(scan.timing[i].tick, expected[i].tick) << i;
        EXPECT_EQ(scan.timing[i].kind, expected[i].kind) << i;
        // Tracks 0 and 1 both set a tempo at tick 24, one of 500000 and the other of 500001, so a
        // tie in the wrong order shows in this value.
        EXPECT_EQ(scan.timing[i].tempo, expected[i].tempo) << i;
        EXPECT_EQ(scan.timing[i].signature.numerator, expected[i].signature.numerator) << i;
    }
}

}  // namespace
}  // namespace quellaro
