// The module player: frames of small modules against what the player's rules
// give, worked out by hand (table 2: C-4 418, D-4 372, E-4 332, G-4 279).
#include <gtest/gtest.h>

#include <vector>

#include "module_text_fixtures.hpp"
#include "play/module_player.hpp"
#include "play/player_tables.hpp"

namespace quellaro::play {
namespace {

using text_modules::kSteadySample;
using text_modules::module_text;
using text_modules::read;
using text_modules::row;

constexpr std::uint16_t kC4 = 418;
constexpr std::uint16_t kD4 = 372;
constexpr std::uint16_t kE4 = 332;
constexpr std::uint16_t kG4 = 279;
constexpr std::uint8_t kNoiseOff = 0x08;  // voice A's noise bit: the others, silent, leave theirs clear

// Builds the module's text, parses it and plays it through. A pattern gives rows times speed
// frames unless a row changes the speed, which is how the tests below find a row's first frame.
std::vector<AyFrame> frames_of(const std::string& sections, const std::vector<std::string>& rows, int speed = 6,
                               const std::string& order = "L0") {
    const module::Module module = read(module_text(sections, rows, speed, order));
    return play_frames(module);
}

std::vector<std::uint16_t> tones_a(const std::vector<AyFrame>& frames) {
    std::vector<std::uint16_t> tones;
    for (const AyFrame& frame : frames) tones.push_back(frame.tone[0]);
    return tones;
}

// At speed 3 the single row plays one sample line per frame, and each line's offset is added to
// the period of C-4: 422, 417, 418.
TEST(Player, NoteTakesTheSampleStepsAndTheVoiceVolume) {
    const auto frames = frames_of("[Sample1]\nTnE +004_ +00_ F_\nTnE -001_ +00_ D_\nTnE +000_ +00_ D_ L\n",
                                  {row("C-4 1..8 ....")}, 3);
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(tones_a(frames), (std::vector<std::uint16_t>{kC4 + 4, kC4 - 1, kC4}));
    // Level 15 at volume 8 is 8, level 13 is 7 (the 3.5 table rounds).
    EXPECT_EQ(frames[0].volume[0], 8);
    EXPECT_EQ(frames[1].volume[0], 7);
    EXPECT_EQ(frames[0].mixer, kNoiseOff);
    EXPECT_EQ(frames[0].volume[1], 0);
    EXPECT_EQ(frames[0].envelope_shape, kNoShape);
}

// The offset 010 is hexadecimal, so the first frame is 418 + 16. Its underscore means it is not
// kept. The loop line carries ^, so its 1 adds up on each pass: 419, 420, 421.
TEST(Player, SampleLoopsFromItsLoopLineAndKeptOffsetsAccumulate) {
    const auto frames = frames_of("[Sample1]\nTnE +010_ +00_ F_\nTnE +001^ +00_ F_ L\n", {row("C-4 1..F ....")}, 4);
    EXPECT_EQ(tones_a(frames), (std::vector<std::uint16_t>{kC4 + 16, kC4 + 1, kC4 + 2, kC4 + 3}));
}

// The ornament adds 0, 4 and 7 semitones in turn, so four frames per row show it wrapping to its
// start. Over E-4 that gives 332, 263, 221, 332.
TEST(Player, OrnamentCyclesEveryFrameAndResetsWithEnvelopeOff) {
    const auto frames = frames_of(std::string("[Ornament1]\nL0,4,7\n\n") + kSteadySample,
                                  {row("C-4 1.1F ...."), row("E-4 1..F ...."), row("D-4 1F0F ....")}, 4);
    ASSERT_EQ(frames.size(), 12U);
    EXPECT_EQ(tones_a(frames), (std::vector<std::uint16_t>{kC4, kE4, kG4, kC4,
                                                           // a dot keeps the ornament, restarted by the note
                                                           kE4, 263, 221, kE4,
                                                           // F with ornament 0: back to no ornament
                                                           kD4, kD4, kD4, kD4}));
}

TEST(Player, SlideStepsEveryDelayFramesAndGlideStopsAtItsNote) {
    // In 1203 the 2 is the delay in frames and 03 the step, so the period grows by 3 every second
    // frame. Effect 2 lowers it instead, by hexadecimal 10, or 16, each frame.
    const auto slide = frames_of(kSteadySample, {row("C-4 1..F 1203")});
    EXPECT_EQ(tones_a(slide), (std::vector<std::uint16_t>{kC4, kC4, kC4 + 3, kC4 + 3, kC4 + 6, kC4 + 6}));
    const auto up = frames_of(kSteadySample, {row("C-4 1..F 2110")}, 3);
    EXPECT_EQ(tones_a(up), (std::vector<std::uint16_t>{kC4, kC4 - 16, kC4 - 32}));

    // From C-4 to E-4, 5 a frame: 418, 413, ... 333, then the note itself.
    const auto glide = frames_of(kSteadySample, {row("C-4 1..F ...."), row("E-4 .... 3105")}, 20);
    const std::vector<std::uint16_t> tones = tones_a(glide);
    // Frame 20 opens the second row, still at 418. Seventeen steps of 5 reach 333 in frame 37;
    // another would pass 332, so frame 38 lands on the note itself.
    for (int k = 0; k < 18; ++k) EXPECT_EQ(tones[20 + k], kC4 - 5 * k) << k;
    EXPECT_EQ(tones[38], kE4);
    EXPECT_EQ(tones[39], kE4);
}

// The row's noise 05 plus the sample's offset 1 gives 6. In the next row only the offset is left.
TEST(Player, DrumRowSetsTheNoisePlusTheSampleOffset) {
    const auto frames = frames_of(std::string(kSteadySample) + "\n[Sample2]\ntNe +000_ +01_ F_ L\n",
                                  {row("--- .... ....", "C-4 2..F ....", "--- .... ....", "....", "05"), row()}, 2);
    ASSERT_EQ(frames.size(), 4U);
    EXPECT_EQ(frames[0].noise, 6);
    EXPECT_EQ(frames[0].mixer, 0x02);  // voice B: tone off, noise on
    EXPECT_EQ(frames[2].noise, 1);     // the next row's empty noise field is 0
}

// Writing the shape register restarts the chip's envelope, so the shape may appear only in the
// frame that sets it. The envelope flag on the volume has to last until the F of the second row.
// The period field 0010 is hexadecimal, hence 16.
TEST(Player, EnvelopeShapeIsWrittenOnceWithTheRowsPeriod) {
    const auto frames = frames_of(kSteadySample, {row("C-4 1E.F ....", "--- .... ....", "--- .... ....", "0010"),
                                                   row("--- .F.. ....")}, 2);
    ASSERT_EQ(frames.size(), 4U);
    EXPECT_EQ(frames[0].envelope_shape, 14);
    EXPECT_EQ(frames[0].envelope_period, 16);
    EXPECT_EQ(frames[0].volume[0], 15 | kEnvelopeFollowed);
    EXPECT_EQ(frames[1].envelope_shape, kNoShape);
    EXPECT_EQ(frames[1].volume[0], 15 | kEnvelopeFollowed);
    EXPECT_EQ(frames[2].volume[0], 15);  // F: the envelope off
}

TEST(Player, SetSpeedChangesTheFramesPerRowFromItsRowOn) {
    const auto frames = frames_of(kSteadySample, {row("C-4 1..F ...."), row("--- .... B.03"), row()}, 6);
    // The first row takes 6 frames, then the row with B.03 and the one after it take 3 each.
    EXPECT_EQ(frames.size(), 6U + 3U + 3U);
    EXPECT_TRUE(frames_of(kSteadySample, {row("C-4 1..F B.00")}, 5).size() == 5U);  // parameter 0 changes nothing
}

// A released voice drops to level 0, but its tone register holds the old period instead of falling
// to 0.
TEST(Player, ReleaseSilencesTheVoiceAndKeepsItsPeriod) {
    const auto frames = frames_of(kSteadySample, {row("C-4 1..F ...."), row("R-- .... ....")}, 2);
    ASSERT_EQ(frames.size(), 4U);
    EXPECT_EQ(frames[2].volume[0], 0);
    EXPECT_EQ(frames[2].tone[0], kC4);
    EXPECT_EQ(frames[2].mixer, 0);
}

// The sample's first line adds 4 and its loop line adds nothing. A new strike would bring 422 back
// in frame 2, so a steady 418 shows that the sample ran on.
TEST(Player, VolumeWithoutANoteChangesTheLevelWithoutStrikingAgain) {
    const auto frames = frames_of("[Sample1]\nTnE +004_ +00_ F_\nTnE +000_ +00_ F_ L\n",
                                  {row("C-4 1..F ...."), row("--- ...4 ....")}, 2);
    EXPECT_EQ(tones_a(frames), (std::vector<std::uint16_t>{kC4 + 4, kC4, kC4, kC4}));
    EXPECT_EQ(frames[2].volume[0], 4);
}

// The loop mark sits on the middle of three positions and must not cause a repeat: 3 positions of
// 2 rows at 3 frames make 18. Pattern 1 is not in the order and adds none.
TEST(Player, PlaysThePlayOrderOnceWhateverItsLoop) {
    const module::Module module = read(module_text(kSteadySample, {row("C-4 1..F ...."), row()}, 3, "0,L0,0") +
                                       "\n[Pattern1]\n" + row() + "\n");
    EXPECT_EQ(play_frames(module).size(), 3U * 2U * 3U);
}

TEST(Player, ShorterSampleChosenWithoutANotePlaysNothingUntilItLoops) {
    const auto frames = frames_of("[Sample1]\nTnE +001_ +00_ F_\nTnE +002_ +00_ E_\nTnE +003_ +00_ D_\n"
                                  "TnE +004_ +00_ C_ L\n\n[Sample2]\nTnE +010_ +00_ 9_\nTnE +020_ +00_ 8_ L\n",
                                  {row("C-4 1..F ...."), row("--- 2... ....")}, 3);
    ASSERT_EQ(frames.size(), 6U);
    // Line 3 is past sample 2's end: no tone, no noise, no level; then its loop line.
    EXPECT_EQ(frames[3].tone[0], kC4);
    // Bit 0 turns voice A's tone off and bit 3 its noise.
    EXPECT_EQ(frames[3].mixer, 0x09);
    EXPECT_EQ(frames[3].volume[0], 0);
    EXPECT_EQ(frames[4].tone[0], kC4 + 0x20);
    EXPECT_EQ(frames[4].volume[0], 8);
}

TEST(Player, EffectsReadAsTheTextModuleIsPlayed) {
    // Slide up by 00 is by 256.
    EXPECT_EQ(tones_a(frames_of(kSteadySample, {row("C-4 1..F 2100")}, 2)),
              (std::vector<std::uint16_t>{kC4, kC4 - 256}));
    // A glide without a note heads for C-1 (3344) and stops there.
    const auto glide = tones_a(frames_of(kSteadySample, {row("C-7 1..F ...."), row("--- .... 31FF")}, 16));
    EXPECT_EQ(glide[16], 52);
    EXPECT_EQ(glide[17], 52 + 255);
    EXPECT_EQ(glide[28], 52 + 12 * 255);
    EXPECT_EQ(glide[29], 3344);
    EXPECT_EQ(glide[31], 3344);
    // The ornament position is set after the envelope column has restarted the ornament.
    EXPECT_EQ(tones_a(frames_of(std::string("[Ornament1]\nL0,4,7\n\n") + kSteadySample,
                                {row("C-4 1E1F 5002", "--- .... ....", "--- .... ....", "0010")}, 2)),
              (std::vector<std::uint16_t>{kG4, kC4}));
}

// The limit of 5 cuts only what is returned, while total still counts the whole pass: 2 rows of 6
// frames. The frames kept must equal the start of an unlimited run.
TEST(Player, CountsThePassBeyondTheFramesKept) {
    const module::Module module = read(module_text(kSteadySample, {row("C-4 1..F ...."), row()}, 6));
    std::size_t total = 0;
    const std::vector<AyFrame> first = play_frames(module, 5, total);
    EXPECT_EQ(first.size(), 5U);
    EXPECT_EQ(total, 12U);
    const std::vector<AyFrame> all = play_frames(module);
    EXPECT_EQ(first, std::vector<AyFrame>(all.begin(), all.begin() + 5));
}

TEST(PlayerTables, FollowTheModulesVersion) {
    // Index 36 is C-4, three octaves of 12 notes above C-1 at index 0.
    EXPECT_EQ(note_table(6, 2)[36], kC4);
    EXPECT_EQ(note_table(6, 0)[36], 388);
    EXPECT_EQ(note_table(6, 9)[36], 388);  // past 4: table 0
    EXPECT_EQ(volume_table(6)[8][15], 8);
    // These entries match the product divided by 15 and rounded: 7/15 gives 0, 8/15 gives 1, and
    // 10/15 gives 1 where the older table has 0.
    EXPECT_EQ(volume_table(6)[1][7], 0);
    EXPECT_EQ(volume_table(6)[1][8], 1);
    EXPECT_EQ(volume_table(4)[2][5], 0);  // the older table multiplies
    EXPECT_EQ(volume_table(6)[2][5], 1);
}

}  // namespace
}  // namespace quellaro::play
