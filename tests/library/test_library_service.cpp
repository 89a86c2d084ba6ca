// Rescans against the real store: new and modified files, the modification-time tolerance,
// unreadable files, overlapping folders, stop requests; and the removal of missing files.
#include "library/media/library_service.h"
#include "library/media/scanner.h"
#include "library/store/database.h"
#include "support/restricted_access.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

namespace {

using Counts = std::optional<std::pair<int, int>>;
using Calls = QList<std::pair<int, int>>;

// The `false` leaves out reading the audio properties. xiphComment(true) creates the comment block
// if the file has none, and addField replaces an existing TITLE by default. Saving also moves the
// file's modification time, which a test that depends on it has to set again.
void set_flac_title(const QString& path, const QString& title)
{
    TagLib::FLAC::File file(QFile::encodeName(path).constData(), false);
    file.xiphComment(true)->addField("TITLE",
                                     TagLib::String(title.toStdString(), TagLib::String::UTF8));
    ASSERT_TRUE(file.save());
}

void set_mtime(const QString& path, qint64 seconds)
{
    QFile file(path);
    // ReadWrite keeps the audio data, where WriteOnly would empty the file. The file must be open
    // for setFileTime to work.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFile::FileModificationTime));
}

// Tags a file through TagLib's property interface, as another tagger would have.
void tag_file(const QString& path, const QMap<QString, QString>& tags)
{
    TagLib::FileRef file(QFile::encodeName(path).constData(), false);
    ASSERT_FALSE(file.isNull()) << path.toStdString();
    // setProperties describes the whole set of tags, so the file's present properties are the
    // starting point and only the given keys are replaced. Passing the new keys alone would ask
    // TagLib to drop the others.
    TagLib::PropertyMap properties = file.file()->properties();
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        properties.replace(TagLib::String(it.key().toStdString(), TagLib::String::UTF8),
                           TagLib::String(it.value().toStdString(), TagLib::String::UTF8));
    file.file()->setProperties(properties);
    ASSERT_TRUE(file.save()) << path.toStdString();
}

// The track rows as the library shows them, by path: every stored column with the artist and
// album names in place of their ids.
QMap<QString, QVariantList> stored_tracks()
{
    // The left joins keep a track that has no artist or album, with a null in place of the name.
    // Inner joins would hide such a track from the comparisons.
    QMap<QString, QVariantList> rows;
    for (const QVariantList& row : query_rows(QStringLiteral(
             "SELECT t.filepath, t.filename, a.name, al.name, t.title, t.track_number,"
             " t.disc_number, t.year, t.genre, t.filetype, t.duration, t.filesize,"
             " t.modified_time, t.is_favourite, t.play_count, t.skip_count, t.last_played"
             " FROM tracks t LEFT JOIN artists a ON t.artist_id = a.id"
             " LEFT JOIN albums al ON t.album_id = al.id")))
        rows.insert(row.first().toString(), row);
    return rows;
}

// What a scan must store for a file: its scanned record's values, a new track's counts at zero.
QVariantList expected_row(const QString& path)
{
    const std::optional<scanner::ScannedTrack> record = scanner::extract_metadata(path);
    // An unreadable file gives an empty list, which equals no stored row, so a comparison with one
    // fails.
    if (!record)
        return {};
    QVariantList row;
    // The keys follow the column order of the SELECT in stored_tracks(), because rows are compared
    // by position. A column added there needs its value at the same place here.
    for (const char* key :
         {"filepath", "filename", "artist", "album", "title", "track_number", "disc_number", "year",
          "genre", "filetype", "duration", "filesize", "modified_time"})
        row.append(record->value(QLatin1String(key)));
    // In order: is_favourite, play_count and skip_count at zero, then a null last_played for a
    // track never played.
    row << qint64(0) << qint64(0) << qint64(0) << QVariant();
    return row;
}

// SQLite keeps no SQL text for the indexes it creates itself for UNIQUE and PRIMARY KEY
// constraints, so `sql IS NOT NULL` leaves only those made by CREATE INDEX. Sorting by name makes
// lists comparable even when indexes were rebuilt in another order.
QStringList track_index_names()
{
    QStringList names;
    for (const QVariantList& row :
         query_rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'"
                                   " AND tbl_name = 'tracks' AND sql IS NOT NULL ORDER BY name")))
        names.append(row.first().toString());
    return names;
}

