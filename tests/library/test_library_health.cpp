// The library file's version and health: a newer release's library is read and never changed,
// a damaged one is recognised with SQLite's words and can be kept aside whole.
#include "library/media/library_service.h"
#include "library/store/database.h"
#include "support/restricted_access.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// An unreadable or absent file gives an empty array, the same as an empty file, so a comparison of
// two results says something only where one of them is known to hold bytes.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly replaces what the file held before. The ASSERT macros return from this
// helper alone: a failure is recorded, but the calling test runs on to its next line.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A library as a later release might leave it: a higher schema version and a table of its own.
QString write_newer_library()
{
    // The three tracks are what NewerLibraryIsReadButNeverWritten and the restricted-folder test
    // count when they read the library back.
    const QString path = write_closed_library(3);
    const SqliteConnection connection(path, database::BUSY_TIMEOUT_MS);
    connection.exec(QByteArray("CREATE TABLE later_release_table (x); PRAGMA user_version = " +
                               QByteArray::number(database::SCHEMA_VERSION + 1))
                        .constData());
    return path;
}

QString aside_name(const QString& suffix = QString())
{
    return QStringLiteral("library-damaged-%1%2.db")
        .arg(QDate::currentDate().toString(Qt::ISODate), suffix);
}

} // namespace

TEST(LibraryHealth, NewLibraryIsUsableAndCarriesThisReleasesVersion)
{
    TempDataDir data;
    // The check comes before initialize(), so a library that has not been set up yet must count as
    // usable, not as damaged.
    EXPECT_EQ(database::check_library().state, database::LibraryState::Usable);
    database::initialize();
    EXPECT_EQ(query_value(QStringLiteral("PRAGMA user_version")), qint64(database::SCHEMA_VERSION));
    EXPECT_FALSE(database::is_read_only());
}

TEST(LibraryHealth, LibraryOfAnEarlierReleaseIsStampedWithThisVersion)
{
    TempDataDir data;
    const QString path = write_closed_library(2);
    {
        const SqliteConnection connection(path, database::BUSY_TIMEOUT_MS);
        // 0 is the value SQLite reports for a file whose user_version was never set. The inner
        // scope closes this connection before the library is checked.
        connection.exec("PRAGMA user_version = 0");
    }
    EXPECT_EQ(database::check_library().state, database::LibraryState::Usable);
    database::initialize();
    EXPECT_EQ(query_value(QStringLiteral("PRAGMA user_version")), qint64(database::SCHEMA_VERSION));
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")), qint64(2));
}

// The order matters: the file's bytes are taken first, check_library() then finds the newer
// version, and reads and refused writes follow. The last byte comparison covers all of them
// together.
TEST(LibraryHealth, NewerLibraryIsReadButNeverWritten)
{
    TempDataDir data;
    const QString path = write_newer_library();
    const QByteArray before = file_bytes(path);

    const database::LibraryCheck check = database::check_library();
    EXPECT_EQ(check.state, database::LibraryState::Newer);
    EXPECT_TRUE(database::is_read_only());

    // The window's start and its reads work.
    EXPECT_NO_THROW(LibraryService());
    EXPECT_EQ(database::fetch_tracks({}).rows.size(), 3);
    EXPECT_EQ(database::get_setting(QStringLiteral("volume"), 0.8), QVariant(0.8));
    // A UUID as text has 36 characters: 32 hexadecimal digits and 4 hyphens. Nothing may be stored
    // here, yet the second call has to return the same value, so it cannot depend on a write to
    // this library.
    const QString uuid = database::get_or_create_device_uuid();
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(database::get_or_create_device_uuid(), uuid);

    // Every kind of writer refuses with a store failure instead of writing.
    const std::string read_only = "attempt to write a readonly database";
    EXPECT_EQ(failure_of([] { database::set_setting(QStringLiteral("volume"), 0.5); }), read_only);
    EXPECT_EQ(failure_of([] {
                  database::insert_tracks(
                      {scanned_track(QStringLiteral("/m/new.mp3"), QStringLiteral("A"),
                                     QStringLiteral("B"), QStringLiteral("C"))});
              }),
              read_only);
    EXPECT_EQ(failure_of([] { database::set_favourites({1, 2}, true); }), read_only);
    EXPECT_EQ(failure_of([] { database::register_play(1); }), read_only);
    EXPECT_EQ(failure_of([] { database::create_playlist(QStringLiteral("P"), {1}); }), read_only);
    EXPECT_EQ(failure_of([] { database::delete_tracks({1}); }), read_only);
    // The folder is empty, so the rescan has to refuse because of the library's version and not
    // because of a file it tried to store.
    QTemporaryDir music;
    const std::string newer = database::NEWER_LIBRARY_MESSAGE.toStdString();
    EXPECT_EQ(failure_of([&music] { LibraryService().rescan_folder(music.path()); }), newer);
    EXPECT_EQ(failure_of([] { LibraryService().check_missing_files(); }), newer);

    EXPECT_EQ(file_bytes(path), before);
    EXPECT_EQ(query_value(QStringLiteral("PRAGMA user_version")),
              qint64(database::SCHEMA_VERSION + 1));
}

