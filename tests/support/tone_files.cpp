/*
 * Makes small audio files for tests by encoding each kind of tone once and copying the result.
 * make_tone_file asks master_file for the encoded original, which comes from a folder and table
 * shared by the whole process, or from ffmpeg with the arguments codec_arguments picks. The caller
 * gets a copy of its own, so changing it leaves the master intact. Failures are reported to
 * GoogleTest and come back as an empty path.
 */
#include "support/tone_files.h"

#include "support/audio_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// An unknown format adds no arguments, which leaves the codec to ffmpeg's choice for the file
// extension.
QStringList codec_arguments(const QString& format, const ToneOptions& options)
{
    QStringList args;
    const QString bitrate = QStringLiteral("%1k").arg(options.bitrate_kbps);
    if (format == QLatin1String("mp3")) {
        // No ID3v2 tag from the muxer: tests add exactly the tags they need.
        args << QStringLiteral("-c:a") << QStringLiteral("libmp3lame")
             << QStringLiteral("-id3v2_version") << QStringLiteral("0");
        // At 0 the option is left out altogether, which is what selects the encoder's default.
        if (options.bitrate_kbps > 0)
            args << QStringLiteral("-b:a") << bitrate;
    } else if (format == QLatin1String("flac")) {
        args << QStringLiteral("-c:a") << QStringLiteral("flac") << QStringLiteral("-sample_fmt")
             << QStringLiteral("s16");
    } else if (format == QLatin1String("m4a")) {
        args << QStringLiteral("-c:a") << QStringLiteral("aac");
        if (options.bitrate_kbps > 0)
            args << QStringLiteral("-b:a") << bitrate;
    } else if (format == QLatin1String("wav")) {
        args << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le");
    }
    return args;
}

// Encodes a master file for the kind once; later calls reuse it.
QString master_file(const QString& format, double seconds, const ToneOptions& options)
{
    // The lock is held through the encoding too, so two threads asking for the same new kind
    // cannot both write its file. The folder is made on first use and removed with its contents
    // when the static is destroyed at exit.
    static QMutex mutex;
    static std::unique_ptr<QTemporaryDir> cache;
    static QHash<QString, QString> made;
    const QMutexLocker lock(&mutex);
    if (!cache)
        cache = std::make_unique<QTemporaryDir>();
    // Holds each input that shapes the encoded file: half a second of default mp3 gives
    // "mp3_0.5_44100_2_0_440". A new ToneOptions field must be added here, or files that differ in
    // it would share one master.
    const QString key = QStringLiteral("%1_%2_%3_%4_%5_%6")
                            .arg(format)
                            .arg(seconds)
                            .arg(options.sample_rate)
                            .arg(options.channels)
                            .arg(options.bitrate_kbps)
                            .arg(options.frequency_hz);
    if (const auto found = made.constFind(key); found != made.cend())
        return *found;

    // The extension also tells ffmpeg which container to write, as no output format is passed.
    const QString path = cache->filePath(key + QLatin1Char('.') + format);
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3")
                         .arg(options.frequency_hz)
                         .arg(options.sample_rate)
                         .arg(seconds)};
    // Dropping metadata and asking for bitexact output keeps ffmpeg's own encoder tags out of the
    // file. The path comes last because ffmpeg applies output options to the file named after
    // them.
    args << QStringLiteral("-ac") << QString::number(options.channels) << QStringLiteral("-ar")
         << QString::number(options.sample_rate) << QStringLiteral("-map_metadata")
         << QStringLiteral("-1") << QStringLiteral("-fflags") << QStringLiteral("+bitexact")
         << QStringLiteral("-flags:a") << QStringLiteral("+bitexact")
         << codec_arguments(format, options) << path;
    try {
        audio_fixtures::run_ffmpeg(args);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "could not make " << path.toStdString() << ": " << error.what();
        return QString();
    }
    if (!QFile::exists(path)) {
        ADD_FAILURE() << "ffmpeg made no " << path.toStdString();
        return QString();
    }
    // Recorded only after the file is known to exist, so a failed encoding is tried again on the
    // next call.
    made.insert(key, path);
    return path;
}

} // namespace

QString make_tone_file(const QString& dir, const QString& name, const QString& format,
                       double seconds, const ToneOptions& options)
{
    const QString master = master_file(format, seconds, options);
    if (master.isEmpty())
        return QString();
    const QString path = QDir(dir).filePath(name);
    // `name` may hold subfolders: "a/b.mp3" creates dir/a first.
    QDir().mkpath(QFileInfo(path).path());
    // QFile::copy refuses to overwrite, so a file left from an earlier call with the same name has
    // to go first.
    QFile::remove(path);
    if (!QFile::copy(master, path)) {
        ADD_FAILURE() << "could not copy a fixture to " << path.toStdString();
        return QString();
    }
    // Copies keep the master's permissions; tests may change the copy freely.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                    QFile::ReadOther);
    return path;
}

QString write_bytes_file(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(dir).filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as a failure. An empty `bytes` is valid and gives an empty file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "could not write " << path.toStdString();
        return QString();
    }
    return path;
}