qint64 track_count()
{
    return query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")).toLongLong();
}

// Each test gets its own data folder, music folder and service. The tests never call
// database::initialize() themselves, although some query the store before their first scan, so
// they rely on the service member for a library that is ready.
class LibraryServiceTest : public ::testing::Test {
protected:
    QString tone(const QString& name, const QString& format = QStringLiteral("flac"))
    {
        return make_tone_file(_music.path(), name, format);
    }
    // Without a name this is the music folder itself. The path is only put together, so it may
    // name something that does not exist.
    QString music(const QString& name = QString()) const
    {
        return name.isEmpty() ? _music.path() : _music.filePath(name);
    }
    // How many tracks a missing-file check marked; -1 when it was stopped.
    int missing_count()
    {
        const std::optional<MissingFilesReport> report = _service.check_missing_files();
        return report ? int(report->missing.size()) : -1;
    }
    // Reads the stored marks directly, so a test can tell what was committed apart from what a
    // check returned.
    static qint64 marked_count()
    {
        return query_value(QStringLiteral("SELECT COUNT(*) FROM tracks WHERE missing = 1"))
            .toLongLong();
    }
    // The result is the pair of added and updated tracks, or empty when the scan was stopped.
    // Progress is appended to `calls` if given and otherwise dropped; `remember` decides whether
    // the folder joins the watched ones.
    Counts rescan(const QString& folder, Calls* calls = nullptr, bool remember = true)
    {
        return _service.rescan_folder(
            folder,
            [calls](int current, int total) {
                if (calls)
                    calls->append({current, total});
            },
            remember);
    }

    // Members are built in this order and destroyed in reverse, so the temporary data folder is in
    // place before the service starts and outlives it. Moving the service above it would start the
    // service without that folder.
    TempDataDir _data;
    QTemporaryDir _music;
    LibraryService _service;
};

