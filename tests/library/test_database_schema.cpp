// The data folder, the legacy copy, schema creation and both migrations, settings and the
// device UUID, each on a fresh data folder.
#include "library/store/database.h"
#include "library/store/database_internal.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

struct ColumnSpec {
    const char* name;
    const char* type;
    // True only where NOT NULL is declared. SQLite reports 0 for a plain INTEGER PRIMARY KEY, so
    // the id columns have false here, while remote_favourites declares NOT NULL on both of its key
    // columns.
    bool not_null;
    // The default is kept as SQL text because that is how table_info returns it: INTEGER DEFAULT 0
    // arrives as "0", not as a number.
    const char* default_value; // nullptr: none
    // A composite key counts up from 1: in playlist_tracks, playlist_id is 1 and track_id is 2.
    int primary_key;           // position in the primary key, 0 when not part of it
};

using TableSpec = std::pair<const char*, std::vector<ColumnSpec>>;

// The column order is part of the expectation, since the test compares entry i with row i of
// table_info. A new column belongs here at the position it has in the created table. UNIQUE and
// foreign keys can't be expressed in this list, because table_info doesn't report them.
const std::vector<TableSpec>& expected_tables()
{
    static const std::vector<TableSpec> tables = {
        {"artists", {{"id", "INTEGER", false, nullptr, 1}, {"name", "TEXT", true, nullptr, 0}}},
        {"albums",
         {{"id", "INTEGER", false, nullptr, 1},
          {"name", "TEXT", true, nullptr, 0},
          {"artist_id", "INTEGER", false, nullptr, 0},
          {"year", "TEXT", false, nullptr, 0},
          {"album_art_path", "TEXT", false, nullptr, 0}}},
        {"tracks",
         {{"id", "INTEGER", false, nullptr, 1},
          {"filepath", "TEXT", true, nullptr, 0},
          {"filename", "TEXT", false, nullptr, 0},
          {"artist_id", "INTEGER", false, nullptr, 0},
          {"album_id", "INTEGER", false, nullptr, 0},
          {"title", "TEXT", false, nullptr, 0},
          {"track_number", "INTEGER", false, nullptr, 0},
          {"disc_number", "INTEGER", false, nullptr, 0},
          {"year", "TEXT", false, nullptr, 0},
          {"genre", "TEXT", false, nullptr, 0},
          {"filetype", "TEXT", false, nullptr, 0},
          {"duration", "REAL", false, nullptr, 0},
          {"filesize", "INTEGER", false, nullptr, 0},
          {"modified_time", "REAL", false, nullptr, 0},
          {"is_favourite", "INTEGER", false, "0", 0},
          {"play_count", "INTEGER", false, "0", 0},
          {"skip_count", "INTEGER", false, "0", 0},
          {"last_played", "REAL", false, nullptr, 0},
          {"date_added", "REAL", false, nullptr, 0},
          {"missing", "INTEGER", true, "0", 0},
          {"audio_fingerprint", "TEXT", false, nullptr, 0}}},
        {"watch_folders",
         {{"id", "INTEGER", false, nullptr, 1}, {"folder_path", "TEXT", true, nullptr, 0}}},
        {"playlists", {{"id", "INTEGER", false, nullptr, 1}, {"name", "TEXT", true, nullptr, 0}}},
        {"playlist_tracks",
         {{"playlist_id", "INTEGER", false, nullptr, 1},
          {"track_id", "INTEGER", false, nullptr, 2}}},
        {"settings", {{"key", "TEXT", false, nullptr, 1}, {"value", "TEXT", false, nullptr, 0}}},
        {"paired_devices",
         {{"id", "INTEGER", false, nullptr, 1},
          {"peer_device_uuid", "TEXT", true, nullptr, 0},
          {"peer_device_name", "TEXT", false, nullptr, 0},
          {"shared_token", "TEXT", true, nullptr, 0},
          {"paired_at", "REAL", false, nullptr, 0},
          {"last_seen_lan_at", "REAL", false, nullptr, 0},
          {"last_connected_at", "REAL", false, nullptr, 0},
          {"is_listener_only", "INTEGER", false, "0", 0},
          {"peer_public_key", "TEXT", false, nullptr, 0},
          {"may_change_library", "INTEGER", false, "0", 0}}},
        {"remote_favourites",
         {{"peer_device_uuid", "TEXT", true, nullptr, 1},
          {"remote_track_id", "INTEGER", true, nullptr, 2}}},
        {"folder_devices",
         {{"folder_path", "TEXT", false, nullptr, 1}, {"device", "TEXT", true, nullptr, 0}}},
        {"pending_file_moves",
         {{"track_id", "INTEGER", false, nullptr, 1},
          {"old_path", "TEXT", true, nullptr, 0},
          {"new_path", "TEXT", true, nullptr, 0}}},
    };
    return tables;
}

