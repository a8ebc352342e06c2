#include "song/song_info.hpp"

#include <algorithm>
#include <bitset>
#include <iterator>
#include <numeric>
#include <vector>

#include "midi/byte_reader.hpp"

namespace quellaro {
namespace {

constexpr std::int32_t kMetaTrackName = 0x03;
constexpr std::int32_t kMetaTempo = 0x51;
constexpr std::int32_t kMetaTimeSignature = 0x58;
constexpr std::int32_t kProgramChange = 0xC0;
constexpr std::uint16_t kSmpteFlag = 0x8000;
constexpr std::uint32_t kDropFrameRate = 29;  // stands for 30000/1001 frames a second

bool is_meta(const MidiEvent& event, std::int32_t type) {
    return event.kind == kSystem && event.channel == 0x0F && event.data1 == type;
}

std::string_view payload(std::string_view track, const MidiEvent& event) {
    return track.substr(std::min<std::size_t>(event.payload_position, track.size()), event.payload_length);
}

bool read_tempo(std::string_view bytes, std::uint32_t& tempo) {
    ByteReader reader(bytes);
    std::uint8_t b0 = 0, b1 = 0, b2 = 0;
    if (!reader.read_u8(b0) || !reader.read_u8(b1) || !reader.read_u8(b2)) return false;
    tempo = (std::uint32_t{b0} << 16) | (std::uint32_t{b1} << 8) | b2;
    return tempo > 0;
}

bool read_time_signature(std::string_view bytes, TimeSignature& signature) {
    ByteReader reader(bytes);
    std::uint8_t numerator = 0, power = 0;
    if (!reader.read_u8(numerator) || !reader.read_u8(power)) return false;
    if (numerator == 0 || power > 6) return false;  // no bar, or a note shorter than a 64th
    signature = TimeSignature{numerator, power};
    return true;
}

}  // namespace

bool read_timing_event(std::string_view track, const MidiEvent& event, std::uint64_t tick, TimingEvent& found) {
    found = TimingEvent{};
    found.tick = tick;
    if (is_meta(event, kMetaTempo)) return read_tempo(payload(track, event), found.tempo);
    found.kind = TimingEvent::Kind::time_signature;
    return is_meta(event, kMetaTimeSignature) && read_time_signature(payload(track, event), found.signature);
}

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


// Where a tick falls in a period of the candidate grids. With N/D ticks per
// quarter note, a tick t starts a row of r rows per quarter exactly when
// (t mod N) * r * D is a multiple of N, that is when t is a multiple of
// N / gcd(N, r * D): the step of that grid. A period that is a multiple of
// every step tells all three from t mod period.
struct GridPeriod {
    std::array<std::uint64_t, kGridCandidates.size()> steps{};  // 0: no tick starts a row
    std::uint64_t length = 0;  // 0 when too long to count note-ons by place, or than the track needs
};

constexpr std::uint64_t kMaxPeriod = 1u << 16;
// Short periods are taken several times over, so that the place wraps seldom,
// but no more than the track is long: a small track pays little for its table.
constexpr std::uint64_t kMinPeriod = 1u << 12;
constexpr std::uint64_t kSmallPeriod = 1u << 8;
// A note-on takes at least three bytes, so a table much longer than the track
// costs more to clear and sum than testing its few notes one by one.
constexpr std::uint64_t kPlacesPerTrackByte = 4;
// Beyond these the products of starts_on_row might wrap: leave them to it.
constexpr std::uint64_t kMaxNumerator = 1ull << 32;
constexpr std::uint64_t kMaxDenominator = 1ull << 28;

GridPeriod grid_period(const TicksPerQuarter& ticks, std::size_t track_size) {
    GridPeriod period;
    const std::uint64_t least = std::clamp<std::uint64_t>(track_size, kSmallPeriod, kMinPeriod);
    if (ticks.numerator == 0) {  // no tick starts a row
        period.length = least;
        return period;
    }
    if (ticks.numerator > kMaxNumerator || ticks.denominator > kMaxDenominator) return period;
    std::uint64_t length = 1;
    for (std::size_t i = 0; i < kGridCandidates.size(); ++i) {
        period.steps[i] = ticks.numerator / std::gcd(ticks.numerator, kGridCandidates[i] * ticks.denominator);
        length = std::lcm(length, period.steps[i]);
        if (length > kMaxPeriod) return period;
    }
    if (length > std::max<std::uint64_t>(kSmallPeriod, std::uint64_t{track_size} * kPlacesPerTrackByte)) return period;
    period.length = length * ((least + length - 1) / length);
    return period;
}

// The note-ons of the taken channels that start on a row of each candidate
// grid, from their counts by place in the period.
std::array<std::uint64_t, kGridCandidates.size()> on_grid_of(const std::vector<std::uint32_t>& places,
                                                               const GridPeriod& period) {
    std::array<std::uint64_t, kGridCandidates.size()> on_grid{};
    for (std::size_t i = 0; i < on_grid.size(); ++i) {
        if (period.steps[i] == 0) continue;
        for (std::size_t place = 0; place < places.size(); place += period.steps[i]) on_grid[i] += places[place];
    }
    return on_grid;
}

// What a track's meta and system events tell: its name and timing events.
class SystemEvents {
public:
    SystemEvents(std::string_view track, TimingEvents* timing) : track_(track), timing_(timing) {}

