/*
 * Decodes the binary form of a module and flattens either form into played rows that compare with
 * ==. read_pt3 checks the header and play order first, since the order's highest number tells how
 * many pattern table entries to read, then decodes the patterns and at last the samples and
 * ornaments. Within a pattern each channel has its own Cursor, and read_pattern keeps them in step
 * by row. Both played_rows bring a row's cells to Pt3Event and pass them to apply, which updates a
 * state carried from row to row.
 */
#include "checks/pt3_reader.hpp"

#include <algorithm>

namespace checks {
namespace {

using quellaro::module::Cell;
namespace m = quellaro::module;

constexpr std::size_t kHeaderText = 30;
constexpr std::size_t kTitleAt = 0x1E;
constexpr std::size_t kAuthorAt = 0x42;
constexpr std::size_t kNameWidth = 32;
constexpr std::size_t kNoteTableAt = 0x63;
// The sample table ends where the ornament table starts: 0xA9 - 0x69 is 64 bytes, room for 32 word
// offsets.
constexpr std::size_t kSampleTable = 0x69;
constexpr std::size_t kOrnamentTable = 0xA9;
constexpr std::size_t kPositionList = 0xC9;
constexpr std::size_t kMostRows = 256;

// Reading past the end yields 0 and sets a flag that nothing clears, so callers may read a whole
// structure and ask failed() once. It holds a view: the bytes must outlive it.
class Cursor {
public:
    Cursor(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}

