// The module's text read back as a player reads it: header, patterns,
// ornaments, samples and the play order.
#include "checks/tracker_checks.hpp"

#include <algorithm>
#include <string>

#include "checks/module_text.hpp"

namespace checks {
namespace {

constexpr std::size_t kVoices = 3;
constexpr std::size_t kRowLength = 49;
// Offsets of the three cells in a row line. Each cell is 13 characters wide with one separator
// between, so the last ends at 36 + 13 = 49, which is kRowLength; the three constants have to
// change together.
constexpr std::size_t kCellStart[kVoices] = {8, 22, 36};
constexpr int kHex = 16;
constexpr int kBase32 = 32;
constexpr std::size_t kMaxPatterns = 85;
constexpr int kMaxOrnaments = 15;

}  // namespace

// The views point into `text`, so the caller must keep it alive while using them. A final line end
// adds no empty line, but blank lines in between are kept, because read_module takes them as the
// end of the header and of each pattern.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

namespace {

std::optional<int> number_in(std::string_view text) {
    // Nine digits at most keep the value at or below 999999999, so neither the sum below nor a
    // later negation can overflow a 32-bit int.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A digit of base 16 or 32, 0 for a dot; nullopt for anything else.
std::optional<int> digit_in(char c, int base) {
    if (c == '.') return 0;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c < 'A' + base - 10) return c - 'A' + 10;
    return std::nullopt;
}

// Expects exactly three characters, which cell_in's substr supplies. The result is the inverse of
// note_text: "C-4" gives (4 + 1) * 12 + 0 = 60 and "A#4" gives 60 + 9 + 1 = 70.
std::optional<int> note_in(std::string_view name) {
    if (name == "---") return ModuleCell::kEmpty;
    if (name == "R--") return ModuleCell::kRelease;
    constexpr std::string_view kLetters = "C.D.EF.G.A.B";  // semitone of each letter
    const std::size_t semitone = kLetters.find(name[0]);
    // The dots in kLetters only pad out the semitones between letters, so a name starting with a
    // dot would be found there and must be refused separately.
    if (name[0] == '.' || semitone == std::string_view::npos) return std::nullopt;
    if ((name[1] != '-' && name[1] != '#') || name[2] < '1' || name[2] > '8') return std::nullopt;
    return (name[2] - '0' + 1) * 12 + static_cast<int>(semitone) + (name[1] == '#' ? 1 : 0);
}

// Reads by fixed position and needs all 13 characters: note at 0 to 2, sample, envelope, ornament
// and volume at 4 to 7, command at 9, delay at 10, parameter at 11 and 12. The separators at 3 and
// 8 are not looked at.
std::optional<ModuleCell> cell_in(std::string_view text) {
    ModuleCell cell;
    const auto note = note_in(text.substr(0, 3));
    const auto sample = digit_in(text[4], kBase32);
    const auto envelope = digit_in(text[5], kHex);
    const auto ornament = digit_in(text[6], kHex);
    const auto volume = digit_in(text[7], kHex);
    const auto delay = digit_in(text[10], kHex);
    const auto high = digit_in(text[11], kHex);
    const auto low = digit_in(text[12], kHex);
    if (!note || !sample || !envelope || !ornament || !volume || !delay || !high || !low) return std::nullopt;
    cell.note = *note;
    cell.sample = *sample;
    cell.envelope = *envelope;
    cell.ornament = *ornament;
    cell.volume = *volume;
    cell.delay = *delay;
    // A dot here leaves the effect at ModuleCell's default instead of storing the 0 that digit_in
    // returns for a dot.
    if (text[9] != '.') {
        const auto command = digit_in(text[9], kHex);
        if (!command) return std::nullopt;
        cell.effect = *command;
    }
    cell.parameter = *high * kHex + *low;
    return cell;
}

std::optional<ModuleRow> row_in(std::string_view line) {
    // The exact length makes every fixed index and substr below stay within the line, in cell_in
    // as well.
    if (line.size() != kRowLength) return std::nullopt;
    ModuleRow row;
    const auto high = digit_in(line[5], kHex);
    const auto low = digit_in(line[6], kHex);
    if (!high || !low) return std::nullopt;
    row.noise = *high * kHex + *low;
    for (std::size_t v = 0; v < kVoices; ++v) {
        const auto cell = cell_in(line.substr(kCellStart[v], 13));
        if (!cell) return std::nullopt;
        row[v] = *cell;
    }
    return row;
}

std::optional<std::vector<int>> play_order_in(std::string_view value) {
    std::vector<int> order;
    // Using <= gives an empty value or a trailing comma one last empty entry, which number_in
    // refuses: "0," fails rather than reading as a single pattern.
    for (std::size_t start = 0; start <= value.size();) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view entry = value.substr(start, end - start);
        // The loop mark is dropped, so "0,L1,1" reads as 0, 1, 1 and the loop position is not
        // kept.
        if (!entry.empty() && entry.front() == 'L') entry.remove_prefix(1);
        const auto pattern = number_in(entry);
        if (!pattern || *pattern >= static_cast<int>(kMaxPatterns)) return std::nullopt;
        order.push_back(*pattern);
        start = end + 1;
    }
    return order;
}

// "[PatternN]" with N from 0 to 84.
std::optional<int> pattern_number(std::string_view line) {
    constexpr std::string_view kStart = "[Pattern";
    // The minimum length leaves room for one digit and the bracket, so the subtraction below
    // cannot wrap around.
    if (line.substr(0, kStart.size()) != kStart || line.size() < kStart.size() + 2 || line.back() != ']') return std::nullopt;
    const auto number = number_in(line.substr(kStart.size(), line.size() - kStart.size() - 1));
    if (!number || *number >= static_cast<int>(kMaxPatterns)) return std::nullopt;
    return number;
}

// "[NameN]" with N from 1 to `most`.
std::optional<int> section_number(std::string_view line, std::string_view name, int most) {
    if (line.size() < name.size() + 3 || line.front() != '[' || line.back() != ']' || line.substr(1, name.size()) != name) {
        return std::nullopt;
    }
    const auto number = number_in(line.substr(name.size() + 1, line.size() - name.size() - 2));
    if (!number || *number < 1 || *number > most) return std::nullopt;
    return number;
}

// An ornament's line: "L0,4,7", the loop mark before the value it loops from.
std::optional<std::vector<int>> ornament_in(std::string_view line, std::size_t& loop) {
    std::vector<int> values;
    loop = 0;
    for (std::size_t start = 0; start <= line.size();) {
        std::size_t end = line.find(',', start);
        if (end == std::string_view::npos) end = line.size();
        std::string_view entry = line.substr(start, end - start);
        if (!entry.empty() && entry.front() == 'L') {
            entry.remove_prefix(1);
            // The index the coming value will get: "0,L4,7" sets the loop to 1. With several marks
            // the last one wins. The mark is removed before the sign is looked for, so "L-3" reads
            // as -3.
            loop = values.size();
        }
        const bool negative = !entry.empty() && entry.front() == '-';
        const auto value = number_in(entry.substr(negative ? 1 : 0));
        if (!value) return std::nullopt;
        values.push_back(negative ? -*value : *value);
        start = end + 1;
    }
    return values;
}

// False only for a Speed or PlayOrder that cannot be read. Lines without an equals sign and
// unknown keys pass, and a repeated key replaces the earlier value.
bool read_header_line(std::string_view line, ModuleText& module) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return true;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "Title") module.title = std::string(value);
    if (key == "Speed") {
        const auto speed = number_in(value);
        if (!speed) return false;
        module.speed = *speed;
    }
    if (key == "PlayOrder") {
        auto order = play_order_in(value);
        if (!order) return false;
        module.order = std::move(*order);
    }
    return true;
}

