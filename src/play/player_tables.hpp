// The player's tables: the tone period of each note for each note table, and
// the table that combines a sample line's level with the voice's volume.
// Both depend on the module's version (3.x), as the tracker's player has them.
#pragma once

#include <array>
#include <cstdint>

#include "module/module.hpp"

namespace quellaro::play {

using NoteTable = std::array<std::uint16_t, module::kNotes>;
using VolumeTable = std::array<std::array<std::uint8_t, 16>, 16>;  // [voice volume][sample level]

// Note tables 0-4; any other number plays as table 0.
const NoteTable& note_table(std::uint8_t version, std::uint8_t table);
const VolumeTable& volume_table(std::uint8_t version);

}  // namespace quellaro::play