    void read(const MidiEvent& event, std::uint64_t tick) {
        TimingEvent found;
        if (timing_ != nullptr && read_timing_event(track_, event, tick, found)) timing_->add(found);
        if (named_) return;
        if (const auto name = track_name_of(track_, event)) {
            name_ = *name;
            named_ = true;
        }
    }
    std::string_view name() const { return name_; }

private:
    std::string_view track_;
    TimingEvents* timing_;
    std::string_view name_;
    bool named_ = false;
};

// The counts that live in memory, per key (channel and pitch) and by place.
// A track holds fewer than 2^32 note-ons: each takes at least three bytes.
// A channel's keys are cleared when its first message comes, so that a
// small track clears only the channels it uses; the others are never read.
struct NoteTables {
    static constexpr std::size_t kKeys = kChannelCount * kPitchCount;
    std::array<std::uint32_t, kKeys> starts;  // note-ons
    // 1 while the key sounds; not a byte, whose stores could alias the walk's
    // own state and make its loop read that again after each one.
    std::array<std::uint32_t, kKeys> sounding;
    std::vector<std::uint32_t> places;  // note-ons of the taken channels, by place in the grid period
    std::array<std::uint64_t, kGridCandidates.size()> on_grid{};  // counted one by one, without places
    // Read only when the place wraps, so kept out of the walk's registers:
    std::uint64_t base = 0;           // the tick where the current period starts
    std::uint64_t last_note_end = 0;  // the last note end before it
};

// The programs a track's notes outside channel 10 play, kept in the scan's
// one walk: each channel's current program, and those its note starts met.
class ProgramsPlayed {
public:
    void change(std::uint32_t channel, std::uint8_t program) { current_[channel & 0x0Fu] = program & 0x7Fu; }
    // Notes started on the channel at its current program.
    void struck(std::uint32_t channel) {
        if (channel == kDrumChannel) return;
        const std::uint8_t program = current_[channel & 0x0Fu];
        if (!first_) first_ = program;
        played_.set(program);
    }
    TrackPrograms found() const {
        TrackPrograms programs;
        programs.first = first_;
        if (first_) programs.others = static_cast<std::uint32_t>(played_.count() - 1);
        return programs;
    }

private:
    std::array<std::uint8_t, kChannelCount> current_{};
    std::bitset<kPitchCount> played_;
    std::optional<std::uint8_t> first_;
};

// The walk's state over one track. It holds only scalars and pointers so that
// the walk's loops keep it in registers; the note messages update it without
// branches, as they come in no order a branch could learn. A key struck again
// while it sounds is one note struck again, and one note-off ends it. With
// `ByPlace`, the note-ons of the taken channels are counted by their place in
// the grid period; without, each is tested against the grids as it comes.
template <bool ByPlace>
class NoteScan {
public:
    NoteScan(const ScanSettings& settings, std::uint64_t period, NoteTables& tables, SystemEvents& system)
        : channels_(settings.channels), ticks_(&settings.ticks), period_(ByPlace ? period : kNone), tables_(&tables),
          system_(&system),
          places_(ByPlace ? tables.places.data() : nullptr) {}

    // A run in running status: note-ons and note-offs need no test of their
    // kind, and a loop of their own, split on whether the channel is taken.
    template <std::int32_t Kind>
    void operator()(MessageRun<Kind>& run) {
        if constexpr (Kind == kNoteOn || Kind == kNoteOff) {
            if (((channels_ >> (run.status() & 0x0Fu)) & 1u) != 0) {
                walk_note_run<Kind, true>(run);
            } else {
                walk_note_run<Kind, false>(run);
            }
        } else if constexpr (Kind == kProgramChange) {
            for (ChannelMessage message; run.next(message);) {
                advance(message.delta);
                programs_.change(run.status(), message.data1);
            }
        } else {
            for (ChannelMessage message; run.next(message);) advance(message.delta);
        }
    }

    // A message with its own status byte, of any kind.
    void operator()(const ChannelMessage& message) {
        advance(message.delta);
        const std::uint32_t kind = message.status & 0xF0u;
        const std::uint32_t note_on = kind == kNoteOn;
        const std::uint32_t start = note_on & (message.data2 != 0) & (message.data1 < kPitchCount);
        const std::uint32_t end = (kind == kNoteOff) | (note_on & (message.data2 == 0));
        note(message.status, message.data1, start, end);
        if (kind == kProgramChange) programs_.change(message.status, message.data1);
        if (start != 0) programs_.struck(message.status & 0x0Fu);
    }

