// The register-log files written from a RegisterLog, every number in the
// byte order its format fixes:
// - VGM 1.71: the chip's writes (command 0xA0) and the waits between them,
//   for VGM players and emulators; two chips as the format's dual AY;
// - PSG: frames of (register, value) pairs, for ZX Spectrum emulators and
//   AY players;
// - YM6, uncompressed: 16 registers a frame, interleaved, for Atari ST
//   players and the YM players on other machines.
#pragma once

#include <string>

#include "play/register_log.hpp"

namespace quellaro::play {

// The words a file carries about its song.
struct LogTags {
    std::string title;
    std::string author;
    std::string game;     // VGM's game: the song's name
    std::string system;   // VGM's system: the machine the clock is of
    std::string comment;  // YM's comment, VGM's notes
};

struct LogBytes {
    std::string bytes;
    std::string refusal;  // why nothing is written, when bytes is empty

    bool ok() const { return refusal.empty(); }
};

LogBytes vgm_bytes(const RegisterLog& log, const LogTags& tags);
LogBytes psg_bytes(const RegisterLog& log);
LogBytes ym_bytes(const RegisterLog& log, const LogTags& tags);

// The machine a clock is of, for the tags: "ZX Spectrum", "Atari ST", ...
std::string machine_of(const ChipSetup& chip);

}  // namespace quellaro::play
