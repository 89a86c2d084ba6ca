/*
 * Drives BiquadEQ with generated interleaved stereo signals and compares the result with gains
 * worked out in decibels. The helpers build tones, seeded noise and gain lists. A typical test
 * sets the gains, lets process() overwrite a copy of the input, then measures the later part, once
 * the filters have settled. Filter state persists inside an equalizer between process() calls, so
 * tests that need a start from rest construct a new one. Level expectations include the pre-gain,
 * which offsets the peak of a boost and is zero for a cut.
 */
#include "playback/equalizer.h"
#include "tone_analysis.h"

#include <QRandomGenerator>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

using namespace tone_analysis;

// Doubles as a frame count: RATE frames are one second of audio.
constexpr int RATE = 44100;

// Both channels carry the same sine, so the vector holds two samples per frame. The phase starts
// at zero.
std::vector<float> tone(double frequency, double amplitude, int frames, int rate = RATE)
{
    std::vector<float> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto value = float(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
        samples[2 * i] = samples[2 * i + 1] = value;
    }
    return samples;
}

std::vector<float> noise(int frames, double amplitude = 0.8)
{
    std::vector<float> samples(size_t(frames) * 2);
    // A fixed seed makes each call return the same sequence, so calls with equal arguments give
    // identical signals and failures repeat.
    QRandomGenerator random(1234);
    for (float& s : samples)
        s = float((random.generateDouble() * 2 - 1) * amplitude);
    return samples;
}

// Skips the filters' start-up transient by measuring only the last `fraction` of the samples, both
// channels together. For 88200 samples and 0.5 the sum starts at index 44100, which is frame
// 22050. A fraction that selects no samples would divide by zero.
double rms_tail(const std::vector<float>& samples, double fraction)
{
    const size_t start = size_t(samples.size() * (1.0 - fraction));
    double sum = 0;
    for (size_t i = start; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - start));
}

// `band` must be a valid index into EQ_BANDS_HZ, as the list is sized from it and not grown.
QList<double> one_band(int band, double gain)
{
    QList<double> gains(EQ_BANDS_HZ.size(), 0.0);
    gains[band] = gain;
    return gains;
}

