#include "song/row_timing.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

namespace quellaro {
namespace {

constexpr std::int64_t kSlowestSpeed = 255;

// A run of rows at one tempo.
struct Stretch {
    std::uint64_t first_row = 0;
    std::uint32_t tempo = kDefaultTempo;
    bool own = false;  // one row whose tempo events inside it give it a tempo of its own
};

// The part of a row before a tempo event inside it, in 1/numerator rows,
// and the tempo it plays at.
struct RowPiece {
    std::uint64_t length = 0;
    std::uint32_t tempo = kDefaultTempo;
};

// Where in its row a tick lies, in 1/numerator rows.
std::uint64_t place_in_row(std::uint64_t tick, const Grid& grid) {
    if (grid.ticks.numerator == 0) return 0;
    const std::uint64_t scale = grid.rows_per_beat * grid.ticks.denominator;
    return tick % grid.ticks.numerator * scale % grid.ticks.numerator;
}

// The song's time of a row whose tempo events inside it end at `tempo`, as
// the tempo of a row that long: the pieces before the events play at the
// tempos before them.
std::uint32_t own_tempo(const std::vector<RowPiece>& pieces, std::uint32_t tempo, std::uint64_t numerator) {
    std::uint64_t time = 0;  // in 1/numerator of a 1/unit frame
    std::uint64_t length = 0;
    for (const RowPiece& piece : pieces) {
        time += piece.length * piece.tempo;
        length += piece.length;
    }
    time += (numerator - length) * tempo;
    return static_cast<std::uint32_t>((time + numerator / 2) / numerator);
}

// The tempo of every row, as runs: the last tempo event in a row counts from
// the next row on, and from that row on too where it is the row's only one
// or starts it; a row with tempo events inside it is a run of its own, its
// tempo that of the song's time for the row.
std::vector<Stretch> stretches_of(const std::vector<TimingEvent>& tempo_map, const Grid& grid, std::uint64_t rows) {
    std::vector<Stretch> stretches{Stretch{}};
    std::uint32_t tempo = kDefaultTempo;  // in force after the events read
    std::uint64_t row = 0;
    std::uint64_t place = 0;  // of the last event read in `row`
    std::vector<RowPiece> pieces;
    const auto close_row = [&] {
        if (pieces.empty()) return;
        const std::uint32_t own = own_tempo(pieces, tempo, grid.ticks.numerator);
        pieces.clear();
        if (own == tempo) return;
        if (stretches.back().first_row != row) stretches.push_back(Stretch{row, tempo});
        stretches.back().tempo = own;
        stretches.back().own = true;
        stretches.push_back(Stretch{row + 1, tempo});
    };
    for (const TimingEvent& event : tempo_map) {
        if (event.kind != TimingEvent::Kind::tempo) continue;
        const std::uint64_t event_row = grid.row_of(event.tick);
        if (event_row >= rows) break;
        if (event_row != row) {
            close_row();
            row = event_row;
            place = 0;
        }
        const std::uint64_t at = place_in_row(event.tick, grid);
        if (at > place) pieces.push_back(RowPiece{at - place, tempo});
        place = at;
        tempo = event.tempo;
        if (stretches.back().first_row == row) {
            stretches.back().tempo = event.tempo;
            if (stretches.size() > 1 && stretches[stretches.size() - 2].tempo == event.tempo) stretches.pop_back();
        } else if (stretches.back().tempo != event.tempo) {
            stretches.push_back(Stretch{row, event.tempo});
        }
    }
    close_row();
    return stretches;
}

// A tempo past the speeds' range: its rows get the nearest speed there is.
bool past_speeds(std::uint32_t tempo, std::uint64_t rows_per_beat) {
    const std::uint64_t unit = std::uint64_t{kTempoPerFrame} * rows_per_beat;  // a frame per row
    return tempo <= unit || tempo >= kSlowestSpeed * unit;
}

// Whether the nearest whole speed plays the tempo closely enough to write
// no alternation.
bool whole_speed_fits(std::uint32_t tempo, std::uint64_t rows_per_beat) {
    const std::uint64_t unit = std::uint64_t{kTempoPerFrame} * rows_per_beat;
    const std::uint64_t whole = speed_for_tempo(tempo, rows_per_beat) * unit;
    const std::uint64_t off = whole > tempo ? whole - tempo : tempo - whole;
    return off * kCleanShare <= tempo;
}

// Plans rows at the tempos of a song, one span of rows at a time. Positions
// are counted in 1/unit frames, a unit being kTempoPerFrame * rows per beat,
// so that a row at tempo T lasts exactly T of them.
class SpeedPlanner {
public:
    SpeedPlanner(std::uint64_t rows_per_beat, std::size_t pattern_rows)
        : rows_per_beat_(rows_per_beat), pattern_rows_(pattern_rows),
          unit_(static_cast<std::int64_t>(kTempoPerFrame * rows_per_beat)) {}

