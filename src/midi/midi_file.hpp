// Standard MIDI File container: the header chunk's fields and the track chunks,
// found in one in-memory copy of the file. Track data stays in that copy; a
// track records where its bytes lie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quellaro {

using ChunkId = std::array<char, 4>;

struct MidiTrack {
    ChunkId id{};
    std::uint32_t length = 0;
    std::size_t offset = 0;  // index of the chunk body in MidiFile::bytes
};

struct MidiFile {
    std::string bytes;  // the whole file, as read
    ChunkId id{};
    std::uint32_t header_length = 0;
    std::uint16_t format = 0;
    std::uint16_t track_count = 0;
    std::uint16_t division = 0;
    std::vector<MidiTrack> tracks;
};

enum class LoadStatus {
    ok,
    not_midi,  // shorter than a header chunk, or no "MThd" at the start
    damaged,   // ends inside a chunk, bad header length, or too few "MTrk" chunks
};

// Takes ownership of a file's bytes and finds its header and the header's
// track count of "MTrk" chunks; chunks of other ids are skipped.
LoadStatus load_midi_file(std::string bytes, MidiFile& file);

// Drops the bytes and the track table; the header fields stay.
void release_midi_file(MidiFile& file);

// The body of one track chunk.
std::string_view track_data(const MidiFile& file, const MidiTrack& track);

}  // namespace quellaro
