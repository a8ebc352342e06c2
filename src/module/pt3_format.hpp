// The numbers of the binary .pt3 module that its writer and its reader both
// use: where the header's tables lie, and the bytes of a channel stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quellaro::module {

// The header.
inline constexpr std::string_view kProTrackerStart = "ProTracker 3.";
inline constexpr std::string_view kBy = " by ";
inline constexpr std::size_t kNameWidth = 32;
inline constexpr std::size_t kSampleTable = 0x69;
inline constexpr std::size_t kOrnamentTable = 0xA9;
inline constexpr std::size_t kPositionList = 0xC9;
inline constexpr std::uint8_t kPositionsEnd = 0xFF;
inline constexpr std::uint8_t kPositionStep = 3;  // a position holds pattern x 3
inline constexpr std::size_t kTableEntryBytes = 6;  // a pattern's three channel offsets

// A channel stream's bytes.
inline constexpr std::uint8_t kEndOfPattern = 0x00;
inline constexpr std::uint8_t kToneSlideByte = 0x01;
inline constexpr std::uint8_t kGlideByte = 0x02;
inline constexpr std::uint8_t kSamplePositionByte = 0x03;
inline constexpr std::uint8_t kOrnamentPositionByte = 0x04;
inline constexpr std::uint8_t kOnOffByte = 0x05;
inline constexpr std::uint8_t kEnvelopeSlideByte = 0x08;
inline constexpr std::uint8_t kSpeedByte = 0x09;
inline constexpr std::uint8_t kEnvelopeSampleBase = 0x10;  // + shape, period, sample x 2
inline constexpr std::uint8_t kNoiseBase = 0x20;
inline constexpr std::uint8_t kOrnamentBase = 0x40;
inline constexpr std::uint8_t kNoteBase = 0x50;
inline constexpr std::uint8_t kLastNoteByte = 0xAF;
inline constexpr std::uint8_t kEnvelopeOffByte = 0xB0;
inline constexpr std::uint8_t kRowCountByte = 0xB1;
inline constexpr std::uint8_t kEnvelopeBase = 0xB1;  // + shape, period
inline constexpr std::uint8_t kReleaseByte = 0xC0;
inline constexpr std::uint8_t kVolumeBase = 0xC0;
inline constexpr std::uint8_t kNoNoteByte = 0xD0;
inline constexpr std::uint8_t kSampleBase = 0xD0;
inline constexpr std::uint8_t kOrnamentSampleBase = 0xF0;  // + ornament, envelope off, sample x 2

}  // namespace quellaro::module