TEST_F(LibraryServiceTest, FirstScanStoresReadableFilesAndRemembersTheFolder)
{
    tone(QStringLiteral("a.flac"));
    tone(QStringLiteral("b.mp3"), QStringLiteral("mp3"));
    tone(QStringLiteral("sub/c.wav"), QStringLiteral("wav"));
    write_bytes_file(music(), QStringLiteral("junk.mp3"), "not audio");
    write_bytes_file(music(), QStringLiteral("notes.txt"), "text");

    Calls calls;
    EXPECT_EQ(rescan(music() + QStringLiteral("//"), &calls), std::pair(3, 0));
    // Progress runs twice. The first run counts the four files with an audio extension, including
    // junk.mp3 but not notes.txt; the second counts the three records that could be read and are
    // being stored.
    EXPECT_EQ(calls, (Calls{{1, 4}, {2, 4}, {3, 4}, {4, 4}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(track_count(), 3);
    const auto watched = database::list_watch_folders();
    ASSERT_EQ(watched.size(), 1);
    EXPECT_EQ(watched.front().second, QDir::toNativeSeparators(music()));
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks WHERE filepath = ?"),
                          {music(QStringLiteral("sub/c.wav"))}),
              1);

    // Unchanged files are not read again; the unreadable one is tried again.
    calls.clear();
    EXPECT_EQ(rescan(music(), &calls), std::pair(0, 0));
    // The single step is junk.mp3, which has no stored row to be compared with. It fails again, so
    // no storing run follows.
    EXPECT_EQ(calls, (Calls{{1, 1}}));
    EXPECT_EQ(track_count(), 3);
}

TEST_F(LibraryServiceTest, NothingToDoGivesZeroWithoutProgress)
{
    Calls calls;
    // Even an empty folder is remembered, which accounts for the one watched folder expected at
    // the end.
    EXPECT_EQ(rescan(music(), &calls), std::pair(0, 0));
    EXPECT_TRUE(calls.isEmpty());
    // A folder that does not exist gives the same zero counts as an empty one rather than an
    // error.
    EXPECT_EQ(rescan(music(QStringLiteral("missing")), &calls, false), std::pair(0, 0));
    EXPECT_EQ(database::list_watch_folders().size(), 1) << "a scan without remember adds none";
}

TEST_F(LibraryServiceTest, ModificationTimeToleranceIsOneSecondExclusive)
{
    const QString file = tone(QStringLiteral("f.flac"));
    constexpr qint64 file_time = 1700000000;
    set_mtime(file, file_time);
    ASSERT_EQ(rescan(music()), std::pair(1, 0));
    const qint64 id = query_value(QStringLiteral("SELECT id FROM tracks")).toLongLong();
    database::set_favourite(id, true);
    database::register_play(id);
    const QVariant date_added = query_value(QStringLiteral("SELECT date_added FROM tracks"));
    set_flac_title(file, QStringLiteral("Changed"));
    // Saving the title set the file's time to now. Putting it back means that only the stored
    // time, changed below, decides whether the file is read.
    set_mtime(file, file_time);

    // The difference is made on the stored side, leaving the file untouched. The statement needs
    // no WHERE because the library holds a single track.
    const auto store_mtime = [&](const QVariant& value) {
        execute_sql(QStringLiteral("UPDATE tracks SET modified_time = ?"), {value});
    };
    // Stored 1700000001 against the file's 1700000000 is a difference of exactly one second, which
    // still counts as unchanged, so the new title is not picked up. The next case is the same
    // distance in the other direction.
    store_mtime(file_time + 1.0);
    EXPECT_EQ(rescan(music()), std::pair(0, 0));
    store_mtime(file_time - 1.0);
    EXPECT_EQ(rescan(music()), std::pair(0, 0));
    // A difference of 1.5 seconds is beyond the tolerance, so the file is read and counted as
    // updated, not as added.
    store_mtime(file_time + 1.5);
    EXPECT_EQ(rescan(music()), std::pair(0, 1));

    const QList<QVariantList> rows = query_rows(QStringLiteral(
        "SELECT id, title, is_favourite, play_count, date_added, modified_time FROM tracks"));
    ASSERT_EQ(rows.size(), 1);
    // The same id, with the favourite mark, play count and date added intact, shows that the row
    // was updated in place. Deleting and inserting it again would lose these values and the
    // track's place in playlists.
    EXPECT_EQ(rows[0][0].toLongLong(), id);
    EXPECT_EQ(rows[0][1].toString(), QStringLiteral("Changed"));
    EXPECT_EQ(rows[0][2].toLongLong(), 1);
    EXPECT_EQ(rows[0][3].toLongLong(), 1);
    EXPECT_EQ(rows[0][4], date_added);
    // The update stores the file's own time again, replacing the shifted one, so a further scan
    // would find the file unchanged.
    EXPECT_DOUBLE_EQ(rows[0][5].toDouble(), static_cast<double>(file_time));

    // A track stored without a modification time is read again.
    store_mtime(QVariant());
    EXPECT_EQ(rescan(music()), std::pair(0, 1));
}

TEST_F(LibraryServiceTest, OverlappingFoldersDoNotDuplicateTracks)
{
    tone(QStringLiteral("top.flac"));
    tone(QStringLiteral("sub/inner.flac"));
    EXPECT_EQ(rescan(music(QStringLiteral("sub"))), std::pair(1, 0));
    // The scan of the parent folder meets both files, but sub/inner.flac is already stored under
    // the same path, so only top.flac is added.
    EXPECT_EQ(rescan(music()), std::pair(1, 0));
    EXPECT_EQ(rescan(music(QStringLiteral("sub/"))), std::pair(0, 0));
    EXPECT_EQ(track_count(), 2);
    // The trailing slash in the third scan does not make a third entry: "sub" and "sub/" are one
    // watched folder.
    EXPECT_EQ(database::list_watch_folders().size(), 2);
}

TEST_F(LibraryServiceTest, StopDuringExtractionStoresNothing)
{
    for (int i = 0; i < 30; ++i)
        tone(QStringLiteral("f%1.flac").arg(i));
    bool stop = false;
    // Both callbacks share `stop` by reference: the progress callback sets it at the third file
    // and the stop callback reports it. The `stop ||` keeps it set, since later progress calls
    // carry other numbers and would otherwise clear it.
    const Counts counts = _service.rescan_folder(
        music(), [&stop](int current, int) { stop = stop || current == 3; }, true,
        [&stop] { return stop; });
    EXPECT_FALSE(counts);
    EXPECT_EQ(track_count(), 0);
    // The folder is remembered before its files are read, so stopping does not take it back.
    EXPECT_EQ(database::list_watch_folders().size(), 1) << "the watched folder stays";
}

// A folder large enough for the first scan to store its rows in runs while it reads on, and to
// build the tracks' indexes once at its end. `count` files in a few formats and folders, each
// tagged with its own values.
QStringList make_tagged_tree(const QString& root, int count)
{
    const QStringList formats = {QStringLiteral("mp3"), QStringLiteral("flac"),
                                 QStringLiteral("m4a")};
    QStringList made;
    QMap<QString, QString> sources;
    // One tone is made per format and then copied, so over a thousand files need only three
    // encodings.
    for (const QString& format : formats)
        sources.insert(format,
                       make_tone_file(root, QStringLiteral("source.") + format, format, 0.1));
    // For example, i = 25 gives the FLAC file "Artist 8/Album 25/2 - Song 25.flac", tagged with
    // track 2/12, year 1995, genre 7 and, as 25 divides by 5, disc 2. The song number is `i`
    // itself, so no two files share a path.
    for (int i = 0; i < count; ++i) {
        const QString format = formats[i % formats.size()];
        const QString folder = root + QStringLiteral("/Artist %1/Album %2").arg(i % 17).arg(i % 40);
        QDir().mkpath(folder);
        const QString path =
            folder + QStringLiteral("/%1 - Song %2.").arg(i % 12 + 1).arg(i) + format;
        QFile::copy(sources.value(format), path);
        QMap<QString, QString> tags = {
            {QStringLiteral("ARTIST"), QStringLiteral("Artist %1").arg(i % 17)},
            {QStringLiteral("ALBUM"), QStringLiteral("Album %1").arg(i % 40)},
            {QStringLiteral("TITLE"), QStringLiteral("Song %1").arg(i)},
            {QStringLiteral("TRACKNUMBER"), QStringLiteral("%1/12").arg(i % 12 + 1)},
            {QStringLiteral("DATE"), QString::number(1970 + i % 50)},
            {QStringLiteral("GENRE"), QStringLiteral("Genre %1").arg(i % 9)}};
        if (i % 5 == 0)
            tags.insert(QStringLiteral("DISCNUMBER"), QStringLiteral("2"));
        tag_file(path, tags);
        made.append(path);
    }
    // The sources lie in the tree that will be scanned. Left there, they would be stored as three
    // more tracks and the expected counts would be wrong.
    for (const QString& source : std::as_const(sources))
        QFile::remove(source);
    return made;
}

TEST_F(LibraryServiceTest, FirstScanOfALargeFolderStoresEveryFileAsItReadsAndKeepsItsIndexes)
{
    const QStringList before_indexes = track_index_names();
    ASSERT_FALSE(before_indexes.isEmpty());
    const QStringList files = make_tagged_tree(music(), 1100);
    // A file no tag library reads is left out, as always.
    write_bytes_file(music(), QStringLiteral("broken.mp3"), QByteArray(4096, 'x'));

    {
        // The trace is limited to this block so that the queries of the later checks do not mix
        // with the scan's statements.
        const StatementTrace trace;
        // A threshold below the folder's size, so that this library builds its indexes last.
        EXPECT_EQ(LibraryService(1000).rescan_folder(music()), std::pair(1100, 0));
        const QStringList statements = trace.statements();
        // indexOf gives -1 when a statement never ran, so the first expectation below fails if no
        // index was dropped. The second needs the rebuild to come after the drop.
        const qsizetype dropped =
            statements.indexOf(QStringLiteral("DROP INDEX IF EXISTS idx_tracks_title"));
        const qsizetype built = statements.indexOf(
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_tracks_title ON tracks(title)"));
        EXPECT_GE(dropped, 0) << "an empty library's indexes are built after its first scan";
        EXPECT_GT(built, dropped);
        // Everything from the index build onwards is searched for inserts: one found there would
        // mean the index was built before the last track was stored.
        EXPECT_EQ(statements.mid(built).filter(QStringLiteral("INSERT INTO tracks")).size(), 0);
    }
    const QMap<QString, QVariantList> stored = stored_tracks();
    ASSERT_EQ(stored.size(), files.size());
    // Each stored row is compared with a fresh reading of its file, so a value that ended up with
    // the wrong track during storing in runs would show.
    for (const QString& path : files)
        EXPECT_EQ(stored.value(path), expected_row(path)) << path.toStdString();
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks WHERE date_added IS NULL")),
              qint64(0));
    EXPECT_EQ(track_index_names(), before_indexes);

    // Nothing changed: nothing is stored again.
    EXPECT_EQ(rescan(music()), std::pair(0, 0));
    EXPECT_EQ(stored_tracks(), stored);
}

TEST_F(LibraryServiceTest, StopAfterTheFirstStoredRunKeepsItAndStoresNothingMore)
{
    const QStringList indexes = track_index_names();
    make_tagged_tree(music(), 1100);
    bool stop = false;
    // The stop comes at 400 of 1100 files, and the test expects exactly one run to be stored by
    // then. This number and scanner::READY_RUN_RECORDS therefore depend on each other: a change to
    // the run length may need another stopping point.
    const Counts counts = LibraryService(1000).rescan_folder(
        music(), [&stop](int current, int) { stop = stop || current >= 400; }, true,
        [&stop] { return stop; });
    EXPECT_FALSE(counts);
    EXPECT_EQ(track_count(), scanner::READY_RUN_RECORDS);
    EXPECT_EQ(track_index_names(), indexes) << "the stopped scan builds what it dropped";

    // The next scan stores the rest; the tracks already stored keep their rows.
    const QList<QVariantList> kept = query_rows(QStringLiteral("SELECT * FROM tracks ORDER BY id"));
    EXPECT_EQ(rescan(music()), std::pair(1100 - scanner::READY_RUN_RECORDS, 0));
    // Tracks added by the second scan get higher ids, so the first READY_RUN_RECORDS rows by id
    // are the ones kept from the stopped scan.
    EXPECT_EQ(query_rows(QStringLiteral("SELECT * FROM tracks ORDER BY id LIMIT ?"),
                         {scanner::READY_RUN_RECORDS}),
              kept);
    EXPECT_EQ(track_count(), 1100);
}

TEST_F(LibraryServiceTest, ACheckMarksMissingTracksAndOnlyTheUsersRemovalDropsThem)
{
    const QString gone = tone(QStringLiteral("gone.flac"));
    const QString kept = tone(QStringLiteral("kept.flac"));
    ASSERT_EQ(rescan(music()), std::pair(2, 0));
    const auto id_of = [](const QString& path) {
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    };
    // The id is taken while the file still exists, as it is needed for the playlist and later for
    // the removal.
    const qint64 gone_id = id_of(gone);
    const qint64 playlist = database::create_playlist(QStringLiteral("P"));
    database::add_tracks_to_playlist(playlist, {gone_id});
    const QVariant artists = query_value(QStringLiteral("SELECT COUNT(*) FROM artists"));
    const QVariant albums = query_value(QStringLiteral("SELECT COUNT(*) FROM albums"));

    EXPECT_EQ(missing_count(), 0);
    ASSERT_TRUE(QFile::remove(gone));
    EXPECT_EQ(missing_count(), 1);
    EXPECT_EQ(track_count(), 2) << "a check never removes a track";
    EXPECT_EQ(marked_count(), 1);
    // A missing track keeps its place in the playlist while it is only marked, so nothing is lost
    // if its file comes back. The entry goes with the track's removal below.
    EXPECT_EQ(database::get_playlist_track_ids(playlist), QList<qint64>{gone_id});

    // The removal the user asked for takes exactly the tracks whose files are still missing.
    EXPECT_EQ(_service.remove_confirmed_missing({gone_id, id_of(kept)}), std::optional<int>(1));
    EXPECT_EQ(track_count(), 1);
    EXPECT_GT(id_of(kept), 0);
    EXPECT_TRUE(database::get_playlist_track_ids(playlist).isEmpty());
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM artists")), artists);
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM albums")), albums);
}

TEST_F(LibraryServiceTest, StoppedCheckOrRemovalChangesNothing)
{
    for (const char* name : {"a.flac", "b.flac", "c.flac", "kept.flac"})
        tone(QLatin1String(name));
    ASSERT_EQ(rescan(music()), std::pair(4, 0));
    // The ids are looked up before the files go, and their order does not matter to the removal.
    const QList<qint64> ids = database::get_track_ids_by_paths({music(QStringLiteral("a.flac")),
                                                                music(QStringLiteral("b.flac")),
                                                                music(QStringLiteral("c.flac"))})
                                  .values();
    for (const char* name : {"a.flac", "b.flac", "c.flac"})
        ASSERT_TRUE(QFile::remove(music(QLatin1String(name))));
    // Stop before the second track, then just before the commit.
    for (const int stop_at_poll : {2, 5}) {
        int polls = 0;
        EXPECT_FALSE(_service.check_missing_files([&] { return ++polls >= stop_at_poll; }));
        // The check must end at the first poll that says stop; polling again would raise the
        // number.
        EXPECT_EQ(polls, stop_at_poll);
        EXPECT_EQ(marked_count(), 0);
    }
    EXPECT_EQ(missing_count(), 3);
    // A removal stopped at its first poll returns no count, unlike one that ran and found nothing
    // to remove, and all four tracks stay.
    EXPECT_FALSE(_service.remove_confirmed_missing(ids, [] { return true; }));
    EXPECT_EQ(track_count(), 4);
    EXPECT_EQ(_service.remove_confirmed_missing(ids), std::optional<int>(3));
    EXPECT_EQ(track_count(), 1);
}

TEST_F(LibraryServiceTest, UncheckablePathFailsTheCheckBeforeItsCommit)
{
    const QString gone = tone(QStringLiteral("gone.flac"));
    const QString hidden = tone(QStringLiteral("closed/hidden.flac"));
    ASSERT_EQ(rescan(music()), std::pair(2, 0));
    // With one file really gone, the check has a mark it could set, so the zero expected at the
    // end shows that the failure discarded it.
    ASSERT_TRUE(QFile::remove(gone));
    // Let the unprivileged user reach the store but not look inside "closed".
    for (const QString& folder : {_data.root(), _data.data_dir(), music()})
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    QFile::setPermissions(_data.file(database::DB_NAME), QFileDevice::Permissions(0x6666));
    // With no permissions on the folder, looking up closed/hidden.flac is denied. That does not
    // tell whether the file exists, so the check has to fail instead of marking it missing.
    QFile::setPermissions(music(QStringLiteral("closed")), QFileDevice::Permissions());
    {
        // An administrator's process passes over folder permissions, so the denial only takes
        // effect for an unprivileged user.
        const UnprivilegedScope unprivileged;
        EXPECT_THROW(_service.check_missing_files(), std::runtime_error);
    }
    // Access is given back after the scope has ended, so that the temporary folder can be deleted
    // with its contents when the test finishes.
    QFile::setPermissions(music(QStringLiteral("closed")), QFileDevice::Permissions(0x7700));
    EXPECT_EQ(marked_count(), 0) << "nothing marked, not even the file that is really gone";
}

} // namespace