    // Any event from the full decoder.
    void operator()(const MidiEvent& event) {
        if (event.kind >= kNoteOff && event.kind < kSystem) {
            (*this)(ChannelMessage{static_cast<std::uint32_t>(std::max(event.delta, 0)),
                                   static_cast<std::uint8_t>(event.kind | event.channel),
                                   static_cast<std::uint8_t>(event.data1), static_cast<std::uint8_t>(event.data2)});
            return;
        }
        advance(static_cast<std::uint32_t>(std::max(event.delta, 0)));
        if (event.kind == kSystem) system_->read(event, tick());
    }

    std::uint64_t tick() const { return tables_->base + place_; }
    std::uint32_t most() const { return most_; }
    std::uint32_t channels_seen() const { return seen_; }  // bit n: channel n had a message, its keys cleared
    TrackPrograms programs() const { return programs_.found(); }
    std::uint64_t last_note_end() const {
        return last_place_ == kNone ? tables_->last_note_end : tables_->base + last_place_;
    }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    // The tick is kept as base + place_, so that each event adds its delta
    // once; the base moves only when the place passes the end of the period.
    void advance(std::uint32_t delta) {
        place_ += delta;
        if (place_ >= period_) wrap();
    }

    void wrap() {
        const std::uint64_t whole = place_ - place_ % period_;
        if (last_place_ != kNone) tables_->last_note_end = tables_->base + last_place_;
        last_place_ = kNone;
        tables_->base += whole;
        place_ -= whole;
    }

    // The notes of a run. Their pitch is below 128, so a note-on with velocity
    // 0 is a note-off and any other starts a note. The state stays in locals
    // for the loop.
    template <std::int32_t Kind, bool Taken>
    void walk_note_run(MessageRun<Kind>& run) {
        const std::size_t channel_keys = (run.status() & 0x0Fu) * kPitchCount;
        meet(run.status() & 0x0Fu);
        const std::uint64_t period = period_;
        std::uint64_t place = place_;
        std::uint64_t last_place = last_place_;
        std::uint32_t count = sounding_;
        std::uint32_t most = most_;
        std::uint32_t starts = 0;
        for (ChannelMessage message; run.next(message);) {
            place += message.delta;
            if (place >= period) {
                place_ = place;
                last_place_ = last_place;
                wrap();
                place = place_;
                last_place = last_place_;
            }
            const std::uint32_t start = Kind == kNoteOn && message.data2 != 0;
            const std::size_t key = channel_keys + message.data1;
            const std::uint32_t sounded = tables_->sounding[key];
            tables_->sounding[key] = start;
            tables_->starts[key] += start;
            starts += start;
            count += start - sounded;  // wraps back for a note that ends
            most = std::max(most, count);
            if (Taken) {
                last_place = sounded > start ? place : last_place;
                if constexpr (ByPlace) {
                    places_[place] += start;
                } else if (start != 0) {
                    place_ = place;
                    count_start(1);
                }
            }
        }
        place_ = place;
        last_place_ = last_place;
        sounding_ = count;
        most_ = most;
        // A run is one channel's, with no program change inside it.
        if (starts != 0) programs_.struck(run.status() & 0x0Fu);
    }

    // Clears a channel's keys before its first message.
    void meet(std::uint32_t channel) {
        if (((seen_ >> channel) & 1u) != 0) return;
        seen_ |= 1u << channel;
        const std::size_t first = channel * kPitchCount;
        std::fill_n(tables_->starts.begin() + first, kPitchCount, 0);
        std::fill_n(tables_->sounding.begin() + first, kPitchCount, 0);
    }

    // A note-on (start 1), a note-off (end 1) or neither.
    void note(std::uint8_t status, std::uint8_t data1, std::uint32_t start, std::uint32_t end) {
        const std::uint32_t channel = status & 0x0Fu;
        const std::uint32_t taken = (channels_ >> channel) & 1u;
        meet(channel);
        const std::size_t key = channel * kPitchCount + (data1 & 0x7Fu);
        const std::uint32_t sounded = tables_->sounding[key];
        const std::uint32_t sounds = start | (sounded & (end ^ 1u));
        tables_->sounding[key] = sounds;
        tables_->starts[key] += start;
        sounding_ += sounds - sounded;  // wraps back for a note that ends
        most_ = std::max(most_, sounding_);
        last_place_ = (sounded & end & taken) != 0 ? place_ : last_place_;
        count_start(start & taken);
    }

