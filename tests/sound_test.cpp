// The sound chip and the rendered sound: a tone's frequency in the samples,
// noise spread over the band, the envelope's shapes, silence after a
// release, the stereo layouts and the WAV file's fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "module_text_fixtures.hpp"
#include "play/ay_chip.hpp"
#include "play/module_player.hpp"
#include "play/sound_render.hpp"
#include "play/wav_writer.hpp"

namespace quellaro::play {
namespace {

// Builds chip register frames by hand, or small modules as text, renders them and measures the
// samples. Pitch and strength are taken from the left channel: left_of cuts out a window, and
// frequency_of or band_power works on it. Those windows start a little way into the sound, past
// its onset. The envelope is read straight from an AyChip instead, because its levels must match
// the level table exactly. The WAV test needs no chip and compares header fields and sample bytes
// with known values.
constexpr double kPi = 3.14159265358979323846;
// A cleared bit switches a source on: bits 0 to 2 are the tones of A, B and C, bits 3 to 5 their
// noise. 0x3E is 111110 and 0x37 is 110111.
constexpr std::uint8_t kToneAOnly = 0x3E;   // mixer: tone A on, everything else off
constexpr std::uint8_t kNoiseAOnly = 0x37;  // noise A on
constexpr std::uint8_t kAllOff = 0x3F;

std::vector<AyFrame> steady(const AyFrame& frame, std::size_t count) { return std::vector<AyFrame>(count, frame); }

// Both bounds count left and right pairs, not elements of samples, which holds the two sides in
// turn. The sound must have at least `to` pairs, as nothing here checks it.
std::vector<double> left_of(const Sound& sound, std::size_t from, std::size_t to) {
    std::vector<double> left;
    for (std::size_t i = from; i < to; ++i) left.push_back(sound.samples[2 * i]);
    return left;
}

// From the first rising zero crossing to the last, each placed between its
// two samples: periods a second.
double frequency_of(const std::vector<double>& samples) {
    double first = -1;
    double last = -1;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] >= 0 || samples[i] < 0) continue;
        // Samples of -1 at 9 and 3 at 10 give 9 + -1 / (-1 - 3) = 9.25. The divisor is below zero
        // here, since the first sample is negative and the second is not.
        const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
        if (first < 0) first = at;
        last = at;
        ++crossings;
    }
    // A single crossing would leave last equal to first and divide by zero. Three crossings at 10,
    // 110 and 210 enclose two periods: 2 * 44100 / 200 = 441 Hz.
    if (crossings < 2) return 0;
    return static_cast<double>(crossings - 1) * kSampleRate / (last - first);
}

// The power of the samples near `frequency`: a few neighbouring DFT bins.
double band_power(const std::vector<double>& samples, double frequency) {
    double total = 0;
    // Seventeen bins 10 Hz apart reach 80 Hz to each side. The callers pass 4410 samples, 0.1 s,
    // for which 10 Hz is exactly the spacing of DFT bins.
    for (int bin = -8; bin <= 8; ++bin) {
        const double f = frequency + bin * 10.0;
        double re = 0;
        double im = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double phase = 2 * kPi * f * static_cast<double>(i) / kSampleRate;
            re += samples[i] * std::cos(phase);
            im += samples[i] * std::sin(phase);
        }
        // Adding the squares of both parts makes the result independent of the phase. It is not
        // divided by the number of samples, so only windows of equal length can be compared.
        total += re * re + im * im;
    }
    return total;
}

TEST(Sound, ToneSoundsAtTheFrequencyOfItsPeriod) {
    // C-4 of note table 2, then a high note and a low one.
    for (const std::uint16_t period : {std::uint16_t{418}, std::uint16_t{33}, std::uint16_t{3344}}) {
        AyFrame frame;
        frame.tone = {period, 0, 0};
        frame.mixer = kToneAOnly;
        frame.volume = {15, 0, 0};
        const Sound sound = render_frames(steady(frame, 150), StereoLayout::abc);
        // At 1773400 Hz a period of 418 gives 1773400 / 6688, about 265.2 Hz. Period 3344 is eight
        // times as long, about 33 Hz, and the window of 2.5 s still holds over 80 of its cycles.
        const double expected = static_cast<double>(kChipClock) / (16.0 * period);
        const double found = frequency_of(left_of(sound, kSampleRate / 2, 3 * kSampleRate));
        EXPECT_NEAR(found, expected, expected * 0.005) << "period " << period;
    }
}

