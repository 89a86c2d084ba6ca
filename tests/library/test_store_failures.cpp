// A damaged or locked library.db makes an operation fail with SQLite's message, and nothing of
// the operation is written.
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// An unreadable or missing file gives an empty array, which cannot equal the 64 KiB of garbage it
// is compared with, so the comparison fails rather than passing by accident.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Neither path collides with /m/0.mp3, so storing both records takes the track count from 1 to 3.
QList<database::ScannedTrack> batch()
{
    return {scanned_track(QStringLiteral("/m/1.mp3"), QStringLiteral("A"), QStringLiteral("B"),
                          QStringLiteral("1")),
            scanned_track(QStringLiteral("/m/2.mp3"), QStringLiteral("C"), QStringLiteral("D"),
                          QStringLiteral("2"))};
}

} // namespace

TEST(StoreFailures, DamagedFileFailsWithSqlitesMessageAndIsLeftAsItWas)
{
    TempDataDir data;
    const QString path = database::get_database_path();
    // The bytes run 0, 138, 25 and so on. The first one already differs from the "SQLite format 3"
    // header, so SQLite refuses the file as no database.
    QByteArray garbage(64 * 1024, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) % 251);
    {
        // The inner scope closes the file, which flushes the bytes to disk before SQLite opens the
        // same path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    const std::string expected = "file is not a database";
    EXPECT_EQ(failure_of([] { database::initialize(); }), expected);
    EXPECT_EQ(failure_of([] { database::insert_tracks(batch()); }), expected);
    EXPECT_EQ(failure_of([] { database::set_setting(QStringLiteral("volume"), 0.5); }), expected);
    // The default of 0.8 is for a missing setting and must not hide a damaged file.
    EXPECT_EQ(failure_of([] { database::get_setting(QStringLiteral("volume"), 0.8); }), expected);
    EXPECT_EQ(failure_of([] { database::fetch_tracks({}); }), expected);
    EXPECT_EQ(read_file(path), garbage);
}

TEST(StoreFailures, LockHeldPastTheBusyTimeoutFailsTheBatchAndStoresNothing)
{
    TempDataDir data;
    database::initialize();
    database::insert_tracks({scanned_track(QStringLiteral("/m/0.mp3"), QStringLiteral("A"),
                                           QStringLiteral("B"), QStringLiteral("0"))});
    {
        // Another connection holds a write transaction for longer than the 5 s busy wait.
        const SqliteConnection other(database::get_database_path(), database::BUSY_TIMEOUT_MS);
        // BEGIN IMMEDIATE takes the write lock at once, so the batch has to wait out its busy
        // timeout before it fails.
        other.exec("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('other', 'x');");
        EXPECT_EQ(failure_of([] { database::insert_tracks(batch()); }), "database is locked");
        other.exec("ROLLBACK");
    }
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")), qint64(1));
    // The batch brings a new artist C, so a partly stored batch would show here as 2.
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM artists")), qint64(1));
    // The store works again once the lock is gone.
    database::insert_tracks(batch());
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")), qint64(3));
}

TEST(StoreFailures, FailureHalfWayRollsBackTheWholeOperationAndKeepsFiles)
{
    TempDataDir data;
    database::initialize();
    const QString file_path = data.root() + QStringLiteral("/1.mp3");
    // Only track 1 has a real file, so it alone can show whether a file was deleted before the
    // failure.
    QFile(file_path).open(QIODevice::WriteOnly);
    database::insert_tracks(
        {scanned_track(file_path, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("1")),
         scanned_track(QStringLiteral("/m/2.mp3"), QStringLiteral("C"), QStringLiteral("D"),
                       QStringLiteral("2"))});
    // A trigger refuses the second deletion, so the failure comes half-way through the call.
    execute_sql(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE DELETE ON tracks WHEN OLD.filepath = '/m/2.mp3'"
        " BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    const qint64 playlist = database::create_playlist(QStringLiteral("P"));
    // A fresh database numbers its first two tracks 1 and 2.
    database::add_tracks_to_playlist(playlist, {1, 2});
    EXPECT_EQ(failure_of([] { database::delete_tracks({1, 2}, true); }), "refused by test");
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")), qint64(2));
    // Track 1 was deleted before the trigger fired, so its playlist entry must come back in its
    // old place too.
    EXPECT_EQ(database::get_playlist_track_ids(playlist), (QList<qint64>{1, 2}));
    EXPECT_TRUE(QFile::exists(file_path));
}
