// play_registers FILE: plays a text module with the project's player and
// prints the sound chip's registers frame by frame, in the same columns as
// the reference player's register dump, so that the two compare with diff.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "module/text_reader.hpp"
#include "play/module_player.hpp"
#include "play/player_tables.hpp"

namespace {

using quellaro::module::Module;
using quellaro::play::AyFrame;

// Only tables 2, 3 and the default have separate names for modules below version 4. Any number
// other than 1 to 4 falls to the default, so an out-of-range table is named like table 0.
const char* table_name(const Module& module) {
    const bool old = module.version < 4;
    switch (module.note_table) {
        case 1: return "ProTracker3_ST";
        case 2: return old ? "ProTracker3.3_ASM" : "ProTracker3.4_ASM";
        case 3: return old ? "ProTracker3.3_Real" : "ProTracker3.4_Real";
        case 4: return "NaturalScaled";
        default: return old ? "ProTracker3.3" : "ProTracker3.4";
    }
}

// A level of 15 whose envelope flag is set becomes "15E", and without the flag "15".
std::string volume_text(std::uint8_t volume) {
    std::string text = std::to_string(volume & quellaro::play::kVolumeBits);
    if (volume & quellaro::play::kEnvelopeFollowed) text += 'E';
    return text;
}

// The int{} conversions make byte-sized fields print as numbers, where a stream would write them
// as characters.
void print_frame(std::size_t index, const AyFrame& f) {
    std::cout << index << ' ' << f.tone[0] << ' ' << f.tone[1] << ' ' << f.tone[2] << ' ' << int{f.noise} << ' '
              << int{f.mixer} << ' ' << volume_text(f.volume[0]) << ' ' << volume_text(f.volume[1]) << ' '
              << volume_text(f.volume[2]) << ' ' << f.envelope_period << ' ';
    // kNoShape marks a frame in which the shape register is not written. It prints as a dash, so
    // it can't be mistaken for a shape number.
    if (f.envelope_shape == quellaro::play::kNoShape) {
        std::cout << "-\n";
    } else {
        std::cout << int{f.envelope_shape} << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: play_registers MODULE.txt\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    // Binary mode keeps line endings as they are in the file. The extra parentheses stop the line
    // from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto read = quellaro::module::read_text_module(bytes);
    if (!read.module) {
        std::cerr << "play_registers: " << argv[1] << ": " << quellaro::module::describe_refusal(read) << '\n';
        return 1;
    }
    const Module& module = *read.module;
    // Frames are collected before anything is printed, because the header line needs their count
    // and the loop frame, both known only after the whole pass.
    std::vector<AyFrame> frames;
    std::size_t loop_frame = 0;
    quellaro::play::ModulePlayer player(module);
    AyFrame frame;
    bool loop_seen = false;
    while (player.next(frame)) {
        // Runs before the push, so frames.size() is the index of the current frame. The flag keeps
        // the first frame at the loop position, as later frames there would otherwise overwrite
        // it.
        if (!loop_seen && player.position() == module.loop) {
            loop_frame = frames.size();
            loop_seen = true;
        }
        frames.push_back(frame);
    }
    std::cout << "# zxtplay version=" << int{module.version} << " notetable=" << int{module.note_table}
              << " table=" << table_name(module) << " speed=" << int{module.speed} << " positions=" << module.order.size()
              << " loop=" << module.loop << " frames=" << frames.size() << " loopframe=" << loop_frame << '\n';
    std::cout << "# periods";
    for (const auto period : quellaro::play::note_table(module.version, module.note_table)) std::cout << ' ' << period;
    std::cout << "\n# frame tA tB tC noise mixer vA vB vC envPeriod envShape\n";
    for (std::size_t i = 0; i < frames.size(); ++i) print_frame(i, frames[i]);
}
