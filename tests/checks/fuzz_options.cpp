#include "checks/fuzz_options.hpp"

#include <cstdint>
#include <utility>

#include "checks/six_voices.hpp"
#include "checks/tracker_checks.hpp"

namespace checks {
namespace {

// Takes the next choice of `count` from the input's hash.
std::size_t take(std::size_t& choice, std::size_t count) {
    const std::size_t taken = choice % count;
    choice /= count;
    return taken;
}

// Every track, the busiest, or one or two listed (perhaps past the last).
void choose_tracks(std::size_t& choice, quellaro::TrackerOptions& options) {
    switch (take(choice, 6)) {
        case 0: break;
        case 1: options.track_choice = quellaro::TrackChoice::all; break;
        case 2: options.track_choice = quellaro::TrackChoice::busiest; break;
        case 3: options.take_tracks({take(choice, 4)}); break;
        default: {
            const std::size_t first = take(choice, 3);
            options.take_tracks({first, first + 1 + take(choice, 2)});
        }
    }
}

// Now and then a track pinned to the melody or the bass voice, or both.
void choose_pins(std::size_t& choice, quellaro::TrackerOptions& options) {
    switch (take(choice, 8)) {
        case 0: options.melody_track = take(choice, 3); break;
        case 1: options.bass_track = take(choice, 3); break;
        case 2:
            options.melody_track = take(choice, 2);
            options.bass_track = 1 - *options.melody_track;
            break;
        default: break;
    }
}

// Chords as struck, as arpeggios or one note, the arpeggio's frames, the drum voice or
// none, bends and the pedal.
void choose_arrangement(std::size_t& choice, quellaro::TrackerOptions& options) {
    const std::size_t chords = take(choice, 4);
    if (chords < 2) options.chords = chords == 0 ? quellaro::ChordRule::drop : quellaro::ChordRule::arpeggio;
    options.arpeggio_frames = static_cast<std::uint8_t>(1 + take(choice, 4));
    if (const std::size_t drums = take(choice, 5); drums < 3) {
        options.drums.voice = drums;
    } else if (drums == 3) {
        options.drums.on = false;
    }
    options.bends = take(choice, 3) != 0;
    options.pedal = take(choice, 3) == 0;
}

}  // namespace

quellaro::TrackerOptions fuzz_options_for(std::size_t choice) {
    constexpr std::uint64_t kRowsPerBeat[] = {1, 4, 6, 48};
    constexpr std::size_t kPatternRows[] = {1, 64, 256};
    quellaro::TrackerOptions options;
    choose_tracks(choice, options);
    if (const std::size_t rows = take(choice, 5); rows > 0) options.rows_per_beat = kRowsPerBeat[rows - 1];
    if (take(choice, 2) == 1) options.speed = 3;
    if (const std::size_t rows = take(choice, 4); rows > 0) options.pattern_rows = kPatternRows[rows - 1];
    options.volumes = take(choice, 2) == 0;
    if (take(choice, 2) == 1) options.channels = quellaro::kAllChannels;
    if (take(choice, 3) == 2) options.voices = quellaro::VoiceRule::lowest;
    choose_pins(choice, options);
    choose_arrangement(choice, options);
    if (take(choice, 2) == 1) options.tempo = quellaro::TempoRule::whole;
    if (take(choice, 4) == 0) options.chips = 2;
    return options;
}

quellaro::TrackerOptions fuzz_options_of(std::string_view bytes) {
    // The options hang on every byte: the first ones of a file that loads are mostly its header.
    std::size_t choice = 14695981039346656037ull;
    for (char byte : bytes) choice = (choice ^ static_cast<std::uint8_t>(byte)) * 1099511628211ull;
    return fuzz_options_for(choice >> 8);
}

std::vector<std::string> fuzz_tracker_problems(std::string_view bytes) {
    const quellaro::TrackerOptions options = fuzz_options_of(bytes);
    if (options.chips != 2) return check_tracker_conversion(bytes, options).problems;
    SixVoiceReport six = check_six_voices(bytes, options);
    std::vector<std::string> problems = std::move(six.first.problems);
    problems.insert(problems.end(), six.problems.begin(), six.problems.end());
    return problems;
}

}  // namespace checks
