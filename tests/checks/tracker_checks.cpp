#include "checks/tracker_checks.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

#include "app/tracker_conversion.hpp"
#include "checks/conversion_checks.hpp"
#include "checks/module_checker.hpp"
#include "midi/midi_file.hpp"
#include "song/song_info.hpp"
#include "midi/track_decoder.hpp"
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
    const auto volume = digit_in(text[7], kHex);
    const auto high = digit_in(text[11], kHex);
    const auto low = digit_in(text[12], kHex);
    if (!note || !sample || !volume || !high || !low) return std::nullopt;
    cell.note = *note;
    cell.sample = *sample;
    cell.volume = *volume;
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
    bool duplicate = false;  // struck again at its own tick: one key, not two notes
    std::uint64_t onset_row = 0;
    std::uint64_t release_row = 0;  // the end's row, or the next one for a note that ends on its onset row
    bool written = false;
    bool cut = false;  // its voice shows a new note before its end
};

struct TempoChange {
    std::uint64_t tick = 0;
    std::uint32_t tempo = 0;
};

// What the check needs of every track besides the converted one's notes.
struct SongFacts {
    std::vector<std::uint64_t> taken_notes;  // per track
    std::vector<TempoChange> tempo;          // in time order
    std::optional<std::string_view> first_name;  // the first track-name event of track 0
};

