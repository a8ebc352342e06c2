/*
 * Words the messages about a conversion's load failures, replaced arguments, losses and empty
 * track, and sends each through report. The public functions at the end compare what the user
 * asked for with what was used or found, and the helpers above them return fragments of text for
 * counts, numbers, chunks and commands. Settings, file and row table are only read. The functions
 * share no state, and those about arguments, losses and the empty track write nothing when there
 * is nothing to tell.
 */
#include "app/conversion_diagnostics.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "app/arguments.hpp"
#include "app/diagnostics.hpp"
#include "app/printable_text.hpp"
#include "song/song_info.hpp"

namespace quellaro {
namespace {

constexpr std::string_view kProgramName = "quellaro";
constexpr std::string_view kHeaderId = "MThd";
constexpr std::string_view kTrackId = "MTrk";
// Only quoted in a message; the mode is replaced before these functions are called.
constexpr std::int32_t kHighestMode = 3;
constexpr std::int32_t kMaxTicks = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kMaxTrackNameChars = 32;
// Beyond this a number of ticks is shown in exponent form.
constexpr double kLargestFixedNumber = 1e15;
// Characters a file name or argument may hold and still be typed as is in a shell.

template <typename... Parts>
std::string words(const Parts&... parts) {
    // A fresh stream for each call keeps number formats from leaking between messages. Parts print
    // as operator<< prints them, so an 8-bit integer would come out as a character.
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// The plural is a bare "s", so the thing must be a word that takes one: "0 tracks", "1 track", "2
// tracks".
std::string count_of(std::uint64_t count, std::string_view thing) {
    return words(count, ' ', thing, count == 1 ? "" : "s");
}

std::string_view was_or_were(std::uint64_t count) { return count == 1 ? "was" : "were"; }

std::string number_words(double value) {
    std::ostringstream out;
    // Whole numbers print in full, 1234567 rather than 1.23457e+06. Fractions keep the default six
    // significant digits. Infinity fails the size test and NaN the equality, so both also take the
    // default format.
    if (std::floor(value) == value && std::fabs(value) < kLargestFixedNumber) out << std::fixed << std::setprecision(0);
    out << value;
    return out.str();
}

// What a message about an input that could not be converted starts with,
// in the form of the messages about files that could not be read.
std::string cannot_convert(const Settings& settings) {
    if (settings.input_name.empty()) return "cannot convert: ";
    return "cannot convert '" + settings.input_name + "': ";
}

std::string not_midi_words(std::string_view bytes) {
    if (bytes.empty()) return "not a MIDI file: it is empty";
    // With one to three bytes there is no whole id to compare, so all the bytes are shown; from
    // four on, only the first four are.
    if (bytes.size() < kHeaderId.size()) {
        return words("not a MIDI file: it holds only ", count_of(bytes.size(), "byte"), ", ", describe_bytes(bytes));
    }
    return words("not a MIDI file: it starts with ", describe_bytes(bytes.substr(0, kHeaderId.size())), ", not \"",
                 kHeaderId, '"');
}

// Index 0 is the header, which needs no position. For other chunks the number, id and byte offset
// are given; with index 2, id "MTrk", tracks_found 1 and offset 100 the text reads "chunk 2 after
// the header (", the described id, then ", track 1) at byte 100".
std::string chunk_words(const LoadResult& result) {
    if (result.chunk_index == 0) return words("the header chunk (", describe_bytes(result.chunk_id), ')');
    std::string text = words("chunk ", result.chunk_index, " after the header (", describe_bytes(result.chunk_id));
    if (result.chunk_id == kTrackId) text += words(", track ", result.tracks_found);
    return text + words(") at byte ", result.chunk_offset);
}

std::string load_failure_words(const MidiFile& file, const LoadResult& result) {
    constexpr std::string_view kDamaged = "damaged or truncated: ";
    // There is no default label, so a compiler that checks switches over enums can point out a
    // LoadProblem added later. Cases that break share the not-MIDI words after the switch.
    switch (result.problem) {
        case LoadProblem::chunk_header_cut:
            return words(kDamaged, chunk_words(result), " lacks ", count_of(result.missing_bytes, "byte"), " of its ",
                         result.chunk_length, "-byte id and length");
        case LoadProblem::chunk_body_cut:
            return words(kDamaged, chunk_words(result), " lacks ", count_of(result.missing_bytes, "byte"), " (of ",
                         result.chunk_length, ')');
        case LoadProblem::header_length_short:
            // The six bytes are three 16-bit fields: format, track count and division.
            return words("damaged: the header chunk's length is ", result.chunk_length, ", below the 6 bytes of its fields");
        case LoadProblem::too_few_tracks:
            return words(kDamaged, "the header announces ", count_of(file.track_count, "track"), " but the file ends after ",
                         count_of(result.tracks_found, "\"MTrk\" chunk"));
        case LoadProblem::no_header_id:
        case LoadProblem::none: break;
    }
    return not_midi_words(file.bytes);
}

// How an argument's text was read, when it was not a plain number.
void report_reading(std::ostream& errors, std::string_view what, const std::string& text, ArgumentReading reading,
                    double value) {
    // The value is the number already taken from the text, not worked out again here, so the line
    // states what the caller holds. An exact reading writes nothing.
    const std::string argument = words(what, " \"", text, '"');
    switch (reading) {
        case ArgumentReading::exact: return;
        case ArgumentReading::no_number: report(errors, words(argument, " is not a number; reading it as 0")); return;
        case ArgumentReading::trailing_text:
            report(errors, words(argument, " has text after its number; reading it as ", number_words(value)));
            return;
        case ArgumentReading::out_of_range:
            report(errors, words(argument, " is beyond the 32-bit range; reading it as ", number_words(value)));
            return;
    }
}

// Tracks are numbered from 0, so 5 tracks give "0 to 4". The count must be at least 1, as 0 would
// give "0 to -1".
std::string track_range_words(std::uint16_t track_count) {
    return track_count == 1 ? std::string("0") : words("0 to ", track_count - 1);
}

std::string ticks_words(double ticks) { return words(number_words(ticks), ticks == 1.0 ? " tick" : " ticks"); }

// A quantizer value with the float's own precision: 1e12 rather than 999999995904.
std::string value_words(float value) {
    std::ostringstream out;
    // Seven significant digits for a 32-bit float: 0.3 shows as 0.3, where nine would show
    // 0.300000012.
    out << std::setprecision(std::numeric_limits<float>::digits10 + 1) << value;
    return out.str();
}

// The product is read from the choice, not multiplied again. In a mode that uses the smallest
// delta, a delta of 1 and a value of 0.5 give "0.5 ticks per row (the smallest delta, 1 tick,
// times 0.5)".
std::string wanted_words(std::int32_t mode, float value, const QuantizerChoice& choice) {
    std::string text = ticks_words(choice.wanted) + " per row";
    if (uses_smallest_delta(mode)) {
        text += words(" (the smallest delta, ", ticks_words(choice.smallest_delta), ", times ", value_words(value), ')');
    }
    return text;
}

// Why a value is not finite: the text names infinity or NaN, or its number is
// beyond what a 32-bit float holds.
std::string not_finite_words(const std::optional<std::string>& text) {
    // Parsing again as a double tells the cases apart: 1e39 is finite there though no 32-bit float
    // holds it, while "inf" and "nan" stay non-finite. Without a text there is nothing to parse.
    if (!text || !std::isfinite(std::strtod(text->c_str(), nullptr))) return "is not finite";
    return "is too large for a 32-bit float";
}

// The whole must not be 0; the one caller passes a row count already above the module's limit. The
// bounds keep rounding from hiding a part: 1 of 20000 is 0.005 %, which would print as "0.0 %",
// and a share just under the whole would print as "100.0 %".
std::string share_words(std::uint64_t part, std::uint64_t whole) {
    const double percent = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    if (percent < 0.1) return "less than 0.1 %";
    if (percent > 99.9) return "more than 99.9 %";
    std::ostringstream out;
    out << std::fixed << std::setprecision(1) << percent << " %";
    return out.str();
}

std::string suggested_command(const Settings& settings, std::size_t track, std::int32_t mode) {
    const std::string input = settings.input_name.empty() ? std::string("input.mid") : settings.input_name;
    const std::string output = settings.output_name.empty() ? std::string("output.txt") : settings.output_name;
    std::string command = words(kProgramName, ' ', shell_word(input), ' ', shell_word(output), ' ', track);
    // Arguments are read by position, so a quantizer needs a mode before it, even when the user
    // typed none.
    if (settings.mode_text || settings.quantizer_text) command += words(' ', mode);
    if (settings.quantizer_text) command += ' ' + shell_word(*settings.quantizer_text);
    return words(command, ", or quellaro --auto ", shell_word(input), ' ', shell_word(output), " to let it choose");
}

// The note-ons of every channel and the name of one track.
TrackInfo scan_of(const MidiFile& file, std::size_t index) {
    // The index is not checked here; it must be below file.tracks.size().
    const ScanSettings settings{kAllChannels, ticks_per_quarter(file.division)};
    return scan_track(track_data(file, file.tracks[index]), settings, nullptr);
}

std::string track_name_words(std::string_view name) {
    if (name.empty()) return "";
    return words(" (\"", printable_ascii(name, kMaxTrackNameChars), "\")");
}

}  // namespace

void report_load_failure(std::ostream& errors, const Settings& settings, const MidiFile& file,
                         const LoadResult& result) {
    report(errors, cannot_convert(settings) + load_failure_words(file, result));
}

void report_no_track(std::ostream& errors, const Settings& settings) {
    report(errors, cannot_convert(settings) + "no track: its header announces none");
}

void report_replaced_track(std::ostream& errors, const Settings& settings, std::uint16_t track_count,
                           std::int32_t track_used) {
    // A text can cause two lines: "-3x" is first reported as read as -3, then as negative.
    if (settings.track_text) {
        report_reading(errors, "track", *settings.track_text, inspect_int_argument(*settings.track_text), settings.track);
    }
    if (settings.track < 0) {
        report(errors, words("track ", settings.track, " is negative; converting track ", track_used));
    } else if (settings.track >= track_count) {
        // Track 7 of a file with 5 tracks is reported as past the last track (0 to 4).
        report(errors, words("track ", settings.track, " is past the last track (", track_range_words(track_count),
                             "); converting track ", track_used));
    }
}

void report_replaced_mode(std::ostream& errors, const Settings& settings, std::int32_t mode_used) {
    if (settings.mode_text) {
        report_reading(errors, "mode", *settings.mode_text, inspect_int_argument(*settings.mode_text), settings.mode);
    }
    // The test is whether the mode changed, not whether it is in range, so the words hold only
    // while callers replace no mode inside 0 to 3.
    if (settings.mode != mode_used) {
        report(errors, words("mode ", settings.mode, " is outside 0 to ", kHighestMode, "; converting in mode ", mode_used));
    }
}

void report_replaced_quantizer(std::ostream& errors, const Settings& settings, std::int32_t mode,
                               const QuantizerChoice& choice) {
    const float value = settings.quantizer_value;
    const std::string shown = settings.quantizer_text ? *settings.quantizer_text : value_words(value);
    if (settings.quantizer_text) {
        const ArgumentReading reading = inspect_float_argument(*settings.quantizer_text);
        if (reading == ArgumentReading::no_number) {
            report(errors, words("quantizer \"", shown, "\" is not a number; using ", ticks_words(choice.ticks),
                                 " per row"));
            // Stops here because the value does not come from the text; the checks below would add
            // a second line about a number the user never gave.
            return;
        }
        report_reading(errors, "quantizer", shown, reading, value);
    }
    // Must come before the comparisons: NaN fails both of them and would go unreported, and an
    // infinite value would be described by its ticks instead of its cause.
    if (!std::isfinite(value)) {
        report(errors, words("quantizer ", shown, ' ', not_finite_words(settings.quantizer_text), "; using ",
                             ticks_words(choice.ticks), " per row"));
    } else if (choice.wanted < 1.0) {
        // Exactly 1 tick is accepted; only values below it are replaced.
        report(errors, words("quantizer ", shown, " gives ", wanted_words(mode, value, choice),
                             ", less than one; using 1 tick per row"));
    } else if (choice.wanted > kMaxTicks) {
        report(errors, words("quantizer ", shown, " gives ", wanted_words(mode, value, choice), ", more than the limit of ",
                             kMaxTicks, "; using ", kMaxTicks));
    }
}

void report_losses(std::ostream& errors, const RowTable& table) {
    const bool cut = table.count > kMaxStoredRows;
    if (cut) {
        // The counts are unsigned; the test above keeps this subtraction from wrapping.
        const std::uint64_t left_out = table.count - kMaxStoredRows;
        report(errors, words("the track takes ", count_of(table.count, "row"), " but a module holds ", kMaxStoredRows,
                             " (48 patterns of 255); the last ", count_of(left_out, "row"), " (",
                             share_words(left_out, table.count), " of the track) ", was_or_were(left_out),
                             " left out"));
    }
    // Once rows are cut, the note counts below are worded as covering only the rows kept.
    const std::string_view where = cut ? " in the rows kept" : "";
    const NoteCounts& notes = table.notes;
    if (notes.voiceless > 0) {
        // The total leaves out notes that are too high: 90 placed and 10 voiceless read "10 of 100
        // notes", however many were skipped for their pitch.
        report(errors, words(notes.voiceless, " of ", count_of(notes.placed + notes.voiceless, "note"), where,
                             " found no free voice (at most ", kVoiceCount, " sound at once) and ",
                             was_or_were(notes.voiceless), " left out"));
    }
    if (notes.too_high > 0) {
        report(errors, words(count_of(notes.too_high, "note"), where, " above note ", kHighestNote, ' ',
                             was_or_were(notes.too_high), " skipped"));
    }
}

void report_empty_track(std::ostream& errors, const Settings& settings, const MidiFile& file,
                        std::int32_t track_used, std::int32_t mode_used, const RowTable& table) {
    const NoteCounts& notes = table.notes;
    // A note that was dropped still shows that the track holds notes, and report_losses tells of
    // it.
    if (notes.placed + notes.voiceless + notes.too_high > 0) return;
    // The track used must be a valid index into file.tracks, as it is scanned without a check.
    const auto used = static_cast<std::size_t>(track_used);
    if (scan_of(file, used).note_count() > 0) return;  // its notes lie past the module's end
    std::size_t best = used;
    TrackInfo best_info;
    for (std::size_t i = 0; i < file.tracks.size(); ++i) {
        if (i == used) continue;
        TrackInfo info = scan_of(file, i);
        // Strictly more, so the earliest track wins a tie: with track 0 converted and counts of 0,
        // 120, 300 and 300, track 2 is suggested.
        if (info.note_count() > best_info.note_count()) {
            best = i;
            best_info = info;
        }
    }
    // No other track holds notes either, so there is nothing to suggest.
    if (best_info.note_count() == 0) return;
    report(errors, words("track ", track_used, " holds no notes; track ", best, track_name_words(best_info.name),
                         " holds the most (", count_of(best_info.note_count(), "note"), "): try ",
                         suggested_command(settings, best, mode_used)));
}

}  // namespace quellaro
