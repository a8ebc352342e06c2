/*
 * Builds the tracker's text by appending to one string from front to back. module_text sizes the
 * buffer and then writes the header, the ornaments, the samples and the patterns; a pattern goes
 * down row by row and a row voice by voice, with each helper adding its piece to the same string.
 * Empty slots are skipped but keep their numbers, so the play order and the cells still name the
 * right sections. Digits are masked to their range here, and no value is refused.
 */
#include "module/text_writer.hpp"

#include <array>

#include "module/module_sections.hpp"
#include "module/sample_text.hpp"

namespace quellaro::module {
namespace {

using sections::kLineEnd;

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kSampleDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";  // base 32
// Two characters a semitone, so a name starts at twice its number: semitone 3 is at offset 6,
// "D#".
constexpr std::string_view kSemitoneNames = "C-C#D-D#E-F-F#G-G#A-A#B-";
constexpr std::size_t kCellWidth = 13;  // "C-4 1..F B.06"
constexpr int kSemitones = 12;

// Where 0 is a value of its own, the caller has to pick the digit itself, as append_cell does for
// the ornament beside an envelope.
char digit_or_dot(std::uint8_t value) { return value == 0 ? '.' : kHexDigits[value & 0x0F]; }

// Each branch adds three characters, which keeps the columns aligned. Octaves count from 1: note
// 39 is semitone 39 % 12 = 3 and octave 1 + 39 / 12 = 4, so "D#4".
void append_note(std::string& out, std::uint8_t note) {
    if (note == Cell::kRelease) {
        out.append("R--");
    } else if (note >= kNotes) {
        out.append("---");
    } else {
        out.append(kSemitoneNames.substr(static_cast<std::size_t>(note % kSemitones) * 2, 2));
        out.push_back(static_cast<char>('1' + note / kSemitones));
    }
}

void append_cell(std::string& out, const Cell& cell) {
    append_note(out, cell.note);
    out.push_back(' ');
    // The mask keeps the index inside the 32 digits; sample 31 is 'V'.
    out.push_back(cell.sample == 0 ? '.' : kSampleDigits[cell.sample & 0x1F]);
    out.push_back(digit_or_dot(cell.envelope));
    // Beside an envelope value the ornament digit counts even when 0: it turns the ornament off.
    out.push_back(cell.envelope != 0 ? kHexDigits[cell.ornament & 0x0F] : digit_or_dot(cell.ornament));
    out.push_back(digit_or_dot(cell.volume));
    out.push_back(' ');
    out.push_back(digit_or_dot(cell.command));
    out.push_back(digit_or_dot(cell.delay));
    // The dots need both to be 0. A command with parameter 0 still shows "00", and a parameter
    // without a command is still written out.
    if (cell.command == 0 && cell.parameter == 0) {
        out.append("..");
    } else {
        out.push_back(kHexDigits[cell.parameter >> 4]);
        out.push_back(kHexDigits[cell.parameter & 0x0F]);
    }
}

void append_row(std::string& out, const Row& row) {
    if (row.envelope_period == 0) {
        out.append("....");
    } else {
        // High digit first, with leading zeros: 0x01A2 gives "01A2".
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(row.envelope_period >> shift) & 0x0F]);
    }
    out.push_back('|');
    if (row.noise == 0) {
        out.append("..");
    } else {
        out.push_back(kHexDigits[(row.noise >> 4) & 0x0F]);
        out.push_back(kHexDigits[row.noise & 0x0F]);
    }
    for (const Cell& cell : row.voices) {
        out.push_back('|');
        append_cell(out, cell);
    }
    out.append(kLineEnd);
}

void append_header(std::string& out, const Module& module) {
    out.append("[Module]").append(kLineEnd);
    out.append("VortexTrackerII=1").append(kLineEnd);
    // The field holds only the part after "3.", so 5 is written as 3.5.
    out.append("Version=3.").append(std::to_string(module.version)).append(kLineEnd);
    out.append(sections::kTitleKey).append(module.title).append(kLineEnd);
    out.append("Author=").append(module.author).append(kLineEnd);
    out.append("NoteTable=").append(std::to_string(module.note_table)).append(kLineEnd);
    out.append(sections::kSpeedKey).append(std::to_string(module.speed)).append(kLineEnd);
    out.append("PlayOrder=");
    // The mark stands directly before the number it belongs to: order 0, 1, 2 with loop 1 gives
    // "0,L1,2". A loop at or past the end marks nothing.
    for (std::size_t i = 0; i < module.order.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (i == module.loop) out.push_back('L');
        out.append(std::to_string(module.order[i]));
    }
    out.append(kLineEnd);
}

void append_ornament(std::string& out, std::size_t number, const Ornament& ornament) {
    out.append(kLineEnd).append("[Ornament").append(std::to_string(number)).append("]").append(kLineEnd);
    for (std::size_t i = 0; i < ornament.steps.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (i == ornament.loop) out.push_back('L');
        out.append(std::to_string(ornament.steps[i]));
    }
    out.append(kLineEnd);
}

// The loop mark is part of the sample line's own text, so sample_line_text is told which line
// carries it.
void append_sample(std::string& out, std::size_t number, const Sample& sample) {
    out.append(kLineEnd).append("[Sample").append(std::to_string(number)).append("]").append(kLineEnd);
    for (std::size_t i = 0; i < sample.lines.size(); ++i) {
        out.append(sample_line_text(sample.lines[i], i == sample.loop)).append(kLineEnd);
    }
}

}  // namespace

std::string module_text(const Module& module) {
    std::string out;
    std::size_t rows = 0;
    for (const auto& pattern : module.patterns) rows += pattern ? pattern->size() : 0;
    // A row is 7 characters before its voices, each voice a bar and a cell, then the line end; 8
    // leaves one spare. The 1024 is for everything but the rows. This is only a starting capacity:
    // the string grows if the sections need more.
    out.reserve(1024 + rows * (8 + kVoices * (kCellWidth + 1) + kLineEnd.size()));
    append_header(out, module);
    // Ornaments and samples start at 1, since 0 in a cell names none of them. Patterns, further
    // down, start at 0.
    for (std::size_t n = 1; n < kOrnamentSlots; ++n) {
        if (module.ornaments[n]) append_ornament(out, n, *module.ornaments[n]);
    }
    for (std::size_t n = 1; n < kSampleSlots; ++n) {
        if (module.samples[n]) append_sample(out, n, *module.samples[n]);
    }
    for (std::size_t p = 0; p < module.patterns.size(); ++p) {
        if (!module.patterns[p]) continue;
        out.append(kLineEnd).append("[Pattern").append(std::to_string(p)).append("]").append(kLineEnd);
        for (const Row& row : *module.patterns[p]) append_row(out, row);
    }
    return out;
}

}  // namespace quellaro::module
