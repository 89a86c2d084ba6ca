// Bulk "Applying fields" throughput: artist and genre set on a library of mixed-format tracks
// through the real bulk edit dialog (files written, then the store updated, on its worker; its
// confirmation answered yes), beside references measured in the same run, medians of RUNS:
// - the store part as the worker runs it, against the same updates through SQLite's C API in
//   one transaction, and in one transaction per track on one kept connection;
// - the whole Apply, against raw TagLib writing the same fields plus that one transaction.
//
//   bulk_edit_bench [TRACKS=1000] [SECONDS=6]
//
// The files are made at run time with the ffmpeg command-line tool in a temporary folder: about
// 45% mp3, 30% flac, 15% m4a and 10% wav, each a copy of one short tagged clip per format.
#include "library/media/tag_writer.h"
#include "library/store/database.h"
#include "ui/controls/prompts.h"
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
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <vector>

namespace {

constexpr int DEFAULT_TRACKS = 1000;
constexpr double DEFAULT_SECONDS = 6.0;
// Two minutes for each ffmpeg call; the limit below is one hour for one pass through the dialog.
// Both only stop a hung run and have no part in the timings.
constexpr int FFMPEG_TIMEOUT_MS = 120000;
constexpr int OPERATION_TIMEOUT_MS = 3600000;
constexpr int RUNS = 5;
// Upper limits for the two ratios printed at the end of main(). They are shown beside the results
// and do not change the exit code.
constexpr double STORE_TARGET_RATIO = 3.0;
constexpr double APPLY_TARGET_RATIO = 1.5;

// The dialog asks before writing more than 20 files: the bench says yes, and nothing else is
// expected of it.
class AnswerYes : public Prompts {
public:
    std::optional<QString> get_text(QWidget*, const QString&, const QString&,
                                    const QString&) override
    {
        unexpected("a text");
    }
    // Says yes to any question, whatever its text or its way of declining.
    bool ask_yes_no(QWidget*, const QString&, const QString&, Decline) override { return true; }
    bool ask_choice(QWidget*, const QString&, const QString&, const Choice&) override
    {
        unexpected("a choice");
    }
    // A message from the dialog also ends the run, and its text is printed, so a problem the
    // dialog reports is seen and not timed as if it were normal work.
    void inform(QWidget*, const QString&, const QString& text) override { unexpected(text); }
    void warn(QWidget*, const QString&, const QString& text) override { unexpected(text); }
    QString choose_folder(QWidget*, const QString&) override { unexpected("a folder"); }
    QString choose_open_file(QWidget*, const QString&, const QString&) override
    {
        unexpected("a file");
    }
    QString choose_save_file(QWidget*, const QString&, const QString&, const QString&) override
    {
        unexpected("a file");
    }
    QAction* exec_menu(QMenu&, const QPoint&) override { unexpected("a menu"); }

private:
    // Being noreturn is what lets the overrides above that have a return type do without a return
    // statement.
    [[noreturn]] static void unexpected(const QString& what)
    {
        std::fprintf(stderr, "bulk_edit_bench: the dialog asked for %s\n", qPrintable(what));
        std::exit(1);
    }
};

// The codec arguments go just before the output path on ffmpeg's command line, so they apply to
// the file being written. The shares in FORMATS add up to 100.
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

// An id of 0 means not yet known: make_library() leaves it so, and resolve_ids() fills it in.
struct Track {
    qint64 id = 0;
    QString path;
};

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "bulk_edit_bench: %s\n", qPrintable(message));
    std::exit(1);
}

