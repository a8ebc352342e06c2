// play_registers FILE: plays a text module or a .pt3 with the project's
// player and prints the sound chip's registers frame by frame, in the same
// columns as the reference player's register dump, so that the two compare
// with diff. A TurboSound module prints both chips on each line: the first
// chip's 11 columns, then the second's.
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "module/pt3_reader.hpp"
#include "module/text_reader.hpp"
#include "play/module_player.hpp"
#include "play/player_tables.hpp"

namespace {

using quellaro::module::Module;
using quellaro::play::AyFrame;

// The version picks between two names only for tables 2, 3 and the default: table 2 is
// ProTracker3.3_ASM at version 3 and ProTracker3.4_ASM at version 4. Table 0 and numbers above 4
// share the default.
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

// The level comes first in decimal, then E if the envelope flag is set, so one column carries
// both.
std::string volume_text(std::uint8_t volume) {
    std::string text = std::to_string(volume & quellaro::play::kVolumeBits);
    if (volume & quellaro::play::kEnvelopeFollowed) text += 'E';
    return text;
}

// Leaves the line open so that main can put the second chip's columns after it. The int{}
// conversions matter: a std::uint8_t sent to a stream prints as a character.
void print_frame(std::size_t index, const AyFrame& f) {
    std::cout << index << ' ' << f.tone[0] << ' ' << f.tone[1] << ' ' << f.tone[2] << ' ' << int{f.noise} << ' '
              << int{f.mixer} << ' ' << volume_text(f.volume[0]) << ' ' << volume_text(f.volume[1]) << ' '
              << volume_text(f.volume[2]) << ' ' << f.envelope_period << ' ';
    // The dash keeps a frame with no shape apart from one whose shape is 0.
    if (f.envelope_shape == quellaro::play::kNoShape) {
        std::cout << '-';
    } else {
        std::cout << int{f.envelope_shape};
    }
}

struct Pass {
    std::vector<AyFrame> frames;
    // Stays 0 when no frame is played at the loop position.
    std::size_t loop_frame = 0;
};

// One pass through the play order, with the frame where the loop position starts.
Pass play_pass(const Module& module) {
    Pass pass;
    quellaro::play::ModulePlayer player(module);
    AyFrame frame;
    bool loop_seen = false;
    while (player.next(frame)) {
        // The position is read after next() has filled the frame but before the frame is stored,
        // so size() is that frame's own index: with 192 frames stored, the loop starts at frame
        // 192. The flag keeps later frames at the same position from moving it.
        if (!loop_seen && player.position() == module.loop) {
            pass.loop_frame = pass.frames.size();
            loop_seen = true;
        }
        pass.frames.push_back(frame);
    }
    return pass;
}

void print_module_line(const Module& module, const Pass& pass) {
    std::cout << "version=" << int{module.version} << " notetable=" << int{module.note_table}
              << " table=" << table_name(module) << " speed=" << int{module.speed} << " positions=" << module.order.size()
              << " loop=" << module.loop << " frames=" << pass.frames.size() << " loopframe=" << pass.loop_frame;
}

void print_periods(const Module& module) {
    for (const auto period : quellaro::play::note_table(module.version, module.note_table)) std::cout << ' ' << period;
    std::cout << '\n';
}

// An empty module means the input was refused, with the reason in why; second is set only for a
// two-chip module.
struct Read {
    std::optional<Module> module;
    std::optional<Module> second;
    std::string why;
};

// The bytes decide the format, not the file's name.
Read read_module(const std::string& bytes) {
    if (quellaro::module::starts_as_pt3_module(bytes)) {
        auto read = quellaro::module::read_pt3_module(bytes);
        return {std::move(read.module), std::move(read.second), read.why};
    }
    auto read = quellaro::module::read_text_module(bytes);
    return {std::move(read.module), std::move(read.second), quellaro::module::describe_refusal(read)};
}

}  // namespace

// Exit status 2 is a wrong command line, 1 a refused module, 0 a finished dump.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: play_registers MODULE.txt|MODULE.pt3\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Read read = read_module(bytes);
    if (!read.module) {
        std::cerr << "play_registers: " << argv[1] << ": " << read.why << '\n';
        return 1;
    }
    const Module& module = *read.module;
    const Pass pass = play_pass(module);
    std::cout << "# zxtplay ";
    print_module_line(module, pass);
    std::cout << (read.second ? " chips=2\n" : "\n") << "# periods";
    print_periods(module);
    std::vector<AyFrame> second;
    if (read.second) {
        std::cout << "# chip2 ";
        // This separate pass serves only the header's frame counts; the rows below come from the
        // looped frames.
        print_module_line(*read.second, play_pass(*read.second));
        std::cout << "\n# chip2 periods";
        print_periods(*read.second);
        // The length asked for is the first chip's frame count, because the row loop indexes
        // second with the same i and no check of its own.
        second = quellaro::play::play_looped_frames(*read.second, pass.frames.size());
    }
    std::cout << "# frame tA tB tC noise mixer vA vB vC envPeriod envShape";
    if (read.second) std::cout << " frame tA2 tB2 tC2 noise2 mixer2 vA2 vB2 vC2 envPeriod2 envShape2";
    std::cout << '\n';
    for (std::size_t i = 0; i < pass.frames.size(); ++i) {
        print_frame(i, pass.frames[i]);
        if (read.second) {
            std::cout << ' ';
            print_frame(i, second[i]);
        }
        std::cout << '\n';
    }
}
