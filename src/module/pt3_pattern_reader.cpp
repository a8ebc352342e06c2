#include "module/pt3_pattern_reader.hpp"

#include <vector>

#include "midi/byte_reader.hpp"
#include "module/pt3_format.hpp"

namespace quellaro::module {
namespace {

constexpr std::uint8_t kLastDoubledSample = 62;
constexpr std::uint8_t kUnreadShape = 15;  // 1F: the tracker's loader takes it as envelope off
constexpr int kFullRowCount = 256;         // a row count of 0
constexpr int kUnknown = -1;

constexpr std::uint8_t kMostDelay = 15;      // one hex digit in the text
constexpr std::uint8_t kMostOnOffFrames = 15;
constexpr int kMostStep = 255;               // a one-byte parameter
constexpr int kDownwardFullStep = -256;      // `2x00` and `Ax00`: the tracker's -256

const char* const kChannelNames[kVoices] = {"A", "B", "C"};

// What one channel knows within the pattern, to give its cells the text's meaning.
struct ChannelState {
    int ornament = kUnknown;
    bool envelope_off = false;  // known off
    int row_count = 1;
};

// One event: the bytes of a channel for its row.
struct Event {
    Cell cell;
    int ornament = kUnknown;        // written
    std::uint16_t envelope_period = 0;
    int noise = kUnknown;
    std::vector<std::uint8_t> commands;  // special command bytes, in stream order
};

class StreamDecoder {
public:
    StreamDecoder(std::string_view file, std::uint16_t offset) : in_(file, offset), at_end_(offset >= file.size()) {}

    std::size_t position() const { return in_.position(); }

    bool next_is_end() const {
        std::uint8_t byte = 0;
        return in_.peek(byte) && byte == kEndOfPattern;
    }

    // The event starting at the cursor; false with `why` when the stream cannot be read.
    bool read_event(Event& event, ChannelState& state, std::string& why) {
        if (at_end_) return fail("its stream starts outside the file", why);
        while (true) {
            std::uint8_t b = 0;
            if (!in_.read_u8(b)) return fail("its stream runs past the end of the file", why);
            if (!settings_byte(b, event, state)) break;
        }
        if (cut_short_) return fail("its stream runs past the end of the file", why);
        // Several special commands: the last one's parameters come first.
        for (auto it = event.commands.rbegin(); it != event.commands.rend(); ++it) {
            if (!read_parameters(*it, event.cell, why)) return false;
        }
        return true;
    }

private:
    // Takes one byte of the event; false for the byte that ends it.
    bool settings_byte(std::uint8_t b, Event& event, ChannelState& state) {
        Cell& cell = event.cell;
        if (b >= kToneSlideByte && b <= kSpeedByte) {
            event.commands.push_back(b);
        } else if (b >= kEnvelopeSampleBase && b < kNoiseBase) {
            const std::uint8_t shape = b - kEnvelopeSampleBase;
            if (shape != 0) read_period(event);
            cell.envelope = shape == 0 || shape == kUnreadShape ? kEnvelopeOff : shape;
            cell.sample = doubled_sample();
        } else if (b >= kNoiseBase && b < kOrnamentBase) {
            event.noise = b - kNoiseBase;
        } else if (b >= kOrnamentBase && b < kNoteBase) {
            event.ornament = b - kOrnamentBase;
        } else if (b >= kNoteBase && b <= kLastNoteByte) {
            cell.note = b - kNoteBase;
            return false;
        } else if (b == kEnvelopeOffByte) {
            cell.envelope = kEnvelopeOff;
        } else if (b == kRowCountByte) {
            std::uint8_t n = 0;
            cut_short_ |= !in_.read_u8(n);
            state.row_count = n == 0 ? kFullRowCount : n;
        } else if (b > kRowCountByte && b < kReleaseByte) {
            cell.envelope = b - kEnvelopeBase;
            read_period(event);
        } else if (b == kReleaseByte) {
            cell.note = Cell::kRelease;
            return false;
        } else if (b > kVolumeBase && b < kNoNoteByte) {
            cell.volume = b - kVolumeBase;
        } else if (b == kNoNoteByte) {
            return false;
        } else if (b > kSampleBase && b < kOrnamentSampleBase) {
            cell.sample = b - kSampleBase;
        } else if (b >= kOrnamentSampleBase) {
            event.ornament = b - kOrnamentSampleBase;
            cell.envelope = kEnvelopeOff;
            cell.sample = doubled_sample();
        }
        // 00 inside an event, 06, 07 and 0A-0F: a player passes over them.
        return true;
    }

