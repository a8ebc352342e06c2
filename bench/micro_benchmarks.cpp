// Microbenchmarks of the three stages on a generated dense track.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "midi/track_decoder.hpp"
#include "module/module_writer.hpp"
#include "rows/rows.hpp"

namespace {

// About 4 MB of chords in running status, released by velocity-0 note-ons.
const std::string& dense_track() {
    static const std::string track = [] {
        std::mt19937 random(7);
        std::string bytes;
        bytes += std::string("\x00\x90", 2);
        bool first = true;
        while (bytes.size() < 4000000) {
            const char note = static_cast<char>(36 + random() % 60);
            if (!first) bytes += static_cast<char>(0);
            first = false;
            bytes += note;
            bytes += static_cast<char>(100);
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
        benchmark::DoNotOptimize(ticks);
    }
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
    const quellaro::RowTable table = quellaro::build_rows(dense_track(), 0, 30);
    for (auto _ : state) benchmark::DoNotOptimize(quellaro::module_text(table).size());
}
BENCHMARK(write_full_module);

}  // namespace

BENCHMARK_MAIN();
