// The spectrum tap: every block written to the device is mixed to mono into a ring, and about 30
// times a second 4096 samples of it become 28 bar heights between 0 and 1 (Hann window, real FFT,
// mean magnitude per geometric band from 30 Hz to 16 kHz, log scaled). The ring keeps a history
// beyond those 4096 samples, so that the bars can be taken from what the device is playing now
// rather than from what was last written to it. Owned and used by the audio thread alone; the FFT
// plan is made once, at construction.
#pragma once

#include <QList>
#include <QtGlobal>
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
    // `history_frames`: how far behind the newest sample the bars may be taken.
    explicit SpectrumAnalyzer(int sample_rate, int history_frames = 0);
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // Adds interleaved stereo frames to the ring as their mono mix.
    void push(std::span<const float> stereo_samples);
    // Forgets the newest `frames` samples (written to a device that then dropped them).
    void discard_newest(qint64 frames);
    // The 28 bar heights of the 4096 samples that end `delay_frames` before the newest (at most
    // the history), lowest band first. Computed again only when those samples changed.
    QList<float> bars(qint64 delay_frames = 0);

private:
    struct Plan;

    // For each FFT bin, the band it belongs to, or -1 outside every band.
    std::vector<int> _bin_band;
    std::array<int, SPECTRUM_BANDS> _bins_per_band{};
    int _last_band_bin = -1; // no bin above this one lies in a band
    std::vector<float> _ring;
    int _write_pos = 0;
    qint64 _filled = 0; // samples in the ring that are not stale, up to its size
    std::vector<float> _window;
    std::unique_ptr<Plan> _plan;
    QList<float> _bars;
    bool _ring_changed = true;
    qint64 _bars_delay = -1; // the delay the bars were last computed for
};
