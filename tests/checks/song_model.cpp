#include "checks/song_model.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "rows/drums.hpp"
#include "song/song_info.hpp"

namespace checks::music {

bool is_meta(const MidiEvent& event, int type) {
    return event.kind == quellaro::kSystem && event.channel == 0x0F && event.data1 == type;
}

std::string_view payload_of(std::string_view track, const MidiEvent& event) {
    return track.substr(event.payload_position, event.payload_length);
}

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
            case SongEvent::Kind::program:
                break;  // stamped on the starts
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

}  // namespace checks::music
