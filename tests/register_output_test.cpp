// The register forms through run(): chosen by --format or the output's name,
// a module as the input played into one, the names they never write over,
// the console line, --chip and --clock where they do and do not apply.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "module/pt3_writer.hpp"
#include "module_text_fixtures.hpp"
#include "play/module_player.hpp"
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

// Format 0 with one melody track, the MIDI input for the tests that convert a song rather than
// play a module.
const std::string kSong = smf::file(0, {smf::melody_track()});

// Reads four bytes, least significant first: 88 58 01 00 in hex gives 88200. The cast to an
// unsigned byte keeps a byte such as 0x88 from being sign-extended over the higher bits, and at()
// throws when the file is too short rather than reading past its end.
std::uint32_t le_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<std::uint8_t>(bytes.at(at + i))} << (8 * i);
    return value;
}

// Two seconds: C-4 for a second, then a release.
std::string tune_text() {
    using namespace text_modules;
    // Two rows of 50 frames each make the 100 frames whose samples the VGM test counts.
    return module_text(kSteadySample, {row("C-4 1..F ...."), row("R-- .... ....")}, 50);
}

TEST(RegisterOutput, FormChosenByOptionOrByTheOutputsName) {
    ScratchDir dir;
    write_bytes(dir.file("song.mid"), kSong);
    // Each case holds the arguments, then the file expected and its first four bytes. Names after
    // @ land in the scratch directory. typed.VGM shows that the ending's case does not matter, and
    // typed.out that --format decides when the ending names no form.
    const std::vector<std::pair<std::vector<std::string>, std::pair<std::string, std::string>>> cases = {
        {{"--auto", "--format", "vgm", "@song.mid"}, {"song.vgm", "Vgm "}},
        {{"--auto", "--format", "psg", "@song.mid"}, {"song.psg", std::string("PSG\x1A", 4)}},
        {{"--auto", "--format", "ym", "@song.mid"}, {"song.ym", "YM6!"}},
        {{"--auto", "@song.mid", "@typed.VGM"}, {"typed.VGM", "Vgm "}},
        {{"--auto", "@song.mid", "@typed.ym"}, {"typed.ym", "YM6!"}},
        {{"--format", "psg", "@song.mid", "@typed.out"}, {"typed.out", std::string("PSG\x1A", 4)}},
    };
    // The cases share one directory, which works because no two of them write the same name.
    for (const auto& [args, expected] : cases) {
        const Outcome out = run_in(dir, args);
        ASSERT_EQ(out.status, 0) << out.errors;
        const std::string bytes = read_bytes(dir.file(expected.first));
        EXPECT_EQ(bytes.substr(0, 4), expected.second) << expected.first;
        // The form is worked out from the leading bytes, not from the file's name, so the run that
        // writes typed.out must report .psg.
        const std::string format = expected.second == "Vgm " ? ".vgm" : expected.second == "YM6!" ? ".ym" : ".psg";
        // The size must match the file to the byte, while the time stops at "0:0" so that any
        // length under ten seconds fits.
        const std::string said = "Module written as " + format +
                                 ", " + std::to_string(bytes.size()) + " bytes, 0:0";
        EXPECT_NE(out.console.find(said), std::string::npos) << out.console;
    }
    EXPECT_FALSE(fs::exists(dir.file("song.txt")));
}

