#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "checks/scan_checks.hpp"
#include "smf_builder.hpp"
#include "song/song_info.hpp"
#include "song/track_parts.hpp"

namespace quellaro {
namespace {

// What a generated track holds besides notes of one channel in running status.
struct TrackShape {
    std::uint32_t seed = 1;
    std::size_t events = 3000;
    std::size_t hold = 4;           // the most chords a note outlasts
    std::size_t status_every = 8;   // a controller with its own status byte every so many notes
    std::size_t programs_every = 0;  // a program change every so many notes; 0 for none
    int channels = 1;               // notes spread over this many channels, channel 10 among them past 9
    bool own_status = false;        // every message with its own status byte
    std::size_t sysex_every = 0;    // a system-exclusive message of note-like bytes every so many notes
    bool stray_offs = false;        // note-offs of keys that do not sound, and restrikes
    bool late_channels = false;     // channels past the first set their programs first and play in the second half
};

std::string generated_track(const TrackShape& shape) {
    std::mt19937 random(shape.seed);
    std::string track = smf::meta(0, 0x03, "parts") + smf::meta(0, 0x51, std::string("\x07\xA1\x20", 3));
    std::vector<std::pair<std::size_t, int>> held;  // (the event it ends at, key) of notes sounding
    int status = -1;
    const auto message = [&](std::uint32_t delta, int kind, int channel, int data1, int data2) {
        track += smf::varlen(delta);
        const int byte = kind | channel;
        if (shape.own_status || byte != status) track += static_cast<char>(byte);
        status = byte;
        track += static_cast<char>(data1);
        if (kind != 0xC0) track += static_cast<char>(data2);
    };
    for (int channel = 1; shape.late_channels && channel < shape.channels; ++channel) message(0, 0xC0, channel, 10 + channel, 0);
    for (std::size_t i = 0; i < shape.events; ++i) {
        const bool early = shape.late_channels && i < shape.events / 2;
        const int channel = early ? 0 : static_cast<int>(random() % static_cast<unsigned>(shape.channels));
        const auto delta = static_cast<std::uint32_t>(random() % 3 == 0 ? 30 * (random() % 9) : 0);
        const auto due = std::find_if(held.begin(), held.end(), [i](const auto& note) { return note.first <= i; });
        if (due != held.end()) {
            message(delta, 0x90, 0, due->second, 0);
            held.erase(due);
        } else {
            const int key = 36 + static_cast<int>(random() % 48);
            message(delta, 0x90, channel == 0 ? 0 : channel, key, 1 + static_cast<int>(random() % 127));
            if (channel == 0) held.emplace_back(i + 1 + random() % (shape.hold * 4 + 1), key);
        }
        if (i % shape.status_every == 0) message(0, 0xB0, channel, 7, static_cast<int>(random() % 128));
        if (shape.programs_every != 0 && i % shape.programs_every == 0) {
            message(0, 0xC0, channel, static_cast<int>(random() % 128), 0);
        }
        if (shape.stray_offs && i % 5 == 0) message(0, 0x80, 0, 36 + static_cast<int>(random() % 48), 0);
        if (shape.sysex_every != 0 && i % shape.sysex_every == 0) {
            std::string payload;
            for (int b = 0; b < 40; ++b) payload += static_cast<char>(b % 3 == 0 ? 0x90 : 36 + random() % 48);
            track += smf::varlen(0) + smf::bytes({0xF0}) + smf::varlen(static_cast<std::uint32_t>(payload.size())) +
                     payload;
            status = -1;  // a system message ends the running status for the writer
        }
        if (i % 997 == 0) track += smf::meta(0, 0x51, std::string("\x06\x1A\x80", 3));
    }
    return track + smf::end_of_track(10);
}

// Where two scans of one track differ, by field, timing events among them.
std::vector<std::string> differences(const TrackInfo& a, const TimingEvents& a_timing, const TrackInfo& b,
                                     const TimingEvents& b_timing) {
    std::vector<std::string> fields = checks::scan_differences(a, b);
    if (a.taken_pitch_sum != b.taken_pitch_sum) fields.push_back("taken_pitch_sum");
    if (a.programs.first != b.programs.first || a.programs.others != b.programs.others) fields.push_back("programs");
    const std::vector<TimingEvent> a_events = a_timing.in_time_order();
    const std::vector<TimingEvent> b_events = b_timing.in_time_order();
    const auto same = [](const TimingEvent& x, const TimingEvent& y) {
        return x.kind == y.kind && x.tick == y.tick && x.tempo == y.tempo;
    };
    if (!std::equal(a_events.begin(), a_events.end(), b_events.begin(), b_events.end(), same)) {
        fields.push_back("timing events");
    }
    return fields;
}

struct PartsCase {
    const char* name;
    TrackShape shape;
    bool settles;  // the guessed part starts are all right, so the parts count
};

void PrintTo(const PartsCase& c, std::ostream* os) { *os << c.name; }

TrackShape with(TrackShape shape, void (*change)(TrackShape&)) {
    change(shape);
    return shape;
}

const PartsCase kPartsCases[] = {
    {"chords_in_running_status", TrackShape{}, true},
    {"notes_held_across_the_parts", with(TrackShape{}, [](TrackShape& s) { s.hold = 400; }), true},
    {"programs_change_between_the_parts",
     with(TrackShape{}, [](TrackShape& s) { s.programs_every = 300; s.channels = 8; s.late_channels = true; }), true},
    {"every_message_with_its_own_status_on_many_channels",
     with(TrackShape{}, [](TrackShape& s) { s.own_status = true; s.channels = 12; s.programs_every = 50; }), true},
    {"stray_note_offs_and_restrikes", with(TrackShape{}, [](TrackShape& s) { s.stray_offs = true; s.hold = 40; }), true},
    // Payloads of note-like bytes may mislead the guesses: the scan stays right either way.
    {"system_exclusive_of_note_like_bytes", with(TrackShape{}, [](TrackShape& s) { s.sysex_every = 20; }), false},
};

class TrackPartsTest : public ::testing::TestWithParam<PartsCase> {};

TEST_P(TrackPartsTest, FindsWhatTheWholeScanFinds) {
    const std::string track = generated_track(GetParam().shape);
    for (const ChannelMask channels : {kAllButDrums, ChannelMask{0x0001}}) {
        const ScanSettings settings{channels, ticks_per_quarter(96)};
        TimingEvents whole_timing;
        const TrackInfo whole = scan_track(track, settings, &whole_timing);
        for (const PartsPlan plan : {PartsPlan{3, 1, 256}, PartsPlan{6, 3, 256}}) {
            TimingEvents parts_timing;
            std::size_t walked = 0;
            const TrackInfo parts = scan_track_in_parts(track, settings, &parts_timing, plan, &walked);
            EXPECT_EQ(differences(parts, parts_timing, whole, whole_timing), std::vector<std::string>{})
                << plan.parts << " parts on " << plan.threads << " threads";
            if (GetParam().settles) {
                EXPECT_EQ(walked, plan.parts);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TrackPartsTest, ::testing::ValuesIn(kPartsCases),
                         [](const ::testing::TestParamInfo<PartsCase>& info) { return info.param.name; });

struct EdgeCase {
    const char* name;
    std::string track;
    PartsPlan plan;
    std::size_t walked;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

std::vector<EdgeCase> edge_cases() {
    // A note-on missing its velocity at the very end.
    const std::string cut_short = generated_track(TrackShape{}) + smf::bytes({0x10, 0x90, 60});
    // Long payloads of bytes that read as notes, and no warm-up to walk past them.
    const std::string misleading = generated_track(with(TrackShape{}, [](TrackShape& s) { s.sysex_every = 2; }));
    return {
        {"an_event_cut_short_at_the_end_is_left_as_the_whole_scan_leaves_it", cut_short, PartsPlan{4, 2, 256}, 4},
        // The walk of the part before finds a wrong guess out: the track is then scanned whole.
        {"a_start_guessed_inside_an_event_scans_the_track_whole", misleading, PartsPlan{8, 1, 0}, 1},
    };
}

class TrackPartsEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(TrackPartsEdgeTest, FindsWhatTheWholeScanFinds) {
    const EdgeCase& c = GetParam();
    const ScanSettings settings{kAllButDrums, ticks_per_quarter(96)};
    TimingEvents whole_timing, parts_timing;
    const TrackInfo whole = scan_track(c.track, settings, &whole_timing);
    std::size_t walked = 0;
    const TrackInfo parts = scan_track_in_parts(c.track, settings, &parts_timing, c.plan, &walked);
    EXPECT_EQ(walked, c.walked);
    EXPECT_EQ(differences(parts, parts_timing, whole, whole_timing), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Edges, TrackPartsEdgeTest, ::testing::ValuesIn(edge_cases()),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quellaro
