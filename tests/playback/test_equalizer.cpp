#include "playback/equalizer.h"

#include <QRandomGenerator>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

constexpr int RATE = 44100;

std::vector<float> tone(double frequency, double amplitude, int frames, int rate = RATE)
{
    std::vector<float> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto value = float(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
        samples[2 * i] = samples[2 * i + 1] = value;
    }
    return samples;
}

std::vector<float> noise(int frames)
{
    std::vector<float> samples(size_t(frames) * 2);
    QRandomGenerator random(1234);
    for (float& s : samples)
        s = float(random.generateDouble() * 1.6 - 0.8);
    return samples;
}

double rms_tail(const std::vector<float>& samples, double fraction)
{
    const size_t start = size_t(samples.size() * (1.0 - fraction));
    double sum = 0;
    for (size_t i = start; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - start));
}

QList<double> one_band(int band, double gain)
{
    QList<double> gains(EQ_BANDS_HZ.size(), 0.0);
    gains[band] = gain;
    return gains;
}

TEST(BiquadEQ, FlatAndNearlyFlatSettingsLeaveSamplesBitExact)
{
    const std::vector<float> input = noise(4096);
    for (const double gain : {0.0, 0.005, -0.005, 0.0099}) {
        SCOPED_TRACE(gain);
        BiquadEQ eq(2, RATE);
        eq.set_gains(QList<double>(EQ_BANDS_HZ.size(), gain));
        EXPECT_TRUE(eq.is_bypassed());
        std::vector<float> output = input;
        eq.process(output);
        EXPECT_EQ(output, input);
    }
    BiquadEQ eq(2, RATE);
    eq.set_gains(one_band(3, 0.01));
    EXPECT_FALSE(eq.is_bypassed());
}

TEST(BiquadEQ, EachBandScalesATonAtItsCentreByItsGain)
{
    // A quiet tone keeps the tanh limiter in its linear range.
    constexpr double amplitude = 0.01;
    for (size_t band = 0; band < EQ_BANDS_HZ.size(); ++band) {
        for (const double gain : {5.0, -5.0}) {
            SCOPED_TRACE(::testing::Message() << EQ_BANDS_HZ[band] << " Hz " << gain << " dB");
            const std::vector<float> input = tone(EQ_BANDS_HZ[band], amplitude, RATE);
            std::vector<float> output = input;
            BiquadEQ eq(2, RATE);
            eq.set_gains(one_band(int(band), gain));
            eq.process(output);
            const double ratio = rms_tail(output, 0.5) / rms_tail(input, 0.5);
            EXPECT_NEAR(ratio, std::pow(10.0, gain / 20.0), 0.01);
        }
    }
}

TEST(BiquadEQ, AnyNonFlatSettingSoftLimitsWithTanh)
{
    BiquadEQ eq(2, RATE);
    eq.set_gains(one_band(6, 3.0)); // 12 kHz leaves a constant signal untouched
    std::vector<float> samples(2 * RATE, 0.5f);
    eq.process(samples);
    EXPECT_NEAR(samples.back(), std::tanh(0.5), 1e-6);
    EXPECT_NEAR(samples.back(), 0.46, 0.005);
}

TEST(BiquadEQ, FilterStateCarriesAcrossBlocksAndGainChanges)
{
    const std::vector<float> input = noise(6000);
    const QList<double> rock = EQ_PRESETS()[1].gains();

    BiquadEQ whole(2, RATE);
    whole.set_gains(rock);
    std::vector<float> expected = input;
    whole.process(expected);

    BiquadEQ pieces(2, RATE);
    pieces.set_gains(rock);
    std::vector<float> split = input;
    std::span<float> all(split);
    pieces.process(all.subspan(0, 2 * 1001));
    pieces.process(all.subspan(2 * 1001, 2 * 3000));
    pieces.process(all.subspan(2 * 4001));
    EXPECT_EQ(split, expected);

    // A gain change swaps coefficients only: the next block starts from the carried state.
    const QList<double> bass = EQ_PRESETS()[4].gains();
    pieces.set_gains(bass);
    std::vector<float> carried = input;
    pieces.process(carried);
    BiquadEQ fresh(2, RATE);
    fresh.set_gains(bass);
    std::vector<float> from_rest = input;
    fresh.process(from_rest);
    EXPECT_NE(carried[0], from_rest[0]);
    EXPECT_FLOAT_EQ(carried.back(), from_rest.back()); // both settle on the same output
}

TEST(BiquadEQ, BandsWithoutAGainDropOutAndExtraGainsAreKept)
{
    BiquadEQ eq(2, RATE);
    const QList<double> eight = {6, 0, 0, 0, 0, 0, 0, 9};
    eq.set_gains(eight);
    EXPECT_EQ(eq.get_gains(), eight);

    eq.set_gains({6.0});
    EXPECT_EQ(eq.get_gains(), QList<double>{6.0});
    std::vector<float> low = tone(60, 0.01, RATE);
    const std::vector<float> low_in = low;
    eq.process(low);
    EXPECT_NEAR(rms_tail(low, 0.5) / rms_tail(low_in, 0.5), std::pow(10.0, 6.0 / 20.0), 0.01);
}

TEST(BiquadEQ, PresetsInMenuOrder)
{
    const QList<EqPreset>& presets = EQ_PRESETS();
    ASSERT_EQ(presets.size(), 5);
    const QStringList names = {"Flat", "Rock", "Pop", "Jazz", "Bass Boost"};
    const std::array<std::array<double, 7>, 5> gains = {{{0, 0, 0, 0, 0, 0, 0},
                                                         {4, 3, -2, -1, 2, 4, 5},
                                                         {-1, 2, 3, 3, 1, -1, -1},
                                                         {3, 2, 1, 1, -1, 2, 3},
                                                         {7, 6, 3, 0, 0, 0, 0}}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(presets[i].name, names[i]);
        EXPECT_EQ(presets[i].gains_db, gains[i]);
    }
}

} // namespace
