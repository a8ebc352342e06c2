// The note stream read ahead in blocks: exactly the events of the merge, in
// its order, however many blocks they fill, and a feed dropped early stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/midi_file.hpp"
#include "song/note_feed.hpp"
#include "song/note_stream.hpp"
#include "smf_builder.hpp"

namespace quellaro {
namespace {

// `tracks` tracks of `notes` notes each, a chord-like run on its own channel,
// with controllers and a program change among them.
std::string song(std::size_t tracks, std::size_t notes) {
    std::vector<std::string> bodies;
    for (std::size_t t = 0; t < tracks; ++t) {
        const int channel = static_cast<int>(t % 9);
        std::string events = smf::varlen(0) + smf::bytes({0xC0 | channel, static_cast<int>(t)});
        for (std::size_t n = 0; n < notes; ++n) {
            const int key = 40 + static_cast<int>((n * 7 + t) % 40);
            events += smf::note_on(n % 3 == 0 ? 0 : 10, key, 90, channel);
            if (n % 50 == 0) events += smf::varlen(0) + smf::bytes({0xB0 | channel, 7, static_cast<int>(n % 128)});
            events += smf::note_off(5 + static_cast<std::uint32_t>(t), key, channel);
        }
        bodies.push_back(events + smf::end_of_track());
    }
    return smf::file(1, bodies);
}

std::vector<std::size_t> every_track(std::size_t tracks) {
    std::vector<std::size_t> all(tracks);
    for (std::size_t t = 0; t < tracks; ++t) all[t] = t;
    return all;
}

bool same_event(const NoteEvent& a, const NoteEvent& b) {
    return a.tick == b.tick && a.kind == b.kind && a.track == b.track && a.channel == b.channel && a.key == b.key &&
           a.velocity == b.velocity && a.program == b.program;
}

const StreamPolicy kEverything{kAllButDrums, true, true, true};

struct Shape {
    std::size_t tracks;
    std::size_t notes;
};

class NoteFeedShapes : public testing::TestWithParam<Shape> {};

// No events, less than a block, and many more blocks than are in flight.
INSTANTIATE_TEST_SUITE_P(NoteFeed, NoteFeedShapes,
                         testing::Values(Shape{1, 0}, Shape{2, 10}, Shape{1, 1024}, Shape{3, 3000}, Shape{5, 4000}));

TEST_P(NoteFeedShapes, GivesTheMergedStreamEventForEvent) {
    const std::string bytes = song(GetParam().tracks, GetParam().notes);
    MidiFile file;
    ASSERT_EQ(load_midi_file(bytes, file), LoadStatus::ok);
    const std::vector<std::size_t> tracks = every_track(GetParam().tracks);
    MergedNotes merged(file, tracks, kEverything);
    NoteFeed feed(file, tracks, kEverything);
    std::size_t count = 0;
    for (NoteEvent expected; merged.next(expected); ++count) {
        NoteEvent got;
        ASSERT_TRUE(feed.next(got)) << "ended after " << count << " events";
        ASSERT_TRUE(same_event(got, expected)) << "event " << count;
    }
    NoteEvent past;
    EXPECT_FALSE(feed.next(past));
    EXPECT_FALSE(feed.next(past));  // and stays ended
    EXPECT_GE(count, GetParam().tracks * (2 * GetParam().notes + 1));
}

// The walk stops early when its module is full: the reader must stop with it.
TEST(NoteFeed, DroppedEarlyStops) {
    const std::string bytes = song(4, 6000);
    MidiFile file;
    ASSERT_EQ(load_midi_file(bytes, file), LoadStatus::ok);
    for (std::size_t taken : {0, 1, 5000}) {
        NoteFeed feed(file, every_track(4), kEverything);
        NoteEvent note;
        for (std::size_t i = 0; i < taken; ++i) ASSERT_TRUE(feed.next(note));
    }  // each feed's destructor returns: the reader saw it dropped
}

}  // namespace
}  // namespace quellaro