// Makes one stereo clip of a 440 Hz tone. It is tagged with artist, title and album but no genre,
// which is why the first pass that writes a genre makes the tags grow.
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
    // The wait also returns false when ffmpeg could not be started or ran out of time, so the exit
    // code is looked at only for a process that finished.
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
        // The shares are rounded down and the last format takes what is left, so the total is
        // always exact. For 7 tracks: 7 * 45 / 100 = 3 mp3, 2 flac, 1 m4a, and 7 - 6 = 1 wav.
        const int share =
            f + 1 < FORMATS.size() ? count * FORMATS[f].share_percent / 100 : count - index;
        for (int i = 0; i < share; ++i, ++index) {
            // The index runs on across formats and is padded to four digits, as in "0007 -
            // Track.mp3", so no two names are the same. QFile::copy() refuses to overwrite, and a
            // repeated name would end the run.
            const QString name = QStringLiteral("%1 - Track.%2")
                                     .arg(index, 4, 10, QLatin1Char('0'))
                                     .arg(QLatin1String(FORMATS[f].extension));
            const QString path = QDir(folder).filePath(name);
            if (!QFile::copy(clips[f], path))
                fail(QStringLiteral("could not copy to %1").arg(path));
            // The same artist, album and title that ffmpeg wrote into the clips, so store and
            // files agree at the start.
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
    // Matches rows to files by path. Each row holds the id first and then the requested column,
    // here the path. The stored text must equal the path that was inserted, character for
    // character; a path not found gives 0 and ends the run.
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

// Divides by both count and seconds, so neither may be 0; main() refuses a count below 1. For
// example, 1,000 tracks in 2 s are 500 tracks/s and 2 ms per track.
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
    // Declared before the dialog, so it is destroyed after it and the dialog's pointer to it stays
    // valid throughout.
    AnswerYes yes;
    BulkEditDialog dialog(ids, nullptr, &yes);
    const QVariantMap fields = fields_for(pass);
    // The widgets are found by object name, such as "check_artist" and "edit_artist". Renaming
    // them in the dialog breaks this function at run time, not when it is compiled.
    for (const QString& field : {QStringLiteral("artist"), QStringLiteral("genre")}) {
        dialog.findChild<QCheckBox*>(QStringLiteral("check_") + field)->setChecked(true);
        dialog.findChild<QLineEdit*>(QStringLiteral("edit_") + field)
            ->setText(fields.value(field).toString());
    }
    QEventLoop loop;
    QElapsedTimer timer;
    double to_changed = 0.0;
    // Reads the timer when the signal arrives and lets the loop go on, because the reload after it
    // is part of the second time.
    QObject::connect(&dialog, &BulkEditDialog::dataChanged, &loop,
                     [&] { to_changed = static_cast<double>(timer.nsecsElapsed()) / 1e9; });
    QTimer poll;
    // Checked every millisecond, so the time to the end may be about that much too long.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!dialog.is_running())
            loop.quit();
    });
    // Tied to the loop object, so a pass that ends in time drops this timer when it returns, and
    // it cannot end a later pass.
    QTimer::singleShot(OPERATION_TIMEOUT_MS, &loop, [] { fail(QStringLiteral("timed out")); });
    timer.start();
    // click() runs the dialog's handler before it returns, including the question answered by
    // AnswerYes. Polling starts only after that; otherwise a check could find the dialog not yet
    // running and end the loop too early.
    dialog.findChild<QPushButton*>(QStringLiteral("apply_fields"))->click();
    poll.start(1);
    loop.exec();
    const double to_end = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    *status = dialog.findChild<QLabel*>(QStringLiteral("status"))->text();
    return {to_changed, to_end};
}

// The store part as the bulk worker runs it: one edit batch, one item per track.
void store_pass(const QList<Track>& tracks, int pass)
{
    // commit() is called once after the loop, whatever the number of tracks, which is what makes
    // the single-transaction reference a fair comparison.
    const QVariantMap fields = fields_for(pass);
    database::EditBatch batch;
    for (const Track& track : tracks) {
        batch.begin_item();
        database::update_track_fields(track.id, fields);
        batch.end_item(true);
    }
    batch.commit();
}