    void plan_stretch(std::uint64_t first, std::uint64_t end, std::uint32_t tempo) {
        if (past_speeds(tempo, rows_per_beat_)) {
            speeds_.insert(speeds_.end(), end - first, speed_for_tempo(tempo, rows_per_beat_));
            phase_ = 0;  // the beats go on from where this stretch ends
            return;
        }
        if (whole_speed_fits(tempo, rows_per_beat_)) {
            plan_whole(first, end, tempo);
            return;
        }
        // Spans end with the patterns that start on a beat, so that each such
        // pattern's beats get the same speeds but for one beat's correction of
        // the rounding, its last that can take it. The stretch's first span
        // takes the part of a frame the one before left over, and a whole frame
        // more or less, if any, in its first beat that can take it.
        bool first_span = true;
        while (first < end) {
            const bool whole_frame = phase_ > unit_ / 2 || phase_ < -unit_ / 2;
            const std::int64_t lead = !first_span ? 0 : whole_frame ? phase_ - nearest_frames(phase_) * unit_ : phase_;
            const std::uint64_t stop = span_end(first, end);
            plan_span(first, stop - first, tempo, lead, first_span);
            first = stop;
            first_span = false;
        }
    }

    // Makes each row's speed 1 to 255, carrying what that takes to the next row.
    std::vector<std::uint8_t> speeds() const {
        std::vector<std::uint8_t> kept;
        kept.reserve(speeds_.size());
        std::int64_t owed = 0;
        for (std::int64_t frames : speeds_) {
            const std::int64_t speed = std::clamp<std::int64_t>(frames + owed, 1, kSlowestSpeed);
            owed += frames - speed;
            kept.push_back(static_cast<std::uint8_t>(speed));
        }
        return kept;
    }

private:
    // The next start of a pattern on a beat after `first`, or `end`.
    std::uint64_t span_end(std::uint64_t first, std::uint64_t end) const {
        if (pattern_rows_ == 0) return end;
        for (std::uint64_t start = (first / pattern_rows_ + 1) * pattern_rows_; start < end; start += pattern_rows_) {
            if (start % rows_per_beat_ == 0) return start;
        }
        return end;
    }

    std::int64_t rounded(std::int64_t position) const { return (position + unit_ / 2) / unit_; }
    // The frames nearest to a signed time, halves away from zero.
    std::int64_t nearest_frames(std::int64_t time) const { return time >= 0 ? rounded(time) : -rounded(-time); }

    // The nearest whole speed, but for a beat that would end more than a frame
    // from its time: it ends on the frame nearest to it, its frames spread over
    // its rows (a frame more on its last row, or less on its first). So does
    // the stretch's last beat if it would end more than half a frame away, so
    // that the next stretch starts as near to the song's time as rows can.
    void plan_whole(std::uint64_t first, std::uint64_t end, std::uint32_t tempo) {
        const std::int64_t speed = speed_for_tempo(tempo, rows_per_beat_);
        while (first < end) {
            const std::uint64_t beat_end = std::min(end, (first / rows_per_beat_ + 1) * rows_per_beat_);
            const auto rows = static_cast<std::int64_t>(beat_end - first);
            const std::int64_t ahead = phase_ + rows * (static_cast<std::int64_t>(tempo) - speed * unit_);
            const std::int64_t most = beat_end == end ? unit_ / 2 : unit_;
            const bool off = ahead > most || ahead < -most;
            const std::int64_t correction = off ? nearest_frames(ahead) : 0;
            spread(beat_end - first, rows * speed + correction);
            phase_ = ahead - correction * unit_;
            first = beat_end;
        }
    }

