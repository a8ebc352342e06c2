#include "midi/track_decoder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "smf_builder.hpp"

namespace quellaro {

bool operator==(const MidiEvent& a, const MidiEvent& b) {
    return a.delta == b.delta && a.kind == b.kind && a.channel == b.channel && a.data1 == b.data1 &&
           a.data2 == b.data2 && a.payload_position == b.payload_position && a.payload_length == b.payload_length;
}

void PrintTo(const MidiEvent& e, std::ostream* os) {
    *os << "{delta " << e.delta << ", kind " << e.kind << ", channel " << e.channel << ", data " << e.data1 << ' '
        << e.data2 << ", payload " << e.payload_position << '+' << e.payload_length << '}';
}

namespace {

using smf::bytes;

struct DecodeCase {
    const char* name;
    std::string track;
    std::vector<MidiEvent> events;
};

// {delta, kind, channel, data1, data2, payload position, payload length}
const DecodeCase kDecodeCases[] = {
    {"note_on", bytes({0x00, 0x90, 0x3C, 0x40}), {{0, 0x90, 0, 60, 64, 0, 0}}},
    {"two_byte_delta_note_off", bytes({0x81, 0x00, 0x80, 0x3C, 0x00}), {{128, 0x80, 0, 60, 0, 0, 0}}},
    {"end_of_track", bytes({0x00, 0xFF, 0x2F, 0x00}), {{0, 0xF0, 15, 0x2F, 0, 4, 0}}},
    {"tempo", bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}), {{0, 0xF0, 15, 0x51, 0, 4, 3}}},
    {"sysex", bytes({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), {{0, 0xF0, 0, 0, 0, 3, 5}}},
    {"program_change", bytes({0x00, 0xC5, 0x07}), {{0, 0xC0, 5, 7, 0, 0, 0}}},
    {"song_position", bytes({0x00, 0xF2, 0x01, 0x02}), {{0, 0xF0, 2, 1, 2, 0, 0}}},
    {"song_select_then_tune_request", bytes({0x00, 0xF3, 0x05, 0x00, 0xF6}),
     {{0, 0xF0, 3, 5, 0, 0, 0}, {0, 0xF0, 6, 0, 0, 0, 0}}},
    {"quarter_frame_carries_a_data_byte", bytes({0x00, 0xF1, 0x05, 0x10, 0x90, 0x3C, 0x40}),
     {{0, 0xF0, 1, 5, 0, 0, 0}, {16, 0x90, 0, 60, 64, 0, 0}}},
    {"escape_has_a_length", bytes({0x00, 0xF7, 0x02, 0xAA, 0xBB, 0x00, 0x90, 0x3C, 0x40}),
     {{0, 0xF0, 7, 0, 0, 3, 2}, {0, 0x90, 0, 60, 64, 0, 0}}},
    {"payload_position_after_two_byte_length", smf::meta(0, 0x01, std::string(130, 'x')),
     {{0, 0xF0, 15, 0x01, 0, 5, 130}}},
    {"running_status_then_end_of_track",
     bytes({0x00, 0x90, 0x3C, 0x40, 0x10, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00}),
     {{0, 0x90, 0, 60, 64, 0, 0}, {16, 0x90, 0, 62, 64, 0, 0}, {0, 0xF0, 15, 0x2F, 0, 11, 0}}},
    {"running_status_survives_meta_events",
     bytes({0x00, 0x93, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x01, 0x41, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x00}),
     {{0, 0x90, 3, 60, 64, 0, 0}, {0, 0xF0, 15, 1, 0, 8, 1}, {0, 0xF0, 0, 0, 0, 12, 1}, {0, 0x90, 3, 60, 0, 0, 0}}},
    {"running_status_two_byte_message", bytes({0x00, 0xC1, 0x05, 0x00, 0x06}),
     {{0, 0xC0, 1, 5, 0, 0, 0}, {0, 0xC0, 1, 6, 0, 0, 0}}},
    {"data_byte_before_any_status_is_reread_as_delta", bytes({0x00, 0x3C, 0x00, 0x90, 0x3C, 0x40}),
     {{0, 0, 0, 0, 0, 0, 0}, {60, 0, 0, 0, 0, 0, 0}, {0, 0x90, 0, 60, 64, 0, 0}}},
    {"data_bytes_taken_whole", bytes({0x00, 0x90, 0xC8, 0xFF}), {{0, 0x90, 0, 200, 255, 0, 0}}},
    {"runaway_delta_reads_as_zero", bytes({0x80, 0x80, 0x80, 0x80, 0x00}), {{0, 0x80, 0, 128, 128, 0, 0}}},
    {"empty_track", "", {}},
    // Anything that would run past the end of the data ends the walk unrecorded.
    {"truncated_note", bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x3E}), {{0, 0x90, 0, 60, 64, 0, 0}}},
    {"truncated_delta", bytes({0x00, 0x90, 0x3C, 0x40, 0x83}), {{0, 0x90, 0, 60, 64, 0, 0}}},
    {"delta_as_last_byte", bytes({0x00, 0x90, 0x3C, 0x40, 0x00}), {{0, 0x90, 0, 60, 64, 0, 0}}},
    {"truncated_meta_payload", bytes({0x00, 0xFF, 0x51, 0x03, 0x07}), {}},
    {"truncated_meta_length", bytes({0x00, 0xFF, 0x01, 0x85}), {}},
    {"meta_without_type", bytes({0x00, 0xFF}), {}},
    {"sysex_announcing_more_than_there_is", bytes({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}), {}},
    {"lone_escape", bytes({0x00, 0xF7}), {}},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::int32_t> deltas_of(const std::vector<MidiEvent>& events, std::size_t from = 0) {
    std::vector<std::int32_t> deltas;
    for (std::size_t i = from; i < events.size(); ++i) deltas.push_back(events[i].delta);
    return deltas;
}

