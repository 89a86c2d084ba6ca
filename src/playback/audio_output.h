// A thin RAII layer over PortAudio: the library's initialisation, the choice of output device and
// rate, and the one blocking-write float32 stereo output stream. The engine never calls PortAudio
// itself. Failures to open or start are thrown as AudioOutputError with PortAudio's text.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

typedef void PaStream;

class AudioOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace audio_output {

inline constexpr int FALLBACK_SAMPLE_RATE = 44100;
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

// One output stream, opened and started by the constructor, stopped and closed by the destructor.
class OutputStream {
public:
    OutputStream(const OutputChoice& choice, int channels, double latency_seconds);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Frames that can be written now without blocking; 0 on any error.
    long write_available() const;
    // Frames written but not yet taken by the device, judged against the most free space the
    // stream has ever reported (its buffer size, seen while it was empty).
    long queued_frames() const;
    // Writes `frames` interleaved frames; false when PortAudio reports an error.
    bool write(const float* samples, long frames);
    // Throws away what the device holds and readies it for new writes, which start it again;
    // false when the stream could not be restarted.
    bool drop();
    // The output latency the stream reports, in seconds (0 when it reports none).
    double latency_seconds() const;

private:
    PortAudioLibrary _library;
    PaStream* _stream = nullptr;
    mutable long _capacity = 0;
};

} // namespace audio_output
