#include "app/tracker_conversion.hpp"

#include <cmath>
#include <sstream>
#include <utility>

#include "app/console.hpp"
#include "app/conversion_diagnostics.hpp"
#include "app/diagnostics.hpp"
#include "app/printable_text.hpp"
#include "app/song_plan.hpp"
#include "midi/midi_file.hpp"
#include "module/module_writer.hpp"
#include "module/tracker_module.hpp"

namespace quellaro {
namespace {

constexpr int kQuantizerPlaces = 3;

// Loads the file and says why it cannot be used; nullopt then.
std::optional<MidiFile> load_song(std::string_view midi_bytes, std::string_view input_name, std::ostream& console,
                                  std::ostream& errors) {
    MidiFile file;
    const LoadResult loaded = load_midi_file_with_detail(midi_bytes, file);
    if (loaded.status != LoadStatus::ok) {
        say(console, loaded.status == LoadStatus::not_midi ? kNotMidi : kDamaged);
        Settings named;
        named.input_name = std::string(input_name);
        report_load_failure(errors, named, file, loaded);
        return std::nullopt;
    }
    if (ticks_per_quarter(file.division).numerator == 0) {
        std::ostringstream message;
        message << "the file's division (" << file.division
                << ") gives no ticks per quarter note, so its notes have no place in time; the plain form "
                   "converts it without options";
        report(errors, message.str());
        return std::nullopt;
    }
    return file;
}

// Ticks per row, with decimals when they are not whole.
std::string quantizer_text(const TicksPerQuarter& ticks, std::uint64_t rows_per_beat) {
    const std::uint64_t scale = ticks.denominator * rows_per_beat;
    if (ticks.numerator % scale == 0) return std::to_string(ticks.numerator / scale);
    return decimal(static_cast<double>(ticks.numerator) / static_cast<double>(scale), kQuantizerPlaces);
}

std::string title_of(const TrackerOptions& options, const SongScan& scan, std::string_view input_name) {
    if (options.title) return *options.title;
    if (!scan.tracks.empty() && !scan.tracks[0].name.empty()) return printable_ascii(scan.tracks[0].name, kNameLength);
    return file_stem(input_name);
}

void hint_drums(const TrackInfo& track, ChannelMask channels, std::ostream& errors) {
    if (track.taken_notes > 0 || track.note_ons[kDrumChannel] == 0 || takes_channel(channels, kDrumChannel)) return;
    report(errors, "the taken channels hold no notes but channel 10 (the drums) does: --channels 10 takes the drums");
}

// A track chosen by number that holds none of the taken notes, while another does.
void hint_busiest(const SongScan& scan, std::size_t track, std::string_view input_name, std::ostream& errors) {
    const std::size_t busiest = busiest_track(scan.tracks);
    if (scan.tracks[track].taken_notes > 0 || scan.tracks[busiest].taken_notes == 0) return;
    report(errors, "track " + std::to_string(track) + " holds none of the taken notes; track " +
                       std::to_string(busiest) + " holds the most (" + std::to_string(scan.tracks[busiest].taken_notes) +
                       "): try --track " + std::to_string(busiest) + ", or --auto, or --list " +
                       printable_ascii(input_name, input_name.size()) + " to see them all");
}

void warn_cut(const Grid& grid, const TrackInfo& track, const PatternPacker& packer, double bar_rows,
              std::ostream& errors) {
    const std::uint64_t song_rows = grid.row_of(track.last_note_end) + 1;
    const std::uint64_t left_out = song_rows > packer.rows() ? song_rows - packer.rows() : 0;
    std::ostringstream message;
    message << "the song needs more than " << kMaxDistinctPatterns << " patterns or " << kMaxPlayOrder
            << " play-order entries: cut after " << packer.rows() << " rows; " << left_out << " rows (about "
            << decimal(static_cast<double>(left_out) / bar_rows, 0) << " bars) were left out; a longer "
            << "--pattern-rows or fewer --rows-per-beat may fit more";
    report(errors, message.str());
}

void say_speed(std::ostream& console, std::uint8_t speed, std::uint64_t rows_per_beat, std::uint32_t tempo) {
    std::ostringstream line;
    line << static_cast<unsigned>(speed) << " (" << decimal(bpm_of_speed(speed, rows_per_beat)) << " BPM; the file's tempo is "
         << decimal(bpm_of_tempo(tempo)) << " BPM)";
    say_value(console, "Speed", line.str());
}

void say_patterns(std::ostream& console, const PatternPacker& packer) {
    std::ostringstream line;
    line << packer.patterns().size() << " distinct, " << packer.order().size() << " in the play order";
    say_value(console, "Patterns", line.str());
}


// Channels as "1-3,5,10 (drums)", counted from 1.
std::string channels_text(const TrackInfo& track) {
    std::string out;
    for (std::size_t c = 0; c < kChannelCount;) {
        if (track.note_ons[c] == 0) {
            ++c;
            continue;
        }
        std::size_t last = c;
        while (last + 1 < kChannelCount && track.note_ons[last + 1] > 0) ++last;
        if (!out.empty()) out += ',';
        out += std::to_string(c + 1);
        if (last > c) out += '-' + std::to_string(last + 1);
        c = last + 1;
    }
    if (track.note_ons[kDrumChannel] > 0) out += " (drums)";
    return out;
}

std::string division_text(const TicksPerQuarter& ticks, std::uint16_t division) {
    if (!ticks.smpte) return std::to_string(division) + " ticks per quarter note";
    const std::string rate = ticks.frames_per_second == 29 ? "29.97" : std::to_string(ticks.frames_per_second);
    return "SMPTE " + rate + " frames per second, " + std::to_string(ticks.ticks_per_frame) + " ticks per frame";
}

std::string tempo_text(const SongScan& scan) {
    std::size_t changes = 0;
    for (const TimingEvent& event : scan.timing) changes += event.kind == TimingEvent::Kind::tempo && event.tick > 0;
    if (scan.ticks.smpte) return "120 BPM (SMPTE time: a quarter note is half a second)";
    return decimal(bpm_of_tempo(starting_tempo(scan.timing))) + " BPM, " + std::to_string(changes) +
           (changes == 1 ? " change" : " changes");
}

std::string signature_text(const std::vector<TimingEvent>& timing) {
    for (const TimingEvent& event : timing) {
        if (event.kind != TimingEvent::Kind::time_signature) continue;
        return std::to_string(event.signature.numerator) + "/" +
               std::to_string(1u << event.signature.denominator_power);
    }
    return "none";
}

std::string length_text(const SongScan& scan) {
    const auto seconds = static_cast<std::uint64_t>(std::llround(song_seconds(scan, scan.end_tick)));
    const auto bars = static_cast<std::uint64_t>(std::ceil(song_bars(scan, scan.end_tick) - 1e-9));
    std::ostringstream text;
    text << bars << (bars == 1 ? " bar, " : " bars, ") << seconds / 60 << ':' << (seconds % 60 < 10 ? "0" : "")
         << seconds % 60;
    return text.str();
}

std::string track_line(std::size_t index, const TrackInfo& track) {
    std::ostringstream line;
    line << "Track " << index << ": \"" << printable_ascii(track.name, kNameLength) << "\", ";
    const std::uint64_t notes = track.note_count();
    if (notes == 0) {
        line << "no notes";
        return line.str();
    }
    line << "channels " << channels_text(track) << ", " << notes << (notes == 1 ? " note, " : " notes, ")
         << note_name(track.lowest) << " to " << note_name(track.highest) << ", " << track.most_at_once << " at once";
    return line.str();
}

// The module name beside the input: its extension replaced by ".txt".
std::string module_name_for(std::string_view input) {
    const std::size_t slash = input.find_last_of("/\\");
    const std::size_t dot = input.rfind('.');
    const bool has_extension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1);
    return std::string(input.substr(0, has_extension ? dot : input.size())) + ".txt";
}

}  // namespace