// The same rows changed through SQLite's C API on one connection: the artist found or added,
// then the track's genre and artist, in one transaction or in one per track.
class RawStore {
public:
    // Opens a second connection to the database file that the store uses. The file and its tables
    // must already exist: without SQLITE_OPEN_CREATE a missing file is an error, and preparing a
    // statement fails on a missing table.
    RawStore()
    {
        if (sqlite3_open_v2(QFile::encodeName(database::get_database_path()).constData(), &_db,
                            SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fail(QStringLiteral("cannot open the library"));
        // This setting belongs to a connection, so it has to be given here. It governs how often
        // SQLite waits for the disk, which weighs most on the run with one transaction per track.
        exec("PRAGMA synchronous = NORMAL");
        // The three statements are compiled once and reused for all passes, so the reference does
        // not pay for parsing SQL on each track.
        _insert = prepare("INSERT OR IGNORE INTO artists (name) VALUES (?)");
        _select = prepare("SELECT id FROM artists WHERE name = ?");
        _update = prepare("UPDATE tracks SET genre = ?, artist_id = ? WHERE id = ?");
    }
    ~RawStore()
    {
        // Finalized before closing, because sqlite3_close_v2() keeps a connection alive while
        // statements are left on it. Finalizing a null pointer does nothing.
        for (sqlite3_stmt* statement : {_insert, _select, _update})
            sqlite3_finalize(statement);
        sqlite3_close_v2(_db);
    }

    // Does the same three steps for each track either way; the flag only decides whether BEGIN and
    // COMMIT surround the whole loop or each turn of it. For 1,000 tracks that is 1 commit against
    // 1,000, and the difference between the two times is the cost of committing.
    void pass(const QList<Track>& tracks, int pass, bool one_transaction)
    {
        const QVariantMap fields = fields_for(pass);
        // Both byte arrays must live until the loop ends: they are bound with SQLITE_STATIC, which
        // tells SQLite to use the memory in place without copying it.
        const QByteArray artist = fields.value(QStringLiteral("artist")).toString().toUtf8();
        const QByteArray genre = fields.value(QStringLiteral("genre")).toString().toUtf8();
        if (one_transaction)
            exec("BEGIN IMMEDIATE");
        for (const Track& track : tracks) {
            if (!one_transaction)
                exec("BEGIN IMMEDIATE");
            // The artist is the same for the whole pass, so the first track adds the row and the
            // later ones find it. The lookup is still repeated per track, as part of the work
            // being measured.
            sqlite3_bind_text(_insert, 1, artist.constData(), int(artist.size()), SQLITE_STATIC);
            step(_insert);
            sqlite3_bind_text(_select, 1, artist.constData(), int(artist.size()), SQLITE_STATIC);
            // Stepped directly and not through step(), which takes a returned row for a failure.
            if (sqlite3_step(_select) != SQLITE_ROW)
                fail(QStringLiteral("no artist row"));
            const sqlite3_int64 artist_id = sqlite3_column_int64(_select, 0);
            // The id is read before this, since a reset discards the current row. Without the
            // reset, the next bind on this statement would be refused.
            sqlite3_reset(_select);
            sqlite3_bind_text(_update, 1, genre.constData(), int(genre.size()), SQLITE_STATIC);
            sqlite3_bind_int64(_update, 2, artist_id);
            sqlite3_bind_int64(_update, 3, track.id);
            step(_update);
            if (!one_transaction)
                exec("COMMIT");
        }
        if (one_transaction)
            exec("COMMIT");
    }

private:
    void exec(const char* sql)
    {
        if (sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(QString::fromUtf8(sqlite3_errmsg(_db)));
    }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            fail(QString::fromUtf8(sqlite3_errmsg(_db)));
        return statement;
    }
    // For statements that return no rows. The reset makes the statement ready to be bound again;
    // bound values survive it until they are replaced. An insert that is ignored also ends with
    // SQLITE_DONE, so an artist already present is no error.
    void step(sqlite3_stmt* statement)
    {
        if (sqlite3_step(statement) != SQLITE_DONE)
            fail(QString::fromUtf8(sqlite3_errmsg(_db)));
        sqlite3_reset(statement);
    }

    sqlite3* _db = nullptr;
    sqlite3_stmt* _insert = nullptr;
    sqlite3_stmt* _select = nullptr;
    sqlite3_stmt* _update = nullptr;
};

// The same fields written with TagLib alone, through its property interface.
void raw_taglib_pass(const QList<Track>& tracks, int pass)
{
    const QVariantMap fields = fields_for(pass);
    // Turns one field's value into the list of strings that a TagLib property holds, passing the
    // text as UTF-8 so that characters outside ASCII survive.
    const auto text = [&fields](const char* field) {
        return TagLib::StringList(TagLib::String(
            fields.value(QLatin1String(field)).toString().toStdString(), TagLib::String::UTF8));
    };
    for (const Track& track : tracks) {
        // The false skips reading the audio properties, such as length and bitrate, which writing
        // tags does not need.
        TagLib::FileRef file(QFile::encodeName(track.path).constData(), false);
        if (file.isNull())
            fail(QStringLiteral("TagLib cannot open %1").arg(track.path));
        // The existing properties are read first and put back with two of them replaced, because
        // setProperties() takes the full set: passing only artist and genre would drop the title
        // and album.
        TagLib::PropertyMap properties = file.file()->properties();
        properties.replace("ARTIST", text("artist"));
        properties.replace("GENRE", text("genre"));
        file.file()->setProperties(properties);
        if (!file.save())
            fail(QStringLiteral("TagLib cannot save %1").arg(track.path));
    }
}

// Needs at least one value, as there is no check for an empty list; RUNS provides five, and the
// middle one is at index 2.
double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number converts to 0, so the check below catches it together with zero
    // and negative values.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : DEFAULT_TRACKS;
    const double seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toDouble() : DEFAULT_SECONDS;
    if (count <= 0 || seconds <= 0)
        fail(QStringLiteral("usage: bulk_edit_bench [TRACKS] [SECONDS]"));

    QTemporaryDir work;
    if (!work.isValid())
        fail(QStringLiteral("no temporary folder"));
    // Set before database::initialize(), so that the store is created under the temporary folder.
    // The music files go into a folder of their own beside it.
    qputenv("LOCALAPPDATA", QFile::encodeName(work.filePath(QStringLiteral("data"))));
    QDir().mkpath(work.filePath(QStringLiteral("data")));
    QDir().mkpath(work.filePath(QStringLiteral("music")));
    database::initialize();

    QList<Track> tracks = make_library(work.filePath(QStringLiteral("music")), count, seconds);
    // Only possible after make_library() has inserted the records, since the store hands out the
    // ids.
    resolve_ids(tracks);
    qint64 bytes = 0;
    for (const Track& track : tracks)
        bytes += QFileInfo(track.path).size();
    std::printf("%d tracks (%.1f MB, %.1f s clips: ~45%% mp3, 30%% flac, 15%% m4a, 10%% wav),"
                " medians of %d\n\n",
                count, static_cast<double>(bytes) / 1048576.0, seconds, RUNS);

    // Pass 0 gives every file a genre (the tags grow); later passes fit where the old ones were.
    report("write_tags alone, tags grow (first genre)", count,
           seconds_of([&] { write_tags_pass(tracks, 0); }));

    // One time per run for each kind of work; apply and reload both come from the same dialog
    // pass, the first up to dataChanged and the second up to the end of the reload.
    std::vector<double> ours_store, one_transaction, per_track, taglib, write_tags, apply, reload;
    QString status;
    // Shared by all the measurements, so each pass writes values that no earlier one wrote and
    // none finds its work already done. Run 0 uses passes 1 to 6, and five runs end with pass 30.
    int pass = 1;
    // Kept open for all runs, so connecting is not in the times. It is declared after the
    // temporary folder and therefore destroyed first, which closes the database before the folder
    // is removed.
    RawStore raw;
    // The six kinds of work take turns within each run instead of running in blocks, so a slow
    // spell of the machine falls on all of them and the ratios suffer less.
    for (int run = 0; run < RUNS; ++run) {
        ours_store.push_back(seconds_of([&] { store_pass(tracks, pass++); }));
        one_transaction.push_back(seconds_of([&] { raw.pass(tracks, pass++, true); }));
        per_track.push_back(seconds_of([&] { raw.pass(tracks, pass++, false); }));
        taglib.push_back(seconds_of([&] { raw_taglib_pass(tracks, pass++); }));
        write_tags.push_back(seconds_of([&] { write_tags_pass(tracks, pass++); }));
        const auto [to_changed, to_end] = dialog_pass(tracks, pass++, &status);
        apply.push_back(to_changed);
        reload.push_back(to_end);
        // A run that ends with any other status stops the program, so the medians are never taken
        // over a pass that did not finish normally.
        if (!status.endsWith(QLatin1String(": done.")))
            fail(QStringLiteral("the run said: %1").arg(status));
    }
    const double store = median_of(ours_store);
    // The lower bound for the store part, and also the store's share in the reference for the
    // whole Apply.
    const double floor = median_of(one_transaction);
    const double raw_tags = median_of(taglib);
    const double applied = median_of(apply);
    report("store part, as the worker runs it", count, store);
    report("  same updates, SQLite C API, one transaction", count, floor);
    report("  same updates, one transaction per track", count, median_of(per_track));
    report("write_tags alone, in place", count, median_of(write_tags));
    report("  raw TagLib, same fields", count, raw_tags);
    report("Applying fields (file then store, on the worker)", count, applied);
    report("  ... including the dialog's reload after it", count, median_of(reload));
    std::printf("\nstore part / one transaction: %.2fx (target <= %.1fx)\n", store / floor,
                STORE_TARGET_RATIO);
    // For example, an Apply of 2.94 s against 2.0 s of raw TagLib and 0.1 s for the transaction
    // gives 2.94 / 2.1 = 1.40x, within the target.
    std::printf("Apply / (raw TagLib + one transaction): %.2fx (target <= %.1fx)\n",
                applied / (raw_tags + floor), APPLY_TARGET_RATIO);
    std::printf("status line: %s\n", qPrintable(status));
    return 0;
}
