/*
 * Checks a text module and lists its faults as messages, going on after most of them so that one
 * call can report many. The text is cut into lines, then into sections parted by empty lines; the
 * first section is checked as the header and each later one by the kind its title names. Lines and
 * sections are views into the caller's text, so nothing is copied until a message or a regex needs
 * a string. The functions share one Checker for the messages, while bit masks and sets gather what
 * is written, used and played. Those are compared after the last section, so the order of the
 * sections after the header does not matter.
 */
#include "checks/module_checker.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace checks {
namespace {

// Gives the row length, 49, and the first five characters that matches_layout compares; the other
// separators are tested there by position.
constexpr std::string_view kRowTemplate = "....|..|--- .... ....|--- .... ....|--- .... ....";
// Cells lie 14 apart, 13 characters and a bar, so 8, 22 and 36; the last one ends at 49, the
// length of the template.
constexpr std::size_t kNoteColumns[] = {8, 22, 36};  // where each voice's cell starts
constexpr std::size_t kCellWidth = 13;                // "C-4 1..F B.06"
constexpr std::size_t kMaxPlayOrder = 255;
constexpr int kMaxPattern = 84;
constexpr std::size_t kMaxPatternRows = 256;
constexpr std::size_t kMaxOrnamentValues = 255;
constexpr std::size_t kMaxSampleLines = 64;

struct Section {
    std::size_t first_line;  // 1-based line number of the section's first line
    // The title is lines[0], and line i of the section is line first_line + i of the text, because
    // no empty line is kept inside a section.
    std::vector<std::string_view> lines;
};

class Checker {
public:
    std::vector<std::string> problems;

    void fail(std::size_t line, const std::string& what) {
        problems.push_back("line " + std::to_string(line) + ": " + what);
    }
};

// Reads unsigned decimal digits alone: a sign, a space or an empty text gives nullopt. Leading
// zeros pass, so "007" is 7.
std::optional<int> whole_number(std::string_view text, int low, int high) {
    // Six digits at most keep the value under a million, so the multiplication below cannot
    // overflow an int.
    if (text.empty() || text.size() > 6) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// Numbered section header "[NameN]" with N from low to high.
std::optional<int> section_number(std::string_view line, std::string_view name, int low, int high) {
    // The 3 is the two brackets and at least one digit. This test also keeps the length computed
    // in the last line from wrapping below zero.
    if (line.size() < name.size() + 3 || line.front() != '[' || line.back() != ']') return std::nullopt;
    if (line.substr(1, name.size()) != name) return std::nullopt;
    // What lies between the name and the closing bracket must be all digits: "[Sample12]" has 10
    // characters and a name of 6, so 10 - 6 - 2 leaves the 2 characters "12".
    return whole_number(line.substr(1 + name.size(), line.size() - name.size() - 2), low, high);
}

bool is_ascii(std::string_view text) {
    unsigned high_bits = 0;  // one pass that vectorizes, no early exit needed
    for (char c : text) high_bits |= static_cast<unsigned char>(c);
    // The top bit of any byte survives the OR, so a single byte of 0x80 or more brings the result
    // to at least 0x80. An empty text passes.
    return high_bits < 0x80;
}

// Splits into lines, checking bytes and line ends; nullopt if they are broken.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, Checker& checker) {
    if (!is_ascii(text)) {
        checker.fail(0, "a byte that is not ASCII");
        return std::nullopt;
    }
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            checker.fail(lines.size() + 1, "the text does not end in CR LF");
            return std::nullopt;
        }
        const std::string_view line = text.substr(start, end - start);
        // The first CR must be the last character before the LF, which catches both a missing CR
        // and one in mid-line. The empty test has to come first: with no characters, find gives
        // npos and size() - 1 wraps to the same value, so a bare LF would pass.
        if (line.empty() || line.find('\r') != line.size() - 1) {
            checker.fail(lines.size() + 1, "a line that does not end in CR LF, or a lone CR");
            return std::nullopt;
        }
        lines.push_back(line.substr(0, line.size() - 1));
        start = end + 1;
    }
    return lines;
}

std::vector<Section> split_sections(const std::vector<std::string_view>& lines, Checker& checker) {
    std::vector<Section> sections;
    // Starting as if after an empty line makes the first line open a section and reports an empty
    // line at the very top.
    bool after_empty = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            if (after_empty) checker.fail(i + 1, "an empty line where a section should start");
            after_empty = true;
            continue;
        }
        // This push comes before back() is used, and after_empty starts true, so back() has a
        // section to return. Each section therefore holds at least its title, which lets the
        // checks call lines.front() freely.
        if (after_empty) sections.push_back(Section{i + 1, {}});
        sections.back().lines.push_back(lines[i]);
        after_empty = false;
    }
    if (!lines.empty() && lines.back().empty()) checker.fail(lines.size(), "the file ends with an empty line");
    return sections;
}