// Index name, table and the single indexed column. The number of entries is also compared with the
// database, so a newly created index fails the test until it is listed. tracks.filepath has no
// entry because its UNIQUE constraint already brings an index.
const std::vector<std::tuple<const char*, const char*, const char*>> EXPECTED_INDEXES = {
    {"idx_artist_name", "artists", "name"},
    {"idx_album_name", "albums", "name"},
    {"idx_tracks_title", "tracks", "title"},
    {"idx_tracks_year", "tracks", "year"},
    {"idx_tracks_genre", "tracks", "genre"},
    {"idx_tracks_filetype", "tracks", "filetype"},
    {"idx_tracks_artist", "tracks", "artist_id"},
    {"idx_tracks_album", "tracks", "album_id"},
    {"idx_tracks_favourite", "tracks", "is_favourite"},
    {"idx_tracks_playcount", "tracks", "play_count"},
    {"idx_tracks_dateadded", "tracks", "date_added"},
    {"idx_tracks_lastplayed", "tracks", "last_played"},
    {"idx_tracks_fingerprint", "tracks", "audio_fingerprint"},
    {"idx_tracks_missing", "tracks", "missing"},
};

// Returns an empty array both for an empty file and for one that can't be opened.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A database as an earlier release left it: no is_listener_only, no date_added, no keys.
void create_old_schema(const QString& path)
{
    // The connection is local to this function, so it is gone before a caller reads or copies the
    // bytes of the file.
    const SqliteConnection connection(path, database::BUSY_TIMEOUT_MS);
    // The rows are picked for the migrations. One track has a modified_time to take over and one
    // has NULL. The devices cover the exact listener name (u1), another name (u2), the listener
    // name in lower case (u3) and no name (u4). user_version isn't set and so stays at SQLite's
    // default of 0.
    connection.exec(
        "CREATE TABLE tracks (id INTEGER PRIMARY KEY AUTOINCREMENT, filepath TEXT UNIQUE NOT NULL,"
        " filename TEXT, artist_id INTEGER, album_id INTEGER, title TEXT, track_number INTEGER,"
        " disc_number INTEGER, year TEXT, genre TEXT, filetype TEXT, duration REAL,"
        " filesize INTEGER, modified_time REAL, is_favourite INTEGER DEFAULT 0,"
        " play_count INTEGER DEFAULT 0, skip_count INTEGER DEFAULT 0, last_played REAL);"
        "CREATE TABLE paired_devices (id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " peer_device_uuid TEXT UNIQUE NOT NULL, peer_device_name TEXT, shared_token TEXT NOT NULL,"
        " paired_at REAL, last_seen_lan_at REAL, last_connected_at REAL);"
        "INSERT INTO tracks (filepath, modified_time) VALUES ('/m/a.mp3', 1000.5), ('/m/b.mp3', "
        "NULL);"
        "INSERT INTO paired_devices (peer_device_uuid, peer_device_name, shared_token) VALUES"
        " ('u1', 'Orvella Music Library Web', 't1'), ('u2', 'Living room', 't2'),"
        " ('u3', 'orvella music library web', 't3'), ('u4', NULL, 't4');");
}

// Drops the fraction of a second, so 12:00:05.750 and 12:00:05.000 compare equal. File times can
// lose precision when they are set and read back.
QDateTime whole_seconds(const QDateTime& time)
{
    return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch());
}

} // namespace

