// The module in memory, as both of its forms hold it: the Vortex Tracker II
// text module and the binary ProTracker 3 module. The writers encode it, the
// readers build it and the player plays it, so all of them agree on one set of
// fields. Numbers are the formats' own: notes 0-95 (C-1 to B-8), digits 0 for
// a dot ("no change"), sample and ornament numbers as the module names them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quellaro::module {

constexpr std::size_t kVoices = 3;
constexpr std::size_t kMaxPatterns = 85;      // patterns 0-84
constexpr std::size_t kMaxPatternRows = 256;  // rows per pattern
constexpr std::size_t kMaxPositions = 255;    // play-order entries
constexpr std::size_t kSampleSlots = 32;      // samples 1-31; slot 0 is never named
constexpr std::size_t kOrnamentSlots = 16;    // ornaments 1-15; 0 is "none"
constexpr std::size_t kMaxSampleLines = 64;
constexpr std::size_t kMaxOrnamentSteps = 255;
constexpr std::uint8_t kNotes = 96;           // C-1 to B-8
constexpr std::uint8_t kEnvelopeOff = 15;     // envelope column F

// One line of a sample: what a voice does in one frame.
struct SampleLine {
    bool tone = true;                // T (on) or t
    bool noise = false;              // N (on) or n
    bool envelope = false;           // E (on) or e
    std::int16_t tone_offset = 0;    // -0xFFF to +0xFFF, added to the period
    bool keep_tone = false;          // ^: the offset is kept for later lines
    std::int8_t noise_offset = 0;    // -16 to +15: added to the noise, or to the envelope period
    bool keep_noise = false;         // ^ after the noise offset
    std::uint8_t volume = 15;        // 0-15
    std::int8_t volume_slide = 0;    // -1, 0 or +1: `-`, `_` or `+` after the volume

    friend bool operator==(const SampleLine& a, const SampleLine& b) {
        return a.tone == b.tone && a.noise == b.noise && a.envelope == b.envelope && a.tone_offset == b.tone_offset &&
               a.keep_tone == b.keep_tone && a.noise_offset == b.noise_offset && a.keep_noise == b.keep_noise &&
               a.volume == b.volume && a.volume_slide == b.volume_slide;
    }
};

struct Sample {
    std::vector<SampleLine> lines;  // 1 to kMaxSampleLines, one a frame
    std::size_t loop = 0;           // the line played after the last one

    friend bool operator==(const Sample& a, const Sample& b) { return a.lines == b.lines && a.loop == b.loop; }
};

struct Ornament {
    std::vector<std::int8_t> steps;  // 1 to kMaxOrnamentSteps semitone offsets, one a frame
    std::size_t loop = 0;            // the step played after the last one

    friend bool operator==(const Ornament& a, const Ornament& b) { return a.steps == b.steps && a.loop == b.loop; }
};

// One voice's cell: `C-4 1..F B.06` is note 36, sample 1, volume 15, command
// B with parameter 6.
struct Cell {
    static constexpr std::uint8_t kNone = 0xFF;     // `---`
    static constexpr std::uint8_t kRelease = 0xFE;  // `R--`
    std::uint8_t note = kNone;    // 0-95, kNone or kRelease
    std::uint8_t sample = 0;      // 1-31, 0 for none
    std::uint8_t envelope = 0;    // shape 1-14, kEnvelopeOff, 0 for none
    std::uint8_t ornament = 0;    // 1-15; 0 keeps the one in force, unless the envelope column is set
    std::uint8_t volume = 0;      // 1-15, 0 for none
    std::uint8_t command = 0;     // effect 1-15, 0 for none
    std::uint8_t delay = 0;       // 0-15
    std::uint8_t parameter = 0;   // 0-255

    friend bool operator==(const Cell& a, const Cell& b) {
        return a.note == b.note && a.sample == b.sample && a.envelope == b.envelope && a.ornament == b.ornament &&
               a.volume == b.volume && a.command == b.command && a.delay == b.delay && a.parameter == b.parameter;
    }
};

// The effect commands: 1, 2, 3 and B the converter writes, the others read
// modules may carry.
constexpr std::uint8_t kSlideDown = 1;  // the period grows
constexpr std::uint8_t kSlideUp = 2;
constexpr std::uint8_t kGlide = 3;      // to the cell's note
constexpr std::uint8_t kSamplePosition = 4;
constexpr std::uint8_t kOrnamentPosition = 5;
constexpr std::uint8_t kOnOff = 6;
constexpr std::uint8_t kEnvelopeSlideDown = 9;  // the envelope period grows
constexpr std::uint8_t kEnvelopeSlideUp = 0x0A;
constexpr std::uint8_t kSetSpeed = 0x0B;

struct Row {
    std::uint16_t envelope_period = 0;  // the envelope period for a shape set on this row; 0 for none
    std::uint8_t noise = 0;             // the noise period 0-31
    std::array<Cell, kVoices> voices{};

    friend bool operator==(const Row& a, const Row& b) {
        return a.envelope_period == b.envelope_period && a.noise == b.noise && a.voices == b.voices;
    }
};

using Pattern = std::vector<Row>;  // 1 to kMaxPatternRows rows

struct Module {
    std::string title;
    std::string author;
    std::uint8_t version = 6;     // 3.x: the player's tables follow it
    std::uint8_t note_table = 2;  // 0-4
    std::uint8_t speed = 6;       // frames per row at the start, 1-255
    std::vector<std::uint8_t> order;  // the play order: pattern numbers, 1 to kMaxPositions
    std::size_t loop = 0;             // the play-order entry that follows the last
    std::array<std::optional<Sample>, kSampleSlots> samples{};
    std::array<std::optional<Ornament>, kOrnamentSlots> ornaments{};  // slot 0 stays empty
    std::vector<std::optional<Pattern>> patterns;  // by number, up to kMaxPatterns
};

// What a module file holds: one module, or the two of a TurboSound pair,
// the second played on a second chip.
struct ChipModules {
    Module first;
    std::optional<Module> second;
};

}  // namespace quellaro::module
