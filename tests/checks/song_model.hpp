// The song as the music check models it, apart from the converter: its
// notes of the taken tracks (with what the check knows of each: its rows,
// unisons, parts), the channels' levels over time, the drum hits each row
// keeps, the tempo and the tracks a conversion takes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.hpp"
#include "midi/midi_file.hpp"
#include "midi/track_decoder.hpp"
#include "song/song_plan.hpp"

namespace checks::music {

using quellaro::ChannelMask;
using quellaro::Grid;
using quellaro::MidiEvent;
using quellaro::MidiFile;
using quellaro::TrackerOptions;

constexpr std::size_t kVoices = 3;
constexpr int kControlChange = 0xB0;
constexpr int kProgramChange = 0xC0;
constexpr int kPercussiveFamily = 14;
constexpr int kChannelVolume = 7;
constexpr int kExpression = 11;
constexpr int kSustainPedal = 64;
constexpr int kPedalDown = 64;
constexpr int kDrumChannel = 9;

struct SongNote {
    std::uint64_t start = 0;  // ticks
    std::uint64_t end = 0;
    int pitch = 0;
    int channel = 0;
    int velocity = 0;
    std::size_t track = 0;
    bool late_end = false;   // ended after its end tick's starts: by its track's end, or a note-off that found it starting
    bool duplicate = false;  // struck again by its own track and channel at its own tick: one key, not two notes
    bool restruck = false;   // ended by its own track and channel striking its key again
    bool restrikes = false;  // strikes again its own track and channel's key that sounds
    bool unison = false;     // its key sounds for another track or channel, or was struck on its row
    bool shared = false;     // a note of its key from another track or channel may share its voice
    bool held = false;       // its note-off came under the sustain pedal
    bool short_note = false;  // ends on its onset row
    bool top = false;     // the highest of the notes sounding and struck at its tick
    bool bottom = false;  // the lowest of two or more of them
    std::uint64_t onset_row = 0;
    std::uint64_t release_row = 0;    // the end's row, or the next one for a note that ends on its onset row
    std::uint64_t carried_until = 0;  // the latest release of its voice, when the voice carries notes of its key
    bool written = false;
    bool heard = false;  // a cell of its name stands on its onset row
    bool left_out = false;  // in the chord, whose ornament leaves it out: the chord voice sounds on for it
    bool cut = false;    // its voice shows a new note before its end
    bool passed_on = false;  // its voice shows its key struck again before its end, which then carries it
    std::size_t voice = kVoices;  // where it is heard
    int family = 0;  // of its instrument: its channel's program at its start, by eights; channel 10's are percussive
};

struct TempoChange {
    std::uint64_t tick = 0;
    std::uint32_t tempo = 0;
};

// What the check needs of the song besides its notes.
struct SongFacts {
    std::vector<TempoChange> tempo;              // in time order
    std::optional<std::string_view> first_name;  // the first track-name event of track 0
};

// The tracks a conversion takes, or a refusal.
struct Taken {
    std::vector<std::size_t> tracks;
    bool refused = false;
};

// A note start or end of a taken track, or a track's end.
struct SongEvent {
    enum class Kind : std::uint8_t { start, end, track_end, controller, program };
    std::uint64_t tick = 0;
    Kind kind = Kind::start;
    std::size_t track = 0;
    int channel = 0;
    int pitch = 0;     // a controller's number
    int velocity = 0;  // a controller's value
    int family = 0;    // a start's instrument family
};

// Volume digit of a velocity under a channel volume and an expression:
// ceil(velocity * volume * expression * 15 / 127^3), at least 1.
inline int volume_for(int velocity, int volume, int expression) {
    constexpr std::int64_t kFull = 127LL * 127 * 127;
    const std::int64_t product = std::int64_t{std::min(velocity, 127)} * volume * expression * 15;
    return static_cast<int>(std::max<std::int64_t>((product + kFull - 1) / kFull, 1));
}

// Each channel's volume and expression over time, from the events of the taken tracks.
class ChannelLevels {
public:
    void add(const SongEvent& event) {
        if (event.kind != SongEvent::Kind::controller || event.pitch == kSustainPedal) return;
        std::vector<Level>& levels = levels_[static_cast<std::size_t>(event.channel & 0x0F)];
        Level level = levels.empty() ? Level{} : levels.back();
        level.tick = event.tick;
        (event.pitch == kChannelVolume ? level.volume : level.expression) = event.velocity;
        levels.push_back(level);
    }

    // The digit of a velocity with the levels after every event of `tick`.
    int at_tick(int channel, int velocity, std::uint64_t tick) const {
        const std::vector<Level>& levels = levels_[static_cast<std::size_t>(channel & 0x0F)];
        const auto after = std::upper_bound(levels.begin(), levels.end(), tick, [](std::uint64_t t, const Level& l) { return t < l.tick; });
        return of(velocity, after == levels.begin() ? Level{} : *(after - 1));
    }

    // The same after every event of `row`.
    int at_row_end(int channel, int velocity, std::uint64_t row, const Grid& grid) const {
        const std::vector<Level>& levels = levels_[static_cast<std::size_t>(channel & 0x0F)];
        const auto after = std::partition_point(levels.begin(), levels.end(), [&](const Level& l) { return grid.row_of(l.tick) <= row; });
        return of(velocity, after == levels.begin() ? Level{} : *(after - 1));
    }

    // Whether any channel's level changes on `row`.
    bool changes_on(std::uint64_t row, const Grid& grid) const {
        for (const std::vector<Level>& levels : levels_) {
            const auto at = std::partition_point(levels.begin(), levels.end(), [&](const Level& l) { return grid.row_of(l.tick) < row; });
            if (at != levels.end() && grid.row_of(at->tick) == row) return true;
        }
        return false;
    }

private:
    struct Level {
        std::uint64_t tick = 0;
        int volume = 127;
        int expression = 127;
    };
    static int of(int velocity, const Level& level) { return volume_for(velocity, level.volume, level.expression); }

    std::array<std::vector<Level>, 16> levels_;
};

struct SongModel {
    std::vector<SongNote> notes;
    ChannelLevels levels;
    std::uint64_t pedal_held = 0;
};

// A drum hit of channel 10, when it is not taken as notes.
struct DrumHit {
    std::uint64_t row = 0;
    int key = 0;
    int velocity = 0;
    int kind = 0;  // the order a row keeps them in: kick 0, snare, tom, cymbal, open hat, closed hat 5
};

bool is_meta(const MidiEvent& event, int type);
std::string_view payload_of(std::string_view track, const MidiEvent& event);
// Note-ons of the taken channels, per track.
std::vector<std::uint64_t> taken_note_counts(const MidiFile& file, ChannelMask channels);
SongFacts song_facts(const MidiFile& file, std::size_t converted);
Taken taken_tracks(const MidiFile& file, const std::vector<std::uint64_t>& taken_notes, const TrackerOptions& options);
std::string tracks_text(const TrackerOptions& options, const std::vector<std::size_t>& tracks);
SongModel song_model(const MidiFile& file, const std::vector<std::size_t>& tracks, const TrackerOptions& options);
std::vector<DrumHit> drum_hits(const MidiFile& file, const std::vector<std::size_t>& tracks, const TrackerOptions& options,
                               const Grid& grid);
std::map<std::uint64_t, DrumHit> kept_hits(const std::vector<DrumHit>& hits);
void place_on_rows(std::vector<SongNote>& notes, const Grid& grid);
void find_unisons(std::vector<SongNote>& notes);

}  // namespace checks::music
