// libFuzzer target: the module writers, fed rows decoded from the input.
//
// Input, read byte by byte (a row cut short by the end is dropped):
//   flags     bit 0: the plain writer (module_text) instead of the
//             tracker-style one (PatternPacker and tracker_module_text);
//             bit 1: rows with the fields of drums, chords and bends
//   rows      pattern length less one (1 to 256 rows)        tracker-style only
//   speed     the starting speed, 0 read as 1                tracker-style only
//   title     a length (mod 33), then that many bytes, each
//             mapped into printable ASCII                    tracker-style only
//   ornaments with bit 1: a count (mod 16), then per ornament two bytes:
//             a chord shape (low 12 bits) and its frames less one (high 4)
//   then rows, each a control byte (bits 0-2: which voices have a cell;
//   bits 3-7: the row repeats that many times more), with bit 1 a noise
//   byte (low 5 bits), then per voice with a cell three bytes: the note
//   (0-127 a note, 128-191 none, 192-255 a release), the attributes (bit 0:
//   sample 1, the one sample every module defines, kept only with a note or
//   a release; bits 1-4: the volume;
//   bits 5-6: notes replaced on the row) and the set-speed effect (0 for
//   none); with bit 1 three more: the ornament (low 4 bits, mod the count
//   defined, plus one), its end (bit 4), the high bits of the sample (bits
//   5-7: a sample past 13 is read as 1); the slide (bits 0-1: none, down,
//   up, none; bits 4-7: its delay, 0 read as 1); and the slide's step.
// The plain writer takes the notes alone, every row counted and the first
// kMaxStoredRows kept, as the row builder keeps them.
//
// Checked: the text is what every reader of the format accepts, the
// packer's counts agree with its patterns and play order, the song is cut
// only where a pattern no longer fits, and reading the text back gives the
// rows fed in, up to the cut: notes, samples, volumes, ornaments and their
// end, noise periods, set-speed effects and slides; the ornaments written
// are the layout's and the samples those the patterns play. The same module
// as a .pt3 reads back (with a reader of the tests' own) to the same rows
// played, settings in force row by row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checks/module_checker.hpp"
#include "checks/pt3_reader.hpp"
#include "module/module_build.hpp"
#include "module/pt3_writer.hpp"
#include "module/text_writer.hpp"
#include "checks/tracker_checks.hpp"
#include "module/module_writer.hpp"
#include "rows/chords.hpp"
#include "rows/drums.hpp"
#include "module/tracker_module.hpp"

