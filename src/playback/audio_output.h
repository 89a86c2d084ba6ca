// A thin RAII layer over PortAudio: the library's initialisation, the choice of output device and
// rate, and the one blocking-write float32 stereo output stream. The engine never calls PortAudio
// itself. Failures to open or start are thrown as AudioOutputError with PortAudio's text.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

typedef void PaStream;

class AudioOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace audio_output {

inline constexpr int FALLBACK_SAMPLE_RATE = 44100;
// Half a second of device buffer. Pause, seek, skip and stop throw away what the device holds, so
// they still take effect at once; volume and equaliser changes are heard once the device has
// played what it held.
inline constexpr double OUTPUT_LATENCY_SECONDS = 0.5;
inline const QString WASAPI_HOST_API_NAME = QStringLiteral("Windows WASAPI");

// Keeps PortAudio initialised for its lifetime; PortAudio counts nested initialisations.
class PortAudioLibrary {
public:
    PortAudioLibrary();
    ~PortAudioLibrary();
    PortAudioLibrary(const PortAudioLibrary&) = delete;
    PortAudioLibrary& operator=(const PortAudioLibrary&) = delete;

    bool ok() const { return _ok; }

private:
    bool _ok = false;
};

struct OutputChoice {
    std::optional<int> device; // absent: PortAudio's default output device
    int sample_rate = FALLBACK_SAMPLE_RATE;
};

// The WASAPI default output device and its rate when that host API exists, else PortAudio's
// default device at 44100 Hz. Resolved on the first call; later calls return the same choice.
const OutputChoice& resolved_output();

// The names of PortAudio's output devices, in its order.
QStringList output_device_names();

// The index of the output device called `name`; absent when there is none.
std::optional<int> find_output_device(const QString& name);

// A stream of interleaved stereo float32 frames to a device, as the output pump sees it.
class Stream {
public:
    virtual ~Stream() = default;
    // Frames the device says it can take now without blocking; negative when the stream has
    // failed (its device unplugged, its sound server gone).
    virtual long write_available() const = 0;
    // Writes `frames` interleaved frames, waiting while the device is full; false when the
    // device refuses them.
    virtual bool write(const float* samples, long frames) = 0;
    // Throws away what the device holds and readies it for new writes, which start it again;
    // false when the stream could not be restarted.
    virtual bool drop() = 0;
    // The output latency the stream reports, in seconds (0 when it reports none).
    virtual double latency_seconds() const = 0;
};

class OutputStream;
// A stream on the output device called `device` (empty: the default one) at the resolved rate;
// throws AudioOutputError when there is no such device or it cannot be opened.
std::unique_ptr<Stream> open_stream(const QString& device, int channels, double latency_seconds);
// The name of PortAudio's default output device; empty when there is none.
QString default_output_name();

// One PortAudio output stream, opened and started by the constructor, stopped and closed by the
// destructor.
class OutputStream : public Stream {
public:
    OutputStream(const OutputChoice& choice, int channels, double latency_seconds);
    ~OutputStream() override;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    long write_available() const override;
    bool write(const float* samples, long frames) override;
    bool drop() override;
    double latency_seconds() const override;

private:
    PortAudioLibrary _library;
    PaStream* _stream = nullptr;
};

} // namespace audio_output
