#include "checks/tracker_checks.hpp"

#include <algorithm>
#include <bitset>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "app/tracker_conversion.hpp"
#include "checks/conversion_checks.hpp"
#include "checks/module_checker.hpp"
#include "midi/midi_file.hpp"
#include "song/song_info.hpp"
#include "midi/track_decoder.hpp"
#include "rows/drums.hpp"
#include "rows/tracker_rows.hpp"

namespace checks {
namespace {

using quellaro::ChannelMask;
using quellaro::Grid;
using quellaro::MidiEvent;
using quellaro::MidiFile;
using quellaro::TrackerOptions;

constexpr std::size_t kVoices = 3;
constexpr std::size_t kRowLength = 49;
constexpr std::size_t kCellStart[kVoices] = {8, 22, 36};
constexpr int kHex = 16;
constexpr int kBase32 = 32;
constexpr int kSetSpeed = 0xB;
constexpr std::size_t kMaxOrder = 255;
constexpr std::size_t kMaxPatterns = 85;
constexpr int kMaxOrnaments = 15;
constexpr std::size_t kMaxProblems = 40;  // enough to see a fault; the rest only adds noise
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kInputName = "song.mid";

// ---------------------------------------------------------------- module text

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::optional<int> number_in(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A digit of base 16 or 32, 0 for a dot; nullopt for anything else.
std::optional<int> digit_in(char c, int base) {
    if (c == '.') return 0;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c < 'A' + base - 10) return c - 'A' + 10;
    return std::nullopt;
}

std::optional<int> note_in(std::string_view name) {
    if (name == "---") return ModuleCell::kEmpty;
    if (name == "R--") return ModuleCell::kRelease;
    constexpr std::string_view kLetters = "C.D.EF.G.A.B";  // semitone of each letter
    const std::size_t semitone = kLetters.find(name[0]);
    if (name[0] == '.' || semitone == std::string_view::npos) return std::nullopt;
    if ((name[1] != '-' && name[1] != '#') || name[2] < '1' || name[2] > '8') return std::nullopt;
    return (name[2] - '0' + 1) * 12 + static_cast<int>(semitone) + (name[1] == '#' ? 1 : 0);
}

std::optional<ModuleCell> cell_in(std::string_view text) {
    ModuleCell cell;
    const auto note = note_in(text.substr(0, 3));
    const auto sample = digit_in(text[4], kBase32);
    const auto envelope = digit_in(text[5], kHex);
    const auto ornament = digit_in(text[6], kHex);
    const auto volume = digit_in(text[7], kHex);
    const auto delay = digit_in(text[10], kHex);
    const auto high = digit_in(text[11], kHex);
    const auto low = digit_in(text[12], kHex);
    if (!note || !sample || !envelope || !ornament || !volume || !delay || !high || !low) return std::nullopt;
    cell.note = *note;
    cell.sample = *sample;
    cell.envelope = *envelope;
    cell.ornament = *ornament;
    cell.volume = *volume;
    cell.delay = *delay;
    if (text[9] != '.') {
        const auto command = digit_in(text[9], kHex);
        if (!command) return std::nullopt;
        cell.effect = *command;
    }
    cell.parameter = *high * kHex + *low;
    return cell;
}

std::optional<ModuleRow> row_in(std::string_view line) {
    if (line.size() != kRowLength) return std::nullopt;
    ModuleRow row;
    const auto high = digit_in(line[5], kHex);
    const auto low = digit_in(line[6], kHex);
    if (!high || !low) return std::nullopt;
    row.noise = *high * kHex + *low;
    for (std::size_t v = 0; v < kVoices; ++v) {
        const auto cell = cell_in(line.substr(kCellStart[v], 13));
        if (!cell) return std::nullopt;
        row[v] = *cell;
    }
    return row;
}

std::optional<std::vector<int>> play_order_in(std::string_view value) {
    std::vector<int> order;
    for (std::size_t start = 0; start <= value.size();) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view entry = value.substr(start, end - start);
        if (!entry.empty() && entry.front() == 'L') entry.remove_prefix(1);
        const auto pattern = number_in(entry);
        if (!pattern || *pattern >= static_cast<int>(kMaxPatterns)) return std::nullopt;
        order.push_back(*pattern);
        start = end + 1;
    }
    return order;
}

// "[PatternN]" with N from 0 to 84.
std::optional<int> pattern_number(std::string_view line) {
    constexpr std::string_view kStart = "[Pattern";
    if (line.substr(0, kStart.size()) != kStart || line.size() < kStart.size() + 2 || line.back() != ']') return std::nullopt;
    const auto number = number_in(line.substr(kStart.size(), line.size() - kStart.size() - 1));
    if (!number || *number >= static_cast<int>(kMaxPatterns)) return std::nullopt;
    return number;
}

// "[NameN]" with N from 1 to `most`.
std::optional<int> section_number(std::string_view line, std::string_view name, int most) {
    if (line.size() < name.size() + 3 || line.front() != '[' || line.back() != ']' || line.substr(1, name.size()) != name) {
        return std::nullopt;
    }
    const auto number = number_in(line.substr(name.size() + 1, line.size() - name.size() - 2));
    if (!number || *number < 1 || *number > most) return std::nullopt;
    return number;
}

// An ornament's line: "L0,4,7", the loop mark before any value.
std::optional<std::vector<int>> ornament_in(std::string_view line) {
    std::vector<int> values;
    for (std::size_t start = 0; start <= line.size();) {
        std::size_t end = line.find(',', start);
        if (end == std::string_view::npos) end = line.size();
        std::string_view entry = line.substr(start, end - start);
        if (!entry.empty() && entry.front() == 'L') entry.remove_prefix(1);
        const bool negative = !entry.empty() && entry.front() == '-';
        const auto value = number_in(entry.substr(negative ? 1 : 0));
        if (!value) return std::nullopt;
        values.push_back(negative ? -*value : *value);
        start = end + 1;
    }
    return values;
}

bool read_header_line(std::string_view line, ModuleText& module) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return true;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "Title") module.title = std::string(value);
    if (key == "Speed") {
        const auto speed = number_in(value);
        if (!speed) return false;
        module.speed = *speed;
    }
    if (key == "PlayOrder") {
        auto order = play_order_in(value);
        if (!order) return false;
        module.order = std::move(*order);
    }
    return true;
}

// ---------------------------------------------------------------- the song

bool is_meta(const MidiEvent& event, int type) {
    return event.kind == quellaro::kSystem && event.channel == 0x0F && event.data1 == type;
}

std::string_view payload_of(std::string_view track, const MidiEvent& event) {
    return track.substr(event.payload_position, event.payload_length);
}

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

// Note-ons of the taken channels, per track.
std::vector<std::uint64_t> taken_note_counts(const MidiFile& file, ChannelMask channels) {
    std::vector<std::uint64_t> counts;
    for (const quellaro::MidiTrack& chunk : file.tracks) {
        std::uint64_t notes = 0;
        quellaro::TrackReader reader(quellaro::track_data(file, chunk));
        for (MidiEvent event; reader.next(event);) {
            notes += quellaro::is_note_start(event) && quellaro::takes_channel(channels, event.channel) ? 1 : 0;
        }
        counts.push_back(notes);
    }
    return counts;
}

// The tempo map is every track's, but in format 2, whose tracks are
// separate songs, only the converted track's.
SongFacts song_facts(const MidiFile& file, std::size_t converted) {
    SongFacts facts;
    for (std::size_t i = 0; i < file.tracks.size(); ++i) {
        const std::string_view data = quellaro::track_data(file, file.tracks[i]);
        const bool timing = file.format != 2 || i == converted;
        std::uint64_t tick = 0;
        quellaro::TrackReader reader(data);
        for (MidiEvent event; reader.next(event);) {
            tick += static_cast<std::uint32_t>(std::max(event.delta, 0));
            if (i == 0 && !facts.first_name && is_meta(event, 0x03)) facts.first_name = payload_of(data, event);
            const std::string_view tempo = payload_of(data, event);
            if (!timing || !is_meta(event, 0x51) || tempo.size() < 3) continue;
            const std::uint32_t value = (static_cast<std::uint32_t>(static_cast<unsigned char>(tempo[0])) << 16) |
                                        (static_cast<std::uint32_t>(static_cast<unsigned char>(tempo[1])) << 8) |
                                        static_cast<unsigned char>(tempo[2]);
            if (value > 0) facts.tempo.push_back(TempoChange{tick, value});  // a tempo of 0 plays nothing: ignored
        }
    }
    std::stable_sort(facts.tempo.begin(), facts.tempo.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    return facts;
}

// The tracks a conversion takes, or a refusal.
struct Taken {
    std::vector<std::size_t> tracks;
    bool refused = false;
};

std::size_t busiest(const std::vector<std::uint64_t>& taken_notes) {
    return static_cast<std::size_t>(std::max_element(taken_notes.begin(), taken_notes.end()) - taken_notes.begin());
}

bool pins_refused(const TrackerOptions& options, const std::vector<std::size_t>& tracks) {
    const auto outside = [&](const std::optional<std::size_t>& pin) {
        return pin && std::find(tracks.begin(), tracks.end(), *pin) == tracks.end();
    };
    return (options.melody_track && options.melody_track == options.bass_track) || outside(options.melody_track) ||
           outside(options.bass_track);
}

// Every track, but in format 2 (separate songs) the busiest alone unless
// asked for by number; there more than one is refused, as is a track past
// the last.
Taken taken_tracks(const MidiFile& file, const std::vector<std::uint64_t>& taken_notes, const TrackerOptions& options) {
    using quellaro::TrackChoice;
    Taken taken;
    const bool separate_songs = file.format == 2;
    if (options.track_choice == TrackChoice::busiest || (options.track_choice == TrackChoice::song && separate_songs)) {
        taken.tracks = {busiest(taken_notes)};
    } else if (options.track_choice == TrackChoice::listed) {
        taken.tracks = options.tracks;
        for (std::size_t track : taken.tracks) taken.refused = taken.refused || track >= file.tracks.size();
    } else {
        for (std::size_t track = 0; track < file.tracks.size(); ++track) taken.tracks.push_back(track);
    }
    taken.refused = taken.refused || (separate_songs && taken.tracks.size() > 1) || pins_refused(options, taken.tracks);
    return taken;
}

// "all" for every track of a song of several, else "1,3-5" or one number.
std::string tracks_text(const TrackerOptions& options, const std::vector<std::size_t>& tracks) {
    using quellaro::TrackChoice;
    if ((options.track_choice == TrackChoice::song || options.track_choice == TrackChoice::all) && tracks.size() > 1) {
        return "all";
    }
    std::string text;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::size_t first = tracks[i];
        while (i + 1 < tracks.size() && tracks[i + 1] == tracks[i] + 1) ++i;
        text += (text.empty() ? "" : ",") + std::to_string(first) + (tracks[i] > first ? "-" + std::to_string(tracks[i]) : "");
    }
    return text;
}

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

constexpr int kControlChange = 0xB0;
constexpr int kProgramChange = 0xC0;
constexpr int kPercussiveFamily = 14;
constexpr int kChannelVolume = 7;
constexpr int kExpression = 11;
constexpr int kSustainPedal = 64;
constexpr int kPedalDown = 64;
constexpr int kDrumChannel = 9;

// The controllers the conversion follows: volume, expression and the pedal.
bool is_followed_controller(const MidiEvent& event) {
    return event.kind == kControlChange && event.data2 >= 0 && event.data2 <= 127 &&
           (event.data1 == kChannelVolume || event.data1 == kExpression || event.data1 == kSustainPedal);
}

void add_track_events(std::string_view data, std::size_t track, ChannelMask channels, bool expression,
                      std::vector<SongEvent>& events) {
    std::uint64_t tick = 0;
    quellaro::TrackReader reader(data);
    for (MidiEvent event; reader.next(event);) {
        tick += static_cast<std::uint32_t>(std::max(event.delta, 0));
        if (!quellaro::takes_channel(channels, event.channel) || event.data1 < 0 || event.data1 > 127) continue;
        if (event.kind == kProgramChange) {
            events.push_back(SongEvent{tick, SongEvent::Kind::program, track, event.channel, event.data1, 0});
            continue;
        }
        if (expression && is_followed_controller(event)) {
            events.push_back(SongEvent{tick, SongEvent::Kind::controller, track, event.channel, event.data1, event.data2});
            continue;
        }
        const bool start = quellaro::is_note_start(event);
        if (!start && !quellaro::is_note_end(event)) continue;
        events.push_back(SongEvent{tick, start ? SongEvent::Kind::start : SongEvent::Kind::end, track, event.channel,
                                   event.data1, event.data2});
    }
    events.push_back(SongEvent{tick, SongEvent::Kind::track_end, track, 0, 0, 0});
}

