// Standard MIDI File container: the header chunk's fields and the track chunks,
// found in a view of the file's bytes that the caller keeps alive. Track data
// stays in those bytes; a track records where its bytes lie.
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

// What exactly kept a file from loading, for messages.
enum class LoadProblem {
    none,
    no_header_id,         // the file does not start with "MThd" (see MidiFile::bytes)
    chunk_header_cut,     // the file ends inside a chunk's 8-byte id and length
    chunk_body_cut,       // the file ends inside a chunk's body
    header_length_short,  // the header chunk's length is below the 6 bytes of its fields
    too_few_tracks,       // the file ends after fewer "MTrk" chunks than the header announces
};

struct LoadResult {
    LoadStatus status = LoadStatus::ok;
    LoadProblem problem = LoadProblem::none;
    // The chunk a cut ends in: its place in the file counting the header
    // chunk as 0, the bytes of its id that are there, and where it starts.
    std::size_t chunk_index = 0;
    std::string chunk_id;  // up to 4 bytes
    std::size_t chunk_offset = 0;
    std::uint64_t chunk_length = 0;   // the bytes the chunk needs (8 for a cut chunk header)
    std::uint64_t missing_bytes = 0;  // of those, the bytes past the end of the file
    std::size_t tracks_found = 0;     // "MTrk" chunks before the chunk or the end
};

// Finds the header and the header's track count of "MTrk" chunks in a file's
// bytes, which must outlive `file`; chunks of other ids are skipped.
LoadStatus load_midi_file(std::string_view bytes, MidiFile& file);

// As load_midi_file, with what kept the file from loading.
LoadResult load_midi_file_with_detail(std::string_view bytes, MidiFile& file);

// The bytes starts_as_midi needs at most: a RIFF header and its form type.
constexpr std::size_t kMidiSignatureLength = 12;

// Whether a file's first bytes are those of a MIDI file: "MThd", or a RIFF
// file of form "RMID" (a Standard MIDI File wrapped in RIFF).
bool starts_as_midi(std::string_view first_bytes);

// Drops the view of the bytes and the track table; the header fields stay.
void release_midi_file(MidiFile& file);

// The body of one track chunk.
std::string_view track_data(const MidiFile& file, const MidiTrack& track);

}  // namespace quellaro