TEST(RegisterOutput, ModuleAsTheInputPlaysIntoTheForm) {
    ScratchDir dir;
    const std::string text = tune_text();
    write_bytes(dir.file("tune.txt"), text);
    const Outcome out = run_in(dir, {"--format", "vgm", "@tune.txt"});
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_NE(out.console.find("Module written as .vgm, "), std::string::npos) << out.console;
    EXPECT_NE(out.console.find(" bytes, 0:02"), std::string::npos) << out.console;
    EXPECT_EQ(read_bytes(dir.file("tune.txt")), text);
    const std::string vgm = read_bytes(dir.file("tune.vgm"));
    // The VGM header keeps its total sample count at 0x18. At 44100 samples a second a 50 Hz frame
    // is 882 samples, so 100 frames come to 88200.
    EXPECT_EQ(le_at(vgm, 0x18), 100U * 882);

    // The .pt3 of the same module plays into the same bytes; a typed output too.
    fs::create_directories(dir.file("pt3"));
    // A folder of its own keeps the output made from this input's name apart from the tune.vgm
    // already written, which is then the reference for the comparisons below.
    write_bytes(dir.file("pt3/tune.pt3"), module::pt3_module(text_modules::read(text)).bytes);
    ASSERT_EQ(run_in(dir, {"--format", "vgm", "@pt3/tune.pt3"}).status, 0);
    EXPECT_EQ(read_bytes(dir.file("pt3/tune.vgm")), vgm);
    fs::create_directories(dir.file("out"));
    ASSERT_EQ(run_in(dir, {"--format", "vgm", "--output-dir", "@out", "@tune.txt"}).status, 0);
    EXPECT_EQ(read_bytes(dir.file("out/tune.vgm")), vgm);
    const Outcome typed = run_in(dir, {"--auto", "@tune.txt", "@typed.vgm"});
    ASSERT_EQ(typed.status, 0) << typed.errors;
    EXPECT_EQ(read_bytes(dir.file("typed.vgm")), vgm);
    // Naming the input as its own output must fail and leave the text as it was, even with a form
    // given.
    const Outcome over_itself = run_in(dir, {"--format", "vgm", "@tune.txt", "@tune.txt"});
    EXPECT_NE(over_itself.status, 0);
    EXPECT_EQ(read_bytes(dir.file("tune.txt")), text);
    EXPECT_NE(over_itself.errors.find("will not write over"), std::string::npos) << over_itself.errors;
}

TEST(RegisterOutput, NameMadeFromTheSongReplacesOnlyAFileOfItsForm) {
    ScratchDir dir;
    write_bytes(dir.file("tune.txt"), tune_text());
    // A minimal PSG of 4 + 12 + 2 = 18 bytes. The zeros are built by count because a plain literal
    // would end at the first of them.
    write_bytes(dir.file("tune.psg"), std::string("PSG\x1A", 4) + std::string(12, '\0') + "\xFF\xFD");
    write_bytes(dir.file("tune.vgm"), "my own notes\n");
    for (const char* format : {"psg", "vgm"}) ASSERT_EQ(run_in(dir, {"--format", format, "@tune.txt"}).status, 0);
    // More than 18 bytes means the small file was replaced in place, so no numbered name appears
    // beside it.
    EXPECT_GT(read_bytes(dir.file("tune.psg")).size(), 18U);
    EXPECT_FALSE(fs::exists(dir.file("tune (2).psg")));
    // The notes have the right ending but not a VGM's bytes, so they stay and the new file takes
    // the next free name.
    EXPECT_EQ(read_bytes(dir.file("tune.vgm")), "my own notes\n");
    EXPECT_EQ(read_bytes(dir.file("tune (2).vgm")).substr(0, 4), "Vgm ");
    // A VGM is not a .psg's kind: a .psg name holding one is kept.
    fs::copy_file(dir.file("tune (2).vgm"), dir.file("tune.ym"));
    // tune.ym now holds VGM data, so being some register form is not enough: it has to be the form
    // asked for.
    ASSERT_EQ(run_in(dir, {"--format", "ym", "@tune.txt"}).status, 0);
    EXPECT_EQ(read_bytes(dir.file("tune (2).ym")).substr(0, 4), "YM6!");
}