TEST(DatabaseSchema, FirstStartCreatesFolderDatabaseTablesAndIndexes)
{
    TempDataDir data;
    // The folder must be absent at this point, otherwise the isDir() check below wouldn't prove
    // that initialize() creates it.
    ASSERT_FALSE(QFileInfo::exists(data.data_dir()));
    database::initialize();
    EXPECT_TRUE(QFileInfo(data.data_dir()).isDir());
    EXPECT_TRUE(QFileInfo(data.file(database::DB_NAME)).isFile());

    for (const auto& [table, columns] : expected_tables()) {
        SCOPED_TRACE(table);
        const QList<QVariantList> info =
            query_rows(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)));
        // This has to be an ASSERT: the loop reads info[i] for each expected column and would run
        // past the end of a shorter result.
        ASSERT_EQ(info.size(), qsizetype(columns.size()));
        for (size_t i = 0; i < columns.size(); ++i) {
            const ColumnSpec& expected = columns[i];
            EXPECT_EQ(info[i][1].toString(), QLatin1String(expected.name));
            EXPECT_EQ(info[i][2].toString(), QLatin1String(expected.type)) << expected.name;
            EXPECT_EQ(info[i][3].toInt() == 1, expected.not_null) << expected.name;
            // Whether a default exists is checked apart from its text, so a column that gains an
            // unexpected default fails too.
            EXPECT_EQ(info[i][4].isNull(), expected.default_value == nullptr) << expected.name;
            if (expected.default_value)
                EXPECT_EQ(info[i][4].toString(), QLatin1String(expected.default_value));
            EXPECT_EQ(info[i][5].toInt(), expected.primary_key) << expected.name;
        }
    }
    // table_info says nothing about foreign keys, so they are counted in the stored CREATE TABLE
    // text. The count is case-sensitive and depends on the keyword being written in capitals.
    EXPECT_EQ(query_value(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'tracks'"))
                  .toString()
                  .count(QStringLiteral("FOREIGN KEY")),
              2);

    // The indexes SQLite makes by itself for UNIQUE and PRIMARY KEY constraints have NULL in the
    // sql column. The filter leaves them out, so only explicitly created indexes are counted.
    EXPECT_EQ(query_value(QStringLiteral(
                  "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")),
              qint64(EXPECTED_INDEXES.size()));
    for (const auto& [index, table, column] : EXPECTED_INDEXES) {
        SCOPED_TRACE(index);
        EXPECT_EQ(query_value(QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE name = ?"),
                              {QLatin1String(index)})
                      .toString(),
                  QLatin1String(table));
        // index_info gives one row per indexed column, as seqno, cid and name. Exactly one row
        // means the index isn't a composite one.
        const QList<QVariantList> columns =
            query_rows(QStringLiteral("PRAGMA index_info(%1)").arg(QLatin1String(index)));
        ASSERT_EQ(columns.size(), 1);
        EXPECT_EQ(columns[0][2].toString(), QLatin1String(column));
    }
}

// initialize() runs again on a library that already holds data, and must neither rewrite the file
// nor touch the schema.
TEST(DatabaseSchema, SecondInitializeChangesNothing)
{
    TempDataDir data;
    database::initialize();
    database::set_setting(QStringLiteral("volume"), 0.5);
    // Comparing bytes also catches a write that leaves the rows and the schema looking the same.
    const QByteArray before = file_bytes(data.file(database::DB_NAME));
    // Sorted by name, so that the two lists can be compared whatever order SQLite returns the
    // entries in.
    const QList<QVariantList> schema_before =
        query_rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
    database::initialize();
    EXPECT_EQ(file_bytes(data.file(database::DB_NAME)), before);
    EXPECT_EQ(query_rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name")),
              schema_before);
}

// In SQLite, foreign_keys is a setting of each connection and isn't stored in the file, so turning
// it on in initialize() doesn't carry over to connections opened elsewhere.
TEST(DatabaseSchema, ForeignKeysAreEnforcedOnlyOnInitializesConnection)
{
    TempDataDir data;
    {
        StatementTrace trace;
        database::initialize();
        EXPECT_EQ(trace.statements().first(), QStringLiteral("PRAGMA foreign_keys = ON;"));
    }
    EXPECT_EQ(query_value(QStringLiteral("PRAGMA foreign_keys")), qint64(0));
    // A membership of a track that does not exist is accepted by the other operations.
    const qint64 playlist = database::create_playlist(QStringLiteral("Mix"));
    // No track has been added, so 4242 matches no row, yet the id must come back from the
    // playlist.
    database::add_tracks_to_playlist(playlist, {4242});
    EXPECT_EQ(database::get_playlist_track_ids(playlist), QList<qint64>{4242});
}