    std::uint8_t byte() {
        if (at_ >= bytes_.size()) {
            failed_ = true;
            return 0;
        }
        return static_cast<std::uint8_t>(bytes_[at_++]);
    }
    std::uint16_t word() {  // little-endian
        // The low byte has its own statement because C++ does not fix the order in which the
        // operands of | are evaluated. Bytes 34 12 give 0x1234.
        const std::uint8_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    std::uint16_t big_endian_word() {
        const std::uint8_t high = byte();
        return static_cast<std::uint16_t>((high << 8) | byte());
    }
    // Neither moves nor fails. Past the end it gives 0, which read_pattern takes for the end of
    // channel A.
    std::uint8_t peek() const { return at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at_]) : 0; }
    bool failed() const { return failed_; }

private:
    std::string_view bytes_;
    std::size_t at_;
    bool failed_ = false;
};

std::string trimmed(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// Each case must consume all the bytes its command stores, or whatever follows in the stream is
// misread. Commands are renumbered as the text names them, with the direction in the command and
// the size in the parameter: under 0x01 a step of -5 becomes command 2, parameter 5.
void read_parameters(Cursor& in, std::uint8_t command, Pt3Event& event) {
    const auto signed_word = [&in] { return static_cast<std::int16_t>(in.word()); };
    switch (command) {
        case 0x01:
        case 0x08: {
            event.delay = in.byte();
            const std::int16_t step = signed_word();
            const bool down = step >= 0;
            event.command = command == 0x01 ? (down ? 1 : 2) : (down ? 9 : 0x0A);
            // Only the low byte of the size is kept: a step of 300 becomes 44.
            event.parameter = static_cast<std::uint8_t>((down ? step : -step) & 0xFF);
            break;
        }
        case 0x02: {
            event.command = 3;
            event.delay = in.byte();
            in.word();  // the limit: players work it out themselves
            const std::int16_t step = signed_word();
            event.parameter = static_cast<std::uint8_t>((step < 0 ? -step : step) & 0xFF);
            break;
        }
        case 0x03: event.command = 4; event.parameter = in.byte(); break;
        case 0x04: event.command = 5; event.parameter = in.byte(); break;
        case 0x05: {
            event.command = 6;
            const std::uint8_t on = in.byte();
            event.parameter = static_cast<std::uint8_t>((on << 4) | (in.byte() & 0x0F));
            break;
        }
        case 0x09: event.command = 0x0B; event.parameter = in.byte(); break;
        default: break;
    }
}

// One event: its setting bytes up to the byte that ends it, then its commands' parameters.
Pt3Event read_event(Cursor& in, int& row_count) {
    Pt3Event event;
    std::vector<std::uint8_t> commands;
    while (!in.failed()) {
        // A failed read gives 0, which no branch takes, so it sets nothing and the loop ends at
        // its next test.
        const std::uint8_t b = in.byte();
        if (b >= 0x01 && b <= 0x09) {
            commands.push_back(b);
        } else if (b == 0x10 || (b >= 0xF0)) {
            if (b >= 0xF0) event.ornament = b - 0xF0;
            event.envelope = m::kEnvelopeOff;
            // The sample is stored doubled here, so 6 means sample 3; 0 leaves the channel's
            // sample alone, by apply.
            event.sample = in.byte() / 2;
        } else if (b >= 0x11 && b <= 0x1F) {
            event.envelope = b - 0x10;
            event.envelope_period = in.big_endian_word();
            event.sample = in.byte() / 2;
        } else if (b >= 0x20 && b <= 0x3F) {
            event.noise = b - 0x20;
        } else if (b >= 0x40 && b <= 0x4F) {
            event.ornament = b - 0x40;
        } else if (b >= 0x50 && b <= 0xAF) {
            event.note = static_cast<std::uint8_t>(b - 0x50);
            break;
        } else if (b == 0xB0) {
            event.envelope = m::kEnvelopeOff;
        } else if (b == 0xB1) {
            const std::uint8_t n = in.byte();
            // The count belongs to the caller and outlives this event: it spaces the channel's
            // later events too, until another 0xB1.
            row_count = n == 0 ? 256 : n;
        } else if (b >= 0xB2 && b <= 0xBF) {
            event.envelope = b - 0xB1;
            event.envelope_period = in.big_endian_word();
        } else if (b == 0xC0) {
            event.note = Cell::kRelease;
            break;
        } else if (b >= 0xC1 && b <= 0xCF) {
            event.volume = b - 0xC0;
        } else if (b == 0xD0) {
            break;
        } else if (b >= 0xD1 && b <= 0xEF) {
            event.sample = b - 0xD0;
        }
    }
    // The last-named command has its parameters stored first, so the list is walked backwards.
    // Where several set event.command, the first-named one remains.
    for (auto it = commands.rbegin(); it != commands.rend(); ++it) read_parameters(in, *it, event);
    return event;
}

// Reads an event from each channel that is due and leaves the others nullopt. A channel with a
// count of 4 at row 0 is due again at row 4, so its rows 1 to 3 stay empty. The result hangs on
// `error` being empty, so it must be empty on entry.
std::optional<std::vector<Pt3Row>> read_pattern(std::string_view bytes, const std::array<std::uint16_t, m::kVoices>& at,
                                                std::string& error) {
    std::vector<Cursor> streams;
    for (std::uint16_t offset : at) streams.emplace_back(bytes, offset);
    std::array<std::size_t, m::kVoices> next{};
    std::array<int, m::kVoices> counts{1, 1, 1};
    std::vector<Pt3Row> rows;
    for (std::size_t row = 0;; ++row) {
        // Channel A alone ends the pattern, by a 0 where its next event is due. Testing this
        // before the limit lets a pattern of exactly 256 rows pass.
        if (next[0] == row && streams[0].peek() == 0x00) break;
        if (row == kMostRows) {
            error = "a pattern longer than 256 rows";
            return std::nullopt;
        }
        Pt3Row& read = rows.emplace_back();
        for (std::size_t v = 0; v < m::kVoices; ++v) {
            if (next[v] != row) continue;
            read[v] = read_event(streams[v], counts[v]);
            next[v] = row + static_cast<std::size_t>(counts[v]);
        }
        for (const Cursor& stream : streams) {
            if (stream.failed()) {
                error = "a channel stream runs past the end of the file";
                return std::nullopt;
            }
        }
    }
    if (rows.empty()) error = "a pattern of no rows";
    // Both must be due on the first row after the pattern: if A gives 64 rows, a last event in B
    // covering rows 60 to 67 makes it due at 68, and the pattern is refused.
    if (next[1] != rows.size() || next[2] != rows.size()) error = "channels B and C do not end with channel A";
    return error.empty() ? std::optional(rows) : std::nullopt;
}

// Fills the slots from a table of N word offsets, where 0 leaves a slot empty. Each part is a loop
// byte, a length byte and then `length` entries taken by `read`. After false, earlier slots may
// already be filled.
template <typename Part, std::size_t N, typename Read>
bool read_parts(std::string_view bytes, std::size_t table, std::array<std::optional<Part>, N>& parts, Read read) {
    Cursor offsets(bytes, table);
    for (std::size_t n = 0; n < N; ++n) {
        const std::uint16_t at = offsets.word();
        if (at == 0) continue;
        Cursor in(bytes, at);
        Part part;
        part.loop = in.byte();
        const std::size_t length = in.byte();
        for (std::size_t i = 0; i < length; ++i) read(in, part);
        // The loop is an index into the entries, so a length of 4 allows 0 to 3. A part cut short
        // has been padded with zeros by now, and is refused here.
        if (in.failed() || length == 0 || part.loop >= length) return false;
        parts[n] = part;
    }
    return !offsets.failed();
}

void read_sample_line(Cursor& in, m::Sample& sample) {
    const std::uint8_t b0 = in.byte();
    const std::uint8_t b1 = in.byte();
    m::SampleLine line;
    // Bit 7 turns the slide on and bit 6 gives its direction: 0xC0 is 1, 0x80 is -1, and 0x40
    // alone is 0.
    line.volume_slide = (b0 & 0x80) == 0 ? 0 : (b0 & 0x40) != 0 ? 1 : -1;
    const int noise = (b0 >> 1) & 0x1F;
    // A signed number of five bits: 15 stays 15, 16 becomes -16 and 31 becomes -1.
    line.noise_offset = static_cast<std::int8_t>(noise >= 16 ? noise - 32 : noise);
    // The envelope, noise and tone bits are inverted, a set bit meaning off; the two keep bits are
    // not.
    line.envelope = (b0 & 0x01) == 0;
    line.noise = (b1 & 0x80) == 0;
    line.keep_tone = (b1 & 0x40) != 0;
    line.keep_noise = (b1 & 0x20) != 0;
    line.tone = (b1 & 0x10) == 0;
    line.volume = b1 & 0x0F;
    line.tone_offset = static_cast<std::int16_t>(in.word());
    sample.lines.push_back(line);
}

void read_ornament_step(Cursor& in, m::Ornament& ornament) { ornament.steps.push_back(static_cast<std::int8_t>(in.byte())); }

// What the row's cell changes in its channel's settings.
void apply(PlayedCell& voice, const Pt3Event& event) {
    // Note and command belong to one row, so they are overwritten even when the event has none.
    // Sample, ornament, volume and envelope change only when set, and otherwise last.
    voice.note = event.note;
    if (event.sample != 0) voice.sample = event.sample;
    if (event.ornament >= 0) voice.ornament = event.ornament;
    if (event.volume != 0) voice.volume = event.volume;
    if (event.envelope != 0) voice.envelope = event.envelope != m::kEnvelopeOff;
    voice.command = event.command;
    voice.delay = event.delay;
    voice.parameter = event.parameter;
}

// A text cell as the event the format stores of it: commands it keeps nothing of are dropped.
Pt3Event event_of(const Cell& cell) {
    Pt3Event event;
    event.note = cell.note;
    if (cell.note != Cell::kNone) event.sample = cell.sample;
    // Beside an envelope, ornament 0 is a real setting and replaces the old one; with neither
    // given, the field stays -1 and the old ornament lasts.
    if (cell.envelope != 0 || cell.ornament != 0) event.ornament = cell.ornament;
    event.volume = cell.volume;
    event.envelope = cell.envelope;
    const bool kept = (cell.command >= 1 && cell.command <= 6) || cell.command == 9 || cell.command == 0x0A ||
                      (cell.command == m::kSetSpeed && cell.parameter != 0);
    if (!kept || (cell.command == m::kGlide && cell.note == Cell::kRelease)) return event;
    event.command = cell.command;
    event.parameter = cell.parameter;
    const bool has_delay = cell.command <= 3 || cell.command == 9 || cell.command == 0x0A;
    event.delay = has_delay ? cell.delay : 0;
    return event;
}

}  // namespace

std::optional<Pt3Module> read_pt3(std::string_view bytes, std::string& error) {
    // This length covers the fixed header, so the substr calls and header reads below stay inside
    // the bytes.
    if (bytes.size() < kPositionList + 2) {
        error = "shorter than the header";
        return std::nullopt;
    }
    Pt3Module module;
    module.header = std::string(bytes.substr(0, kHeaderText));
    module.title = trimmed(bytes.substr(kTitleAt, kNameWidth));
    module.author = trimmed(bytes.substr(kAuthorAt, kNameWidth));
    Cursor header(bytes, kNoteTableAt);
    module.note_table = header.byte();
    module.speed = header.byte();
    const std::size_t positions = header.byte();
    module.loop = header.byte();
    const std::size_t table = header.word();
    Cursor order(bytes, kPositionList);
    std::size_t patterns = 0;
    for (std::uint8_t b = order.byte(); b != 0xFF && !order.failed(); b = order.byte()) {
        // Positions are stored as three times the pattern number: 6 is pattern 2, and means at
        // least 3 patterns to read.
        module.order.push_back(static_cast<std::uint8_t>(b / 3));
        patterns = std::max<std::size_t>(patterns, b / 3 + 1);
    }
    // The pattern table must follow the list's 0xFF at once: 3 positions put it at 201 + 3 + 1 =
    // 205.
    if (order.failed() || module.order.size() != positions || table != kPositionList + positions + 1) {
        error = "the position list, its count or the pattern table's offset";
        return std::nullopt;
    }
    Cursor entries(bytes, table);
    for (std::size_t p = 0; p < patterns; ++p) {
        std::array<std::uint16_t, m::kVoices> at{};
        for (std::uint16_t& offset : at) offset = entries.word();
        std::optional<std::vector<Pt3Row>> rows = read_pattern(bytes, at, error);
        // A cut-off entry leaves an offset of 0, which might still decode as a pattern, so the
        // table's own cursor is checked too.
        if (!rows || entries.failed()) {
            error = "pattern " + std::to_string(p) + ": " + (error.empty() ? "its table entry" : error);
            return std::nullopt;
        }
        module.patterns.push_back(std::move(*rows));
    }
    if (!read_parts(bytes, kSampleTable, module.samples, read_sample_line) ||
        !read_parts(bytes, kOrnamentTable, module.ornaments, read_ornament_step)) {
        error = "a sample or an ornament runs past the end of the file, or loops past its end";
        return std::nullopt;
    }
    return module;
}

// The state is declared outside both loops, so settings last from one pattern into the next. Noise
// is taken anew from each text row, and order entries with no pattern are skipped.
std::vector<PlayedRow> played_rows(const m::Module& module) {
    std::vector<PlayedRow> rows;
    PlayedRow state;
    for (std::uint8_t number : module.order) {
        if (number >= module.patterns.size() || !module.patterns[number]) continue;
        for (const m::Row& row : *module.patterns[number]) {
            state.noise = row.noise;
            for (std::size_t v = 0; v < m::kVoices; ++v) apply(state.voices[v], event_of(row.voices[v]));
            rows.push_back(state);
        }
    }
    return rows;
}

std::vector<PlayedRow> played_rows(const Pt3Module& module) {
    std::vector<PlayedRow> rows;
    PlayedRow state;
    for (std::uint8_t number : module.order) {
        if (number >= module.patterns.size()) continue;
        state.noise = 0;  // the chip's noise base starts at 0 in every pattern
        for (const Pt3Row& row : module.patterns[number]) {
            for (std::size_t v = 0; v < m::kVoices; ++v) {
                // A row without an event is applied as an empty one to clear the previous note and
                // command; skipping it would show them struck again.
                apply(state.voices[v], row[v].value_or(Pt3Event{}));
                // The channels share one noise base: of several set on a row the last channel's
                // wins, and it holds for the pattern's later rows.
                if (row[v] && row[v]->noise >= 0) state.noise = row[v]->noise;
            }
            rows.push_back(state);
        }
    }
    return rows;
}

}  // namespace checks