// The taken tracks' events in time order; of one tick, by track, then in file order.
std::vector<SongEvent> song_events(const MidiFile& file, const std::vector<std::size_t>& tracks, ChannelMask channels,
                                   bool expression) {
    std::vector<SongEvent> events;
    for (std::size_t track : tracks) {
        add_track_events(quellaro::track_data(file, file.tracks[track]), track, channels, expression, events);
    }
    std::stable_sort(events.begin(), events.end(), [](const SongEvent& a, const SongEvent& b) { return a.tick < b.tick; });
    // A channel's program, shared by the tracks, sets the family of its later notes.
    std::array<int, 16> programs{};
    for (SongEvent& event : events) {
        if (event.kind == SongEvent::Kind::program) programs[static_cast<std::size_t>(event.channel)] = event.pitch;
        event.family = event.channel == kDrumChannel ? kPercussiveFamily : programs[static_cast<std::size_t>(event.channel)] / 8;
    }
    events.erase(std::remove_if(events.begin(), events.end(), [](const SongEvent& e) { return e.kind == SongEvent::Kind::program; }),
                 events.end());
    return events;
}

// The song's notes from its events, each known by its track, channel and
// key: within a tick, notes end before notes start; a note-off that finds
// no note of its own sounding ends one that starts at its tick, after the
// starts, as a track's end ends the track's notes still sounding; a key
// struck again by its own track and channel ends the note it strikes.
// With the pedal followed, a note-off under its channel's pedal leaves the
// note sounding until the pedal lifts.
class SongNotes {
public:
    explicit SongNotes(bool pedal) : pedal_(pedal) {}

    void add(const SongEvent& event) {
        if (event.tick > tick_) {
            start_held();
            tick_ = event.tick;
        }
        switch (event.kind) {
            case SongEvent::Kind::start:
                starts_.push_back(event);
                if (starts_.size() == kMaxHeld) start_held();
                break;
            case SongEvent::Kind::end:
                if (!note_off(event, false) && !starts_.empty() && ends_.size() < kMaxHeld) ends_.push_back(event);
                break;
            case SongEvent::Kind::controller:
                if (pedal_ && event.pitch == kSustainPedal) set_pedal(event.channel, event.velocity >= kPedalDown);
                break;
            case SongEvent::Kind::track_end:
                ends_.push_back(event);
                if (starts_.empty()) start_held();
                break;
            case SongEvent::Kind::program: break;  // stamped on the starts
        }
    }

    std::vector<SongNote> finish() {
        start_held();
        return std::move(notes_);
    }

    std::uint64_t pedal_held() const { return pedal_held_; }

private:
    static constexpr std::size_t kMaxHeld = 4096;  // events of one tick the conversion holds at most

    static std::uint64_t id_of(const SongEvent& event) {
        return (std::uint64_t{event.track} << 11) | (static_cast<std::uint64_t>(event.channel) << 7) |
               static_cast<std::uint64_t>(event.pitch);
    }

    bool note_off(const SongEvent& event, bool late) {
        if (!pedal_ || !pedal_down_[static_cast<std::size_t>(event.channel & 0x0F)]) return end_note(id_of(event), late);
        const auto found = sounding_.find(id_of(event));
        if (found == sounding_.end()) return false;
        SongNote& note = notes_[found->second];
        pedal_held_ += note.held ? 0 : 1;
        note.held = true;
        return true;
    }

    // The pedal lifting ends the notes it held, of every track.
    void set_pedal(int channel, bool down) {
        const bool lifts = pedal_down_[static_cast<std::size_t>(channel & 0x0F)] && !down;
        pedal_down_[static_cast<std::size_t>(channel & 0x0F)] = down;
        if (!lifts) return;
        for (auto it = sounding_.begin(); it != sounding_.end();) {
            SongNote& note = notes_[it->second];
            if (!note.held || note.channel != channel) {
                ++it;
                continue;
            }
            note.end = tick_;
            note.late_end = false;
            it = sounding_.erase(it);
        }
    }

    bool end_note(std::uint64_t id, bool late) {
        const auto found = sounding_.find(id);
        if (found == sounding_.end()) return false;
        notes_[found->second].end = tick_;
        notes_[found->second].late_end = late;
        sounding_.erase(found);
        return true;
    }

    void start_held() {
        for (const SongEvent& start : starts_) {
            const auto [place, fresh] = sounding_.try_emplace(id_of(start), notes_.size());
            if (!fresh) {
                SongNote& old = notes_[place->second];
                old.end = tick_;
                old.duplicate = old.start == tick_;
                old.restruck = true;
                place->second = notes_.size();
            }
            notes_.push_back(SongNote{tick_, tick_, start.pitch, start.channel, start.velocity, start.track});
            notes_.back().family = start.family;
            notes_.back().restrikes = !fresh;
        }
        const bool late = !starts_.empty();
        for (const SongEvent& end : ends_) {
            if (end.kind == SongEvent::Kind::track_end) {
                end_track(end.track, late);
            } else {
                note_off(end, late);
            }
        }
        starts_.clear();
        ends_.clear();
    }

    void end_track(std::size_t track, bool late) {
        for (auto it = sounding_.begin(); it != sounding_.end();) {
            if (notes_[it->second].track != track) {
                ++it;
                continue;
            }
            notes_[it->second].end = tick_;
            notes_[it->second].late_end = late;
            it = sounding_.erase(it);
        }
    }

    std::vector<SongNote> notes_;
    std::unordered_map<std::uint64_t, std::size_t> sounding_;
    std::vector<SongEvent> starts_;
    std::vector<SongEvent> ends_;
    std::uint64_t tick_ = 0;
    bool pedal_ = false;
    std::array<bool, 16> pedal_down_{};
    std::uint64_t pedal_held_ = 0;
};

