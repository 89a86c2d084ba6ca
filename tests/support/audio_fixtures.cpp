/*
 * Turns each fixture request into an ffmpeg command line and reads audio back as interleaved
 * stereo floats. The makers end in run_ffmpeg, which tries the fixture cache first, starts a
 * process only on a miss and then stores the result. decode_reference follows the same fetch, run,
 * store path with raw bytes instead of a file. The measuring functions index such vectors as 2 *
 * frame + channel, without bounds checks, so the caller's range must fit.
 */
#include "support/audio_fixtures.h"

#include "support/fixture_cache.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace audio_fixtures {

namespace {

constexpr int FFMPEG_TIMEOUT_MS = 120000;

// Chooses the encoder by extension, ignoring case. An extension outside this list throws before
// any process starts, because make_from_source builds the whole argument list before it calls
// run_ffmpeg.
QStringList codec_arguments(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("mp3"))
        return {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                QStringLiteral("192k")};
    if (suffix == QLatin1String("flac"))
        return {QStringLiteral("-c:a"), QStringLiteral("flac")};
    if (suffix == QLatin1String("m4a"))
        return {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                QStringLiteral("192k")};
    if (suffix == QLatin1String("wav"))
        return {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")};
    if (suffix == QLatin1String("nut"))
        return {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-f"),
                QStringLiteral("nut")};
    throw std::invalid_argument("unsupported fixture extension: " + suffix.toStdString());
}

QString make_from_source(const QString& dir, const QString& name, const QString& source,
                         int sample_rate)
{
    const QString path = QDir(dir).filePath(name);
    // The output path has to come last: run_ffmpeg takes the final argument as the file to fetch
    // or store.
    run_ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           source, QStringLiteral("-ac"), QStringLiteral("2"),
                           QStringLiteral("-ar"), QString::number(sample_rate)} +
               codec_arguments(path) + QStringList{path});
    return path;
}

std::vector<float> to_samples(const QByteArray& bytes)
{
    // Integer division drops an incomplete last sample: 10 bytes give 2 floats and the remaining 2
    // bytes are ignored.
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

} // namespace

void run_ffmpeg(const QStringList& arguments)
{
    const QString output = arguments.isEmpty() ? QString() : arguments.last();
    // The file's name is part of the recipe: noise is random, and two noise files of one test
    // must stay different.
    const QStringList recipe = arguments.mid(0, arguments.size() - 1)
                               << QFileInfo(output).fileName();
    if (fixture_cache::fetch(recipe, output))
        return;
    QProcess ffmpeg;
    // With -y ffmpeg overwrites an existing target instead of stopping over it.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                     arguments);
    if (!ffmpeg.waitForFinished(FFMPEG_TIMEOUT_MS) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    fixture_cache::store(recipe, output);
}

QString make_tone(const QString& dir, const QString& name, double frequency_hz, double seconds,
                  double amplitude, int sample_rate)
{
    const QString wave = QStringLiteral("%1*sin(2*PI*%2*t)").arg(amplitude).arg(frequency_hz);
    // The expression appears twice, once per channel, so left and right are identical. Amplitude
    // 0.5, 440 Hz and 2 s at 44100 give
    // "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=44100:d=2".
    const QString source =
        QStringLiteral("aevalsrc=%1|%1:s=%2:d=%3").arg(wave).arg(sample_rate).arg(seconds);
    return make_from_source(dir, name, source, sample_rate);
}

QString make_noise(const QString& dir, const QString& name, double seconds, double amplitude,
                   int sample_rate)
{
    const QString source = QStringLiteral("anoisesrc=d=%1:c=white:r=%2:a=%3")
                               .arg(seconds)
                               .arg(sample_rate)
                               .arg(amplitude);
    return make_from_source(dir, name, source, sample_rate);
}

QString make_without_audio(const QString& dir, const QString& name)
{
    const QString path = QDir(dir).filePath(name);
    run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("color=c=black:s=16x16:d=1"), QStringLiteral("-c:v"),
                QStringLiteral("mjpeg"), QStringLiteral("-f"), QStringLiteral("matroska"), path});
    return path;
}

std::vector<float> decode_reference(const QString& path, int sample_rate, qint64 start_ms)
{
    // Keyed by the file's content rather than its path, so identical bytes in another temporary
    // folder still find the entry.
    QStringList recipe{QStringLiteral("decode"), fixture_cache::content_hash(path),
                       QString::number(sample_rate)};
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error")};
    // Zero and negative starts add nothing to the recipe or the command, so they share the entry
    // of the full decode. A start of 1500 becomes "1.500" seconds and stands before -i, which
    // makes it a seek in the input.
    if (start_ms > 0) {
        recipe.append(QString::number(start_ms));
        arguments << QStringLiteral("-ss") << QString::number(double(start_ms) / 1000.0, 'f', 3);
    }
    if (const auto cached = fixture_cache::fetch_bytes(recipe))
        return to_samples(*cached);
    arguments << QStringLiteral("-i") << path << QStringLiteral("-f") << QStringLiteral("f32le")
              << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-ar")
              << QString::number(sample_rate) << QStringLiteral("-");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForFinished(FFMPEG_TIMEOUT_MS) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg could not decode " + path.toStdString());
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    fixture_cache::store_bytes(recipe, bytes);
    return to_samples(bytes);
}

int rising_zero_crossings(const std::vector<float>& stereo, size_t first_frame, size_t frames,
                          int channel)
{
    int crossings = 0;
    // Starts one frame in because each step looks back at the previous frame; a range of 0 or 1
    // frames therefore gives 0. The samples -0.1, 0.0, 0.2 count once, at the 0.0.
    for (size_t frame = first_frame + 1; frame < first_frame + frames; ++frame) {
        if (stereo[2 * (frame - 1) + channel] < 0.0f && stereo[2 * frame + channel] >= 0.0f)
            ++crossings;
    }
    return crossings;
}

double rms(const std::vector<float>& stereo, size_t first_frame, size_t frames, int channel)
{
    double sum = 0.0;
    for (size_t frame = first_frame; frame < first_frame + frames; ++frame) {
        const double sample = stereo[2 * frame + channel];
        sum += sample * sample;
    }
    // An empty range gives 0 instead of a division by zero. The samples 0.5 and -0.5 give sqrt(0.5
    // / 2) = 0.5.
    return frames ? std::sqrt(sum / double(frames)) : 0.0;
}

} // namespace audio_fixtures
