// The chip and its clock: the machines' clocks by name, the periods scaled
// to a clock, and the YM2149's levels and envelope steps beside the AY's.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "play/ay_chip.hpp"
#include "play/chip_setup.hpp"

namespace quellaro::play {
namespace {

TEST(ChipSetup, ClocksByMachineOrInHz) {
    const std::vector<std::pair<const char*, std::optional<std::uint32_t>>> cases = {
        {"zx", 1773400},      {"pentagon", 1750000}, {"atari", 2000000},  {"cpc", 1000000},
        {"msx", 1789772},     {"1000000", 1000000},  {"500000", 500000},  {"8000000", 8000000},
        {"499999", std::nullopt},
    };
    for (const auto& [text, clock] : cases) EXPECT_EQ(clock_named(text), clock) << text;
    for (const char* bad : {"", "8000001", "ZX", "1.7e6", "-1", "2000000hz"}) EXPECT_FALSE(clock_named(bad)) << bad;
}

TEST(ChipSetup, PeriodsScaleToTheClockRoundedAndKeptInTheirBits) {
    struct Case {
        std::uint32_t clock;
        std::uint16_t tone;
        std::uint8_t noise;
        std::uint16_t envelope;
        std::uint16_t tone_out;
        std::uint8_t noise_out;
        std::uint16_t envelope_out;
    };
    const Case cases[] = {
        {kCpcClock, 1000, 10, 1000, 564, 6, 564},         // × 0.5639, rounded
        {kAtariClock, 418, 31, 60000, 471, 31, 65535},    // noise and envelope at their registers' top
        {kAtariClock, 4000, 30, 1, 4095, 31, 1},          // 4511 does not fit 12 bits: the highest period
        {kCpcClock, 1, 1, 1, 1, 1, 1},                    // a period that sounds never becomes 0
        {kCpcClock, 0, 0, 0, 0, 0, 0},
        {kChipClock, 4095, 31, 65535, 4095, 31, 65535},
    };
    for (const Case& c : cases) {
        AyFrame frame;
        frame.tone = {c.tone, c.tone, c.tone};
        frame.noise = c.noise;
        frame.envelope_period = c.envelope;
        frame.mixer = 0x2A;
        frame.volume = {15, 0x10, 3};
        frame.envelope_shape = 12;
        AyFrame expected = frame;
        expected.tone = {c.tone_out, c.tone_out, c.tone_out};
        expected.noise = c.noise_out;
        expected.envelope_period = c.envelope_out;
        EXPECT_EQ(retuned(frame, c.clock), expected) << c.clock << " " << c.tone;
    }
}

// The levels of a voice following envelope shape 8 (falling, again and
// again), read every chip step through two cycles of period `period`.
std::vector<float> envelope_levels(ChipModel model, std::uint16_t period) {
    AyChip chip(model);
    AyFrame frame;
    frame.mixer = 0x3F;  // tone and noise off: the voice sounds its level
    frame.volume = {kEnvelopeFollowed, 0, 0};
    frame.envelope_period = period;
    frame.envelope_shape = 8;
    chip.write(frame);
    std::vector<float> levels;
    for (std::uint32_t step = 0; step < 2 * 32 * period; ++step) {
        levels.push_back(chip.output()[0]);
        chip.advance(1);
    }
    return levels;
}

TEST(ChipModel, YmEnvelopeHas32StepsInTheSameCycle) {
    constexpr std::uint16_t kPeriod = 3;
    const std::vector<float> ay = envelope_levels(ChipModel::ay, kPeriod);
    const std::vector<float> ym = envelope_levels(ChipModel::ym, kPeriod);
    const std::size_t cycle = 32 * kPeriod;  // 256 clocks × the period: 32 × the period in chip steps
    EXPECT_EQ(std::set<float>(ay.begin(), ay.begin() + cycle).size(), 16U);
    EXPECT_EQ(std::set<float>(ym.begin(), ym.begin() + cycle).size(), 32U);
    for (std::size_t step = 0; step < cycle; ++step) {
        EXPECT_EQ(ay[step], kAyLevels[15 - step / (2 * kPeriod)]) << step;
        EXPECT_EQ(ym[step], kYmLevels[31 - step / kPeriod]) << step;
        EXPECT_EQ(ay[step + cycle], ay[step]);
        EXPECT_EQ(ym[step + cycle], ym[step]);
    }
}

TEST(ChipModel, YmFixedVolumesUseItsOwnLevelsAndTonesKeepTheirPeriods) {
    for (std::uint8_t volume = 0; volume < 16; ++volume) {
        for (ChipModel model : {ChipModel::ay, ChipModel::ym}) {
            AyChip chip(model);
            AyFrame frame;
            frame.mixer = 0x3E;  // tone A
            frame.tone = {5, 0, 0};
            frame.volume = {volume, 0, 0};
            chip.write(frame);
            const float ym_level = volume == 0 ? 0.0F : kYmLevels[2 * volume + 1];
            const float level = model == ChipModel::ay ? kAyLevels[volume] : ym_level;
            // Half periods of 5 steps, low first: the tone's pitch is the chip's, whichever its levels.
            std::vector<float> heard;
            for (int step = 0; step < 20; ++step) {
                heard.push_back(chip.output()[0]);
                chip.advance(1);
            }
            for (int step = 0; step < 20; ++step) {
                EXPECT_EQ(heard[step], (step / 5) % 2 == 1 ? level : 0.0F) << int{volume} << " " << step;
            }
        }
    }
    EXPECT_NE(kYmLevels[2 * 8 + 1], kAyLevels[8]);
}

}  // namespace
}  // namespace quellaro::play
