#include "playback/equalizer.h"

#include <QMutexLocker>
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

// The response is searched for its peak on a logarithmic grid this fine (0.4 % steps), from
// below the lowest band to the Nyquist frequency; a Q of 1 makes the peaks broad, so the grid
// misses the true maximum by far less than 0.01 dB.
constexpr double RESPONSE_LOWEST_HZ = 10.0;
constexpr int RESPONSE_GRID_POINTS = 2000;

// Identity below the threshold; above it, a knee u / (1 + u) that leaves the threshold with
// slope 1 and approaches full scale only as fast as 1 / u, so even a peak several decibels over
// is rounded off below full scale, never cut flat (a tanh knee would reach 1.0f in float32).
double soft_limit(double x)
{
    const double magnitude = std::abs(x);
    if (magnitude <= EQ_LIMITER_THRESHOLD)
        return x;
    constexpr double room = 1.0 - EQ_LIMITER_THRESHOLD;
    const double over = (magnitude - EQ_LIMITER_THRESHOLD) / room;
    return std::copysign(EQ_LIMITER_THRESHOLD + room * over / (1.0 + over), x);
}

} // namespace

const QList<EqPreset>& EQ_PRESETS()
{
    static const QList<EqPreset> presets = {
        {QStringLiteral("Flat"), {0, 0, 0, 0, 0, 0, 0}},
        {QStringLiteral("Rock"), {4, 3, -2, -1, 2, 4, 5}},
        {QStringLiteral("Pop"), {-1, 2, 3, 3, 1, -1, -1}},
        {QStringLiteral("Jazz"), {3, 2, 1, 1, -1, 2, 3}},
        {QStringLiteral("Bass Boost"), {7, 6, 3, 0, 0, 0, 0}},
    };
    return presets;
}

BiquadEQ::BiquadEQ(int channels, int sample_rate)
    : _channels(channels)
    , _sample_rate(sample_rate)
    , _gains(EQ_BANDS_HZ.size(), 0.0)
    , _zi(EQ_BANDS_HZ.size() * channels, {0.0, 0.0})
{
    for (const double centre : EQ_BANDS_HZ)
        _coeffs.push_back(_peaking(centre, 0.0));
}

void BiquadEQ::set_gains(const QList<double>& gains_db)
{
    QMutexLocker locker(&_lock);
    _gains = gains_db;
    _coeffs.clear();
    bool flat = true;
    for (qsizetype band = 0; band < gains_db.size(); ++band) {
        if (band < qsizetype(EQ_BANDS_HZ.size()))
            _coeffs.push_back(_peaking(EQ_BANDS_HZ[band], gains_db[band]));
        flat = flat && std::abs(gains_db[band]) < EQ_BYPASS_TOLERANCE_DB;
    }
    _pre_gain_db = -_peak_boost_db();
    _pre_gain = std::pow(10.0, _pre_gain_db / 20.0);
    _bypass.store(flat);
}

double BiquadEQ::pre_gain_db() const
{
    QMutexLocker locker(&_lock);
    return _pre_gain_db;
}

QList<double> BiquadEQ::get_gains() const
{
    QMutexLocker locker(&_lock);
    return _gains;
}

void BiquadEQ::process(std::span<float> samples)
{
    if (_bypass.load())
        return;
    QMutexLocker locker(&_lock);
    const size_t frames = samples.size() / _channels;
    const size_t bands = _coeffs.size();
    const double pre_gain = _pre_gain;
    // Frame by frame through the whole chain: every band and channel is its own dependency
    // chain, so the processor works on all of them at once. Each sample meets exactly the same
    // operations, in the same order, as when filtering band by band over the whole block.
    float* frame = samples.data();
    for (size_t f = 0; f < frames; ++f, frame += _channels) {
        for (int channel = 0; channel < _channels; ++channel) {
            double x = frame[channel] * pre_gain;
            for (size_t band = 0; band < bands; ++band) {
                const Coefficients& c = _coeffs[band];
                auto& [z1, z2] = _zi[band * _channels + channel];
                const double y = c.b0 * x + z1;
                z1 = c.b1 * x - c.a1 * y + z2;
                z2 = c.b2 * x - c.a2 * y;
                x = y;
            }
            frame[channel] = static_cast<float>(soft_limit(x));
        }
    }
}

BiquadEQ::Coefficients BiquadEQ::_peaking(double centre_hz, double gain_db) const
{
    const double a = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2.0 * std::numbers::pi * centre_hz / _sample_rate;
    const double alpha = std::sin(w0) / (2.0 * EQ_FILTER_Q);
    const double a0 = 1.0 + alpha / a;
    return {(1.0 + alpha * a) / a0, -2.0 * std::cos(w0) / a0, (1.0 - alpha * a) / a0,
            -2.0 * std::cos(w0) / a0, (1.0 - alpha / a) / a0};
}

double BiquadEQ::_peak_boost_db() const
{
    const double nyquist = _sample_rate / 2.0;
    const double step = std::log(nyquist / RESPONSE_LOWEST_HZ) / (RESPONSE_GRID_POINTS - 1);
    double peak = 1.0;
    for (int i = 0; i < RESPONSE_GRID_POINTS; ++i) {
        const double w =
            2.0 * std::numbers::pi * RESPONSE_LOWEST_HZ * std::exp(step * i) / _sample_rate;
        const std::complex<double> z1 = std::polar(1.0, -w);
        const std::complex<double> z2 = z1 * z1;
        double magnitude = 1.0;
        for (const Coefficients& c : _coeffs)
            magnitude *= std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
        peak = std::max(peak, magnitude);
    }
    return 20.0 * std::log10(peak);
}
