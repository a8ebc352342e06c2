/*
 * Reduces a track to summary figures in one walk over its events and supplies the tick arithmetic
 * for laying it on rows. scan_track keeps the running time in info.end_tick and passes note starts
 * to count_note_start and Polyphony, note ends to Polyphony alone, and meta events to the name and
 * timing readers. ticks_per_quarter turns the header's division into an exact fraction, which
 * starts_on_row needs to test a tick without rounding. TimingEvents gathers tempo and signature
 * changes in the order they are added and sorts a copy on request.
 */
#include "midi/song_info.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "midi/byte_reader.hpp"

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

// A view into `track`, which must be the data the event was read from. The position is clamped
// because substr throws beyond the end; substr itself trims a length that is too long.
std::string_view payload(std::string_view track, const MidiEvent& event) {
    return track.substr(std::min<std::size_t>(event.payload_position, track.size()), event.payload_length);
}

// The keys sounding, per channel and pitch, for the most at once. A key
// struck again while it sounds is one note struck again, and one note-off
// ends it.
class Polyphony {
public:
    void start(const MidiEvent& event) {
        bool& key = sounding_[index(event)];
        if (key) return;
        key = true;
        most_ = std::max(most_, ++total_);
    }
    // False for a note-off of a key that does not sound.
    bool end(const MidiEvent& event) {
        bool& key = sounding_[index(event)];
        if (!key) return false;
        key = false;
        --total_;
        return true;
    }
    bool any_sounding(ChannelMask channels) const {
        // Dividing a slot by kPitchCount undoes index() and gives back the channel.
        for (std::size_t i = 0; i < sounding_.size(); ++i) {
            if (sounding_[i] && takes_channel(channels, static_cast<std::int32_t>(i / kPitchCount))) return true;
        }
        return false;
    }
    std::uint32_t most() const { return most_; }

private:
    static std::size_t index(const MidiEvent& event) {
        // The decoder passes on a data byte with its top bit set as it is, so the mask keeps the
        // key within 0 to 127: 0xBC counts as key 0x3C.
        return static_cast<std::size_t>(event.channel) * kPitchCount + static_cast<std::size_t>(event.data1 & 0x7F);
    }
    std::array<bool, kChannelCount * kPitchCount> sounding_{};
    std::uint32_t total_ = 0;
    std::uint32_t most_ = 0;
};

// The tempo is three bytes, high byte first, in microseconds per quarter note: 07 A1 20 gives
// 500000. Zero is refused, although `tempo` has been written by then.
bool read_tempo(std::string_view bytes, std::uint32_t& tempo) {
    ByteReader reader(bytes);
    std::uint8_t b0 = 0, b1 = 0, b2 = 0;
    if (!reader.read_u8(b0) || !reader.read_u8(b1) || !reader.read_u8(b2)) return false;
    tempo = (std::uint32_t{b0} << 16) | (std::uint32_t{b1} << 8) | b2;
    return tempo > 0;
}

// The denominator is stored as a power of two, so 6/8 arrives as 6 and 3. Bytes after these two
// are ignored, and `signature` is left alone on failure.
bool read_time_signature(std::string_view bytes, TimeSignature& signature) {
    ByteReader reader(bytes);
    std::uint8_t numerator = 0, power = 0;
    if (!reader.read_u8(numerator) || !reader.read_u8(power)) return false;
    if (numerator == 0 || power > 6) return false;  // no bar, or a note shorter than a 64th
    signature = TimeSignature{numerator, power};
    return true;
}

}  // namespace

std::uint64_t TrackInfo::note_count(ChannelMask channels) const {
    std::uint64_t count = 0;
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        if (takes_channel(channels, static_cast<std::int32_t>(c))) count += note_ons[c];
    }
    return count;
}

namespace {

// Records a tempo or time-signature meta event; false for any other event.
bool read_timing_event(std::string_view track, const MidiEvent& event, std::uint64_t tick, TimingEvent& found) {
    // `found` is overwritten before the event's type is known, so it means something only when the
    // result is true. A payload that is too short or out of range also gives false.
    found = TimingEvent{};
    found.tick = tick;
    if (is_meta(event, kMetaTempo)) return read_tempo(payload(track, event), found.tempo);
    found.kind = TimingEvent::Kind::time_signature;
    return is_meta(event, kMetaTimeSignature) && read_time_signature(payload(track, event), found.signature);
}

void count_note_start(const MidiEvent& event, std::uint64_t tick, const ScanSettings& settings, TrackInfo& info) {
    ++info.note_ons[static_cast<std::size_t>(event.channel)];
    // A negative lowest stands for no note yet; without the test, min would keep it negative for
    // good.
    info.lowest = info.lowest < 0 ? event.data1 : std::min(info.lowest, event.data1);
    info.highest = std::max(info.highest, event.data1);
    // The counts per channel and the pitch range above cover all channels; the figures below cover
    // only the channels the settings take.
    if (!takes_channel(settings.channels, event.channel)) return;
    ++info.taken_notes;
    for (std::size_t i = 0; i < kGridCandidates.size(); ++i) {
        info.on_grid[i] += starts_on_row(tick, kGridCandidates[i], settings.ticks) ? 1 : 0;
    }
}

}  // namespace

