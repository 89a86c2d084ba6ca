/*
 * Picks an output device and sample rate through PortAudio and runs a blocking output stream on
 * it. The enumeration functions hold a PortAudioLibrary only while they query, whereas an
 * OutputStream keeps its own for as long as it lives. open_stream starts from the cached default
 * choice, swaps in a named device if one was asked for, and hands the result to OutputStream.
 * Opening and starting report failure by exception; after that, writes and drops report it through
 * return values.
 */
#include "playback/audio_output.h"

#include <algorithm>
#include <cmath>
#include <portaudio.h>
#include <string>

namespace audio_output {

namespace {

std::string error_text(PaError error)
{
    return Pa_GetErrorText(error);
}

OutputChoice resolve_output()
{
    OutputChoice choice;
    const PortAudioLibrary library;
    if (!library.ok())
        return choice;
    // A negative count, PortAudio's error result, makes the loop run zero times and leaves the
    // fallback choice.
    const PaHostApiIndex count = Pa_GetHostApiCount();
    for (PaHostApiIndex api = 0; api < count; ++api) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
        if (!info || QString::fromUtf8(info->name) != WASAPI_HOST_API_NAME)
            continue;
        if (info->defaultOutputDevice >= 0)
            choice.device = info->defaultOutputDevice;
        break;
    }
    if (!choice.device)
        return choice;
    // The rate is taken only together with a device: a reported 48000.0 becomes 48000, while
    // missing device info leaves 44100.
    if (const PaDeviceInfo* device = Pa_GetDeviceInfo(*choice.device))
        choice.sample_rate = static_cast<int>(std::lround(device->defaultSampleRate));
    return choice;
}

// Calls `visit(index, name)` for each output device until it returns true.
template <typename Visit> void for_each_output_device(Visit&& visit)
{
    // Held for the whole loop, because the info pointers belong to PortAudio and are valid only
    // until it terminates.
    const PortAudioLibrary library;
    if (!library.ok())
        return;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex index = 0; index < count; ++index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info && info->maxOutputChannels > 0 && visit(index, QString::fromUtf8(info->name)))
            return;
    }
}

} // namespace

PortAudioLibrary::PortAudioLibrary()
    : _ok(Pa_Initialize() == paNoError)
{}

PortAudioLibrary::~PortAudioLibrary()
{
    // Only a successful Pa_Initialize may be paired with Pa_Terminate, so a failed one is not
    // undone.
    if (_ok)
        Pa_Terminate();
}

const OutputChoice& resolved_output()
{
    static const OutputChoice choice = resolve_output();
    return choice;
}

QStringList output_device_names()
{
    QStringList names;
    for_each_output_device([&](int, const QString& name) {
        names.append(name);
        return false;
    });
    return names;
}

std::optional<int> find_output_device(const QString& name)
{
    std::optional<int> found;
    // Several devices can share a name, for instance one under each host API; the lowest index
    // wins because the visit stops there.
    for_each_output_device([&](int index, const QString& device) {
        if (device == name)
            found = index;
        return found.has_value();
    });
    return found;
}

std::unique_ptr<Stream> open_stream(const QString& device, int channels, double latency_seconds)
{
    // A copy, so that a named device does not alter the cached choice; the sample rate stays the
    // resolved one.
    OutputChoice choice = resolved_output();
    if (!device.isEmpty()) {
        choice.device = find_output_device(device);
        if (!choice.device)
            throw AudioOutputError(error_text(paDeviceUnavailable));
    }
    return std::make_unique<OutputStream>(choice, channels, latency_seconds);
}

QString default_output_name()
{
    const PortAudioLibrary library;
    const PaDeviceIndex index = library.ok() ? Pa_GetDefaultOutputDevice() : paNoDevice;
    const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    return info ? QString::fromUtf8(info->name) : QString();
}

OutputStream::OutputStream(const OutputChoice& choice, int channels, double latency_seconds)
{
    if (!_library.ok())
        throw AudioOutputError("PortAudio could not be initialised");
    PaStreamParameters parameters{};
    parameters.device = choice.device.value_or(Pa_GetDefaultOutputDevice());
    if (parameters.device == paNoDevice)
        throw AudioOutputError(error_text(paDeviceUnavailable));
    parameters.channelCount = channels;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = latency_seconds;
    // No input parameters and no callback: the stream is output only and is fed through
    // Pa_WriteStream.
    PaError error = Pa_OpenStream(&_stream, nullptr, &parameters, choice.sample_rate,
                                  paFramesPerBufferUnspecified, paNoFlag, nullptr, nullptr);
    if (error != paNoError) {
        _stream = nullptr;
        throw AudioOutputError(error_text(error));
    }
    error = Pa_StartStream(_stream);
    if (error != paNoError) {
        // The destructor does not run when the constructor throws, so the opened stream has to be
        // closed here.
        Pa_CloseStream(_stream);
        _stream = nullptr;
        throw AudioOutputError(error_text(error));
    }
}

OutputStream::~OutputStream()
{
    if (!_stream)
        return;
    // Closing happens before the _library member is destroyed, so PortAudio is still initialised
    // for both calls.
    Pa_StopStream(_stream);
    Pa_CloseStream(_stream);
}

long OutputStream::write_available() const
{
    // PortAudio's errors are negative codes.
    return Pa_GetStreamWriteAvailable(_stream);
}

bool OutputStream::write(const float* samples, long frames)
{
    // The count is in frames, not samples: with two channels, 512 frames read 1024 floats from the
    // buffer.
    const PaError error = Pa_WriteStream(_stream, samples, static_cast<unsigned long>(frames));
    // An underflow before this write is reported, but the frames were still written.
    return error == paNoError || error == paOutputUnderflowed;
}

bool OutputStream::drop()
{
    // Abort discards the queued audio, where Pa_StopStream would play it out first; it also leaves
    // the stream stopped, hence the restart.
    Pa_AbortStream(_stream);
    return Pa_StartStream(_stream) == paNoError;
}

double OutputStream::latency_seconds() const
{
    const PaStreamInfo* info = Pa_GetStreamInfo(_stream);
    return info ? info->outputLatency : 0.0;
}

} // namespace audio_output
