// The small MIDI files the end-to-end tests, the damaged-file sweep and the
// fuzzer's seed corpus share.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "smf_builder.hpp"

namespace fixtures {

struct Fixture {
    std::string name;
    std::string bytes;
};

// The way many writers store a melody: one status byte, then running status
// with note-on velocity 0 as note-off, across a meta event; the notes are
// those of the two-note melody, in track 1 after a tempo track.
inline std::string running_status() {
    using smf::bytes;
    const std::string track = bytes({0x00, 0x90, 60, 100}) + bytes({0x60, 60, 0}) + smf::meta(0, 0x01, "verse") +
                              bytes({0x00, 62, 100, 0x60, 62, 0}) + smf::end_of_track();
    return smf::file(1, {smf::meta(0, 0x51, bytes({0x07, 0xA1, 0x20})) + smf::end_of_track(), track});
}

// One of every kind of event between two notes.
inline std::string every_event() {
    using smf::bytes;
    const std::string track = smf::note_on(0, 60) + bytes({0x00, 0xA0, 60, 30, 0x00, 0xB0, 7, 100, 0x00, 0xC0, 5}) +
                              bytes({0x00, 0xD0, 40, 0x00, 0xE0, 0x00, 0x40}) +
                              bytes({0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x00, 0xF7, 0x01, 0xF8}) +
                              bytes({0x00, 0xF1, 0x11, 0x00, 0xF2, 0x01, 0x02, 0x00, 0xF3, 0x04, 0x00, 0xF6}) +
                              bytes({0x00, 0xF8, 0x00, 0xFE}) + smf::meta(0, 0x03, "lead") +
                              bytes({0x30, 0x80, 60, 0x00, 0x00, 0x90, 64, 90, 0x30, 64, 0}) + smf::end_of_track(12);
    return smf::file(0, {track});
}

// Extra header bytes and a chunk that is not a track before the track.
inline std::string odd_chunks() {
    return smf::chunk("MThd", smf::be16(0) + smf::be16(1) + smf::be16(96) + smf::bytes({0, 0})) +
           smf::chunk("XFIH", "vendor") + smf::track(smf::melody_track());
}

// Enough rows to fill more than one pattern: 260 at 1 tick a row.
inline std::string two_patterns() {
    std::string track;
    for (int i = 0; i < 26; ++i) track += smf::note_on(0, 48 + i * 3) + smf::note_off(10, 48 + i * 3);
    return smf::file(0, {track + smf::end_of_track()});
}

// Deltas near the largest a delta can be.
inline std::string huge_deltas() {
    constexpr std::uint32_t kDelta = (1u << 28) - 1;
    return smf::file(0, {smf::note_on(0, 60) + smf::note_off(kDelta, 60) + smf::note_on(kDelta, 72) +
                         smf::note_off(kDelta, 72) + smf::end_of_track()});
}

inline std::string read_example(const std::string& name) {
    std::ifstream in(std::string(QUELLARO_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<Fixture> all() {
    return {
        {"melody", smf::file(0, {smf::melody_track()})},
        {"chord", smf::file(0, {smf::chord_track()})},
        {"running_status", running_status()},
        {"every_event", every_event()},
        {"odd_chunks", odd_chunks()},
        {"two_patterns", two_patterns()},
        {"huge_deltas", huge_deltas()},
        {"example_tune", read_example("tune.mid")},
    };
}

}  // namespace fixtures
