// An audio device for tests that plays in real time: a private PulseAudio daemon with a null
// sink, which the ALSA default PCM reaches through ALSA's pulse plugin, so PortAudio's writes
// are paced as a sound card paces them. What reaches the sink can be recorded from its monitor.
// Create it before PortAudio is initialised (before the engine); it points ALSA_CONFIG_PATH at
// its own configuration and PULSE_LATENCY_MSEC at a sound card's latency (PulseAudio's default
// holds seconds) for its lifetime, and stops its daemon (and recorder) when destroyed.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <vector>

class PulseRealtimeSink {
public:
    static inline const QString SINK_NAME = QStringLiteral("orvella_realtime");
    static constexpr int SAMPLE_RATE = 44100;
    static constexpr int LATENCY_MS = 60;

    PulseRealtimeSink();
    ~PulseRealtimeSink();
    PulseRealtimeSink(const PulseRealtimeSink&) = delete;
    PulseRealtimeSink& operator=(const PulseRealtimeSink&) = delete;

    // Whether the daemon runs and accepts clients.
    bool is_ready() const { return _ready; }
    // Records the sink's monitor from now on (interleaved stereo float32 at SAMPLE_RATE).
    bool start_recording();
    std::vector<float> recorded_samples() const;

private:
    QString _socket_path() const;
    QString _recording_path() const;
    static void _stop(QProcess& process);

    QTemporaryDir _dir;
    QProcess _daemon;
    QProcess _recorder;
    QByteArray _previous_config;
    bool _had_previous_config = false;
    QByteArray _previous_latency;
    bool _had_previous_latency = false;
    bool _ready = false;
};
