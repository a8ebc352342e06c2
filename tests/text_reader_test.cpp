// The text module reader: what it builds from a module, what the converter
// writes read back, and the line and reason it gives for a damaged one.
#include <gtest/gtest.h>

#include <string>

#include "module/sample_text.hpp"
#include "module/text_reader.hpp"
#include "module_text_fixtures.hpp"

namespace quellaro::module {
namespace {

using text_modules::module_text;
using text_modules::row;

const std::string kModule = module_text(
    "[Ornament1]\nL0,4,-7\n\n[Sample1]\nTnE +004_ +00_ F_\ntNe -001^ +1F^ C- L\n\n[Sample31]\nTnE +000_ +00_ F_\n",
    {row("C-4 1..F ...."), row("C#8 V11C B.06", "R-- .... ....", "--- .F0. 31FF", "0C01", "25")}, 3, "0,L0");

std::string with_crlf(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Edits the first occurrence only, in a copy, so kModule stays whole for the next case. A fragment
// that is not there fails the test, so a changed fixture cannot pass for a damaged one.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(TextReader, BuildsEveryField) {
    const TextReadResult read = read_text_module(kModule);
    ASSERT_TRUE(read.module) << describe_refusal(read);
    const Module& m = *read.module;
    EXPECT_EQ(m.title, "test");
    EXPECT_EQ(m.version, 6);
    EXPECT_EQ(m.note_table, 2);
    EXPECT_EQ(m.speed, 3);
    EXPECT_EQ(m.order, (std::vector<std::uint8_t>{0, 0}));
    // The L stands before the second entry of 0,L0, hence position 1.
    EXPECT_EQ(m.loop, 1U);
    ASSERT_TRUE(m.ornaments[1]);
    EXPECT_EQ(m.ornaments[1]->steps, (std::vector<std::int8_t>{0, 4, -7}));
    ASSERT_TRUE(m.samples[1]);
    EXPECT_EQ(m.samples[1]->loop, 1U);
    const SampleLine& second = m.samples[1]->lines[1];
    // In tNe only the capital is on: noise, without tone or envelope.
    EXPECT_FALSE(second.tone);
    EXPECT_TRUE(second.noise);
    EXPECT_FALSE(second.envelope);
    EXPECT_EQ(second.tone_offset, -1);
    EXPECT_TRUE(second.keep_tone);
    EXPECT_EQ(second.noise_offset, -1);  // +1F is -1 in five bits
    EXPECT_EQ(second.volume, 12);
    EXPECT_EQ(second.volume_slide, -1);
    ASSERT_TRUE(m.patterns.size() == 1 && m.patterns[0]);
    const Row& r = (*m.patterns[0])[1];
    EXPECT_EQ(r.envelope_period, 0x0C01);
    EXPECT_EQ(r.noise, 0x05);  // 25 keeps its low five bits
    const Cell& a = r.voices[0];
    // Twelve notes an octave, with C-1 as 0: (8 - 1) * 12 + 1 = 85.
    EXPECT_EQ(a.note, 85);  // C#8
    EXPECT_EQ(a.sample, 31);
    EXPECT_EQ(a.envelope, 1);
    EXPECT_EQ(a.ornament, 1);
    EXPECT_EQ(a.volume, 12);
    EXPECT_EQ(a.command, kSetSpeed);
    EXPECT_EQ(a.parameter, 6);
    EXPECT_EQ(r.voices[1].note, Cell::kRelease);
    const Cell& c = r.voices[2];
    EXPECT_EQ(c.note, Cell::kNone);
    // F in the envelope column reads as kEnvelopeOff. The 31FF after it splits into command 3,
    // delay 1 and parameter FF.
    EXPECT_EQ(c.envelope, kEnvelopeOff);
    EXPECT_EQ(c.command, kGlide);
    EXPECT_EQ(c.delay, 1);
    EXPECT_EQ(c.parameter, 0xFF);
}

TEST(TextReader, ModuleWithoutAVersionIsOfVersionZero) {
    const TextReadResult read = read_text_module(replaced(kModule, "Version=3.6\n", ""));
    ASSERT_TRUE(read.module) << describe_refusal(read);
    EXPECT_EQ(read.module->version, 0);
    // A literal x after the point is version 0, not damage, while 2.0 and 3.65 are refused in the
    // cases further down.
    EXPECT_EQ(read_text_module(replaced(kModule, "Version=3.6", "Version=3.x")).module->version, 0);
    EXPECT_EQ(read_text_module(replaced(kModule, "Version=3.6", "Version=3.7")).module->version, 7);
}

TEST(TextReader, TakesCrLfTrailingSpacesAndNoLastLineEnd) {
    const Module lf = *read_text_module(kModule).module;
    std::string spaced;
    for (const char c : kModule) spaced += c == '\n' ? std::string("  \n") : std::string(1, c);
    // All line ends at the tail go, so the last line must be taken when the text simply stops.
    std::string unended = with_crlf(kModule);
    while (unended.back() == '\n' || unended.back() == '\r') unended.pop_back();
    for (const std::string& text : {with_crlf(kModule), spaced, unended}) {
        const TextReadResult read = read_text_module(text);
        ASSERT_TRUE(read.module) << describe_refusal(read);
        EXPECT_EQ(read.module->patterns, lf.patterns);
        EXPECT_EQ(read.module->samples, lf.samples);
        EXPECT_EQ(read.module->order, lf.order);
    }
}

TEST(TextReader, DamagedModulesSayWhichLineAndWhy) {
    struct Case {
        std::string text;
        std::size_t line;
        std::string why;
    };
    const Case cases[] = {
        {"", 1, "starts with [Module]"},
        {"\xEF\xBB\xBF" + kModule, 1, "starts with [Module]"},
        {replaced(kModule, "Speed=3", "Speed=0"), 7, "speed is 1 to 255"},
        {replaced(kModule, "Version=3.6", "Version=2.0"), 3, "3.x"},
        {replaced(kModule, "Version=3.6", "Version=3.65"), 3, "3.x"},
        {replaced(kModule, "Speed=3\n", ""), 0, "no Speed="},
        {replaced(kModule, "PlayOrder=0,L0", "PlayOrder=0,L1"), 0, "pattern 1"},
        {replaced(kModule, "PlayOrder=0,L0", "PlayOrder=0,,1"), 8, "play order"},
        {replaced(kModule, "L0,4,-7", "L0,4,x"), 11, "ornament"},
        {replaced(kModule, "TnE +004_", "TxE +004_"), 14, "T or t"},
        {replaced(kModule, "+004_ +00_ F_", "+004_ +00_ G_"), 14, "volume"},
        {replaced(kModule, "C-4 1..F ....", "C-9 1..F ...."), 21, "C-9"},
        {replaced(kModule, "C-4 1..F ....", "Cb4 1..F ...."), 21, "Cb4"},
        {replaced(kModule, "C-4 1..F ....", "C-4 W..F ...."), 21, "digits"},
        {replaced(kModule, "C-4 1..F ....", "C-4 2..F ...."), 0, "sample 2"},
        {replaced(kModule, "C-4 1..F ....", "C-4 1.2F ...."), 0, "ornament 2"},
        {replaced(kModule, "0C01|25|", "0C01|25"), 22, "49 characters"},
        {replaced(kModule, "[Pattern0]\n", "[Pattern0]\n\n"), 20, "1 to 256 rows"},
        {replaced(kModule, "[Sample1]", "[Sample32]"), 13, "samples are 1 to 31"},
        {replaced(kModule, "[Ornament1]", "[Ornament0]"), 10, "ornaments are 1 to 15"},
        {replaced(kModule, "[Pattern0]", "[Tune0]"), 20, "a section is"},
    };
    for (const Case& c : cases) {
        const TextReadResult read = read_text_module(c.text);
        EXPECT_FALSE(read.module) << c.why;
        EXPECT_EQ(read.line, c.line) << c.why << ": " << describe_refusal(read);
        // Matched as a fragment: a message may be reworded around these words but must keep them.
        EXPECT_NE(read.why.find(c.why), std::string::npos) << describe_refusal(read);
    }
}

// A cut may still leave a complete module, so being read is no failure here; only a refusal
// without a reason is.
TEST(TextReader, EveryCutOfAModuleIsReadOrRefusedCleanly) {
    for (std::size_t size = 0; size < kModule.size(); ++size) {
        const TextReadResult read = read_text_module(kModule.substr(0, size));
        if (!read.module) {
            EXPECT_FALSE(read.why.empty()) << size;
        }
    }
}

TEST(SampleText, ReadsTheLineAsTheBinaryModuleHoldsIt) {
    SampleLineText parsed;
    std::string why;
    ASSERT_TRUE(parse_sample_line("TNe +FFF_ +10_ 0+ L", parsed, why)) << why;
    EXPECT_TRUE(parsed.loop);
    EXPECT_TRUE(parsed.line.tone && parsed.line.noise && !parsed.line.envelope);
    // +FFF stays 4095 and is not wrapped to -1, unlike the noise offset below.
    EXPECT_EQ(parsed.line.tone_offset, 0xFFF);
    EXPECT_EQ(parsed.line.noise_offset, -16);  // +10 wraps in five bits
    EXPECT_EQ(parsed.line.volume, 0);
    EXPECT_EQ(parsed.line.volume_slide, 1);
    // One fault each: no slide mark after the volume, an X where L may stand, no sign on the tone
    // offset, and a mark that is neither _ nor ^. The trailing space makes the third as long as a
    // good line, so its length does not give it away.
    for (const char* bad : {"TnE +004_ +00_ F", "TnE +004_ +00_ F_ X", "TnE 004_ +00_ F_ ", "TnE +004* +00_ F_"}) {
        EXPECT_FALSE(parse_sample_line(bad, parsed, why)) << bad;
    }
}

}  // namespace
}  // namespace quellaro::module
