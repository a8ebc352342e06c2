// TurboSound: two modules played together on two chips. The text and .pt3
// forms written and read back, the pair ZXTune would refuse, the second
// chip's loop, the two chips' mix, and --chips 2 arranging a song in six
// voices whose first module is the one-chip module.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "app/tracker_conversion.hpp"
#include "checks/six_voices.hpp"
#include "module/pt3_reader.hpp"
#include "module/text_reader.hpp"
#include "module/text_writer.hpp"
#include "module/turbosound.hpp"
#include "module_text_fixtures.hpp"
#include "play/module_player.hpp"
#include "play/sound_render.hpp"
#include "smf_builder.hpp"

namespace quellaro {
namespace {

using module::Module;
using text_modules::kSteadySample;
using text_modules::row;

// A module of one pattern of these rows, at speed 1, in a play order of `order`.
Module steady(const std::vector<std::string>& rows, const std::string& order = "L0") {
    // The fixture goes through the text form and its reader, so every test module is one the
    // reader accepts. The 1 is the speed: each row lasts one frame, and a test can count rows as
    // frames.
    return text_modules::read(text_modules::module_text(kSteadySample, rows, 1, order));
}

// Three rows here against two in kSecond. The unequal lengths matter in the mixing test, where the
// second module has to start its loop again before the first one ends.
const Module kFirst = steady({row("C-4 1..F ...."), row(), row("R-- .... ....")});
const Module kSecond = steady({row("E-4 1..F ...."), row("G-4 1..F ....")});

TEST(TurboSoundText, TheSecondModuleFollowsTheFirstAfterOneBlankLineAndReadsBack) {
    const std::string text = module::turbosound_text(kFirst, kSecond);
    // The expected text is put together from the one-chip writer, so the pair's form may differ
    // from two single modules by nothing but the empty line between them.
    EXPECT_EQ(text, module::module_text(kFirst) + "\r\n" + module::module_text(kSecond));
    const module::TextReadResult read = module::read_text_module(text);
    // The assertion stops the test here, because the lines below dereference both modules.
    // describe_refusal gives the reader's reason when either is absent.
    ASSERT_TRUE(read.module && read.second) << module::describe_refusal(read);
    EXPECT_EQ(read.module->patterns, kFirst.patterns);
    EXPECT_EQ(read.second->patterns, kSecond.patterns);
}

TEST(TurboSoundText, AnErrorInTheSecondModuleRefusesTheFileAtItsLine) {
    const std::string first = module::module_text(kFirst);
    // Each line ends in a newline, so the count of newlines is the count of lines. The blank
    // separator is then line first_lines + 1, and the second module opens on the line after it.
    const std::size_t first_lines = static_cast<std::size_t>(std::count(first.begin(), first.end(), '\n'));
    const std::string broken = first + "\r\n" + text_modules::module_text(kSteadySample, {row("H-4 1..F ....")});
    const module::TextReadResult read = module::read_text_module(broken);
    // The first module is good by itself, yet it is not handed back: a bad second module refuses
    // the whole text.
    EXPECT_FALSE(read.module);
    // The second module's [Module] is line first_lines + 2; its bad row, its 14th line, 13 after it.
    EXPECT_EQ(read.line, first_lines + 2 + 13);
    EXPECT_NE(read.why.find("second module"), std::string::npos) << read.why;
}

TEST(TurboSoundText, AThirdModuleIsIgnoredAndAOneChipTextHasNoSecond) {
    // The tail would be refused if it were read as a module, so a successful read shows that the
    // reader stops after the second one.
    const std::string three = module::turbosound_text(kFirst, kSecond) + "\r\n[Module]\r\nnot a module\r\n";
    const module::TextReadResult read = module::read_text_module(three);
    ASSERT_TRUE(read.module && read.second) << module::describe_refusal(read);
    EXPECT_EQ(read.second->patterns, kSecond.patterns);
    EXPECT_FALSE(module::read_text_module(module::module_text(kFirst)).second);
}

TEST(TurboSoundPt3, BothModulesThenTheFooterAndBothReadBack) {
    const module::Pt3Bytes one = module::pt3_module(kFirst);
    const module::Pt3Bytes two = module::pt3_module(kSecond);
    const module::Pt3Bytes pair = module::turbosound_pt3(kFirst, kSecond);
    ASSERT_TRUE(pair.ok()) << pair.error;
    const std::size_t s1 = one.bytes.size();
    const std::size_t s2 = two.bytes.size();
    // The footer is 16 bytes: for each module the mark PT3! and its size in two bytes, low byte
    // first, then 02TS. A module of 300 bytes, 0x012C, would be written as 0x2C, 0x01.
    const std::string footer = std::string("PT3!") + static_cast<char>(s1 & 0xFF) + static_cast<char>(s1 >> 8) + "PT3!" +
                               static_cast<char>(s2 & 0xFF) + static_cast<char>(s2 >> 8) + "02TS";
    EXPECT_EQ(pair.bytes, one.bytes + two.bytes + footer);
    const module::Pt3ReadResult read = module::read_pt3_module(pair.bytes);
    ASSERT_TRUE(read.module && read.second) << read.why;
    // What was read back is judged by the frames it plays, not by comparing patterns as the text
    // test does.
    EXPECT_EQ(play::play_frames(*read.module), play::play_frames(kFirst));
    EXPECT_EQ(play::play_frames(*read.second), play::play_frames(kSecond));
}

TEST(TurboSoundPt3, AFooterZxTuneWouldNotTakeLeavesTheFirstModuleAlone) {
    std::string pair = module::turbosound_pt3(kFirst, kSecond).bytes;
    // Sixteen bytes from the end is the first byte of the footer, the P of the first module's
    // mark. Both modules' own bytes stay as they were, so the first must still read.
    pair[pair.size() - 16] = 'X';  // not PT3!
    const module::Pt3ReadResult read = module::read_pt3_module(pair);
    ASSERT_TRUE(read.module) << read.why;
    EXPECT_FALSE(read.second);
}

TEST(TurboSoundPt3, APairPastZxTunesLimitsIsRefused) {
    // Long enough that each .pt3 holds more than 32,767 bytes: 40 patterns of
    // 256 rows with a new note in every voice on every row.
    Module big = kFirst;
    // Only the patterns and the order are replaced. Whatever else was copied from kFirst stays,
    // and the cells below rely on that when they name sample 1.
    big.patterns.clear();
    big.order.clear();
    for (std::uint8_t p = 0; p < 40; ++p) {
        module::Pattern pattern(module::kMaxPatternRows);
        for (std::size_t r = 0; r < pattern.size(); ++r) {
            for (std::size_t v = 0; v < module::kVoices; ++v) {
                // The remainder keeps notes within 0 to 95, and the step of 7 a row means no voice
                // repeats its note on the next row: in voice 0 of pattern 0, row 13 gives 91 and
                // row 14 gives 98 % 96 = 2. Adding p makes all 40 patterns differ from their first
                // row on.
                pattern[r].voices[v].note = static_cast<std::uint8_t>((r * 7 + v * 5 + p) % 96);
                pattern[r].voices[v].sample = 1;
                // Volume runs from 1 to 15 and is never 0: r + p = 14 gives 15, and 15 wraps round
                // to 1.
                pattern[r].voices[v].volume = static_cast<std::uint8_t>(1 + (r + p) % 15);
            }
        }
        big.patterns.emplace_back(pattern);
        big.order.push_back(p);
    }
    // These two checks pin down the cause. The big module converts by itself and is over the limit
    // for one part, so the refusal below comes from pairing it, not from a failed conversion.
    ASSERT_TRUE(module::pt3_module(big).ok());
    ASSERT_GT(module::pt3_module(big).bytes.size(), module::kMaxPartBytes);
    const module::Pt3Bytes refused = module::turbosound_pt3(big, kSecond);
    EXPECT_FALSE(refused.ok());
    // A refused pair carries no bytes at all, so a caller cannot write half a file by mistake.
    EXPECT_TRUE(refused.bytes.empty());
    EXPECT_NE(refused.error.find("32767"), std::string::npos) << refused.error;
}

TEST(TurboSoundPlayer, TheSecondChipGoesOnFromItsLoop) {
    // Three patterns: E, G, then A, played E G A G A ... from the loop at 1.
    Module looping = text_modules::read(
        text_modules::module_text(kSteadySample, {row("E-4 1..F ....")}, 1, "0,L1,2") + "\n[Pattern1]\n" +
        row("G-4 1..F ....") + "\n\n[Pattern2]\n" + row("A-4 1..F ....") + "\n");
    // At speed 1 a pass is three frames, so six frames run on into the second pass. Frames 3 and 4
    // must equal frames 1 and 2 of the pass, while a restart from the top would give frame 0's
    // tone instead.
    const std::vector<play::AyFrame> frames = play::play_looped_frames(looping, 6);
    ASSERT_EQ(frames.size(), 6u);
    const std::vector<play::AyFrame> pass = play::play_frames(looping);
    ASSERT_EQ(pass.size(), 3u);
    EXPECT_EQ(frames[3].tone[0], pass[1].tone[0]);
    EXPECT_EQ(frames[4].tone[0], pass[2].tone[0]);
    EXPECT_NE(frames[3].tone[0], pass[0].tone[0]);
}

TEST(TurboSoundPlayer, BackAtItsLoopTheSecondChipTakesTheSpeedTheLoopStartedAt) {
    // Speed 2 for C-4, then E-4 sets speed 5: a pass of 7 frames, then C-4 for 2 frames again.
    const Module looping = text_modules::read(
        text_modules::module_text(kSteadySample, {row("C-4 1..F ...."), row("E-4 1..F B.05")}, 2));
    // The speed command counts on its own row: two frames of C-4 and five of E-4 make seven. Frame
    // 2 is therefore the first of E-4, and the 14 frames asked for below are two passes.
    const std::vector<play::AyFrame> pass = play::play_frames(looping);
    ASSERT_EQ(pass.size(), 7u);
    const std::vector<play::AyFrame> frames = play::play_looped_frames(looping, 14);
    const std::uint16_t c4 = pass[0].tone[0];
    const std::uint16_t e4 = pass[2].tone[0];
    // If the two tones were equal, the checks below would pass whatever the speed was.
    ASSERT_NE(c4, e4);
    EXPECT_EQ(frames[7].tone[0], c4);
    EXPECT_EQ(frames[8].tone[0], c4);
    // Had speed 5 been carried over the loop, C-4 would fill frames 7 to 11 and this frame would
    // still hold it.
    EXPECT_EQ(frames[9].tone[0], e4) << "C-4 lasts two frames again, not five";
}

TEST(TurboSoundSound, EachChipSoundsAtHalfLevelAndTheTwoAdd) {
    const std::vector<play::AyFrame> frames = play::play_frames(kFirst);
    const play::Sound one = play::render_frames(frames, play::StereoLayout::abc);
    // A single chip passed to render_chips is not halved: its samples equal those of
    // render_frames. On the next line two equal chips at half level add up to the same samples
    // again.
    EXPECT_EQ(play::render_chips({frames}, play::StereoLayout::abc).samples, one.samples);
    EXPECT_EQ(play::render_chips({frames, frames}, play::StereoLayout::abc).samples, one.samples);
    // The second chip's frames are drawn out to the first's count. kSecond has two frames and
    // three are needed, so its third is E-4 again from the loop at 0.
    const play::Sound mixed = play::render_chips({frames, play::play_looped_frames(kSecond, frames.size())},
                                                 play::StereoLayout::abc);
    EXPECT_EQ(mixed.frames, one.frames) << "the first chip gives the length";
    EXPECT_NE(mixed.samples, one.samples);
}

// A melody over a four-note chord and a bass: more notes than three voices hold.
std::string six_part_song() {
    using smf::note_off;
    using smf::note_on;
    std::string events;
    for (int bar = 0; bar < 4; ++bar) {
        const int lift = bar % 2;
        // Odd bars raise the top note, one chord note and the bass by a semitone, while 67, 60 and
        // 55 are struck again unchanged. Neighbouring bars thus differ without every voice moving.
        const int keys[] = {84 + lift, 67, 64 + lift, 60, 55, 36 + lift};
        for (int key : keys) events += note_on(0, key);
        // Event times are counted from the event before, so only the first release carries the
        // bar's 96 ticks. The other five follow at 0, and all six notes end together just as the
        // next bar begins.
        events += note_off(96, keys[0]);
        for (std::size_t k = 1; k < std::size(keys); ++k) events += note_off(0, keys[k]);
    }
    return events + smf::end_of_track();
}

struct Converted {
    std::optional<std::string> module;
    std::string console;
    std::string errors;
    TrackerOutcome outcome;
};

// With the strums of two chips either way, so that the two first modules compare.
Converted convert(const std::string& song, std::uint8_t chips, ModuleFormat format = ModuleFormat::txt) {
    TrackerOptions options;
    options.chips = chips;
    // Left unset, the strum would be three frames a note for one chip and one for two, as the last
    // test shows, and the first modules would differ for that reason alone.
    options.arpeggio_frames = 1;
    options.format = format;
    std::ostringstream console;
    std::ostringstream errors;
    TrackerOutcome outcome = convert_tracker(song, options, "song.mid", console, errors);
    // Braced initialisers are evaluated from left to right, so the module is copied out before the
    // outcome is moved. Listing the moved outcome first would leave the copy to read a moved-from
    // object.
    return {outcome.module, console.str(), errors.str(), std::move(outcome)};
}

TEST(SixVoices, TheFirstModuleIsTheOneChipModuleAndTheSecondHoldsWhatItLeavesOut) {
    const std::string song = smf::file(0, {six_part_song()});
    const Converted alone = convert(song, 1);
    const Converted pair = convert(song, 2);
    ASSERT_TRUE(alone.module && pair.module) << pair.errors;
    // The pair's text must begin with the whole one-chip text, byte for byte. Adding a chip may
    // not change what the first one plays.
    ASSERT_EQ(pair.module->compare(0, alone.module->size(), *alone.module), 0);
    const module::TextReadResult read = module::read_text_module(*pair.module);
    ASSERT_TRUE(read.module && read.second) << module::describe_refusal(read);
    const Module& first = *read.module;
    const Module& second = *read.second;
    // The two modules run side by side, so they need the same order length, loop and starting
    // speed to stay in step.
    EXPECT_EQ(first.order.size(), second.order.size());
    EXPECT_EQ(first.loop, second.loop);
    EXPECT_EQ(first.speed, second.speed);
    // Every key of the song stands as a cell in one of the six voices on its row.
    std::set<int> first_row_notes;
    for (const Module* chip : {&first, &second}) {
        // Only the first row of the first pattern played is gathered, from both chips into one
        // set. Cells at kNotes or above hold no note and are skipped. Cell note 60 becomes key 84,
        // the melody, and 12 becomes 36, the bass.
        for (const module::Cell& cell : (*chip->patterns[chip->order[0]])[0].voices) {
            if (cell.note < module::kNotes) first_row_notes.insert(cell.note + 24);  // the module's C-1 is MIDI note 24
        }
    }
    EXPECT_EQ(first_row_notes, (std::set<int>{84, 67, 64, 60, 55, 36}));
    EXPECT_NE(pair.console.find("Chips=2"), std::string::npos);
    EXPECT_EQ(alone.console.find("Chips="), std::string::npos);
}

TEST(SixVoices, EveryNoteOfSixPartsHasACellAndEveryPromiseHolds) {
    for (const std::string& song : {smf::file(0, {six_part_song()}), smf::file(0, {smf::chord_track()}),
                                    smf::file(1, {smf::melody_track(), smf::chord_track()})}) {
        const checks::SixVoiceReport report = checks::check_six_voices(song, TrackerOptions{});
        ASSERT_TRUE(report.converted);
        // Comparing with an empty list, instead of asking whether the list is empty, makes a
        // failure print the problems themselves.
        EXPECT_EQ(report.problems, std::vector<std::string>{});
        EXPECT_EQ(report.first.problems, std::vector<std::string>{});
        EXPECT_EQ(report.notes_written, report.notes);
        EXPECT_EQ(report.inner_heard, report.inner_notes);
        EXPECT_EQ(report.false_cells, 0u);
    }
}

// A closed hi-hat on every eighth note of `bars` bars of 96 ticks, on channel 10.
std::string hats(int bars) {
    constexpr int kClosedHat = 42;
    constexpr int kDrumChannel = 9;
    std::string events;
    for (int hit = 0; hit < 2 * bars; ++hit) {
        // A hit sounds for 24 ticks and the next waits 24 more, so hits fall 48 ticks apart, two
        // to a bar of 96. Four bars give eight, at ticks 0, 48 and so on up to 336.
        events += smf::note_on(hit == 0 ? 0 : 24, kClosedHat, 100, kDrumChannel) + smf::note_off(24, kClosedHat, kDrumChannel);
    }
    return events + smf::end_of_track();
}

// Three held notes, struck again each bar: the first chip's drum voice holds the inner one.
std::string held_chords() {
    std::string events;
    for (int bar = 0; bar < 4; ++bar) {
        events += smf::note_on(0, 72) + smf::note_on(0, 64) + smf::note_on(0, 48);
        events += smf::note_off(96, 72) + smf::note_off(0, 64) + smf::note_off(0, 48);
    }
    return events + smf::end_of_track();
}

TEST(SixVoices, TheSecondChipPlaysEveryHitTheFirstLeavesOutOverItsNotes) {
    // Over the first chip's inner notes its hi-hats are left out: the second
    // chip plays them, in its silent voices (three notes) or cutting a held
    // note of its own (six), or over a note struck on the hit's row.
    for (const std::string& notes : {held_chords(), six_part_song()}) {
        const std::string song = smf::file(1, {notes, hats(4)});
        const checks::SixVoiceReport report = checks::check_six_voices(song, TrackerOptions{});
        ASSERT_TRUE(report.converted);
        EXPECT_EQ(report.problems, std::vector<std::string>{});
        EXPECT_EQ(report.first.problems, std::vector<std::string>{});
        // This guards the test's premise: the first chip must leave out at least one hit, or the
        // second would have nothing to make up for.
        EXPECT_LT(report.first.drums_written, report.first.drum_hits);
        EXPECT_EQ(report.drum_rows_heard, report.drum_rows);
        // Four bars of two hits each, every hit on a row of its own.
        EXPECT_EQ(report.drum_rows, 8u);
        const Converted pair = convert(song, 2);
        EXPECT_NE(pair.console.find("Drum Hits=8 written, 0 dropped"), std::string::npos) << pair.console;
    }
}

// The tempo events hold microseconds per quarter note: 0x07A120 is 500,000 and 0x03D090 is
// 250,000, so the second tempo is twice as fast.
TEST(SixVoices, BothChipsChangeSpeedOnTheSameRows) {
    // A tempo change halfway: the speed changes on one row, in both modules.
    std::string events = smf::meta(0, 0x51, smf::bytes({0x07, 0xA1, 0x20}));
    std::string song_events = six_part_song();
    events += song_events.substr(0, song_events.size() / 2) + smf::meta(0, 0x51, smf::bytes({0x03, 0xD0, 0x90})) +
              song_events.substr(song_events.size() / 2);
    const Converted pair = convert(smf::file(0, {events}), 2);
    ASSERT_TRUE(pair.module) << pair.errors;
    const module::TextReadResult read = module::read_text_module(*pair.module);
    ASSERT_TRUE(read.module && read.second) << module::describe_refusal(read);
    // Walks the patterns in play order and notes each speed command with its row counted from the
    // start of the song. After a first pattern of 64 rows, a command on row 3 of the next stands
    // at 67. A pattern played twice is counted twice.
    const auto speed_rows = [](const Module& chip) {
        std::vector<std::pair<std::size_t, int>> speeds;
        std::size_t at = 0;
        for (std::uint8_t p : chip.order) {
            for (const module::Row& r : *chip.patterns[p]) {
                for (const module::Cell& cell : r.voices) {
                    if (cell.command == module::kSetSpeed) speeds.emplace_back(at, cell.parameter);
                }
                ++at;
            }
        }
        // The total of rows goes back with the list, so the comparison below also fails when the
        // two modules differ in length.
        return std::make_pair(at, speeds);
    };
    const auto first = speed_rows(*read.module);
    // Two empty lists would compare equal, so at least one speed change has to be present first.
    EXPECT_FALSE(first.second.empty());
    EXPECT_EQ(first, speed_rows(*read.second));
}

TEST(SixVoices, ThePt3IsTheTurboSoundPairOfTheTextsModules) {
    const std::string song = smf::file(0, {six_part_song()});
    const Converted text = convert(song, 2);
    const Converted pt3 = convert(song, 2, ModuleFormat::pt3);
    ASSERT_TRUE(text.module && pt3.module) << pt3.errors;
    const module::TextReadResult read = module::read_text_module(*text.module);
    ASSERT_TRUE(read.module && read.second);
    // The expected bytes are built from the modules read out of the text output, so both formats
    // must carry the same arrangement.
    EXPECT_EQ(*pt3.module, module::turbosound_pt3(*read.module, *read.second).bytes);
    ASSERT_TRUE(pt3.outcome.second());
}

TEST(ChipsOption, TakesOneOrTwo) {
    const auto parse = [](const char* value) {
        return parse_options({"quellaro", "--chips", value, "in.mid", "out.txt"});
    };
    EXPECT_EQ(parse("1").options.chips, 1);
    EXPECT_EQ(parse("2").options.chips, 2);
    EXPECT_EQ(parse("3").command, Command::error);
    // Without --chips the choice is one chip.
    EXPECT_EQ(parse_options({"quellaro", "--auto", "in.mid", "out.txt"}).options.chips, 1);
}

TEST(ChipsOption, TwoChipsStrumAFrameANoteUnlessTold) {
    const auto frames = [](std::vector<std::string> args) {
        // The arguments under test go between the program's name and the two file names, as they
        // would on a command line.
        args.insert(args.begin(), "quellaro");
        args.insert(args.end(), {"in.mid", "out.txt"});
        return static_cast<int>(parse_options(args).options.strum_frames());
    };
    EXPECT_EQ(frames({"--auto"}), 3);
    EXPECT_EQ(frames({"--chips", "2"}), 1);
    EXPECT_EQ(frames({"--chips", "2", "--arpeggio-frames", "3"}), 3);
    // A strum length given outright wins even when --chips comes after it, so the two-chip default
    // must not overwrite a value already set.
    EXPECT_EQ(frames({"--arpeggio-frames", "2", "--chips", "2"}), 2);
}

}  // namespace
}  // namespace quellaro
