// The song listing of --list (declared with the conversion): the song
// stage's summary as console lines.
#include "app/tracker_conversion.hpp"

#include <sstream>
#include <string>
#include <vector>

#include "app/console.hpp"
#include "app/output_names.hpp"
#include "app/printable_text.hpp"
#include "module/module_writer.hpp"
#include "song/conversion_plan.hpp"
#include "song/general_midi.hpp"

namespace quellaro {
namespace {

// Channels as "1-3,5,10 (drums)", counted from 1.
std::string channels_text(const TrackInfo& track) {
    // Index 0 is channel 1, hence the + 1. Note-ons at indexes 0, 1, 2, 4 and 9 give 1, 2, 3, 5
    // and 10, which track_list_text shortens to "1-3,5,10".
    std::vector<std::size_t> channels;
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        if (track.note_ons[c] > 0) channels.push_back(c + 1);
    }
    std::string out = track_list_text(channels);
    if (track.note_ons[kDrumChannel] > 0) out += " (drums)";
    return out;
}

std::string division_text(const TicksPerQuarter& ticks, std::uint16_t division) {
    if (!ticks.smpte) return std::to_string(division) + " ticks per quarter note";
    // The frame rate is a whole number here, and in MIDI files 29 stands for the drop-frame rate
    // of 30000/1001, about 29.97 frames per second. Other rates are printed as they are.
    const std::string rate = ticks.frames_per_second == 29 ? "29.97" : std::to_string(ticks.frames_per_second);
    return "SMPTE " + rate + " frames per second, " + std::to_string(ticks.ticks_per_frame) + " ticks per frame";
}

std::string tempo_text(const SongSummary& summary) {
    // With SMPTE division a tick has a fixed length in seconds, so tempo events do not alter the
    // timing and their count is left out. Half a second per quarter note gives 60 / 0.5 = 120 BPM.
    if (summary.scan.ticks.smpte) return "120 BPM (SMPTE time: a quarter note is half a second)";
    const std::size_t changes = summary.tempo_changes;
    return decimal(bpm_of_tempo(summary.tempo)) + " BPM, " + std::to_string(changes) +
           (changes == 1 ? " change" : " changes");
}

std::string signature_text(const std::optional<TimeSignature>& signature) {
    if (!signature) return "none";
    // The denominator is kept as a power of two, as MIDI stores it: 6/8 is held as 6 and 3, and 1
    // << 3 gives back the 8.
    return std::to_string(signature->numerator) + "/" + std::to_string(1u << signature->denominator_power);
}

std::string length_text(const SongSummary& summary) {
    const std::uint64_t seconds = summary.seconds;
    const std::uint64_t bars = summary.bars;
    std::ostringstream text;
    // Seconds below ten get a leading zero: 125 seconds is 125 / 60 = 2 and 125 % 60 = 5, printed
    // as "2:05".
    text << bars << (bars == 1 ? " bar, " : " bars, ") << seconds / 60 << ':' << (seconds % 60 < 10 ? "0" : "")
         << seconds % 60;
    return text.str();
}

std::string track_line(std::size_t index, const TrackInfo& track, const TrackPrograms& programs) {
    std::ostringstream line;
    line << "Track " << index << ": \"" << printable_ascii(track.name, kNameLength) << "\", ";
    const std::uint64_t notes = track.note_count();
    // A track without notes has no channels, pitch range or chord size to show, so the line ends
    // before those fields are read.
    if (notes == 0) {
        line << "no notes";
        return line.str();
    }
    line << "channels " << channels_text(track) << ", " << notes << (notes == 1 ? " note, " : " notes, ")
         << note_name(track.lowest) << " to " << note_name(track.highest) << ", " << track.most_at_once << " at once";
    // `first` is empty when the track has no program to name, and `others` counts those beyond it:
    // three programs read as the first one's name "and 2 more".
    if (programs.first) {
        line << ", " << program_name(*programs.first);
        if (programs.others > 0) line << " and " << programs.others << " more";
    }
    return line.str();
}

// The outer tracks, with the option that keeps each in its voice.
void say_outer_tracks(std::ostream& console, const SongSummary& summary) {
    if (!summary.outer) return;
    // `track` indexes scan.tracks and is also the number printed after the option. It counts from
    // 0 like the "Track N" lines, so the listing and the suggested option agree.
    const auto line = [&](std::size_t track, const char* option, const char* voice) {
        const TrackInfo& info = summary.scan.tracks[track];
        return "track " + std::to_string(track) + " (\"" + printable_ascii(info.name, kNameLength) + "\"), notes at " +
               std::string(note_name(average_pitch(info))) + " on average: " + option + " " + std::to_string(track) +
               " keeps it in " + voice;
    };
    say_value(console, "Highest", line(summary.outer->highest, "--melody", "voice 1"));
    say_value(console, "Lowest", line(summary.outer->lowest, "--bass", "voice 3"));
}

}  // namespace

bool list_song(std::string_view midi_bytes, std::string_view input_name, std::ostream& console, std::ostream& errors) {
    const std::optional<MidiFile> file = load_song(midi_bytes, input_name, console, errors);
    if (!file) return false;
    // The lines below come from this one summary. It must hold an entry in `programs` for each
    // scanned track, since the loop indexes both with the same number.
    const SongSummary summary = summarize_song(*file);
    const SongScan& scan = summary.scan;
    say_value(console, "Format", file->format);
    say_value(console, "Tracks", file->tracks.size());
    say_value(console, "Division", division_text(scan.ticks, file->division));
    say_value(console, "Tempo", tempo_text(summary));
    say_value(console, "Time Signature", signature_text(summary.first_signature));
    say_value(console, "Length", length_text(summary));
    for (std::size_t i = 0; i < scan.tracks.size(); ++i) {
        say(console, track_line(i, scan.tracks[i], summary.programs[i]) + "\n");
    }
    // A song without tracks still gets its general lines but counts as a failure. Returning here
    // also keeps it from the front() call below, which is undefined on an empty vector.
    if (scan.tracks.empty()) {
        say(console, kNoTrack);
        return false;
    }
    say_outer_tracks(console, summary);
    const std::string taking =
        summary.tracks.size() > 1 ? "all tracks" : "track " + std::to_string(summary.tracks.front());
    // Both names pass through shell_word because this value is a command for the user to run, and
    // song names often contain spaces.
    say_value(console, "Auto", "quellaro --auto " + shell_word(input_name) + " " +
                                   shell_word(module_name_for(input_name)) + " (" + taking + ")");
    return true;
}

}  // namespace quellaro
