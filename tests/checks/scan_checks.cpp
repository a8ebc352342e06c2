/*
 * Judges scan_track by running it beside a plain replay of the decoded events and reporting where
 * the two disagree. check_scan loops over settings and gets a TrackInfo, and timing events if
 * asked for, from each side. The replay walks the events once, adding up the tick, while Polyphony
 * holds the keys that sound. scan_differences then names the fields that differ, and check_scan
 * turns each name into a problem.
 */
#include "checks/scan_checks.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "midi/track_decoder.hpp"

namespace checks {
namespace {

using namespace quellaro;

// The keys sounding, per channel and pitch, for the most at once. A key
// struck again while it sounds is one note struck again, and one note-off
// ends it.
class Polyphony {
public:
    // The early return keeps a restruck key at one count, so total_ stays the number of true
    // entries in sounding_. The channel is used as an index unchecked and must be below
    // kChannelCount.
    void start(const MidiEvent& event) {
        bool& key = sounding_[index(event)];
        if (key) return;
        key = true;
        ++per_channel_[static_cast<std::size_t>(event.channel)];
        most_ = std::max(most_, ++total_);
    }
    // False for a note-off of a key that does not sound.
    bool end(const MidiEvent& event) {
        bool& key = sounding_[index(event)];
        if (!key) return false;
        key = false;
        --per_channel_[static_cast<std::size_t>(event.channel)];
        --total_;
        return true;
    }
    bool any_sounding(ChannelMask channels) const {
        for (std::size_t c = 0; c < kChannelCount; ++c) {
            if (per_channel_[c] > 0 && takes_channel(channels, static_cast<std::int32_t>(c))) return true;
        }
        return false;
    }
    // Covers all channels together, taken or not, since the replay passes in every note.
    std::uint32_t most() const { return most_; }

private:
    static std::size_t index(const MidiEvent& event) {
        return static_cast<std::size_t>(event.channel) * kPitchCount + static_cast<std::size_t>(event.data1 & 0x7F);
    }
    std::array<bool, kChannelCount * kPitchCount> sounding_{};
    std::array<std::uint32_t, kChannelCount> per_channel_{};  // keys sounding in each channel
    std::uint32_t total_ = 0;
    std::uint32_t most_ = 0;
};

// note_ons, lowest and highest take in notes of any channel; taken_notes and on_grid only those of
// the channels in the settings. `tick` must already include the event's own delta.
void count_note_start(const MidiEvent& event, std::uint64_t tick, const ScanSettings& settings, TrackInfo& info) {
    ++info.note_ons[static_cast<std::size_t>(event.channel)];
    // A negative lowest means no note so far; without this test min would keep it for good.
    info.lowest = info.lowest < 0 ? event.data1 : std::min(info.lowest, event.data1);
    info.highest = std::max(info.highest, event.data1);
    if (!takes_channel(settings.channels, event.channel)) return;
    ++info.taken_notes;
    for (std::size_t i = 0; i < kGridCandidates.size(); ++i) {
        // Each grid is counted on its own, so one note may add to several.
        info.on_grid[i] += starts_on_row(tick, kGridCandidates[i], settings.ticks) ? 1 : 0;
    }
}

bool same_timing_event(const TimingEvent& a, const TimingEvent& b) {
    return a.kind == b.kind && a.tick == b.tick && a.tempo == b.tempo &&
           a.signature.numerator == b.signature.numerator &&
           a.signature.denominator_power == b.signature.denominator_power;
}

// Divisions besides the file's own: small and odd ones, 0, SMPTE at each
// frame rate, and drop frame with ticks per frame that make the grid period
// too long to count by place.
constexpr std::uint16_t kDivisions[] = {1, 7, 96, 480, 0, 0xE850, 0xE728, 0xE304, 0xE3FF, 0xE2FF};
// check_scan uses all four with the file's division, and one, picked by index, with each of the
// others.
constexpr ChannelMask kChannelSets[] = {kAllButDrums, kAllChannels, 0x0001, 0x0000};

}  // namespace

TrackInfo reference_scan_track(std::string_view track, const ScanSettings& settings, TimingEvents* timing) {
    return reference_scan_events(track, decode_track(track), settings, timing);
}

TrackInfo reference_scan_events(std::string_view track, const std::vector<MidiEvent>& events,
                                const ScanSettings& settings, TimingEvents* timing) {
    TrackInfo info;
    Polyphony polyphony;
    bool named = false;
    for (const MidiEvent& event : events) {
        // Added before the event is handled, so that end_tick is the event's own time below and
        // the track's length after the loop. A negative delta counts as 0.
        info.end_tick += static_cast<std::uint32_t>(std::max(event.delta, 0));
        if (is_note_start(event)) {
            count_note_start(event, info.end_tick, settings, info);
            polyphony.start(event);
        } else if (is_note_end(event)) {
            // end() must stand first: it also clears the key, and has to do so for channels not
            // taken, or most_at_once could come out too high. A note-off that ends nothing leaves
            // last_note_end alone.
            if (polyphony.end(event) && takes_channel(settings.channels, event.channel)) {
                info.last_note_end = info.end_tick;
            }
        } else if (event.kind == kSystem) {
            TimingEvent found;
            if (timing != nullptr && read_timing_event(track, event, info.end_tick, found)) timing->add(found);
            // Only the first name found counts. A flag records it rather than a test for empty
            // text, so an empty name would hold its place too.
            const auto name = named ? std::nullopt : track_name_of(track, event);
            if (name) {
                info.name = *name;
                named = true;
            }
        }
    }
    // Only taken channels are asked about; a key left sounding elsewhere does not move
    // last_note_end.
    if (polyphony.any_sounding(settings.channels)) info.last_note_end = info.end_tick;  // notes that never end
    info.most_at_once = polyphony.most();
    return info;
}

// Both scans must have read the same buffer: equal names from two copies of a track count as a
// difference.
std::vector<std::string> scan_differences(const TrackInfo& a, const TrackInfo& b) {
    std::vector<std::string> fields;
    // The name must be the same bytes of the track, not only equal text.
    if (a.name.data() != b.name.data() || a.name.size() != b.name.size()) fields.push_back("name");
    if (a.note_ons != b.note_ons) fields.push_back("note_ons");
    if (a.lowest != b.lowest) fields.push_back("lowest");
    if (a.highest != b.highest) fields.push_back("highest");
    if (a.most_at_once != b.most_at_once) fields.push_back("most_at_once");
    if (a.end_tick != b.end_tick) fields.push_back("end_tick");
    if (a.taken_notes != b.taken_notes) fields.push_back("taken_notes");
    if (a.on_grid != b.on_grid) fields.push_back("on_grid");
    if (a.last_note_end != b.last_note_end) fields.push_back("last_note_end");
    return fields;
}

void check_scan(std::string_view track, std::uint16_t division, const std::string& where,
                std::vector<std::string>& problems) {
    std::vector<std::uint16_t> divisions = {division};
    // The file's division stays at index 0, which the loop below relies on to give it every
    // channel set.
    divisions.insert(divisions.end(), std::begin(kDivisions), std::end(kDivisions));
    for (std::size_t i = 0; i < divisions.size(); ++i) {
        // The file's division with every channel set, the others with one set each.
        for (std::size_t c = 0; c < std::size(kChannelSets); ++c) {
            // Index 6, for instance, runs only with set 6 % 4 = 2. That makes 4 scans for the
            // file's division and 1 for each of the ten others, 14 in all.
            if (i > 0 && c != i % std::size(kChannelSets)) continue;
            const ScanSettings settings{kChannelSets[c], ticks_per_quarter(divisions[i])};
            TimingEvents timing, reference_timing;
            // For i > 0, c is i % 4 and has the parity of i, so the sum is even and timing is on.
            // The null pointer is tried with the file's division and sets 1 and 3; both lists then
            // stay empty and compare equal.
            const bool with_timing = (i + c) % 2 == 0;
            const TrackInfo info = scan_track(track, settings, with_timing ? &timing : nullptr);
            const TrackInfo expected = reference_scan_track(track, settings, with_timing ? &reference_timing : nullptr);
            const std::string setting = where + "division " + std::to_string(divisions[i]) + " channels " +
                                        std::to_string(kChannelSets[c]) + ": scan_track differs from the reference in ";
            for (const std::string& field : scan_differences(info, expected)) problems.push_back(setting + field);
            const std::vector<TimingEvent> events = timing.in_time_order();
            const std::vector<TimingEvent> expected_events = reference_timing.in_time_order();
            // Given both ends of both lists, std::equal also returns false when their lengths
            // differ.
            if (!std::equal(events.begin(), events.end(), expected_events.begin(), expected_events.end(),
                            same_timing_event) ||
                timing.overflowed() != reference_timing.overflowed()) {
                problems.push_back(setting + "the timing events");
            }
        }
    }
}

}  // namespace checks