    // A beat's rows, or those of a part of a beat where a span starts or ends.
    struct Segment {
        std::uint64_t rows = 0;
        std::int64_t frames = 0;
    };

    // Each beat's start on the frame nearest to it from the span's start
    // (moved by `lead`), the frames of each beat spread over its rows, the
    // longer rows spaced out. The span ends on the frame nearest to the song's
    // time: each frame more or less that takes goes to the last beat (the
    // first, if `early`) that can take it and stay of two neighbouring speeds.
    void plan_span(std::uint64_t first, std::uint64_t count, std::uint32_t tempo, std::int64_t lead, bool early) {
        const auto length = static_cast<std::int64_t>(tempo);
        std::vector<Segment>& segments = segments_;
        segments.clear();
        std::uint64_t anchor_row = 0;
        std::int64_t anchor_frames = 0;
        for (std::uint64_t d = 1; d <= count; ++d) {
            if (d != count && (first + d) % rows_per_beat_ != 0) continue;
            const std::int64_t frames = rounded(lead + static_cast<std::int64_t>(d) * length);
            segments.push_back(Segment{d - anchor_row, frames - anchor_frames});
            anchor_row = d;
            anchor_frames = frames;
        }
        // Frame by frame, each to a beat that can take it; what none can take waits for the next span.
        std::int64_t correction = rounded(phase_ + static_cast<std::int64_t>(count) * length) - anchor_frames;
        while (correction != 0) {
            const std::int64_t step = correction > 0 ? 1 : -1;
            if (correct(segments, step, length, early) == 0) break;
            anchor_frames += step;
            correction -= step;
        }
        for (const Segment& segment : segments) spread(segment.rows, segment.frames);
        phase_ += static_cast<std::int64_t>(count) * length - anchor_frames * unit_;
    }

    // Adds `correction` to the last segment (the first, if `early`) whose
    // frames lie between its rows' shortest and longest share so that they
    // still do; 0 when none can.
    std::int64_t correct(std::vector<Segment>& segments, std::int64_t correction, std::int64_t length,
                         bool early) const {
        for (std::size_t i = 0; i < segments.size(); ++i) {
            Segment& segment = segments[early ? i : segments.size() - 1 - i];
            const std::int64_t exact = static_cast<std::int64_t>(segment.rows) * length;
            const std::int64_t shortest = exact / unit_;
            const std::int64_t longest = (exact + unit_ - 1) / unit_;
            if (shortest == longest) continue;
            if (segment.frames + correction < shortest || segment.frames + correction > longest) continue;
            segment.frames += correction;
            return correction;
        }
        return 0;
    }

    // `frames` over `rows` rows, rows differing by one at most, the longer
    // rows where floor((i + 1) * frames / rows) steps by more.
    void spread(std::uint64_t rows, std::int64_t frames) {
        const auto n = static_cast<std::int64_t>(rows);
        for (std::int64_t i = 0; i < n; ++i) speeds_.push_back((i + 1) * frames / n - i * frames / n);
    }

    std::uint64_t rows_per_beat_;
    std::size_t pattern_rows_;
    std::int64_t unit_;
    std::int64_t phase_ = 0;  // the song's time less the module's at the next row, in 1/unit frames
    std::vector<std::int64_t> speeds_;
    std::vector<Segment> segments_;  // of the span being planned
};

}  // namespace

std::uint32_t starting_tempo(const std::vector<TimingEvent>& timing) {
    std::uint32_t tempo = kDefaultTempo;
    for (const TimingEvent& event : timing) {
        if (event.tick > 0) break;
        if (event.kind == TimingEvent::Kind::tempo) tempo = event.tempo;
    }
    return tempo;
}

std::uint8_t speed_for_tempo(std::uint32_t tempo, std::uint64_t rows_per_beat) {
    const std::uint64_t unit = kTempoPerFrame * rows_per_beat;
    const std::uint64_t speed = (tempo + unit / 2) / unit;
    return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(speed, 1, 255));
}

