// The missing-file check against real scans, the real store and real folders: a track whose file
// is gone is kept and marked, never removed by a scan or a check; a folder that is moved away,
// emptied like an unmounted mount point, or replaced by another device is not even looked at; a
// file that comes back, at its path or elsewhere with the same content, takes its old row back
// with its id, favourite, counts and playlist entries; only the user's removal drops tracks, and
// exactly the missing ones.
#include "core/path_utils.h"
#include "library/media/library_service.h"
#include "library/media/scanner.h"
#include "library/store/database.h"
#include "support/qt_printers.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class MissingFilesTest : public ::testing::Test {
protected:
    QString music(const QString& name = QString()) const
    {
        return name.isEmpty() ? _music_root.filePath(QStringLiteral("music"))
                              : _music_root.filePath(QStringLiteral("music/") + name);
    }

    // A watched folder of `count` scanned tone files, with one favourite, two plays of another
    // track and a playlist of three tracks.
    void scan_library(int count)
    {
        QDir().mkpath(music());
        for (int i = 0; i < count; ++i)
            make_tone_file(music(), QStringLiteral("t%1.flac").arg(i, 2, 10, QLatin1Char('0')),
                           QStringLiteral("flac"));
        ASSERT_EQ(_service.rescan_folder(music()), std::pair(count, 0));
        const QList<QVariantList> ids =
            query_rows(QStringLiteral("SELECT id FROM tracks ORDER BY filepath"));
        database::set_favourite(ids[0][0].toLongLong(), true);
        database::register_play(ids[1][0].toLongLong());
        database::register_play(ids[1][0].toLongLong());
        database::create_playlist(
            QStringLiteral("Mix"),
            {ids[0][0].toLongLong(), ids[1][0].toLongLong(), ids[2][0].toLongLong()});
    }

    // tracks|favourites|plays|playlist entries, the figures a lost folder would wipe.
    static QString library_state()
    {
        const QVariantList row = query_rows(QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM tracks), (SELECT COUNT(*) FROM tracks WHERE "
            "is_favourite = 1), (SELECT COALESCE(SUM(play_count), 0) FROM tracks),"
            " (SELECT COUNT(*) FROM playlist_tracks)"))[0];
        QStringList parts;
        for (const QVariant& value : row)
            parts << value.toString();
        return parts.join(QLatin1Char('|'));
    }

    MissingFilesReport check()
    {
        const std::optional<MissingFilesReport> report = _service.check_missing_files();
        EXPECT_TRUE(report);
        return report.value_or(MissingFilesReport{});
    }

    // What a rescan of the watched folder followed by its check does in a run: the scan's
    // counts, and the paths the check marked missing.
    std::pair<std::pair<int, int>, QStringList> run()
    {
        const auto counts = _service.rescan_folder(music(), {}, false);
        EXPECT_TRUE(counts);
        QStringList missing;
        for (const missing_files::TrackPath& track : check().missing)
            missing << track.filepath;
        return {counts.value_or(std::pair(-1, -1)), missing};
    }

    // Every track's row as the user knows it (id, path, favourite, counts, dates, mark), and
    // every playlist entry.
    static QList<QVariantList> user_rows()
    {
        return query_rows(
                   QStringLiteral("SELECT id, filepath, is_favourite, play_count, skip_count,"
                                  " last_played, date_added, missing FROM tracks ORDER BY id")) +
               query_rows(QStringLiteral(
                   "SELECT playlist_id, track_id FROM playlist_tracks ORDER BY 1, 2"));
    }

    static qint64 id_of(const QString& path)
    {
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"),
                           {QDir::toNativeSeparators(path)})
            .toLongLong();
    }

    TempDataDir _data;
    QTemporaryDir _music_root;
    LibraryService _service;
};

