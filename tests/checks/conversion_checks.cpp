/*
 * Tests a MIDI conversion by working out the same results along separate routes and comparing
 * them. check_conversion loads the bytes itself and compares the decoding walks of each track,
 * then the row tables of the first track, with the events of decode_track as the common reference.
 * It then runs the whole conversion on the same bytes and judges its console text, error text and
 * module against the file loaded earlier. Disagreements are appended to one shared list of
 * problems, so a finding does not keep the later checks from running, and an empty list means
 * agreement.
 */
#include "checks/conversion_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <utility>

#include "app/run.hpp"
#include "checks/module_checker.hpp"
#include "checks/scan_checks.hpp"
#include "midi/midi_file.hpp"
#include "rows/rows.hpp"

namespace checks {
namespace {

using namespace quellaro;

// Adds in 64 bits, since deltas that each fit in 32 bits can together exceed them.
std::uint64_t sum_of_deltas(const std::vector<MidiEvent>& events) {
    std::uint64_t sum = 0;
    for (const MidiEvent& event : events) sum += static_cast<std::uint64_t>(event.delta);
    return sum;
}

// Payloads are compared by position and length, not by their bytes: both lists are decoded from
// the same data, so equal ranges hold equal bytes.
bool same_event(const MidiEvent& a, const MidiEvent& b) {
    return a.delta == b.delta && a.kind == b.kind && a.channel == b.channel && a.data1 == b.data1 &&
           a.data2 == b.data2 && a.payload_position == b.payload_position && a.payload_length == b.payload_length;
}

// The walk again, one read_varlen and decode_event at a time.
std::vector<MidiEvent> events_one_by_one(std::string_view data) {
    std::vector<MidiEvent> events;
    std::uint8_t running_status = 0;
    // The position moves only after both the delta and its event decode. The first failure ends
    // the walk and keeps the events before it.
    for (std::size_t position = 0; position < data.size();) {
        const auto delta = read_varlen(data, position);
        const auto decoded = delta ? decode_event(data, position + delta->size, running_status) : std::nullopt;
        if (!decoded) break;
        MidiEvent event = decoded->event;
        event.delta = static_cast<std::int32_t>(delta->value);
        // Only channel events replace the running status, which is rebuilt from both halves: kind
        // 0x90 on channel 3 gives 0x93. Kinds from kSystem up leave the earlier status in place
        // for the next event.
        if (event.kind >= kNoteOff && event.kind < kSystem) running_status = static_cast<std::uint8_t>(event.kind | event.channel);
        events.push_back(event);
        position += delta->size + decoded->size;
    }
    return events;
}

std::vector<std::int32_t> deltas_of(const std::vector<MidiEvent>& events, std::size_t from) {
    std::vector<std::int32_t> deltas;
    // A start past the end gives an empty list, as when an empty track is asked for its deltas
    // from event 1.
    for (std::size_t i = from; i < events.size(); ++i) deltas.push_back(events[i].delta);
    return deltas;
}

// The delta-only walk, started after `from` events of the full walk.
std::vector<std::int32_t> walked_deltas(std::string_view data, std::size_t from) {
    TrackReader reader(data);
    MidiEvent skipped;
    // The reader itself must do the skipping, so that the delta walk takes over from the state a
    // full walk leaves behind.
    for (std::size_t i = 0; i < from && reader.next(skipped); ++i) {
    }
    std::vector<std::int32_t> deltas;
    reader.for_each_remaining_delta([&](std::int32_t delta) { deltas.push_back(delta); });
    return deltas;
}

// The walk that only measures common events yields the deltas of the full
// walk, from the start or from any event on.
void check_delta_walk(std::string_view data, const std::vector<MidiEvent>& events, const std::string& where,
                      std::vector<std::string>& problems) {
    // With 9 events the walks start at 0, 1 and 4; with one event they start at 0, 1 and 0 again,
    // where 1 leaves nothing to walk.
    for (std::size_t from : {std::size_t{0}, std::size_t{1}, events.size() / 2}) {
        if (walked_deltas(data, from) != deltas_of(events, from)) {
            problems.push_back(where + "the delta walk from event " + std::to_string(from) + " disagrees with decode_track");
        }
    }
    // The limit is also the starting value, so a track whose deltas are all zero, or none below
    // the limit, must report the limit itself. Zero deltas are passed over.
    std::uint32_t smallest = kSmallestDeltaLimit;
    for (const MidiEvent& event : events) {
        if (event.delta > 0 && static_cast<std::uint32_t>(event.delta) < smallest) smallest = static_cast<std::uint32_t>(event.delta);
    }
    const TrackSummary summary = summarize_track(data);
    if (summary.smallest_delta != smallest || summary.ticks != sum_of_deltas(events)) {
        problems.push_back(where + "summarize_track disagrees with decode_track");
    }
}

void check_decoding(std::string_view data, std::size_t index, std::vector<std::string>& problems) {
    const std::vector<MidiEvent> events = decode_track(data);
    const std::string where = "track " + std::to_string(index) + ": ";
    if (events.size() != count_events(data)) problems.push_back(where + "count_events disagrees with decode_track");
    const std::vector<MidiEvent> again = events_one_by_one(data);
    // Given both ends of both lists, std::equal also fails when the lengths differ, so a walk that
    // stops early is noticed.
    if (!std::equal(events.begin(), events.end(), again.begin(), again.end(), same_event)) {
        problems.push_back(where + "decode_event and read_varlen disagree with decode_track");
    }
    check_delta_walk(data, events, where, problems);
    for (const MidiEvent& event : events) {
        // The sum is made in 64 bits so that a large position plus length cannot wrap round to a
        // small number and pass. A payload may end exactly at the end of the track.
        if (std::uint64_t{event.payload_position} + event.payload_length > data.size()) {
            problems.push_back(where + "a payload beyond the track");
        }
    }
}

// The count is compared apart from the rows because storage stops at kMaxStoredRows: two longer
// tables could store equal rows and still differ in count.
bool same_rows(const RowTable& a, const RowTable& b) {
    return a.count == b.count && std::equal(a.rows.begin(), a.rows.end(), b.rows.begin(), b.rows.end(),
                                            [](const TrackerRow& x, const TrackerRow& y) { return x.voices == y.voices; });
}

// Rows depend only on the quantizer and on whether the mode clears held
// notes, so each such pair is built once.
void check_rows(std::string_view data, std::vector<std::string>& problems) {
    const std::vector<MidiEvent> events = decode_track(data);
    const std::uint64_t ticks = sum_of_deltas(events);
    std::set<std::pair<bool, std::int32_t>> built;
    for (int mode = 0; mode < 4; ++mode) {
        for (float value : kQuantizerValues) {
            const std::int32_t quantizer = compute_quantizer(data, mode, value);
            // The quantizer divides the ticks further down, so a value below 1 is reported and
            // skipped here.
            if (quantizer < 1) {
                problems.push_back("mode " + std::to_string(mode) + ": quantizer " + std::to_string(quantizer));
                continue;
            }
            // Modes 1 and 3 share a key, as do 0 and 2: once mode 1 has built a quantizer, mode 3
            // with the same one is skipped.
            if (!built.insert({mode % 2 == 1, quantizer}).second) continue;
            const RowTable table = build_rows(data, mode, quantizer);
            const std::string setting = "mode " + std::to_string(mode) + " quantizer " + std::to_string(quantizer);
            // Replaying every decoded record is the reference for the walks that stop early.
            const RowTable replayed = build_rows(events, mode, quantizer);
            if (!same_rows(table, replayed)) problems.push_back(setting + ": rows of the decoded records differ");
            // This call gets the quantizer value, not the computed quantizer, so it must arrive at
            // the same number by itself.
            const TrackRows converted = convert_track(data, mode, value);
            if (converted.quantizer != quantizer || !same_rows(converted.table, replayed)) {
                problems.push_back(setting + ": convert_track differs from replaying the decoded records");
            }
            // Only full rows count: 1000 ticks at quantizer 96 make 10 rows, and the last 40 ticks
            // make none.
            if (table.count != ticks / static_cast<std::uint64_t>(quantizer)) {
                problems.push_back(setting + ": " + std::to_string(table.count) + " rows for " + std::to_string(ticks) +
                                   " ticks");
            }
            if (table.rows.size() != std::min<std::uint64_t>(table.count, kMaxStoredRows)) {
                problems.push_back(setting + ": stored " + std::to_string(table.rows.size()) + " rows");
            }
            if (compute_quantizer(events, mode, value) != quantizer) {
                problems.push_back(setting + ": the quantizer of the decoded records differs");
            }
        }
    }
}

bool ends_with(const std::string& text, std::string_view end) {
    // The size is tested first, since the subtraction would wrap for a text shorter than the
    // ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Any number is a valid choice: the remainder by 4 picks the mode and the quotient picks the
// value, wrapping at the end of the table. Choice 6 gives mode 2 and index 1 modulo the table's
// size.
Settings settings_for(std::size_t choice) {
    Settings settings;
    settings.mode = static_cast<std::int32_t>(choice % 4);
    settings.quantizer_value = kQuantizerValues[(choice / 4) % std::size(kQuantizerValues)];
    return settings;
}

// A conversion that wrote a module ends its report with the rows of track 0.
void check_success(const std::string& console, const std::string& module, const MidiFile& file,
                   const Settings& settings, std::vector<std::string>& problems) {
    // The return matters as much as the message: front() below needs at least one track.
    if (file.tracks.empty()) {
        problems.push_back("a module from a file without tracks");
        return;
    }
    const std::string_view data = track_data(file, file.tracks.front());
    const std::int32_t quantizer = compute_quantizer(data, settings.mode, settings.quantizer_value);
    const std::uint64_t rows = sum_of_deltas(decode_track(data)) / static_cast<std::uint64_t>(quantizer);
    // The row number is the full count, not limited to the stored rows: 1000 ticks at quantizer 96
    // must end the console with "Out Note=10".
    const std::string report = "Quantizer=" + std::to_string(quantizer) + "\r\nOut Note=" + std::to_string(rows) + "\r\n";
    if (!ends_with(console, report)) problems.push_back("console does not end with " + report + ": " + console);
    for (const std::string& problem : check_module(module)) problems.push_back("module: " + problem);
}

// Standard error holds whole lines, each "quellaro: " and one message.
std::size_t check_error_lines(const std::string& errors, std::vector<std::string>& problems) {
    constexpr std::string_view kPrefix = "quellaro: ";
    std::size_t lines = 0;
    // The count goes up in the loop header, so the break for an unfinished last line leaves that
    // line uncounted. Empty text gives 0.
    for (std::size_t start = 0; start < errors.size(); ++lines) {
        const std::size_t end = errors.find('\n', start);
        if (end == std::string::npos) {
            problems.push_back("standard error ends inside a line: " + errors);
            break;
        }
        const std::string_view line = std::string_view(errors).substr(start, end - start);
        const bool controls = std::any_of(line.begin(), line.end(), [](char c) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would pass for control characters.
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
        if (line.substr(0, kPrefix.size()) != kPrefix || controls) problems.push_back("a malformed line: " + errors);
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::vector<std::string> check_conversion(std::string_view bytes, std::size_t settings_choice) {
    std::vector<std::string> problems;
    MidiFile file;
    // Bytes that do not load are not a problem in themselves: the direct checks are skipped, and
    // the conversion below still runs and is judged.
    if (load_midi_file(bytes, file) == LoadStatus::ok) {
        for (std::size_t i = 0; i < file.tracks.size(); ++i) {
            const std::string_view data = track_data(file, file.tracks[i]);
            check_decoding(data, i, problems);
            check_scan(data, file.division, "track " + std::to_string(i) + ": ", problems);
        }
        if (!file.tracks.empty()) check_rows(track_data(file, file.tracks.front()), problems);
    }
    const Settings settings = settings_for(settings_choice);
    std::ostringstream console;
    std::ostringstream errors;
    const auto module = convert(std::string(bytes), settings, console, errors);
    // Error lines are checked for form after a success too, but only a failure requires at least
    // one.
    const std::size_t error_lines = check_error_lines(errors.str(), problems);
    if (module) {
        check_success(console.str(), *module, file, settings, problems);
    } else if (!ends_with_failure_message(console.str()) || error_lines == 0) {
        problems.push_back("a failed conversion without its messages: " + console.str() + errors.str());
    }
    return problems;
}

// Only the end of the console is matched, line break included, so other output may come before the
// message.
bool ends_with_failure_message(const std::string& console) {
    constexpr std::string_view kFailures[] = {"File not read or not MIDI. Exit now...\r\n",
                                              "File damaged or truncated. Exit now...\r\n",
                                              "No track in file. Exit now...\r\n"};
    return std::any_of(std::begin(kFailures), std::end(kFailures),
                       [&](std::string_view failure) { return ends_with(console, failure); });
}

}  // namespace checks
