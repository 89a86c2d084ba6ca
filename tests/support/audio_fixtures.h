// Audio files for tests, made with the ffmpeg CLI in a folder the test owns: stereo tones of a
// known frequency, amplitude and length, white noise (content that never repeats, for finding
// where a stretch of output came from), and a file without any audio stream. The container and
// codec follow the file name's extension: .mp3, .flac, .m4a or .wav (and .nut: PCM in a container
// that states no duration). Also decodes a file with the
// CLI into the float32 stereo frames the player is expected to produce.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace audio_fixtures {

inline constexpr int DEFAULT_RATE = 44100;

// Runs ffmpeg with `arguments` (after "-v error -y"); throws std::runtime_error on failure.
void run_ffmpeg(const QStringList& arguments);

QString make_tone(const QString& dir, const QString& name, double frequency_hz, double seconds,
                  double amplitude = 0.5, int sample_rate = DEFAULT_RATE);
QString make_noise(const QString& dir, const QString& name, double seconds, double amplitude = 0.5,
                   int sample_rate = DEFAULT_RATE);
// A short video-only file (Matroska with one MJPEG stream).
QString make_without_audio(const QString& dir, const QString& name);

// The file decoded by the CLI to interleaved float32 stereo at `sample_rate`, from `start_ms`
// on (the CLI's accurate input seek).
std::vector<float> decode_reference(const QString& path, int sample_rate = DEFAULT_RATE,
                                    qint64 start_ms = 0);

// Number of sign changes (from < 0 to >= 0) of one channel of interleaved stereo samples.
int rising_zero_crossings(const std::vector<float>& stereo, size_t first_frame, size_t frames,
                          int channel = 0);
// Root mean square of one channel over a range of frames.
double rms(const std::vector<float>& stereo, size_t first_frame, size_t frames, int channel = 0);

} // namespace audio_fixtures