TrackInfo scan_track(std::string_view track, const ScanSettings& settings, TimingEvents* timing) {
    TrackInfo info;
    Polyphony polyphony;
    bool named = false;
    TrackReader reader(track);
    for (MidiEvent event; reader.next(event);) {
        // The time must advance before the event is handled, since the branches below read
        // end_tick as the event's own tick. Events that are otherwise ignored still add their
        // delta: 0, 96 and 96 end at 192.
        info.end_tick += static_cast<std::uint32_t>(std::max(event.delta, 0));
        if (is_note_start(event)) {
            count_note_start(event, info.end_tick, settings, info);
            polyphony.start(event);
        } else if (is_note_end(event)) {
            // end() has to come first in this test: it releases the key on channels that are not
            // taken too, and skipping it there would leave the total too high.
            if (polyphony.end(event) && takes_channel(settings.channels, event.channel)) {
                info.last_note_end = info.end_tick;
            }
        } else if (event.kind == kSystem) {
            TimingEvent found;
            if (timing != nullptr && read_timing_event(track, event, info.end_tick, found)) timing->add(found);
            // The flag, not an empty name, marks the first name event as seen, so a later one
            // cannot replace an empty first name.
            if (!named && is_meta(event, kMetaTrackName)) {
                info.name = payload(track, event);
                named = true;
            }
        }
    }
    if (polyphony.any_sounding(settings.channels)) info.last_note_end = info.end_tick;  // notes that never end
    // Unlike last_note_end, this peak counts the keys of all channels together.
    info.most_at_once = polyphony.most();
    return info;
}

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
        // For 0xE364, 29 frames of 100 ticks, this gives 3000000/2002, reduced to 1500000/1001.
        result.numerator = 30000ull * result.ticks_per_frame;
        result.denominator = 2ull * 1001;
    } else {
        result.numerator = std::uint64_t{result.frames_per_second} * result.ticks_per_frame;
        result.denominator = 2;
    }
    // Lowest terms keep the product in starts_on_row small. With no ticks per frame, gcd(0, 2) is
    // 2 and the result is 0/1, which starts_on_row turns down.
    const std::uint64_t common = std::gcd(result.numerator, result.denominator);
    if (common > 1) {
        result.numerator /= common;
        result.denominator /= common;
    }
    return result;
}

bool starts_on_row(std::uint64_t tick, std::uint64_t rows_per_beat, const TicksPerQuarter& ticks) {
    if (ticks.numerator == 0) return false;
    // A tick is on a row when tick * rows * denominator is a multiple of the numerator. At 480/1
    // and 4 rows, tick 360 gives 1440, three times 480, while tick 100 gives 400 and misses.
    // Taking the remainder of the tick first leaves the answer unchanged and keeps late ticks from
    // overflowing the product.
    return (tick % ticks.numerator) * rows_per_beat * ticks.denominator % ticks.numerator == 0;
}

void TimingEvents::add(const TimingEvent& event) {
    // A full list keeps what was added first, which need not be earliest in time, and records that
    // something was dropped.
    if (events_.size() == kMaxTimingEvents) {
        overflowed_ = true;
        return;
    }
    events_.push_back(event);
}

std::vector<TimingEvent> TimingEvents::in_time_order() const {
    std::vector<TimingEvent> sorted = events_;
    // The sort must be stable: events on the same tick stay in the order they were added, so the
    // last one added still comes last.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TimingEvent& a, const TimingEvent& b) { return a.tick < b.tick; });
    return sorted;
}

bool is_timing_track(const MidiFile& file, std::size_t index, std::size_t converted) {
    constexpr std::uint16_t kIndependentTracks = 2;
    // The tracks of a format 2 file each have their own timeline, so only the converted track's
    // timing applies there; in other formats any track may carry it.
    return file.format != kIndependentTracks || index == converted;
}

}  // namespace quellaro
