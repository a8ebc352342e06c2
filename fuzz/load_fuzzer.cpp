// libFuzzer target: the file loader and the walks over a track's bytes.
//
// Input: any bytes. They are loaded as a MIDI file, and the load's report
// must describe the bytes; each track of a file that loads, or else the
// whole input read as one track body (with the division in its first two
// bytes), is then walked every way the decoder offers. The last two bytes
// pick the channels the scan takes and where the fast walks take over. Each body
// is copied to a buffer of its own size, so that a read past a track's end
// is caught by AddressSanitizer even inside the file. The fast walks must
// yield what next() yields, in the same order, also when they take over
// after a few events read by next(); decode_event and read_varlen, stepped
// by hand, must agree with next() too; scan_track must agree with a plain
// recount of the decoded events, and scan_track_in_parts with scan_track
// wherever its guessed part starts fall, inside events or not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "checks/scan_checks.hpp"
#include "midi/midi_file.hpp"
#include "song/song_info.hpp"
#include "song/track_parts.hpp"
#include "midi/track_decoder.hpp"

namespace {

using namespace quellaro;

[[noreturn]] void fail(const char* what, std::size_t at = 0) {
    std::fprintf(stderr, "broken promise: %s (%zu)\n", what, at);
    std::abort();
}

void expect(bool holds, const char* what, std::size_t at = 0) {
    if (!holds) fail(what, at);
}

bool same_event(const MidiEvent& a, const MidiEvent& b) {
    return a.delta == b.delta && a.kind == b.kind && a.channel == b.channel && a.data1 == b.data1 &&
           a.data2 == b.data2 && a.payload_position == b.payload_position && a.payload_length == b.payload_length;
}

// A channel message as the full decoder records it.
MidiEvent as_event(const ChannelMessage& message) {
    MidiEvent event;
    event.delta = static_cast<std::int32_t>(message.delta);
    event.kind = message.status & 0xF0;
    event.channel = message.status & 0x0F;
    event.data1 = message.data1;
    event.data2 = message.data2;
    return event;
}

// Collects what for_each_remaining_event passes on, as full records.
struct EventCollector {
    std::vector<MidiEvent>& events;

    template <std::int32_t Kind>
    void operator()(MessageRun<Kind>& run) {
        for (ChannelMessage message; run.next(message);) {
            expect((message.status & 0xF0) == Kind && run.status() == message.status, "a run's message kind");
            (*this)(message);
        }
    }
    void operator()(const ChannelMessage& message) { events.push_back(as_event(message)); }
    void operator()(const MidiEvent& event) { events.push_back(event); }
};

// Every event lies within the track, and a sysex, escape or meta payload too.
void check_bounds(std::string_view track, const std::vector<MidiEvent>& events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        const MidiEvent& event = events[i];
        expect(event.delta >= 0 && event.delta < (1 << 28), "a delta of 28 bits", i);
        expect(event.kind == 0 || (event.kind >= kNoteOff && event.kind <= kSystem), "an event kind", i);
        expect(std::uint64_t{event.payload_position} + event.payload_length <= track.size(), "a payload in the track", i);
    }
}

// decode_event and read_varlen, stepped by hand with the running status
// next() keeps, yield next()'s events and cover the track.
void check_stepped(std::string_view track, const std::vector<MidiEvent>& events) {
    std::size_t position = 0;
    std::uint8_t running_status = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto delta = read_varlen(track, position);
        expect(delta.has_value(), "read_varlen where next() read a delta", i);
        auto decoded = decode_event(track, position + delta->size, running_status);
        expect(decoded.has_value(), "decode_event where next() read an event", i);
        decoded->event.delta = static_cast<std::int32_t>(delta->value);
        expect(same_event(decoded->event, events[i]), "decode_event agrees with next()", i);
        position += delta->size + decoded->size;
        expect(position <= track.size(), "an event within the track", i);
        if (events[i].kind >= kNoteOff && events[i].kind < kSystem) {
            running_status = static_cast<std::uint8_t>(events[i].kind | events[i].channel);
        }
    }
    // What stops next() stops the stepping: the end, or a quantity or event cut short.
    if (position < track.size()) {
        const auto delta = read_varlen(track, position);
        expect(!delta || !decode_event(track, position + delta->size, running_status), "next() stops early", position);
    }
}

// The fast walks, taking over after `skipped` events read by next().
void check_fast_walks(std::string_view track, const std::vector<MidiEvent>& events, std::size_t skipped) {
    TrackReader delta_walk(track);
    MidiEvent event;
    for (std::size_t i = 0; i < skipped; ++i) expect(delta_walk.next(event), "next() repeats its walk", i);
    TrackReader event_walk = delta_walk;
    std::size_t index = skipped;
    delta_walk.for_each_remaining_delta([&](std::int32_t delta) {
        expect(index < events.size() && delta == events[index].delta, "for_each_remaining_delta agrees", index);
        ++index;
    });
    expect(index == events.size(), "for_each_remaining_delta ends where next() does", index);
    std::vector<MidiEvent> rest;
    event_walk.for_each_remaining_event(EventCollector{rest});
    expect(rest.size() == events.size() - skipped, "for_each_remaining_event ends where next() does", rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        expect(same_event(rest[i], events[skipped + i]), "for_each_remaining_event agrees", skipped + i);
    }
    expect(!delta_walk.next(event) && !event_walk.next(event), "a walk that ended stays ended");
}

