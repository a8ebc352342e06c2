// General MIDI Level 1 instruments: the 128 program names and the sixteen
// families of eight programs they fall into. Programs are counted from 0
// here (program 1, Acoustic Grand Piano, is 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quellaro {

constexpr std::size_t kPrograms = 128;
constexpr std::size_t kProgramsPerFamily = 8;
constexpr std::size_t kFamilies = kPrograms / kProgramsPerFamily;

enum class Family : std::uint8_t {
    piano,
    chromatic_percussion,
    organ,
    guitar,
    bass,
    strings,
    ensemble,
    brass,
    reed,
    pipe,
    synth_lead,
    synth_pad,
    synth_effects,
    ethnic,
    percussive,
    sound_effects,
};

constexpr Family family_of(std::uint8_t program) {
    return static_cast<Family>((program & 0x7F) / kProgramsPerFamily);
}

// The family of a note of `channel` (0-15) played with `program`: the drum
// channel's notes, taken as notes, are percussive whatever its program.
Family family_of_note(std::uint8_t channel, std::uint8_t program);

// "Fingered Bass" for program 33 (counted from 0).
std::string_view program_name(std::uint8_t program);

// "piano", "synth lead": the family's name in lower case.
std::string_view family_name(Family family);

}  // namespace quellaro
