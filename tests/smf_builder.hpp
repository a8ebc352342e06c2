// Test-side Standard MIDI File builder: each fixture reads as what it is
// (chunks, delta times, events) rather than as a wall of bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace smf {

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

inline std::string be16(std::uint16_t v) { return bytes({v >> 8, v & 0xFF}); }

inline std::string be32(std::uint32_t v) {
    return bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>(v & 0xFF)});
}

// Variable-length quantity: 7 bits a byte, most significant first.
inline std::string varlen(std::uint32_t v) {
    std::string out(1, static_cast<char>(v & 0x7F));
    while (v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return out;
}

inline std::string chunk(std::string_view id, const std::string& body) {
    return std::string(id) + be32(static_cast<std::uint32_t>(body.size())) + body;
}

inline std::string header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division = 96) {
    return chunk("MThd", be16(format) + be16(tracks) + be16(division));
}

inline std::string track(const std::string& events) { return chunk("MTrk", events); }

// A whole file with one MTrk chunk per entry of `tracks`.
inline std::string file(std::uint16_t format, const std::vector<std::string>& tracks, std::uint16_t division = 96) {
    std::string out = header(format, static_cast<std::uint16_t>(tracks.size()), division);
    for (const std::string& events : tracks) out += track(events);
    return out;
}

inline std::string note_on(std::uint32_t delta, int note, int velocity = 100, int channel = 0) {
    return varlen(delta) + bytes({0x90 | channel, note, velocity});
}

inline std::string note_off(std::uint32_t delta, int note, int channel = 0) {
    return varlen(delta) + bytes({0x80 | channel, note, 0});
}

inline std::string meta(std::uint32_t delta, int type, const std::string& payload) {
    return varlen(delta) + bytes({0xFF, type}) + varlen(static_cast<std::uint32_t>(payload.size())) + payload;
}

inline std::string end_of_track(std::uint32_t delta = 0) { return meta(delta, 0x2F, ""); }

// Note 60 for 96 ticks, then note 62 for 96 ticks.
inline std::string melody_track() {
    return note_on(0, 60) + note_off(96, 60) + note_on(0, 62) + note_off(96, 62) + end_of_track();
}

// Note-ons for 60, 64, 67 and 72 at tick 0, all off at tick 96.
inline std::string chord_track() {
    return note_on(0, 60) + note_on(0, 64) + note_on(0, 67) + note_on(0, 72) + note_off(96, 60) + note_off(0, 64) +
           note_off(0, 67) + note_off(0, 72) + end_of_track();
}

}  // namespace smf