void check_play_order(std::string_view value, std::size_t line, Checker& checker, std::set<int>& patterns) {
    std::size_t entries = 0;
    std::size_t loops = 0;
    // With <= instead of <, an empty value or a trailing comma yields one more, empty entry, which
    // is then reported: "L0," gives "0" and "". For "L0,1" the start moves 0, 3, 5 and stops past
    // the size of 4.
    for (std::size_t start = 0; start <= value.size();) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view entry = value.substr(start, end - start);
        if (!entry.empty() && entry.front() == 'L') {
            ++loops;
            entry.remove_prefix(1);
        }
        const auto pattern = whole_number(entry, 0, kMaxPattern);
        if (!pattern) checker.fail(line, "play order entry \"" + std::string(entry) + "\" is not a pattern 0-84");
        // Valid entries are collected even when others are bad, so check_module can still look for
        // the patterns they name.
        if (pattern) patterns.insert(*pattern);
        ++entries;
        start = end + 1;
    }
    if (entries > kMaxPlayOrder) checker.fail(line, "the play order has more than 255 entries");
    if (loops != 1) checker.fail(line, "the play order needs exactly one L");
}

void check_header(const Section& section, Checker& checker, std::set<int>& play_order) {
    if (section.lines.front() != "[Module]") checker.fail(section.first_line, "the file does not start with [Module]");
    std::map<std::string_view, std::string_view> fields;
    for (std::size_t i = 1; i < section.lines.size(); ++i) {
        const std::string_view line = section.lines[i];
        const std::size_t equals = line.find('=');
        if (equals == 0 || equals == std::string_view::npos) {
            checker.fail(section.first_line + i, "not a Key=Value line");
            continue;
        }
        // Both parts are views into the text. The value may be empty and may hold further equals
        // signs; a repeated key keeps its last value.
        fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // A missing key makes operator[] insert an empty value, which whole_number refuses, so absent
    // and malformed give the same message. The keys tested with count below must not be looked up
    // this way first, or they would seem present.
    if (!whole_number(fields["Speed"], 1, 255)) checker.fail(section.first_line, "Speed is not 1-255");
    if (!whole_number(fields["NoteTable"], 0, 3)) checker.fail(section.first_line, "NoteTable is not 0-3");
    if (fields.count("VortexTrackerII") == 0) checker.fail(section.first_line, "no VortexTrackerII line");
    if (fields.count("PlayOrder") == 0) {
        checker.fail(section.first_line, "no PlayOrder line");
        return;
    }
    check_play_order(fields["PlayOrder"], section.first_line, checker, play_order);
}

void check_ornament(const Section& section, Checker& checker) {
    // Built once and kept, since compiling a regex costs far more than matching a line. An L may
    // stand before each value here; the count below holds it to one.
    static const std::regex kOrnamentLine("^L?-?[0-9]+(,L?-?[0-9]+)*$");
    std::size_t loops = 0;
    std::size_t values = 0;
    for (std::size_t i = 1; i < section.lines.size(); ++i) {
        const std::string line(section.lines[i]);
        if (!std::regex_match(line, kOrnamentLine)) checker.fail(section.first_line + i, "not an ornament line");
        for (char c : line) loops += c == 'L';
        // Values are one more than the commas, so "L0,4,7" adds 3. The sum runs over all lines of
        // the section, as does the count of L.
        values += 1 + static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
    }
    if (section.lines.size() < 2 || loops != 1) checker.fail(section.first_line, "an ornament needs one line with one L");
    if (values > kMaxOrnamentValues) checker.fail(section.first_line, "an ornament of more than 255 values");
}

void check_sample(const Section& section, Checker& checker) {
    static const std::regex kSampleLine("^[Tt][Nn][Ee] [+-][0-9A-F]{3}[_^] [+-][0-9A-F]{2}[_^] [0-9A-F][_+-]( L)?$");
    std::size_t loops = 0;
    for (std::size_t i = 1; i < section.lines.size(); ++i) {
        const std::string line(section.lines[i]);
        if (!std::regex_match(line, kSampleLine)) checker.fail(section.first_line + i, "not a sample line");
        // The loop mark is a suffix of the line, so the last two characters are enough. It is
        // counted even on a line the regex refused, which avoids a second message about a missing
        // loop.
        loops += line.size() > 2 && line.compare(line.size() - 2, 2, " L") == 0;
    }
    if (loops != 1) checker.fail(section.first_line, "a sample needs exactly one L line");
    // Readers cut a longer sample silently, and its loop with it.
    if (section.lines.size() - 1 > kMaxSampleLines) checker.fail(section.first_line, "a sample of more than 64 lines");
}

// Needs at least three characters; check_row passes exactly three.
bool is_note_cell(std::string_view cell) {
    if (cell == "---" || cell == "R--") return true;
    const char letter = cell[0];
    // E and B have no sharp in this notation, so "E#4" and "B#4" are refused while "F#4" passes.
    const bool sharp_allowed = letter != 'E' && letter != 'B';
    return letter >= 'A' && letter <= 'G' && (cell[1] == '-' || (cell[1] == '#' && sharp_allowed)) &&
           cell[2] >= '1' && cell[2] <= '8';
}

// The value of a digit in base 16 or 32 ('.' is none); -1 when it is not one.
int digit_value(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    // The bound gives A to F for base 16 and A to V for base 32, so V is 31. Lower case letters
    // are not digits.
    if (c >= 'A' && c < 'A' + base - 10) return c - 'A' + 10;
    return -1;
}

bool is_dot_or_digit(char c, int base) { return c == '.' || digit_value(c, base) >= 0; }

// The samples and ornaments the rows use, one bit each.
struct Uses {
    // Bit n stands for number n, in step with the masks check_module builds from the section
    // titles, so the two can be compared directly.
    std::uint32_t samples = 0;
    std::uint32_t ornaments = 0;
};

// The dots and bars of a row around its voices equal the template's.
bool matches_layout(std::string_view row) {
    // Reads at fixed offsets without bounds checks, so the row must already have the template's
    // length; check_row returns early otherwise.
    const char* a = row.data();
    const char* t = kRowTemplate.data();
    if (std::memcmp(a, t, 5) != 0 || a[7] != '|') return false;  // the envelope period stays empty
    // The noise period: dots, or 00 to 1F.
    const bool no_noise = a[5] == '.' && a[6] == '.';
    if (!no_noise && !((a[5] == '0' || a[5] == '1') && digit_value(a[6], 16) >= 0)) return false;
    for (std::size_t column : kNoteColumns) {
        // Within a cell the note takes 0 to 2 and the two groups of four take 4 to 7 and 9 to 12,
        // which leaves 3 and 8 for the spaces.
        if (a[column + 3] != ' ' || a[column + 8] != ' ') return false;
    }
    return a[kNoteColumns[1] - 1] == '|' && a[kNoteColumns[2] - 1] == '|';
}

// "sEOV CDPP": sample 1-V, envelope, ornament and volume in hex, the
// effect's command, delay and parameter in hex, each or a dot; set-speed
// (B) needs a parameter of 01 to FF.
bool check_digits(std::string_view cell, Uses& uses) {
    constexpr int kHex = 16;
    constexpr int kBase32 = 32;
    const char sample = cell[4];
    const char ornament = cell[6];
    // Sample 0 is refused outright because the sections count from 1; a dot means no sample is
    // given.
    if (!is_dot_or_digit(sample, kBase32) || sample == '0') return false;
    if (!is_dot_or_digit(cell[5], kHex) || !is_dot_or_digit(ornament, kHex) || !is_dot_or_digit(cell[7], kHex)) return false;
    for (std::size_t i = 9; i < 13; ++i) {
        if (!is_dot_or_digit(cell[i], kHex)) return false;
    }
    // A dot has no digit value, so "B..1" fails here although its dots passed the loop above.
    // "B.00" fails by the last test.
    if (cell[9] == 'B' && (digit_value(cell[11], kHex) < 0 || digit_value(cell[12], kHex) < 0 || cell.substr(11, 2) == "00")) {
        return false;
    }
    // Uses are noted once the whole cell has passed, so a malformed cell cannot also cause a
    // message about an unwritten sample.
    if (sample != '.') uses.samples |= 1u << digit_value(sample, kBase32);
    // Ornament 0 needs no section, since sections run from 1 to 15, and is left out of the mask.
    if (ornament != '.' && ornament != '0') uses.ornaments |= 1u << digit_value(ornament, kHex);
    return true;
}

// A cell that ZXTune plays differently from the .pt3 the tracker compiles of
// it: a sample with no note (the tracker drops it), a glide (3) with no note
// or on a release, an envelope slide (A) of 00 (the tracker stores -256).
std::string_view plays_differently_as_pt3(std::string_view cell) {
    const std::string_view note = cell.substr(0, 3);
    const char command = cell[9];
    // Dots count as zeros, so "..", "0." and "00" are all a zero parameter.
    const bool zero_parameter = (cell[11] == '.' || cell[11] == '0') && (cell[12] == '.' || cell[12] == '0');
    if (note == "---" && cell[4] != '.') return "a sample on a row with no note";
    if (command == '3' && (note == "---" || note == "R--")) return "a glide (3) with no note to glide to";
    if (command == 'A' && zero_parameter) return "command A with parameter 00";
    return {};
}

void check_row(std::string_view row, std::size_t line, Checker& checker, Uses& uses) {
    // This guard is what makes the fixed offsets in the helpers valid; a row of another length
    // gets one message and no look at its cells.
    if (row.size() != kRowTemplate.size()) {
        checker.fail(line, "a row of " + std::to_string(row.size()) + " characters");
        return;
    }
    // No return here: the cells are still checked, so one row can give several messages.
    if (!matches_layout(row)) checker.fail(line, "a row out of layout");
    for (std::size_t column : kNoteColumns) {
        const std::string_view cell = row.substr(column, kCellWidth);
        if (!is_note_cell(cell.substr(0, 3))) checker.fail(line, "bad note cell \"" + std::string(cell.substr(0, 3)) + '"');
        if (!check_digits(cell, uses)) checker.fail(line, "bad digits in \"" + std::string(cell) + '"');
        const std::string_view differs = plays_differently_as_pt3(cell);
        if (!differs.empty()) {
            checker.fail(line, std::string(differs) + " in \"" + std::string(cell) + "\" plays differently as a .pt3");
        }
    }
}

void check_pattern(const Section& section, Checker& checker, Uses& uses) {
    // The title is not a row. It is there in every section, so the subtraction cannot wrap.
    const std::size_t rows = section.lines.size() - 1;
    if (rows < 1 || rows > kMaxPatternRows) checker.fail(section.first_line, "a pattern of " + std::to_string(rows) + " rows");
    for (std::size_t i = 1; i < section.lines.size(); ++i) check_row(section.lines[i], section.first_line + i, checker, uses);
}

}  // namespace