TEST(DatabaseSchema, DataFolderFollowsLocalAppData)
{
    TempDataDir data;
    // Separators are normalised before comparing, since a native Windows path has backslashes.
    EXPECT_EQ(QDir::fromNativeSeparators(database::get_app_data_dir()), data.data_dir());
    EXPECT_EQ(QDir::fromNativeSeparators(database::get_database_path()),
              data.file(QStringLiteral("library.db")));

    // An empty value, which on Windows removes the variable, must lead to the fallback folder in
    // the user's home.
    qputenv("LOCALAPPDATA", QByteArray());
    const QString home_folder = QDir::homePath() + QStringLiteral("/.orvellamusiclibrary");
    // Recorded before get_app_data_dir() is called, because that call may create the folder. The
    // clean-up below removes the folder only if it was absent here, so a library that really lives
    // in the user's home is left in place.
    const bool existed = QFileInfo::exists(home_folder);
    EXPECT_EQ(QDir::fromNativeSeparators(database::get_app_data_dir()), home_folder);
    if (!existed)
        QDir(home_folder).removeRecursively();
}

// Follows a legacy file through its copy into the data folder, its migration there and a later
// start, checking that the legacy file itself keeps its bytes.
TEST(DatabaseSchema, LegacyDatabaseIsCopiedOnceWithItsTimesThenMigrated)
{
    TempDataDir data;
    QTemporaryDir program_dir;
    const QString legacy = program_dir.filePath(QStringLiteral("library.db"));
    create_old_schema(legacy);
    // Read before the times are set below, as reading the file could move its access time again.
    const QByteArray legacy_bytes = file_bytes(legacy);
    const QDateTime old_time = QDateTime::currentDateTime().addDays(-30);
    {
        QFile file(legacy);
        // setFileTime() needs an open file, and Windows wants write access for it. The block
        // closes the file before it is copied.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(old_time, QFileDevice::FileModificationTime);
        file.setFileTime(old_time, QFileDevice::FileAccessTime);
    }

    // Only copies: the migration waits for initialize(), which is why the copy can still be
    // compared with legacy_bytes below.
    const QString path = database::internal::resolve_database_path(legacy);
    EXPECT_EQ(whole_seconds(QFileInfo(path).lastModified()), whole_seconds(old_time));
    // The times are checked before file_bytes() opens the copy, since that read could change the
    // access time.
    EXPECT_EQ(whole_seconds(QFileInfo(path).lastRead()), whole_seconds(old_time));
    EXPECT_EQ(file_bytes(path), legacy_bytes);
    // The exact list shows that copying leaves no temporary file beside library.db.
    EXPECT_EQ(QDir(data.data_dir()).entryList(QDir::Files),
              QStringList{QStringLiteral("library.db")});

    // Both tracks must get a date, including the one whose modified_time is NULL.
    database::initialize();
    EXPECT_EQ(
        query_value(QStringLiteral("SELECT COUNT(*) FROM tracks WHERE date_added IS NOT NULL")),
        qint64(2));

    // Later starts find library.db in the data folder and leave the legacy file alone.
    database::internal::resolve_database_path(legacy);
    // The old schema has no settings table. Had the second resolve copied the legacy file again,
    // the table made by initialize() would be gone. The unchanged legacy bytes then show that the
    // write went to the copy.
    database::set_setting(QStringLiteral("volume"), 0.25);
    EXPECT_EQ(file_bytes(legacy), legacy_bytes);
    EXPECT_EQ(database::get_setting(QStringLiteral("volume")), QVariant(QStringLiteral("0.25")));
}