// ---------------------------------------------------------------- the song

}  // namespace

// Reads in one pass: the header up to the first blank line, then sections in any order, and last
// the play order laid out as rows. A malformed part that is read rejects the whole module, so a
// caller never gets half of one.
std::optional<ModuleText> read_module(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.empty() || lines[0] != "[Module]") return std::nullopt;
    ModuleText module;
    // One slot for each number that pattern_number and play_order_in accept, so their results
    // index it without another check.
    module.patterns.resize(kMaxPatterns);
    std::size_t i = 1;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        if (!read_header_line(lines[i], module)) return std::nullopt;
    }
    // One slot more than the highest ornament lets its number be the index; slot 0 stays empty, as
    // no section can be numbered 0.
    module.ornaments.resize(kMaxOrnaments + 1);
    module.ornament_loops.resize(kMaxOrnaments + 1);
    for (; i < lines.size(); ++i) {
        // Sample n sets bit n, so 31 is the highest that fits a 32-bit mask.
        if (const auto sample = section_number(lines[i], "Sample", 31)) module.samples |= 1u << *sample;
        if (const auto ornament = section_number(lines[i], "Ornament", kMaxOrnaments); ornament && i + 1 < lines.size()) {
            auto values = ornament_in(lines[i + 1], module.ornament_loops[static_cast<std::size_t>(*ornament)]);
            if (!values) return std::nullopt;
            module.ornaments[static_cast<std::size_t>(*ornament)] = std::move(*values);
        }
        const auto number = pattern_number(lines[i]);
        if (!number) continue;
        std::vector<ModuleRow>& pattern = module.patterns[static_cast<std::size_t>(*number)];
        // Rows run to the next blank line, so a section header directly after them would be read
        // as a row and fail. The loop stops on the blank line, which the outer ++i then steps
        // over.
        for (++i; i < lines.size() && !lines[i].empty(); ++i) {
            const auto row = row_in(lines[i]);
            if (!row) return std::nullopt;
            pattern.push_back(*row);
        }
    }
    // Catches a header without a PlayOrder line.
    if (module.order.empty()) return std::nullopt;
    for (int p : module.order) {
        const std::vector<ModuleRow>& pattern = module.patterns[static_cast<std::size_t>(p)];
        if (pattern.empty()) return std::nullopt;
        // Patterns are copied once for each time they are played: an order of 0, 1, 1 with 64 rows
        // each gives 192 rows. Only patterns named in the order need to have rows.
        module.rows.insert(module.rows.end(), pattern.begin(), pattern.end());
    }
    return module;
}

}  // namespace checks
