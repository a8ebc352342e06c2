// libFuzzer target: the .pt3 reader, fed any bytes as a .pt3 module.
//
// Checked: the reader never reads outside its input and never hangs; a
// module it accepts holds only what the module in memory allows (a play
// order naming patterns it holds, 1 to 256 rows each, every cell's numbers
// in their columns' ranges, samples of 1 to 64 lines and ornaments of 1 to
// 255 steps with their loops inside them), the player plays its first
// frames, and when the writer can store it, the .pt3 written reads back with
// the same header and play order and the same settings in force row by row.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "checks/pt3_reader.hpp"
#include "module/pt3_reader.hpp"
#include "module/pt3_writer.hpp"
#include "module/turbosound.hpp"
#include "play/module_player.hpp"

namespace {

using namespace quellaro::module;

constexpr std::size_t kFramesPlayed = 2000;

void fail(const char* what) {
    std::fprintf(stderr, "pt3_reader_fuzzer: %s\n", what);
    std::abort();
}

void check_cell(const Cell& cell) {
    if (cell.note >= kNotes && cell.note != Cell::kNone && cell.note != Cell::kRelease) fail("a note out of range");
    if (cell.sample >= kSampleSlots || cell.ornament >= kOrnamentSlots) fail("a sample or ornament out of range");
    if (cell.envelope > kEnvelopeOff || cell.volume > 15) fail("an envelope or volume out of range");
    if (cell.command > 15 || cell.delay > 15) fail("a command or delay out of range");
}

void check_module(const Module& module) {
    if (module.order.empty() || module.order.size() > kMaxPositions) fail("a play order of no or too many positions");
    if (module.loop >= module.order.size()) fail("a loop past the play order");
    if (module.speed == 0 || module.note_table > 4) fail("speed or note table out of range");
    if (module.patterns.size() > kMaxPatterns) fail("too many patterns");
    for (std::uint8_t number : module.order) {
        if (number >= module.patterns.size() || !module.patterns[number]) {
            fail("the play order names a missing pattern");
        }
    }
    for (const auto& pattern : module.patterns) {
        if (!pattern) continue;
        if (pattern->empty() || pattern->size() > kMaxPatternRows) fail("a pattern of no or too many rows");
        for (const Row& row : *pattern) {
            if (row.noise > 31) fail("a noise period out of range");
            for (const Cell& cell : row.voices) check_cell(cell);
        }
    }
    for (const auto& sample : module.samples) {
        if (sample && (sample->lines.empty() || sample->lines.size() > kMaxSampleLines ||
                       sample->loop >= sample->lines.size())) {
            fail("a sample of no lines, too many, or a loop past them");
        }
    }
    if (module.ornaments[0]) fail("ornament 0 defined");
    for (const auto& ornament : module.ornaments) {
        if (ornament && (ornament->steps.empty() || ornament->steps.size() > kMaxOrnamentSteps ||
                         ornament->loop >= ornament->steps.size())) {
            fail("an ornament of no steps, too many, or a loop past them");
        }
    }
}

// The module as the writer stores it: like the tracker's compiler, it keeps
// no glide on a release, nor in a version 5 module on a row with no note.
Module as_stored(Module module) {
    for (auto& pattern : module.patterns) {
        if (!pattern) continue;
        for (auto& row : *pattern) {
            for (auto& cell : row.voices) {
                const bool no_target = cell.note == Cell::kRelease || (module.version == 5 && cell.note == Cell::kNone);
                if (cell.command == kGlide && no_target) cell.command = cell.delay = cell.parameter = 0;
            }
        }
    }
    return module;
}

void check_rewritten(const Module& module) {
    const Pt3Bytes written = pt3_module(module);
    if (!written.ok()) return;
    // Bytes of the module's own that end it as a TurboSound footer would (an
    // ornament's values, say) make it a pair to every player: not this module.
    if (turbosound_parts(written.bytes)) return;
    const Pt3ReadResult again = read_pt3_module(written.bytes);
    if (!again.module) fail(("the written .pt3 does not read back: " + again.why).c_str());
    const Module& read = *again.module;
    // The writer keeps 32 bytes of a title and the reader drops the spaces that end it.
    std::string title = module.title.substr(0, 32);
    title.erase(title.find_last_not_of(' ') + 1);
    if (read.title != title || read.speed != module.speed || read.note_table != module.note_table ||
        read.order.size() != module.order.size() || read.loop != module.loop) {
        fail("the written .pt3 reads back with another header or play order");
    }
    // Row by row, the settings in force as the format stores them (a setting repeated is stored once).
    if (checks::played_rows(read) != checks::played_rows(as_stored(module))) fail("the written .pt3 reads back to other rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Pt3ReadResult read = read_pt3_module(bytes);
    if (!read.module) {
        if (read.why.empty()) fail("refused without a reason");
        return 0;
    }
    check_module(*read.module);
    quellaro::play::ModulePlayer player(*read.module);
    quellaro::play::AyFrame frame;
    for (std::size_t n = 0; n < kFramesPlayed && player.next(frame); ++n) {
    }
    check_rewritten(*read.module);
    if (read.second) {
        // A TurboSound .pt3: the second chip's module, played on from its loop.
        check_module(*read.second);
        if (quellaro::play::play_looped_frames(*read.second, kFramesPlayed).size() != kFramesPlayed) {
            fail("the second chip does not play for as long as asked");
        }
        check_rewritten(*read.second);
    }
    return 0;
}
