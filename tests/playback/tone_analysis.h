// Measurements of equalised tones for the equaliser tests: the textbook response of the band
// cascade, its peak, and a least-squares fit of a known tone that leaves distortion and noise
// over.
#pragma once

#include "playback/equalizer.h"

#include <QList>
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace tone_analysis {

// The cookbook peaking filters of the bands in cascade, evaluated at one frequency.
inline double response_db(const QList<double>& gains_db, double frequency, int rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * frequency / rate);
    std::complex<double> response = 1.0;
    for (qsizetype band = 0; band < gains_db.size(); ++band) {
        const double a = std::pow(10.0, gains_db[band] / 40.0);
        const double w0 = 2 * std::numbers::pi * EQ_BANDS_HZ[band] / rate;
        const double alpha = std::sin(w0) / 2.0;
        response *= (1.0 + alpha * a - 2 * std::cos(w0) * z1 + (1.0 - alpha * a) * z1 * z1) /
                    (1.0 + alpha / a - 2 * std::cos(w0) * z1 + (1.0 - alpha / a) * z1 * z1);
    }
    return 20 * std::log10(std::abs(response));
}

inline double peak_response_db(const QList<double>& gains_db, int rate)
{
    double peak = -1e9;
    for (double f = 10; f < rate / 2.0; f *= 1.001)
        peak = std::max(peak, response_db(gains_db, f, rate));
    return peak;
}

struct ToneFit {
    double amplitude;
    double thd_n_db; // everything but the tone, relative to the tone
};

// Least-squares fit of a tone of known frequency (plus offset) to one channel; what the fit
// leaves over is the distortion and noise.
inline ToneFit fit_tone(const std::vector<float>& stereo, double frequency, int rate, size_t first,
                        size_t count)
{
    double ss = 0, cc = 0, sc = 0, sy = 0, cy = 0, y_sum = 0;
    for (size_t i = first; i < first + count; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / rate;
        const double s = std::sin(phase), c = std::cos(phase), y = stereo[2 * i];
        ss += s * s, cc += c * c, sc += s * c, sy += s * y, cy += c * y, y_sum += y;
    }
    const double det = ss * cc - sc * sc;
    const double a = (sy * cc - cy * sc) / det, b = (cy * ss - sy * sc) / det;
    const double offset = y_sum / double(count);
    double residual = 0;
    for (size_t i = first; i < first + count; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / rate;
        const double e = stereo[2 * i] - (a * std::sin(phase) + b * std::cos(phase) + offset);
        residual += e * e;
    }
    const double amplitude = std::hypot(a, b);
    const double residual_rms = std::sqrt(residual / double(count));
    return {amplitude, 20 * std::log10(residual_rms / (amplitude / std::sqrt(2.0)))};
}

} // namespace tone_analysis