TrackerOutcome convert_tracker(std::string_view midi_bytes, const TrackerOptions& options, std::string_view input_name,
                               std::ostream& console, std::ostream& errors) {
    std::optional<MidiFile> file = load_song(midi_bytes, input_name, console, errors);
    if (!file) return {};
    say_value(console, "MIDI Type", file->format);
    say_value(console, "Track Max", file->track_count);
    if (file->tracks.empty()) {
        say(console, kNoTrack);
        return {};
    }
    SongScan scan = scan_song(*file, options.channels, options.track.value_or(0));
    const std::size_t track = options.track.value_or(busiest_track(scan.tracks));
    if (track >= scan.tracks.size()) {
        report(errors, "track " + std::to_string(track) + " is past the last track (0 to " +
                           std::to_string(scan.tracks.size() - 1) + ")");
        return {std::nullopt, true};
    }
    retime_song(*file, track, scan);
    say_value(console, "Track Use", track);
    const TrackInfo& info = scan.tracks[track];
    hint_drums(info, options.channels, errors);
    hint_busiest(scan, track, input_name, errors);

    const Grid grid{options.rows_per_beat.value_or(choose_rows_per_beat(info)), scan.ticks};
    say_value(console, "Rows Per Beat", grid.rows_per_beat);
    say_value(console, "Quantizer", quantizer_text(scan.ticks, grid.rows_per_beat));

    // An SMPTE division counts real time: its quarter note is half a second whatever the tempo events say.
    const std::uint32_t tempo = scan.ticks.smpte ? kDefaultTempo : starting_tempo(scan.timing);
    const std::uint8_t speed = options.speed.value_or(speed_for_tempo(tempo, grid.rows_per_beat));
    const std::vector<SpeedChange> changes =
        options.speed || scan.ticks.smpte ? std::vector<SpeedChange>{} : speed_changes(scan.timing, grid, speed);
    say_speed(console, speed, grid.rows_per_beat, tempo);

    const std::optional<TimeSignature> signature = main_signature(scan.timing, scan.end_tick);
    const ModuleLayout layout{options.pattern_rows.value_or(choose_pattern_rows(signature, grid.rows_per_beat)), speed,
                              title_of(options, scan, input_name)};
    PatternPacker packer(layout.pattern_rows);
    const RowSink sink = [&packer](const CellRow& row) { return packer.add(row); };
    const TrackerRows rows = build_tracker_rows(track_data(*file, file->tracks[track]), grid,
                                                NotePolicy{options.channels, options.volumes}, changes, sink);
    packer.finish();
    if (!rows.complete || packer.cut()) warn_cut(grid, info, packer, rows_per_bar(signature.value_or(TimeSignature{}), grid.rows_per_beat), errors);

    say_value(console, "Rows", packer.rows());
    say_patterns(console, packer);
    say_value(console, "Notes Written", packer.notes_written());
    say_value(console, "Notes Cut", rows.notes_cut);
    say_value(console, "Notes Never Written", packer.notes_never_written());
    return {tracker_module_text(packer, layout), false};
}

bool list_song(std::string_view midi_bytes, std::string_view input_name, std::ostream& console, std::ostream& errors) {
    const std::optional<MidiFile> file = load_song(midi_bytes, input_name, console, errors);
    if (!file) return false;
    SongScan scan = scan_song(*file, kAllButDrums, 0);
    const std::size_t chosen = busiest_track(scan.tracks);
    retime_song(*file, chosen, scan);
    say_value(console, "Format", file->format);
    say_value(console, "Tracks", file->tracks.size());
    say_value(console, "Division", division_text(scan.ticks, file->division));
    say_value(console, "Tempo", tempo_text(scan));
    say_value(console, "Time Signature", signature_text(scan.timing));
    say_value(console, "Length", length_text(scan));
    for (std::size_t i = 0; i < scan.tracks.size(); ++i) say(console, track_line(i, scan.tracks[i]) + "\n");
    if (scan.tracks.empty()) {
        say(console, kNoTrack);
        return false;
    }
    say_value(console, "Auto", "quellaro --auto " + shell_word(input_name) + " " +
                                   shell_word(module_name_for(input_name)) + " (track " + std::to_string(chosen) + ")");
    return true;
}

}  // namespace quellaro
