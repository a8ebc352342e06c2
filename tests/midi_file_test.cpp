/*
 * Checks the MIDI loader on byte strings built in memory with the smf helpers, so no sample files
 * are needed. Each loading test passes its bytes through load, looks at the status first, and
 * reads the MidiFile only after ok. The rejection table separates input that is not MIDI from MIDI
 * that is damaged. The remaining tests cover recognising a file by its first bytes and what is
 * left of a MidiFile after release.
 */
#include "midi/midi_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "smf_builder.hpp"

namespace quellaro {
namespace {

using smf::be16;
using smf::be32;
using smf::chunk;

LoadStatus load(const std::string& bytes, MidiFile& file) { return load_midi_file(bytes, file); }

TEST(LoadMidiFile, ReadsHeaderAndEveryTrack) {
    // The 300-byte track needs more than one byte of its length field (0x012C), and the division
    // 0x01E0 has two different bytes, so a wrong byte order would show. The empty track must still
    // be listed.
    const std::string bytes = smf::file(1, {"ab", std::string(300, 'x'), ""}, 0x01E0);
    MidiFile file;
    ASSERT_EQ(load(bytes, file), LoadStatus::ok);
    EXPECT_EQ(file.header_length, 6u);
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.track_count, 3);
    EXPECT_EQ(file.division, 0x01E0);
    ASSERT_EQ(file.tracks.size(), 3u);
    EXPECT_EQ(track_data(file, file.tracks[0]), "ab");
    EXPECT_EQ(track_data(file, file.tracks[1]), std::string(300, 'x'));
    EXPECT_EQ(file.tracks[2].length, 0u);
}

TEST(LoadMidiFile, SkipsExtraHeaderBytes) {
    // Three 16-bit fields make 6 bytes and two more follow, so the declared length is 8. The track
    // is found only if the loader steps by that length rather than by a fixed 6.
    const std::string bytes = chunk("MThd", be16(0) + be16(1) + be16(96) + "\xAA\xBB") + smf::track("notes");
    MidiFile file;
    ASSERT_EQ(load(bytes, file), LoadStatus::ok);
    EXPECT_EQ(file.header_length, 8u);
    ASSERT_EQ(file.tracks.size(), 1u);
    EXPECT_EQ(track_data(file, file.tracks[0]), "notes");
}

TEST(LoadMidiFile, SkipsChunksThatAreNotTracks) {
    // "MTrx" differs from a track id in its last letter and has no body. The trailing text comes
    // after both announced tracks, so it must not be read as another chunk.
    const std::string bytes = smf::header(1, 2) + chunk("XFIH", "vendor data") + smf::track("one") +
                              chunk("MTrx", "") + smf::track("two") + "trailing junk";
    MidiFile file;
    ASSERT_EQ(load(bytes, file), LoadStatus::ok);
    ASSERT_EQ(file.tracks.size(), 2u);
    EXPECT_EQ(track_data(file, file.tracks[0]), "one");
    EXPECT_EQ(track_data(file, file.tracks[1]), "two");
}

// Zero announced tracks is a valid file, not a damaged one.
TEST(LoadMidiFile, NoTracks) {
    MidiFile file;
    ASSERT_EQ(load(smf::header(0, 0), file), LoadStatus::ok);
    EXPECT_TRUE(file.tracks.empty());
}

TEST(LoadMidiFile, RejectsWhatIsNotMidiOrIsDamaged) {
    const std::string good = smf::file(1, {"abc", "defg"});
    struct Case {
        const char* name;
        std::string bytes;
        LoadStatus status;
    };
    // A header cut to 13 of its 14 bytes is not MIDI, while a full-sized one with a bad length is
    // damaged. The cut at 14 + 5 falls inside the 8-byte chunk header, and the length 0xFFFFFFFF
    // would wrap a 32-bit sum of position and length.
    const Case cases[] = {
        {"empty", "", LoadStatus::not_midi},
        {"text", "Hello, this is not a MIDI file at all", LoadStatus::not_midi},
        {"riff", "RIFF" + good.substr(4), LoadStatus::not_midi},
        {"short_header", good.substr(0, 13), LoadStatus::not_midi},
        {"header_length_below_six", chunk("MThd", be16(0) + be16(0)) + be16(96), LoadStatus::damaged},
        {"header_length_past_end", "MThd" + be32(100) + be16(0) + be16(1) + be16(96), LoadStatus::damaged},
        {"ends_in_chunk_header", good.substr(0, 14 + 5), LoadStatus::damaged},
        {"ends_in_chunk_body", good.substr(0, good.size() - 1), LoadStatus::damaged},
        {"fewer_tracks_than_announced", smf::header(1, 3) + smf::track("a") + chunk("JUNK", "b"),
         LoadStatus::damaged},
        {"length_beyond_end", smf::header(0, 1) + "MTrk" + be32(0xFFFFFFFF) + "abc", LoadStatus::damaged},
    };
    for (const Case& c : cases) {
        MidiFile file;
        EXPECT_EQ(load(c.bytes, file), c.status) << c.name;
    }
    MidiFile file;
    // The 14 header bytes are whole, but the two tracks they announce are absent.
    EXPECT_EQ(load(good.substr(0, 14), file), LoadStatus::damaged) << "header only";
}

TEST(StartsAsMidi, TheHeaderIdOrARiffMidiHeaderAndNothingShorter) {
    const std::string riff_size = smf::be32(4);
    // "MThd" is enough by itself, whereas the RIFF form needs 12 bytes: id, size and the form type
    // "RMID". Letter case counts.
    const std::pair<std::string, bool> cases[] = {
        {"MThd", true},
        {"MThd" + be32(6), true},
        {"MTh", false},
        {"mthd", false},
        {"", false},
        {"RIFF" + riff_size + "RMID", true},
        {"RIFF" + riff_size + "RMI", false},  // cut inside the form type
        {"RIFF", false},
        {"RIFF" + riff_size + "WAVE", false},
        {"[Module]\r\n", false},
    };
    for (const auto& [start, midi] : cases) EXPECT_EQ(starts_as_midi(start), midi) << start;
}

TEST(ReleaseMidiFile, DropsTracksAndKeepsHeader) {
    const std::string bytes = smf::file(1, {"abc"});
    MidiFile file;
    ASSERT_EQ(load(bytes, file), LoadStatus::ok);
    release_midi_file(file);
    EXPECT_TRUE(file.tracks.empty());
    EXPECT_TRUE(file.bytes.empty());
    // The count from the header outlives the tracks, so after release it no longer equals
    // tracks.size().
    EXPECT_EQ(file.track_count, 1);
}

}  // namespace
}  // namespace quellaro
