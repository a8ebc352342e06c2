// TurboSound: two AY chips in one machine, six voices. A TurboSound module
// is two complete modules played together from the start, the first on
// chip 1 (voices 1-3), the second on chip 2 (voices 4-6); the first alone
// is the song on one chip. As text the second module follows the first
// after one blank line, from a line `[Module]`; as a .pt3 the two compiled
// modules lie back to back with a 16-byte footer after them: `PT3!`, the
// first's size, `PT3!`, the second's size (16-bit little-endian), `02TS`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "module/module.hpp"
#include "module/pt3_writer.hpp"

namespace quellaro::module {

inline constexpr std::string_view kPt3Mark = "PT3!";
inline constexpr std::string_view kTurboSoundMark = "02TS";
inline constexpr std::size_t kFooterBytes = 16;
// What ZXTune takes as a pair: each module below 32,768 bytes, the two
// together 256 to 65,534 bytes; otherwise it plays the first alone.
inline constexpr std::size_t kMaxPartBytes = 32767;
inline constexpr std::size_t kMinPairBytes = 256;
inline constexpr std::size_t kMaxPairBytes = 65534;

// The text of both modules, the second after the first's last section and one blank line.
std::string turbosound_text(const Module& first, const Module& second);

// Both .pt3 modules and the footer; an error when either module does not fit
// a .pt3 or the pair passes ZXTune's limits.
Pt3Bytes turbosound_pt3(const Module& first, const Module& second);

// Where the two modules of a TurboSound .pt3 lie, when its last 16 bytes are
// a footer the pair fits.
struct Pt3Parts {
    std::size_t first_size = 0;
    std::size_t second_size = 0;
};
std::optional<Pt3Parts> turbosound_parts(std::string_view bytes);

}  // namespace quellaro::module
