// An audio device for tests: the ALSA default PCM becomes the `file` plugin over the `null`
// device, so everything PortAudio plays is written as raw float32 frames to a temporary file
// instead of a sound card. Create the sink before PortAudio is initialised (before the engine);
// it points ALSA_CONFIG_PATH at its own configuration for its lifetime.
//
// ALSA truncates the capture file each time a stream is opened, so the file holds what the
// latest stream wrote. ALSA buffers the last partial period until the stream is closed: close the
// output stream before reading the samples. The null device does not pace writes in real time.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <vector>

// The ALSA configuration of this process for the object's lifetime: `text` is written to a file
// in a folder of the object's own and ALSA_CONFIG_PATH points at it alone, so nothing of the
// machine's or the user's configuration is read. ALSA reads the variable again at every open.
class PrivateAlsaConfig {
public:
    explicit PrivateAlsaConfig(const QString& text);
    ~PrivateAlsaConfig();
    PrivateAlsaConfig(const PrivateAlsaConfig&) = delete;
    PrivateAlsaConfig& operator=(const PrivateAlsaConfig&) = delete;

private:
    QTemporaryDir _dir;
    QByteArray _previous;
    bool _had_previous = false;
};

class AlsaCaptureSink {
public:
    AlsaCaptureSink();
    AlsaCaptureSink(const AlsaCaptureSink&) = delete;
    AlsaCaptureSink& operator=(const AlsaCaptureSink&) = delete;

    // A second output device besides the default, captured to a file of its own.
    static inline const QString SECOND_DEVICE = QStringLiteral("orvella_second");

    QString capture_path() const;
    QString second_capture_path() const;
    // Interleaved stereo float32 samples written by the latest stream.
    std::vector<float> samples() const;
    std::vector<float> second_samples() const;

private:
    static std::vector<float> samples_of(const QString& path);

    QTemporaryDir _dir;
    PrivateAlsaConfig _config;
};
