/*
 * Walks a track's MIDI events once to gather its name, length, note statistics and timing events,
 * and turns the division field into an exact tick fraction. A full scan passes note events through
 * the scan tables and then condenses them into a TrackInfo, while the outline scan skips the
 * notes. Tempo and time-signature events go to a caller's TimingEvents, which is filled in track
 * order and sorted by tick only when read out.
 */
#include "song/song_info.hpp"

#include <algorithm>
#include <bitset>
#include <iterator>
#include <numeric>
#include <vector>

#include "midi/byte_reader.hpp"
#include "song/track_scan.hpp"

namespace quellaro {
namespace {

constexpr std::int32_t kMetaTrackName = 0x03;
constexpr std::int32_t kMetaTempo = 0x51;
constexpr std::int32_t kMetaTimeSignature = 0x58;
constexpr std::uint16_t kSmpteFlag = 0x8000;
constexpr std::uint32_t kDropFrameRate = 29;  // stands for 30000/1001 frames a second

bool is_meta(const MidiEvent& event, std::int32_t type) {
    return event.kind == kSystem && event.channel == 0x0F && event.data1 == type;
}

// The start is clamped because substr throws when it lies past the end; substr itself shortens a
// length that overruns. The result points into the track's bytes, so these must outlive it.
std::string_view payload(std::string_view track, const MidiEvent& event) {
    return track.substr(std::min<std::size_t>(event.payload_position, track.size()), event.payload_length);
}

// The three bytes are big-endian: 07 A1 20 gives 500000. Further bytes are ignored.
bool read_tempo(std::string_view bytes, std::uint32_t& tempo) {
    ByteReader reader(bytes);
    std::uint8_t b0 = 0, b1 = 0, b2 = 0;
    if (!reader.read_u8(b0) || !reader.read_u8(b1) || !reader.read_u8(b2)) return false;
    tempo = (std::uint32_t{b0} << 16) | (std::uint32_t{b1} << 8) | b2;
    return tempo > 0;
}

// Only the first two bytes matter: 6/8 arrives as 6 and 3. On failure `signature` keeps its old
// value.
bool read_time_signature(std::string_view bytes, TimeSignature& signature) {
    ByteReader reader(bytes);
    std::uint8_t numerator = 0, power = 0;
    if (!reader.read_u8(numerator) || !reader.read_u8(power)) return false;
    if (numerator == 0 || power > 6) return false;  // no bar, or a note shorter than a 64th
    signature = TimeSignature{numerator, power};
    return true;
}

}  // namespace

// `found` is reset and given its tick even when the result is false, so use it only after true. A
// tempo event keeps the default kind.
bool read_timing_event(std::string_view track, const MidiEvent& event, std::uint64_t tick, TimingEvent& found) {
    found = TimingEvent{};
    found.tick = tick;
    if (is_meta(event, kMetaTempo)) return read_tempo(payload(track, event), found.tempo);
    found.kind = TimingEvent::Kind::time_signature;
    return is_meta(event, kMetaTimeSignature) && read_time_signature(payload(track, event), found.signature);
}

// An empty name still gives a value, an empty view, distinct from nullopt.
std::optional<std::string_view> track_name_of(std::string_view track, const MidiEvent& event) {
    if (!is_meta(event, kMetaTrackName)) return std::nullopt;
    return payload(track, event);
}

std::uint64_t TrackInfo::note_count(ChannelMask channels) const {
    std::uint64_t count = 0;
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        if (takes_channel(channels, static_cast<std::int32_t>(c))) count += note_ons[c];
    }
    return count;
}

namespace {

using namespace track_scan;

// ByPlace counts notes by their place within the grid period and derives the grid totals after the
// walk; otherwise the totals come straight from the tables.
template <bool ByPlace>
TrackInfo scan_track_with(std::string_view track, const ScanSettings& settings, TimingEvents* timing,
                          const GridPeriod& period) {
    NoteTables tables;
    if (ByPlace) tables.places.assign(period.length, 0);
    SystemEvents system(track, timing);
    NoteScan<ByPlace> scan(settings, period.length, tables, system);
    TrackReader(track).for_each_remaining_event(scan);

    TrackInfo info;
    info.name = system.name();
    info.end_tick = scan.tick();
    info.most_at_once = scan.most();
    info.last_note_end = scan.last_note_end();
    // Runs after the walk, once the tables are full and `info.end_tick`, which it is passed, is
    // set.
    add_key_counts(tables, settings.channels, scan.channels_seen(), info.end_tick, info);
    info.on_grid = ByPlace ? on_grid_of(tables.places, period) : tables.on_grid;
    info.programs = scan.programs();
    return info;
}

}  // namespace

