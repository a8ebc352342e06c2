// Standard MIDI File container: the header chunk's fields and the track chunks,
// found in a view of the file's bytes that the caller keeps alive. Track data
// stays in those bytes; a track records where its bytes lie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
    std::string_view bytes;  // the whole file, owned by the caller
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

// Finds the header and the header's track count of "MTrk" chunks in a file's
// bytes, which must outlive `file`; chunks of other ids are skipped.
LoadStatus load_midi_file(std::string_view bytes, MidiFile& file);

// Drops the view of the bytes and the track table; the header fields stay.
void release_midi_file(MidiFile& file);

// The body of one track chunk.
std::string_view track_data(const MidiFile& file, const MidiTrack& track);

}  // namespace quellaro
