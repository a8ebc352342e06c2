/*
 * Sorts percussion keys into kinds of hit and gives each kind its noise and note. A key is first
 * reduced to a kind through a fixed table; that kind's number then indexes the noise table and,
 * doubled, the sample numbers, so one order of kinds runs through all of them. Nothing here keeps
 * state between calls.
 */
#include "rows/drums.hpp"

namespace quellaro {
namespace {

constexpr std::uint8_t kLowestDrumKey = 27;
constexpr std::uint8_t kHighestDrumKey = 87;

// General MIDI's percussion keys 27 to 87, each by the kind it is nearest.
constexpr DrumKind kKindOfKey[kHighestDrumKey - kLowestDrumKey + 1] = {
    DrumKind::snare,      DrumKind::snare,      DrumKind::snare,      DrumKind::closed_hat,  // 27-30: high Q, slap, scratches
    DrumKind::closed_hat, DrumKind::closed_hat, DrumKind::closed_hat, DrumKind::closed_hat,  // 31-34: sticks, clicks, bell
    DrumKind::kick,       DrumKind::kick,                                                    // 35-36
    DrumKind::snare,      DrumKind::snare,      DrumKind::snare,      DrumKind::snare,       // 37-40
    DrumKind::tom,        DrumKind::closed_hat, DrumKind::tom,        DrumKind::closed_hat,  // 41-44
    DrumKind::tom,        DrumKind::open_hat,   DrumKind::tom,        DrumKind::tom,         // 45-48
    DrumKind::cymbal,     DrumKind::tom,        DrumKind::cymbal,     DrumKind::cymbal,      // 49-52
    DrumKind::cymbal,     DrumKind::closed_hat, DrumKind::cymbal,     DrumKind::closed_hat,  // 53-56: ..., tambourine, ..., cowbell
    DrumKind::cymbal,     DrumKind::snare,      DrumKind::cymbal,                            // 57-59: ..., vibraslap
    DrumKind::tom,        DrumKind::tom,        DrumKind::tom,        DrumKind::tom,         // 60-63: bongos, congas
    DrumKind::tom,        DrumKind::tom,        DrumKind::tom,                               // 64-66: conga, timbales
    DrumKind::closed_hat, DrumKind::closed_hat, DrumKind::closed_hat, DrumKind::closed_hat,  // 67-70: agogos, cabasa, maracas
    DrumKind::snare,      DrumKind::snare,      DrumKind::closed_hat, DrumKind::closed_hat,  // 71-74: whistles, guiros
    DrumKind::closed_hat, DrumKind::tom,        DrumKind::tom,                               // 75-77: claves, wood blocks
    DrumKind::tom,        DrumKind::tom,        DrumKind::closed_hat, DrumKind::open_hat,    // 78-81: cuicas, triangles
    DrumKind::closed_hat, DrumKind::closed_hat, DrumKind::closed_hat, DrumKind::closed_hat,  // 82-85: shaker, bells, castanets
    DrumKind::tom,        DrumKind::tom,                                                     // 86-87: surdos
};

// Indexed by the kind's number, so these values must stay in the order the kinds are declared: a
// kick takes 0x1F, a tom 0x0C.
constexpr std::uint8_t kNoiseOfKind[kDrumKinds] = {0x1F, 0x08, 0x0C, 0x02, 0x01, 0x01};

}  // namespace

DrumKind drum_kind(std::uint8_t key) {
    // Keys 26 and 88, just outside the table, count as snares; the check also keeps the index
    // below within 0 to 60. Key 36 gives index 9, a kick.
    if (key < kLowestDrumKey || key > kHighestDrumKey) return DrumKind::snare;
    return kKindOfKey[key - kLowestDrumKey];
}

// Two samples for each of six kinds, starting at 2, make the range 2 to 13.
bool is_drum_sample(std::uint8_t sample) {
    return sample >= kFirstDrumSample && sample < kFirstDrumSample + 2 * kDrumKinds;
}

// Halving drops the bit that tells a hit alone from one over a note: samples 6 and 7 both give 2,
// the tom. Check is_drum_sample first, since the note's sample 1 would also come out as a kick.
DrumKind kind_of_sample(std::uint8_t sample) { return static_cast<DrumKind>((sample - kFirstDrumSample) / 2); }

std::uint8_t drum_noise(DrumKind kind) { return kNoiseOfKind[static_cast<std::size_t>(kind)]; }

std::uint8_t drum_note(DrumKind kind, std::uint8_t key) {
    constexpr std::uint8_t kKickNote = 48;   // C-3, falling
    constexpr std::uint8_t kNoiseNote = 60;  // the tone is off: any note
    if (kind == DrumKind::kick) return kKickNote;
    // Toms keep their own pitch, an octave up, so key 45 plays note 57.
    if (kind == DrumKind::tom) return static_cast<std::uint8_t>(key + 12);
    return kNoiseNote;
}

}  // namespace quellaro