std::vector<std::string> check_module(std::string_view text) {
    Checker checker;
    const auto lines = split_lines(text, checker);
    // With broken bytes or line ends the line numbers and sections would mean little, so the check
    // stops at the first such problem.
    if (!lines) return checker.problems;
    const std::vector<Section> sections = split_sections(*lines, checker);
    if (sections.empty()) {
        checker.fail(1, "no sections");
        return checker.problems;
    }
    std::set<int> play_order;
    std::set<int> patterns;
    std::uint32_t ornaments = 0;  // the sections written, one bit each
    std::uint32_t samples = 0;
    Uses uses;
    // The first section is taken as the header whatever its title; check_header reports a wrong
    // one.
    check_header(sections.front(), checker, play_order);
    for (std::size_t s = 1; s < sections.size(); ++s) {
        const Section& section = sections[s];
        const std::string_view title = section.lines.front();
        if (const auto ornament = section_number(title, "Ornament", 1, 15)) {
            ornaments |= 1u << *ornament;
            check_ornament(section, checker);
        } else if (const auto sample = section_number(title, "Sample", 1, 31)) {
            samples |= 1u << *sample;
            check_sample(section, checker);
        } else if (const auto pattern = section_number(title, "Pattern", 0, kMaxPattern)) {
            // insert tells whether the number was new. The rows of a repeated pattern are still
            // checked.
            if (!patterns.insert(*pattern).second) checker.fail(section.first_line, "a pattern written twice");
            check_pattern(section, checker, uses);
        } else {
            checker.fail(section.first_line, "unknown section \"" + std::string(title) + '"');
        }
    }
    if (ornaments == 0) checker.fail(0, "no ornament");
    // Bit 1 is Sample1, hence the mask of 2. It is required even when no row uses it.
    if ((samples & 2u) == 0) checker.fail(0, "no [Sample1]");
    // The bits left are used but not written: uses of samples 1 and 3 (binary 1010) against sample
    // 1 alone (0010) leave 1000.
    if ((uses.samples & ~samples) != 0) checker.fail(0, "a row uses a sample that is not written");
    if ((uses.ornaments & ~ornaments) != 0) checker.fail(0, "a row uses an ornament that is not written");
    // This goes one way: a pattern that is written but not played is no problem.
    for (int p : play_order) {
        if (patterns.count(p) == 0) checker.fail(0, "pattern " + std::to_string(p) + " is played but not written");
    }
    return checker.problems;
}

}  // namespace checks