// Migrates the old schema in place, checks the values derived for each row, then runs initialize()
// again on rows edited by hand.
TEST(DatabaseSchema, MigrationsAddListenerFlagAndDateAdded)
{
    TempDataDir data;
    // The old file is put at the final path before the first initialize(), so that call finds
    // tables to migrate.
    create_old_schema(database::get_database_path());
    // The two readings bracket the migration: a track without a modified_time must get a
    // date_added between them.
    const double before = database::internal::now_seconds();
    database::initialize();
    const double after = database::internal::now_seconds();

    // The old flag meant both "has no library" and "may not change mine": the devices it let
    // change this library keep that right, and no device has a key until it pairs again.
    const QList<QVariantList> devices = query_rows(
        QStringLiteral("SELECT peer_device_uuid, shared_token, is_listener_only,"
                       " may_change_library, peer_public_key FROM paired_devices ORDER BY id"));
    // Only the exact name makes a listener: u1 gets flag 1 and no right to change the library. u3
    // differs in case and u4 has a NULL name, so both get flag 0 and the right. The NULL name must
    // give 0, not NULL.
    const QList<QVariantList> expected_devices = {
        {QStringLiteral("u1"), QStringLiteral("t1"), qint64(1), qint64(0), QVariant()},
        {QStringLiteral("u2"), QStringLiteral("t2"), qint64(0), qint64(1), QVariant()},
        {QStringLiteral("u3"), QStringLiteral("t3"), qint64(0), qint64(1), QVariant()},
        {QStringLiteral("u4"), QStringLiteral("t4"), qint64(0), qint64(1), QVariant()}};
    EXPECT_EQ(devices, expected_devices);
    // A NULL key column is read as an empty optional, not as an empty text.
    EXPECT_EQ(database::get_paired_device(QStringLiteral("u2"))->peer_public_key, std::nullopt);

    const QList<QVariantList> tracks =
        query_rows(QStringLiteral("SELECT filepath, date_added FROM tracks ORDER BY id"));
    ASSERT_EQ(tracks.size(), 2);
    // The first track takes its modified_time, 1000.5, as date_added.
    EXPECT_EQ(tracks[0][1], QVariant(1000.5));
    EXPECT_GE(tracks[1][1].toDouble(), before);
    EXPECT_LE(tracks[1][1].toDouble(), after);
    QStringList track_columns;
    for (const QVariantList& column : query_rows(QStringLiteral("PRAGMA table_info(tracks)")))
        track_columns << column[1].toString();
    // ALTER TABLE ADD COLUMN appends, so the order of the migration steps decides the positions.
    // These three also end tracks in expected_tables(), so a migrated table and a new one finish
    // alike.
    EXPECT_EQ(track_columns.mid(track_columns.size() - 3),
              (QStringList{"date_added", "missing", "audio_fingerprint"}));
    // The old rows are not missing and have no fingerprint until a scan reads their files.
    EXPECT_EQ(query_rows(QStringLiteral("SELECT missing, audio_fingerprint FROM tracks")),
              (QList<QVariantList>{{qint64(0), QVariant()}, {qint64(0), QVariant()}}));

    // A second run finds every column and changes no row.
    execute_sql(QStringLiteral("UPDATE paired_devices SET is_listener_only = 0,"
                               " may_change_library = 0 WHERE peer_device_uuid = 'u1'"));
    // u1 still has the listener name but now both flags are 0, and u2 has lost its right. Deriving
    // the flags from names again would undo these edits.
    execute_sql(QStringLiteral(
        "UPDATE paired_devices SET may_change_library = 0 WHERE peer_device_uuid = 'u2'"));
    // Every column is compared, so a date_added worked out a second time would show.
    const QList<QVariantList> tracks_before = query_rows(QStringLiteral("SELECT * FROM tracks"));
    database::initialize();
    EXPECT_EQ(query_value(QStringLiteral("SELECT SUM(is_listener_only) FROM paired_devices")),
              qint64(0));
    // The 2 comes from u3 and u4. Repeating the migration would give u2 its right back and raise
    // the sum.
    EXPECT_EQ(query_value(QStringLiteral("SELECT SUM(may_change_library) FROM paired_devices")),
              qint64(2));
    EXPECT_EQ(query_rows(QStringLiteral("SELECT * FROM tracks")), tracks_before);
}