TEST_F(MissingFilesTest, AnUnavailableFolderKeepsEveryTrackUntilItComesBack)
{
    scan_library(25);
    ASSERT_EQ(library_state(), QStringLiteral("25|1|2|3"));
    const QString away = _music_root.filePath(QStringLiteral("away"));

    const auto move_away = [&] { ASSERT_TRUE(QDir().rename(music(), away)); };
    const auto empty_mount_point = [&] {
        move_away();
        ASSERT_TRUE(QDir().mkpath(music()));
    };
    struct Case {
        const char* name;
        std::function<void()> take_away;
    };
    for (const Case& c :
         {Case{"moved away", move_away}, Case{"empty mount point", empty_mount_point}}) {
        SCOPED_TRACE(c.name);
        c.take_away();
        // The rescan that precedes the check in a run finds nothing and changes nothing.
        EXPECT_EQ(_service.rescan_folder(music(), {}, false), std::pair(0, 0));
        const MissingFilesReport report = check();
        EXPECT_TRUE(report.missing.isEmpty());
        EXPECT_EQ(report.unavailable_folders, QStringList{QDir::toNativeSeparators(music())});
        EXPECT_EQ(library_state(), QStringLiteral("25|1|2|3"));

        QDir(music()).removeRecursively();
        ASSERT_TRUE(QDir().rename(away, music()));
        EXPECT_EQ(_service.rescan_folder(music(), {}, false), std::pair(0, 0));
        EXPECT_TRUE(check().missing.isEmpty());
        EXPECT_EQ(library_state(), QStringLiteral("25|1|2|3"));
    }
}

TEST_F(MissingFilesTest, AFolderNowOnAnotherDeviceIsNotAvailable)
{
    // /dev/shm is a file system of its own on Linux; its folder stands in for another disk
    // mounted where the music was.
    QTemporaryDir other_disk(QStringLiteral("/dev/shm/orvella-other-XXXXXX"));
    if (!other_disk.isValid() ||
        path_utils::device_of(other_disk.path()) == path_utils::device_of(_music_root.path()))
        GTEST_SKIP() << "no second file system to stand in for another disk";
    scan_library(3);
    write_bytes_file(other_disk.path(), QStringLiteral("other.flac"), "other disk");
    ASSERT_TRUE(QDir(music()).removeRecursively());
    ASSERT_TRUE(QFile::link(other_disk.path(), music()));

    // A scan finds only files unknown to the library: the folder's device stays as it was.
    EXPECT_EQ(_service.rescan_folder(music(), {}, false), std::pair(0, 0));
    const MissingFilesReport report = check();
    EXPECT_TRUE(report.missing.isEmpty());
    EXPECT_EQ(report.unavailable_folders, QStringList{QDir::toNativeSeparators(music())});
    EXPECT_EQ(library_state(), QStringLiteral("3|1|2|3"));
}

TEST_F(MissingFilesTest, ASubfolderGoneForOneRescanComesBackWithEverything)
{
    // The watched folder stays there: one artist's subfolder is moved away for a run.
    scan_library(3);
    const QString artist = music(QStringLiteral("Artist"));
    QDir().mkpath(artist);
    for (int i = 0; i < 4; ++i)
        make_tone_file(artist, QStringLiteral("a%1.mp3").arg(i), QStringLiteral("mp3"));
    ASSERT_EQ(_service.rescan_folder(music(), {}, false), std::pair(4, 0));
    const qint64 loved = id_of(artist + QStringLiteral("/a0.mp3"));
    const qint64 played = id_of(artist + QStringLiteral("/a1.mp3"));
    database::set_favourite(loved, true);
    database::register_play(played);
    database::register_skip(played);
    database::add_tracks_to_playlist(database::create_playlist(QStringLiteral("Mix")),
                                     {loved, played});
    ASSERT_TRUE(check().missing.isEmpty());
    const QList<QVariantList> before = user_rows();
    ASSERT_EQ(library_state(), QStringLiteral("7|2|3|5"));

    const QString away = _music_root.filePath(QStringLiteral("away"));
    ASSERT_TRUE(QDir().rename(artist, away));
    const auto [counts, missing] = run();
    EXPECT_EQ(counts, std::pair(0, 0));
    EXPECT_EQ(missing.size(), 4);
    EXPECT_TRUE(missing.contains(QDir::toNativeSeparators(artist + QStringLiteral("/a1.mp3"))));
    EXPECT_EQ(library_state(), QStringLiteral("7|2|3|5")) << "marked, not removed";
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks WHERE missing = 1")),
              qint64(4));

    ASSERT_TRUE(QDir().rename(away, artist));
    EXPECT_EQ(run(), std::pair(std::pair(0, 0), QStringList{}));
    EXPECT_EQ(user_rows(), before) << "every id, favourite, count and playlist entry as before";
}