TEST(BiquadEQ, FlatAndNearlyFlatSettingsLeaveSamplesBitExact)
{
    const std::vector<float> input = noise(4096);
    // The bypass limit lies at 0.01 dB in either direction: 0.0099 in every band is still
    // bypassed, while a single band at exactly 0.01 is enough to switch the filters on.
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

TEST(BiquadEQ, EachBandScalesAToneAtItsCentreByItsGainAfterThePreGain)
{
    // Quiet enough that even a 5 dB boost stays far below the limiter, so the measured ratio is
    // that of the filters and pre-gain alone.
    constexpr double amplitude = 0.01;
    for (size_t band = 0; band < EQ_BANDS_HZ.size(); ++band) {
        for (const double gain : {5.0, -5.0}) {
            SCOPED_TRACE(::testing::Message() << EQ_BANDS_HZ[band] << " Hz " << gain << " dB");
            const std::vector<float> input = tone(EQ_BANDS_HZ[band], amplitude, RATE);
            std::vector<float> output = input;
            BiquadEQ eq(2, RATE);
            eq.set_gains(one_band(int(band), gain));
            // One band peaks at its centre, so a boost is taken back by exactly its gain.
            EXPECT_NEAR(eq.pre_gain_db(), -std::max(gain, 0.0), 0.01);
            eq.process(output);
            const double ratio = rms_tail(output, 0.5) / rms_tail(input, 0.5);
            // At +5 dB the pre-gain is -5 dB and the ratio comes to 1; at -5 dB the pre-gain is 0
            // and the ratio is 10^(-5/20), about 0.562.
            EXPECT_NEAR(ratio, std::pow(10.0, (gain + eq.pre_gain_db()) / 20.0), 0.005);
        }
    }
}

TEST(BiquadEQ, TonesAtSixDecibelsBelowFullScaleComeOutCleanAtTheTextbookLevel)
{
    constexpr double amplitude = 0.5; // -6 dBFS
    for (const double gain : {5.0, -5.0}) {
        const QList<double> gains(EQ_BANDS_HZ.size(), gain);
        for (const double frequency : {40.0, 100.0, 1000.0, 2500.0, 5000.0, 15000.0}) {
            SCOPED_TRACE(::testing::Message() << frequency << " Hz, every band " << gain << " dB");
            BiquadEQ eq(2, RATE);
            eq.set_gains(gains);
            // With every band set, neighbouring responses add up, so the pre-gain has to follow
            // the peak of the combined curve and not the 5 dB of a single band.
            EXPECT_NEAR(eq.pre_gain_db(), -std::max(peak_response_db(gains, RATE), 0.0), 0.01);
            std::vector<float> samples = tone(frequency, amplitude, RATE);
            eq.process(samples);
            const ToneFit fit = fit_tone(samples, frequency, RATE, RATE / 2, RATE / 2);
            // Gains in series add in decibels: the tone's own level (0.5 is -6.02 dB), the
            // filters' response at this frequency and the pre-gain.
            const double expected_db =
                20 * std::log10(amplitude) + response_db(gains, frequency, RATE) + eq.pre_gain_db();
            EXPECT_NEAR(20 * std::log10(fit.amplitude), expected_db, 0.01);
            EXPECT_LT(fit.thd_n_db, -80.0);
        }
    }
}

TEST(BiquadEQ, AFullScaleSignalUnderBoostNeverReachesFullScale)
{
    // A square wave's edges make the filters overshoot well past its level.
    std::vector<float> square(size_t(RATE) * 2);
    // Integer division flips the sign every 100 frames, starting at -1: a period of 200 frames, or
    // 220.5 Hz at this rate.
    for (size_t i = 0; i < square.size() / 2; ++i)
        square[2 * i] = square[2 * i + 1] = (i / 100) % 2 ? 1.0f : -1.0f;
    for (const auto& [name, signal] :
         {std::pair{"full-scale noise", noise(RATE, 1.0)}, std::pair{"full-scale square", square},
          std::pair{"full-scale 3.5 kHz", tone(3500, 1.0, RATE)}}) {
        SCOPED_TRACE(name);
        BiquadEQ eq(2, RATE);
        eq.set_gains(QList<double>(EQ_BANDS_HZ.size(), 5.0));
        std::vector<float> output = signal;
        eq.process(output);
        float peak = 0;
        for (const float s : output)
            peak = std::max(peak, std::abs(s));
        EXPECT_LT(peak, 1.0f);
        // Rounded off, not cut flat: no two neighbouring samples share the peak.
        for (size_t i = 2; i < output.size(); ++i) {
            if (std::abs(output[i]) == peak) {
                EXPECT_NE(output[i - 2], output[i]) << i / 2;
                break;
            }
        }
    }
}

TEST(BiquadEQ, TheLimiterPassesEverySampleBelowItsThresholdUnchanged)
{
    // A constant passes every peaking filter at unity gain, so after the pre-gain of a 3 dB
    // boost the output is the input scaled by exactly that pre-gain.
    BiquadEQ eq(2, RATE);
    eq.set_gains(one_band(6, 3.0));
    ASSERT_NEAR(eq.pre_gain_db(), -3.0, 0.01);
    const double pre_gain = std::pow(10.0, eq.pre_gain_db() / 20.0);
    for (const float level : {0.1f, 0.5f, 0.95f}) {
        // One second of a constant level. The equalizer is shared by the three levels, so each
        // block begins with the state of the one before, and only the last sample, long settled,
        // is compared.
        std::vector<float> samples(2 * RATE, level);
        eq.process(samples);
        EXPECT_NEAR(samples.back(), level * pre_gain, 1e-6);
    }
    // Above the threshold the knee rounds the peak off below full scale.
    BiquadEQ cut(2, RATE);
    // A cut brings no pre-gain, so the full-scale constant reaches the limiter at 1.0 instead of
    // being lowered first.
    cut.set_gains(one_band(6, -3.0));
    ASSERT_NEAR(cut.pre_gain_db(), 0.0, 1e-9);
    std::vector<float> loud(2 * RATE, 1.0f);
    cut.process(loud);
    EXPECT_GT(loud.back(), float(EQ_LIMITER_THRESHOLD));
    EXPECT_LT(loud.back(), 1.0f);
}

TEST(BiquadEQ, FilterStateCarriesAcrossBlocksAndGainChanges)
{
    const std::vector<float> input = noise(6000);
    // Presets are picked by menu position, 1 being Rock and 4 Bass Boost; PresetsInMenuOrder pins
    // those positions.
    const QList<double> rock = EQ_PRESETS()[1].gains();

    BiquadEQ whole(2, RATE);
    whole.set_gains(rock);
    std::vector<float> expected = input;
    whole.process(expected);

    BiquadEQ pieces(2, RATE);
    pieces.set_gains(rock);
    std::vector<float> split = input;
    std::span<float> all(split);
    // Blocks of 1001, 3000 and 1999 frames make up the 6000. Offsets are doubled to cut between
    // frames, since an odd sample offset would swap the channels.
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
    // Input and coefficients are equal here, so only the state left by the Rock blocks can make
    // the first sample differ.
    EXPECT_NE(carried[0], from_rest[0]);
    EXPECT_FLOAT_EQ(carried.back(), from_rest.back()); // both settle on the same output
}

TEST(BiquadEQ, BandsWithoutAGainDropOutAndExtraGainsAreKept)
{
    BiquadEQ eq(2, RATE);
    // One gain more than a preset holds; get_gains() must return the list as it was given, not
    // trimmed.
    const QList<double> eight = {6, 0, 0, 0, 0, 0, 0, 9};
    eq.set_gains(eight);
    EXPECT_EQ(eq.get_gains(), eight);

    // A list shorter than the bands is also kept as given. Its one gain still filters: the 60 Hz
    // tone drops by 6 dB, a ratio of about 0.501, with no pre-gain for a cut.
    eq.set_gains({-6.0});
    EXPECT_EQ(eq.get_gains(), QList<double>{-6.0});
    std::vector<float> low = tone(60, 0.01, RATE);
    const std::vector<float> low_in = low;
    eq.process(low);
    EXPECT_NEAR(rms_tail(low, 0.5) / rms_tail(low_in, 0.5), std::pow(10.0, -6.0 / 20.0), 0.01);
}

TEST(BiquadEQ, PresetsInMenuOrder)
{
    const QList<EqPreset>& presets = EQ_PRESETS();
    // Stops the test here on a wrong count, because the loop below indexes five presets.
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