// Here the flag already exists, so may_change_library must be derived from the stored flag and not
// from the device name.
TEST(DatabaseSchema, ALibraryWithTheListenerFlagButNoKeysGainsThemAndKeepsItsRows)
{
    // The layout of the release just before keys: is_listener_only present, nothing newer.
    TempDataDir data;
    create_old_schema(database::get_database_path());
    {
        const SqliteConnection connection(database::get_database_path(), database::BUSY_TIMEOUT_MS);
        // The flag is set against the names on purpose: u1 has the listener name but keeps the
        // default 0, while u2, the living room device, gets 1. The expected rows below hold only
        // if the migration leaves an existing flag alone, giving u1 the right and u2 none.
        connection.exec("ALTER TABLE paired_devices ADD COLUMN is_listener_only INTEGER DEFAULT 0;"
                        "UPDATE paired_devices SET is_listener_only = 1 WHERE id = 2;"
                        "ALTER TABLE tracks ADD COLUMN date_added REAL;");
    }
    database::initialize();
    EXPECT_EQ(query_rows(QStringLiteral("SELECT peer_device_uuid, is_listener_only,"
                                        " may_change_library FROM paired_devices ORDER BY id")),
              (QList<QVariantList>{{QStringLiteral("u1"), qint64(0), qint64(1)},
                                   {QStringLiteral("u2"), qint64(1), qint64(0)},
                                   {QStringLiteral("u3"), qint64(0), qint64(1)},
                                   {QStringLiteral("u4"), qint64(0), qint64(1)}}));
    // The rows must also be readable through the normal query, though none of them has a key.
    EXPECT_EQ(database::get_paired_devices().size(), 4);
}

// Covers the step up from user_version 1, which drops a redundant index and adds a table.
TEST(DatabaseSchema, AVersionOneLibraryLosesTheSecondPathIndexAndKeepsItsRows)
{
    TempDataDir data;
    // Starts from the current schema and takes it back below, so just the listed differences
    // separate it from a new library.
    database::initialize();
    // The favourite flag and play count differ from their defaults, so a row that was rebuilt with
    // defaults would be noticed.
    execute_sql(QStringLiteral("INSERT INTO tracks (filepath, is_favourite, play_count)"
                               " VALUES ('/m/a.mp3', 1, 7)"));
    {
        // As the previous release left the file.
        const SqliteConnection connection(database::get_database_path(), database::BUSY_TIMEOUT_MS);
        // Setting user_version back to 1 goes with the two schema changes, so the file agrees with
        // the version it states.
        connection.exec("DROP TABLE pending_file_moves;"
                        " CREATE INDEX idx_tracks_filepath ON tracks(filepath);"
                        " PRAGMA user_version = 1");
    }
    const QList<QVariantList> before = query_rows(QStringLiteral("SELECT * FROM tracks"));
    database::initialize();
    // Compared with the constant, so this line still holds when the schema version rises.
    EXPECT_EQ(query_value(QStringLiteral("PRAGMA user_version")), qint64(database::SCHEMA_VERSION));
    EXPECT_EQ(query_value(QStringLiteral(
                  "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tracks_filepath'")),
              qint64(0));
    EXPECT_EQ(query_value(QStringLiteral(
                  "SELECT COUNT(*) FROM sqlite_master WHERE name = 'pending_file_moves'")),
              qint64(1));
    EXPECT_EQ(query_rows(QStringLiteral("SELECT * FROM tracks")), before);
    // Paths stay unique through the constraint's own index.
    EXPECT_THROW(execute_sql(QStringLiteral("INSERT INTO tracks (filepath) VALUES ('/m/a.mp3')")),
                 StoreError);
}

// A default comes back with its own type, whereas a stored value comes back as text. An existing
// row wins over the default even if its text is empty.
TEST(DatabaseSettings, MissingKeyGivesTheDefaultUnchangedAndEmptyTextStaysEmpty)
{
    TempDataDir data;
    database::initialize();
    const QVariant volume = database::get_setting(QStringLiteral("volume"), 0.8);
    EXPECT_EQ(volume.typeId(), QMetaType::Double);
    EXPECT_EQ(volume.toDouble(), 0.8);
    // With neither a row nor a default the result is a null QVariant.
    EXPECT_TRUE(database::get_setting(QStringLiteral("missing")).isNull());

    database::set_setting(QStringLiteral("queue_track_ids"), QString());
    const QVariant empty =
        database::get_setting(QStringLiteral("queue_track_ids"), QStringLiteral("x"));
    // The type check is needed because a null QVariant also turns into an empty string. Only the
    // type shows that a stored text was found and "x" wasn't used.
    EXPECT_EQ(empty.typeId(), QMetaType::QString);
    EXPECT_EQ(empty.toString(), QString());
}