TEST_F(MissingFilesTest, AFileFoundElsewhereWithItsContentTakesItsRowBack)
{
    scan_library(3);
    // Content of its own, so that only this file's fingerprint can match.
    const QString moving = make_tone_file(music(), QStringLiteral("song.flac"),
                                          QStringLiteral("flac"), 0.5, {.frequency_hz = 1000});
    ASSERT_EQ(_service.rescan_folder(music(), {}, false), std::pair(1, 0));
    const qint64 id = id_of(moving);
    database::set_favourite(id, true);
    database::register_play(id);
    const qint64 playlist = database::create_playlist(QStringLiteral("Moved"), {id});
    const auto kept_row = [id] {
        return query_rows(QStringLiteral("SELECT is_favourite, play_count, missing FROM tracks"
                                         " WHERE id = ?"),
                          {id});
    };
    ASSERT_EQ(kept_row(), (QList<QVariantList>{{qint64(1), qint64(1), qint64(0)}}));

    struct Case {
        const char* name;
        const char* to;        // under the watched folder
        bool check_in_between; // a run's check marks the track missing before the file is found
    };
    for (const Case& c : {Case{"renamed within the folder", "renamed.flac", false},
                          Case{"moved into a subfolder", "sub/deeper/renamed.flac", false},
                          Case{"found by a later run", "later/song.flac", true}}) {
        SCOPED_TRACE(c.name);
        const QString from = database::get_track_path(id).value_or(QString());
        const QString to = music(QLatin1String(c.to));
        QDir().mkpath(QFileInfo(to).path());
        ASSERT_TRUE(QFile::rename(from, to));
        if (c.check_in_between) {
            // A first run's scan of the folder misses the file: it sits where no scan looks yet.
            ASSERT_TRUE(QFile::rename(to, _music_root.filePath(QStringLiteral("aside.flac"))));
            EXPECT_EQ(run().second, QStringList{from});
            ASSERT_TRUE(QFile::rename(_music_root.filePath(QStringLiteral("aside.flac")), to));
        }
        EXPECT_EQ(run(), std::pair(std::pair(0, 1), QStringList{}));
        EXPECT_EQ(id_of(to), id);
        EXPECT_EQ(kept_row(), (QList<QVariantList>{{qint64(1), qint64(1), qint64(0)}}));
        EXPECT_EQ(database::get_playlist_track_ids(playlist), QList<qint64>{id});
        EXPECT_EQ(library_state(), QStringLiteral("4|2|3|4"));
    }

    // A copy beside a file that is still there is a track of its own.
    const QString original = database::get_track_path(id).value_or(QString());
    ASSERT_TRUE(QFile::copy(original, music(QStringLiteral("copy.flac"))));
    EXPECT_EQ(run(), std::pair(std::pair(1, 0), QStringList{}));
    EXPECT_EQ(id_of(original), id);
    EXPECT_NE(id_of(music(QStringLiteral("copy.flac"))), id);

    // Other content of the same kind does not take a missing track's row.
    ASSERT_TRUE(QFile::remove(music(QStringLiteral("copy.flac"))));
    ASSERT_TRUE(QFile::remove(original));
    const QString other = make_tone_file(music(), QStringLiteral("other.flac"),
                                         QStringLiteral("flac"), 0.5, {.frequency_hz = 1500});
    const auto [counts, missing] = run();
    EXPECT_EQ(counts, std::pair(1, 0));
    EXPECT_EQ(missing.size(), 2);
    EXPECT_NE(id_of(other), id);
}

TEST_F(MissingFilesTest, ATrackStoredWithoutAFingerprintGetsOneFromTheNextCheck)
{
    const QString song = make_tone_file(music(), QStringLiteral("old.flac"), QStringLiteral("flac"),
                                        0.5, {.frequency_hz = 660});
    make_tone_file(music(), QStringLiteral("other.flac"), QStringLiteral("flac"));
    ASSERT_EQ(_service.rescan_folder(music()), std::pair(2, 0));
    const qint64 id = id_of(song);
    database::set_favourite(id, true);
    // As a library of an earlier release stored them; one of the files is gone.
    ASSERT_TRUE(QFile::remove(music(QStringLiteral("other.flac"))));
    execute_sql(QStringLiteral("UPDATE tracks SET audio_fingerprint = NULL"));

    check();
    const auto fingerprint_of = [](const QString& path) {
        return query_value(
            QStringLiteral("SELECT audio_fingerprint FROM tracks WHERE filepath = ?"),
            {QDir::toNativeSeparators(path)});
    };
    EXPECT_EQ(fingerprint_of(song), QVariant(scanner::audio_fingerprint(song).value()));
    EXPECT_TRUE(fingerprint_of(music(QStringLiteral("other.flac"))).isNull())
        << "a missing file is read when it is back";

    ASSERT_TRUE(QDir().mkpath(music(QStringLiteral("moved"))));
    ASSERT_TRUE(QFile::rename(song, music(QStringLiteral("moved/old.flac"))));
    EXPECT_EQ(run().first, std::pair(0, 1));
    EXPECT_EQ(id_of(music(QStringLiteral("moved/old.flac"))), id);
    EXPECT_TRUE(database::get_favourite(id));
}