std::vector<SpeedChange> speed_changes(const std::vector<TimingEvent>& timing, const Grid& grid,
                                       std::uint8_t starting_speed) {
    std::vector<SpeedChange> changes;
    std::uint8_t speed = starting_speed;
    std::optional<SpeedChange> pending;  // the last tempo of the row being read
    const auto flush = [&] {
        if (pending && pending->speed != speed) {
            changes.push_back(*pending);
            speed = pending->speed;
        }
    };
    for (const TimingEvent& event : timing) {
        if (event.kind != TimingEvent::Kind::tempo) continue;
        const std::uint64_t row = grid.row_of(event.tick);
        if (pending && pending->row != row) flush();
        pending = SpeedChange{row, speed_for_tempo(event.tempo, grid.rows_per_beat)};
    }
    flush();
    return changes;
}

RowTiming::RowTiming(std::uint8_t speed)
    : starting_speed_(speed), slowest_at_start_(speed), fastest_at_start_(speed) {}

RowTiming::RowTiming(const std::vector<TimingEvent>& tempo_map, const Grid& grid, TempoRule rule,
                     std::size_t pattern_rows, std::uint64_t rows) {
    if (rule == TempoRule::whole || grid.rows_per_beat == 0) {
        tempo_at_start_ = starting_tempo(tempo_map);
        starting_speed_ = speed_for_tempo(tempo_at_start_, grid.rows_per_beat);
        slowest_at_start_ = fastest_at_start_ = starting_speed_;
        changes_ = speed_changes(tempo_map, grid, starting_speed_);
        return;
    }
    rows = std::max<std::uint64_t>(rows, 1);
    const std::vector<Stretch> stretches = stretches_of(tempo_map, grid, rows);
    SpeedPlanner planner(grid.rows_per_beat, pattern_rows);
    std::vector<RowSpan> given_up;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const std::uint64_t end = i + 1 < stretches.size() ? stretches[i + 1].first_row : rows;
        planner.plan_stretch(stretches[i].first_row, end, stretches[i].tempo);
        if (!past_speeds(stretches[i].tempo, grid.rows_per_beat) || stretches[i].first_row >= end) continue;
        if (!given_up.empty() && given_up.back().end == stretches[i].first_row) {
            given_up.back().end = end;
        } else {
            given_up.push_back(RowSpan{stretches[i].first_row, end});
        }
    }
    // The speeds at the start are those of the first stretch, and of the next
    // where the first row has a tempo of its own (a tempo set just after tick
    // 0): its tempo is the start's.
    const std::size_t start = stretches.front().own && stretches.size() > 1 && stretches[1].first_row < rows ? 1 : 0;
    tempo_at_start_ = stretches[start].tempo;
    keep_speeds(planner.speeds(), start + 1 < stretches.size() ? stretches[start + 1].first_row : rows, given_up);
}

void RowTiming::keep_speeds(const std::vector<std::uint8_t>& speeds, std::uint64_t start_stretch_end,
                            const std::vector<RowSpan>& given_up) {
    starting_speed_ = speeds.front();
    const auto start_end = speeds.begin() + static_cast<std::ptrdiff_t>(start_stretch_end);
    slowest_at_start_ = *std::min_element(speeds.begin(), start_end);
    fastest_at_start_ = *std::max_element(speeds.begin(), start_end);
    auto span = given_up.begin();
    bool giving_up = false;
    for (std::size_t row = 0; row < speeds.size(); ++row) {
        while (span != given_up.end() && span->end <= row) ++span;
        const bool gives_up = span != given_up.end() && span->first <= row;
        if ((row > 0 && speeds[row] != speeds[row - 1]) || gives_up != giving_up) {
            changes_.push_back(SpeedChange{row, speeds[row], gives_up});
        }
        giving_up = gives_up;
    }
}

std::uint8_t RowTiming::speed(std::uint64_t row) const {
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), row,
                                        [](std::uint64_t r, const SpeedChange& change) { return r < change.row; });
    return after == changes_.begin() ? starting_speed_ : std::prev(after)->speed;
}

bool RowTiming::changes_at(std::uint64_t row) const {
    const auto found = std::lower_bound(changes_.begin(), changes_.end(), row,
                                        [](const SpeedChange& change, std::uint64_t r) { return change.row < r; });
    return found != changes_.end() && found->row == row && row > 0 && found->speed != speed(row - 1);
}

}  // namespace quellaro