// The deltas the delta-only walk yields once next() has taken `from` events.
std::vector<std::int32_t> walked_deltas(const std::string& track, std::size_t from = 0) {
    TrackReader reader(track);
    MidiEvent event;
    for (std::size_t i = 0; i < from; ++i) EXPECT_TRUE(reader.next(event));
    std::vector<std::int32_t> deltas;
    reader.for_each_remaining_delta([&](std::int32_t delta) { deltas.push_back(delta); });
    EXPECT_FALSE(reader.next(event));  // the walk went to the end
    return deltas;
}

// The events the event walk passes on, as records: a common event rebuilt
// from its message, any other as next() gave it. A run's messages must be of
// the run's kind and status, with a first data byte below 0x80.
struct EventRecorder {
    std::vector<MidiEvent> events;
    template <std::int32_t Kind>
    void operator()(MessageRun<Kind>& run) {
        EXPECT_EQ(run.status() & 0xF0, Kind);
        for (ChannelMessage message; run.next(message);) {
            EXPECT_EQ(message.status, run.status());
            EXPECT_LT(message.data1, 0x80);
            (*this)(message);
        }
    }
    void operator()(const ChannelMessage& message) {
        events.push_back(MidiEvent{static_cast<std::int32_t>(message.delta), message.status & 0xF0,
                                   message.status & 0x0F, message.data1, message.data2, 0, 0});
    }
    void operator()(const MidiEvent& event) { events.push_back(event); }
};

// The records the event walk yields once next() has taken `from` events.
std::vector<MidiEvent> walked_events(const std::string& track, std::size_t from = 0) {
    TrackReader reader(track);
    MidiEvent event;
    for (std::size_t i = 0; i < from; ++i) EXPECT_TRUE(reader.next(event));
    EventRecorder recorder;
    reader.for_each_remaining_event(recorder);
    EXPECT_FALSE(reader.next(event));  // the walk went to the end
    return recorder.events;
}

