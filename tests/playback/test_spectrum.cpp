/*
 * Feeds synthetic stereo samples to a SpectrumAnalyzer and checks its bars: where a tone peaks,
 * what silence gives, which bands stay empty at a high rate, and which samples the bars are taken
 * from. The last two tests expect no fixed values: an analyzer fed in one way must give exactly
 * the bars of another that was fed up to the right frame. Blocks handed to push count floats, two
 * per frame, while delays and discards count frames.
 */
#include "playback/spectrum.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

std::vector<float> stereo_tone(double frequency, int rate, int frames)
{
    std::vector<float> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            float(0.5 * std::sin(2 * std::numbers::pi * frequency * i / rate));
    return samples;
}

std::vector<float> stereo_noise(int frames)
{
    std::vector<float> samples(size_t(frames) * 2);
    // The fixed seed gives the same noise on each run, so a comparison that fails will fail again.
    QRandomGenerator random(99);
    for (float& s : samples)
        s = float(random.generateDouble() - 0.5);
    return samples;
}

// The band whose geometric edges contain `frequency`.
int band_of(double frequency)
{
    // The lowest frequency gives band 0; SPECTRUM_FMAX itself would give SPECTRUM_BANDS, one past
    // the last band, so callers stay below it.
    return int(std::floor(SPECTRUM_BANDS * std::log(frequency / SPECTRUM_FMIN) /
                          std::log(SPECTRUM_FMAX / SPECTRUM_FMIN)));
}

TEST(Spectrum, APureTonePeaksInItsBand)
{
    for (const double frequency : {100.0, 440.0, 1000.0, 5000.0, 12000.0}) {
        SCOPED_TRACE(frequency);
        SpectrumAnalyzer analyzer(44100);
        analyzer.push(stereo_tone(frequency, 44100, SPECTRUM_RING_SIZE));
        const QList<float> bars = analyzer.bars();
        ASSERT_EQ(bars.size(), SPECTRUM_BANDS);
        EXPECT_EQ(std::max_element(bars.begin(), bars.end()) - bars.begin(), band_of(frequency));
        for (const float bar : bars) {
            EXPECT_GE(bar, 0.0f);
            EXPECT_LE(bar, 1.0f);
        }
    }
}

TEST(Spectrum, SilenceGivesZeros)
{
    SpectrumAnalyzer analyzer(44100);
    EXPECT_EQ(analyzer.bars(), QList<float>(SPECTRUM_BANDS, 0.0f));
    analyzer.push(std::vector<float>(2 * 1000, 0.0f));
    EXPECT_EQ(analyzer.bars(), QList<float>(SPECTRUM_BANDS, 0.0f));
}

TEST(Spectrum, BandsWithoutBinsStayZeroAtHighRates)
{
    struct Case {
        int rate;
        QList<int> empty_bands;
    };
    // Over 4096 samples the bins lie 96000 / 4096 = 23.4 Hz apart, against 10.8 Hz at 44100, so a
    // narrow low band can fall between two of them.
    const Case cases[] = {{44100, {}}, {48000, {}}, {96000, {0, 2, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        SpectrumAnalyzer analyzer(c.rate);
        analyzer.push(stereo_noise(SPECTRUM_RING_SIZE));
        const QList<float> bars = analyzer.bars();
        for (int band = 0; band < SPECTRUM_BANDS; ++band) {
            if (c.empty_bands.contains(band))
                EXPECT_EQ(bars[band], 0.0f) << band;
            else
                EXPECT_GT(bars[band], 0.0f) << band;
        }
    }
}

TEST(Spectrum, TheRingKeepsTheLatestSamplesWhateverTheBlockSizes)
{
    const std::vector<float> signal = stereo_noise(5000);
    const std::span<const float> all(signal);

    SpectrumAnalyzer whole(44100);
    whole.push(all); // longer than the ring: keeps the last 4096 frames

    SpectrumAnalyzer pieces(44100);
    pieces.push(all.subspan(0, 2 * 700));
    pieces.push(all.subspan(2 * 700, 2 * 3000));
    // These last 1300 frames follow 3700, so they run past the ring's 4096 and push out the oldest
    // 904.
    pieces.push(all.subspan(2 * 3700));

    SpectrumAnalyzer latest(44100);
    latest.push(all.subspan(2 * (5000 - SPECTRUM_RING_SIZE)));

    EXPECT_EQ(whole.bars(), latest.bars());
    EXPECT_EQ(pieces.bars(), latest.bars());
}

} // namespace

// The bars follow what the device plays, which lags what was written by the frames it holds: a
// delay reads older samples, and samples the device dropped are forgotten.
TEST(Spectrum, BarsTakenBehindTheNewestSampleMatchTheSamplesThen)
{
    const std::vector<float> signal = stereo_noise(20000);
    const std::span<const float> all(signal);
    const auto fed_up_to = [&](qint64 frames) {
        SpectrumAnalyzer analyzer(44100);
        analyzer.push(all.first(size_t(frames) * 2));
        return analyzer.bars();
    };

    // The first push alone is longer than the history of 10000 frames. At the furthest delay the
    // bars still need a full ring of samples from before that point.
    SpectrumAnalyzer history(44100, 10000);
    history.push(all.first(2 * 12000));
    history.push(all.subspan(2 * 12000));
    for (const qint64 delay : {0, 1, 3000, 9999, 10000})
        EXPECT_EQ(history.bars(delay), fed_up_to(20000 - delay)) << "delay " << delay;
    // Never further back than the history.
    EXPECT_EQ(history.bars(15000), fed_up_to(10000));

    history.discard_newest(5000);
    EXPECT_EQ(history.bars(), fed_up_to(15000));
    // The delay now counts from the new end: 15000 - 2000 = 13000.
    EXPECT_EQ(history.bars(2000), fed_up_to(13000));
    history.push(all.subspan(2 * 15000, 2 * 100));
    EXPECT_EQ(history.bars(), fed_up_to(15100));
}