TEST_F(MissingFilesTest, TheUsersRemovalTakesExactlyTheMissingOnes)
{
    scan_library(6);
    const QString elsewhere = _music_root.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    make_tone_file(elsewhere, QStringLiteral("e.flac"), QStringLiteral("flac"));
    ASSERT_EQ(_service.rescan_folder(elsewhere), std::pair(1, 0));
    for (const char* name : {"t00.flac", "t01.flac", "t04.flac"})
        ASSERT_TRUE(QFile::remove(music(QLatin1String(name))));
    // A folder that is not there keeps its tracks out of the check and of the removal.
    const QString elsewhere_away = _music_root.filePath(QStringLiteral("elsewhere-away"));
    ASSERT_TRUE(QDir().rename(elsewhere, elsewhere_away));

    const MissingFilesReport report = check();
    QList<qint64> chosen;
    QStringList paths;
    for (const missing_files::TrackPath& track : report.missing) {
        chosen << track.id;
        paths << track.filepath;
    }
    EXPECT_EQ(paths, (QStringList{QDir::toNativeSeparators(music(QStringLiteral("t00.flac"))),
                                  QDir::toNativeSeparators(music(QStringLiteral("t01.flac"))),
                                  QDir::toNativeSeparators(music(QStringLiteral("t04.flac")))}));
    EXPECT_EQ(report.unavailable_folders, QStringList{QDir::toNativeSeparators(elsewhere)});
    EXPECT_EQ(library_state(), QStringLiteral("7|1|2|3"));

    // One file returns before the user's removal runs: that track stays, the others go with
    // their favourite, plays and playlist entries.
    make_tone_file(music(), QStringLiteral("t04.flac"), QStringLiteral("flac"));
    EXPECT_EQ(_service.remove_confirmed_missing(chosen), std::optional<int>(2));
    EXPECT_EQ(library_state(), QStringLiteral("5|0|0|1"));
    EXPECT_GT(id_of(music(QStringLiteral("t04.flac"))), 0);
    EXPECT_GT(id_of(elsewhere + QStringLiteral("/e.flac")), 0);
}

TEST_F(MissingFilesTest, TracksOutsideWatchedFoldersAreMarkedWhenTheirFilesGo)
{
    const QString loose = write_bytes_file(_music_root.path(), QStringLiteral("loose.mp3"), "x");
    database::insert_tracks(
        {scanned_track(loose, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"))});
    ASSERT_TRUE(QFile::remove(loose));
    const MissingFilesReport report = check();
    ASSERT_EQ(report.missing.size(), 1);
    EXPECT_EQ(report.missing[0].filepath, loose);
    EXPECT_EQ(query_value(QStringLiteral("SELECT missing FROM tracks")), qint64(1));

    // Stored again, as a scan stores a file it reads, the track is no longer missing.
    write_bytes_file(_music_root.path(), QStringLiteral("loose.mp3"), "x");
    database::insert_tracks(
        {scanned_track(loose, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"))});
    EXPECT_EQ(query_value(QStringLiteral("SELECT missing FROM tracks")), qint64(0));
}

TEST_F(MissingFilesTest, TheFolderDeviceIsRememberedWhenItsTracksAreFound)
{
    const QString folder = QDir::toNativeSeparators(music());
    QDir().mkpath(music());
    EXPECT_EQ(_service.rescan_folder(music()), std::pair(0, 0));
    EXPECT_FALSE(database::get_folder_devices().contains(folder))
        << "an empty folder proves nothing";

    make_tone_file(music(), QStringLiteral("a.flac"), QStringLiteral("flac"));
    EXPECT_EQ(_service.rescan_folder(music()), std::pair(1, 0));
    EXPECT_EQ(database::get_folder_devices().value(folder), path_utils::device_of(music()));

    // A remembered device is replaced only by a scan that finds the folder's known tracks.
    database::set_folder_device(folder, QStringLiteral("old"));
    make_tone_file(music(), QStringLiteral("b.flac"), QStringLiteral("flac"));
    EXPECT_EQ(_service.rescan_folder(music()), std::pair(1, 0));
    EXPECT_EQ(database::get_folder_devices().value(folder), path_utils::device_of(music()));
}

} // namespace
