// The music check's timing rules: the speeds a row may have at its tempo,
// under whole speeds or speeds that alternate, and the clock that follows
// the module's frames against the song's so that every beat starts within a
// frame of its time, letting the rows after a speed held by slides make up
// its frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/options.hpp"
#include "checks/module_text.hpp"
#include "checks/module_voices.hpp"
#include "checks/tracker_checks.hpp"

namespace checks::music {

constexpr std::uint64_t kTempoPerFrame = 20000;  // a beat of tempo T lasts T / 20000 frames at 50 a second
constexpr int kSlowestSpeed = 255;
constexpr std::uint64_t kCleanShare = 200;  // a whole speed within 1/200 of the tempo writes no alternation

// The speeds a row at a tempo may have when the speeds alternate: the
// frames per row rounded down or up; the nearest whole speed when it is
// within 0.5 % of the tempo, or one frame more or less on the few rows that
// keep the beats on time; the nearest alone for a tempo past the speeds'
// range, whose beats cannot keep time.
struct ExactSpeeds {
    int low = 0;
    int high = 0;
    bool keeps_time = true;
};

inline ExactSpeeds exact_speeds(std::uint32_t tempo, std::uint64_t rows_per_beat) {
    const std::uint64_t unit = kTempoPerFrame * rows_per_beat;  // a frame per row
    const int nearest = speed_for(tempo, rows_per_beat);
    const std::uint64_t whole = static_cast<std::uint64_t>(nearest) * unit;
    const std::uint64_t off = whole > tempo ? whole - tempo : tempo - whole;
    if (tempo <= unit || tempo >= kSlowestSpeed * unit) return {nearest, nearest, false};
    if (off * kCleanShare <= tempo) return {nearest - 1, nearest + 1, true};
    return {static_cast<int>(tempo / unit), static_cast<int>(tempo / unit + 1), true};
}

inline bool whole_speeds(const quellaro::TrackerOptions& options) {
    return options.speed.has_value() || options.tempo == quellaro::TempoRule::whole;
}

// Every effect column of the row holds a slide: a speed change there waits.
inline bool effects_all_slides(const ModuleText& module, std::uint64_t r) {
    for (std::size_t v = 0; v < kVoices; ++v) {
        const int effect = module.rows[r][v].effect;
        if (effect != kSlideDown && effect != kSlideUp) return false;
    }
    return true;
}

// The module's frames and the song's, in 1/unit frames (a unit being 20000
// * rows per beat, so that a row at tempo T lasts T). Under whole speeds the
// song's are those of the speeds its tempos need; where speeds alternate,
// its own (a row with a tempo event inside it lasts the song's time for
// it: the part before the event plays at the tempo before), counted
// afresh after each stretch past the speeds' range. After a
// row whose slides held every effect column, so that its speed waited, the
// free rows after it make up the frames, each a frame longer or shorter than
// the tempo allows at most, until a beat starts within a frame of its time
// again: their speeds' choice and the beats' starts until then are not
// judged, but making up takes no more rows than the frames owed and
// kMakeUpRows (and a beat), and a row at speed 1 or 255 that cannot make up more.
class BeatClock {
public:
    static constexpr std::uint64_t kMakeUpRows = 64;

    BeatClock(std::uint64_t rows_per_beat, bool whole)
        : rows_per_beat_(rows_per_beat), unit_(kTempoPerFrame * rows_per_beat), whole_(whole) {}

    // Whole speeds: the speed `expected`; alternating: one the tempo allows
    // (the row's own time, as a tempo), each beat starting within a frame of its time.
    void check_row(std::uint64_t r, int speed, int expected, std::uint32_t tempo, bool held, Check& check,
                   TrackerReport& report) {
        const ExactSpeeds allowed = whole_ ? ExactSpeeds{expected, expected, true} : exact_speeds(tempo, rows_per_beat_);
        const std::int64_t off = played_ - song_;
        const auto most = static_cast<std::int64_t>(whole_ ? 0 : unit_);
        const bool in_range = speed >= allowed.low && speed <= allowed.high;
        const bool on_time = r % rows_per_beat_ == 0 && off <= most && off >= -most;
        if (held) {
            making_up_ = true;
            owed_rows_ = 0;
        } else if (making_up_) {
            if (owed_rows_ == 0) {
                const std::uint64_t frames = static_cast<std::uint64_t>(off < 0 ? -off : off) / unit_ + 1;
                owed_rows_ = r + frames + kMakeUpRows + rows_per_beat_;
            }
            if (speed == 1 || speed == kSlowestSpeed) ++owed_rows_;
            if (on_time && in_range) {
                making_up_ = false;  // back on time: this row is judged
            } else if (speed < allowed.low - 1 || speed > allowed.high + 1) {
                fail(r, "speed " + std::to_string(speed) + " makes up more than a frame a row", check, report);
            } else if (r > owed_rows_) {
                fail(r, "the frames of a speed held by slides are not made up", check, report);
                making_up_ = false;
            }
        }
        if (!making_up_ && !in_range) {
            fail(r, "speed " + std::to_string(speed) + " where the tempo " + std::to_string(tempo) + " needs " +
                        std::to_string(allowed.low) + (allowed.high == allowed.low ? "" : " to " + std::to_string(allowed.high)),
                 check, report);
        }
        if (!whole_ && !making_up_ && r % rows_per_beat_ == 0 && allowed.keeps_time && (off > most || off < -most)) {
            fail(r, "the beat starts " + std::to_string(static_cast<double>(off) / static_cast<double>(unit_)) +
                        " frames from its time",
                 check, report);
        }
        played_ += static_cast<std::int64_t>(speed) * static_cast<std::int64_t>(unit_);
        const std::int64_t wanted = whole_ ? static_cast<std::int64_t>(expected) * static_cast<std::int64_t>(unit_) : tempo;
        song_ = allowed.keeps_time ? song_ + wanted : played_;
    }

private:
    static void fail(std::uint64_t r, const std::string& problem, Check& check, TrackerReport& report) {
        if (report.wrong_speed_rows == 0) check.fail("row " + std::to_string(r) + ": " + problem);
        ++report.wrong_speed_rows;
    }

    std::uint64_t rows_per_beat_;
    std::uint64_t unit_;
    bool whole_;
    std::int64_t played_ = 0;
    std::int64_t song_ = 0;
    bool making_up_ = false;
    std::uint64_t owed_rows_ = 0;  // the last row that may still make up; 0 until the first free row
};

}  // namespace checks::music