// Volume digit of a velocity under a channel volume and an expression:
// ceil(velocity * volume * expression * 15 / 127^3), at least 1.
int volume_for(int velocity, int volume, int expression) {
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

SongModel song_model(const MidiFile& file, const std::vector<std::size_t>& tracks, const TrackerOptions& options) {
    SongModel model;
    SongNotes notes(options.pedal);
    const bool expression = options.volumes || options.bends || options.pedal;
    for (const SongEvent& event : song_events(file, tracks, options.channels, expression)) {
        notes.add(event);
        if (options.volumes) model.levels.add(event);
    }
    model.notes = notes.finish();
    model.pedal_held = notes.pedal_held();
    return model;
}

// A drum hit of channel 10, when it is not taken as notes.
struct DrumHit {
    std::uint64_t row = 0;
    int key = 0;
    int velocity = 0;
    int kind = 0;  // the order a row keeps them in: kick 0, snare, tom, cymbal, open hat, closed hat 5
};

// The kind of hit a General MIDI drum key plays: the documented keys here,
// the rest by the converter's table of nearest kinds.
int drum_kind(int key) {
    switch (key) {
        case 35: case 36: return 0;
        case 37: case 38: case 39: case 40: return 1;
        case 41: case 43: case 45: case 47: case 48: case 50: return 2;
        case 49: case 51: case 52: case 53: case 55: case 57: case 59: return 3;
        case 46: return 4;
        case 42: case 44: return 5;
        default: return static_cast<int>(quellaro::drum_kind(static_cast<std::uint8_t>(key)));
    }
}

// The hits in time order; of one tick, by track, then in file order.
std::vector<DrumHit> drum_hits(const MidiFile& file, const std::vector<std::size_t>& tracks, const TrackerOptions& options,
                               const Grid& grid) {
    std::vector<std::pair<std::uint64_t, DrumHit>> hits;
    if (!options.drums.on || quellaro::takes_channel(options.channels, kDrumChannel)) return {};
    for (std::size_t track : tracks) {
        std::uint64_t tick = 0;
        quellaro::TrackReader reader(quellaro::track_data(file, file.tracks[track]));
        for (MidiEvent event; reader.next(event);) {
            tick += static_cast<std::uint32_t>(std::max(event.delta, 0));
            if (event.channel != kDrumChannel || !quellaro::is_note_start(event) || event.data1 < 0) continue;
            hits.push_back({tick, DrumHit{grid.row_of(tick), event.data1, event.data2, drum_kind(event.data1)}});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DrumHit> out;
    for (const auto& hit : hits) out.push_back(hit.second);
    return out;
}

// The hit each row keeps: the first of the kind that comes first; by row.
std::map<std::uint64_t, DrumHit> kept_hits(const std::vector<DrumHit>& hits) {
    std::map<std::uint64_t, DrumHit> kept;
    for (const DrumHit& hit : hits) {
        const auto [place, fresh] = kept.try_emplace(hit.row, hit);
        if (!fresh && hit.kind < place->second.kind) place->second = hit;
    }
    return kept;
}

void place_on_rows(std::vector<SongNote>& notes, const Grid& grid) {
    for (SongNote& note : notes) {
        note.onset_row = grid.row_of(note.start);
        const std::uint64_t end_row = grid.row_of(note.end);
        note.release_row = end_row > note.onset_row ? end_row : note.onset_row + 1;
        note.short_note = end_row <= note.onset_row;
    }
}

// Notes of one key that may share a voice: each struck while another of
// another track or channel sounds, or on the row another was struck. A
// voice carrying several is released when the last of them ends.
void find_unisons(std::vector<SongNote>& notes) {
    struct Group {
        std::uint64_t release_row = 0;
        bool shared = false;
    };
    std::vector<Group> groups;
    std::vector<std::size_t> group_of(notes.size());
    std::array<std::vector<std::size_t>, quellaro::kPitchCount> by_key;  // notes a new one of the key may join
    for (std::size_t i = 0; i < notes.size(); ++i) {
        SongNote& note = notes[i];
        std::vector<std::size_t>& joinable = by_key[static_cast<std::size_t>(note.pitch)];
        const auto same_id = [&](std::size_t j) { return notes[j].track == note.track && notes[j].channel == note.channel; };
        const auto active = [&](std::size_t j) {
            const SongNote& other = notes[j];
            return other.end > note.start || (other.end == note.start && other.late_end) || other.onset_row == note.onset_row;
        };
        // Its own track and channel's note of the key, ended on this row, left the key written there.
        const auto revived = [&](std::size_t j) { return notes[j].onset_row == note.onset_row && !notes[j].restruck; };
        note.unison = std::any_of(joinable.begin(), joinable.end(),
                                  [&](std::size_t j) { return active(j) && (!same_id(j) || revived(j)); });
        const bool joins = std::any_of(joinable.begin(), joinable.end(), active);
        if (!joins) groups.push_back(Group{});
        group_of[i] = joins ? group_of[joinable.front()] : groups.size() - 1;
        joinable.erase(std::remove_if(joinable.begin(), joinable.end(), [&](std::size_t j) { return same_id(j) || !active(j); }),
                       joinable.end());
        joinable.push_back(i);
        Group& group = groups[group_of[i]];
        group.release_row = std::max(group.release_row, note.release_row);
        group.shared = group.shared || note.unison;
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Group& group = groups[group_of[i]];
        notes[i].shared = group.shared;
        notes[i].carried_until = group.shared ? group.release_row : notes[i].release_row;
    }
}

// The name a pitch gets in the module: octaves below 1 and above 8 do not exist there.
int shown_pitch(int pitch) {
    const int octave = std::clamp(pitch / 12 - 1, 1, 8);
    return (octave + 1) * 12 + pitch % 12;
}

int volume_for(int velocity) { return (std::min(velocity, 127) * 15 + 126) / 127; }

// Frames per row nearest to a tempo at a grid: a beat lasts tempo / 20000
// frames at 50 a second, halves rounded up.
int speed_for(std::uint32_t tempo, std::uint64_t rows_per_beat) {
    const std::uint64_t twice = 2 * std::uint64_t{tempo} / (20000 * rows_per_beat);
    return static_cast<int>(std::clamp<std::uint64_t>((twice + 1) / 2, 1, 255));
}

// ---------------------------------------------------------------- the check

// Collects broken promises into a report, a bounded number of them.
class Check {
public:
    explicit Check(TrackerReport& report) : report_(report) {}

    void fail(const std::string& what) {
        if (report_.problems.size() < kMaxProblems) report_.problems.push_back(what);
    }

private:
    TrackerReport& report_;
};

std::map<std::string, std::string> console_values(const std::string& console) {
    std::map<std::string, std::string> values;
    for (std::string_view line : lines_of(console)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) values[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    return values;
}

// The leading whole number of a console value.
std::optional<std::uint64_t> leading_number(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    const std::string& text = found->second;
    std::size_t digits = 0;
    while (digits < text.size() && digits < 18 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    return std::stoull(text.substr(0, digits));
}

std::string printable_name(std::string_view text) {
    std::string out(text.substr(0, quellaro::kMaxTitleLength));
    for (char& c : out) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return out;
}

std::string note_text(int note) {
    constexpr const char* kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    if (note == ModuleCell::kRelease) return "R--";
    if (note < 0) return "---";
    return kNames[note % 12] + std::to_string(note / 12 - 1);
}

constexpr int kNoteSample = 1;
constexpr int kFirstDrumSample = 2;
constexpr int kDrumKinds = 6;
constexpr int kEnvelopeOff = 0xF;
constexpr int kSlideDown = 1;
constexpr int kSlideUp = 2;

bool is_drum_alone(int sample) { return sample >= kFirstDrumSample && sample < kFirstDrumSample + 2 * kDrumKinds && sample % 2 == 0; }
bool is_drum_over(int sample) { return sample > kFirstDrumSample && sample <= kFirstDrumSample + 2 * kDrumKinds && sample % 2 == 1; }
int kind_of_sample(int sample) { return (sample - kFirstDrumSample) / 2; }

// The note a hit alone strikes: its tone is heard in the kick and the toms.
int drum_note(const DrumHit& hit) { return hit.kind == 0 ? 48 : hit.kind == 2 ? hit.key + 12 : 60; }

bool plays_chords(const TrackerOptions& options) {
    return options.voices == quellaro::VoiceRule::parts && options.chords == quellaro::ChordRule::arpeggio;
}

// What each voice of the module plays, row by row, as the player keeps it:
// the note in force and the ornament in force, which stays for later notes
// until ornament 0 comes with the envelope off.
class ModuleVoices {
public:
    enum class Kind : std::uint8_t { none, release, drum, tone };

    explicit ModuleVoices(const ModuleText& module) : module_(module) {
        const std::size_t rows = module.rows.size();
        facts_.resize(rows);
        heard_.resize(rows);
        std::array<Fact, kVoices> state{};
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t v = 0; v < kVoices; ++v) {
                const ModuleCell& cell = module.rows[r][v];
                Fact fact = state[v];
                fact.kind = cell.note == ModuleCell::kEmpty ? Kind::none : cell.note == ModuleCell::kRelease ? Kind::release
                            : is_drum_alone(cell.sample) ? Kind::drum : Kind::tone;
                fact.ornament_before = state[v].ornament;
                fact.sounding_before = state[v].sounding;
                fact.note_before = state[v].note;
                if (cell.ornament != 0) fact.ornament = cell.ornament;
                if (cell.envelope == kEnvelopeOff && cell.ornament == 0) fact.ornament = 0;
                if (fact.kind != Kind::none) fact.sounding = fact.kind == Kind::tone;
                if (fact.kind == Kind::tone) fact.note = cell.note;
                facts_[r][v] = fact;
                state[v] = fact;
                if (fact.sounding) heard_[r] |= classes(fact.note, fact.ornament);
            }
        }
    }

    Kind kind(std::uint64_t r, std::size_t v) const { return facts_[r][v].kind; }
    int ornament(std::uint64_t r, std::size_t v) const { return facts_[r][v].ornament; }
    int ornament_before(std::uint64_t r, std::size_t v) const { return facts_[r][v].ornament_before; }
    bool sounding(std::uint64_t r, std::size_t v) const { return facts_[r][v].sounding; }
    bool sounding_before(std::uint64_t r, std::size_t v) const { return facts_[r][v].sounding_before; }
    int note_before(std::uint64_t r, std::size_t v) const { return facts_[r][v].note_before; }
    int note(std::uint64_t r, std::size_t v) const { return facts_[r][v].note; }
    // The pitch classes some voice sounds on a row, struck or held: bit n for class n.
    std::uint16_t heard(std::uint64_t r) const { return heard_[r]; }

    // The distinct offsets an ornament plays, 0 alone for none.
    std::vector<int> offsets(int ornament) const {
        std::vector<int> values = ornament > 0 && ornament <= kMaxOrnaments ? module_.ornaments[static_cast<std::size_t>(ornament)]
                                                                             : std::vector<int>{};
        if (values.empty()) values.push_back(0);
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        return values;
    }

    std::uint16_t classes(int note, int ornament) const {
        std::uint16_t mask = 0;
        for (int offset : offsets(ornament)) mask |= static_cast<std::uint16_t>(1u << (((note + offset) % 12 + 12) % 12));
        return mask;
    }

private:
    struct Fact {
        Kind kind = Kind::none;
        int ornament = 0;  // in force after the cell
        int ornament_before = 0;
        bool sounding = false;  // a tone sounds after the cell
        bool sounding_before = false;
        int note = 0;  // the tone in force
        int note_before = 0;
    };

    const ModuleText& module_;
    std::vector<std::array<Fact, kVoices>> facts_;
    std::vector<std::uint16_t> heard_;
};

// What the check knows of the song beside its notes, for the module's rows.
struct RowFacts {
    const Grid& grid;
    const ChannelLevels& levels;
    const std::map<std::uint64_t, DrumHit>& drums;  // the hit each row keeps
    bool drum_on(std::uint64_t row) const { return drums.count(row) > 0; }
};

// The taken tracks' notes against the module's rows.
class NoteCheck {
public:
    NoteCheck(const ModuleText& module, const ModuleVoices& voices, const RowFacts& facts, std::vector<SongNote>& notes,
              const TrackerOptions& options, TrackerReport& report)
        : module_(module), voices_(voices), facts_(facts), notes_(notes), options_(options), report_(report), check_(report),
          chords_(plays_chords(options)), drum_voice_(std::min<std::size_t>(options.drums.voice, kVoices - 1)) {
        const std::size_t rows = module.rows.size();
        find_restrikes();
        next_event_.resize(rows);
        std::array<std::uint64_t, kVoices> next{kNever, kNever, kNever};
        for (std::size_t r = rows; r-- > 0;) {
            next_event_[r] = next;
            for (std::size_t v = 0; v < kVoices; ++v) {
                if (module.rows[r][v].note != ModuleCell::kEmpty && !restrike_[r][v]) next[v] = r;
            }
        }
        busy_before_.resize(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t v = 0; v < kVoices; ++v) busy_before_[r] += voices.sounding_before(r, v) ? 1 : 0;
        }
        chord_change_.assign(rows + 1, false);
        for (const SongNote& note : notes) {
            auto& spans = spans_by_name_[static_cast<std::size_t>(shown_pitch(note.pitch))];
            spans.push_back({note.onset_row, std::max(note.release_row, spans.empty() ? 0 : spans.back().second)});
        }
        for (std::size_t i = 0; i < notes.size(); ++i) by_release_.push_back(i);
        std::stable_sort(by_release_.begin(), by_release_.end(),
                         [&](std::size_t a, std::size_t b) { return notes[a].release_row < notes[b].release_row; });
    }

    void run() {
        std::size_t first = 0;
        std::size_t released = 0;
        for (std::uint64_t r = 0; r < module_.rows.size(); ++r) {
            for (; released < by_release_.size() && notes_[by_release_[released]].release_row <= r; ++released) {
                const SongNote& note = notes_[by_release_[released]];
                if (note.onset_row < r) --sounding_[static_cast<std::size_t>(shown_pitch(note.pitch))];
            }
            std::size_t last = first;
            while (last < notes_.size() && notes_[last].onset_row == r) ++sounding_[static_cast<std::size_t>(shown_pitch(notes_[last++].pitch))];
            check_row(r, first, last);
            first = last;
        }
        report_.notes_written = cells_;
        report_.notes_exact = exact_;
    }

    std::uint64_t missing() const { return missing_; }
    std::uint64_t unplayed() const { return unplayed_; }
    std::uint64_t maybe_in_chord() const { return maybe_in_chord_; }
    std::uint64_t shared_in_chord() const { return shared_in_chord_; }
    std::uint64_t unsure() const { return unsure_; }
    std::uint64_t surely_cut() const { return surely_cut_; }
    std::uint64_t maybe_cut() const { return maybe_cut_; }

private:
    // How well a voice's cell shows a note, best first.
    enum class Rank { own_end, carried_or_restruck, cut, none };

    struct Fit {
        bool end = false;
        bool cut = false;        // the end shown is a new note of another key before the note's own end
        bool maybe_cut = false;  // a new note that may have cut it, on its end's row or while its voice carries its key
        bool own = false;        // its voice shows its own end
        bool volume = false;
        bool voice = false;      // a pinned track's note in its voice, and no other there

        Rank rank() const {
            if (!end || !volume || !voice) return Rank::none;
            return own ? Rank::own_end : cut ? Rank::cut : Rank::carried_or_restruck;
        }
    };

    // The next row after `row` where voice `v` holds a note or a release.
    std::uint64_t next_event(std::uint64_t row, std::size_t v) const { return next_event_[row][v]; }

    bool is_note_at(std::uint64_t row, std::size_t v) const { return row != kNever && module_.rows[row][v].note >= 0; }

    bool voice_fits(std::size_t v, std::size_t track) const {
        const auto fits_pin = [&](const std::optional<std::size_t>& pin, std::size_t pinned_voice) {
            return !pin || ((v == pinned_voice) == (track == *pin));
        };
        return fits_pin(options_.melody_track, 0) && fits_pin(options_.bass_track, kVoices - 1);
    }

    Fit fit(std::uint64_t row, std::size_t v, const SongNote& note) const {
        const ModuleCell& cell = module_.rows[row][v];
        const std::uint64_t k = next_event(row, v);
        const std::uint64_t rows = module_.rows.size();
        Fit fit;
        fit.volume = options_.volumes ? cell.volume == start_volume(note) || cell.volume == row_end_volume(note, row)
                                      : cell.volume == 0;
        fit.voice = voice_fits(v, note.track);
        if (k < note.release_row) {
            // A new note: a cut, or the key struck again by a note its voice then carries too.
            fit.end = is_note_at(k, v);
            const bool restruck = note.shared && module_.rows[k][v].note == cell.note;
            fit.cut = fit.end && !restruck;
            fit.maybe_cut = fit.end && restruck;
        } else if (k == note.release_row || note.release_row >= rows) {
            fit.end = fit.own = true;
            fit.maybe_cut = is_note_at(k, v);
        } else {
            // Its voice sounds on for a note of its key from another track or channel.
            fit.end = k <= note.carried_until || note.carried_until >= rows;
            fit.maybe_cut = fit.end && is_note_at(k, v);
        }
        return fit;
    }

    // Voices that show a note on its own: not the chord voice, not a drum
    // alone, not a note struck again for a drum hit.
    bool shows_notes(std::uint64_t row, std::size_t v) const {
        return !(chords_ && v == kChordVoice) && voices_.kind(row, v) == ModuleVoices::Kind::tone && !restrike_[row][v];
    }

    void check_row(std::uint64_t row, std::size_t first, std::size_t last) {
        std::map<int, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> by_name;  // voices, notes
        for (std::size_t v = 0; v < kVoices; ++v) {
            const ModuleCell& cell = module_.rows[row][v];
            cells_ += cell.note >= 0 ? 1 : 0;
            if (shows_notes(row, v)) by_name[cell.note].first.push_back(v);
            if (cell.note == ModuleCell::kEmpty && cell.volume != 0) check_volume_change(row, v);
            if (restrike_[row][v] && cell.volume != 0 && !facts_.levels.changes_on(row, facts_.grid)) {
                check_.fail(where(row, v) + "a note struck again for a drum, with a volume");
            }
        }
        for (std::size_t n = first; n < last; ++n) by_name[shown_pitch(notes_[n].pitch)].second.push_back(n);
        crowded_ = crowded(row, first, last);
        pending_.clear();
        carried_here_.clear();
        for (auto& [name, group] : by_name) match(row, name, group.first, group.second);
        if (chords_) {
            chord_pass(row, first, last);
        } else {
            for (std::size_t n : pending_) give_up(n);
        }
        check_unexplained(row, first, last);
    }

    // A note struck again with a drum-over sample, in a voice that sounds it,
    // for the row's drum hit; a note of its key starting there is a new note.
    void find_restrikes() {
        restrike_.resize(module_.rows.size());
        std::array<std::uint64_t, kVoices> last_new{kNever, kNever, kNever};  // the row of each voice's last new note
        std::size_t n = 0;
        for (std::uint64_t r = 0; r < module_.rows.size(); ++r) {
            const std::size_t first = n;
            while (n < notes_.size() && notes_[n].onset_row == r) ++n;
            for (std::size_t v = 0; v < kVoices; ++v) {
                const ModuleCell& cell = module_.rows[r][v];
                // A note of its key that may take this voice (pins allowing) starting there is a new
                // note, unless other voices show every note of its key starting there.
                std::ptrdiff_t of_key = 0;
                std::ptrdiff_t fitting = 0;
                for (std::size_t m = first; m < n; ++m) {
                    if (shown_pitch(notes_[m].pitch) != cell.note) continue;
                    ++of_key;
                    const bool may_take = may_take_part(v, notes_[m], last_new[v]) || may_move_aside(m, first, n);
                    fitting += voice_fits(v, notes_[m].track) && may_take ? 1 : 0;
                }
                // The chord's cell shows its lowest note, new or not.
                std::ptrdiff_t shown_elsewhere = 0;
                for (std::size_t w = 0; w < kVoices; ++w) {
                    const bool other = w != v && !(chords_ && w == kChordVoice);
                    shown_elsewhere += other && module_.rows[r][w].note == cell.note ? 1 : 0;
                }
                // With volumes, a new note's cell has one; a restrike has none, unless the
                // channel's levels change on the row.
                const bool silent_restrike = options_.volumes && cell.volume == 0;
                const bool loud = options_.volumes && cell.volume != 0 && !facts_.levels.changes_on(r, facts_.grid);
                const bool starting = fitting > 0 && (of_key > shown_elsewhere || loud) && !silent_restrike;
                restrike_[r][v] = !(chords_ && v == kChordVoice) && voices_.kind(r, v) == ModuleVoices::Kind::tone &&
                                  drum_over_its_note(r, v) && !starting;
                if (cell.note >= 0 && !restrike_[r][v]) last_new[v] = r;
            }
        }
    }

    int start_volume(const SongNote& note) const { return facts_.levels.at_tick(note.channel, note.velocity, note.start); }
    int row_end_volume(const SongNote& note, std::uint64_t row) const {
        return facts_.levels.at_row_end(note.channel, note.velocity, row, facts_.grid);
    }

    // A volume with no note follows the controllers of the note its voice sounds.
    void check_volume_change(std::uint64_t row, std::size_t v) {
        if (chords_ && v == kChordVoice) return;  // the chord follows its loudest note's channel
        // A voice carrying notes of several channels follows the one it was written for.
        const std::vector<std::size_t>& carried = voice_notes_[v];
        if (carried.empty()) return;  // CellCheck says whether a note sounds at all
        const int shown = module_.rows[row][v].volume;
        if (std::none_of(carried.begin(), carried.end(), [&](std::size_t n) { return row_end_volume(notes_[n], row) == shown; })) {
            check_.fail(where(row, v) + "volume " + std::to_string(shown) + " where " + note_text(notes_[carried[0]].pitch) +
                        "'s channel levels give " + std::to_string(row_end_volume(notes_[carried[0]], row)));
        }
    }

    // Notes no voice showed by name: in the chord voice, heard where the
    // chord's ornament plays their pitch class; else never written.
    void chord_pass(std::uint64_t row, std::size_t first, std::size_t last) {
        const ModuleCell& cell = module_.rows[row][kChordVoice];
        const bool tone = voices_.kind(row, kChordVoice) == ModuleVoices::Kind::tone;
        const int ornament = voices_.ornament(row, kChordVoice);
        const std::uint16_t classes = tone ? voices_.classes(cell.note, ornament) : 0;
        const std::vector<int> offsets = voices_.offsets(ornament);
        int loudest = 0;
        std::uint32_t maybe_volumes = 0;  // of notes the chord may hold or not: bit v for volume v
        std::bitset<quellaro::kPitchCount> names_in_chord;  // names the chord plays for a note of this row
        // A note may join the cell of another of its name on this row, which then moves into the
        // chord as loud as that cell: the volumes the row's notes of each name start with.
        std::array<std::uint32_t, quellaro::kPitchCount> name_volumes{};
        for (std::size_t m = first; m < last; ++m) {
            name_volumes[static_cast<std::size_t>(shown_pitch(notes_[m].pitch))] |= 1u << start_volume(notes_[m]);
        }
        for (std::size_t n : pending_) {
            SongNote& note = notes_[n];
            // A key struck again on its row by its own track and channel gives way to the new note.
            const bool gave_way = note.restruck && note.short_note;
            if (pinned_track(note.track) || gave_way) {
                // A chord's key struck twice still made the chord as loud as the first, played
                // or, struck again in the chord, left out by its ornament.
                const bool in_chord = ((classes >> (shown_pitch(note.pitch) % 12)) & 1u) || struck_again_in_chord(n);
                if (gave_way && in_chord) maybe_volumes |= 1u << start_volume(note);
                give_up(n);
                continue;
            }
            // A melody or bass note replaced on its row by a later one in its part, or a note of the
            // chord, as is one that found its part's voice taken on this row.
            const bool replaced = followed_in_its_part(n, first, last) && !found_its_voice_taken(n, first, last);
            const int pitch = shown_pitch(note.pitch);
            if (replaced && tone) {
                // Its part's voice may have been taken when it started: the chord may hold it,
                // played or left out by its ornament.
                changes_chord(row, note);
                maybe_volumes |= 1u << start_volume(note);
                ++maybe_in_chord_;
            }
            if (!replaced) {
                // A note that ends on its row leaves the chord on the next.
                changes_chord(row, note);
                const std::uint32_t own = 1u << start_volume(note);
                if ((name_volumes[static_cast<std::size_t>(pitch)] & ~own) != 0) {
                    maybe_volumes |= name_volumes[static_cast<std::size_t>(pitch)];
                } else {
                    loudest = std::max(loudest, start_volume(note));
                }
            }
            if (replaced) {
                note.heard = (classes >> (pitch % 12)) & 1u;
                give_up(n);
            } else if (!tone) {
                give_up(n);
            } else if ((classes >> (pitch % 12)) & 1u) {
                note.written = note.heard = true;
                note.voice = kChordVoice;
                // Another note of its name on this row may be the one the chord took, and this one
                // never written: one cell of another voice held both before the chord took it.
                shared_in_chord_ += names_in_chord[static_cast<std::size_t>(pitch)] ? 1 : 0;
                names_in_chord.set(static_cast<std::size_t>(pitch));
                exact_ += std::find(offsets.begin(), offsets.end(), pitch - cell.note) != offsets.end() ? 1 : 0;
                settle_in_chord(row, note);
            } else {
                ++missing_;
                ++unplayed_;  // the chord's ornament leaves it out
                note.left_out = true;
            }
        }
        // A note another voice carries by name may have sounded in the chord first: the
        // melody took its key from the chord voice on this row. Ending on this row, it
        // leaves the chord on the next, as any chord note does.
        for (std::size_t n : carried_here_) {
            const SongNote& note = notes_[n];
            const bool played = (classes >> (shown_pitch(note.pitch) % 12)) & 1u;
            if (!tone) continue;
            // Or the chord took it, even a melody or bass note whose part's voice was busy: played
            // or left out by the ornament, it makes the chord as loud as it and writes it here.
            ++maybe_in_chord_;
            maybe_volumes |= 1u << start_volume(note);
            swapped_with_its_name(n, first, last, played, maybe_volumes);
            changes_chord(row, note);
        }
        if (tone) check_chord_cell(row, cell, ornament, loudest, maybe_volumes);
    }

    // The chord may have taken a note of carried note n's name that a voice showed on
    // the row, and left n to that voice: the chord may be as loud as it, and where
    // the chord plays that name its end may change the chord too.
    void swapped_with_its_name(std::size_t n, std::size_t first, std::size_t last, bool played,
                               std::uint32_t& maybe_volumes) {
        for (std::size_t m = first; m < last; ++m) {
            const SongNote& other = notes_[m];
            const bool same_name = shown_pitch(other.pitch) == shown_pitch(notes_[n].pitch);
            if (m == n || !other.written || other.voice == kChordVoice || !same_name) continue;
            // Played or left out by the ornament, even a melody or bass note the chord held already.
            maybe_volumes |= 1u << start_volume(other);
            if (played) may_change_at_end(other);
        }
    }

    // A later note of the row's chord notes strikes the key of note n again for its track and channel.
    bool struck_again_in_chord(std::size_t n) const {
        const SongNote& note = notes_[n];
        return std::any_of(pending_.begin(), pending_.end(), [&](std::size_t m) {
            const SongNote& other = notes_[m];
            return m != n && other.start >= note.end && other.pitch == note.pitch && other.track == note.track &&
                   other.channel == note.channel && !(other.restruck && other.short_note) && !pinned_track(other.track);
        });
    }

    // With chords as arpeggios only the highest note takes the melody voice
    // and only the lowest the bass voice, unless its track is pinned or it
    // joins (or strikes again) a note of its key that the voice's last new
    // note, on row `last_new`, may be.
    // With volumes, a note striking its own again, or joining a sounding note of
    // its key, may take that voice, where the cell's volume shows the strike.
    bool may_take_part(std::size_t v, const SongNote& note, std::uint64_t last_new) const {
        if (!chords_ || pinned_track(note.track) || joins_last_new(note, last_new)) return true;
        if (options_.volumes && (note.restrikes || note.unison)) return true;
        return v == 0 ? note.top : v == kVoices - 1 ? note.bottom : true;
    }

    // A later note of note m's row takes its part from it: it may then move to any free voice.
    bool may_move_aside(std::size_t m, std::size_t first, std::size_t last) const {
        const SongNote& note = notes_[m];
        for (std::size_t k = first; k < last; ++k) {
            const SongNote& later = notes_[k];
            if (later.start > note.start && ((note.top && later.pitch > note.pitch) || (note.bottom && later.pitch < note.pitch))) return true;
        }
        return false;
    }

    bool joins_last_new(const SongNote& note, std::uint64_t last_new) const {
        if (last_new == kNever) return false;
        auto other = std::partition_point(notes_.begin(), notes_.end(), [last_new](const SongNote& n) { return n.onset_row < last_new; });
        for (; other != notes_.end() && other->onset_row == last_new; ++other) {
            if (other->pitch == note.pitch && other->start < note.start && other->end >= note.start) return true;
        }
        return false;
    }

    bool pinned_track(std::size_t track) const { return options_.melody_track == track || options_.bass_track == track; }

    // The chord is written again on the row where one of its notes ends.
    void settle_in_chord(std::uint64_t row, const SongNote& note) {
        if (note.release_row >= module_.rows.size()) return;
        ++report_.ends_due;
        const bool marked = voices_.kind(note.release_row, kChordVoice) != ModuleVoices::Kind::none || sounds_on(note) ||
                            left_out_at_its_end(note);
        report_.ends_marked += marked ? 1 : 0;
        if (!marked && !note.short_note) {
            check_.fail(where(row, kChordVoice) + note_text(note.pitch) + " of the chord should end on row " +
                        std::to_string(note.release_row) + ", where its voice shows nothing");
        }
    }

    // A later cell's ornament no longer plays it: its end changes nothing heard.
    bool left_out_at_its_end(const SongNote& note) const {
        const std::uint64_t row = note.release_row;
        return voices_.sounding(row, kChordVoice) &&
               !((voices_.classes(voices_.note(row, kChordVoice), voices_.ornament(row, kChordVoice)) >> (note.pitch % 12)) & 1u);
    }

    // Another note of its pitch class sounds past its end while the chord sounds:
    // the ornament plays a class in one octave, or leaves it out, so its end
    // changes nothing.
    bool sounds_on(const SongNote& note) const {
        const std::uint64_t row = note.release_row;
        bool another = false;
        for (std::size_t name = static_cast<std::size_t>(note.pitch % 12); name < spans_by_name_.size() && !another; name += 12) {
            const auto& spans = spans_by_name_[name];
            const auto after = std::partition_point(spans.begin(), spans.end(), [row](const auto& span) { return span.first <= row; });
            another = after != spans.begin() && (after - 1)->second > row;
        }
        return another && voices_.sounding(row, kChordVoice);
    }

    // The chord's cell stands where its notes change or a drum strikes it,
    // plays only notes that sound, and is as loud as its loudest new note; each
    // note it may hold or not may be that one, if louder than the rest.
    void check_chord_cell(std::uint64_t row, const ModuleCell& cell, int ornament, int loudest, std::uint32_t maybe_volumes) {
        const bool drum = is_drum_over(cell.sample) && facts_.drum_on(row) && drum_voice_ == kChordVoice;
        if (!chord_change_[row] && !drum) {
            ++report_.false_cells;
            check_.fail(where(row, kChordVoice) + "a chord of " + note_text(cell.note) + " where none of its notes starts or ends");
        }
        std::uint16_t sounding = 0;
        for (std::size_t pitch = 0; pitch < sounding_.size(); ++pitch) sounding |= sounding_[pitch] > 0 ? 1u << (pitch % 12) : 0u;
        if (sounding_[static_cast<std::size_t>(cell.note)] == 0 || (voices_.classes(cell.note, ornament) & ~sounding) != 0) {
            check_.fail(where(row, kChordVoice) + "a chord of " + note_text(cell.note) + " with ornament " +
                        std::to_string(ornament) + " plays a note that does not sound");
        }
        const bool follows = cell.volume != 0 && facts_.levels.changes_on(row, facts_.grid);
        const int expected = options_.volumes ? loudest : 0;
        const bool maybe = cell.volume > loudest && ((maybe_volumes >> cell.volume) & 1u);
        if (cell.volume != expected && !(options_.volumes && (follows || maybe))) {
            check_.fail(where(row, kChordVoice) + "a chord with volume " + std::to_string(cell.volume) + ", not " + std::to_string(expected));
        }
    }

    // A note without a cell of its own, neither carried nor in the chord.
    void give_up(std::size_t n) {
        ++missing_;
        const SongNote& note = notes_[n];
        const bool gave_way_to_itself = note.restruck && note.release_row == note.onset_row + 1;
        if (!crowded_ && !gave_way_to_itself) unexplained_.push_back(n);
    }

    // More keys want voices on this row than are free: only then does a new
    // note give way on its own row. Pins keep other notes out of their voice;
    // the chord voice takes every note the others do not.
    bool crowded(std::uint64_t row, std::size_t first, std::size_t last) const {
        if (options_.melody_track || options_.bass_track) return true;
        if (chords_) return false;
        std::array<bool, quellaro::kPitchCount> keys{};
        std::size_t wanted = busy_before_[row];
        for (std::size_t n = first; n < last && wanted <= kVoices; ++n) {
            wanted += keys[static_cast<std::size_t>(notes_[n].pitch)] ? 0 : 1;
            keys[static_cast<std::size_t>(notes_[n].pitch)] = true;
        }
        return wanted > kVoices;
    }

    // Pairs the voices showing one name on a row with the notes of that name
    // starting there, so that every voice shows its note's end and volume.
    void match(std::uint64_t row, int name, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes) {
        if (voices.size() > notes.size()) {
            report_.false_cells += voices.size() - notes.size();
            check_.fail("row " + std::to_string(row) + ": " + std::to_string(voices.size() - notes.size()) + " cell(s) of " +
                        note_text(name) + " where no such note starts");
        }
        std::vector<std::size_t> voice_of(notes.size(), kVoices);
        std::vector<std::size_t> note_of(voices.size(), notes.size());
        for (std::size_t c = 0; c < voices.size(); ++c) {
            std::vector<bool> seen(notes.size(), false);
            augment(row, voices, notes, c, seen, voice_of, note_of);
        }
        for (std::size_t c = 0; c < voices.size(); ++c) {
            for (std::size_t n = notes.size(); n-- > 0 && note_of[c] == notes.size();) {
                if (voice_of[n] == kVoices) {
                    voice_of[n] = c;
                    note_of[c] = n;
                }
            }
            if (note_of[c] < notes.size()) settle(row, voices[c], notes_[notes[note_of[c]]]);
        }
        for (std::size_t i = 0; i < notes.size(); ++i) {
            // A note not written stands in a voice that sounds its key on this row for another.
            notes_[notes[i]].heard = !voices.empty();
            if (voice_of[i] != kVoices) continue;
            if (carried(row, voices, notes, note_of, notes[i])) {
                ++missing_;
                ++exact_;
                carried_here_.push_back(notes[i]);
            } else {
                pending_.push_back(notes[i]);
            }
        }
    }

    // A note without a cell may be carried by a voice that sounds its key,
    // which then shows its end.
    bool carried(std::uint64_t row, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes,
                 const std::vector<std::size_t>& note_of, std::size_t n) {
        SongNote& note = notes_[n];
        for (std::size_t c = 0; c < voices.size(); ++c) {
            if (note_of[c] >= notes.size() || notes_[notes[note_of[c]]].pitch != note.pitch) continue;
            if (note.voice == kVoices) note.voice = voices[c];
            const Fit f = fit(row, voices[c], note);
            if (f.end && f.voice) {  // a voice pinned to another track carries none of its notes
                voice_notes_[voices[c]].push_back(n);
                if (f.cut) may_go_on_in_chord(next_event(row, voices[c]), note);
                return true;
            }
        }
        if (note.voice == kVoices && !voices.empty()) note.voice = voices[0];
        return false;
    }

    // By part a later note of the row that is higher (or lower) takes the
    // melody (or bass) voice from one written there on this row.
    bool followed_in_its_part(std::size_t n, std::size_t first, std::size_t last) const {
        if (options_.voices != quellaro::VoiceRule::parts) return false;
        const SongNote& note = notes_[n];
        for (std::size_t m = first; m < last; ++m) {
            const SongNote& later = notes_[m];
            if (later.start <= note.start || !later.written) continue;
            if (chords_ && !(later.voice == 0 ? note.top : note.bottom)) continue;  // an inner note joins the chord
            if (!voice_fits(later.voice, note.track)) continue;  // a pin kept it out of that voice
            if ((later.voice == 0 && later.pitch > note.pitch) || (later.voice == kVoices - 1 && later.pitch < note.pitch)) return true;
        }
        return false;
    }

    // A melody (or bass) note struck after another of its part was written and
    // ended on this row: that voice is not free again until the next row. Of the
    // key of the latest note shown there, it joins that note's cell instead.
    bool found_its_voice_taken(std::size_t n, std::size_t first, std::size_t last) const {
        const SongNote& note = notes_[n];
        if (!note.top && !note.bottom) return false;
        const std::size_t part_voice = note.top ? 0 : kVoices - 1;
        const SongNote* latest = nullptr;
        for (std::size_t m = first; m < last; ++m) {
            const SongNote& earlier = notes_[m];
            // Replaced there later on the row, it still took the voice.
            const bool replaced = (note.top ? earlier.top : earlier.bottom) && followed_in_its_part(m, first, last);
            const bool shown = (earlier.written && earlier.voice == part_voice) ||
                               module_.rows[note.onset_row][part_voice].note == shown_pitch(earlier.pitch) || replaced;
            if (shown && earlier.start < note.start && (!latest || earlier.start >= latest->start)) latest = &earlier;
        }
        // One still sounding holds the voice as the part's note, which a new one takes from it.
        return latest && latest->end <= note.start && latest->pitch != note.pitch;
    }

    // A note folded into the module's octaves that starts on the row of a
    // written note of the same name: the cell may be either's.
    bool folded_beside_its_name(std::size_t n, std::size_t first, std::size_t last) const {
        const SongNote& note = notes_[n];
        if (shown_pitch(note.pitch) == note.pitch) return false;
        for (std::size_t m = first; m < last; ++m) {
            if (m != n && notes_[m].written && shown_pitch(notes_[m].pitch) == shown_pitch(note.pitch)) return true;
        }
        return false;
    }

    void check_unexplained(std::uint64_t row, std::size_t first, std::size_t last) {
        for (std::size_t n : unexplained_) {
            if (followed_in_its_part(n, first, last) || folded_beside_its_name(n, first, last)) continue;
            const SongNote& note = notes_[n];
            check_.fail("row " + std::to_string(row) + ": " + note_text(note.pitch) + " of track " + std::to_string(note.track) +
                        " channel " + std::to_string(note.channel + 1) + ", with voices to spare, is not written" +
                        (note.voice == kVoices ? std::string()
                                               : " and the voice of its key ends before row " + std::to_string(note.release_row)));
        }
        unexplained_.clear();
    }

    bool augment(std::uint64_t row, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes,
                 std::size_t c, std::vector<bool>& seen, std::vector<std::size_t>& voice_of,
                 std::vector<std::size_t>& note_of) const {
        // A note whose own end the voice shows comes before one it carries
        // on or shows cut; of two alike, the later struck the key last.
        // A note of the cell's own octave comes before one folded into it.
        const int name = module_.rows[row][voices[c]].note;
        for (const Rank rank : {Rank::own_end, Rank::carried_or_restruck, Rank::cut}) {
            for (const bool folded : {false, true}) {
                for (std::size_t n = notes.size(); n-- > 0;) {
                    const SongNote& note = notes_[notes[n]];
                    if (seen[n] || (note.pitch != name) != folded || fit(row, voices[c], note).rank() != rank) continue;
                    seen[n] = true;
                    if (voice_of[n] == kVoices || augment(row, voices, notes, voice_of[n], seen, voice_of, note_of)) {
                        voice_of[n] = c;
                        note_of[c] = n;
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // Counts the written note's end and reports what it does not show.
    void settle(std::uint64_t row, std::size_t v, SongNote& note) {
        note.written = true;
        note.voice = v;
        ++exact_;
        voice_notes_[v] = {static_cast<std::size_t>(&note - notes_.data())};
        const Fit f = fit(row, v, note);
        const std::uint64_t k = next_event(row, v);
        note.cut = f.cut;
        note.passed_on = f.end && !f.cut && k < note.release_row;
        surely_cut_ += f.cut ? 1 : 0;
        maybe_cut_ += f.maybe_cut ? 1 : 0;
        const std::uint64_t end_row = f.cut ? k : note.release_row;
        if (f.cut) may_go_on_in_chord(k, note);
        if (note.passed_on) may_go_on_in_chord(first_other_cell(k, v, module_.rows[row][v].note, note.release_row), note);
        if (end_row < module_.rows.size()) {
            ++report_.ends_due;
            report_.ends_marked += f.end && !f.cut ? 1 : 0;
        }
        const bool unsure = may_be_restrike(row, v);
        unsure_ += unsure ? 1 : 0;
        if (!f.end && !unsure) {
            check_.fail(where(row, v) + note_text(note.pitch) + " should end on row " + std::to_string(note.release_row) +
                        (note.carried_until > note.release_row ? " (or up to " + std::to_string(note.carried_until) + ")" : "") +
                        (k == kNever ? std::string(", its voice shows nothing after it")
                                     : ", its voice shows " + note_text(module_.rows[k][v].note) + " on row " + std::to_string(k)));
        }
        if (!f.volume) {
            check_.fail(where(row, v) + note_text(note.pitch) + " of velocity " + std::to_string(note.velocity) +
                        " with volume " + std::to_string(module_.rows[row][v].volume) + ", not " +
                        std::to_string(options_.volumes ? start_volume(note) : 0));
        }
        if (!f.voice) {
            check_.fail(where(row, v) + note_text(note.pitch) + " of track " + std::to_string(note.track) +
                        " against the voices pinned by --melody and --bass");
        }
    }

    // Without volumes a drum-over cell of the name its voice sounds already may
    // strike that note again, for a folded note of another key, rather than
    // start the note matched to it, which may then be never written.
    bool may_be_restrike(std::uint64_t row, std::size_t v) const { return !options_.volumes && drum_over_its_note(row, v); }

    // A drum-over cell of the drum voice, on a hit's row, of the name the voice sounds already.
    bool drum_over_its_note(std::uint64_t row, std::size_t v) const {
        const ModuleCell& cell = module_.rows[row][v];
        return v == drum_voice_ && facts_.drum_on(row) && is_drum_over(cell.sample) && voices_.sounding_before(row, v) &&
               voices_.note_before(row, v) == cell.note;
    }

    // The first row from row k, before `end`, where voice v shows a note other
    // than `name`; kNever if none.
    std::uint64_t first_other_cell(std::uint64_t k, std::size_t v, int name, std::uint64_t end) const {
        for (; k < end && k < module_.rows.size(); k = next_event(k, v)) {
            if (module_.rows[k][v].note != name) return is_note_at(k, v) ? k : kNever;
        }
        return kNever;
    }

    // A note of the chord on `row`: the chord is written there, and may be again where the note ends.
    void changes_chord(std::uint64_t row, const SongNote& note) {
        chord_change_[row] = true;
        may_change_at_end(note);
    }

    void may_change_at_end(const SongNote& note) {
        chord_change_[std::min<std::size_t>(note.release_row, chord_change_.size() - 1)] = true;
    }

    // A note cut on row k may have moved into the chord sounding there, played
    // by its ornament or left out: its end may then change the chord.
    void may_go_on_in_chord(std::uint64_t k, const SongNote& note) {
        if (!chords_ || k >= module_.rows.size() || note.release_row <= k) return;
        if (voices_.kind(k, kChordVoice) == ModuleVoices::Kind::tone) may_change_at_end(note);
    }

    static std::string where(std::uint64_t row, std::size_t v) {
        return "row " + std::to_string(row) + " voice " + std::to_string(v + 1) + ": ";
    }

    static constexpr std::size_t kChordVoice = 1;

    const ModuleText& module_;
    const ModuleVoices& voices_;
    const RowFacts& facts_;
    std::vector<SongNote>& notes_;
    const TrackerOptions& options_;
    TrackerReport& report_;
    Check check_;
    bool chords_;
    std::size_t drum_voice_;
    std::vector<std::array<bool, kVoices>> restrike_;
    std::vector<bool> chord_change_;        // rows where a note of the chord starts or ends
    std::vector<std::size_t> by_release_;   // notes by release row
    // Of each name, by onset: the onset row and the latest release up to that note.
    std::array<std::vector<std::pair<std::uint64_t, std::uint64_t>>, quellaro::kPitchCount> spans_by_name_;
    std::array<std::uint32_t, quellaro::kPitchCount> sounding_{};  // notes of each name sounding on the current row
    std::array<std::vector<std::size_t>, kVoices> voice_notes_;  // the notes each voice was last written for or carries
    std::vector<std::size_t> pending_;      // the current row's notes no voice shows by name nor carries
    std::vector<std::size_t> carried_here_;  // the current row's notes a voice carries by name
    std::uint64_t exact_ = 0;
    std::uint64_t unplayed_ = 0;
    std::uint64_t maybe_in_chord_ = 0;  // of the missing, notes the chord may have taken
    std::uint64_t shared_in_chord_ = 0;  // of the written, notes in the chord beside another of their name on their row
    std::uint64_t unsure_ = 0;  // of the written, notes matched to a cell that may strike another again
    std::vector<std::array<std::uint64_t, kVoices>> next_event_;
    std::vector<std::size_t> busy_before_;  // voices sounding a note as each row starts
    bool crowded_ = false;                 // of the row being checked
    std::vector<std::size_t> unexplained_;  // its notes neither written nor carried
    std::uint64_t cells_ = 0;
    std::uint64_t missing_ = 0;
    std::uint64_t surely_cut_ = 0;
    std::uint64_t maybe_cut_ = 0;
};

// Pitches of notes, with repeats.
class Pitches {
public:
    void add(int pitch) { ++count_[static_cast<std::size_t>(pitch)], ++total_; }
    void remove(int pitch) { --count_[static_cast<std::size_t>(pitch)], --total_; }
    std::uint32_t total() const { return total_; }
    int lowest() const {
        int pitch = 0;
        while (pitch < 127 && count_[static_cast<std::size_t>(pitch)] == 0) ++pitch;
        return total_ == 0 ? 128 : pitch;
    }
    int highest() const {
        int pitch = 127;
        while (pitch > 0 && count_[static_cast<std::size_t>(pitch)] == 0) --pitch;
        return total_ == 0 ? -1 : pitch;
    }

private:
    std::array<std::uint32_t, quellaro::kPitchCount> count_{};
    std::uint32_t total_ = 0;
};

// A note sounds at its own tick, and at its end's when it ends after that tick's starts.
std::uint64_t sounds_until(const SongNote& note) { return std::max(note.end + (note.late_end ? 1 : 0), note.start + 1); }

// Where each note stands among those sounding and struck at its tick.
void find_parts(std::vector<SongNote>& notes) {
    std::vector<std::size_t> by_end(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) by_end[i] = i;
    std::stable_sort(by_end.begin(), by_end.end(), [&](std::size_t a, std::size_t b) { return sounds_until(notes[a]) < sounds_until(notes[b]); });
    Pitches sounding;
    std::size_t ended = 0;
    for (std::size_t first = 0; first < notes.size();) {
        std::size_t last = first;
        while (last < notes.size() && notes[last].start == notes[first].start) sounding.add(notes[last++].pitch);
        for (; ended < by_end.size() && sounds_until(notes[by_end[ended]]) <= notes[first].start; ++ended) {
            sounding.remove(notes[by_end[ended]].pitch);
        }
        for (std::size_t i = first; i < last; ++i) {
            notes[i].top = notes[i].pitch == sounding.highest();
            notes[i].bottom = sounding.total() > 1 && notes[i].pitch == sounding.lowest();
        }
        first = last;
    }
}

// A line of the song, melody or bass: how many of its notes are heard, and
// how many stay in the voice of the line's note heard before them.
class Line {
public:
    Line(std::uint64_t& notes, std::uint64_t& heard, std::uint64_t& follows, std::uint64_t& same_voice)
        : notes_(notes), heard_(heard), follows_(follows), same_voice_(same_voice) {}

    void add(const SongNote& note) {
        ++notes_;
        if (!note.heard) return;
        ++heard_;
        if (voice_ != kVoices) {
            ++follows_;
            same_voice_ += note.voice == voice_ ? 1 : 0;
        }
        voice_ = note.voice;
    }

private:
    std::uint64_t& notes_;
    std::uint64_t& heard_;
    std::uint64_t& follows_;
    std::uint64_t& same_voice_;
    std::size_t voice_ = kVoices;
};

// The columns beside the notes: samples, ornaments and the envelope that
// turns one off, volumes without a note, effects, and the noise field.
class CellCheck {
public:
    CellCheck(const ModuleText& module, const ModuleVoices& voices, const RowFacts& facts, const TrackerOptions& options,
              TrackerReport& report)
        : module_(module), voices_(voices), facts_(facts), options_(options), report_(report), check_(report) {}

    void run() {
        for (std::uint64_t r = 0; r < module_.rows.size(); ++r) {
            bool drum = false;
            for (std::size_t v = 0; v < kVoices; ++v) {
                check_cell(r, v);
                drum = drum || (module_.rows[r][v].note >= 0 && (is_drum_alone(module_.rows[r][v].sample) ||
                                                                 is_drum_over(module_.rows[r][v].sample)));
            }
            report_.drums_written += drum ? 1 : 0;
            if (drum != (module_.rows[r].noise != 0) || module_.rows[r].noise > 0x1F) {
                check_.fail("row " + std::to_string(r) + ": noise " + std::to_string(module_.rows[r].noise) +
                            (drum ? " on a drum row" : " on a row that strikes no drum"));
            }
            check_drum(r);
        }
    }

    std::uint64_t volume_changes() const { return volume_changes_; }
    std::uint64_t slides() const { return slides_; }

private:
    void check_cell(std::uint64_t r, std::size_t v) {
        const ModuleCell& cell = module_.rows[r][v];
        const bool note = cell.note >= 0;
        if (cell.envelope != 0 && (cell.envelope != kEnvelopeOff || cell.ornament != 0 || !note || voices_.ornament_before(r, v) == 0)) {
            check_.fail(where(r, v) + "envelope " + std::to_string(cell.envelope) + " where no ornament is turned off");
        }
        if (cell.ornament != 0 && (voices_.kind(r, v) != ModuleVoices::Kind::tone || !plays_chords(options_) || v != 1 ||
                                   module_.ornaments[static_cast<std::size_t>(cell.ornament)].empty())) {
            check_.fail(where(r, v) + "ornament " + std::to_string(cell.ornament) + " outside the chords of voice 2");
        }
        if (note) {
            check_sample(r, v, cell);
        } else {
            check_without_note(r, v, cell);
        }
        check_effect(r, v, cell);
    }

    void check_sample(std::uint64_t r, std::size_t v, const ModuleCell& cell) {
        const bool drum = is_drum_alone(cell.sample) || is_drum_over(cell.sample);
        if (!options_.instruments && cell.sample != kNoteSample && !drum) {
            check_.fail(where(r, v) + "a note without sample 1 or a drum sample");
        }
        if (options_.instruments && !drum && ((module_.samples >> cell.sample) & 1u) == 0) {
            check_.fail(where(r, v) + "a note of sample " + std::to_string(cell.sample) + ", which is not written");
        }
        if (drum && (!facts_.drum_on(r) || v != options_.drums.voice)) {
            check_.fail(where(r, v) + "drum sample " + std::to_string(cell.sample) + " where the drum voice has no hit");
        }
    }

    // A volume with no note changes a sounding note's volume as its channel's controllers change.
    void check_without_note(std::uint64_t r, std::size_t v, const ModuleCell& cell) {
        const bool change = cell.note == ModuleCell::kEmpty && cell.volume != 0 && cell.sample == 0 && options_.volumes &&
                            voices_.sounding_before(r, v) && facts_.levels.changes_on(r, facts_.grid);
        volume_changes_ += change ? 1 : 0;
        if (cell.sample != 0 || (cell.volume != 0 && !change)) check_.fail(where(r, v) + "a sample or volume without a note");
    }

    void check_effect(std::uint64_t r, std::size_t v, const ModuleCell& cell) {
        if (cell.effect == ModuleCell::kNoEffect) return;
        if (cell.effect == kSetSpeed) {
            if (v != 0) check_.fail(where(r, v) + "a set-speed effect outside voice 1");
            return;
        }
        const bool slide = cell.effect == kSlideDown || cell.effect == kSlideUp;
        if (!slide) {
            check_.fail(where(r, v) + "effect " + std::to_string(cell.effect) + ", neither set-speed nor a slide");
            return;
        }
        slides_ += cell.parameter != 0 ? 1 : 0;
        const bool ends = cell.parameter == 0 && cell.effect == kSlideDown && cell.delay == 1;
        if (!options_.bends || !voices_.sounding(r, v) || cell.delay == 0 || (cell.parameter == 0 && !ends)) {
            check_.fail(where(r, v) + "a slide " + std::to_string(cell.effect) + std::to_string(cell.delay) + "/" +
                        std::to_string(cell.parameter) + (options_.bends ? " where no note sounds" : " with bends off"));
        }
    }

    // The row's kept hit strikes its kind's sample in the drum voice.
    void check_drum(std::uint64_t r) {
        const auto hit = facts_.drums.find(r);
        if (hit == facts_.drums.end()) return;
        const ModuleCell& cell = module_.rows[r][options_.drums.voice];
        const bool alone = is_drum_alone(cell.sample);
        if (cell.note < 0 || (!alone && !is_drum_over(cell.sample)) || kind_of_sample(cell.sample) != hit->second.kind) {
            check_.fail(where(r, options_.drums.voice) + "no drum sample of kind " + std::to_string(hit->second.kind) +
                        " for key " + std::to_string(hit->second.key));
            return;
        }
        const int volume = options_.volumes ? volume_for(hit->second.velocity) : 0;
        if (alone && (cell.note != shown_pitch(drum_note(hit->second)) || cell.volume != volume)) {
            check_.fail(where(r, options_.drums.voice) + "a drum alone as " + note_text(cell.note) + " volume " +
                        std::to_string(cell.volume) + ", not " + note_text(drum_note(hit->second)) + " volume " + std::to_string(volume));
        }
    }

    static std::string where(std::uint64_t row, std::size_t v) {
        return "row " + std::to_string(row) + " voice " + std::to_string(v + 1) + ": ";
    }

    const ModuleText& module_;
    const ModuleVoices& voices_;
    const RowFacts& facts_;
    const TrackerOptions& options_;
    TrackerReport& report_;
    Check check_;
    std::uint64_t volume_changes_ = 0;
    std::uint64_t slides_ = 0;
};

// Each ornament steps through a chord's notes from its lowest, rising, each
// value held `frames` frames; the console names as many as the module writes.
void check_ornaments(const ModuleText& module, const TrackerOptions& options, std::uint64_t named, Check& check) {
    const std::size_t frames = std::max<std::size_t>(options.arpeggio_frames, 1);
    for (std::size_t n = 1; n < module.ornaments.size(); ++n) {
        const std::vector<int>& values = module.ornaments[n];
        const bool expected = n <= named || (named == 0 && n == 1);  // a module without chords keeps one plain ornament
        if (values.empty() == expected) check.fail("ornament " + std::to_string(n) + (expected ? " missing" : " not named"));
        if (values.empty() || n > named) continue;
        bool good = values.size() % frames == 0 && values.size() >= 2 * frames && values[0] == 0;
        for (std::size_t i = 0; good && i < values.size(); ++i) {
            const bool run_start = i % frames == 0;
            good = values[i] >= 0 && values[i] < 12 &&
                   (i == 0 || (run_start ? values[i] > values[i - 1] : values[i] == values[i - 1]));
        }
        if (!good) check.fail("ornament " + std::to_string(n) + " is not a chord's steps of " + std::to_string(frames) + " frames");
    }
}

// The melody and bass of the song: each note against the notes sounding
// when it starts and those that start later on its row, which the module
// plays together with it; the highest of them is melody and, of two keys or
// more, the lowest is bass. A key struck twice at one tick by one track and
// channel counts once.
void count_melody_and_bass(const std::vector<SongNote>& notes, const ModuleVoices& voices, std::uint64_t rows,
                           TrackerReport& report) {
    std::vector<std::size_t> by_end;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (!notes[i].duplicate) by_end.push_back(i);
    }
    // A note sounds at its own tick, and at its end's when it ends after that tick's starts.
    const auto end_of = [&](std::size_t i) { return std::max(notes[i].end + (notes[i].late_end ? 1 : 0), notes[i].start + 1); };
    std::stable_sort(by_end.begin(), by_end.end(), [&](std::size_t a, std::size_t b) { return end_of(a) < end_of(b); });
    Line melody(report.melody_notes, report.melody_written, report.melody_follows, report.melody_same_voice);
    Line bass(report.bass_notes, report.bass_written, report.bass_follows, report.bass_same_voice);
    Pitches sounding;
    Pitches later_on_row;
    std::size_t ended = 0;
    std::size_t row_end = 0;  // the first note past the current row
    for (std::size_t first = 0; first < notes.size();) {
        if (first == row_end) {
            for (; row_end < notes.size() && notes[row_end].onset_row == notes[first].onset_row; ++row_end) {
                if (!notes[row_end].duplicate) later_on_row.add(notes[row_end].pitch);
            }
        }
        const std::uint64_t tick = notes[first].start;
        std::size_t last = first;
        while (last < notes.size() && notes[last].start == tick) ++last;
        for (; ended < by_end.size() && end_of(by_end[ended]) <= tick; ++ended) sounding.remove(notes[by_end[ended]].pitch);
        for (std::size_t i = first; i < last; ++i) {
            if (notes[i].duplicate) continue;
            sounding.add(notes[i].pitch);
            later_on_row.remove(notes[i].pitch);
        }
        const int highest = std::max(sounding.highest(), later_on_row.highest());
        const int lowest = std::min(sounding.lowest(), later_on_row.lowest());
        for (std::size_t i = first; i < last; ++i) {
            const SongNote& note = notes[i];
            if (note.duplicate) continue;
            if (note.pitch == highest) melody.add(note);
            if (lowest < highest && note.pitch == lowest) bass.add(note);
            if (note.pitch == highest || note.pitch == lowest) continue;
            ++report.inner_notes;
            const bool heard = note.onset_row < rows && ((voices.heard(note.onset_row) >> (shown_pitch(note.pitch) % 12)) & 1u);
            report.inner_heard += heard ? 1 : 0;
        }
        first = last;
    }
}

// The speed on every row: the header's, then each set-speed effect's.
void check_speed(const ModuleText& module, const SongFacts& facts, const Grid& grid, const TrackerOptions& options,
                 TrackerReport& report) {
    Check check(report);
    int speed = module.speed;
    std::uint32_t tempo = quellaro::kDefaultTempo;
    std::size_t next = 0;
    for (std::uint64_t r = 0; r < module.rows.size(); ++r) {
        for (; next < facts.tempo.size() && grid.row_of(facts.tempo[next].tick) <= r; ++next) {
            if (!grid.ticks.smpte) tempo = facts.tempo[next].tempo;  // SMPTE time ignores tempo
        }
        for (std::size_t v = 0; v < kVoices; ++v) {
            const ModuleCell& cell = module.rows[r][v];
            if (cell.effect != kSetSpeed) continue;  // CellCheck judges the slides
            if (options.speed) check.fail("row " + std::to_string(r) + ": a set-speed effect with a fixed speed");
            speed = cell.parameter;
        }
        const int expected = options.speed ? *options.speed : speed_for(tempo, grid.rows_per_beat);
        if (speed != expected) {
            if (report.wrong_speed_rows == 0) {
                check.fail("row " + std::to_string(r) + ": speed " + std::to_string(speed) + " where the tempo " +
                           std::to_string(tempo) + " needs " + std::to_string(expected));
            }
            ++report.wrong_speed_rows;
        }
    }
}

std::uint64_t expected_rows_per_beat(const std::vector<SongNote>& notes, const quellaro::TicksPerQuarter& ticks) {
    std::size_t best = 0;
    std::array<std::uint64_t, quellaro::kGridCandidates.size()> on_grid{};
    for (std::size_t i = 0; i < on_grid.size(); ++i) {
        for (const SongNote& note : notes) {
            on_grid[i] += quellaro::starts_on_row(note.start, quellaro::kGridCandidates[i], ticks) ? 1 : 0;
        }
        if (on_grid[i] * 100 >= notes.size() * 98) return quellaro::kGridCandidates[i];
        if (on_grid[i] > on_grid[best]) best = i;
    }
    return quellaro::kGridCandidates[best];
}

// Every play-order entry but the last has the same number of rows.
void check_pattern_lengths(const ModuleText& module, const TrackerOptions& options, Check& check) {
    if (module.order.empty()) return;
    const std::size_t length = options.pattern_rows.value_or(module.patterns[static_cast<std::size_t>(module.order[0])].size());
    for (std::size_t i = 0; i < module.order.size(); ++i) {
        const std::size_t rows = module.patterns[static_cast<std::size_t>(module.order[i])].size();
        const bool last = i + 1 == module.order.size();
        if (last ? rows > length : rows != length) {
            check.fail("play-order entry " + std::to_string(i) + " has " + std::to_string(rows) + " rows, not " +
                       std::to_string(length));
        }
    }
}

struct Conversion {
    std::optional<std::string> module;
    bool usage_error = false;
    std::string console;
    std::string errors;
};

Conversion convert(std::string_view bytes, const TrackerOptions& options) {
    std::ostringstream console;
    std::ostringstream errors;
    const quellaro::TrackerOutcome outcome = quellaro::convert_tracker(std::string(bytes), options, kInputName, console, errors);
    return Conversion{outcome.module, outcome.usage_error, console.str(), errors.str()};
}

bool is_empty_row(const ModuleRow& row) {
    return std::all_of(row.begin(), row.end(), [](const ModuleCell& cell) {
        return cell.note == ModuleCell::kEmpty && cell.sample == 0 && cell.volume == 0 && cell.effect == ModuleCell::kNoEffect;
    });
}

// The choices the console states, against the options and the song.
void check_choices(const std::map<std::string, std::string>& values, const ModuleText& module, const SongFacts& facts,
                   const std::vector<SongNote>& notes, const quellaro::TicksPerQuarter& ticks,
                   const TrackerOptions& options, const Taken& taken, TrackerReport& report) {
    Check check(report);
    const std::string tracks = tracks_text(options, taken.tracks);
    if (report.tracks != tracks) check.fail("Track Use=" + report.tracks + ", not " + tracks);
    const std::uint64_t rows_per_beat = options.rows_per_beat.value_or(expected_rows_per_beat(notes, ticks));
    if (report.rows_per_beat != rows_per_beat) {
        check.fail("Rows Per Beat=" + std::to_string(report.rows_per_beat) + ", not " + std::to_string(rows_per_beat));
    }
    if (leading_number(values, "Speed") != static_cast<std::uint64_t>(module.speed)) check.fail("the console's speed is not the module's");
    std::string title = std::string(kInputName.substr(0, kInputName.rfind('.')));
    if (facts.first_name && !facts.first_name->empty()) title = printable_name(*facts.first_name);
    if (options.title) title = *options.title;
    if (module.title != title) check.fail("Title=" + module.title + ", not " + title);
    check_pattern_lengths(module, options, check);
}

// The rows a module of the whole song holds: at least up to the release of
// every written note that was not cut nor passed on (and of notes that start past the
// module's last row), at most up to the latest release a voice carrying
// notes of one key may show.
struct SongRows {
    std::uint64_t least = 0;
    std::uint64_t most = 0;
};

SongRows song_rows(const std::vector<SongNote>& notes, const std::map<std::uint64_t, DrumHit>& drums, std::uint64_t module_rows) {
    SongRows rows;
    if (!drums.empty()) rows.least = rows.most = drums.rbegin()->first + 1;  // the song lasts to its last hit
    for (const SongNote& note : notes) {
        if ((note.written && !note.cut && !note.passed_on) || note.onset_row >= module_rows) rows.least = std::max(rows.least, note.release_row + 1);
        if (note.heard || note.left_out || note.onset_row >= module_rows) rows.most = std::max(rows.most, note.carried_until + 1);
    }
    rows.most = std::max(rows.most, rows.least);
    return rows;
}

bool has_release(const ModuleRow& row) {
    return std::any_of(row.begin(), row.end(), [](const ModuleCell& cell) { return cell.note == ModuleCell::kRelease; });
}

// Notes missing from their onset rows are those never written and some of
// those doubled: a note carried by a voice written on its row has no cell.
void check_note_counts(const std::map<std::string, std::string>& values, const NoteCheck& notes_check,
                       const std::vector<SongNote>& notes, TrackerReport& report) {
    Check check(report);
    if (leading_number(values, "Notes Written") != report.notes_written) check.fail("Notes Written is not the note cells' count");
    const std::uint64_t never_written = leading_number(values, "Notes Never Written").value_or(kNever);
    const std::uint64_t doubled = leading_number(values, "Notes Doubled").value_or(kNever);
    report.notes_doubled = doubled;
    const auto unisons = static_cast<std::uint64_t>(std::count_if(notes.begin(), notes.end(), [](const SongNote& note) { return note.unison; }));
    // A key struck again by its own track and channel at a tick where another track or
    // channel strikes it too: the conversion may count the strike, or the note that joins
    // the voice at that tick, doubled or never written where this model counts the other. Those notes are still checked on their rows; only the two counts have that
    // much slack.
    std::map<std::pair<int, std::uint64_t>, std::vector<std::size_t>> starts;  // by key and tick
    for (std::size_t i = 0; i < notes.size(); ++i) starts[{notes[i].pitch, notes[i].start}].push_back(i);
    std::uint64_t slack = 0;
    for (const SongNote& note : notes) {
        if (!note.restruck) continue;
        const auto at = starts.find({note.pitch, note.end});
        if (at == starts.end()) continue;
        const bool joined = std::any_of(at->second.begin(), at->second.end(), [&](std::size_t j) {
            return notes[j].track != note.track || notes[j].channel != note.channel;
        });
        slack += joined ? 1 : 0;
    }
    if (doubled > unisons + slack) {
        check.fail("Notes Doubled=" + std::to_string(doubled) + " where " + std::to_string(unisons) +
                   " notes strike a key sounding for another track or channel");
        return;
    }
    // Notes a chord's ornament leaves out are counted nowhere, nor is a note replaced in its
    // part or carried by name that may have sounded in the chord instead.
    if (never_written > notes_check.missing() + notes_check.shared_in_chord() + notes_check.unsure() + slack ||
        notes_check.missing() > never_written + doubled + notes_check.unplayed() + notes_check.maybe_in_chord() + slack) {
        check.fail("Notes Never Written=" + std::to_string(never_written) + " and Notes Doubled=" + std::to_string(doubled) +
                   " for " + std::to_string(notes_check.missing()) + " notes missing from their onset rows, " +
                   std::to_string(notes_check.unplayed()) + " of them left out of a chord");
    }
}

void check_module_rows(const Conversion& conversion, const std::map<std::string, std::string>& values,
                       const ModuleText& module, const NoteCheck& notes_check, const std::vector<SongNote>& notes,
                       const RowFacts& facts, TrackerReport& report) {
    Check check(report);
    const std::uint64_t rows = leading_number(values, "Rows").value_or(kNever);
    const bool empty_module = rows == 0 && module.rows.size() == 1 && is_empty_row(module.rows[0]);
    if (rows != module.rows.size() && !empty_module) {
        check.fail("Rows=" + std::to_string(rows) + " for " + std::to_string(module.rows.size()) + " rows in play order");
    }
    report.rows = rows;
    check_note_counts(values, notes_check, notes, report);
    const SongRows expected = song_rows(notes, facts.drums, module.rows.size());
    report.whole_song = rows >= expected.least && rows <= expected.most;
    const bool full = module.order.size() == kMaxOrder ||
                      std::count_if(module.patterns.begin(), module.patterns.end(),
                                    [](const std::vector<ModuleRow>& p) { return !p.empty(); }) ==
                          static_cast<std::ptrdiff_t>(kMaxPatterns);
    const bool cut_said = conversion.errors.find("quellaro: ") != std::string::npos;
    if (!report.whole_song && !(rows < expected.least && full && cut_said)) {
        check.fail("the module ends after " + std::to_string(rows) + " rows, the song after " + std::to_string(expected.least) +
                   (expected.most > expected.least ? " to " + std::to_string(expected.most) : ""));
    }
    if (report.whole_song && !full && rows > 0 && rows == module.rows.size() && !has_release(module.rows.back()) &&
        !facts.drum_on(rows - 1)) {
        check.fail("the module's last row " + std::to_string(rows - 1) + " ends no note");
    }
    const std::uint64_t cut = leading_number(values, "Notes Cut").value_or(kNever);
    if (report.whole_song && (cut < notes_check.surely_cut() || cut > notes_check.surely_cut() + notes_check.maybe_cut())) {
        check.fail("Notes Cut=" + std::to_string(cut) + " where the voices show " + std::to_string(notes_check.surely_cut()) +
                   " to " + std::to_string(notes_check.surely_cut() + notes_check.maybe_cut()));
    }
}

// What the check counted itself for the console's lines of the arrangement.
struct Counted {
    std::uint64_t volume_changes = 0;
    std::uint64_t slides = 0;
    std::uint64_t pedal_held = 0;
};

// The number after ", " in a console value such as "12 as arpeggios, 3 ornaments".
std::optional<std::uint64_t> second_number(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    const std::size_t comma = found->second.find(", ");
    if (comma == std::string::npos) return std::nullopt;
    return leading_number({{key, found->second.substr(comma + 2)}}, key);
}

// A console line is there exactly when its feature is on, and says what it should.
void check_count(const std::map<std::string, std::string>& values, const std::string& key, bool on,
                 std::optional<std::uint64_t> expected, Check& check) {
    const std::optional<std::uint64_t> said = leading_number(values, key);
    if (said.has_value() != on) check.fail(key + (on ? " missing from" : " on") + " the console");
    if (said && expected && *said != *expected) {
        check.fail(key + "=" + std::to_string(*said) + " where the module shows " + std::to_string(*expected));
    }
}

void check_arrangement_counts(const std::map<std::string, std::string>& values, const ModuleText& module,
                              const TrackerOptions& options, const Counted& counted, TrackerReport& report) {
    Check check(report);
    const bool chords = plays_chords(options);
    std::uint64_t ornamented = 0;
    std::uint64_t chord_cells = 0;
    for (const ModuleRow& row : module.rows) {
        ornamented += row[1].ornament != 0 ? 1 : 0;
        chord_cells += row[1].note >= 0 && !is_drum_alone(row[1].sample) ? 1 : 0;
    }
    check_count(values, "Chords", chords, std::nullopt, check);
    report.chords = leading_number(values, "Chords").value_or(0);
    report.ornaments = second_number(values, "Chords").value_or(0);
    if (chords && (report.chords < ornamented || report.chords > chord_cells)) {
        check.fail("Chords=" + std::to_string(report.chords) + " where voice 2 writes " + std::to_string(ornamented) +
                   " cells with an ornament and " + std::to_string(chord_cells) + " in all");
    }
    check_ornaments(module, options, report.ornaments, check);
    const bool drums = options.drums.on && !quellaro::takes_channel(options.channels, kDrumChannel);
    check_count(values, "Drum Hits", drums, report.drums_written, check);
    const std::optional<std::uint64_t> dropped = second_number(values, "Drum Hits");
    if (report.whole_song && dropped && report.drums_written + *dropped != report.drum_hits) {
        check.fail("Drum Hits of " + std::to_string(report.drums_written) + " written and " + std::to_string(*dropped) +
                   " dropped for " + std::to_string(report.drum_hits) + " in the song");
    }
    check_count(values, "Volume Changes", options.volumes, counted.volume_changes, check);
    check_count(values, "Bends", options.bends, counted.slides, check);
    check_count(values, "Pedal Held", options.pedal, report.whole_song ? std::optional<std::uint64_t>(counted.pedal_held) : std::nullopt,
                check);
}

// With instruments, each note heard on its own in the melody or bass voice
// shows its family's sample: one sample a family, and while the numbers last
// none shared by two.
void check_instrument_samples(const std::vector<SongNote>& notes, const ModuleText& module, const TrackerOptions& options,
                              Check& check) {
    if (!options.instruments) return;
    std::map<int, int> sample_of_family;
    std::map<int, int> family_of_sample;
    const bool numbers_left = ((module.samples >> 31) & 1u) == 0;
    for (const SongNote& note : notes) {
        if (!note.heard || note.unison || note.shared || note.voice >= kVoices || note.onset_row >= module.rows.size()) continue;
        if (note.voice == 1 && plays_chords(options)) continue;
        const ModuleCell& cell = module.rows[note.onset_row][note.voice];
        if (cell.note != shown_pitch(note.pitch) || is_drum_alone(cell.sample) || is_drum_over(cell.sample)) continue;
        const int sample = sample_of_family.try_emplace(note.family, cell.sample).first->second;
        const int family = family_of_sample.try_emplace(cell.sample, note.family).first->second;
        const std::string where = "row " + std::to_string(note.onset_row) + " voice " + std::to_string(note.voice + 1) + ": ";
        if (sample != cell.sample) {
            check.fail(where + "family " + std::to_string(note.family) + " in sample " + std::to_string(cell.sample) +
                       ", not its sample " + std::to_string(sample));
        } else if (family != note.family && numbers_left) {
            check.fail(where + "sample " + std::to_string(cell.sample) + " plays families " + std::to_string(family) +
                       " and " + std::to_string(note.family));
        }
    }
}

void check_written(const Conversion& conversion, const MidiFile& file, const TrackerOptions& options, const Taken& taken,
                   TrackerReport& report) {
    Check check(report);
    for (const std::string& problem : check_module(*conversion.module)) check.fail("module: " + problem);
    const std::optional<ModuleText> module = read_module(*conversion.module);
    if (!module) {
        check.fail("the module cannot be read back");
        return;
    }
    const auto values = console_values(conversion.console);
    const auto track_use = values.find("Track Use");
    report.tracks = track_use == values.end() ? std::string() : track_use->second;
    const auto instruments = values.find("Instruments");
    report.instruments = instruments == values.end() ? std::string() : instruments->second;
    report.rows_per_beat = leading_number(values, "Rows Per Beat").value_or(0);
    report.speed = module->speed;
    if (track_use == values.end() || report.rows_per_beat == 0) {
        check.fail("no Track Use or Rows Per Beat on the console");
        return;
    }
    const Grid grid{report.rows_per_beat, quellaro::ticks_per_quarter(file.division)};
    const SongFacts facts = song_facts(file, taken.tracks.size() == 1 ? taken.tracks[0] : 0);
    SongModel song = song_model(file, taken.tracks, options);
    std::vector<SongNote>& notes = song.notes;
    place_on_rows(notes, grid);
    find_unisons(notes);
    find_parts(notes);
    report.notes_taken = notes.size();
    const std::vector<DrumHit> hits = drum_hits(file, taken.tracks, options, grid);
    const std::map<std::uint64_t, DrumHit> kept = kept_hits(hits);
    const RowFacts row_facts{grid, song.levels, kept};
    const ModuleVoices voices(*module);
    NoteCheck notes_check(*module, voices, row_facts, notes, options, report);
    notes_check.run();
    CellCheck cells(*module, voices, row_facts, options, report);
    cells.run();
    check_instrument_samples(notes, *module, options, check);
    count_melody_and_bass(notes, voices, module->rows.size(), report);
    report.drum_hits = static_cast<std::uint64_t>(
        std::count_if(hits.begin(), hits.end(), [&](const DrumHit& hit) { return hit.row < module->rows.size(); }));
    report.tempo = quellaro::kDefaultTempo;
    for (const TempoChange& change : facts.tempo) {
        if (change.tick == 0 && !grid.ticks.smpte) report.tempo = change.tempo;
    }
    const int header_speed = options.speed ? *options.speed : speed_for(report.tempo, grid.rows_per_beat);
    if (module->speed != header_speed) {
        check.fail("Speed=" + std::to_string(module->speed) + " where the song starts at " + std::to_string(header_speed));
    }
    // A module of no song rows holds one empty row that plays nothing, at any speed.
    if (leading_number(values, "Rows") != 0u) check_speed(*module, facts, grid, options, report);
    check_choices(values, *module, facts, notes, grid.ticks, options, taken, report);
    check_module_rows(conversion, values, *module, notes_check, notes, row_facts, report);
    check_arrangement_counts(values, *module, options, Counted{cells.volume_changes(), cells.slides(), song.pedal_held}, report);
}

}  // namespace

std::optional<ModuleText> read_module(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.empty() || lines[0] != "[Module]") return std::nullopt;
    ModuleText module;
    module.patterns.resize(kMaxPatterns);
    std::size_t i = 1;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        if (!read_header_line(lines[i], module)) return std::nullopt;
    }
    module.ornaments.resize(kMaxOrnaments + 1);
    for (; i < lines.size(); ++i) {
        if (const auto sample = section_number(lines[i], "Sample", 31)) module.samples |= 1u << *sample;
        if (const auto ornament = section_number(lines[i], "Ornament", kMaxOrnaments); ornament && i + 1 < lines.size()) {
            auto values = ornament_in(lines[i + 1]);
            if (!values) return std::nullopt;
            module.ornaments[static_cast<std::size_t>(*ornament)] = std::move(*values);
        }
        const auto number = pattern_number(lines[i]);
        if (!number) continue;
        std::vector<ModuleRow>& pattern = module.patterns[static_cast<std::size_t>(*number)];
        for (++i; i < lines.size() && !lines[i].empty(); ++i) {
            const auto row = row_in(lines[i]);
            if (!row) return std::nullopt;
            pattern.push_back(*row);
        }
    }
    if (module.order.empty()) return std::nullopt;
    for (int p : module.order) {
        const std::vector<ModuleRow>& pattern = module.patterns[static_cast<std::size_t>(p)];
        if (pattern.empty()) return std::nullopt;
        module.rows.insert(module.rows.end(), pattern.begin(), pattern.end());
    }
    return module;
}

TrackerReport check_tracker_conversion(std::string_view midi_bytes, const TrackerOptions& options) {
    TrackerReport report;
    Check check(report);
    const Conversion conversion = convert(midi_bytes, options);
    MidiFile file;
    const bool loads = quellaro::load_midi_file(midi_bytes, file) == quellaro::LoadStatus::ok;
    const bool usable = loads && !file.tracks.empty() && quellaro::ticks_per_quarter(file.division).numerator > 0;
    const Taken taken = usable ? taken_tracks(file, taken_note_counts(file, options.channels), options) : Taken{};
    const bool refused = usable && taken.refused;
    report.converted = conversion.module.has_value();
    if (conversion.usage_error != refused) check.fail("a usage error, or none, against the tracks asked for");
    if (report.converted != (usable && !refused)) {
        check.fail(report.converted ? "a module from a file that gives none" : "no module from a file that gives one");
    }
    if (!report.converted) {
        if (!ends_with_failure_message(conversion.console) && conversion.errors.empty()) {
            check.fail("no module and no message saying why");
        }
        return report;
    }
    check_written(conversion, file, options, taken, report);
    return report;
}

}  // namespace checks
