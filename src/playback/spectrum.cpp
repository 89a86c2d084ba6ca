/*
 * Turns the stereo samples being played into a row of bar heights between 0 and 1. Samples are
 * mixed to mono into a ring, which can also be wound back when queued audio is thrown away. A
 * request for bars takes one window from the ring, ending a given delay before the newest sample,
 * transforms it and averages the magnitudes per frequency band. Only FFTW planning is locked here:
 * pushing, discarding and reading share the ring and its write position, so calls on one instance
 * must not overlap.
 */
#include "playback/spectrum.h"

#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <mutex>
#include <numbers>

namespace {

// The spectrum of real input is symmetric, so N samples give only N / 2 + 1 distinct bins.
constexpr int BIN_COUNT = SPECTRUM_RING_SIZE / 2 + 1;

// FFTW's planner is not thread-safe; plans are only made and destroyed under this lock.
std::mutex& planner_lock()
{
    static std::mutex lock;
    return lock;
}

struct FftwFloatDeleter {
    void operator()(float* p) const { fftwf_free(p); }
};
struct FftwComplexDeleter {
    void operator()(fftwf_complex* p) const { fftwf_free(p); }
};

} // namespace

// The plan is bound to these two arrays, so they must stay allocated as long as it does. Members
// are initialised before the constructor body plans on them and freed after the destructor body
// has destroyed the plan.
struct SpectrumAnalyzer::Plan {
    std::unique_ptr<float, FftwFloatDeleter> input{fftwf_alloc_real(SPECTRUM_RING_SIZE)};
    std::unique_ptr<fftwf_complex, FftwComplexDeleter> output{fftwf_alloc_complex(BIN_COUNT)};
    fftwf_plan plan = nullptr;

    Plan()
    {
        const std::lock_guard guard(planner_lock());
        plan = fftwf_plan_dft_r2c_1d(SPECTRUM_RING_SIZE, input.get(), output.get(), FFTW_ESTIMATE);
    }
    ~Plan()
    {
        const std::lock_guard guard(planner_lock());
        fftwf_destroy_plan(plan);
    }
};

// The ring is longer than one window by `history_frames`, which is how far back bars can look.
SpectrumAnalyzer::SpectrumAnalyzer(int sample_rate, int history_frames)
    : _bin_band(BIN_COUNT, -1)
    , _ring(size_t(SPECTRUM_RING_SIZE) + size_t(std::max(history_frames, 0)), 0.0f)
    , _window(SPECTRUM_RING_SIZE)
    , _plan(std::make_unique<Plan>())
{
    // A Hann window fades both ends to zero, so that the cut edges of the window don't smear
    // energy across the bins.
    for (int n = 0; n < SPECTRUM_RING_SIZE; ++n)
        _window[n] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (SPECTRUM_RING_SIZE - 1)));

    // Neighbouring edges have a constant ratio, so bands widen with frequency. A bin exactly on a
    // shared edge belongs to the upper band; bins outside the range keep -1.
    std::array<double, SPECTRUM_BANDS + 1> edges{};
    for (int i = 0; i <= SPECTRUM_BANDS; ++i)
        edges[i] =
            SPECTRUM_FMIN * std::pow(SPECTRUM_FMAX / SPECTRUM_FMIN, double(i) / SPECTRUM_BANDS);
    for (int k = 0; k < BIN_COUNT; ++k) {
        const double frequency = double(k) * sample_rate / SPECTRUM_RING_SIZE;
        for (int band = 0; band < SPECTRUM_BANDS; ++band) {
            if (frequency >= edges[band] && frequency < edges[band + 1]) {
                _bin_band[k] = band;
                ++_bins_per_band[band];
                _last_band_bin = k;
                break;
            }
        }
    }
}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

void SpectrumAnalyzer::push(std::span<const float> stereo_samples)
{
    const size_t frames = stereo_samples.size() / 2;
    if (frames == 0)
        return;
    _ring_changed = true;
    const size_t size = _ring.size();
    // Only the newest ring's worth can ever be read.
    size_t frame = frames > size ? frames - size : 0;
    _filled = std::min<qint64>(_filled + qint64(frames - frame), qint64(size));
    // In straight runs up to the ring's end, which the compiler can vectorise.
    while (frame < frames) {
        // With a ring of 10 and the write position at 8, 5 frames go in as runs of 2 and 3,
        // leaving the position at 3.
        const size_t run = std::min(frames - frame, size - size_t(_write_pos));
        const float* in = stereo_samples.data() + 2 * frame;
        float* out = _ring.data() + _write_pos;
        for (size_t i = 0; i < run; ++i)
            out[i] = (in[2 * i] + in[2 * i + 1]) * 0.5f;
        frame += run;
        _write_pos = int((size_t(_write_pos) + run) % size);
    }
}

void SpectrumAnalyzer::discard_newest(qint64 frames)
{
    // No more can be taken back than was pushed and is still held.
    const qint64 count = std::clamp<qint64>(frames, 0, _filled);
    if (count == 0)
        return;
    const int size = int(_ring.size());
    _write_pos = int((_write_pos - count % size + size) % size);
    _filled -= count;
    // What lies before the kept samples reads as silence once the window reaches it.
    for (qint64 i = 0; i < count; ++i)
        _ring[size_t((_write_pos + i) % size)] = 0.0f;
    _ring_changed = true;
}

QList<float> SpectrumAnalyzer::bars(qint64 delay_frames)
{
    const int size = int(_ring.size());
    // A longer delay would wrap the window onto the newest samples.
    const qint64 delay = std::clamp<qint64>(delay_frames, 0, size - SPECTRUM_RING_SIZE);
    if (!_ring_changed && delay == _bars_delay)
        return _bars;
    _ring_changed = false;
    _bars_delay = delay;
    // Oldest sample of the window first, wrapping round the ring's end.
    float* input = _plan->input.get();
    // With a ring of 10, a window of 4, the write position at 3 and a delay of 2, this gives 7:
    // slots 7, 8, 9, then 0 are read.
    const int start = int(((_write_pos - delay - SPECTRUM_RING_SIZE) % size + size) % size);
    const int before_wrap = std::min(SPECTRUM_RING_SIZE, size - start);
    for (int i = 0; i < before_wrap; ++i)
        input[i] = _ring[size_t(start + i)] * _window[i];
    for (int i = before_wrap; i < SPECTRUM_RING_SIZE; ++i)
        input[i] = _ring[size_t(i - before_wrap)] * _window[i];
    fftwf_execute(_plan->plan);

    std::array<double, SPECTRUM_BANDS> sums{};
    const fftwf_complex* bins = _plan->output.get();
    for (int k = 0; k <= _last_band_bin; ++k) {
        if (_bin_band[k] >= 0)
            sums[_bin_band[k]] += std::sqrt(bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]);
    }
    QList<float> result(SPECTRUM_BANDS, 0.0f);
    for (int band = 0; band < SPECTRUM_BANDS; ++band) {
        // A band too narrow to contain a bin stays at 0, which also avoids dividing by zero.
        if (_bins_per_band[band] == 0)
            continue;
        const double mean = sums[band] / _bins_per_band[band];
        const double scaled =
            std::log1p(SPECTRUM_MAGNITUDE_PRE_GAIN * mean) / SPECTRUM_DISPLAY_SCALE;
        result[band] = static_cast<float>(std::clamp(scaled, 0.0, 1.0));
    }
    _bars = result;
    return _bars;
}
