/*
 * Turns a tracker module written as text into a module in memory, or into a refusal with a reason
 * and usually a line number. The bytes are first cut into lines that are views into the caller's
 * buffer, so that buffer must outlive the reading. A reader object then walks its range of lines
 * section by section, handing them to small parsers for rows, cells, notes and numbers, and checks
 * references between sections once all of them are in. A second module header further down starts
 * another range, read by a reader of its own, and a refusal there refuses the whole text.
 */
#include "module/text_reader.hpp"

#include <vector>

#include "midi/byte_reader.hpp"
#include "module/sample_text.hpp"

namespace quellaro::module {
namespace {

constexpr std::string_view kModuleHeader = "[Module]";
constexpr std::size_t kRowLength = 49;   // `....|..|` and three 13-character cells apart by `|`
// A cell is note (3), space, sample, envelope, ornament and volume (4), space, then command, delay
// and two parameter digits (4): 3 + 1 + 4 + 1 + 4 = 13.
constexpr std::size_t kCellLength = 13;
// The four period characters, `|`, two noise characters and `|` come first: 4 + 1 + 2 + 1 = 8.
constexpr std::size_t kFirstCell = 8;
constexpr std::uint8_t kMaxNoise = 31;
constexpr int kMaxOctave = 8;
constexpr int kSemitones = 12;
// A first bound for section numbers and ornament steps too; their own readers then apply the
// narrower range and give the more exact message.
constexpr unsigned kMaxHeaderNumber = 255;

struct Refusal {
    std::size_t line;
    std::string why;
};

// The text split into lines through one bounds-checked reader; line ends,
// a CR before them and trailing spaces are dropped.
std::vector<std::string_view> split_lines(std::string_view bytes) {
    // The lines are views into `bytes`, not copies. A line feed at the very end adds no empty line
    // after it, while blank lines inside the text are kept: they end a section and keep line
    // numbers true.
    std::vector<std::string_view> lines;
    ByteReader reader(bytes);
    while (!reader.at_end()) {
        std::size_t length = 0;
        std::uint8_t byte = 0;
        while (reader.peek(byte, length) && byte != '\n') ++length;
        std::string_view line;
        reader.read_view(length, line);
        reader.skip(1);  // the LF, when there is one
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A base-32 digit (0-9, A-V) as the sample column writes it.
int base32_digit(char c) {
    // V is 10 + 21 = 31, so one character covers the samples 1 to 31.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'V') return c - 'A' + 10;
    if (c >= 'a' && c <= 'v') return c - 'a' + 10;
    return -1;
}

// A digit or a dot (0); -1 when neither.
int digit_or_dot(char c, bool base32) {
    // A dot and a written 0 give the same value, so a cell cannot tell them apart afterwards.
    if (c == '.') return 0;
    return base32 ? base32_digit(c) : hex_digit(c);
}

bool decimal(std::string_view text, unsigned limit, unsigned& value) {
    // Three digits at most keep the sum at 999 or less, so it cannot overflow before the
    // comparison with `limit`. Empty text is refused, which is how a stray comma in a list is
    // caught. `value` may already be changed when the result is false.
    if (text.empty() || text.size() > 3) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= limit;
}

bool signed_decimal(std::string_view text, int& value) {
    bool negative = false;
    // One sign at most is taken off here; a second one, or a sign with nothing after it, fails in
    // `decimal`. On failure `value` keeps what it had.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    unsigned magnitude = 0;
    if (!decimal(text, kMaxHeaderNumber, magnitude)) return false;
    value = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    return true;
}

// `[Name12]`: the number after `name`, or -1.
int section_number(std::string_view line, std::string_view name) {
    // The 3 stands for the two brackets and at least one digit. `[Sample12]` has 10 characters and
    // the name 6, so the number is the 10 - 6 - 2 = 2 characters from index 7. A number above 255
    // also gives -1, so the caller reports an unknown section instead of a number out of range.
    if (line.size() < name.size() + 3 || line.front() != '[' || line.back() != ']') return -1;
    if (line.substr(1, name.size()) != name) return -1;
    unsigned number = 0;
    if (!decimal(line.substr(name.size() + 1, line.size() - name.size() - 2), kMaxHeaderNumber, number)) return -1;
    return static_cast<int>(number);
}

// `C-4`, `C#4`, `---` or `R--` into a cell's note; false when none of them.
bool parse_note(std::string_view text, std::uint8_t& note) {
    if (text == "---") {
        note = Cell::kNone;
        return true;
    }
    if (text == "R--") {
        note = Cell::kRelease;
        return true;
    }
    // The index of a letter is its semitone above C, with `?` holding the places of the sharps: C
    // 0, D 2, E 4, F 5, G 7, A 9, B 11. A `?` in the text would be found too, hence the test for
    // it below.
    static constexpr std::string_view kLetters = "C?D?EF?G?A?B";
    const std::size_t semitone = kLetters.find(text[0]);
    if (semitone == std::string_view::npos || text[0] == '?') return false;
    const bool sharp = text[1] == '#';
    if (!sharp && text[1] != '-') return false;
    // The scale has no place of its own for a sharp of E or B, so these spellings are refused and
    // not turned into F or the next C.
    if (sharp && (text[0] == 'E' || text[0] == 'B')) return false;
    const int octave = text[2] - '0';
    if (octave < 1 || octave > kMaxOctave) return false;
    // Notes count from C-1 as 0: C#4 is 3 * 12 + 0 + 1 = 37, and the highest, B-8, is 7 * 12 + 11
    // = 95.
    note = static_cast<std::uint8_t>((octave - 1) * kSemitones + static_cast<int>(semitone) + (sharp ? 1 : 0));
    return true;
}

// `C-4 1..F B.06`; false with `why` set when malformed.
bool parse_cell(std::string_view text, Cell& cell, std::string& why) {
    // The fixed indexes here and below rely on `parse_row` passing exactly 13 characters; the
    // length is not checked again.
    if (text[3] != ' ' || text[8] != ' ') {
        why = "a voice's note, digits and effect are apart by spaces";
        return false;
    }
    if (!parse_note(text.substr(0, 3), cell.note)) {
        why = "the note `" + std::string(text.substr(0, 3)) + "` is none of C-1 to B-8, --- or R--";
        return false;
    }
    // The first digit alone is base 32, since samples go beyond 15; the others are hex. In `C-4
    // 1..F B.06` they come out as 1, 0, 0, 15, 11, 0, 0, 6, that is sample 1, volume 15, command
    // 11 and parameter 0 * 16 + 6 = 6.
    const int digits[] = {digit_or_dot(text[4], true), digit_or_dot(text[5], false), digit_or_dot(text[6], false),
                          digit_or_dot(text[7], false), digit_or_dot(text[9], false), digit_or_dot(text[10], false),
                          digit_or_dot(text[11], false), digit_or_dot(text[12], false)};
    for (const int digit : digits) {
        if (digit < 0) {
            why = "a voice's digits are hex digits or dots (the sample 1 to V)";
            return false;
        }
    }
    cell.sample = static_cast<std::uint8_t>(digits[0]);
    cell.envelope = static_cast<std::uint8_t>(digits[1]);
    cell.ornament = static_cast<std::uint8_t>(digits[2]);
    cell.volume = static_cast<std::uint8_t>(digits[3]);
    cell.command = static_cast<std::uint8_t>(digits[4]);
    cell.delay = static_cast<std::uint8_t>(digits[5]);
    cell.parameter = static_cast<std::uint8_t>(digits[6] * 16 + digits[7]);
    return true;
}

bool parse_row(std::string_view text, Row& row, std::string& why) {
    // This length check comes before any indexing and is what keeps the fixed positions below, and
    // those in `parse_cell`, inside the text. Trailing spaces were dropped earlier, so they do not
    // count.
    if (text.size() != kRowLength || text[4] != '|' || text[7] != '|') {
        why = "a pattern row is 49 characters, like `....|..|C-4 1..F ....|--- .... ....|--- .... ....`";
        return false;
    }
    unsigned period = 0;
    // Dots stand for the period as a whole: `....` gives 0, but a mix such as `1...` is refused,
    // unlike in the noise and cell columns, where each dot is a 0.
    const bool no_period = text.substr(0, 4) == "....";
    for (std::size_t i = 0; i < 4 && !no_period; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) {
            why = "the envelope period is four hex digits or four dots";
            return false;
        }
        period = period * 16 + static_cast<unsigned>(digit);
    }
    row.envelope_period = static_cast<std::uint16_t>(period);
    const int high = digit_or_dot(text[5], false);
    const int low = digit_or_dot(text[6], false);
    if (high < 0 || low < 0) {
        why = "the noise period is two hex digits or dots";
        return false;
    }
    // `3F` is 63 and is stored as 31; a larger number is wrapped, not refused.
    row.noise = static_cast<std::uint8_t>((high * 16 + low) & kMaxNoise);  // the player keeps the low 5 bits
    for (std::size_t voice = 0; voice < kVoices; ++voice) {
        // The cells start at 8, 22 and 36, with the bars between them at 21 and 35. The bar before
        // the first cell, at 7, was checked above.
        const std::size_t at = kFirstCell + voice * (kCellLength + 1);
        if (voice > 0 && text[at - 1] != '|') {
            why = "the voices of a row are apart by `|`";
            return false;
        }
        if (!parse_cell(text.substr(at, kCellLength), row.voices[voice], why)) return false;
    }
    return true;
}

// Changes ASCII letters only, so the comparison does not depend on the locale.
char lower_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a line starts a module: `[Module]`, in any case, spaces before it or not.
bool starts_module(std::string_view line) {
    // Only spaces before the header need handling, as those after it went when the lines were
    // split.
    const std::size_t text = line.find_first_not_of(' ');
    if (text == std::string_view::npos || line.size() - text != kModuleHeader.size()) return false;
    for (std::size_t i = 0; i < kModuleHeader.size(); ++i) {
        if (lower_case(line[text + i]) != lower_case(kModuleHeader[i])) return false;
    }
    return true;
}

// The line after `from` that starts a module, or the end.
std::size_t next_module(const std::vector<std::string_view>& lines, std::size_t from) {
    // The search starts one past `from`, so the header a module begins with is not taken for the
    // next one.
    for (std::size_t at = from + 1; at < lines.size(); ++at) {
        if (starts_module(lines[at])) return at;
    }
    return lines.size();
}

// Reads one module from its own range of lines. The sections fill `module_` as they are met, and a
// successful `read` moves it out, so an object serves for one reading.
class TextModuleReader {
public:
    // The module of the lines from `first` to `end`, numbered from `first` + 1
    // in messages. A module without a Version= line is played with the oldest tables.
    TextModuleReader(const std::vector<std::string_view>& lines, std::size_t first, std::size_t end)
        : lines_(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.begin() + static_cast<std::ptrdiff_t>(end)),
          first_line_(first) {
        module_.version = 0;
    }

    TextReadResult read() {
        TextReadResult result = read_lines();
        if (result.line != 0) result.line += first_line_;
        return result;
    }

private:
    TextReadResult read_lines() {
        TextReadResult result;
        // The second module of a TurboSound text starts at any line the tracker takes as `[Module]`.
        const bool starts = !lines_.empty() && (lines_[0] == kModuleHeader || (first_line_ > 0 && starts_module(lines_[0])));
        if (!starts) return refuse(result, 1, "a text module starts with [Module]");
        // Index 0 is the `[Module]` line. Blank lines are skipped below, and `read_section` gets
        // `at` on a line with text, which lets it look at the first character without a check. It
        // takes at least that one line, so the loop ends.
        std::size_t at = 1;
        while (at < lines_.size()) {
            const std::string_view line = lines_[at];
            if (line.empty()) {
                ++at;
                continue;
            }
            const std::size_t first = at;
            std::string why;
            if (!read_section(at, why)) return refuse(result, failed_line_ ? failed_line_ : first + 1, why);
        }
        std::string why;
        std::size_t line = 0;
        // Runs after the last section because sections may come in any order: a pattern may stand
        // before the samples and ornaments it names.
        if (!check_module(why, line)) return refuse(result, line, why);
        result.module = std::move(module_);
        return result;
    }

    static TextReadResult& refuse(TextReadResult& result, std::size_t line, std::string why) {
        // `module` is left empty, and that is what marks the result as a refusal for
        // `read_text_module`.
        result.line = line;
        result.why = std::move(why);
        return result;
    }

    // The lines from `at` to the next blank line or section; `at` moves past them.
    std::vector<std::size_t> body(std::size_t& at) const {
        // Collects indexes and not the lines themselves, so that a fault in a row or value can be
        // reported at its own line.
        std::vector<std::size_t> lines;
        while (at < lines_.size() && !lines_[at].empty() && lines_[at].front() != '[') lines.push_back(at++);
        return lines;
    }

    bool fail_at(std::size_t index, std::string& why, std::string text) {
        // Kept 1-based so that 0 can mean no line was noted. `text` is taken by value, so callers
        // may pass `why` itself as the text.
        failed_line_ = index + 1;
        why = std::move(text);
        return false;
    }

    bool read_section(std::size_t& at, std::string& why) {
        // Header values are taken only directly under `[Module]`. After a blank line there, `at`
        // is already past 1 and a Key=Value line is refused as being outside any section.
        if (at == 1 && lines_[at].front() != '[') return read_header(body(at), why);
        const std::size_t title = at++;
        const std::string_view line = lines_[title];
        const std::vector<std::size_t> lines = body(at);
        if (int n = section_number(line, "Ornament"); n >= 0) return read_ornament(title, n, lines, why);
        if (int n = section_number(line, "Sample"); n >= 0) return read_sample(title, n, lines, why);
        if (int n = section_number(line, "Pattern"); n >= 0) return read_pattern(title, n, lines, why);
        if (line.front() == '[') return fail_at(title, why, "a section is [Ornament1-15], [Sample1-31] or [Pattern0-84]");
        return fail_at(title, why, "a line outside any section");
    }

    bool read_header(const std::vector<std::size_t>& lines, std::string& why) {
        for (const std::size_t index : lines) {
            const std::string_view line = lines_[index];
            // Splits at the first `=`, so a title may contain more of them: `Title=a=b` gives
            // `a=b`.
            const std::size_t equals = line.find('=');
            if (equals == std::string_view::npos) return fail_at(index, why, "a header line is Key=Value");
            const std::string_view key = line.substr(0, equals);
            const std::string_view value = line.substr(equals + 1);
            if (!read_header_value(key, value, why)) return fail_at(index, why, why);
        }
        return true;
    }

    bool read_header_value(std::string_view key, std::string_view value, std::string& why) {
        // A key that matches none of the tests below is passed over without an error, and a key
        // given twice keeps its last value.
        unsigned number = 0;
        if (key == "Title") module_.title = std::string(value);
        if (key == "Author") module_.author = std::string(value);
        if (key == "Version") {
            if (value.size() != 3 || value.substr(0, 2) != "3.") {
                why = "the version is 3.x";
                return false;
            }
            // Not a digit: played as a module of no version.
            const bool digit = value[2] >= '0' && value[2] <= '9';
            module_.version = static_cast<std::uint8_t>(digit ? value[2] - '0' : 0);
        }
        if (key == "NoteTable") {
            if (!decimal(value, 4, number)) return (why = "the note table is 0 to 4", false);
            module_.note_table = static_cast<std::uint8_t>(number);
        }
        if (key == "Speed") {
            if (!decimal(value, kMaxHeaderNumber, number) || number == 0) return (why = "the speed is 1 to 255", false);
            module_.speed = static_cast<std::uint8_t>(number);
            // Noted apart from the value so that `check_module` can tell a missing Speed= line
            // from whatever speed the module starts with.
            has_speed_ = true;
        }
        if (key == "PlayOrder") return read_play_order(value, why);
        return true;
    }

    bool read_play_order(std::string_view value, std::string& why) {
        // Cleared first so that a second PlayOrder= line replaces the earlier one and does not add
        // to it.
        module_.order.clear();
        module_.loop = 0;
        while (true) {
            const std::size_t comma = value.find(',');
            std::string_view entry = value.substr(0, comma);
            if (!entry.empty() && entry.front() == 'L') {
                // The loop is a position in the order, not a pattern number: `4,L7,7` loops to
                // position 1. Without an L it stays at 0.
                module_.loop = module_.order.size();
                entry.remove_prefix(1);
            }
            unsigned pattern = 0;
            // The size is tested before the push, so an order of exactly `kMaxPositions` entries
            // is accepted and one more is refused. An empty entry, as after a trailing comma,
            // fails in `decimal`.
            if (!decimal(entry, kMaxPatterns - 1, pattern) || module_.order.size() == kMaxPositions) {
                why = "the play order is 1 to 255 pattern numbers 0 to 84, apart by commas, one marked L";
                return false;
            }
            module_.order.push_back(static_cast<std::uint8_t>(pattern));
            if (comma == std::string_view::npos) return true;
            value.remove_prefix(comma + 1);
        }
    }

    bool read_ornament(std::size_t title, int number, const std::vector<std::size_t>& lines, std::string& why) {
        if (number < 1 || number >= static_cast<int>(kOrnamentSlots)) return fail_at(title, why, "ornaments are 1 to 15");
        if (lines.size() != 1) return fail_at(title, why, "an ornament is one line of values");
        Ornament ornament;
        std::string_view values = lines_[lines[0]];
        bool looped = false;
        while (true) {
            const std::size_t comma = values.find(',');
            std::string_view entry = values.substr(0, comma);
            if (!entry.empty() && entry.front() == 'L') {
                if (looped) return fail_at(lines[0], why, "an ornament has one L");
                looped = true;
                // Taken before the step is pushed, so it is the index of the marked step itself:
                // `0,L4,7` loops to 1.
                ornament.loop = ornament.steps.size();
                entry.remove_prefix(1);
            }
            int step = 0;
            // The range of 96 either way also makes the cast to 8 bits below exact.
            if (!signed_decimal(entry, step) || step < -96 || step > 96 || ornament.steps.size() == kMaxOrnamentSteps) {
                return fail_at(lines[0], why, "an ornament is 1 to 255 semitone steps apart by commas, one marked L");
            }
            ornament.steps.push_back(static_cast<std::int8_t>(step));
            if (comma == std::string_view::npos) break;
            values.remove_prefix(comma + 1);
        }
        // Stored only once the whole line is read; a later section with the same number replaces
        // this one.
        module_.ornaments[static_cast<std::size_t>(number)] = std::move(ornament);
        return true;
    }

    bool read_sample(std::size_t title, int number, const std::vector<std::size_t>& lines, std::string& why) {
        if (number < 1 || number >= static_cast<int>(kSampleSlots)) return fail_at(title, why, "samples are 1 to 31");
        if (lines.empty()) return fail_at(title, why, "a sample has at least one line");
        Sample sample;
        bool looped = false;
        for (const std::size_t index : lines) {
            // Lines past the limit are not parsed at all, so neither bad text nor an L among them
            // has any effect.
            if (sample.lines.size() == kMaxSampleLines) break;  // readers cut longer samples
            SampleLineText parsed;
            if (!parse_sample_line(lines_[index], parsed, why)) return fail_at(index, why, why);
            if (parsed.loop) {
                if (looped) return fail_at(index, why, "a sample has one L");
                looped = true;
                sample.loop = sample.lines.size();
            }
            sample.lines.push_back(parsed.line);
        }
        module_.samples[static_cast<std::size_t>(number)] = std::move(sample);
        return true;
    }

    bool read_pattern(std::size_t title, int number, const std::vector<std::size_t>& lines, std::string& why) {
        if (number >= static_cast<int>(kMaxPatterns)) return fail_at(title, why, "patterns are 0 to 84");
        if (lines.empty() || lines.size() > kMaxPatternRows) return fail_at(title, why, "a pattern has 1 to 256 rows");
        // One row per text line, filled in place. If a row fails, the pattern is dropped and
        // `module_.patterns` stays as it was.
        Pattern pattern(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!parse_row(lines_[lines[i]], pattern[i], why)) return fail_at(lines[i], why, why);
        }
        const auto slot = static_cast<std::size_t>(number);
        // The table grows to the highest number seen: `[Pattern5]` alone gives six slots, of which
        // 0 to 4 are empty. Growing only when needed keeps a lower-numbered pattern that comes
        // later from cutting the table.
        if (module_.patterns.size() <= slot) module_.patterns.resize(slot + 1);
        module_.patterns[slot] = std::move(pattern);
        return true;
    }

    bool check_module(std::string& why, std::size_t& line) const {
        line = 0;
        if (!has_speed_) return (why = "the header has no Speed= line", false);
        if (module_.order.empty()) return (why = "the header has no PlayOrder= line", false);
        for (const std::uint8_t pattern : module_.order) {
            // The size test must come first, as the order may name a number past the end of the
            // table; the second test finds gaps inside it.
            if (pattern >= module_.patterns.size() || !module_.patterns[pattern]) {
                why = "the play order names pattern " + std::to_string(pattern) + ", which has no section";
                return false;
            }
        }
        // Patterns that the play order does not name are checked as well, so one unused pattern
        // with a missing sample refuses the module.
        for (const auto& pattern : module_.patterns) {
            if (pattern && !uses_defined(*pattern, why)) return false;
        }
        return true;
    }

    bool uses_defined(const Pattern& pattern, std::string& why) const {
        for (const Row& row : pattern) {
            for (const Cell& cell : row.voices) {
                // 0 is what a dot gives and names no sample, so it needs no section; the same goes
                // for ornaments. The cell digits limit the indexes to 31 for samples and 15 for
                // ornaments.
                if (cell.sample != 0 && !module_.samples[cell.sample]) {
                    why = "a row uses sample " + std::to_string(cell.sample) + ", which has no section";
                    return false;
                }
                if (cell.ornament != 0 && !module_.ornaments[cell.ornament]) {
                    why = "a row uses ornament " + std::to_string(cell.ornament) + ", which has no section";
                    return false;
                }
            }
        }
        return true;
    }

    std::vector<std::string_view> lines_;
    std::size_t first_line_;
    Module module_;
    bool has_speed_ = false;
    std::size_t failed_line_ = 0;
};

}  // namespace

TextReadResult read_text_module(std::string_view bytes) {
    const std::vector<std::string_view> lines = split_lines(bytes);
    // With no second header this is the number of lines, so the first reader gets the whole text.
    const std::size_t second = next_module(lines, 0);
    TextReadResult first = TextModuleReader(lines, 0, second).read();
    if (!first.module || second == lines.size()) return first;
    // The range stops at a third header if there is one, and what follows it is not read.
    TextReadResult other = TextModuleReader(lines, second, next_module(lines, second)).read();
    if (!other.module) {
        // `other` is returned in place of `first`, so its empty `module` refuses the whole text
        // even though the first module was read. Its line number already counts from the start of
        // the text.
        other.why = "the second module (TurboSound): " + other.why;
        return other;
    }
    first.second = std::move(other.module);
    return first;
}

std::string describe_refusal(const TextReadResult& result) {
    if (result.line == 0) return result.why;
    return "line " + std::to_string(result.line) + ": " + result.why;
}

}  // namespace quellaro::module
