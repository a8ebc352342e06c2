#include "app/tracker_conversion.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "app/console.hpp"
#include "app/conversion_diagnostics.hpp"
#include "app/diagnostics.hpp"
#include "app/output_names.hpp"
#include "app/printable_text.hpp"
#include "song/song_plan.hpp"
#include "midi/midi_file.hpp"
#include "module/module_writer.hpp"
#include "module/tracker_module.hpp"
#include "song/general_midi.hpp"
#include "song/note_stream.hpp"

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
    return file_stem(input_name, kNameLength);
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

// "piano, bass, strings"; "none" for a module of no pitched notes.
std::string families_text(const std::vector<Family>& families) {
    std::string text;
    for (Family family : families) text.append(text.empty() ? "" : ", ").append(family_name(family));
    return text.empty() ? "none" : text;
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

std::string track_line(std::size_t index, const TrackInfo& track, const TrackPrograms& programs) {
    std::ostringstream line;
    line << "Track " << index << ": \"" << printable_ascii(track.name, kNameLength) << "\", ";
    const std::uint64_t notes = track.note_count();
    if (notes == 0) {
        line << "no notes";
        return line.str();
    }
    line << "channels " << channels_text(track) << ", " << notes << (notes == 1 ? " note, " : " notes, ")
         << note_name(track.lowest) << " to " << note_name(track.highest) << ", " << track.most_at_once << " at once";
    if (programs.first) {
        line << ", " << program_name(*programs.first);
        if (programs.others > 0) line << " and " << programs.others << " more";
    }
    return line.str();
}

// Tracks as "0,2-4".
std::string track_list_text(const std::vector<std::size_t>& tracks) {
    std::string text;
    for (std::size_t i = 0; i < tracks.size();) {
        std::size_t last = i;
        while (last + 1 < tracks.size() && tracks[last + 1] == tracks[last] + 1) ++last;
        if (!text.empty()) text += ',';
        text += std::to_string(tracks[i]);
        if (last > i) text += '-' + std::to_string(tracks[last]);
        i = last + 1;
    }
    return text;
}

// "all" when every track of several is taken, else the tracks as a list.
std::string tracks_text(const TrackerOptions& options, const std::vector<std::size_t>& tracks) {
    const bool every = options.track_choice == TrackChoice::song || options.track_choice == TrackChoice::all;
    return every && tracks.size() > 1 ? "all" : track_list_text(tracks);
}

// Why a --melody or --bass track cannot be pinned; empty when it can.
std::string pins_refusal(const TrackerOptions& options, const std::vector<std::size_t>& tracks) {
    const auto refusal = [&](const char* option, const std::optional<std::size_t>& pin) -> std::string {
        if (!pin || std::binary_search(tracks.begin(), tracks.end(), *pin)) return {};
        return std::string(option) + " " + std::to_string(*pin) + " is not one of the tracks taken (" +
               track_list_text(tracks) + ")";
    };
    if (options.melody_track && options.melody_track == options.bass_track) {
        return "--melody and --bass name the same track (" + std::to_string(*options.melody_track) + ")";
    }
    const std::string melody = refusal("--melody", options.melody_track);
    return melody.empty() ? refusal("--bass", options.bass_track) : melody;
}

NotePolicy note_policy(const TrackerOptions& options) {
    NotePolicy policy;
    policy.volumes = options.volumes;
    policy.voices = options.voices;
    policy.chords = options.chords;
    policy.drums = options.drums;
    policy.bends = options.bends;
    policy.pedal = options.pedal;
    policy.instruments = options.instruments;
    if (options.melody_track) policy.melody_track = static_cast<std::uint16_t>(*options.melody_track);
    if (options.bass_track) policy.bass_track = static_cast<std::uint16_t>(*options.bass_track);
    return policy;
}

bool plays_chords(const NotePolicy& policy) {
    return policy.voices == VoiceRule::parts && policy.chords == ChordRule::arpeggio;
}

// How often the song plays each chord shape, in as many rows as the module's
// distinct patterns hold: a first walk whose chords have no ornaments yet.
ShapeCounts chord_shapes(const MidiFile& file, const std::vector<std::size_t>& tracks, const StreamPolicy& stream,
                         const Grid& grid, const NotePolicy& policy, std::size_t pattern_rows) {
    const std::uint64_t most_rows = std::uint64_t{kMaxDistinctPatterns} * pattern_rows;
    std::uint64_t rows = 0;
    const RowSink count = [&rows, most_rows](const CellRow&) { return rows++ < most_rows; };
    MergedNotes notes(file, tracks, stream);
    const NoteSource source = [&notes](NoteEvent& note) { return notes.next(note); };
    return build_tracker_rows(source, grid, policy, {}, count).chord_shapes;
}

// The taken notes' average pitch, rounded.
std::int32_t average_pitch(const TrackInfo& track) {
    return static_cast<std::int32_t>((track.taken_pitch_sum + track.taken_notes / 2) / track.taken_notes);
}

// Of the tracks with notes, when two or more have some: the one whose notes
// are the highest on average and the one whose are the lowest, with the
// option that keeps each in its voice.
void say_outer_tracks(std::ostream& console, const SongScan& scan, const std::vector<std::size_t>& tracks) {
    std::vector<std::size_t> playing;
    for (std::size_t track : tracks) {
        if (scan.tracks[track].taken_notes > 0) playing.push_back(track);
    }
    if (playing.size() < 2) return;
    const auto lower = [&](std::size_t a, std::size_t b) {
        return average_pitch(scan.tracks[a]) < average_pitch(scan.tracks[b]);
    };
    const std::size_t highest = *std::max_element(playing.rbegin(), playing.rend(), lower);
    const std::size_t lowest = *std::min_element(playing.begin(), playing.end(), lower);
    const auto line = [&](std::size_t track, const char* option, const char* voice) {
        const TrackInfo& info = scan.tracks[track];
        return "track " + std::to_string(track) + " (\"" + printable_ascii(info.name, kNameLength) + "\"), notes at " +
               std::string(note_name(average_pitch(info))) + " on average: " + option + " " + std::to_string(track) +
               " keeps it in " + voice;
    };
    say_value(console, "Highest", line(highest, "--melody", "voice 1"));
    say_value(console, "Lowest", line(lowest, "--bass", "voice 3"));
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
    SongScan scan = scan_song(*file, options.channels, 0);
    const TakenTracks taken = choose_tracks(*file, scan, options.track_choice, options.tracks);
    const std::string refusal = taken.refusal.empty() ? pins_refusal(options, taken.tracks) : taken.refusal;
    if (!refusal.empty()) {
        report(errors, refusal);
        return {std::nullopt, true};
    }
    if (taken.tracks.size() == 1) retime_song(*file, taken.tracks[0], scan);
    say_value(console, "Track Use", tracks_text(options, taken.tracks));
    const TrackInfo info = combined_tracks(scan, taken.tracks);
    hint_drums(info, options.channels, errors);
    if (options.track_choice == TrackChoice::listed && taken.tracks.size() == 1) {
        hint_busiest(scan, taken.tracks[0], input_name, errors);
    }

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
    ModuleLayout layout{options.pattern_rows.value_or(choose_pattern_rows(signature, grid.rows_per_beat)), speed,
                        title_of(options, scan, input_name), {}};
    const StreamPolicy stream{options.channels, options.drums.on && !takes_channel(options.channels, kDrumChannel),
                              options.volumes || options.bends || options.pedal, options.instruments};
    NotePolicy policy = note_policy(options);
    policy.starting_speed = speed;
    if (plays_chords(policy)) {
        policy.chord_table = ChordTable(chord_shapes(*file, taken.tracks, stream, grid, policy, layout.pattern_rows));
        for (ChordShape shape : policy.chord_table.shapes()) {
            layout.ornaments.push_back(arpeggio_of(shape, options.arpeggio_frames));
        }
    }
    PatternPacker packer(layout.pattern_rows);
    const RowSink sink = [&packer](const CellRow& row) { return packer.add(row); };
    MergedNotes notes(*file, taken.tracks, stream);
    const NoteSource source = [&notes](NoteEvent& note) { return notes.next(note); };
    const TrackerRows rows = build_tracker_rows(source, grid, policy, changes, sink);
    packer.finish();
    if (!rows.complete || packer.cut()) {
        warn_cut(grid, info, packer, rows_per_bar(signature.value_or(TimeSignature{}), grid.rows_per_beat), errors);
    }

    say_value(console, "Rows", packer.rows());
    say_patterns(console, packer);
    const RowCounts& kept = packer.counts();
    say_value(console, "Notes Written", packer.notes_written());
    say_value(console, "Notes Cut", kept.notes_cut);
    say_value(console, "Notes Never Written", packer.notes_never_written());
    say_value(console, "Notes Doubled", rows.notes_doubled);
    if (plays_chords(policy)) {
        say_value(console, "Chords", std::to_string(kept.chords_written) + " as arpeggios, " +
                                         std::to_string(layout.ornaments.size()) + " ornaments");
    }
    if (options.instruments) say_value(console, "Instruments", families_text(families_written(packer)));
    if (stream.drums) {
        say_value(console, "Drum Hits", std::to_string(kept.drums_written) + " written, " +
                                            std::to_string(kept.drums_dropped) + " dropped");
    }
    if (options.volumes) say_value(console, "Volume Changes", kept.volume_changes);
    if (options.bends) say_value(console, "Bends", kept.bends_written);
    if (options.pedal) say_value(console, "Pedal Held", rows.pedal_held);
    return {tracker_module_text(packer, layout), false};
}

bool list_song(std::string_view midi_bytes, std::string_view input_name, std::ostream& console, std::ostream& errors) {
    const std::optional<MidiFile> file = load_song(midi_bytes, input_name, console, errors);
    if (!file) return false;
    SongScan scan = scan_song(*file, kAllButDrums, 0);
    const TakenTracks taken = choose_tracks(*file, scan, TrackChoice::song, {});
    if (taken.tracks.size() == 1) retime_song(*file, taken.tracks[0], scan);
    say_value(console, "Format", file->format);
    say_value(console, "Tracks", file->tracks.size());
    say_value(console, "Division", division_text(scan.ticks, file->division));
    say_value(console, "Tempo", tempo_text(scan));
    say_value(console, "Time Signature", signature_text(scan.timing));
    say_value(console, "Length", length_text(scan));
    for (std::size_t i = 0; i < scan.tracks.size(); ++i) {
        const TrackPrograms programs = track_programs(track_data(*file, file->tracks[i]));
        say(console, track_line(i, scan.tracks[i], programs) + "\n");
    }
    if (scan.tracks.empty()) {
        say(console, kNoTrack);
        return false;
    }
    say_outer_tracks(console, scan, taken.tracks);
    const std::string taking =
        taken.tracks.size() > 1 ? "all tracks" : "track " + std::to_string(taken.tracks.front());
    say_value(console, "Auto", "quellaro --auto " + shell_word(input_name) + " " +
                                   shell_word(module_name_for(input_name)) + " (" + taking + ")");
    return true;
}

}  // namespace quellaro
