// Bulk "Applying fields" throughput: artist and genre set on a library of mixed-format tracks
// through the real bulk edit dialog (files written, then the store updated, on its worker), with
// the cost of write_tags alone and of the store updates alone measured beside it in the same run.
//
//   bulk_edit_bench [TRACKS=1000] [SECONDS=6]
//
// The files are made at run time with the ffmpeg command-line tool in a temporary folder: about
// 45% mp3, 30% flac, 15% m4a and 10% wav, each a copy of one short tagged clip per format.
#include "library/media/tag_writer.h"
#include "library/store/database.h"
#include "ui/library/bulk_edit_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

constexpr int DEFAULT_TRACKS = 1000;
constexpr double DEFAULT_SECONDS = 6.0;
constexpr int FFMPEG_TIMEOUT_MS = 120000;
constexpr int OPERATION_TIMEOUT_MS = 3600000;

struct Format {
    const char* extension;
    int share_percent;
    QStringList codec;
};

const QList<Format> FORMATS = {
    {"mp3", 45, {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "4"}},
    {"flac", 30, {"-c:a", "flac"}},
    {"m4a", 15, {"-c:a", "aac", "-b:a", "192k"}},
    {"wav", 10, {"-c:a", "pcm_s16le"}},
};

struct Track {
    qint64 id = 0;
    QString path;
};

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "bulk_edit_bench: %s\n", qPrintable(message));
    std::exit(1);
}

QString make_clip(const QString& folder, const Format& format, double seconds)
{
    const QString path = QDir(folder).filePath(QStringLiteral("clip.") + format.extension);
    QStringList args{
        "-hide_banner",
        "-loglevel",
        "error",
        "-nostdin",
        "-y",
        "-f",
        "lavfi",
        "-i",
        QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
        "-ac",
        "2",
        "-metadata",
        "artist=Clip Artist",
        "-metadata",
        "title=Clip",
        "-metadata",
        "album=Clip Album"};
    args << format.codec << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(FFMPEG_TIMEOUT_MS) || ffmpeg.exitCode() != 0)
        fail(QStringLiteral("ffmpeg could not make %1: %2")
                 .arg(path, QString::fromLocal8Bit(ffmpeg.readAllStandardError())));
    return path;
}

// Copies of the clips in the formats' shares, stored as library tracks.
QList<Track> make_library(const QString& folder, int count, double seconds)
{
    QStringList clips;
    for (const Format& format : FORMATS)
        clips.append(make_clip(folder, format, seconds));
    QList<database::ScannedTrack> records;
    QList<Track> tracks;
    int index = 0;
    for (int f = 0; f < FORMATS.size(); ++f) {
        const int share =
            f + 1 < FORMATS.size() ? count * FORMATS[f].share_percent / 100 : count - index;
        for (int i = 0; i < share; ++i, ++index) {
            const QString name = QStringLiteral("%1 - Track.%2")
                                     .arg(index, 4, 10, QLatin1Char('0'))
                                     .arg(QLatin1String(FORMATS[f].extension));
            const QString path = QDir(folder).filePath(name);
            if (!QFile::copy(clips[f], path))
                fail(QStringLiteral("could not copy to %1").arg(path));
            records.append({{"filepath", path},
                            {"filename", name},
                            {"artist", QStringLiteral("Clip Artist")},
                            {"album", QStringLiteral("Clip Album")},
                            {"title", QStringLiteral("Clip")},
                            {"filetype", QLatin1String(FORMATS[f].extension)},
                            {"filesize", QFileInfo(path).size()}});
            tracks.append({0, path});
        }
    }
    database::insert_tracks(records);
    return tracks;
}

// Fills in the ids of the stored tracks.
void resolve_ids(QList<Track>& tracks)
{
    database::TrackQuery query;
    query.visible_columns = {QStringLiteral("Path")};
    QHash<QString, qint64> ids;
    for (const QVariantList& row : database::fetch_tracks(query).rows)
        ids.insert(row.value(1).toString(), row.value(0).toLongLong());
    for (Track& track : tracks) {
        track.id = ids.value(track.path);
        if (track.id == 0)
            fail(QStringLiteral("no stored track for %1").arg(track.path));
    }
}

