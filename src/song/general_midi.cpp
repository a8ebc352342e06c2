/*
 * Names General MIDI programs and families from two constant tables indexed by number, and decides
 * which family a note belongs to. Both name lookups first bring the index into range, so an odd
 * argument still yields a name. The views returned point at string literals and stay valid as long
 * as the program runs.
 */
#include "song/general_midi.hpp"

#include <array>

#include "song/song_info.hpp"

namespace quellaro {
namespace {

// A name's position is its program number, so entries must not be reordered. One too many fails to
// compile, but a missing one would shift the names after it and leave an empty view at the end.
constexpr std::array<std::string_view, kPrograms> kProgramNames = {
    // piano
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano", "Electric Piano 1",
    "Electric Piano 2", "Harpsichord", "Clavi",
    // chromatic percussion
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    // organ
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica",
    "Tango Accordion",
    // guitar
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    // bass
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", "Slap Bass 1", "Slap Bass 2",
    "Synth Bass 1", "Synth Bass 2",
    // strings
    "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    // ensemble
    "String Ensemble 1", "String Ensemble 2", "SynthStrings 1", "SynthStrings 2", "Choir Aahs", "Voice Oohs",
    "Synth Voice", "Orchestra Hit",
    // brass
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "SynthBrass 1", "SynthBrass 2",
    // reed
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet",
    // pipe
    "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    // synth lead
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)", "Lead 5 (charang)",
    "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    // synth pad
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)",
    "Pad 7 (halo)", "Pad 8 (sweep)",
    // synth effects
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)",
    "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    // ethnic
    "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bag pipe", "Fiddle", "Shanai",
    // percussive
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    // sound effects
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause",
    "Gunshot",
};

// Must keep the order of the Family enumerators, whose values are the indices: program 33 gives 33
// / 8 = 4, which is Family::bass and "bass" here.
constexpr std::array<std::string_view, kFamilies> kFamilyNames = {
    "piano", "chromatic percussion", "organ", "guitar",      "bass",       "strings",       "ensemble", "brass",
    "reed",  "pipe",                 "synth lead", "synth pad", "synth effects", "ethnic", "percussive", "sound effects",
};

}  // namespace

// The channel is looked at first, so program 0 on the drum channel is percussive and not piano.
Family family_of_note(std::uint8_t channel, std::uint8_t program) {
    return channel == kDrumChannel ? Family::percussive : family_of(program);
}

// The mask keeps the low seven bits: 200 becomes 72, "Piccolo".
std::string_view program_name(std::uint8_t program) { return kProgramNames[program & 0x7F]; }

// The remainder covers a Family cast from a number past the last enumerator: 16 wraps to "piano".
std::string_view family_name(Family family) { return kFamilyNames[static_cast<std::size_t>(family) % kFamilies]; }

}  // namespace quellaro