TEST(DatabaseSettings, ValuesAreStoredAsTextThatReadsBackTheSame)
{
    TempDataDir data;
    database::initialize();
    // Doubles need the shortest text that still reads back exactly. 0.8 must not grow extra
    // digits, while 0.1 + 0.2 needs all 17, because "0.3" is a different double. Booleans become 1
    // and 0.
    const std::vector<std::pair<QVariant, QString>> cases = {
        {0.5, QStringLiteral("0.5")},
        {0.8, QStringLiteral("0.8")},
        {0.1 + 0.2, QStringLiteral("0.30000000000000004")},
        {60, QStringLiteral("60")},
        {qint64(-3), QStringLiteral("-3")},
        {true, QStringLiteral("1")},
        {false, QStringLiteral("0")},
        {QStringLiteral("tray"), QStringLiteral("tray")},
        {QStringLiteral("-1.5,0,2"), QStringLiteral("-1.5,0,2")},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        database::set_setting(QStringLiteral("key"), value);
        const QVariant stored = database::get_setting(QStringLiteral("key"));
        EXPECT_EQ(stored.typeId(), QMetaType::QString);
        EXPECT_EQ(stored.toString(), text);
        // The comparison is exact on purpose, since the text has to restore the very same double.
        if (value.typeId() == QMetaType::Double)
            EXPECT_EQ(stored.toString().toDouble(), value.toDouble());
    }
    // All nine cases wrote to the same key, so a single row shows that set_setting() replaces the
    // old value.
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM settings WHERE key = 'key'")),
              qint64(1));
}

// The UUID is made on the first call, stored as the device_uuid setting and read from there
// afterwards.
TEST(DatabaseSettings, DeviceUuidIsCreatedOnceAndReplacesAnEmptyText)
{
    TempDataDir data;
    database::initialize();
    // Version 4 form in lower case without braces: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    const QRegularExpression canonical(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString first = database::get_or_create_device_uuid();
    EXPECT_TRUE(canonical.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(database::get_or_create_device_uuid(), first);
    EXPECT_EQ(database::get_setting(QStringLiteral("device_uuid")).toString(), first);

    // An empty text counts as no UUID, so the next call must make a new one and store it over the
    // empty value.
    database::set_setting(QStringLiteral("device_uuid"), QString());
    const QString replaced = database::get_or_create_device_uuid();
    EXPECT_TRUE(canonical.match(replaced).hasMatch());
    EXPECT_NE(replaced, first);
    EXPECT_EQ(database::get_setting(QStringLiteral("device_uuid")).toString(), replaced);
}

// Several threads ask for the UUID while none is stored, and no caller may be left with a value
// that another one has overwritten.
TEST(DatabaseSettings, ConcurrentFirstCallsAgreeOnOneDeviceUuid)
{
    TempDataDir data;
    database::initialize();
    constexpr int THREADS = 4;
    // The list gets its full size before any thread starts, and each thread assigns only its own
    // element, so the list never grows while they run.
    QStringList uuids(THREADS);
    QList<QThread*> threads;
    for (int i = 0; i < THREADS; ++i) {
        // i is captured by value, because the loop goes on changing it while the thread runs.
        threads.append(
            QThread::create([&uuids, i] { uuids[i] = database::get_or_create_device_uuid(); }));
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        // The wait comes before the delete, as a QThread must not be destroyed while running, and
        // before the results are read.
        thread->wait();
        delete thread;
    }
    // Comparing each result with the stored setting proves both that the threads agree and that
    // the agreed value is the one kept.
    for (const QString& uuid : uuids)
        EXPECT_EQ(uuid, database::get_setting(QStringLiteral("device_uuid")).toString());
}