double seconds_of(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void report(const char* what, int count, double seconds)
{
    std::printf("%-52s %8.3f s  %9.1f tracks/s  %7.3f ms/track\n", what, seconds, count / seconds,
                seconds * 1000.0 / count);
}

// Same-length values per pass, so that every pass after the first rewrites tags in place.
QVariantMap fields_for(int pass)
{
    return {{QStringLiteral("artist"), QStringLiteral("Bench Artist %1").arg(pass)},
            {QStringLiteral("genre"), QStringLiteral("Genre %1").arg(pass)}};
}

void write_tags_pass(const QList<Track>& tracks, int pass)
{
    const QVariantMap fields = fields_for(pass);
    for (const Track& track : tracks)
        tag_writer::write_tags(track.path, fields);
}

// Drives the dialog as a user would: tick Artist and Genre, type, Apply; returns the seconds to
// dataChanged (all files written and stored) and to the end of the reload that follows.
std::pair<double, double> dialog_pass(const QList<Track>& tracks, int pass, QString* status)
{
    QList<qint64> ids;
    for (const Track& track : tracks)
        ids.append(track.id);
    BulkEditDialog dialog(ids);
    const QVariantMap fields = fields_for(pass);
    for (const QString& field : {QStringLiteral("artist"), QStringLiteral("genre")}) {
        dialog.findChild<QCheckBox*>(QStringLiteral("check_") + field)->setChecked(true);
        dialog.findChild<QLineEdit*>(QStringLiteral("edit_") + field)
            ->setText(fields.value(field).toString());
    }
    QEventLoop loop;
    QElapsedTimer timer;
    double to_changed = 0.0;
    QObject::connect(&dialog, &BulkEditDialog::dataChanged, &loop,
                     [&] { to_changed = static_cast<double>(timer.nsecsElapsed()) / 1e9; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!dialog.is_running())
            loop.quit();
    });
    QTimer::singleShot(OPERATION_TIMEOUT_MS, &loop, [] { fail(QStringLiteral("timed out")); });
    timer.start();
    dialog.findChild<QPushButton*>(QStringLiteral("apply_fields"))->click();
    poll.start(1);
    loop.exec();
    const double to_end = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    *status = dialog.findChild<QLabel*>(QStringLiteral("status"))->text();
    return {to_changed, to_end};
}

void store_pass(const QList<Track>& tracks, int pass)
{
    const QVariantMap fields = fields_for(pass);
    for (const Track& track : tracks)
        database::update_track_fields(track.id, fields);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : DEFAULT_TRACKS;
    const double seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toDouble() : DEFAULT_SECONDS;
    if (count <= 0 || seconds <= 0)
        fail(QStringLiteral("usage: bulk_edit_bench [TRACKS] [SECONDS]"));

    QTemporaryDir work;
    if (!work.isValid())
        fail(QStringLiteral("no temporary folder"));
    qputenv("LOCALAPPDATA", QFile::encodeName(work.filePath(QStringLiteral("data"))));
    QDir().mkpath(work.filePath(QStringLiteral("data")));
    QDir().mkpath(work.filePath(QStringLiteral("music")));
    database::initialize();

    QList<Track> tracks = make_library(work.filePath(QStringLiteral("music")), count, seconds);
    resolve_ids(tracks);
    qint64 bytes = 0;
    for (const Track& track : tracks)
        bytes += QFileInfo(track.path).size();
    std::printf("%d tracks (%.1f MB, %.1f s clips: ~45%% mp3, 30%% flac, 15%% m4a, 10%% wav)\n\n",
                count, static_cast<double>(bytes) / 1048576.0, seconds);

    // Pass 0 gives every file a genre (the tags grow); later passes fit where the old ones were.
    report("write_tags alone, tags grow (first genre)", count,
           seconds_of([&] { write_tags_pass(tracks, 0); }));
    report("write_tags alone, tags rewritten in place", count,
           seconds_of([&] { write_tags_pass(tracks, 1); }));
    report("store updates alone (update_track_fields)", count,
           seconds_of([&] { store_pass(tracks, 1); }));
    QString status;
    const auto [to_changed, to_end] = dialog_pass(tracks, 2, &status);
    report("Applying fields (file then store, on the worker)", count, to_changed);
    report("  ... including the dialog's reload after it", count, to_end);
    report("write_tags alone again, same run", count,
           seconds_of([&] { write_tags_pass(tracks, 3); }));
    std::printf("\nstatus line: %s\n", qPrintable(status));
    return status.endsWith(QLatin1String(": done.")) ? 0 : 1;
}