SongFacts song_facts(const MidiFile& file, ChannelMask channels, std::size_t converted) {
    SongFacts facts;
    for (std::size_t i = 0; i < file.tracks.size(); ++i) {
        const std::string_view data = quellaro::track_data(file, file.tracks[i]);
        const bool timing = file.format != 2 || i == converted;
        std::uint64_t tick = 0;
        std::uint64_t notes = 0;
        quellaro::TrackReader reader(data);
        for (MidiEvent event; reader.next(event);) {
            tick += static_cast<std::uint32_t>(std::max(event.delta, 0));
            notes += quellaro::is_note_start(event) && quellaro::takes_channel(channels, event.channel) ? 1 : 0;
            if (i == 0 && !facts.first_name && is_meta(event, 0x03)) facts.first_name = payload_of(data, event);
            const std::string_view tempo = payload_of(data, event);
            if (!timing || !is_meta(event, 0x51) || tempo.size() < 3) continue;
            const std::uint32_t value = (static_cast<std::uint32_t>(static_cast<unsigned char>(tempo[0])) << 16) |
                                        (static_cast<std::uint32_t>(static_cast<unsigned char>(tempo[1])) << 8) |
                                        static_cast<unsigned char>(tempo[2]);
            if (value > 0) facts.tempo.push_back(TempoChange{tick, value});  // a tempo of 0 plays nothing: ignored
        }
        facts.taken_notes.push_back(notes);
    }
    std::stable_sort(facts.tempo.begin(), facts.tempo.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    return facts;
}

// The taken notes of a track with their ends: within a tick, notes end
// before notes start; a note-off ends the sounding note of its channel and
// pitch (or, found none, one that starts at its tick), a key struck again
// ends the note it strikes, and the track's end ends the rest.
std::vector<SongNote> song_notes(std::string_view data, ChannelMask channels) {
    std::vector<SongNote> notes;
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    constexpr std::size_t kMaxHeld = 4096;  // events of one tick the conversion holds at most
    std::array<std::size_t, quellaro::kPitchCount> sounding;  // the note each key sounds, if any
    sounding.fill(kNone);
    struct Held {
        std::int32_t channel, pitch, velocity;
    };
    std::vector<Held> starts;  // the note-ons of the current tick
    std::vector<Held> ends;    // its note-offs that found no note sounding before it
    std::uint64_t tick = 0;
    const auto end_note = [&](std::int32_t channel, std::int32_t pitch) {
        std::size_t& note = sounding[static_cast<std::size_t>(pitch)];
        if (note == kNone || notes[note].channel != channel) return false;
        notes[note].end = tick;
        note = kNone;
        return true;
    };
    const auto start_held = [&] {
        for (const Held& held : starts) {
            std::size_t& note = sounding[static_cast<std::size_t>(held.pitch)];
            if (note != kNone) {
                notes[note].end = tick;
                notes[note].duplicate = notes[note].start == tick;
            }
            note = notes.size();
            notes.push_back(SongNote{tick, tick, held.pitch, held.channel, held.velocity});
        }
        for (const Held& held : ends) end_note(held.channel, held.pitch);
        starts.clear();
        ends.clear();
    };
    quellaro::TrackReader reader(data);
    for (MidiEvent event; reader.next(event);) {
        if (event.delta > 0) start_held();
        tick += static_cast<std::uint32_t>(std::max(event.delta, 0));
        if (!quellaro::takes_channel(channels, event.channel) || event.data1 < 0 || event.data1 > 127) continue;
        const Held held{event.channel, event.data1, event.data2};
        if (quellaro::is_note_start(event)) {
            starts.push_back(held);
            if (starts.size() == kMaxHeld) start_held();
        } else if (quellaro::is_note_end(event) && !end_note(held.channel, held.pitch) && !starts.empty() &&
                   ends.size() < kMaxHeld) {
            ends.push_back(held);
        }
    }
    start_held();
    for (std::size_t note : sounding) {
        if (note != kNone) notes[note].end = tick;
    }
    return notes;
}

void place_on_rows(std::vector<SongNote>& notes, const Grid& grid) {
    for (SongNote& note : notes) {
        note.onset_row = grid.row_of(note.start);
        const std::uint64_t end_row = grid.row_of(note.end);
        note.release_row = end_row > note.onset_row ? end_row : note.onset_row + 1;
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

// The converted track's notes against the module's rows.
class NoteCheck {
public:
    NoteCheck(const ModuleText& module, std::vector<SongNote>& notes, bool volumes, TrackerReport& report)
        : module_(module), notes_(notes), volumes_(volumes), report_(report), check_(report) {
        next_event_.resize(module.rows.size());
        std::array<std::uint64_t, kVoices> next{kNever, kNever, kNever};
        for (std::size_t r = module.rows.size(); r-- > 0;) {
            next_event_[r] = next;
            for (std::size_t v = 0; v < kVoices; ++v) {
                if (module.rows[r][v].note != ModuleCell::kEmpty) next[v] = r;
            }
        }
    }

    void run() {
        std::size_t first = 0;
        for (std::uint64_t r = 0; r < module_.rows.size(); ++r) {
            std::size_t last = first;
            while (last < notes_.size() && notes_[last].onset_row == r) ++last;
            check_row(r, first, last);
            first = last;
        }
        report_.notes_written = cells_;
    }

    std::uint64_t missing() const { return missing_; }
    std::uint64_t surely_cut() const { return surely_cut_; }
    std::uint64_t maybe_cut() const { return maybe_cut_; }

private:
    struct Fit {
        bool end = false;
        bool cut = false;  // the end shown is a new note before the note's own end
        bool volume = false;
    };

    // The next row after `row` where voice `v` holds a note or a release.
    std::uint64_t next_event(std::uint64_t row, std::size_t v) const { return next_event_[row][v]; }

    Fit fit(std::uint64_t row, std::size_t v, const SongNote& note) const {
        const ModuleCell& cell = module_.rows[row][v];
        const std::uint64_t k = next_event(row, v);
        Fit fit;
        fit.volume = volumes_ ? cell.volume == volume_for(note.velocity) : cell.volume == 0;
        if (k < note.release_row) {
            fit.end = module_.rows[k][v].note >= 0;  // cut by a new note; a release there ends it early
            fit.cut = fit.end;
        } else {
            fit.end = k == note.release_row || note.release_row >= module_.rows.size();
        }
        return fit;
    }

    void check_row(std::uint64_t row, std::size_t first, std::size_t last) {
        std::map<int, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> by_name;  // voices, notes
        for (std::size_t v = 0; v < kVoices; ++v) {
            const ModuleCell& cell = module_.rows[row][v];
            if (cell.note >= 0) {
                by_name[cell.note].first.push_back(v);
                ++cells_;
            }
            if (cell.note >= 0 && cell.sample != 1) check_.fail(where(row, v) + "a note without sample 1");
            if (cell.note < 0 && (cell.sample != 0 || cell.volume != 0)) check_.fail(where(row, v) + "a sample or volume without a note");
        }
        for (std::size_t n = first; n < last; ++n) by_name[shown_pitch(notes_[n].pitch)].second.push_back(n);
        for (auto& [name, group] : by_name) match(row, name, group.first, group.second);
    }

    // Pairs the voices showing one name on a row with the notes of that name
    // starting there, so that every voice shows its note's end and volume.
    void match(std::uint64_t row, int name, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes) {
        if (voices.size() > notes.size()) {
            report_.false_cells += voices.size() - notes.size();
            check_.fail("row " + std::to_string(row) + ": " + std::to_string(voices.size() - notes.size()) + " cell(s) of " +
                        note_text(name) + " where no such note starts");
        }
        missing_ += notes.size() > voices.size() ? notes.size() - voices.size() : 0;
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
    }

    bool augment(std::uint64_t row, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes,
                 std::size_t c, std::vector<bool>& seen, std::vector<std::size_t>& voice_of,
                 std::vector<std::size_t>& note_of) const {
        // A note whose own end the voice shows comes before one it would
        // show cut; of two alike, the later struck the key last.
        for (const bool cut : {false, true}) {
            for (std::size_t n = notes.size(); n-- > 0;) {
                const Fit f = fit(row, voices[c], notes_[notes[n]]);
                if (seen[n] || !f.end || !f.volume || f.cut != cut) continue;
                seen[n] = true;
                if (voice_of[n] == kVoices || augment(row, voices, notes, voice_of[n], seen, voice_of, note_of)) {
                    voice_of[n] = c;
                    note_of[c] = n;
                    return true;
                }
            }
        }
        return false;
    }

    // Counts the written note's end and reports what it does not show.
    void settle(std::uint64_t row, std::size_t v, SongNote& note) {
        note.written = true;
        const Fit f = fit(row, v, note);
        const std::uint64_t k = next_event(row, v);
        const bool new_note_next = k != kNever && module_.rows[k][v].note >= 0;
        note.cut = f.end && k < note.release_row;
        surely_cut_ += note.cut ? 1 : 0;
        maybe_cut_ += k == note.release_row && new_note_next ? 1 : 0;
        const std::uint64_t end_row = note.cut ? k : note.release_row;
        if (end_row < module_.rows.size()) {
            ++report_.ends_due;
            report_.ends_marked += f.end ? 1 : 0;
        }
        if (!f.end) {
            check_.fail(where(row, v) + note_text(note.pitch) + " should end on row " + std::to_string(note.release_row) +
                        (k == kNever ? std::string(", its voice shows nothing after it")
                                     : ", its voice shows " + note_text(module_.rows[k][v].note) + " on row " + std::to_string(k)));
        }
        if (!f.volume) {
            check_.fail(where(row, v) + note_text(note.pitch) + " of velocity " + std::to_string(note.velocity) +
                        " with volume " + std::to_string(module_.rows[row][v].volume));
        }
    }

    static std::string where(std::uint64_t row, std::size_t v) {
        return "row " + std::to_string(row) + " voice " + std::to_string(v + 1) + ": ";
    }

    const ModuleText& module_;
    std::vector<SongNote>& notes_;
    bool volumes_;
    TrackerReport& report_;
    Check check_;
    std::vector<std::array<std::uint64_t, kVoices>> next_event_;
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

// The melody and bass of the song: each note against the notes sounding
// when it starts and those that start later on its row, which the module
// plays together with it; the highest of them is melody and, of two or
// more, the lowest is bass. A key struck twice at one tick counts once.
void count_melody_and_bass(const std::vector<SongNote>& notes, TrackerReport& report) {
    std::vector<std::size_t> by_end;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (!notes[i].duplicate) by_end.push_back(i);
    }
    const auto end_of = [&](std::size_t i) { return std::max(notes[i].end, notes[i].start + 1); };
    std::stable_sort(by_end.begin(), by_end.end(), [&](std::size_t a, std::size_t b) { return end_of(a) < end_of(b); });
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
        const bool chord = sounding.total() + later_on_row.total() >= 2;
        for (std::size_t i = first; i < last; ++i) {
            const SongNote& note = notes[i];
            if (note.duplicate) continue;
            if (note.pitch == highest) {
                ++report.melody_notes;
                report.melody_written += note.written ? 1 : 0;
            }
            if (chord && note.pitch == lowest) {
                ++report.bass_notes;
                report.bass_written += note.written ? 1 : 0;
            }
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
            if (cell.effect == ModuleCell::kNoEffect) continue;
            if (cell.effect != kSetSpeed) check.fail("row " + std::to_string(r) + ": an effect other than set-speed");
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

std::size_t busiest(const std::vector<std::uint64_t>& taken_notes) {
    return static_cast<std::size_t>(std::max_element(taken_notes.begin(), taken_notes.end()) - taken_notes.begin());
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
                   const TrackerOptions& options, TrackerReport& report) {
    Check check(report);
    const std::size_t track = options.track_choice == quellaro::TrackChoice::listed ? options.tracks[0] : busiest(facts.taken_notes);
    if (report.track != track) check.fail("Track Use=" + std::to_string(report.track) + ", not " + std::to_string(track));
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

// The rows the module should hold: up to the last release of a note that
// was not cut, and that release's row. Notes that start past the module's
// last row count with their own releases.
std::uint64_t song_rows(const std::vector<SongNote>& notes, std::uint64_t module_rows) {
    std::uint64_t rows = 0;
    for (const SongNote& note : notes) {
        if ((note.written && !note.cut) || note.onset_row >= module_rows) rows = std::max(rows, note.release_row + 1);
    }
    return rows;
}

void check_module_rows(const Conversion& conversion, const std::map<std::string, std::string>& values,
                       const ModuleText& module, const NoteCheck& notes_check, const std::vector<SongNote>& notes,
                       TrackerReport& report) {
    Check check(report);
    const std::uint64_t rows = leading_number(values, "Rows").value_or(kNever);
    const bool empty_module = rows == 0 && module.rows.size() == 1 && is_empty_row(module.rows[0]);
    if (rows != module.rows.size() && !empty_module) {
        check.fail("Rows=" + std::to_string(rows) + " for " + std::to_string(module.rows.size()) + " rows in play order");
    }
    report.rows = rows;
    if (leading_number(values, "Notes Written") != report.notes_written) check.fail("Notes Written is not the note cells' count");
    const std::uint64_t never_written = leading_number(values, "Notes Never Written").value_or(kNever);
    if (never_written != notes_check.missing()) {
        check.fail("Notes Never Written=" + std::to_string(never_written) + " for " +
                   std::to_string(notes_check.missing()) + " notes missing from their onset rows");
    }
    const std::uint64_t expected = song_rows(notes, module.rows.size());
    report.whole_song = rows == expected;
    const bool full = module.order.size() == kMaxOrder ||
                      std::count_if(module.patterns.begin(), module.patterns.end(),
                                    [](const std::vector<ModuleRow>& p) { return !p.empty(); }) ==
                          static_cast<std::ptrdiff_t>(kMaxPatterns);
    const bool cut_said = conversion.errors.find("quellaro: ") != std::string::npos;
    if (!report.whole_song && !(rows < expected && full && cut_said)) {
        check.fail("the module ends after " + std::to_string(rows) + " rows, the song after " + std::to_string(expected));
    }
    const std::uint64_t cut = leading_number(values, "Notes Cut").value_or(kNever);
    if (report.whole_song && (cut < notes_check.surely_cut() || cut > notes_check.surely_cut() + notes_check.maybe_cut())) {
        check.fail("Notes Cut=" + std::to_string(cut) + " where the voices show " + std::to_string(notes_check.surely_cut()) +
                   " to " + std::to_string(notes_check.surely_cut() + notes_check.maybe_cut()));
    }
}

void check_written(const Conversion& conversion, const MidiFile& file, const TrackerOptions& options,
                   TrackerReport& report) {
    Check check(report);
    for (const std::string& problem : check_module(*conversion.module)) check.fail("module: " + problem);
    const std::optional<ModuleText> module = read_module(*conversion.module);
    if (!module) {
        check.fail("the module cannot be read back");
        return;
    }
    const auto values = console_values(conversion.console);
    report.track = static_cast<std::size_t>(leading_number(values, "Track Use").value_or(kNever));
    report.rows_per_beat = leading_number(values, "Rows Per Beat").value_or(0);
    report.speed = module->speed;
    if (report.track >= file.tracks.size() || report.rows_per_beat == 0) {
        check.fail("no Track Use or Rows Per Beat on the console");
        return;
    }
    const Grid grid{report.rows_per_beat, quellaro::ticks_per_quarter(file.division)};
    const SongFacts facts = song_facts(file, options.channels, report.track);
    std::vector<SongNote> notes = song_notes(quellaro::track_data(file, file.tracks[report.track]), options.channels);
    place_on_rows(notes, grid);
    report.notes_taken = notes.size();
    report.notes_doubled = static_cast<std::uint64_t>(
        std::count_if(notes.begin(), notes.end(), [](const SongNote& note) { return note.duplicate; }));
    NoteCheck notes_check(*module, notes, options.volumes, report);
    notes_check.run();
    count_melody_and_bass(notes, report);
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
    check_choices(values, *module, facts, notes, grid.ticks, options, report);
    check_module_rows(conversion, values, *module, notes_check, notes, report);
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
    for (; i < lines.size(); ++i) {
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
    const bool track_past_end = usable && options.track_choice == quellaro::TrackChoice::listed && options.tracks.back() >= file.tracks.size();
    report.converted = conversion.module.has_value();
    if (conversion.usage_error != track_past_end) check.fail("a usage error, or none, against the track asked for");
    if (report.converted != (usable && !track_past_end)) {
        check.fail(report.converted ? "a module from a file that gives none" : "no module from a file that gives one");
    }
    if (!report.converted) {
        if (!ends_with_failure_message(conversion.console) && conversion.errors.empty()) {
            check.fail("no module and no message saying why");
        }
        return report;
    }
    check_written(conversion, file, options, report);
    return report;
}

}  // namespace checks
