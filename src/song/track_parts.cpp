/*
 * Builds one track's statistics and timing events from stretches of its bytes that can be walked
 * side by side. Guessed places become part starts, the first walks show what each stretch changes,
 * and those changes are chained in track order into the starts that the second walks count from.
 * Second walks overwrite the first in the same vector, so the chain must be complete before they
 * begin. The caller's timing list stays untouched until the join, so a fallback to scan_track adds
 * no event twice.
 */
#include "song/track_parts.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "song/shared_work.hpp"
#include "song/track_scan.hpp"

namespace quellaro {
namespace {

using namespace track_scan;

// The first event of a part and the running status there.
struct PartStart {
    std::size_t position = 0;
    std::uint8_t running_status = 0;
};

// The event where a walk from `from` is once it has read `warm_up` bytes; none if the track ends first.
std::optional<PartStart> settle_from(std::string_view track, std::size_t from, std::size_t warm_up) {
    TrackReader reader(track.substr(from));
    for (MidiEvent event; reader.position() < warm_up;) {
        if (!reader.next(event)) return std::nullopt;
    }
    return PartStart{from + reader.position(), reader.running_status()};
}

std::vector<PartStart> part_starts(std::string_view track, std::size_t parts, std::size_t warm_up) {
    std::vector<PartStart> starts{PartStart{}};
    for (std::size_t i = 1; i < parts; ++i) {
        // With 100000 bytes, 4 parts and a warm-up of 16384, the guesses are 25000, 50000 and
        // 75000, and the first of them settles at 41384 or a little after.
        const std::optional<PartStart> start = settle_from(track, track.size() / parts * i, warm_up);
        // Starts must strictly ascend and leave bytes for the last part. Two guesses can settle on
        // the same event, so fewer starts than `parts` may come back.
        if (start && start->position > starts.back().position && start->position < track.size()) starts.push_back(*start);
    }
    return starts;
}

// What one walk over a part found and where it left off.
struct PartWalk {
    NoteTables tables;
    TimingEvents timing;
    // Set but empty for an empty track name, which still counts as the first name.
    std::optional<std::string_view> name;
    // Counted from the part's own start after a first walk, from the track's start after a second.
    std::uint64_t end_tick = 0;
    std::uint32_t most = 0;
    std::uint64_t last_note_end = NoteScan<true>::kNone;
    ProgramsPlayed programs;
    bool whole = false;  // it ended at the part's end, not inside an event
    std::uint8_t running_status = 0;
};

PartWalk walk_part(std::string_view part, std::uint8_t running_status, const ScanSettings& settings,
                   const GridPeriod& period, const ScanStart& start, bool keeps_timing) {
    PartWalk walk;
    // Must be sized before the scan is built, which keeps a pointer to these places.
    walk.tables.places.assign(period.length, 0);
    SystemEvents system(part, keeps_timing ? &walk.timing : nullptr);
    NoteScan<true> scan(settings, period.length, walk.tables, system, start);
    TrackReader reader(part, running_status);
    reader.for_each_remaining_event(scan);
    walk.end_tick = scan.tick();
    walk.most = scan.most();
    walk.last_note_end = scan.last_note_end();
    walk.programs = scan.programs_played();
    walk.whole = !reader.cut();
    walk.running_status = reader.running_status();
    if (system.named()) walk.name = system.name();
    return walk;
}

// Tick and programs stay 0 as placeholders; a key still at kUnknownKey after the walk was neither
// started nor ended in the part.
ScanStart unknown_start() {
    ScanStart start;
    start.sounding.fill(ScanStart::kUnknownKey);
    return start;
}

// The start of the part after one that began at `start` and whose walk left `walk`.
ScanStart start_after(const ScanStart& start, const PartWalk& walk) {
    ScanStart next;
    for (std::size_t key = 0; key < next.sounding.size(); ++key) {
        const std::uint32_t left = walk.tables.sounding[key];
        next.sounding[key] = left == ScanStart::kUnknownKey ? start.sounding[key] : left;
    }
    for (std::size_t channel = 0; channel < kChannelCount; ++channel) {
        // Without a change in the part, the walk's current program is just the placeholder 0, so
        // the earlier one carries on.
        next.programs[channel] = walk.programs.changed(channel) ? walk.programs.current(channel) : start.programs[channel];
    }
    next.tick = start.tick + walk.end_tick;
    return next;
}

// The parts' counts as one track's.
TrackInfo join_parts(std::vector<PartWalk>& walks, const ScanSettings& settings, const GridPeriod& period,
                     TimingEvents* timing) {
    NoteTables tables;
    tables.starts.fill(0);
    // The last walk began with the keys held over from earlier parts, so its table is the state at
    // the track's end.
    tables.sounding = walks.back().tables.sounding;
    tables.places.assign(period.length, 0);
    TrackInfo info;
    ProgramsPlayed programs;
    bool named = false;
    for (const PartWalk& walk : walks) {
        for (std::size_t key = 0; key < tables.starts.size(); ++key) tables.starts[key] += walk.tables.starts[key];
        // Places add up across parts because each counted walk starts at its true tick: with a
        // period of 4320, a part from tick 10000 starts at place 1360.
        for (std::size_t place = 0; place < tables.places.size(); ++place) tables.places[place] += walk.tables.places[place];
        if (!named && walk.name) info.name = *walk.name;
        named = named || walk.name;
        info.most_at_once = std::max(info.most_at_once, walk.most);
        // A part that ended no taken note keeps the earlier part's value.
        if (walk.last_note_end != NoteScan<true>::kNone) info.last_note_end = walk.last_note_end;
        programs.add(walk.programs);
        if (timing != nullptr) timing->add_all(walk.timing);
    }
    info.end_tick = walks.back().end_tick;
    // Comes after the loop, as a taken note still sounding moves last_note_end to the track's end.
    add_key_counts(tables, settings.channels, kAllChannels, info.end_tick, info);
    info.on_grid = on_grid_of(tables.places, period);
    info.programs = programs.found();
    return info;
}

}  // namespace

TrackInfo scan_track_in_parts(std::string_view track, const ScanSettings& settings, TimingEvents* timing,
                              const PartsPlan& plan, std::size_t* parts_walked) {
    if (parts_walked != nullptr) *parts_walked = 1;
    const GridPeriod period = grid_period(settings.ticks, track.size());
    const std::vector<PartStart> starts = part_starts(track, plan.parts, plan.warm_up);
    const std::size_t count = starts.size();
    // A period length of 0 gives no places to count by, and a single start leaves nothing to
    // split.
    if (period.length == 0 || count < 2) return scan_track(track, settings, timing);
    const auto part = [&](std::size_t i) {
        const std::size_t end = i + 1 < count ? starts[i + 1].position : track.size();
        return track.substr(starts[i].position, end - starts[i].position);
    };
    const std::size_t threads = std::min(plan.threads, count - 1);

    // First walks: the first part's from the track's start, the others' (but
    // the last's, which no part follows) to learn what they leave.
    std::vector<PartWalk> walks(count);
    share_work(count - 1, threads, [&](std::size_t i) {
        walks[i] = walk_part(part(i), starts[i].running_status, settings, period, i == 0 ? ScanStart{} : unknown_start(),
                             i == 0);
    });
    // The first part starts at a true event, so each join that holds proves the next start true as
    // well.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (!walks[i].whole || walks[i].running_status != starts[i + 1].running_status) {
            return scan_track(track, settings, timing);
        }
    }
    std::vector<ScanStart> known(count);
    // Runs in order: a key untouched through several parts takes its state from the nearest
    // earlier part that set it.
    for (std::size_t i = 1; i < count; ++i) known[i] = start_after(known[i - 1], walks[i - 1]);

    // Second walks, from the starts now known.
    share_work(count - 1, threads, [&](std::size_t j) {
        const std::size_t i = j + 1;
        walks[i] = walk_part(part(i), starts[i].running_status, settings, period, known[i], true);
    });
    if (parts_walked != nullptr) *parts_walked = count;
    return join_parts(walks, settings, period, timing);
}

}  // namespace quellaro
