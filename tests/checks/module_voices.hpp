// What the music check reads in a module, shared by its parts: names and
// volumes as the module shows them, the drum samples, the console's values,
// the broken promises collected, and what each voice plays row by row.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/module_text.hpp"
#include "checks/song_model.hpp"
#include "checks/tracker_checks.hpp"

namespace checks::music {

constexpr int kMaxOrnaments = 15;
constexpr std::size_t kMaxProblems = 40;  // enough to see a fault; the rest only adds noise
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// The name a pitch gets in the module: octaves below 1 and above 8 do not exist there.
inline int shown_pitch(int pitch) {
    const int octave = std::clamp(pitch / 12 - 1, 1, 8);
    return (octave + 1) * 12 + pitch % 12;
}

inline int volume_for(int velocity) { return (std::min(velocity, 127) * 15 + 126) / 127; }

// Frames per row nearest to a tempo at a grid: a beat lasts tempo / 20000
// frames at 50 a second, halves rounded up.
inline int speed_for(std::uint32_t tempo, std::uint64_t rows_per_beat) {
    const std::uint64_t twice = 2 * std::uint64_t{tempo} / (20000 * rows_per_beat);
    return static_cast<int>(std::clamp<std::uint64_t>((twice + 1) / 2, 1, 255));
}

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

inline std::map<std::string, std::string> console_values(const std::string& console) {
    std::map<std::string, std::string> values;
    for (std::string_view line : lines_of(console)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) values[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    return values;
}

// The leading whole number of a console value.
inline std::optional<std::uint64_t> leading_number(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    const std::string& text = found->second;
    std::size_t digits = 0;
    while (digits < text.size() && digits < 18 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    return std::stoull(text.substr(0, digits));
}

inline std::string printable_name(std::string_view text) {
    std::string out(text.substr(0, quellaro::kMaxTitleLength));
    for (char& c : out) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return out;
}

inline std::string note_text(int note) {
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

inline bool is_drum_alone(int sample) { return sample >= kFirstDrumSample && sample < kFirstDrumSample + 2 * kDrumKinds && sample % 2 == 0; }
inline bool is_drum_over(int sample) { return sample > kFirstDrumSample && sample <= kFirstDrumSample + 2 * kDrumKinds && sample % 2 == 1; }
inline int kind_of_sample(int sample) { return (sample - kFirstDrumSample) / 2; }

// The note a hit alone strikes: its tone is heard in the kick and the toms.
inline int drum_note(const DrumHit& hit) { return hit.kind == 0 ? 48 : hit.kind == 2 ? hit.key + 12 : 60; }

inline bool plays_chords(const TrackerOptions& options) {
    return options.voices == quellaro::VoiceRule::parts && options.chords != quellaro::ChordRule::drop;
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

}  // namespace checks::music