    void read_period(Event& event) {
        std::uint16_t period = 0;
        cut_short_ |= !in_.read_be16(period);
        event.envelope_period = period;
    }

    // A sample stored doubled; an odd value or one past 62 is no sample.
    std::uint8_t doubled_sample() {
        std::uint8_t doubled = 0;
        cut_short_ |= !in_.read_u8(doubled);
        return doubled % 2 == 0 && doubled <= kLastDoubledSample ? doubled / 2 : 0;
    }

    bool read_delay(Cell& cell, std::string& why) {
        if (!in_.read_u8(cell.delay)) return fail("its parameters run past the end of the file", why);
        if (cell.delay > kMostDelay) return fail("a delay of " + std::to_string(cell.delay) + " (at most 15)", why);
        return true;
    }

    // A slide's signed step as a text command: `growing` for a positive one, `shrinking` for a negative one.
    bool read_step(Cell& cell, std::uint8_t growing, std::uint8_t shrinking, std::string& why) {
        std::uint16_t word = 0;
        if (!in_.read_le16(word)) return fail("its parameters run past the end of the file", why);
        const int step = static_cast<std::int16_t>(word);
        if (step > kMostStep || step < kDownwardFullStep) {
            return fail("a slide step of " + std::to_string(step) + " (the module holds -256 to 255)", why);
        }
        cell.command = step >= 0 ? growing : shrinking;
        cell.parameter = static_cast<std::uint8_t>((step >= 0 ? step : -step) & 0xFF);
        return true;
    }

    bool read_parameters(std::uint8_t command, Cell& cell, std::string& why) {
        const bool kept = cell.command == 0;  // one command a cell: the first in the stream
        Cell read = cell;
        bool ok = true;
        switch (command) {
            case kToneSlideByte: ok = read_delay(read, why) && read_step(read, kSlideDown, kSlideUp, why); break;
            case kGlideByte: ok = read_glide(read, why); break;
            case kSamplePositionByte: ok = read_position(read, kSamplePosition, why); break;
            case kOrnamentPositionByte: ok = read_position(read, kOrnamentPosition, why); break;
            case kOnOffByte: ok = read_on_off(read, why); break;
            case kEnvelopeSlideByte:
                ok = read_delay(read, why) && read_step(read, kEnvelopeSlideDown, kEnvelopeSlideUp, why);
                break;
            case kSpeedByte: ok = read_position(read, kSetSpeed, why); break;
            default: return true;  // 06 and 07 carry no parameters
        }
        if (ok && kept) cell = read;
        return ok;
    }

    // Players work the glide's limit and direction out from the notes: only the step's size counts.
    bool read_glide(Cell& cell, std::string& why) {
        std::uint16_t limit = 0;
        if (!read_delay(cell, why)) return false;
        if (!in_.read_le16(limit) || !read_step(cell, kGlide, kGlide, why)) {
            return why.empty() ? fail("its parameters run past the end of the file", why) : false;
        }
        return true;
    }

    bool read_position(Cell& cell, std::uint8_t text_command, std::string& why) {
        cell.command = text_command;
        cell.delay = 0;
        if (!in_.read_u8(cell.parameter)) return fail("its parameters run past the end of the file", why);
        return true;
    }

