// The missing-file check against the real store and real folders: a watched folder that is
// moved away, emptied like an unmounted mount point, or replaced by another device keeps every
// track with its favourite, plays and playlist entries; large removals wait for confirmation.
#include "core/path_utils.h"
#include "library/media/library_service.h"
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
        const std::optional<MissingFilesReport> report = _service.remove_missing_files();
        EXPECT_TRUE(report);
        return report.value_or(MissingFilesReport{});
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
        EXPECT_EQ(report.removed, 0);
        EXPECT_EQ(report.unavailable_folders, QStringList{QDir::toNativeSeparators(music())});
        EXPECT_TRUE(report.held.isEmpty());
        EXPECT_EQ(library_state(), QStringLiteral("25|1|2|3"));

        QDir(music()).removeRecursively();
        ASSERT_TRUE(QDir().rename(away, music()));
        EXPECT_EQ(_service.rescan_folder(music(), {}, false), std::pair(0, 0));
        EXPECT_EQ(check().removed, 0);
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
    EXPECT_EQ(report.removed, 0);
    EXPECT_EQ(report.unavailable_folders, QStringList{QDir::toNativeSeparators(music())});
    EXPECT_EQ(library_state(), QStringLiteral("3|1|2|3"));
}

TEST_F(MissingFilesTest, LargeRemovalsWaitForConfirmation)
{
    // Tracks of plain files in watched folders: only their existence matters to the check.
    const auto add_folder = [&](const QString& name, int tracks) {
        const QString folder = _music_root.filePath(name);
        QList<database::ScannedTrack> records;
        for (int i = 0; i < tracks; ++i) {
            const QString file = write_bytes_file(folder, QStringLiteral("%1.mp3").arg(i), "x");
            records << scanned_track(file, QStringLiteral("A"), QStringLiteral("B"), file);
        }
        write_bytes_file(folder, QStringLiteral("cover.jpg"), "keeps the folder non-empty");
        database::insert_tracks(records);
        database::add_watch_folder(folder);
        return folder;
    };
    const auto remove_files = [](const QString& folder, int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/%1.mp3").arg(i)));
    };
    struct Case {
        const char* folder;
        int tracks;
        int missing;
        bool held;
    };
    const Case cases[] = {
        {"half", 60, 30, false},  // exactly half of a large folder
        {"most", 60, 31, true},   // more than half of a large folder
        {"small", 40, 30, false}, // most of a folder under 50 tracks
        {"all", 3, 3, true},      // every track of a folder
        {"untouched", 5, 0, false},
    };
    int expected_removed = 0;
    QList<qint64> held_ids;
    for (const Case& c : cases) {
        remove_files(add_folder(QLatin1String(c.folder), c.tracks), c.missing);
        if (!c.held)
            expected_removed += c.missing;
    }
    const qint64 before = query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")).toLongLong();

    const MissingFilesReport report = check();
    EXPECT_EQ(report.removed, expected_removed);
    EXPECT_TRUE(report.unavailable_folders.isEmpty());
    ASSERT_EQ(report.held.size(), 2);
    EXPECT_EQ(report.held[0].folder,
              QDir::toNativeSeparators(_music_root.filePath(QStringLiteral("all"))));
    EXPECT_EQ(report.held[0].missing_ids.size(), 3);
    EXPECT_EQ(report.held[0].track_count, 3);
    EXPECT_EQ(report.held[1].folder,
              QDir::toNativeSeparators(_music_root.filePath(QStringLiteral("most"))));
    EXPECT_EQ(report.held[1].missing_ids.size(), 31);
    EXPECT_EQ(report.held[1].track_count, 60);
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")).toLongLong(),
              before - expected_removed);

    // A second check holds the same tracks back again.
    EXPECT_EQ(check().held.size(), 2);

    // Confirmed: the held tracks go, except one whose file came back meanwhile.
    for (const missing_files::HeldFolder& folder : report.held)
        held_ids += folder.missing_ids;
    write_bytes_file(_music_root.filePath(QStringLiteral("all")), QStringLiteral("0.mp3"), "back");
    EXPECT_EQ(_service.remove_confirmed_missing(held_ids), std::optional<int>(33));
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")).toLongLong(),
              before - expected_removed - 33);
    EXPECT_TRUE(check().held.isEmpty());
}

TEST_F(MissingFilesTest, TracksOutsideWatchedFoldersGoWhenTheirFilesDo)
{
    const QString loose = write_bytes_file(_music_root.path(), QStringLiteral("loose.mp3"), "x");
    database::insert_tracks(
        {scanned_track(loose, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"))});
    ASSERT_TRUE(QFile::remove(loose));
    const MissingFilesReport report = check();
    EXPECT_EQ(report.removed, 1);
    EXPECT_TRUE(report.held.isEmpty());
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