    void count_start(std::uint32_t taken_start) {
        if constexpr (ByPlace) {
            places_[place_] += taken_start;
        } else if (taken_start != 0) {
            for (std::size_t i = 0; i < kGridCandidates.size(); ++i) {
                tables_->on_grid[i] += starts_on_row(tick(), kGridCandidates[i], *ticks_) ? 1 : 0;
            }
        }
    }

    ChannelMask channels_;
    const TicksPerQuarter* ticks_;
    std::uint64_t period_;  // without ByPlace, never reached
    NoteTables* tables_;
    SystemEvents* system_;
    std::uint32_t* places_;  // tables_->places, read once
    std::uint64_t place_ = 0;  // the tick mod period_
    std::uint32_t sounding_ = 0;
    std::uint32_t most_ = 0;
    std::uint32_t seen_ = 0;
    std::uint64_t last_place_ = kNone;  // where the last note ended, if since the base last moved
    ProgramsPlayed programs_;
};

// The per-key counts summed up, and the notes that never end: only the
// channels that had messages, whose keys alone can be set. The sums take no
// branch per key, so that a small track pays little for its 128 keys a channel.
void add_key_counts(const NoteTables& tables, ChannelMask channels, std::uint32_t seen, std::uint64_t end_tick,
                    TrackInfo& info) {
    for (std::size_t channel = 0; channel < kChannelCount; ++channel) {
        if (((seen >> channel) & 1u) == 0) continue;
        const std::uint32_t* starts = tables.starts.data() + channel * kPitchCount;
        const std::uint32_t* sounding = tables.sounding.data() + channel * kPitchCount;
        std::uint64_t notes = 0;
        std::uint64_t pitch_sum = 0;
        std::uint32_t any_sounding = 0;
        for (std::size_t pitch = 0; pitch < kPitchCount; ++pitch) {
            notes += starts[pitch];
            pitch_sum += starts[pitch] * std::uint64_t{pitch};
            any_sounding |= sounding[pitch];
        }
        info.note_ons[channel] += notes;
        if (takes_channel(channels, static_cast<std::int32_t>(channel))) {
            info.taken_pitch_sum += pitch_sum;
            if (any_sounding != 0) info.last_note_end = end_tick;
        }
        if (notes == 0) continue;
        const auto started = [](std::uint32_t count) { return count != 0; };
        const auto lowest = static_cast<std::int32_t>(std::find_if(starts, starts + kPitchCount, started) - starts);
        const auto highest = static_cast<std::int32_t>(
            kPitchCount - 1 - (std::find_if(std::make_reverse_iterator(starts + kPitchCount),
                                            std::make_reverse_iterator(starts), started) -
                               std::make_reverse_iterator(starts + kPitchCount)));
        info.lowest = info.lowest < 0 ? lowest : std::min(info.lowest, lowest);
        info.highest = std::max(info.highest, highest);
    }
    info.taken_notes = info.note_count(channels);
}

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
    add_key_counts(tables, settings.channels, scan.channels_seen(), info.end_tick, info);
    info.on_grid = ByPlace ? on_grid_of(tables.places, period) : tables.on_grid;
    info.programs = scan.programs();
    return info;
}

}  // namespace

TrackInfo scan_track(std::string_view track, const ScanSettings& settings, TimingEvents* timing) {
    const GridPeriod period = grid_period(settings.ticks, track.size());
    return period.length != 0 ? scan_track_with<true>(track, settings, timing, period)
                              : scan_track_with<false>(track, settings, timing, period);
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
        result.numerator = 30000ull * result.ticks_per_frame;
        result.denominator = 2ull * 1001;
    } else {
        result.numerator = std::uint64_t{result.frames_per_second} * result.ticks_per_frame;
        result.denominator = 2;
    }
    const std::uint64_t common = std::gcd(result.numerator, result.denominator);
    if (common > 1) {
        result.numerator /= common;
        result.denominator /= common;
    }
    return result;
}

bool starts_on_row(std::uint64_t tick, std::uint64_t rows_per_beat, const TicksPerQuarter& ticks) {
    if (ticks.numerator == 0) return false;
    return (tick % ticks.numerator) * rows_per_beat * ticks.denominator % ticks.numerator == 0;
}

void TimingEvents::add(const TimingEvent& event) {
    if (events_.size() == kMaxTimingEvents) {
        overflowed_ = true;
        return;
    }
    events_.push_back(event);
}

std::vector<TimingEvent> TimingEvents::in_time_order() const {
    std::vector<TimingEvent> sorted = events_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TimingEvent& a, const TimingEvent& b) { return a.tick < b.tick; });
    return sorted;
}

bool is_timing_track(const MidiFile& file, std::size_t index, std::size_t converted) {
    constexpr std::uint16_t kIndependentTracks = 2;
    return file.format != kIndependentTracks || index == converted;
}

}  // namespace quellaro