// The periods are scaled to another machine's clock: C-4 keeps its pitch.
TEST(Sound, NoteKeepsItsPitchAtEveryClock) {
    using namespace text_modules;
    // One row of 50 frames lasts a second, so the window from 0.1 to 0.9 s used below stays clear
    // of the note's start and of the fade.
    const module::Module tune = read(module_text(kSteadySample, {row("C-4 1..F ....")}, 50));
    const auto pitch_at = [&](ChipSetup chip) {
        return frequency_of(left_of(render_module(tune, StereoLayout::abc, chip), 4410, 39690));
    };
    const double zx = pitch_at({});
    EXPECT_NEAR(zx, 1773400.0 / (16 * 418), 0.5);  // table 2's C-4 at the ZX Spectrum's clock
    for (std::uint32_t clock : {kAtariClock, kCpcClock, kMsxClock, kPentagonClock}) {
        for (ChipModel model : {ChipModel::ay, ChipModel::ym}) {
            // A period is a whole number, so a scaled one only comes near the pitch. A clock half
            // as fast would need 209 in place of 418, where one step up or down moves the pitch by
            // about 0.5%.
            EXPECT_NEAR(pitch_at({model, clock}), zx, zx * 0.005) << clock;
        }
    }
}

TEST(Sound, HighNoteDoesNotFoldIntoALowTone) {
    // Period 13 sounds at 8.5 kHz; its fifth harmonic, 42.6 kHz, would fold to 1.5 kHz.
    AyFrame frame;
    frame.tone = {13, 0, 0};
    frame.mixer = kToneAOnly;
    frame.volume = {15, 0, 0};
    const std::vector<double> samples = left_of(render_frames(steady(frame, 30), StereoLayout::abc), 4410, 8820);
    const double fundamental = static_cast<double>(kChipClock) / (16.0 * 13);
    // This comes out negative, about -1470 Hz, but for real samples a frequency and its negative
    // have the same power.
    const double folded = 5 * fundamental - kSampleRate;
    EXPECT_LT(band_power(samples, folded), band_power(samples, fundamental) * 1e-4);
}

TEST(Sound, NoiseSpreadsOverTheWholeBand) {
    AyFrame frame;
    frame.noise = 1;
    frame.mixer = kNoiseAOnly;
    frame.volume = {15, 0, 0};
    const std::vector<double> samples = left_of(render_frames(steady(frame, 20), StereoLayout::abc), 4410, 8820);
    std::vector<double> powers;
    for (const double f : {300.0, 1000.0, 3000.0, 8000.0, 15000.0}) powers.push_back(band_power(samples, f));
    const auto [low, high] = std::minmax_element(powers.begin(), powers.end());
    // The weakest of the five bands must keep more than an eighth of the strongest one's power, a
    // spread of about 9 dB.
    EXPECT_GT(*low, *high / 8);
    EXPECT_GT(frequency_of(samples), 2000);
}

// The levels the envelope goes through, one an envelope step, at period 1.
std::vector<int> envelope_levels(std::uint8_t shape, std::size_t steps) {
    AyChip chip;
    AyFrame frame;
    frame.mixer = kAllOff;  // the output is then the level itself
    frame.volume = {kEnvelopeFollowed, 0, 0};
    frame.envelope_period = 1;
    frame.envelope_shape = shape;
    chip.write(frame);
    std::vector<int> levels;
    for (std::size_t i = 0; i < steps; ++i) {
        // Read before the chip advances, so the first entry is the starting level. The frame is
        // written only once, as the chip alone has to move the envelope on. An output not found in
        // kAyLevels would come out as 15.
        const float output = chip.output()[0];
        int level = 0;
        while (level < 15 && kAyLevels[static_cast<std::size_t>(level)] != output) ++level;
        levels.push_back(level);
        chip.advance(2);  // an envelope step is two chip steps a unit of period
    }
    return levels;
}

std::vector<int> ramp(bool up) {
    std::vector<int> levels;
    for (int i = 0; i < 16; ++i) levels.push_back(up ? i : 15 - i);
    return levels;
}

TEST(Sound, EachEnvelopeShapeRunsItsFirstCycleAndWhatFollows) {
    struct Case {
        std::uint8_t shape;
        bool rises;
        int after;  // the level held after the first cycle, or -1 falling again, -2 rising again
    };
    // Shape 10, for example, falls from 15 to 0 and must then rise from 0 to 15, so its last field
    // is -2; shape 11 falls likewise and then holds 15.
    const Case cases[] = {{0, false, 0}, {1, false, 0}, {2, false, 0}, {3, false, 0}, {4, true, 0},
                          {5, true, 0},  {6, true, 0},  {7, true, 0},  {8, false, -1}, {9, false, 0},
                          {10, false, -2}, {11, false, 15}, {12, true, -2}, {13, true, 15}, {14, true, -1},
                          {15, true, 0}};
    for (const Case& c : cases) {
        const std::vector<int> levels = envelope_levels(c.shape, 32);
        EXPECT_EQ(std::vector<int>(levels.begin(), levels.begin() + 16), ramp(c.rises)) << "shape " << int{c.shape};
        const std::vector<int> second(levels.begin() + 16, levels.end());
        if (c.after >= 0) {
            EXPECT_EQ(second, std::vector<int>(16, c.after)) << "shape " << int{c.shape};
        } else {
            EXPECT_EQ(second, ramp(c.after == -2)) << "shape " << int{c.shape};
        }
    }
}

