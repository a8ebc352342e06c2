// Microbenchmarks of the three stages on a generated dense track.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "midi/track_decoder.hpp"
#include "module/module.hpp"
#include "module/module_writer.hpp"
#include "play/module_player.hpp"
#include "play/sound_render.hpp"
#include "rows/rows.hpp"

namespace {

// About 4 MB of chords in running status, released by velocity-0 note-ons.
const std::string& dense_track() {
    // Built once, on the first call, and shared by the benchmarks through a reference. The fixed
    // seed gives each run the same bytes.
    static const std::string track = [] {
        std::mt19937 random(7);
        std::string bytes;
        // The first delta and the only status byte of the track. The explicit length is needed
        // because the literal begins with a zero byte.
        bytes += std::string("\x00\x90", 2);
        bool first = true;
        while (bytes.size() < 4000000) {
            const char note = static_cast<char>(36 + random() % 60);
            // The first note's delta is already written, ahead of the status byte; later notes
            // start on the tick where the one before was released.
            if (!first) bytes += static_cast<char>(0);
            first = false;
            bytes += note;
            bytes += static_cast<char>(100);
            // 30, 60, 90 or 120 ticks, all below 128 and so one byte each. A round adds six bytes,
            // seven in the first with its status and delta, which makes 666,667 notes in all.
            bytes += static_cast<char>(30 * (1 + random() % 4));
            bytes += note;
            bytes += static_cast<char>(0);
        }
        return bytes;
    }();
    return track;
}

void walk_track(benchmark::State& state) {
    for (auto _ : state) {
        quellaro::TrackReader reader(dense_track());
        std::uint64_t ticks = 0;
        for (quellaro::MidiEvent event; reader.next(event);) ticks += static_cast<std::uint64_t>(event.delta);
        // Using the sum keeps the compiler from dropping the walk.
        benchmark::DoNotOptimize(ticks);
    }
    // Total bytes over all iterations, from which the library reports a throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dense_track().size()));
}
BENCHMARK(walk_track);

void quantizer_from_smallest_delta(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quellaro::compute_quantizer(dense_track(), 0, 1.0f));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dense_track().size()));
}
BENCHMARK(quantizer_from_smallest_delta);

void build_rows(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(quellaro::build_rows(dense_track(), mode, 30).count);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dense_track().size()));
}
// Each Arg registers a separate run, read back through state.range(0) as the mode.
BENCHMARK(build_rows)->Arg(0)->Arg(1);

// The whole row stage as a conversion runs it: the delta walk, and the row
// walk until the module is full (value 1 in mode 0 and 30 ticks in mode 2
// both give this track 30-tick rows).
void convert_track(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const float value = mode == 0 ? 1.0f : 30.0f;
    for (auto _ : state) benchmark::DoNotOptimize(quellaro::convert_track(dense_track(), mode, value).table.count);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dense_track().size()));
}
BENCHMARK(convert_track)->Arg(0)->Arg(2);

void write_full_module(benchmark::State& state) {
    // Built ahead of the loop, so that only the writing of the text is timed.
    const quellaro::RowTable table = quellaro::build_rows(dense_track(), 0, 30);
    for (auto _ : state) benchmark::DoNotOptimize(quellaro::module_text(table).size());
}
BENCHMARK(write_full_module);

// A song of 3:04 (9,216 frames): one pattern of 64 rows at speed 6, a tune,
// a chord as an ornament, a bass and noise drums, played 24 times.
const quellaro::module::Module& three_minute_song() {
    namespace m = quellaro::module;
    static const m::Module song = [] {
        m::Module module;
        module.speed = 6;
        // All 24 entries name pattern 0, the one pushed below: 24 * 64 rows * 6 frames gives the
        // 9,216.
        module.order.assign(24, 0);
        m::Sample note;
        // The level falls from 15 to 8 over eight lines, and the loop set below points at the last
        // of them.
        for (int i = 0; i < 8; ++i) note.lines.push_back({true, false, false, 0, false, 0, false, std::uint8_t(15 - i), 0});
        note.loop = 7;
        m::Sample drum;
        drum.lines = {{false, true, false, 0, false, 0, false, 15, 0}, {false, true, false, 0, false, 2, false, 10, 0},
                      {false, false, false, 0, false, 0, false, 0, 0}};
        // The loop points at the last line, all zeros, so the drum dies away after its two noise
        // lines.
        drum.loop = 2;
        module.samples[1] = note;
        module.samples[2] = drum;
        // Steps of 0, 4 and 7 semitones make a major chord, repeated from its first step.
        module.ornaments[1] = m::Ornament{{0, 4, 7}, 0};
        m::Pattern pattern(64);
        // Draws happen only on the rows that need them, so changing a condition below also changes
        // the notes of later rows.
        std::mt19937 random(3);
        for (std::size_t r = 0; r < pattern.size(); ++r) {
            m::Row& row = pattern[r];
            if (r % 2 == 0) row.voices[0] = m::Cell{std::uint8_t(48 + random() % 24), 1, 0, 0, 12, 0, 0, 0};
            if (r % 8 == 0) row.voices[1] = m::Cell{std::uint8_t(36 + random() % 12), 1, 0, 1, 10, 0, 0, 0};
            // Rows 2 and 6 of every eight; the chord on the same voice starts on row 0, so neither
            // overwrites the other.
            if (r % 4 == 2) {
                row.voices[1] = m::Cell{48, 2, 0, 0, 0, 0, 0, 0};
                row.noise = 3;
            }
            if (r % 4 == 0) row.voices[2] = m::Cell{std::uint8_t(24 + random() % 12), 1, 0, 0, 14, 0, 0, 0};
        }
        module.patterns.push_back(pattern);
        return module;
    }();
    return song;
}

void play_three_minutes(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quellaro::play::play_frames(three_minute_song()).size());
}
BENCHMARK(play_three_minutes)->Unit(benchmark::kMillisecond);

// Rendering a three-minute song takes well under a second.
void render_three_minutes(benchmark::State& state) {
    // Played once outside the loop, which leaves the rendering alone to be timed.
    const std::vector<quellaro::play::AyFrame> frames = quellaro::play::play_frames(three_minute_song());
    for (auto _ : state) {
        const quellaro::play::Sound sound = quellaro::play::render_frames(frames, quellaro::play::StereoLayout::abc);
        benchmark::DoNotOptimize(sound.samples.data());
    }
    // The song's length in seconds, to set beside the time per iteration.
    state.counters["song_seconds"] = static_cast<double>(frames.size()) / quellaro::play::kFrameRate;
}
BENCHMARK(render_three_minutes)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