TEST(RegisterOutput, YmChipChangesOnlyTheChipType) {
    ScratchDir dir;
    write_bytes(dir.file("tune.txt"), tune_text());
    ASSERT_EQ(run_in(dir, {"--format", "vgm", "@tune.txt", "@ay.vgm"}).status, 0);
    ASSERT_EQ(run_in(dir, {"--chip", "ym", "--format", "vgm", "@tune.txt", "@ym.vgm"}).status, 0);
    const std::string ay = read_bytes(dir.file("ay.vgm"));
    std::string ym = read_bytes(dir.file("ym.vgm"));
    ASSERT_EQ(ym.size(), ay.size());
    EXPECT_EQ(ym[0x78], 0x10);
    // With the chip type byte set back to 0, comparing the whole files proves that no other byte
    // differs.
    ym[0x78] = 0;
    EXPECT_EQ(ym, ay);
}

TEST(RegisterOutput, ClockScalesTheWrittenPeriodsAndSetsTheHeader) {
    ScratchDir dir;
    write_bytes(dir.file("tune.txt"), tune_text());
    // For a module as input the .ym ending picks the form without --auto or --format. The two runs
    // also cover both spellings, a named clock and a number joined by an equals sign.
    ASSERT_EQ(run_in(dir, {"--clock", "cpc", "@tune.txt", "@cpc.ym"}).status, 0);
    ASSERT_EQ(run_in(dir, {"--clock=1500000", "@tune.txt", "@other.ym"}).status, 0);
    const std::string ym = read_bytes(dir.file("cpc.ym"));
    // The clock follows 22 bytes of YM6 header. The explicit length of 4 matters, since the
    // literal starts with a zero byte and would otherwise make an empty string.
    EXPECT_EQ(ym.substr(22, 4), std::string("\x00\x0F\x42\x40", 4));  // 1,000,000, big-endian
    // 0x16E360 is 1,500,000, the number given on the command line.
    EXPECT_EQ(read_bytes(dir.file("other.ym")).substr(22, 4), std::string("\x00\x16\xE3\x60", 4));
    const Outcome bad = run_in(dir, {"--clock", "spectrum", "@tune.txt", "@bad.ym"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.errors.find("--clock takes zx, pentagon, atari, cpc, msx, or"), std::string::npos) << bad.errors;
}

TEST(RegisterOutput, ChipOptionsOnAModuleSayTheyChangeNothing) {
    ScratchDir dir;
    write_bytes(dir.file("song.mid"), kSong);
    // The same song converted without chip options is the reference that chip.txt must equal.
    ASSERT_EQ(run_in(dir, {"--auto", "@song.mid", "@plain.txt"}).status, 0);
    const Outcome out = run_in(dir, {"--chip", "ym", "--clock", "atari", "@song.mid", "@chip.txt"});
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(read_bytes(dir.file("chip.txt")), read_bytes(dir.file("plain.txt")));
    // The run succeeds, so this is a notice on the error stream and not a failure.
    EXPECT_NE(out.errors.find("quellaro: --chip and --clock set the chip of the sound"), std::string::npos)
        << out.errors;
    // With --wav there is a sound for --chip to act on, so the notice must be gone.
    const Outcome with_sound = run_in(dir, {"--chip", "ym", "--wav", "@song.mid", "@chip.txt"});
    EXPECT_EQ(with_sound.errors.find("--chip"), std::string::npos) << with_sound.errors;
}

TEST(RegisterOutput, PlainFormWritesTheTextModuleWhateverTheName) {
    ScratchDir dir;
    write_bytes(dir.file("song.mid"), kSong);
    // With neither --auto nor --format, a MIDI input gets the plain form and the .vgm ending does
    // not change it, unlike the typed.VGM case above.
    const Outcome out = run_in(dir, {"@song.mid", "@out.vgm"});
    ASSERT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(read_bytes(dir.file("out.vgm")).substr(0, 8), "[Module]");
    EXPECT_NE(out.errors.find("quellaro: the plain form writes the text module whatever the output's name; --format "
                              "vgm writes the chip's registers as a .vgm"),
              std::string::npos)
        << out.errors;
}

}  // namespace
}  // namespace quellaro
