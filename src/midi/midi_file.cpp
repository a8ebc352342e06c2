#include "midi/midi_file.hpp"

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

bool read_chunk_header(ByteReader& reader, ChunkHeader& header) {
    return read_chunk_id(reader, header.id) && reader.read_be32(header.length);
}

bool read_header_chunk(ByteReader& reader, MidiFile& file) {
    return reader.read_be16(file.format) && reader.read_be16(file.track_count) &&
           reader.read_be16(file.division);
}

LoadStatus read_tracks(ByteReader& reader, MidiFile& file) {
    file.tracks.reserve(file.track_count);
    while (file.tracks.size() < file.track_count) {
        ChunkHeader chunk;
        if (!read_chunk_header(reader, chunk)) return LoadStatus::damaged;
        const std::size_t offset = reader.position();
        if (!reader.skip(chunk.length)) return LoadStatus::damaged;
        if (chunk.id == kTrackId) file.tracks.push_back(MidiTrack{chunk.id, chunk.length, offset});
    }
    return LoadStatus::ok;
}

}  // namespace

LoadStatus load_midi_file(std::string_view bytes, MidiFile& file) {
    file = MidiFile{};
    file.bytes = bytes;
    ByteReader reader(file.bytes);
    ChunkHeader header;
    if (!read_chunk_header(reader, header) || header.id != kHeaderId) return LoadStatus::not_midi;
    file.id = header.id;
    file.header_length = header.length;
    if (!read_header_chunk(reader, file)) return LoadStatus::not_midi;
    if (header.length < kHeaderFieldsLength) return LoadStatus::damaged;
    if (!reader.skip(header.length - kHeaderFieldsLength)) return LoadStatus::damaged;
    return read_tracks(reader, file);
}

void release_midi_file(MidiFile& file) {
    file.tracks.clear();
    file.tracks.shrink_to_fit();
    file.bytes = {};
}

std::string_view track_data(const MidiFile& file, const MidiTrack& track) {
    return file.bytes.substr(track.offset, track.length);
}

}  // namespace quellaro
