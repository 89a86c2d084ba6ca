// The 7-band peaking equaliser every output block passes through. A fixed pre-gain takes the
// signal down by the cascade's largest boost, so a boost has room to work without clipping, and a
// limiter that is the identity below EQ_LIMITER_THRESHOLD only softens the rare peaks (filter
// overshoot on transients) that would still pass full scale. All gains within 0.01 dB of flat
// bypass it completely, so a flat setting is bit-exact. Filter states carry across blocks, tracks
// and seeks; a gain change only swaps the coefficients and the pre-gain. `process` and
// `set_gains` run on the audio thread, `get_gains` on any thread.
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <array>
#include <atomic>
#include <span>
#include <vector>

inline constexpr std::array<double, 7> EQ_BANDS_HZ = {60, 170, 350, 1000, 3500, 6000, 12000};
inline constexpr double EQ_FILTER_Q = 1.0;
inline constexpr double EQ_BYPASS_TOLERANCE_DB = 0.01;
// Samples below this magnitude leave the limiter untouched (-0.3 dBFS).
inline constexpr double EQ_LIMITER_THRESHOLD = 0.966;

struct EqPreset {
    QString name;
    std::array<double, EQ_BANDS_HZ.size()> gains_db;

    // The gains as set_gains takes them.
    QList<double> gains() const { return QList<double>(gains_db.begin(), gains_db.end()); }
};

// The presets in menu order.
const QList<EqPreset>& EQ_PRESETS();

class BiquadEQ {
public:
    explicit BiquadEQ(int channels, int sample_rate);

    // One gain in dB per band of EQ_BANDS_HZ; bands without a gain drop out of the chain and
    // extra gains are kept but unused.
    void set_gains(const QList<double>& gains_db);
    QList<double> get_gains() const;
    bool is_bypassed() const { return _bypass.load(); }
    // The gain applied before the bands, in dB: minus the cascade's largest boost, 0 when
    // no frequency is boosted.
    double pre_gain_db() const;

    // Filters interleaved frames (frames × channels) in place.
    void process(std::span<float> samples);

private:
    struct Coefficients {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    Coefficients _peaking(double centre_hz, double gain_db) const;
    // The cascade's largest gain over the audible band, in dB (0 or more).
    double _peak_boost_db() const;

    const int _channels;
    const int _sample_rate;
    mutable QMutex _lock;
    QList<double> _gains;
    std::vector<Coefficients> _coeffs;
    double _pre_gain_db = 0.0;
    double _pre_gain = 1.0;
    // Per band, per channel: the two delay values of the transposed direct form II.
    std::vector<std::array<double, 2>> _zi;
    std::atomic<bool> _bypass{true};
};
