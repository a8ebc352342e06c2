// --wav and --stereo through run(): the WAV beside the module, its length,
// the names it never writes over, and a text module given as the input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "module/text_reader.hpp"
#include "module_text_fixtures.hpp"
#include "play/module_player.hpp"
#include "play/sound_render.hpp"
#include "play/wav_writer.hpp"
#include "program_runs.hpp"
#include "smf_builder.hpp"
#include "test_files.hpp"

namespace quellaro {
namespace {

namespace fs = std::filesystem;
using program_runs::Outcome;
using program_runs::run_in;
using testing_files::read_bytes;
using testing_files::ScratchDir;
using testing_files::write_bytes;

// Converts or plays small songs in a scratch directory made fresh for each test, then judges what
// a run leaves there: exit status, console and error text, and the bytes of the files. The
// expected length of a sound is the number of frames frames_of_module gets by reading a written
// module back and playing it, or a count worked by hand. expect_sound_of then holds the WAV header
// and the file size to that count plus the fade. An argument such as @song.mid stands for that
// name inside the scratch directory.
const std::string kSong = smf::file(0, {smf::melody_track()});
const std::string kNotes = "my own notes, not a sound\n";

// Lowest byte first: 44 AC 00 00 gives 0x44 + (0xAC << 8) = 44100. The cast to an unsigned byte
// keeps a byte such as AC from spreading its sign over the upper bits. The caller must make sure
// that four bytes are there.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
    return value;
}

// The frames the module at `path` plays.
std::size_t frames_of_module(const fs::path& path) {
    const auto read = module::read_text_module(read_bytes(path));
    // A refusal is recorded but cannot end the function here, since ASSERT needs a void return;
    // the 0 below keeps an empty result from being dereferenced.
    EXPECT_TRUE(read.module) << module::describe_refusal(read);
    return read.module ? play::play_frames(*read.module).size() : 0;
}

// A valid WAV of 44,100 Hz 16-bit stereo holding `frames` frames and the fade.
void expect_sound_of(const fs::path& wav_path, std::size_t frames) {
    const std::string wav = read_bytes(wav_path);
    ASSERT_TRUE(play::looks_like_wav(wav));
    // This size check has to come before the field reads at 24 and 40. A failed ASSERT leaves only
    // this helper, and the calling test goes on.
    ASSERT_GE(wav.size(), play::kWavHeaderSize);
    // Each moment of sound takes 4 bytes, 16 bits for the left and 16 for the right, so 100 frames
    // need (100 + kFadeFrames) * kSamplesPerFrame * 4 bytes.
    const std::size_t data = (frames + play::kFadeFrames) * play::kSamplesPerFrame * 4;
    EXPECT_EQ(u32_at(wav, 24), 44100U);
    EXPECT_EQ(u32_at(wav, 40), data);
    EXPECT_EQ(wav.size(), play::kWavHeaderSize + data);
}

TEST(SoundOutput, OptionFormWritesTheTypedWavOfTheWholeModule) {
    ScratchDir dir;
    write_bytes(dir.file("song.mid"), kSong);
    const Outcome out = run_in(dir, {"--auto", "--wav", "@out.wav", "@song.mid", "@song.txt"});
    ASSERT_EQ(out.status, 0) << out.errors;
    const std::size_t frames = frames_of_module(dir.file("song.txt"));
    EXPECT_GT(frames, 0U);
    expect_sound_of(dir.file("out.wav"), frames);
    EXPECT_NE(out.console.find("Sound written to " + dir.file("out.wav").u8string() + ", 0:0"), std::string::npos)
        << out.console;
}

TEST(SoundOutput, OneSongFormNamesTheSoundAfterTheModuleAndKeepsWhatIsNotAWav) {
    ScratchDir dir;
    write_bytes(dir.file("song.mid"), kSong);
    ASSERT_EQ(run_in(dir, {"--wav", "@song.mid"}).status, 0);
    expect_sound_of(dir.file("song.wav"), frames_of_module(dir.file("song.txt")));

    // A WAV file there is replaced; anything else is kept and a numbered name taken.
    write_bytes(dir.file("song.wav"), play::wav_bytes({0, 0}, play::kSampleRate));
    ASSERT_EQ(run_in(dir, {"--wav", "@song.mid"}).status, 0);
    // The WAV put there held one silent moment, 4 bytes of data, so the length check would fail
    // had it been kept.
    expect_sound_of(dir.file("song.wav"), frames_of_module(dir.file("song.txt")));
    EXPECT_FALSE(fs::exists(dir.file("song (2).wav")));

    write_bytes(dir.file("song.wav"), kNotes);
    const Outcome out = run_in(dir, {"--wav", "@song.mid"});
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(read_bytes(dir.file("song.wav")), kNotes);
    expect_sound_of(dir.file("song (2).wav"), frames_of_module(dir.file("song.txt")));
    EXPECT_NE(out.console.find("is not a WAV file, so it is kept"), std::string::npos) << out.console;
}

TEST(SoundOutput, BatchWritesEachSoundIntoTheOutputDir) {
    ScratchDir dir;
    write_bytes(dir.file("a.mid"), kSong);
    write_bytes(dir.file("b.mid"), smf::file(0, {smf::chord_track()}));
    fs::create_directories(dir.file("out"));
    const Outcome out = run_in(dir, {"--wav", "--stereo", "mono", "--output-dir", "@out", "@a.mid", "@b.mid"});
    ASSERT_EQ(out.status, 0) << out.errors;
    for (const char* name : {"a", "b"}) {
        expect_sound_of(dir.file("out/" + std::string(name) + ".wav"),
                        frames_of_module(dir.file("out/" + std::string(name) + ".txt")));
    }
    EXPECT_FALSE(fs::exists(dir.file("a.wav")));
    const std::string wav = read_bytes(dir.file("out/a.wav"));
    for (std::size_t at = play::kWavHeaderSize; at + 4 <= wav.size(); at += 4) {
        ASSERT_EQ(wav.substr(at, 2), wav.substr(at + 2, 2)) << "mono: left and right alike";
    }
}

TEST(SoundOutput, TypedNameHoldingASongOrAModuleIsKept) {
    ScratchDir dir;
    write_bytes(dir.file("song.mid"), kSong);
    write_bytes(dir.file("other.mid"), kSong);
    // A typed name that holds a song ends the run with an error, whereas the name taken from the
    // module in the one-song form moves on to a numbered one.
    const Outcome out = run_in(dir, {"--wav=" + dir.file("other.mid").u8string(), "@song.mid"});
    EXPECT_NE(out.status, 0);
    EXPECT_EQ(read_bytes(dir.file("other.mid")), kSong);
    EXPECT_NE(out.errors.find("quellaro: will not write the sound over"), std::string::npos) << out.errors;
}

TEST(SoundOutput, PlaysATextModuleGivenAsTheInput) {
    using namespace text_modules;
    ScratchDir dir;
    const std::string text = module_text(kSteadySample, {row("C-4 1..F ...."), row("R-- .... ....")}, 50);
    write_bytes(dir.file("tune.txt"), text);
    const Outcome typed = run_in(dir, {"--wav", "@played.wav", "@tune.txt"});
    ASSERT_EQ(typed.status, 0) << typed.errors;
    // Two rows of 50 frames each make 100, which at 50 frames a second is the 0:02 looked for
    // below.
    expect_sound_of(dir.file("played.wav"), 100);
    EXPECT_NE(typed.console.find(", 0:02"), std::string::npos) << typed.console;
    EXPECT_EQ(read_bytes(dir.file("tune.txt")), text);

    ASSERT_EQ(run_in(dir, {"--wav", "@tune.txt"}).status, 0);
    expect_sound_of(dir.file("tune.wav"), 100);
}

TEST(SoundOutput, PlaysATurboSoundModuleOnBothChipsAsTheConversionDoes) {
    ScratchDir dir;
    // Four notes at once are more than the three voices of one chip, so the second chip has
    // something to play.
    write_bytes(dir.file("song.mid"), smf::file(0, {smf::chord_track()}));
    const Outcome converted = run_in(dir, {"--chips", "2", "--wav", "@song.mid"});
    ASSERT_EQ(converted.status, 0) << converted.errors;
    const std::string pair_sound = read_bytes(dir.file("song.wav"));
    // The module read back plays the same sound: both chips, from text and from .pt3.
    ASSERT_EQ(run_in(dir, {"--wav", "@text.wav", "@song.txt"}).status, 0);
    EXPECT_EQ(read_bytes(dir.file("text.wav")), pair_sound);
    ASSERT_EQ(run_in(dir, {"--chips", "2", "@song.mid", "@song.pt3"}).status, 0);
    ASSERT_EQ(run_in(dir, {"--wav", "@binary.wav", "@song.pt3"}).status, 0);
    EXPECT_EQ(read_bytes(dir.file("binary.wav")), pair_sound);
    // The first chip alone sounds otherwise.
    ASSERT_EQ(run_in(dir, {"--wav", "@one.wav", "@song.mid", "@one.txt"}).status, 0);
    EXPECT_NE(read_bytes(dir.file("one.wav")), pair_sound);
    // The lengths agree although the sounds differ: both chips play side by side, so the second
    // adds no frames.
    expect_sound_of(dir.file("song.wav"), frames_of_module(dir.file("one.txt")));
}

TEST(SoundOutput, DamagedModuleInputWritesNothing) {
    using namespace text_modules;
    ScratchDir dir;
    std::string text = module_text(kSteadySample, {row("C-4 1..F ....")});
    // Swaps five characters for five, so every line keeps its place and the error can be held to a
    // line number.
    text.replace(text.find("C-4 1"), 5, "H-4 1");
    write_bytes(dir.file("bad.txt"), text);
    const Outcome out = run_in(dir, {"--wav", "@bad.wav", "@bad.txt"});
    EXPECT_NE(out.status, 0);
    EXPECT_FALSE(fs::exists(dir.file("bad.wav")));
    EXPECT_NE(out.errors.find("quellaro: cannot play '"), std::string::npos) << out.errors;
    // The number counts the lines module_text puts before the row, so it changes with the layout
    // of that fixture.
    EXPECT_NE(out.errors.find("line 14: the note `H-4`"), std::string::npos) << out.errors;
    EXPECT_EQ(out.errors.find('\n'), out.errors.size() - 1) << "one line";
}

}  // namespace
}  // namespace quellaro
