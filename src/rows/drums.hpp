// Drums as noise: each General MIDI drum key is one of a few kinds of hit,
// each played by two samples of the module: one alone in a silent voice
// (noise, then silence) and one over a note, which plays the hit in its
// first frames and goes on as the note's tone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quellaro {

// In the order a row with several hits keeps them: the kick first, then the snare.
enum class DrumKind : std::uint8_t { kick, snare, tom, cymbal, open_hat, closed_hat };
constexpr std::size_t kDrumKinds = 6;

// A kick or a tom plays over a note; the other kinds only where the voice is silent.
constexpr bool plays_over_notes(DrumKind kind) { return kind == DrumKind::kick || kind == DrumKind::tom; }

// The kind of hit a drum key (channel 10) plays.
DrumKind drum_kind(std::uint8_t key);

constexpr std::uint8_t kNoteSample = 1;
constexpr std::uint8_t kFirstDrumSample = 2;

// The sample that plays a hit alone, or over a note.
constexpr std::uint8_t drum_sample(DrumKind kind, bool over_note) {
    return static_cast<std::uint8_t>(kFirstDrumSample + 2 * static_cast<std::size_t>(kind) + (over_note ? 1 : 0));
}
// The hit a drum sample plays, and whether over a note; false for a note's sample.
bool is_drum_sample(std::uint8_t sample);
DrumKind kind_of_sample(std::uint8_t sample);

// The noise period a hit sets for its row, and the note that strikes it alone
// (its tone is heard in the kick and the toms).
std::uint8_t drum_noise(DrumKind kind);
std::uint8_t drum_note(DrumKind kind, std::uint8_t key);

// Which voice plays the drums.
struct DrumPolicy {
    bool on = true;
    std::size_t voice = 1;  // 0 to 2
    // Every row's hit is written, whatever its kind: in a silent voice where
    // one is, else alone in a voice whose held note it cuts, else over a note.
    bool every_hit = false;
};

}  // namespace quellaro