bool same_timing(const std::vector<TimingEvent>& a, const std::vector<TimingEvent>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TimingEvent& x, const TimingEvent& y) {
        return x.kind == y.kind && x.tick == y.tick && x.tempo == y.tempo &&
               x.signature.numerator == y.signature.numerator &&
               x.signature.denominator_power == y.signature.denominator_power;
    });
}

// Tracks shorter than this are too short for parts worth the walks.
constexpr std::size_t kPartedTrackBytes = 256;

// The scan in parts against the whole scan: three parts, guessed after a
// short warm-up so that the guesses are often wrong. Its walks cost a few
// tables each, so one track in four is checked (picked by its size).
void check_parts(std::string_view track, const ScanSettings& settings, const TrackInfo& whole,
                 const TimingEvents& whole_timing) {
    if (track.size() < kPartedTrackBytes || track.size() % 4 != 0) return;
    TimingEvents timing;
    const TrackInfo parts = scan_track_in_parts(track, settings, &timing, PartsPlan{3, 1, 16});
    for (const std::string& field : checks::scan_differences(parts, whole)) {
        std::fprintf(stderr, "broken promise: scan_track_in_parts differs from scan_track in %s\n", field.c_str());
        std::abort();
    }
    expect(parts.taken_pitch_sum == whole.taken_pitch_sum, "scan_track_in_parts's pitch sum");
    expect(parts.programs.first == whole.programs.first && parts.programs.others == whole.programs.others,
           "scan_track_in_parts's programs");
    expect(same_timing(timing.in_time_order(), whole_timing.in_time_order()), "scan_track_in_parts's timing events");
}

// scan_track against the recount of the events next() yields, under one
// setting: each scan costs a few thousand steps of table work whatever the
// track, so the end-to-end target tries the spread of settings instead.
void check_scan(std::string_view track, const std::vector<MidiEvent>& events, const ScanSettings& settings) {
    TimingEvents timing, expected_timing;
    const TrackInfo info = scan_track(track, settings, &timing);
    const TrackInfo expected = checks::reference_scan_events(track, events, settings, &expected_timing);
    for (const std::string& field : checks::scan_differences(info, expected)) {
        std::fprintf(stderr, "broken promise: scan_track differs from the recount in %s\n", field.c_str());
        std::abort();
    }
    expect(same_timing(timing.in_time_order(), expected_timing.in_time_order()), "scan_track's timing events");
    check_parts(track, settings, info, timing);
}

void check_track(std::string_view bytes, const ScanSettings& settings, std::size_t skip_choice) {
    // A buffer of the track's own size: ASan sees any read past its end.
    const std::unique_ptr<char[]> copy(new char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    const std::string_view track(copy.get(), bytes.size());

    const std::vector<MidiEvent> events = decode_track(track);
    check_bounds(track, events);
    check_stepped(track, events);
    check_fast_walks(track, events, skip_choice % (events.size() + 1));
    check_scan(track, events, settings);
}

// The load's report: the tracks it found lie in the file, or the problem
// it names is where it says.
void check_load(std::string_view bytes, const MidiFile& file, const LoadResult& result) {
    expect((result.status == LoadStatus::ok) == (result.problem == LoadProblem::none), "status and problem agree");
    MidiFile again;
    expect(load_midi_file(bytes, again) == result.status, "load_midi_file agrees with the detailed load");
    std::size_t end = 0;
    for (const MidiTrack& track : file.tracks) {
        expect(track.offset >= end + 8 && std::uint64_t{track.offset} + track.length <= bytes.size(), "a track in the file");
        expect(bytes.substr(track.offset - 8, 4) == "MTrk", "a track's id");
        end = track.offset + track.length;
    }
    if (result.status == LoadStatus::ok) {
        expect(file.tracks.size() == file.track_count, "as many tracks as the header says");
        return;
    }
    expect(result.tracks_found == file.tracks.size() && result.tracks_found <= file.track_count, "tracks found");
    const bool header_cut = result.problem == LoadProblem::chunk_header_cut;
    if (header_cut || result.problem == LoadProblem::chunk_body_cut) {
        const std::uint64_t body = result.chunk_offset + (header_cut ? 0 : 8);
        expect(result.missing_bytes > 0 && result.missing_bytes <= result.chunk_length, "missing bytes");
        expect(body + result.chunk_length - result.missing_bytes == bytes.size(), "a cut chunk ends the file");
        expect(result.chunk_id == bytes.substr(result.chunk_offset, 4), "a cut chunk's id");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    MidiFile file;
    const LoadResult result = load_midi_file_with_detail(bytes, file);
    check_load(bytes, file, result);
    // The settings, and where the fast walks take over, from the last bytes:
    // the first ones are mostly the header.
    const std::uint8_t last = size > 0 ? data[size - 1] : 0;
    const std::uint8_t before = size > 1 ? data[size - 2] : 0;
    const std::size_t skip_choice = size * 7 + last;
    if (result.status == LoadStatus::ok) {
        const ScanSettings settings{static_cast<ChannelMask>(before << 8 | last), ticks_per_quarter(file.division)};
        for (const MidiTrack& track : file.tracks) check_track(track_data(file, track), settings, skip_choice);
    } else {
        // Any bytes as one track body, with a division from the first two.
        const std::uint16_t division = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 96;
        check_track(bytes, ScanSettings{static_cast<ChannelMask>(before << 8 | last), ticks_per_quarter(division)},
                    skip_choice);
    }
    return 0;
}
