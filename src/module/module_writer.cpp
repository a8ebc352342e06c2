/*
 * Builds the whole module as one string and hands it to the stream in a single write. module_text
 * puts the sections in order and starts a pattern heading every 255 rows, while append_row stamps
 * three note names over a fixed template. The names come from a table worked out at compile time.
 */
#include "module/module_writer.hpp"

#include "module/module_sections.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace quellaro {
namespace {

constexpr std::string_view kEmptyCell = "---";
constexpr int kNoteNames = 128;
constexpr int kLowestOctave = 1;
constexpr int kHighestOctave = 8;  // the tracker refuses octave 9

using sections::append_lines;
using sections::kLineEnd;
using sections::kOrnament;
using sections::kSample;

constexpr std::string_view kPlainSpeed = "3";

// A row line with its three note cells at kNoteColumns.
constexpr std::string_view kRowTemplate = "....|..|--- .... ....|--- .... ....|--- .... ....\r\n";
// Eight characters come before the first voice and each voice takes 14, so these have to change
// with the template.
constexpr std::size_t kNoteColumns[kVoiceCount] = {8, 22, 36};
// More than the header, play order, ornament, sample and pattern headings
// take (about 1.2 KB with 48 patterns), so the text is never moved as it grows.
constexpr std::size_t kTextBesideRows = 4096;

using NoteName = std::array<char, 3>;

constexpr std::array<NoteName, kNoteNames> make_note_names() {
    constexpr std::string_view semitones = "C-C#D-D#E-F-F#G-G#A-A#B-";
    std::array<NoteName, kNoteNames> names{};
    for (int note = 0; note < kNoteNames; ++note) {
        const std::size_t semitone = static_cast<std::size_t>(note % 12);
        // Note 61 is semitone 1 in octave 61 / 12 - 1 = 4, so `C#4`. Notes 0-11 would give octave
        // -1 and 120-127 octave 9; the clamp also keeps the octave to one digit.
        const int octave = std::clamp(note / 12 - 1, kLowestOctave, kHighestOctave);
        names[static_cast<std::size_t>(note)] = {semitones[semitone * 2], semitones[semitone * 2 + 1],
                                                 static_cast<char>('0' + octave)};
    }
    return names;
}

constexpr std::array<NoteName, kNoteNames> kNoteNameTable = make_note_names();

void append_header(std::string& out) {
    append_lines(out, sections::kHeaderStart);
    out.append(sections::kTitleKey).append(kLineEnd);
    append_lines(out, sections::kHeaderMiddle);
    out.append(sections::kSpeedKey).append(kPlainSpeed).append(kLineEnd);
}

void append_play_order(std::string& out, std::size_t patterns) {
    // L marks the entry that play loops back to; three patterns give `PlayOrder=L0,1,2`.
    out.append("PlayOrder=L0");
    for (std::size_t i = 1; i < patterns; ++i) out.append(",").append(std::to_string(i));
    out.append(kLineEnd);
}

void append_row(std::string& out, const TrackerRow& row) {
    std::array<char, kRowTemplate.size()> line{};
    std::copy(kRowTemplate.begin(), kRowTemplate.end(), line.begin());
    for (std::size_t voice = 0; voice < kVoiceCount; ++voice) {
        const std::string_view name = note_name(row.voices[voice]);
        // A note name and the empty cell are both three characters, so the rest of the line keeps
        // its place.
        std::copy(name.begin(), name.end(), line.begin() + static_cast<std::ptrdiff_t>(kNoteColumns[voice]));
    }
    out.append(line.data(), line.size());
}

}  // namespace

std::string_view note_name(std::int32_t note) {
    if (note < 0 || note >= kNoteNames) return kEmptyCell;
    const NoteName& name = kNoteNameTable[static_cast<std::size_t>(note)];
    // The view points into the constexpr table, so it stays valid after the return.
    return std::string_view(name.data(), name.size());
}

std::size_t pattern_count(std::uint64_t row_count) {
    // Rounds up: 255 rows give 509 / 255 = 1 and 256 give 510 / 255 = 2; 0 rows give 0, raised to
    // 1.
    const std::uint64_t full_or_partial = (row_count + kRowsPerPattern - 1) / kRowsPerPattern;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(full_or_partial, 1, kMaxPatterns));
}

std::string module_text(const RowTable& table) {
    // A module needs at least one pattern of at least one row.
    const std::size_t rows = std::clamp<std::size_t>(table.rows.size(), 1, kMaxStoredRows);
    std::string out;
    out.reserve(kTextBesideRows + rows * kRowTemplate.size());
    append_header(out);
    // The play order follows table.count but the sections below follow table.rows, so both have to
    // come to the same number of patterns.
    append_play_order(out, pattern_count(table.count));
    out.append(kLineEnd);
    append_lines(out, kOrnament);
    out.append(kLineEnd);
    append_lines(out, kSample);
    for (std::size_t r = 0; r < rows; ++r) {
        if (r % kRowsPerPattern == 0) {
            out.append(kLineEnd).append("[Pattern").append(std::to_string(r / kRowsPerPattern)).append("]");
            out.append(kLineEnd);
        }
        // Only an empty table reaches the default row, since rows is at least 1.
        append_row(out, r < table.rows.size() ? table.rows[r] : TrackerRow{});
    }
    return out;
}

void write_module(std::ostream& out, const RowTable& table) {
    const std::string text = module_text(table);
    // Lines already end in CR LF, so on Windows the stream has to be in binary mode, or each LF
    // would gain a second CR.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace quellaro