TEST(LibraryHealth, DamagedPageIsReportedWithSqlitesWordsAndTheFileIsLeftAlone)
{
    TempDataDir data;
    const QString path = write_closed_library(400);
    overwrite_page(path, 3);
    const QByteArray damaged = file_bytes(path);

    const database::LibraryCheck check = database::check_library();
    EXPECT_EQ(check.state, database::LibraryState::Damaged);
    EXPECT_EQ(check.path, path);
    EXPECT_FALSE(check.message.isEmpty());
    // "ok" is what SQLite's integrity check answers for a sound database, so it must not turn up
    // as the description of damage.
    EXPECT_NE(check.message, QStringLiteral("ok"));
    // The check only reports: a repair, or any other write to the damaged file, would change these
    // bytes.
    EXPECT_EQ(file_bytes(path), damaged);
}

TEST(LibraryHealth, FileThatIsNoDatabaseIsDamaged)
{
    TempDataDir data;
    // No library has been written in this test, so the data folder is created here before a file
    // is put into it.
    QDir().mkpath(data.data_dir());
    // An SQLite database begins with a fixed header text. A file full of "x" lacks it, so SQLite
    // rejects the file as a whole instead of finding one bad page.
    write_file(data.file(database::DB_NAME), QByteArray(8192, 'x'));
    const database::LibraryCheck check = database::check_library();
    EXPECT_EQ(check.state, database::LibraryState::Damaged);
    EXPECT_EQ(check.message, QStringLiteral("file is not a database"));
}

TEST(LibraryHealth, KeepingAsideRenamesTheFileAndItsLogWithTheDate)
{
    TempDataDir data;
    const QString path = write_closed_library(10);
    overwrite_page(path, 3);
    const QByteArray damaged = file_bytes(path);
    // SQLite finds a database's log by adding "-wal" to the database's name, and the log can hold
    // transactions not yet in the main file. The companions therefore have to take the new name
    // along with it.
    write_file(path + QStringLiteral("-wal"), "log bytes");
    write_file(path + QStringLiteral("-shm"), "index bytes");
    // An earlier kept-aside library of the same day is not overwritten.
    write_file(data.file(aside_name()), "earlier");

    const QString aside = database::set_aside_library();
    // The plain dated name is already taken by the "earlier" file, so the kept library gets the
    // suffix "-2", and its log becomes that whole name followed by "-wal".
    EXPECT_EQ(QFileInfo(aside).fileName(), aside_name(QStringLiteral("-2")));
    EXPECT_EQ(file_bytes(aside), damaged);
    EXPECT_EQ(file_bytes(aside + QStringLiteral("-wal")), "log bytes");
    EXPECT_EQ(file_bytes(aside + QStringLiteral("-shm")), "index bytes");
    EXPECT_EQ(file_bytes(data.file(aside_name())), "earlier");
    // A log left under the old name would lie beside the new library that is about to be created
    // there.
    for (const QString& name : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        EXPECT_FALSE(QFileInfo::exists(name)) << name.toStdString();

    // A new, empty library starts in its place.
    EXPECT_EQ(database::check_library().state, database::LibraryState::Usable);
    database::initialize();
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")), qint64(0));
}

TEST(LibraryHealth, NewerLibraryInAFolderThatRefusesNewFilesIsStillRead)
{
    TempDataDir data;
    const QString path = write_newer_library();
    open_folder_to_all(data.root());
    open_folder_to_all(data.data_dir());
    const QByteArray before = file_bytes(path);
    {
        // The write-ahead log's companions cannot be made beside the file.
        const UnprivilegedScope unprivileged;
        EXPECT_EQ(database::check_library().state, database::LibraryState::Newer);
        EXPECT_EQ(database::fetch_tracks({}).rows.size(), 3);
    }
    EXPECT_EQ(file_bytes(path), before);
    // The database is the folder's only file afterwards, so reading it left no log, index or
    // journal behind.
    EXPECT_EQ(QDir(data.data_dir()).entryList(QDir::Files), QStringList{database::DB_NAME});
}
