// A sound device for tests that plays in real time, as a desktop's sound server does: a private
// PulseAudio daemon with one null sink, which ALSA's default device (and one named device) reach
// through ALSA's pulse plugin, and a recording of that sink's monitor on a thread of its own.
// Unlike the ALSA file sink, this one takes audio only as fast as it plays, so a player that
// feeds it too late is heard to drop out; the recording is analysed in 10 ms windows.
//
// The daemon runs with a runtime, home and configuration folder of its own and loads nothing but
// the native protocol on a socket in that folder and the null sink, so nothing of the machine's
// or the user's setup takes part. It runs as root too (it only warns there). It is ended by its
// process id when the object goes, and dies with the test process if that is killed first.
//
// Create the sink before PortAudio is initialised (before the engine): it points
// ALSA_CONFIG_PATH and PULSE_SERVER at itself for its lifetime. Every time in milliseconds below
// counts from the moment the sink was made, on the monotonic clock (see now_ms).
#pragma once

#include "support/alsa_capture_sink.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

// A stretch of the recording where every frame of both channels stays at or below the silence
// level.
struct Silence {
    double start_ms = 0;
    double length_ms = 0;
};

inline void PrintTo(const Silence& silence, std::ostream* out)
{
    *out << silence.length_ms << " ms at " << silence.start_ms << " ms";
}

// One 10 ms window of a recording.
struct AudioWindow {
    double start_ms = 0;
    const float* stereo = nullptr; // interleaved frames
    size_t frames = 0;
    int rate = 0;

    float peak() const;
    bool silent() const;
    // Amplitude of the component at `frequency_hz` in the left channel (Goertzel), comparable to
    // the amplitude of a sine.
    double level_at(double frequency_hz) const;
};

// What the sink's monitor played, on the sink's clock: frame i was heard at i / rate seconds
// after the sink was made. Stretches when no daemon ran (or the recording had not caught up)
// are silent frames, listed in `unrecorded`.
class Recording {
public:
    static constexpr double WINDOW_MS = 10;
    // About -60 dBFS: far below any tone the tests play, far above rounding in a silent stream.
    static constexpr float SILENCE_LEVEL = 1e-3f;

    Recording(int rate, std::vector<float> stereo, std::vector<Silence> unrecorded);

    int rate() const { return _rate; }
    double duration_ms() const;
    const std::vector<float>& stereo() const { return _stereo; }
    const std::vector<Silence>& unrecorded() const { return _unrecorded; }

    // Silent stretches of at least `min_ms` that lie within [from_ms, to_ms), measured frame by
    // frame and clipped to that range.
    std::vector<Silence> silences(double from_ms, double to_ms, double min_ms = WINDOW_MS) const;
    // How long of [from_ms, to_ms) was not silent; the odd silent frame where a tone crosses
    // zero counts as heard, any silence of HEARD_GAP_MS or more does not.
    static constexpr double HEARD_GAP_MS = 1;
    double heard_ms(double from_ms, double to_ms) const;
    // The silences of at least `min_ms` between the first sound after `from_ms` and the last
    // sound before `to_ms`: the dropouts of something played in that time.
    std::vector<Silence> dropouts(double from_ms, double to_ms, double min_ms = WINDOW_MS) const;

    size_t window_count() const;
    AudioWindow window(size_t index) const;
    // The first whole window starting at or after `from_ms` for which `test` holds.
    std::optional<double>
    first_window_after(double from_ms, const std::function<bool(const AudioWindow&)>& test) const;
    std::optional<double> first_sound_after(double from_ms) const;
    std::optional<double> first_silence_after(double from_ms) const;
    // The first window after `from_ms` that differs from the one just before it in being
    // silent or not: the moment a pause, resume or stop was heard.
    std::optional<double> first_change_after(double from_ms) const;

private:
    // Frames [first, end) of a stretch, clipped to the recording.
    std::pair<size_t, size_t> _frame_range(double from_ms, double to_ms) const;
    std::vector<std::pair<size_t, size_t>> _silent_runs(double from_ms, double to_ms,
                                                        double min_ms) const;

    int _rate;
    std::vector<float> _stereo;
    std::vector<Silence> _unrecorded;
};

// How long the steps are in which the sink takes audio from the player's stream.
enum class SinkLatency {
    // As long as the player's stream asks for, as a desktop's sound
    // server does for a player that plays alone: each step takes that much of what the player
    // has written at once, so a player that keeps too little queued runs dry. For dropouts.
    Player,
    // 10 ms steps, asked for by the recording: a pause, seek or skip that throws the stream's
    // audio away is heard within 10 ms, as on a server that takes back what it has not played
    // yet. For response times.
    Short,
};

class PulseSink {
public:
    static constexpr int RATE = 44100;
    static inline const QString SINK_NAME = QStringLiteral("orvella_null");
    // A named output device besides the default, to the same sink.
    static inline const QString NAMED_DEVICE = QStringLiteral("orvella_realtime");

    // Starts the daemon and waits until it answers, then starts recording; throws
    // std::runtime_error (with the daemon's log) when it cannot.
    explicit PulseSink(SinkLatency latency = SinkLatency::Player);
    ~PulseSink();
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    double now_ms() const;

    // Ends the daemon as a crashed or restarted sound server goes: every stream to it breaks.
    void stop_daemon();
    // Starts it again on the same socket and waits until it answers; throws when it cannot.
    void start_daemon();
    bool daemon_running() const;
    qint64 daemon_pid() const;
    // The daemon's standard error so far, for failure messages.
    QString daemon_log() const;

    // What the monitor has recorded up to now.
    Recording recording() const;
    // CPU time the recording thread has used, to be left out of a measure of this process.
    double recorder_cpu_ms() const { return _recorder_cpu_ms.load(); }

private:
    struct Segment {
        // When its first frame was heard: the sink's resume, or else a guess from the reads.
        std::optional<double> resumed_ms;
        double read_first_ms;
        std::vector<float> stereo;
    };

    void _set_variable(const char* name, const QByteArray& value);
    void _record();
    bool _answers() const;
    // Runs pactl against the daemon; whether it succeeded.
    bool _control(const QStringList& arguments) const;
    // Connections the recording has made, and the frames of the newest.
    size_t _connections() const;
    size_t _newest_connection_frames() const;

    const SinkLatency _latency;
    const std::chrono::steady_clock::time_point _origin;
    QTemporaryDir _dir;
    QString _socket;
    QProcess _daemon;
    struct SavedVariable {
        const char* name;
        QByteArray value;
        bool was_set;
    };
    std::vector<SavedVariable> _saved_environment;
    std::unique_ptr<PrivateAlsaConfig> _alsa;

    mutable std::mutex _mutex;
    std::vector<Segment> _segments;
    std::atomic<bool> _stopping{false};
    std::atomic<double> _recorder_cpu_ms{0};
    std::thread _recorder;
};

// Other processes keeping cores busy, as a desktop's other programs do: each spins until the
// object goes, which ends them by their process ids (they die with the test process too).
class BusyCores {
public:
    explicit BusyCores(int processes);
    ~BusyCores();
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

    QList<qint64> pids() const;

private:
    std::vector<std::unique_ptr<QProcess>> _processes;
};