std::vector<MidiEvent> events_from(const std::vector<MidiEvent>& events, std::size_t from) {
    return std::vector<MidiEvent>(events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())),
                                  events.end());
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesEveryEventAndCountsAlike) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode_track(c.track), c.events);
    EXPECT_EQ(count_events(c.track), c.events.size());
}

TEST_P(DecodeTest, DeltaWalkYieldsTheDeltasOfTheRemainingEvents) {
    const DecodeCase& c = GetParam();
    for (std::size_t from = 0; from <= c.events.size(); ++from) {
        EXPECT_EQ(walked_deltas(c.track, from), deltas_of(c.events, from)) << "from event " << from;
    }
}

TEST_P(DecodeTest, EventWalkYieldsTheRemainingEvents) {
    const DecodeCase& c = GetParam();
    for (std::size_t from = 0; from <= c.events.size(); ++from) {
        EXPECT_EQ(walked_events(c.track, from), events_from(c.events, from)) << "from event " << from;
    }
}

INSTANTIATE_TEST_SUITE_P(Tracks, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadVarLen, ReadsSizeAndValue) {
    struct Case {
        std::string bytes;
        std::uint32_t value;
        std::size_t size;
    };
    const Case cases[] = {
        {bytes({0x00}), 0, 1},
        {bytes({0x7F}), 127, 1},
        {bytes({0x81, 0x00}), 128, 2},
        {bytes({0x81, 0x80, 0x01}), 16385, 3},
        {bytes({0xFF, 0xFF, 0xFF, 0x7F}), 268435455, 4},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01}), 0, 0},
    };
    for (const Case& c : cases) {
        const auto result = read_varlen(c.bytes, 0);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->value, c.value);
        EXPECT_EQ(result->size, c.size);
    }
    EXPECT_FALSE(read_varlen(bytes({0x81, 0x80}), 0).has_value());
    EXPECT_FALSE(read_varlen(bytes({0x00}), 1).has_value());
}

TEST(DecodeTrack, EveryByteAtTheStatusPositionStaysInBounds) {
    for (int status = 0; status <= 0xFF; ++status) {
        for (std::size_t length = 0; length <= 6; ++length) {
            const std::string track = bytes({0x00, status, 0x01, 0x02, 0x03, 0x04}).substr(0, length);
            const std::vector<MidiEvent> events = decode_track(track);
            EXPECT_EQ(events.size(), count_events(track)) << "status " << status << " length " << length;
            for (const MidiEvent& e : events) EXPECT_LE(e.payload_position + e.payload_length, track.size());
        }
    }
}

// Every lead byte after deltas of one to three bytes, with and without a
// running status in force, cut at every length: the walk that measures common
// events by size agrees with the full decoder.
TEST(DeltaWalk, AgreesWithTheDecoderWhateverFollowsTheDelta) {
    const std::string running_status_set[] = {"", bytes({0x00, 0x93, 0x3C, 0x40}), bytes({0x00, 0xD2, 0x10})};
    const std::string deltas[] = {bytes({0x05}), bytes({0x81, 0x05}), bytes({0x81, 0x80, 0x05}), bytes({0x7F})};
    for (const std::string& before : running_status_set) {
        for (const std::string& delta : deltas) {
            for (int lead = 0; lead <= 0xFF; ++lead) {
                const std::string event = delta + bytes({lead, 0x01, 0x02, 0x03, 0x04, 0x85, 0x06});
                for (std::size_t length = 0; length <= event.size(); ++length) {
                    const std::string track = before + event.substr(0, length) + bytes({0x00, 0x45, 0x00});
                    EXPECT_EQ(walked_deltas(track), deltas_of(decode_track(track)))
                        << "lead " << lead << " length " << length << " delta bytes " << delta.size()
                        << " prefix bytes " << before.size();
                }
            }
        }
    }
}