namespace {

using namespace quellaro;

constexpr std::size_t kShortestModule = 256;  // one reader ignores shorter files
constexpr int kSetSpeed = 0xB;
constexpr std::uint8_t kLastDrumSample = kFirstDrumSample + 2 * kDrumKinds - 1;
constexpr std::size_t kNoiseColumn = 5;
constexpr std::size_t kCellColumns[] = {8, 22, 36};

[[noreturn]] void fail(const char* what, std::size_t at = 0) {
    std::fprintf(stderr, "broken promise: %s (%zu)\n", what, at);
    std::abort();
}

void expect(bool holds, const char* what, std::size_t at = 0) {
    if (!holds) fail(what, at);
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool take(std::uint8_t& byte) {
        if (at_ == size_) return false;
        byte = data_[at_++];
        return true;
    }
    std::uint8_t take_or_zero() {
        std::uint8_t byte = 0;
        take(byte);
        return byte;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// How rows are read: with the fields of drums, chords and bends or without,
// and the ornaments the layout defines.
struct RowForm {
    bool extended = false;
    std::size_t ornaments = 0;
};

// The ornament, its end, the sample's high bits and the slide.
bool take_extension(Input& input, Cell& cell, std::size_t ornaments) {
    std::uint8_t attributes = 0, slide = 0, step = 0;
    if (!input.take(attributes) || !input.take(slide) || !input.take(step)) return false;
    cell.ornament_off = (attributes & 0x10u) != 0;
    cell.ornament = cell.ornament_off || ornaments == 0 ? 0 : static_cast<std::uint8_t>((attributes & 0x0Fu) % (ornaments + 1));
    const auto sample = static_cast<std::uint8_t>((attributes >> 5) << 1 | cell.sample);
    cell.sample = sample > kLastDrumSample ? 1 : sample;
    cell.slide = (slide & 3u) == 3 ? 0 : slide & 3u;
    if (cell.slide == 0) return true;
    cell.slide_delay = std::max<std::uint8_t>(slide >> 4, 1);
    cell.slide_step = step;
    return true;
}

bool take_cell(Input& input, Cell& cell, std::uint32_t& replaced, const RowForm& form) {
    std::uint8_t note = 0, attributes = 0, speed = 0;
    if (!input.take(note) || !input.take(attributes) || !input.take(speed)) return false;
    cell.note = note < 128 ? note : note < 192 ? Cell::kEmpty : Cell::kRelease;
    cell.sample = attributes & 1u;
    cell.volume = (attributes >> 1) & 0x0Fu;
    cell.speed = speed;
    replaced += (attributes >> 5) & 3u;
    if (form.extended && !take_extension(input, cell, form.ornaments)) return false;
    // The converter names a sample only with a note or a release: alone it plays differently as a .pt3.
    if (cell.note == Cell::kEmpty) cell.sample = 0;
    return true;
}

std::vector<CellRow> take_rows(Input& input, const RowForm& form) {
    std::vector<CellRow> rows;
    for (std::uint8_t control = 0; input.take(control);) {
        CellRow row;
        std::uint8_t noise = 0;
        if (form.extended && !input.take(noise)) return rows;
        row.noise = noise & 0x1Fu;
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            if (((control >> v) & 1u) != 0 && !take_cell(input, row.voices[v], row.replaced, form)) return rows;
        }
        rows.insert(rows.end(), 1u + (control >> 3), row);
    }
    return rows;
}

ModuleLayout take_layout(Input& input, bool extended) {
    ModuleLayout layout;
    layout.pattern_rows = std::size_t{input.take_or_zero()} + 1;
    layout.speed = std::max<std::uint8_t>(input.take_or_zero(), 1);
    for (std::size_t length = input.take_or_zero() % 33; length > 0; --length) {
        layout.title.push_back(static_cast<char>(' ' + input.take_or_zero() % 95));
    }
    for (std::size_t count = extended ? input.take_or_zero() % 16 : 0; count > 0; --count) {
        const auto bits = static_cast<std::uint16_t>(input.take_or_zero() << 8 | input.take_or_zero());
        layout.ornaments.push_back(arpeggio_of(static_cast<ChordShape>((bits & 0x0FFFu) | 1u), static_cast<std::uint8_t>((bits >> 12) + 1)));
    }
    return layout;
}

// The MIDI number a reader sees for a note: its octave kept within 1 to 8.
int shown_note(std::uint8_t note) {
    if (note == Cell::kEmpty) return checks::ModuleCell::kEmpty;
    if (note == Cell::kRelease) return checks::ModuleCell::kRelease;
    const int octave = std::clamp(note / 12 - 1, 1, 8);
    return (octave + 1) * 12 + note % 12;
}

// The set-speed effect takes the effect column over a slide.
bool reads_as(const checks::ModuleCell& read, const Cell& cell) {
    const int effect = cell.speed != 0 ? kSetSpeed : cell.slide != 0 ? cell.slide : checks::ModuleCell::kNoEffect;
    const int parameter = cell.speed != 0 ? cell.speed : cell.slide != 0 ? cell.slide_step : 0;
    return read.note == shown_note(cell.note) && read.sample == cell.sample && read.volume == cell.volume &&
           read.effect == effect && read.parameter == parameter;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The module's sections: each title line with the lines under it.
std::map<std::string_view, std::vector<std::string_view>> sections_of(std::string_view text) {
    std::map<std::string_view, std::vector<std::string_view>> sections;
    std::vector<std::string_view>* section = nullptr;
    for (std::string_view line : lines_of(text)) {
        if (line.empty()) {
            section = nullptr;
        } else if (section == nullptr) {
            section = &sections[line];
        } else {
            section->push_back(line);
        }
    }
    return sections;
}

// What the cell's envelope, ornament and effect-delay digits and the row's
// noise say, against the fields of drums, chords and bends.
void check_digits(std::string_view line, const CellRow& row, std::size_t r) {
    const std::string_view noise = line.substr(kNoiseColumn, 2);
    expect(row.noise == 0 ? noise == ".." : hex_value(noise[0]) * 16 + hex_value(noise[1]) == row.noise, "a noise period", r);
    for (std::size_t v = 0; v < kVoiceCount; ++v) {
        const Cell& cell = row.voices[v];
        const std::string_view text = line.substr(kCellColumns[v], 13);
        if (cell.ornament_off) {
            expect(text.substr(5, 2) == "F0", "an ornament's end: ornament 0 with the envelope off", r);
        } else {
            expect(text[5] == '.', "no envelope", r);
            expect(cell.ornament == 0 ? text[6] == '.' : hex_value(text[6]) == cell.ornament, "an ornament", r);
        }
        const bool slide = cell.speed == 0 && cell.slide != 0;
        expect(slide ? hex_value(text[10]) == cell.slide_delay : text[10] == '.', "a slide's delay", r);
    }
}

// The ornaments are the layout's, one empty one when it has none; the
// samples are the note's and those of the drums the patterns play.
void check_definitions(const std::map<std::string_view, std::vector<std::string_view>>& sections,
                       const PatternPacker& packer, const ModuleLayout& layout) {
    std::set<std::string> ornaments, samples = {"[Sample1]"};
    for (std::size_t n = 1; n <= std::max<std::size_t>(layout.ornaments.size(), 1); ++n) {
        ornaments.insert("[Ornament" + std::to_string(n) + "]");
    }
    for (const auto& pattern : packer.patterns()) {
        for (const CellRow& row : pattern) {
            for (const Cell& cell : row.voices) {
                if (is_drum_sample(cell.sample)) samples.insert("[Sample" + std::to_string(cell.sample) + "]");
            }
        }
    }
    std::set<std::string> found_ornaments, found_samples;
    for (const auto& [title, lines] : sections) {
        if (title.rfind("[Ornament", 0) == 0) found_ornaments.emplace(title);
        if (title.rfind("[Sample", 0) == 0) found_samples.emplace(title);
    }
    expect(found_ornaments == ornaments, "the ornaments of the layout");
    expect(found_samples == samples, "the samples the patterns play");
    for (std::size_t n = 0; n < layout.ornaments.size(); ++n) {
        std::string values = "L";
        for (std::size_t i = 0; i < layout.ornaments[n].size(); ++i) values += (i > 0 ? "," : "") + std::to_string(layout.ornaments[n][i]);
        const auto& lines = sections.at("[Ornament" + std::to_string(n + 1) + "]");
        expect(lines.size() == 1 && lines[0] == values, "an ornament's values", n);
    }
}

// The rows' text in play order, as the pattern sections hold it.
void check_fields(std::string_view text, const PatternPacker& packer, const std::vector<CellRow>& fed,
                  const ModuleLayout& layout) {
    const auto sections = sections_of(text);
    check_definitions(sections, packer, layout);
    std::size_t r = 0;
    for (std::size_t index : packer.order()) {
        for (std::string_view line : sections.at("[Pattern" + std::to_string(index) + "]")) {
            check_digits(line, packer.rows() == 0 ? CellRow{} : fed[r], r);
            ++r;
        }
    }
}

// The text is accepted by every reader, and read back.
checks::ModuleText read_back(const std::string& text) {
    const std::vector<std::string> problems = checks::check_module(text);
    for (const std::string& problem : problems) std::fprintf(stderr, "broken promise: %s\n", problem.c_str());
    expect(problems.empty(), "a module every reader accepts");
    expect(text.size() >= kShortestModule, "a module of at least 256 bytes", text.size());
    auto module = checks::read_module(text);
    expect(module.has_value(), "a module that reads back");
    return std::move(*module);
}

// Each pattern is written once, numbered in the order it is first played.
void check_patterns(const PatternPacker& packer, std::size_t pattern_rows) {
    const auto& patterns = packer.patterns();
    const auto& order = packer.order();
    expect(!order.empty() && order.size() <= kMaxPlayOrder, "a play order of 1 to 255", order.size());
    expect(patterns.size() <= kMaxDistinctPatterns, "at most 85 patterns", patterns.size());
    std::size_t next_new = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        expect(order[i] <= next_new && order[i] < patterns.size(), "patterns numbered as first played", i);
        next_new = std::max(next_new, order[i] + 1);
        const std::size_t rows = patterns[order[i]].size();
        expect(rows >= 1 && rows <= pattern_rows && (rows == pattern_rows || i + 1 == order.size()), "pattern rows", i);
    }
    expect(next_new == patterns.size(), "every pattern played");
    for (std::size_t a = 0; a < patterns.size(); ++a) {
        for (std::size_t b = a + 1; b < patterns.size(); ++b) expect(patterns[a] != patterns[b], "a pattern written twice", b);
    }
}

// The rows in play order are the rows fed, and the counts are theirs. The
// replaced notes are counted from the rows fed: a pattern named again may
// have been written from rows that equal these in every cell but not in it.
void check_counts(const PatternPacker& packer, const std::vector<CellRow>& fed) {
    std::uint64_t rows = 0;
    for (std::size_t index : packer.order()) {
        for (const CellRow& row : packer.patterns()[index]) {
            expect(packer.rows() == 0 || (rows < fed.size() && row == fed[rows]), "the rows fed, in order", rows);
            ++rows;
        }
    }
    if (packer.rows() == 0) return;  // the one empty row of an empty module
    expect(rows == packer.rows(), "rows kept");
    std::uint64_t notes = 0, replaced = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        replaced += fed[r].replaced;
        for (const Cell& cell : fed[r].voices) notes += cell.note < Cell::kRelease ? 1 : 0;
    }
    expect(notes == packer.notes_written(), "notes written");
    expect(replaced == packer.notes_never_written(), "notes never written");
}

// A song is cut, and the packer says so, only when the play order is full,
// or the pattern after the cut (a last, shorter one too) is a new one and
// the pattern numbers have run out.
void check_cut(const PatternPacker& packer, const std::vector<CellRow>& fed, std::size_t accepted,
               std::size_t pattern_rows) {
    expect(accepted == fed.size() || packer.cut(), "a refused row is a cut");
    if (!packer.cut()) {
        expect(packer.rows() == fed.size(), "every row kept when the module has room", packer.rows());
        return;
    }
    const std::size_t kept = static_cast<std::size_t>(packer.rows());
    expect(kept % pattern_rows == 0 && kept <= accepted && kept < fed.size(), "a cut after a whole pattern", kept);
    if (packer.order().size() == kMaxPlayOrder) return;
    expect(packer.patterns().size() == kMaxDistinctPatterns, "a cut with pattern numbers left");
    const std::vector<CellRow> next(fed.begin() + static_cast<std::ptrdiff_t>(kept),
                                    fed.begin() + static_cast<std::ptrdiff_t>(std::min(kept + pattern_rows, fed.size())));
    for (const auto& pattern : packer.patterns()) expect(pattern != next, "a cut before a pattern already written");
}

// The .pt3 of the same module: refused only past the format's size, and
// read back it plays the text's rows, with its header and play order.
void check_pt3(const PatternPacker& packer, const ModuleLayout& layout, const std::string& text) {
    const module::Module built = build_module(packer, layout);
    expect(module::module_text(built) == text, "the text written from the module in memory");
    const module::Pt3Bytes pt3 = module::pt3_module(built);
    if (!pt3.ok()) {
        expect(pt3.error.find("bytes; the format holds at most 65536") != std::string::npos, "a .pt3 refused for its size");
        return;
    }
    std::string error;
    const std::optional<checks::Pt3Module> read = checks::read_pt3(pt3.bytes, error);
    if (!read) std::fprintf(stderr, "the .pt3 does not read back: %s\n", error.c_str());
    expect(read.has_value(), "the .pt3 reads back");
    expect(read->speed == layout.speed && read->title == layout.title.substr(0, layout.title.find_last_not_of(' ') + 1),
           "the .pt3's speed and title");
    expect(read->order.size() == packer.order().size() && read->loop == 0, "the .pt3's play order");
    expect(checks::played_rows(*read) == checks::played_rows(built), "the .pt3 plays the text's rows");
}

void check_tracker_module(Input& input, bool extended) {
    const ModuleLayout layout = take_layout(input, extended);
    const std::vector<CellRow> fed = take_rows(input, RowForm{extended, layout.ornaments.size()});
    PatternPacker packer(layout.pattern_rows);
    std::size_t accepted = 0;
    while (accepted < fed.size() && packer.add(fed[accepted])) ++accepted;
    packer.finish();
    check_patterns(packer, layout.pattern_rows);
    check_counts(packer, fed);
    check_cut(packer, fed, accepted, layout.pattern_rows);

    const std::string text = tracker_module_text(packer, layout);
    const checks::ModuleText module = read_back(text);
    expect(module.speed == layout.speed && module.title == layout.title, "the header's speed and title");
    expect(std::equal(module.order.begin(), module.order.end(), packer.order().begin(), packer.order().end()),
           "the play order");
    expect(module.rows.size() == std::max<std::uint64_t>(packer.rows(), 1), "the rows in play order");
    for (std::size_t r = 0; r < module.rows.size(); ++r) {
        const CellRow row = packer.rows() == 0 ? CellRow{} : fed[r];
        for (std::size_t v = 0; v < kVoiceCount; ++v) expect(reads_as(module.rows[r][v], row.voices[v]), "a cell", r);
    }
    check_fields(text, packer, fed, layout);
    check_pt3(packer, layout, text);
}

void check_plain_module(Input& input) {
    RowTable table;
    for (const CellRow& row : take_rows(input, RowForm{})) {
        ++table.count;
        if (table.rows.size() == kMaxStoredRows) continue;
        TrackerRow& stored = table.rows.emplace_back();
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            stored.voices[v] = row.voices[v].note < 128 ? row.voices[v].note : kNoNote;
        }
    }
    const checks::ModuleText module = read_back(module_text(table));
    const std::size_t patterns = pattern_count(table.count);
    expect(module.order.size() == patterns, "one play-order entry per pattern", module.order.size());
    for (std::size_t i = 0; i < module.order.size(); ++i) expect(module.order[i] == static_cast<int>(i), "the play order", i);
    expect(module.rows.size() == std::max<std::size_t>(table.rows.size(), 1), "the rows stored", module.rows.size());
    for (std::size_t r = 0; r < module.rows.size(); ++r) {
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            const std::int32_t note = r < table.rows.size() ? table.rows[r].voices[v] : kNoNote;
            Cell cell;
            cell.note = note == kNoNote ? Cell::kEmpty : static_cast<std::uint8_t>(note);
            expect(reads_as(module.rows[r][v], cell), "a cell", r);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t flags = input.take_or_zero();
    if ((flags & 1u) != 0) {
        check_plain_module(input);
    } else {
        check_tracker_module(input, (flags & 2u) != 0);
    }
    return 0;
}