    bool read_on_off(Cell& cell, std::string& why) {
        std::uint8_t on = 0;
        std::uint8_t off = 0;
        if (!in_.read_u8(on) || !in_.read_u8(off)) return fail("its parameters run past the end of the file", why);
        if (on > kMostOnOffFrames || off > kMostOnOffFrames) {
            return fail("an on/off effect of more than 15 frames", why);
        }
        cell.command = kOnOff;
        cell.delay = 0;
        cell.parameter = static_cast<std::uint8_t>((on << 4) | off);
        return true;
    }

    static bool fail(const std::string& what, std::string& why) {
        why = what;
        return false;
    }

    ByteReader in_;
    bool at_end_;
    bool cut_short_ = false;  // a setting's bytes ran past the end
};

// The event's settings as the text writes them, and what the channel then knows.
void settle_cell(Event& event, ChannelState& state) {
    Cell& cell = event.cell;
    if (event.ornament != kUnknown) {
        cell.ornament = static_cast<std::uint8_t>(event.ornament);
        // The text sets ornament 0 only beside an envelope digit.
        if (cell.ornament == 0 && cell.envelope == 0) cell.envelope = kEnvelopeOff;
    } else if (cell.envelope != 0) {
        // An envelope restarts the ornament in force; the text names it again.
        cell.ornament = static_cast<std::uint8_t>(state.ornament == kUnknown ? 0 : state.ornament);
    }
    if (cell.ornament != 0 || cell.envelope != 0) state.ornament = cell.ornament;
    if (cell.envelope != 0) state.envelope_off = cell.envelope == kEnvelopeOff;
}

// The row's envelope period and noise from one channel's event; later channels win, as in the chip.
void settle_row(const Event& event, Row& row, int& noise) {
    if (event.cell.envelope != 0 && event.cell.envelope != kEnvelopeOff) row.envelope_period = event.envelope_period;
    if (event.noise != kUnknown) {
        noise = event.noise;
        row.noise = static_cast<std::uint8_t>(noise);
    }
}

}  // namespace

std::string offset_text(std::size_t offset) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(offset >> shift) & 0x0F];
    return text;
}

PatternReadResult read_pt3_pattern(std::string_view file, const std::array<std::uint16_t, kVoices>& offsets) {
    PatternReadResult result;
    std::vector<StreamDecoder> streams;
    for (std::uint16_t offset : offsets) streams.emplace_back(file, offset);
    std::array<ChannelState, kVoices> states{};
    std::array<std::size_t, kVoices> due{};  // the row each channel reads its next event at
    Pattern rows;
    int noise = 0;  // the chip's noise base starts at 0 in every pattern
    for (std::size_t row = 0; !(due[0] == row && streams[0].next_is_end()); ++row) {
        if (row == kMaxPatternRows) {
            result.why = "channel A has no end mark within " + std::to_string(kMaxPatternRows) + " rows";
            return result;
        }
        Row& decoded = rows.emplace_back();
        decoded.noise = static_cast<std::uint8_t>(noise);
        for (std::size_t voice = 0; voice < kVoices; ++voice) {
            if (due[voice] != row) continue;
            Event event;
            std::string why;
            const std::size_t start = streams[voice].position();
            if (!streams[voice].read_event(event, states[voice], why)) {
                result.why = "channel " + std::string(kChannelNames[voice]) + ", row " + std::to_string(row) +
                             ", the event at " + offset_text(start) + ": " + why;
                return result;
            }
            settle_cell(event, states[voice]);
            settle_row(event, decoded, noise);
            decoded.voices[voice] = event.cell;
            due[voice] = row + static_cast<std::size_t>(states[voice].row_count);
        }
    }
    if (rows.empty()) {
        result.why = "channel A ends before its first row";
        return result;
    }
    result.pattern = std::move(rows);
    return result;
}

}  // namespace quellaro::module