// The same sweep for the walk that passes the messages on: every lead byte
// after deltas of one to three bytes, in and out of running status (of a
// message with two data bytes and of one with one), cut at every length.
TEST(EventWalk, AgreesWithTheDecoderWhateverFollowsTheDelta) {
    const std::string running_status_set[] = {"", bytes({0x00, 0x93, 0x3C, 0x40}), bytes({0x00, 0xD2, 0x10})};
    const std::string deltas[] = {bytes({0x05}), bytes({0x81, 0x05}), bytes({0x81, 0x80, 0x05}), bytes({0x7F})};
    for (const std::string& before : running_status_set) {
        for (const std::string& delta : deltas) {
            for (int lead = 0; lead <= 0xFF; ++lead) {
                const std::string event = delta + bytes({lead, 0x01, 0x02, 0x03, 0x04, 0x85, 0x06});
                for (std::size_t length = 0; length <= event.size(); ++length) {
                    const std::string track = before + event.substr(0, length) + bytes({0x00, 0x45, 0x00});
                    EXPECT_EQ(walked_events(track), decode_track(track))
                        << "lead " << lead << " length " << length << " delta bytes " << delta.size()
                        << " prefix bytes " << before.size();
                }
            }
        }
    }
}

// Runs of every kind, with long deltas and status changes between them, and
// every cut of the whole: each run's loop hands over at the right byte.
TEST(EventWalk, RunsOfEveryKindCutAtEveryLength) {
    std::string track;
    for (int status = 0x80; status < 0xF0; status += 0x11) {
        const bool one_data_byte = (status & 0xE0) == 0xC0;
        track += bytes({0x00, status, 0x10});
        if (!one_data_byte) track += bytes({0x20});
        for (int i = 0; i < 3; ++i) {
            track += i == 1 ? bytes({0x83, 0x00}) : bytes({i});  // a two-byte delta within the run
            track += bytes({0x30 + i});
            if (!one_data_byte) track += bytes({i == 2 ? 0xC5 : 0});  // a second data byte of any value
        }
    }
    track += smf::meta(0, 0x01, "x") + bytes({0x00, 0x50, 0x51});  // running status survives the meta event
    for (std::size_t length = 0; length <= track.size(); ++length) {
        const std::string cut = track.substr(0, length);
        EXPECT_EQ(walked_events(cut), decode_track(cut)) << "length " << length;
    }
}

// A sink that leaves a run after its first message misses nothing: the walk
// reads on from there.
struct FirstOfEachRun : EventRecorder {
    using EventRecorder::operator();
    template <std::int32_t Kind>
    void operator()(MessageRun<Kind>& run) {
        ChannelMessage message;
        if (run.next(message)) (*this)(message);
    }
};

TEST(EventWalk, SinkLeavingARunEarlyMissesNoEvent) {
    const std::string track = bytes({0x00, 0x90, 60, 90, 0x10, 62, 90, 0x81, 0x00, 64, 0, 0x00, 60, 0, 0x00, 0xC3, 5,
                                     0x01, 6, 0x02, 7});
    TrackReader reader(track);
    FirstOfEachRun sink;
    reader.for_each_remaining_event(sink);
    EXPECT_EQ(sink.events, decode_track(track));
}

TEST(DecodeTrack, FileWithRunningStatusAndVelocityZeroOffsKeepsEveryNote) {
    // One status byte, then every note-on and note-off (velocity 0) in running status.
    const std::string track = smf::note_on(0, 60) + bytes({0x60, 60, 0, 0x00, 62, 100, 0x60, 62, 0}) +
                              smf::end_of_track();
    const std::vector<MidiEvent> events = decode_track(track);
    ASSERT_EQ(events.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(events[i].kind, kNoteOn) << i;
    EXPECT_EQ(events[1].delta, 0x60);
    EXPECT_EQ(events[2].data1, 62);
    EXPECT_EQ(events[3].data2, 0);
}

}  // namespace
}  // namespace quellaro
