/*
 * Finds the header and track chunks of a MIDI file without copying their data.
 * load_midi_file_with_detail checks the id, reads the three header fields, skips any extra header
 * bytes and lets read_tracks step from chunk to chunk with one ByteReader. Each track keeps an
 * offset and length into the caller's bytes, which track_data turns back into a view. Failures
 * pass through cut_chunk or failure, so the caller learns what stopped the load.
 */
#include "midi/midi_file.hpp"

#include <algorithm>

#include "midi/byte_reader.hpp"

namespace quellaro {
namespace {

constexpr ChunkId kHeaderId{'M', 'T', 'h', 'd'};
constexpr ChunkId kTrackId{'M', 'T', 'r', 'k'};
constexpr std::uint32_t kHeaderFieldsLength = 6;  // format, track count, division

struct ChunkHeader {
    ChunkId id{};
    std::uint32_t length = 0;
};

bool read_chunk_id(ByteReader& reader, ChunkId& id) {
    std::string_view raw;
    if (!reader.read_view(id.size(), raw)) return false;
    raw.copy(id.data(), id.size());
    return true;
}

// If the length is cut off, the cursor has already passed the id, so errors must use a place noted
// before this call.
bool read_chunk_header(ByteReader& reader, ChunkHeader& header) {
    return read_chunk_id(reader, header.id) && reader.read_be32(header.length);
}

bool read_header_chunk(ByteReader& reader, MidiFile& file) {
    return reader.read_be16(file.format) && reader.read_be16(file.track_count) &&
           reader.read_be16(file.division);
}

constexpr std::uint32_t kChunkHeaderLength = 8;  // id and length

// Where a chunk starts: its place in the file (the header chunk is 0) and its offset.
struct ChunkPlace {
    std::size_t index = 0;
    std::size_t offset = 0;
};

LoadResult failure(LoadStatus status, LoadProblem problem) {
    LoadResult result;
    result.status = status;
    result.problem = problem;
    return result;
}

// The file ends inside the chunk at `place`, which needs `needed` bytes
// from `from` on.
LoadResult cut_chunk(LoadStatus status, LoadProblem problem, std::string_view bytes, ChunkPlace place,
                     std::size_t from, std::uint64_t needed) {
    LoadResult result = failure(status, problem);
    result.chunk_index = place.index;
    result.chunk_offset = place.offset;
    result.chunk_id = std::string(bytes.substr(place.offset, ChunkId{}.size()));
    result.chunk_length = needed;
    // Holds only when the file really ends early, as the unsigned subtraction would wrap
    // otherwise. A body of 100 bytes starting at 22 in a file of 62 has 40 there and 60 missing.
    result.missing_bytes = needed - (bytes.size() - from);
    return result;
}

// Reads the chunk at the cursor, keeping it when it is a track.
LoadResult read_chunk(ByteReader& reader, std::string_view bytes, ChunkPlace place, MidiFile& file) {
    ChunkHeader chunk;
    // Tested before the header is read, so a file ending neatly between chunks is reported as
    // short of tracks and not as a cut header.
    if (reader.at_end()) return failure(LoadStatus::damaged, LoadProblem::too_few_tracks);
    if (!read_chunk_header(reader, chunk)) {
        return cut_chunk(LoadStatus::damaged, LoadProblem::chunk_header_cut, bytes, place, place.offset,
                         kChunkHeaderLength);
    }
    const std::size_t offset = reader.position();
    if (!reader.skip(chunk.length)) {
        return cut_chunk(LoadStatus::damaged, LoadProblem::chunk_body_cut, bytes, place, offset, chunk.length);
    }
    // A chunk with another id is passed over and still returns ok, so the walk goes on.
    if (chunk.id == kTrackId) file.tracks.push_back(MidiTrack{chunk.id, chunk.length, offset});
    return LoadResult{};
}

LoadResult read_tracks(ByteReader& reader, std::string_view bytes, MidiFile& file) {
    file.tracks.reserve(file.track_count);
    LoadResult result;
    // The index counts every chunk, while the loop ends on the number of tracks kept. Each ok step
    // uses at least the 8 header bytes, so the walk ends even when tracks are lacking. Chunks
    // after the last announced track are not read.
    for (std::size_t index = 1; result.status == LoadStatus::ok && file.tracks.size() < file.track_count; ++index) {
        result = read_chunk(reader, bytes, ChunkPlace{index, reader.position()}, file);
    }
    // Filled in on failure as well, for the message.
    result.tracks_found = file.tracks.size();
    return result;
}

bool starts_with_header_id(std::string_view bytes) {
    return bytes.substr(0, kHeaderId.size()) == std::string_view(kHeaderId.data(), kHeaderId.size());
}

}  // namespace

bool starts_as_midi(std::string_view first_bytes) {
    constexpr std::size_t kFormOffset = 8;  // after "RIFF" and the 4-byte size
    if (starts_with_header_id(first_bytes)) return true;
    // The length is tested first because substr throws when its start lies past the end.
    return first_bytes.size() >= kMidiSignatureLength && first_bytes.substr(0, 4) == "RIFF" &&
           first_bytes.substr(kFormOffset, 4) == "RMID";
}

LoadResult load_midi_file_with_detail(std::string_view bytes, MidiFile& file) {
    // Clears what an earlier load left. After a failure the file keeps the fields read so far, so
    // go by the status. A RIFF file that starts_as_midi accepts is answered with not_midi here.
    file = MidiFile{};
    file.bytes = bytes;
    if (!starts_with_header_id(bytes)) return failure(LoadStatus::not_midi, LoadProblem::no_header_id);
    ByteReader reader(bytes);
    ChunkHeader header;
    if (!read_chunk_header(reader, header)) {
        return cut_chunk(LoadStatus::not_midi, LoadProblem::chunk_header_cut, bytes, {}, 0, kChunkHeaderLength);
    }
    file.id = header.id;
    file.header_length = header.length;
    // The fields need 6 bytes even when the length says less. With a length of 2 in a 12-byte
    // file, 4 bytes follow the chunk header, so 2 are reported missing.
    const std::uint32_t header_needs = std::max(header.length, kHeaderFieldsLength);
    if (!read_header_chunk(reader, file)) {
        return cut_chunk(LoadStatus::not_midi, LoadProblem::chunk_body_cut, bytes, {}, kChunkHeaderLength,
                         header_needs);
    }
    if (header.length < kHeaderFieldsLength) {
        LoadResult result = failure(LoadStatus::damaged, LoadProblem::header_length_short);
        result.chunk_id = std::string(bytes.substr(0, kHeaderId.size()));
        result.chunk_length = header.length;
        return result;
    }
    // The check above keeps this subtraction from wrapping. A header length of 10 skips 4 more
    // bytes, so the first track is found where the header chunk ends.
    if (!reader.skip(header.length - kHeaderFieldsLength)) {
        return cut_chunk(LoadStatus::damaged, LoadProblem::chunk_body_cut, bytes, {}, kChunkHeaderLength,
                         header_needs);
    }
    return read_tracks(reader, bytes, file);
}

LoadStatus load_midi_file(std::string_view bytes, MidiFile& file) {
    return load_midi_file_with_detail(bytes, file).status;
}

void release_midi_file(MidiFile& file) {
    file.tracks.clear();
    // clear alone keeps the table's memory; this asks for it back.
    file.tracks.shrink_to_fit();
    file.bytes = {};
}

std::string_view track_data(const MidiFile& file, const MidiTrack& track) {
    // The loader has checked that the body lies inside the bytes. After release_midi_file a saved
    // track no longer fits them, and substr throws for its offset.
    return file.bytes.substr(track.offset, track.length);
}

}  // namespace quellaro
