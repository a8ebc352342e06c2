// Writes large Standard MIDI Files for the benchmark, the same bytes on every
// run and platform:
//   dense.mid   one track of about 100 MB in running status: chords,
//               velocity-0 note-offs, controllers and a few meta events;
//   tracks.mid  a format-1 file of 16 such tracks, about 20 MB in all;
//   sparse.mid  a few thousand events with deltas near 2^28.
// Usage: generate_midi FOLDER
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Gathers one track's bytes in memory, since the chunk's length field stands ahead of them. The
// caller must write a delta before every message or meta event; nothing here checks that order.
class TrackWriter {
public:
    // Writes a variable-length quantity: seven bits a byte, highest group first, with the top bit
    // set on all but the last. 240 splits into 0x70 and 1, and goes out as 0x81 0x70. Ticks must
    // stay below 2^28, the most that four groups hold.
    void delta(std::uint32_t ticks) {
        std::uint8_t groups[4];
        int count = 0;
        // Testing at the end gives zero its one byte.
        do {
            groups[count++] = static_cast<std::uint8_t>(ticks & 0x7F);
            ticks >>= 7;
        } while (ticks != 0);
        while (count-- > 1) bytes_.push_back(static_cast<char>(groups[count] | 0x80));
        bytes_.push_back(static_cast<char>(groups[0]));
    }
    // A channel message; the status byte is left out while it repeats.
    void message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, bool two_data_bytes = true) {
        // The field starts at 0, which is no channel status, so a track's first message always
        // writes its status byte.
        if (status != running_status_) bytes_.push_back(static_cast<char>(status));
        running_status_ = status;
        bytes_.push_back(static_cast<char>(data1));
        if (two_data_bytes) bytes_.push_back(static_cast<char>(data2));
    }
    // Meta events leave the running status as it is.
    void meta(std::uint8_t type, const std::string& payload) {
        bytes_.push_back(static_cast<char>(0xFF));
        bytes_.push_back(static_cast<char>(type));
        // A meta event's length has the same coding as a delta.
        delta(static_cast<std::uint32_t>(payload.size()));
        bytes_ += payload;
    }
    std::size_t size() const { return bytes_.size(); }
    std::string chunk() const { return "MTrk" + be32(static_cast<std::uint32_t>(bytes_.size())) + bytes_; }

    static std::string be32(std::uint32_t v) {
        // Shifts fix the big-endian order whatever the host's own byte order.
        return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    }

private:
    std::string bytes_;
    std::uint8_t running_status_ = 0;
};

std::string header(std::uint16_t format, std::uint16_t tracks) {
    const auto be16 = [](std::uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
    // The 6 is the length of the three 16-bit fields that follow; the last sets 480 ticks per
    // quarter note.
    return "MThd" + TrackWriter::be32(6) + be16(format) + be16(tracks) + be16(480);
}

// Chords of one to four notes, released as velocity-0 note-ons.
std::string dense_track(std::size_t target_bytes, std::uint8_t channel, std::mt19937& random) {
    constexpr std::uint32_t kSteps[] = {30, 60, 120, 240};
    TrackWriter track;
    track.delta(0);
    // 0x07A120 is 500,000 microseconds per quarter note, or 120 beats a minute.
    track.meta(0x51, std::string("\x07\xA1\x20", 3));
    std::vector<std::uint8_t> held;
    const std::uint8_t note_on = static_cast<std::uint8_t>(0x90 | channel);
    // The size is tested between steps, so a track ends a little past its target.
    for (std::uint32_t step = 0; track.size() < target_bytes; ++step) {
        std::uint32_t delta = kSteps[random() % 4];
        for (std::uint8_t note : held) {
            track.delta(delta);
            track.message(note_on, note, 0);
            // Only the first event of a step carries the time; the other releases and the new
            // chord fall on the same tick. In the first step nothing is held, so the first new
            // note takes it.
            delta = 0;
        }
        held.clear();
        const std::uint32_t chord = 1 + random() % 4;
        for (std::uint32_t i = 0; i < chord; ++i) {
            // A chord may draw the same note twice; it is then held and released twice.
            held.push_back(static_cast<std::uint8_t>(36 + random() % 60));
            track.delta(delta);
            track.message(note_on, held.back(), static_cast<std::uint8_t>(40 + random() % 80));
            delta = 0;
        }
        // The controller breaks the running status, so the next note writes its status byte again.
        if (step % 64 == 0) {
            track.delta(0);
            track.message(static_cast<std::uint8_t>(0xB0 | channel), 7, static_cast<std::uint8_t>(random() % 128));
        }
        if (step % 100000 == 0) {
            track.delta(0);
            track.meta(0x01, "bar " + std::to_string(step));
        }
    }
    track.delta(0);
    track.meta(0x2F, "");
    return track.chunk();
}

std::string sparse_track(std::mt19937& random) {
    TrackWriter track;
    for (int i = 0; i < 3000; ++i) {
        const auto note = static_cast<std::uint8_t>(48 + random() % 36);
        // At most 2^28 - 1, the largest four-byte delta. The 6,000 of them add up to about 1.6 *
        // 10^12 ticks, far past 32 bits.
        track.delta((1u << 28) - 1 - random() % 1000);
        track.message(0x90, note, 100);
        track.delta((1u << 28) - 1 - random() % 1000);
        track.message(0x90, note, 0);
    }
    track.delta(0);
    track.meta(0x2F, "");
    return track.chunk();
}

bool write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: generate_midi FOLDER\n";
        return 1;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // The standard fixes this generator's sequence, and plain remainders keep the draws portable.
    // All the files share it, so reordering the calls below changes their bytes.
    std::mt19937 random(20261222);
    std::string tracks = header(1, 16);
    for (std::uint8_t channel = 0; channel < 16; ++channel) tracks += dense_track(1250000, channel, random);
    const bool ok = write(folder / "dense.mid", header(0, 1) + dense_track(100000000, 0, random)) &&
                    write(folder / "tracks.mid", tracks) &&
                    write(folder / "sparse.mid", header(0, 1) + sparse_track(random));
    return ok ? 0 : 1;
}
