/*
 * Encodes a pattern as three .pt3 channel streams, and tells beforehand whether a module fits the
 * format. Each voice is written on its own as a chain of events: put_event() writes what a row
 * changes, looks ahead with starts_event() for the next row that needs an event, and stores the
 * distance as a row count. ChannelState holds what the stream has set so far, so that most
 * settings are not repeated. The encoder adds cell values to base bytes without checking them, so
 * a module should pass pt3_refusal() before its patterns go to pattern_streams().
 */
#include "module/pt3_streams.hpp"

#include "module/pt3_format.hpp"

namespace quellaro::module {
namespace {

constexpr std::size_t kNoiseVoice = 1;  // the tracker keeps the chip's noise in channel B
// No cell value or row count is negative, so the first comparison with an unknown setting finds a
// difference.
constexpr int kUnknown = -1;

// The third value, unknown, makes an envelope-off in a pattern's first event get written, as the
// pattern played before may have left the envelope on.
enum class Envelope { unknown, on, off };

// Created afresh for each voice of each pattern, so a stream does not lean on the pattern played
// before it. put_event() updates a field when it writes the matching byte.
struct ChannelState {
    int sample = kUnknown;
    int ornament = kUnknown;
    int volume = kUnknown;
    Envelope envelope = Envelope::unknown;
    int row_count = kUnknown;
    int noise = 0;  // channel B only: the chip's noise starts at 0 in every pattern
};

// Both 0, which means no change, and kEnvelopeOff are no shape. A shape is always followed by an
// envelope period in the stream.
bool has_shape(const Cell& cell) { return cell.envelope != 0 && cell.envelope != kEnvelopeOff; }

// Decides whether a row after the first can be folded into the event before it. `state` must
// already include that event. A sample number without a note does not count, since samples are
// written with notes only.
bool starts_event(const Row& row, std::size_t voice, const ChannelState& state) {
    const Cell& cell = row.voices[voice];
    if (cell.note != Cell::kNone || cell.volume != 0 || cell.ornament != 0 || has_shape(cell)) return true;
    // A speed command with parameter 0 has no byte in the format, so it needs no event;
    // command_byte() makes the same exception.
    if (cell.command != 0 && !(cell.command == kSetSpeed && cell.parameter == 0)) return true;
    // An envelope-off matters if the envelope is not already off, or if the ornament has to go
    // back to 0 with it. Repeated on the following rows it starts nothing.
    if (cell.envelope == kEnvelopeOff &&
        (state.envelope != Envelope::off || (state.ornament != 0 && cell.ornament == 0))) {
        return true;
    }
    return voice == kNoiseVoice && row.noise != state.noise;
}

// Keeps the low 8 bits, so callers must keep a base plus its value within a byte.
void put(std::string& out, int byte) { out.push_back(static_cast<char>(static_cast<std::uint8_t>(byte))); }

void put_period(std::string& out, std::uint16_t period) {  // big-endian inside pattern data
    put(out, period >> 8);
    put(out, period & 0xFF);
}

// Sample, ornament and envelope, in the few combined forms the format has.
void put_sample_ornament_envelope(std::string& out, const Row& row, const Cell& cell, ChannelState& state,
                                  StreamUse& use) {
    // A release counts as struck too, because it is not kNone.
    const bool struck = cell.note != Cell::kNone;
    // Ornament 0 is a setting only beside an envelope value; otherwise it means no change. With
    // ornament 3 in force, a note with ornament 3 writes nothing, while the same cell without a
    // note writes it again.
    const bool set_ornament = (cell.envelope != 0 || cell.ornament != 0) &&
                              (cell.ornament != state.ornament || (cell.ornament != 0 && !struck));
    const bool set_sample = struck && cell.sample != 0 && cell.sample != state.sample;
    const bool envelope_off = cell.envelope == kEnvelopeOff && state.envelope != Envelope::off;
    // The combined form: one byte for shape and sample change together, the period, the sample
    // number doubled, then the ornament in its own byte.
    if (set_sample && set_ornament && has_shape(cell)) {
        put(out, kEnvelopeSampleBase + cell.envelope);
        put_period(out, row.envelope_period);
        put(out, cell.sample * 2);
        put(out, kOrnamentBase + cell.ornament);
    } else if (set_sample && set_ornament && envelope_off) {
        // This form carries no separate envelope-off byte although the state below becomes off, so
        // it is chosen only when the envelope has to go off as well.
        put(out, kOrnamentSampleBase + cell.ornament);
        put(out, cell.sample * 2);
    } else {
        if (set_sample) put(out, kSampleBase + cell.sample);
        if (set_ornament) put(out, kOrnamentBase + cell.ornament);
        // A shape is written even if it equals the last one, since the period beside it may
        // differ. The period belongs to the row, not to the cell.
        if (has_shape(cell)) {
            put(out, kEnvelopeBase + cell.envelope);
            put_period(out, row.envelope_period);
        } else if (envelope_off) {
            put(out, kEnvelopeOffByte);
        }
    }
    if (set_sample) state.sample = cell.sample;
    // Ornament 0 is marked as used as well when it is written.
    if (set_ornament) {
        state.ornament = cell.ornament;
        use.ornaments.set(cell.ornament);
    }
    if (has_shape(cell)) state.envelope = Envelope::on;
    if (cell.envelope == kEnvelopeOff) state.envelope = Envelope::off;
    // Marked even when the sample byte was left out because that sample was already in force.
    if (struck && cell.sample != 0) use.samples.set(cell.sample);
}

// The special command's byte; 0 for a command the format stores nothing of.
std::uint8_t command_byte(const Cell& cell, std::uint8_t version) {
    switch (cell.command) {
        // Up and down share a byte; the sign of the step in the parameters tells them apart.
        case kSlideDown:
        case kSlideUp: return kToneSlideByte;
        case kGlide:
            // Returning 0 drops the parameters too, as put_event() writes them only for a nonzero
            // byte. The row still gets its event.
            if (cell.note == Cell::kRelease || (version == 5 && cell.note == Cell::kNone)) return 0;
            return kGlideByte;
        case kSamplePosition: return kSamplePositionByte;
        case kOrnamentPosition: return kOrnamentPositionByte;
        case kOnOff: return kOnOffByte;
        case kEnvelopeSlideDown:
        case kEnvelopeSlideUp: return kEnvelopeSlideByte;
        case kSetSpeed: return cell.parameter != 0 ? kSpeedByte : 0;
        default: return 0;
    }
}

// A step going down in the format's signed word: `2x00` is -256.
void put_negative_step(std::string& out, std::uint8_t step) {
    // Two's complement, low byte first: a step of 0x10 gives F0 FF, which is -16.
    put(out, (0x100 - step) & 0xFF);
    put(out, 0xFF);
}

// Has to write exactly the bytes a reader expects for the command byte chosen above, because
// nothing in the stream gives their length.
void put_command_parameters(std::string& out, const Cell& cell) {
    switch (cell.command) {
        case kSlideDown:
        case kEnvelopeSlideDown:
            // Down is a positive step: on this chip a larger period is a lower pitch. Delay, low
            // byte, then a zero high byte.
            put(out, cell.delay);
            put(out, cell.parameter);
            put(out, 0);
            break;
        case kSlideUp:
        case kEnvelopeSlideUp:
            put(out, cell.delay);
            put_negative_step(out, cell.parameter);
            break;
        case kGlide:
            // Players work the glide's limit out from the note table; the word is kept 0.
            put(out, cell.delay);
            put(out, 0);
            put(out, 0);
            put(out, cell.parameter);
            put(out, 0);
            break;
        case kOnOff:
            // The two halves of the parameter become separate bytes: 0x42 is written as 04 02.
            put(out, cell.parameter >> 4);
            put(out, cell.parameter & 0x0F);
            break;
        default: put(out, cell.parameter); break;
    }
}

// The byte that closes an event's settings. Each event has exactly one, also when the row holds no
// note.
std::uint8_t end_byte(const Cell& cell) {
    if (cell.note == Cell::kRelease) return kReleaseByte;
    if (cell.note == Cell::kNone) return kNoNoteByte;
    return static_cast<std::uint8_t>(kNoteBase + cell.note);
}

// One event: the row's settings, its command, the row count to the next event, its end, the command's parameters.
std::size_t put_event(std::string& out, const Pattern& pattern, std::size_t row, std::size_t voice,
                      std::uint8_t version, ChannelState& state, StreamUse& use) {
    const Cell& cell = pattern[row].voices[voice];
    put_sample_ornament_envelope(out, pattern[row], cell, state, use);
    // A repeated volume starts an event but writes no volume byte.
    if (cell.volume != 0 && cell.volume != state.volume) {
        put(out, kVolumeBase + cell.volume);
        state.volume = cell.volume;
    }
    if (voice == kNoiseVoice && pattern[row].noise != state.noise) {
        put(out, kNoiseBase + pattern[row].noise);
        state.noise = pattern[row].noise;
    }
    const std::uint8_t command = command_byte(cell, version);
    // The command byte goes before the end byte and its parameters after it, hence the two tests
    // of `command`.
    if (command != 0) put(out, command);
    // The search must follow the writes above, since it compares later rows with the state they
    // leave. It must also precede the end byte, as the row count is stored before it.
    std::size_t next = row + 1;
    while (next < pattern.size() && !starts_event(pattern[next], voice, state)) ++next;
    // With events at rows 4 and 12 the count is 8. A following event with the same spacing leaves
    // the count out.
    const int rows = static_cast<int>(next - row);
    // Written in every pattern's first event: a reader's count there is not known.
    if (rows != state.row_count) {
        put(out, kRowCountByte);
        put(out, rows & 0xFF);  // 256 rows as 00
        state.row_count = rows;
    }
    put(out, end_byte(cell));
    if (command != 0) put_command_parameters(out, cell);
    return next;
}

std::string channel_stream(const Pattern& pattern, std::size_t voice, std::uint8_t version, StreamUse& use) {
    std::string out;
    ChannelState state;
    // Row 0 gets an event whatever it holds; an empty one gives at least a row count and the
    // no-note byte. put_event() returns a later row each time, so the loop ends.
    for (std::size_t row = 0; row < pattern.size();) row = put_event(out, pattern, row, voice, version, state, use);
    put(out, kEndOfPattern);
    return out;
}

// An empty string means the cell fits; the other refusal functions below follow the same rule.
std::string cell_refusal(const Cell& cell) {
    if (cell.note >= kNotes && cell.note != Cell::kNone && cell.note != Cell::kRelease) {
        return "a note number " + std::to_string(cell.note) + " (the format's notes are 0-95, C-1 to B-8)";
    }
    if (cell.sample >= kSampleSlots) return "sample " + std::to_string(cell.sample) + " (samples are 1-31)";
    if (cell.ornament >= kOrnamentSlots) return "ornament " + std::to_string(cell.ornament) + " (ornaments are 0-15)";
    if (cell.envelope > kEnvelopeOff) return "envelope " + std::to_string(cell.envelope) + " (envelopes are 1-15)";
    if (cell.volume > 15) return "volume " + std::to_string(cell.volume) + " (volumes are 1-15)";
    if (cell.command > 15 || cell.delay > 15) return "a command or delay past F";
    return {};
}

std::string pattern_refusal(const Pattern& pattern) {
    // The upper limit matches the count byte, where a full 256 rows wraps to 00.
    if (pattern.empty() || pattern.size() > kMaxPatternRows) {
        return std::to_string(pattern.size()) + " rows (a pattern holds 1-" + std::to_string(kMaxPatternRows) + ")";
    }
    for (const Row& row : pattern) {
        if (row.noise > 31) return "noise " + std::to_string(row.noise) + " (noise is 0-31)";
        for (const Cell& cell : row.voices) {
            std::string why = cell_refusal(cell);
            if (!why.empty()) return why;
        }
    }
    return {};
}

std::string order_refusal(const Module& module) {
    if (module.order.empty() || module.order.size() > kMaxPositions) {
        return "the play order has " + std::to_string(module.order.size()) + " positions; the format holds 1-" +
               std::to_string(kMaxPositions);
    }
    if (module.loop >= module.order.size()) return "the play order's loop is past its end";
    // Patterns the order does not name are not checked. The number is tested against the format
    // and the vector before it is used as an index.
    for (std::uint8_t number : module.order) {
        if (number >= kMaxPatterns) {
            return "the play order names pattern " + std::to_string(number) + "; the format holds patterns 0-" +
                   std::to_string(kMaxPatterns - 1);
        }
        if (number >= module.patterns.size() || !module.patterns[number]) {
            return "the play order names pattern " + std::to_string(number) + ", which the module lacks";
        }
        const std::string why = pattern_refusal(*module.patterns[number]);
        if (!why.empty()) return "pattern " + std::to_string(number) + " holds " + why;
    }
    return {};
}

// Absent parts pass. Those present are checked whether a pattern plays them or not, and the loop
// must be an index into the lines or steps.
std::string parts_refusal(const Module& module) {
    for (std::size_t n = 0; n < kSampleSlots; ++n) {
        const auto& sample = module.samples[n];
        if (sample && (sample->lines.empty() || sample->lines.size() > kMaxSampleLines || sample->loop >= sample->lines.size())) {
            return "sample " + std::to_string(n) + " has " + std::to_string(sample->lines.size()) +
                   " lines or a loop past them (a sample holds 1-" + std::to_string(kMaxSampleLines) + " lines)";
        }
    }
    for (std::size_t n = 0; n < kOrnamentSlots; ++n) {
        const auto& ornament = module.ornaments[n];
        if (ornament && (ornament->steps.empty() || ornament->steps.size() > kMaxOrnamentSteps ||
                         ornament->loop >= ornament->steps.size())) {
            return "ornament " + std::to_string(n) + " has " + std::to_string(ornament->steps.size()) +
                   " steps or a loop past them (an ornament holds 1-" + std::to_string(kMaxOrnamentSteps) + " steps)";
        }
    }
    return {};
}

}  // namespace

// Adds to `use` and does not clear it, so one StreamUse can gather the parts of several patterns.
std::array<std::string, kVoices> pattern_streams(const Pattern& pattern, std::uint8_t version, StreamUse& use) {
    std::array<std::string, kVoices> streams;
    for (std::size_t voice = 0; voice < kVoices; ++voice) streams[voice] = channel_stream(pattern, voice, version, use);
    return streams;
}

std::string pt3_refusal(const Module& module) {
    if (module.speed == 0) return "the module's speed is 0; the format's speeds are 1-255";
    if (module.note_table > 4) return "note table " + std::to_string(module.note_table) + " (the format's are 0-4)";
    if (module.version > 9) return "version 3." + std::to_string(module.version) + " (a single digit)";
    std::string why = order_refusal(module);
    // The order comes first, so its reason is the one reported when the parts are at fault too.
    return why.empty() ? parts_refusal(module) : why;
}

}  // namespace quellaro::module
