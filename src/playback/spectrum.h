// The spectrum tap: every block written to the device is mixed to mono into a ring of the last
// 4096 samples, and about 30 times a second the ring becomes 28 bar heights between 0 and 1
// (Hann window, real FFT, mean magnitude per geometric band from 30 Hz to 16 kHz, log scaled).
// Owned and used by the audio thread alone; the FFT plan is made once, at construction.
#pragma once

#include <QList>
#include <array>
#include <memory>
#include <span>
#include <vector>

inline constexpr int SPECTRUM_RING_SIZE = 4096;
inline constexpr int SPECTRUM_BANDS = 28;
inline constexpr double SPECTRUM_FMIN = 30.0;
inline constexpr double SPECTRUM_FMAX = 16000.0;
inline constexpr double SPECTRUM_DISPLAY_SCALE = 10.0;
inline constexpr double SPECTRUM_MAGNITUDE_PRE_GAIN = 8.0;

class SpectrumAnalyzer {
public:
    explicit SpectrumAnalyzer(int sample_rate);
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // Adds interleaved stereo frames to the ring as their mono mix.
    void push(std::span<const float> stereo_samples);
    // The 28 bar heights of the ring as it is now, lowest band first. Computed again only when
    // samples were added since the last call.
    QList<float> bars();

private:
    struct Plan;

    // For each FFT bin, the band it belongs to, or -1 outside every band.
    std::vector<int> _bin_band;
    std::array<int, SPECTRUM_BANDS> _bins_per_band{};
    int _last_band_bin = -1; // no bin above this one lies in a band
    std::vector<float> _ring;
    int _write_pos = 0;
    std::vector<float> _window;
    std::unique_ptr<Plan> _plan;
    QList<float> _bars;
    bool _ring_changed = true;
};