TEST(Sound, ReleaseLeavesSilence) {
    using namespace text_modules;
    const module::Module module = read(module_text(kSteadySample, {row("C-4 1..F ...."), row("R-- .... ....")}, 25));
    const Sound sound = render_module(module, StereoLayout::abc);
    ASSERT_EQ(sound.frames, 50 + kFadeFrames);
    const std::vector<double> playing = left_of(sound, 0, 25 * kSamplesPerFrame);
    // Without this check a sound silent from start to end would pass the loop below.
    EXPECT_GT(*std::max_element(playing.begin(), playing.end()), 5000);
    // 0.2 s after the release, once the filters have settled.
    for (const double sample : left_of(sound, 35 * kSamplesPerFrame, sound.frames * kSamplesPerFrame)) {
        ASSERT_LE(std::abs(sample), 1.0);
    }
}

TEST(Sound, StereoLayoutsPlaceTheVoices) {
    AyFrame frame;
    frame.tone = {418, 0, 0};
    frame.mixer = kToneAOnly;
    frame.volume = {15, 0, 0};
    // The frame is captured by reference, so the changes made to it further down reach the last
    // call.
    const auto peaks = [&](StereoLayout layout) {
        const Sound sound = render_frames(steady(frame, 10), layout);
        double left = 0;
        double right = 0;
        for (std::size_t i = 0; i < sound.samples.size(); i += 2) {
            left = std::max(left, std::abs(static_cast<double>(sound.samples[i])));
            right = std::max(right, std::abs(static_cast<double>(sound.samples[i + 1])));
        }
        return std::make_pair(left, right);
    };
    const auto abc = peaks(StereoLayout::abc);
    EXPECT_GT(abc.first, 5000);
    EXPECT_EQ(abc.second, 0);
    const auto mono = peaks(StereoLayout::mono);
    EXPECT_EQ(mono.first, mono.second);
    frame.tone = {0, 0, 418};
    frame.mixer = 0x3B;  // tone C alone
    frame.volume = {0, 0, 15};
    const auto acb = peaks(StereoLayout::acb);  // voice 3 in the centre
    EXPECT_GT(acb.first, 2000);
    EXPECT_EQ(acb.first, acb.second);
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
    return value;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

TEST(Wav, HeaderFieldsAndSamplesLittleEndian) {
    // Four samples make two stereo pairs, 8 bytes. 0x1234 shows the byte order, stored as 34 12;
    // -2 and -32768 show the sign, read back unsigned as 0xFFFE and 0x8000.
    const std::vector<std::int16_t> samples = {1, -2, 0x1234, -32768};
    const std::string wav = wav_bytes(samples, kSampleRate);
    ASSERT_EQ(wav.size(), kWavHeaderSize + 8);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 44 of header and 8 of samples, less
    // 8, is 36 + 8.
    EXPECT_EQ(u32_at(wav, 4), 36U + 8U);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(wav, 16), 16U);
    EXPECT_EQ(u16_at(wav, 20), 1);  // PCM
    EXPECT_EQ(u16_at(wav, 22), 2);
    EXPECT_EQ(u32_at(wav, 24), kSampleRate);
    EXPECT_EQ(u32_at(wav, 28), kSampleRate * 4);
    EXPECT_EQ(u16_at(wav, 32), 4);
    EXPECT_EQ(u16_at(wav, 34), 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32_at(wav, 40), 8U);
    EXPECT_EQ(u16_at(wav, 44), 1);
    EXPECT_EQ(u16_at(wav, 46), 0xFFFE);
    EXPECT_EQ(u16_at(wav, 48), 0x1234);
    EXPECT_EQ(u16_at(wav, 50), 0x8000);
    EXPECT_TRUE(looks_like_wav(wav));
    EXPECT_FALSE(looks_like_wav("RIFF1234RMID"));
    EXPECT_FALSE(looks_like_wav("RIFF"));
}

}  // namespace
}  // namespace quellaro::play
