/*
 * Has ffmpeg render the source once into a float WAV, then cuts that file into back-to-back sample
 * ranges, one encode for each entry of the format table. The cuts are counted at 44.1 kHz, the
 * rate both source builders ask for, so any other source handed to make must run at that rate too.
 */
#include "support/mixed_album.h"

#include "support/audio_fixtures.h"

#include <QDir>
#include <QFile>

namespace mixed_album {

namespace {

constexpr int RATE = 44100;

struct Format {
    const char* name;
    QStringList codec;
};

// Listed in playing order. The options follow the trim filter on the command line, so the last
// entry is resampled to 96 kHz only after its range has been cut at 44.1 kHz.
const Format FORMATS[TRACKS] = {
    {"1.flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}},
    {"2.mp3",
     {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
      QStringLiteral("192k")}},
    {"3.m4a",
     {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
      QStringLiteral("192k")}},
    {"4.flac",
     {QStringLiteral("-ar"), QStringLiteral("96000"), QStringLiteral("-c:a"),
      QStringLiteral("flac")}},
};

} // namespace

QString tone_source(double frequency_hz, double amplitude)
{
    const QString wave = QStringLiteral("%1*sin(2*PI*%2*t)").arg(amplitude).arg(frequency_hz);
    return QStringLiteral("aevalsrc=%1|%1:c=stereo:s=%2").arg(wave).arg(RATE);
}

QString pink_noise_source(double amplitude)
{
    return QStringLiteral("anoisesrc=c=pink:a=%1:r=%2,aformat=channel_layouts=stereo")
        .arg(amplitude)
        .arg(RATE);
}

QStringList make(const QString& dir, const QString& source, double seconds_each)
{
    const QString whole = QDir(dir).filePath(QStringLiteral("whole.wav"));
    audio_fixtures::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                source, QStringLiteral("-t"),
                                QString::number(TRACKS * seconds_each), QStringLiteral("-c:a"),
                                QStringLiteral("pcm_f32le"), whole});
    // The end sample is exclusive, so neighbours share no frame and lose none: with 2.5 s a track,
    // 110250 frames, the second track takes samples 110250 up to but not including 220500.
    const qint64 frames_each = qint64(seconds_each * RATE);
    QStringList paths;
    for (int i = 0; i < TRACKS; ++i) {
        const QString path = QDir(dir).filePath(QLatin1String(FORMATS[i].name));
        audio_fixtures::run_ffmpeg(QStringList{QStringLiteral("-i"), whole, QStringLiteral("-af"),
                                               QStringLiteral("atrim=start_sample=%1:end_sample=%2")
                                                   .arg(i * frames_each)
                                                   .arg((i + 1) * frames_each)} +
                                   FORMATS[i].codec + QStringList{path});
        paths.append(path);
    }
    QFile::remove(whole);
    return paths;
}

} // namespace mixed_album