// A period of length 0 offers no places to count in, so it selects the other form of the scan.
TrackInfo scan_track(std::string_view track, const ScanSettings& settings, TimingEvents* timing) {
    const GridPeriod period = grid_period(settings.ticks, track.size());
    return period.length != 0 ? scan_track_with<true>(track, settings, timing, period)
                              : scan_track_with<false>(track, settings, timing, period);
}

// The note fields keep their defaults, which here mean "not counted" rather than "no notes".
TrackInfo scan_track_outline(std::string_view track, TimingEvents* timing) {
    SystemEvents system(track, timing);
    OutlineScan scan(system);
    TrackReader(track).for_each_remaining_event(scan);
    TrackInfo info;
    info.name = system.name();
    info.end_tick = scan.tick();
    return info;
}

// A division of 0xE728 means 25 frames of 40 ticks: 1000 / 2, reduced to 500 / 1.
TicksPerQuarter ticks_per_quarter(std::uint16_t division) {
    TicksPerQuarter result;
    if ((division & kSmpteFlag) == 0) {
        result.numerator = division;
        return result;
    }
    // The high byte is the negated frame rate, the low byte the ticks per frame.
    const auto frames = static_cast<std::uint32_t>(-static_cast<std::int8_t>(division >> 8));
    result.smpte = true;
    result.frames_per_second = frames & 0xFF;
    result.ticks_per_frame = division & 0xFF;
    // Half a second of ticks: fps * tpf / 2, with 29 read as 30000/1001.
    if (result.frames_per_second == kDropFrameRate) {
        // With 80 ticks per frame this is 2400000 / 2002, reduced to 1200000 / 1001, about 1198.8
        // ticks; the fraction avoids rounding that would drift over a song.
        result.numerator = 30000ull * result.ticks_per_frame;
        result.denominator = 2ull * 1001;
    } else {
        result.numerator = std::uint64_t{result.frames_per_second} * result.ticks_per_frame;
        result.denominator = 2;
    }
    // With 0 ticks per frame the gcd is 2, leaving 0 / 1, still the mark of a division without
    // time.
    const std::uint64_t common = std::gcd(result.numerator, result.denominator);
    if (common > 1) {
        result.numerator /= common;
        result.denominator /= common;
    }
    return result;
}

bool starts_on_row(std::uint64_t tick, std::uint64_t rows_per_beat, const TicksPerQuarter& ticks) {
    if (ticks.numerator == 0) return false;
    // Tests whether tick * rows * denominator is a multiple of the numerator. At 480 ticks and 4
    // rows, tick 120 gives 480 and passes, tick 100 gives 400 and fails. Taking the remainder
    // first keeps the product small without changing the answer.
    return (tick % ticks.numerator) * rows_per_beat * ticks.denominator % ticks.numerator == 0;
}

void TimingEvents::add(const TimingEvent& event) {
    // Exactly kMaxTimingEvents events fit without setting the flag; the next one is dropped and
    // sets it.
    if (events_.size() == kMaxTimingEvents) {
        overflowed_ = true;
        return;
    }
    events_.push_back(event);
}

void TimingEvents::add_all(const TimingEvents& later) {
    for (const TimingEvent& event : later.events_) add(event);
    // Events that `later` had already dropped are not in its list, so its flag must be carried
    // over.
    overflowed_ = overflowed_ || later.overflowed_;
}

std::vector<TimingEvent> TimingEvents::in_time_order() const {
    std::vector<TimingEvent> sorted = events_;
    // Stability matters: of two tempos on one tick, the one added later stays later.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TimingEvent& a, const TimingEvent& b) { return a.tick < b.tick; });
    return sorted;
}

bool is_timing_track(const MidiFile& file, std::size_t index, std::size_t converted) {
    constexpr std::uint16_t kIndependentTracks = 2;
    return file.format != kIndependentTracks || index == converted;
}

}  // namespace quellaro
