// An audio device for the playback benchmark: ALSA's default device becomes a `file` sink over the
// `null` device whose file is a named pipe, and a reader thread of this process drains the pipe.
// The reader either discards what it reads as fast as it comes (the engine then runs faster than
// real time), or reads at the real-time rate of 44100 frames a second (the engine's writes block
// as on a device that plays), or keeps what it reads for comparison. The reader's thread is named
// SINK_READER_THREAD so that its CPU time can be left out of the engine's. A second device,
// NULL_DEVICE, is ALSA's `null` device alone: it takes every write at once and keeps nothing, as
// /dev/null does for ffmpeg.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench_audio {

inline constexpr const char* SINK_READER_THREAD = "SinkReader";
inline constexpr const char* NULL_DEVICE = "orvella_bench_null";

class PipeAudioSink {
public:
    enum class Mode { Discard, RealTime, Capture };

    // Writes the ALSA configuration into `folder` and points ALSA_CONFIG_PATH at it. Construct it
    // before PortAudio is first initialised.
    PipeAudioSink(const QString& folder, int sample_rate)
        : _fifo(QDir(folder).filePath(QStringLiteral("sink.pipe")).toUtf8())
        , _sample_rate(sample_rate)
    {
        QFile config(QDir(folder).filePath(QStringLiteral("asoundrc")));
        if (mkfifo(_fifo.constData(), 0600) != 0 || !config.open(QIODevice::WriteOnly) ||
            config.write("pcm.!default {\n    type file\n    slave.pcm { type null }\n"
                         "    file \"" +
                         _fifo + "\"\n    format \"raw\"\n}\n" + "pcm." + NULL_DEVICE +
                         " {\n    type null\n}\n") < 0) {
            std::fprintf(stderr, "cannot set up the pipe sink\n");
            std::exit(1);
        }
        config.close();
        qputenv("ALSA_CONFIG_PATH", config.fileName().toUtf8());
        _reader = std::thread([this] { _read_loop(); });
    }

    ~PipeAudioSink()
    {
        _quit = true;
        // Unblocks a reader still waiting for a writer to open the pipe.
        const int fd = open(_fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
        _reader.detach();
    }

    void set_mode(Mode mode)
    {
        const std::lock_guard guard(_lock);
        _mode = mode;
        _captured.clear();
        _paced_frames = 0;
        _paced_since = std::chrono::steady_clock::now();
    }

    // Interleaved stereo float32 samples read since the mode was last set to Capture.
    std::vector<float> captured() const
    {
        const std::lock_guard guard(_lock);
        std::vector<float> samples(_captured.size() / sizeof(float));
        std::memcpy(samples.data(), _captured.data(), samples.size() * sizeof(float));
        return samples;
    }

private:
    void _read_loop()
    {
        pthread_setname_np(pthread_self(), SINK_READER_THREAD);
        std::vector<char> buffer(64 * 1024);
        while (!_quit) {
            const int fd = open(_fifo.constData(), O_RDONLY);
            if (fd < 0)
                return;
            while (!_quit) {
                const size_t want = _chunk_bytes(buffer.size());
                const ssize_t got = read(fd, buffer.data(), want);
                if (got <= 0)
                    break;
                _consume(buffer.data(), size_t(got));
            }
            close(fd);
        }
    }

    // At real time, reads 10 ms at a time and waits until the clock has caught up with them.
    size_t _chunk_bytes(size_t most)
    {
        std::unique_lock guard(_lock);
        if (_mode != Mode::RealTime)
            return most;
        const auto due =
            _paced_since + std::chrono::microseconds(_paced_frames * 1000000 / _sample_rate);
        guard.unlock();
        std::this_thread::sleep_until(due);
        return size_t(_sample_rate / 100) * FRAME_BYTES;
    }

    void _consume(const char* bytes, size_t count)
    {
        const std::lock_guard guard(_lock);
        _paced_frames += qint64(count / FRAME_BYTES);
        if (_mode != Mode::Capture)
            return;
        _captured.insert(_captured.end(), bytes, bytes + count);
    }

    static constexpr size_t FRAME_BYTES = 2 * sizeof(float);

    const QByteArray _fifo;
    const int _sample_rate;
    std::thread _reader;
    std::atomic<bool> _quit{false};
    mutable std::mutex _lock;
    Mode _mode = Mode::Discard;
    std::vector<char> _captured; // bytes: a read may end inside a sample
    qint64 _paced_frames = 0;
    std::chrono::steady_clock::time_point _paced_since = std::chrono::steady_clock::now();
};

} // namespace bench_audio
