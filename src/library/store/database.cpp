// The database unit's base: where library.db lives, the one-time seeding from the legacy file
// beside the executable, opening connections, creating and migrating the schema, the settings
// table and this installation's device UUID.
#include "library/store/database.h"

#include "library/store/database_internal.h"
#include "library/store/sql_text_functions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTemporaryFile>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <qplatformdefs.h>
#include <sqlite3.h>
#include <vector>

namespace database {

namespace {

constexpr char LOCAL_APP_DATA_VARIABLE[] = "LOCALAPPDATA";
// Compared with the stored peer_device_name in migrate_paired_devices(), so it has to match the
// name exactly as existing rows hold it.
constexpr char WEB_COMPANION_NAME[] = "Orvella Music Library Web";

// Tables in creation order; `tracks` is created without date_added, which the migration adds.
constexpr const char* CREATE_TABLES[] = {
    "CREATE TABLE IF NOT EXISTS artists ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT UNIQUE NOT NULL)",

    "CREATE TABLE IF NOT EXISTS albums ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " artist_id INTEGER,"
    " year TEXT,"
    " album_art_path TEXT,"
    " FOREIGN KEY (artist_id) REFERENCES artists(id),"
    " UNIQUE(name, artist_id))",

    "CREATE TABLE IF NOT EXISTS tracks ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " filepath TEXT UNIQUE NOT NULL,"
    " filename TEXT,"
    " artist_id INTEGER,"
    " album_id INTEGER,"
    " title TEXT,"
    " track_number INTEGER,"
    " disc_number INTEGER,"
    " year TEXT,"
    " genre TEXT,"
    " filetype TEXT,"
    " duration REAL,"
    " filesize INTEGER,"
    " modified_time REAL,"
    " is_favourite INTEGER DEFAULT 0,"
    " play_count INTEGER DEFAULT 0,"
    " skip_count INTEGER DEFAULT 0,"
    " last_played REAL,"
    " FOREIGN KEY (artist_id) REFERENCES artists(id),"
    " FOREIGN KEY (album_id) REFERENCES albums(id))",

    "CREATE TABLE IF NOT EXISTS watch_folders ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " folder_path TEXT UNIQUE NOT NULL)",

    "CREATE TABLE IF NOT EXISTS playlists ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT UNIQUE NOT NULL)",

    "CREATE TABLE IF NOT EXISTS playlist_tracks ("
    " playlist_id INTEGER,"
    " track_id INTEGER,"
    " PRIMARY KEY (playlist_id, track_id),"
    " FOREIGN KEY (playlist_id) REFERENCES playlists(id),"
    " FOREIGN KEY (track_id) REFERENCES tracks(id))",

    "CREATE TABLE IF NOT EXISTS settings ("
    " key TEXT PRIMARY KEY,"
    " value TEXT)",

    "CREATE TABLE IF NOT EXISTS paired_devices ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " peer_device_uuid TEXT UNIQUE NOT NULL,"
    " peer_device_name TEXT,"
    " shared_token TEXT NOT NULL,"
    " paired_at REAL,"
    " last_seen_lan_at REAL,"
    " last_connected_at REAL,"
    " is_listener_only INTEGER DEFAULT 0)",
};

// The two-column key lets a peer's track be marked once, while different peers may use the same
// track id. No foreign key links these rows to paired_devices or tracks, so SQLite does not remove
// or check them along with those tables.
constexpr char CREATE_REMOTE_FAVOURITES[] = "CREATE TABLE IF NOT EXISTS remote_favourites ("
                                            " peer_device_uuid TEXT NOT NULL,"
                                            " remote_track_id INTEGER NOT NULL,"
                                            " PRIMARY KEY (peer_device_uuid, remote_track_id))";

// The device each scanned folder sat on when its tracks were last found there, so that the
// missing-file check can tell an unmounted or replaced disk from files really deleted.
constexpr char CREATE_FOLDER_DEVICES[] = "CREATE TABLE IF NOT EXISTS folder_devices ("
                                         " folder_path TEXT PRIMARY KEY,"
                                         " device TEXT NOT NULL)";

// The name serves both to create the index and to test for its presence. Changing `on` under an
// existing name has no effect on a database that already has that index; a new name is needed.
struct IndexDef {
    const char* name;
    const char* on;
};

constexpr IndexDef INDEXES[] = {
    {"idx_artist_name", "artists(name)"},
    {"idx_album_name", "albums(name)"},
    {"idx_tracks_title", "tracks(title)"},
    {"idx_tracks_year", "tracks(year)"},
    {"idx_tracks_genre", "tracks(genre)"},
    {"idx_tracks_filetype", "tracks(filetype)"},
    {"idx_tracks_artist", "tracks(artist_id)"},
    {"idx_tracks_album", "tracks(album_id)"},
    {"idx_tracks_favourite", "tracks(is_favourite)"},
    {"idx_tracks_playcount", "tracks(play_count)"},
    {"idx_tracks_dateadded", "tracks(date_added)"},
    {"idx_tracks_lastplayed", "tracks(last_played)"},
    {"idx_tracks_fingerprint", "tracks(audio_fingerprint)"},
    // Every table load reads the few missing tracks: a partial index finds them without a scan.
    {"idx_tracks_missing", "tracks(missing) WHERE missing = 1"},
};

// A file move under way: recorded before the file moves and removed in the transaction that
// stores the new path, so that the next start can tell where the file ended up.
constexpr char CREATE_PENDING_FILE_MOVES[] = "CREATE TABLE IF NOT EXISTS pending_file_moves ("
                                             " track_id INTEGER PRIMARY KEY,"
                                             " old_path TEXT NOT NULL,"
                                             " new_path TEXT NOT NULL)";

// The steps from one layout of the file to the next, run in order on a file whose
// user_version is below theirs.
struct Migration {
    int version;
    const char* sql;
    // A step that adds a column names it, so that a file that has it already skips the step.
    const char* table = nullptr;
    const char* column = nullptr;
};

constexpr Migration MIGRATIONS[] = {
    // The UNIQUE(filepath) constraint already keeps an index of the paths: a second one only
    // doubled the work of every insert and path change.
    {2, "DROP INDEX IF EXISTS idx_tracks_filepath"},
    {2, CREATE_PENDING_FILE_MOVES},
    // A track whose file is gone while its folder is there is kept, marked missing, until the
    // user removes it; the fingerprint lets a file found elsewhere take its row back.
    {3, "ALTER TABLE tracks ADD COLUMN missing INTEGER NOT NULL DEFAULT 0", "tracks", "missing"},
    {3, "ALTER TABLE tracks ADD COLUMN audio_fingerprint TEXT", "tracks", "audio_fingerprint"},
};

constexpr const char* TABLE_NAMES[] = {
    "artists",           "albums",   "tracks",         "watch_folders",     "playlists",
    "playlist_tracks",   "settings", "paired_devices", "remote_favourites", "folder_devices",
    "pending_file_moves"};

QStringList column_names(const SqliteConnection& connection, const char* table)
{
    Statement info = connection.prepare(QByteArray("PRAGMA table_info(") + table + ");");
    QStringList names;
    while (info.step())
        names.append(info.column_text(1));
    return names;
}

// True when every table, migrated column and index already exists, so that a repeated
// initialize neither writes nor waits for the write lock.
bool schema_is_complete(const SqliteConnection& connection)
{
    Statement master = connection.prepare(
        QByteArrayLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'index')"));
    QSet<QString> present;
    while (master.step())
        present.insert(master.column_text(0));
    for (const char* table : TABLE_NAMES) {
        if (!present.contains(QLatin1String(table)))
            return false;
    }
    for (const IndexDef& index : INDEXES) {
        if (!present.contains(QLatin1String(index.name)))
            return false;
    }
    const QStringList device_columns = column_names(connection, "paired_devices");
    return device_columns.contains(QStringLiteral("is_listener_only")) &&
           device_columns.contains(QStringLiteral("peer_public_key")) &&
           device_columns.contains(QStringLiteral("may_change_library")) &&
           column_names(connection, "tracks").contains(QStringLiteral("date_added")) &&
           internal::schema_version(connection) == SCHEMA_VERSION;
}

// In write-ahead log mode readers never wait for a writer, and a writer waits only for another
// writer. The mode is kept in the file, so it is switched once.
void use_write_ahead_log(const SqliteConnection& connection)
{
    Statement mode = connection.prepare(QByteArrayLiteral("PRAGMA journal_mode"));
    if (mode.scalar()
            .value_or(QVariant())
            .toString()
            .compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        return;
    mode = connection.prepare(QByteArrayLiteral("PRAGMA journal_mode = WAL"));
    mode.run();
}

void migrate_paired_devices(const SqliteConnection& connection)
{
    const QStringList columns = column_names(connection, "paired_devices");
    if (!columns.contains(QStringLiteral("is_listener_only"))) {
        connection.exec("ALTER TABLE paired_devices ADD COLUMN is_listener_only INTEGER DEFAULT 0");
        connection
            .prepare(QByteArrayLiteral(
                "UPDATE paired_devices SET is_listener_only = 1 WHERE peer_device_name = ?"))
            .bind_text(1, QString::fromLatin1(WEB_COMPANION_NAME))
            .run();
    }
    // The key each peer proved at pairing; pairs made before peers had keys have none and are
    // confirmed again.
    if (!columns.contains(QStringLiteral("peer_public_key")))
        connection.exec("ALTER TABLE paired_devices ADD COLUMN peer_public_key TEXT");
    // Whether the peer may change this library. The one flag that came before meant both "has no
    // library" and "may not change mine": the full installations it let write keep that right.
    if (!columns.contains(QStringLiteral("may_change_library"))) {
        connection.exec(
            "ALTER TABLE paired_devices ADD COLUMN may_change_library INTEGER DEFAULT 0");
        connection.exec("UPDATE paired_devices SET may_change_library = 1"
                        " WHERE COALESCE(is_listener_only, 0) = 0");
    }
}

// New databases pass through here too, with no rows to fill. In an old one a track with
// modified_time 1700000000 gets that same value as date_added, and a track whose modified_time is
// NULL gets the current time.
void migrate_tracks(const SqliteConnection& connection)
{
    if (column_names(connection, "tracks").contains(QStringLiteral("date_added")))
        return;
    connection.exec("ALTER TABLE tracks ADD COLUMN date_added REAL");
    connection
        .prepare(QByteArrayLiteral("UPDATE tracks SET date_added = COALESCE(modified_time, ?)"
                                   " WHERE date_added IS NULL"))
        .bind(1, internal::now_seconds())
        .run();
}

// Copies the legacy file to `target` under a temporary name first, so that a failed copy never
// leaves a partial library.db behind; its modification and access times are kept.
void copy_legacy_database(const QString& legacy, const QString& target)
{
    // Times are taken before reading, which may itself update the access time.
    const QFileInfo info(legacy);
    const QDateTime modified = info.lastModified();
    const QDateTime accessed = info.lastRead();
    QFile source(legacy);
    if (!source.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("Could not read %1: %2")
                             .arg(legacy, source.errorString())
                             .toStdString());
    // Created beside the target so that the final rename stays on one volume. The X's are replaced
    // by a unique suffix, which keeps simultaneous copies apart, and the file is removed
    // automatically if an exception leaves this function.
    QTemporaryFile copy(target + QStringLiteral(".XXXXXX"));
    if (!copy.open())
        throw StoreError(QStringLiteral("Could not create %1: %2")
                             .arg(copy.fileTemplate(), copy.errorString())
                             .toStdString());
    // One mebibyte at a time, so memory use does not grow with the library: a file of 2.5 MiB
    // takes three reads.
    constexpr qint64 CHUNK_BYTES = 1 << 20;
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(CHUNK_BYTES);
        // An empty read counts as a failure only when the file reports an error; otherwise atEnd()
        // decides whether to go on.
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            throw StoreError(source.errorString().toStdString());
        if (copy.write(chunk) != chunk.size())
            throw StoreError(copy.errorString().toStdString());
    }
    // Pushes buffered bytes out now, so that a full disk is reported before the file takes its
    // final name.
    if (!copy.flush())
        throw StoreError(copy.errorString().toStdString());
    copy.setPermissions(source.permissions());
    // Times are set after the last write, because a later write would move the modification time
    // again.
    copy.setFileTime(modified, QFileDevice::FileModificationTime);
    copy.setFileTime(accessed, QFileDevice::FileAccessTime);
    copy.close();
    // The rename refuses to replace an existing file. If another thread's copy got there first,
    // that one stands, and this temporary file is deleted on return.
    if (copy.rename(target)) {
        copy.setAutoRemove(false); // the file now is library.db
        return;
    }
    if (!QFileInfo::exists(target)) // another thread may have seeded it first
        throw StoreError(QStringLiteral("Could not create %1: %2")
                             .arg(target, copy.errorString())
                             .toStdString());
}

QString setting_text(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Float:
        return QString::number(value.toFloat(), 'g', QLocale::FloatingPointShortest);
    default:
        return value.toString();
    }
}

// The result has 36 characters: lowercase hexadecimal digits and hyphens, without braces.
QString new_device_uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Kept connections: each thread keeps the connection its first store call opened and reuses it
// for every later call on the same file, so that a call pays neither the open nor the
// checkpoint and log deletion of closing the last connection. The log is copied into the file by
// SQLite's own automatic checkpoint once it passes its default size.
constexpr char KEPT_CONNECTION_PRAGMAS[] =
    "PRAGMA cache_size = -2000; PRAGMA wal_autocheckpoint = 1000";

// The file a connection opened, so that a file replaced under the same name (a library set
// aside and started again) is not read through a connection to the old one.
struct FileKey {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileKey&) const = default;
};

std::optional<FileKey> file_key(const QString& path)
{
    QT_STATBUF status;
    if (QT_STAT(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileKey{quint64(status.st_dev), quint64(status.st_ino)};
}

// Raised when a library is set aside, so that every thread opens the new file afresh.
std::atomic<quint64> kept_generation{0};

struct KeptConnection {
    QString data_root; // LOCALAPPDATA when the connection opened
    QString path;
    SqliteConnection::Access access = SqliteConnection::Access::ReadWrite;
    FileKey file;
    quint64 generation = 0;
    std::optional<SqliteConnection> connection;

    KeptConnection() = default;
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;
    ~KeptConnection() = default; // the thread ends: its connection closes
};

KeptConnection& thread_kept_connection()
{
    thread_local KeptConnection kept;
    return kept;
}

// Connections let go of without being closed (see abandon), held open for the rest of the
// process. The list itself is never freed, so that it outlives every thread's kept connection.
std::vector<std::unique_ptr<SqliteConnection>>& abandoned_connections()
{
    static auto* list = new std::vector<std::unique_ptr<SqliteConnection>>;
    return *list;
}
QMutex abandoned_mutex;

// Lets go of a connection whose file was replaced without closing it: SQLite would take the old
// file for one nobody else has open and delete its log by name, which now is the new file's log.
void abandon(KeptConnection& kept)
{
    if (kept.connection) {
        QMutexLocker lock(&abandoned_mutex);
        abandoned_connections().push_back(
            std::make_unique<SqliteConnection>(std::move(*kept.connection)));
    }
    kept.connection.reset();
}

std::optional<SqliteConnection> kept_connection(const QString& path,
                                                SqliteConnection::Access access)
{
    KeptConnection& kept = thread_kept_connection();
    if (!kept.connection)
        return std::nullopt;
    if (kept.path != path) {
        kept.connection.reset(); // another library (another data folder): closed normally
        return std::nullopt;
    }
    const std::optional<FileKey> file = file_key(path);
    if (!file || *file != kept.file) {
        abandon(kept);
        return std::nullopt;
    }
    if (kept.generation != kept_generation.load() || kept.access != access) {
        kept.connection.reset(); // the same file, opened anew: closed normally
        return std::nullopt;
    }
    return kept.connection->share();
}

void keep_connection(const QString& path, SqliteConnection::Access access,
                     const SqliteConnection& connection)
{
    const std::optional<FileKey> file = file_key(path);
    if (!file)
        return;
    KeptConnection& kept = thread_kept_connection();
    if (kept.connection)
        abandon(kept);
    kept.path = path;
    kept.access = access;
    kept.file = *file;
    kept.generation = kept_generation.load();
    kept.connection = connection.share();
}

} // namespace

namespace internal {

// Seconds since the Unix epoch with a fraction down to microseconds: 1700000000250000 microseconds
// give 1700000000.25. It follows the system clock, so it can step backwards when that clock is
// set; do not use it to measure intervals.
double now_seconds()
{
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    return double(duration_cast<microseconds>(since_epoch).count()) / 1e6;
}

} // namespace internal

// An unset and an empty LOCALAPPDATA are treated alike: both lead to a hidden, lowercase folder in
// the home directory, so a home of /home/me and an APP_NAME of Foo would give /home/me/.foo.
// mkpath() also succeeds when the folder exists, which makes repeated calls harmless.
QString get_app_data_dir()
{
    const QString local_app_data = qEnvironmentVariable(LOCAL_APP_DATA_VARIABLE);
    const QString folder = local_app_data.isEmpty()
                               ? QDir::homePath() + QStringLiteral("/.") + APP_NAME.toLower()
                               : local_app_data + QLatin1Char('/') + APP_NAME;
    if (!QDir().mkpath(folder))
        throw StoreError(
            QStringLiteral("Could not create the data folder %1").arg(folder).toStdString());
    return QDir::toNativeSeparators(folder);
}

QString legacy_database_path()
{
    // Qt keeps the program's path the first time it is asked, without a lock: two workers asking
    // at once would each make that cache, and one of them would be lost.
    static QMutex asking;
    const QMutexLocker lock(&asking);
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + DB_NAME;
}

QString get_database_path()
{
    return internal::resolve_database_path(legacy_database_path());
}

// A database already in the data folder wins, so the legacy file is considered only while there is
// none. Asking for the path can thus copy a whole file, and the legacy file itself stays where it
// is. With neither present, the returned path names a file that does not exist yet.
QString internal::resolve_database_path(const QString& legacy)
{
    const QString path = get_app_data_dir() + QDir::separator() + DB_NAME;
    if (QFileInfo::exists(path))
        return path;
    const QFileInfo legacy_info(legacy);
    if (legacy_info.isFile() &&
        legacy_info.absoluteFilePath() != QFileInfo(path).absoluteFilePath())
        copy_legacy_database(legacy, path);
    return path;
}

SqliteConnection get_connection()
{
    // The data folder follows LOCALAPPDATA: while it stays, the kept connection's path is the
    // path, and its file's identity (checked below) tells whether the file is still there.
    const QString data_root = qEnvironmentVariable(LOCAL_APP_DATA_VARIABLE);
    KeptConnection& kept = thread_kept_connection();
    const QString path =
        kept.connection && kept.data_root == data_root ? kept.path : get_database_path();
    const SqliteConnection::Access access = internal::is_read_only_path(path)
                                                ? SqliteConnection::Access::ReadOnly
                                                : SqliteConnection::Access::ReadWrite;
    if (const std::optional<SqliteConnection> kept = kept_connection(path, access))
        return kept->share();
    SqliteConnection connection(path, BUSY_TIMEOUT_MS, access);
    // Searches and orders of names need them on whichever connection runs the query.
    sql_text_functions::register_on(connection.handle());
    connection.exec_setting(KEPT_CONNECTION_PRAGMAS);
    keep_connection(path, access, connection);
    kept.data_root = data_root;
    return connection;
}

void internal::restore_kept_settings(const SqliteConnection& connection)
{
    connection.exec_setting(KEPT_CONNECTION_PRAGMAS);
}

void forget_kept_connections()
{
    kept_generation.fetch_add(1);
    KeptConnection& kept = thread_kept_connection();
    kept.connection.reset();
    kept.path.clear();
}

namespace {
bool is_track_index(const IndexDef& index)
{
    return QByteArray(index.on).startsWith("tracks(");
}

QByteArray create_index_sql(const IndexDef& index)
{
    return QByteArray("CREATE INDEX IF NOT EXISTS ") + index.name + " ON " + index.on;
}
} // namespace

DeferredTrackIndexes::DeferredTrackIndexes(int expected_tracks, int min_tracks)
{
    if (expected_tracks < min_tracks || is_read_only())
        return;
    const SqliteConnection connection = get_connection();
    Transaction transaction(connection);
    if (connection.prepare(QByteArrayLiteral("SELECT 1 FROM tracks LIMIT 1")).scalar())
        return;
    for (const IndexDef& index : INDEXES) {
        if (is_track_index(index))
            connection.exec((QByteArray("DROP INDEX IF EXISTS ") + index.name).constData());
    }
    transaction.commit();
    _deferred = true;
}

DeferredTrackIndexes::~DeferredTrackIndexes()
{
    try {
        build();
    } catch (const std::exception&) {
        // initialize() builds what is missing.
    }
}

void DeferredTrackIndexes::build()
{
    if (!_deferred)
        return;
    const SqliteConnection connection = get_connection();
    for (const IndexDef& index : INDEXES) {
        if (is_track_index(index))
            connection.exec(create_index_sql(index).constData());
    }
    _deferred = false;
}

namespace {
thread_local EditBatch* active_batch = nullptr;
const QByteArray BEGIN_ITEM = QByteArrayLiteral("SAVEPOINT batch_item");
const QByteArray KEEP_ITEM = QByteArrayLiteral("RELEASE batch_item");
const QByteArray DROP_ITEM = QByteArrayLiteral("ROLLBACK TO batch_item");

qint64 monotonic_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

EditBatch::EditBatch()
{
    if (!active_batch)
        active_batch = this;
}

EditBatch::~EditBatch()
{
    try {
        if (_in_item)
            end_item(false);
        commit();
    } catch (const std::exception&) {
        // Rolled back when the connection goes; the caller that cares called commit() itself.
    }
    if (active_batch == this)
        active_batch = nullptr;
}

void EditBatch::_begin_transaction()
{
    if (!_connection)
        _connection = get_connection();
    if (sqlite3_get_autocommit(_connection->handle()) == 0)
        return;
    _connection->exec("BEGIN IMMEDIATE");
    _transaction_start_ms = monotonic_ms();
    _lock_waits = SqliteConnection::lock_waits_begun();
}

bool EditBatch::_due() const
{
    return monotonic_ms() - _transaction_start_ms >= EDIT_BATCH_MS ||
           SqliteConnection::lock_waits_begun() != _lock_waits;
}

void EditBatch::begin_item()
{
    if (active_batch != this)
        return;
    _begin_transaction();
    _connection->prepare(BEGIN_ITEM).run();
    _in_item = true;
}

void EditBatch::end_item(bool succeeded)
{
    if (!_in_item)
        return;
    _in_item = false;
    if (sqlite3_get_autocommit(_connection->handle()) != 0)
        return; // SQLite rolled the transaction back itself (a full disk, say)
    if (!succeeded)
        _connection->prepare(DROP_ITEM).run();
    _connection->prepare(KEEP_ITEM).run();
    if (_due())
        commit();
}

void EditBatch::commit()
{
    if (!_connection || sqlite3_get_autocommit(_connection->handle()) != 0)
        return;
    const bool in_item = _in_item;
    if (in_item)
        _connection->prepare(KEEP_ITEM).run();
    _in_item = false;
    _connection->exec("COMMIT");
    if (in_item) {
        _begin_transaction();
        _connection->prepare(BEGIN_ITEM).run();
        _in_item = true;
    }
}

bool EditBatch::has_pending() const
{
    return _connection && sqlite3_get_autocommit(_connection->handle()) == 0;
}

void EditBatch::commit_active()
{
    if (active_batch)
        active_batch->commit();
}

namespace {

void create_or_migrate(const QString& path)
{
    const SqliteConnection connection(path, BUSY_TIMEOUT_MS);
    connection.exec("PRAGMA foreign_keys = ON;");
    use_write_ahead_log(connection);
    if (schema_is_complete(connection))
        return;
    Transaction transaction(connection);
    for (const char* create : CREATE_TABLES)
        connection.exec(create);
    migrate_paired_devices(connection);
    migrate_tracks(connection);
    connection.exec(CREATE_REMOTE_FAVOURITES);
    connection.exec(CREATE_FOLDER_DEVICES);
    const int version = internal::schema_version(connection);
    for (const Migration& migration : MIGRATIONS) {
        if (migration.version <= version ||
            (migration.column &&
             column_names(connection, migration.table).contains(QLatin1String(migration.column))))
            continue;
        connection.exec(migration.sql);
    }
    for (const IndexDef& index : INDEXES)
        connection.exec(create_index_sql(index).constData());
    connection.exec(
        QByteArray("PRAGMA user_version = " + QByteArray::number(SCHEMA_VERSION)).constData());
    transaction.commit();
}

} // namespace

void initialize()
{
    const QString path = get_database_path();
    if (internal::written_by_newer_release(path))
        return;
    create_or_migrate(path);
    // File moves a killed run left recorded are settled once per process, before anything of
    // this run moves a file.
    static QMutex settled_mutex;
    static QSet<QString> settled;
    const QMutexLocker lock(&settled_mutex);
    if (!settled.contains(path)) {
        settle_file_moves();
        settled.insert(path);
    }
}

// The default applies when the query yields no value. Settings are stored as text, so callers
// convert what they get: a saved true is held as "1".
QVariant get_setting(const QString& key, const QVariant& default_value)
{
    const SqliteConnection connection = get_connection();
    Statement select =
        connection.prepare(QByteArrayLiteral("SELECT value FROM settings WHERE key = ?"));
    select.bind_text(1, key);
    return select.scalar().value_or(default_value);
}

// A single upsert replaces the value without a separate read, so two writers of a new key cannot
// collide on the primary key.
void set_setting(const QString& key, const QVariant& value)
{
    const SqliteConnection connection = get_connection();
    Statement upsert = connection.prepare(
        QByteArrayLiteral("INSERT INTO settings (key, value) VALUES (?, ?)"
                          " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    upsert.bind_text(1, key);
    // A null value is stored as SQL NULL, distinct from empty text; the key's row remains.
    if (value.isNull())
        upsert.bind(2, QVariant());
    else
        upsert.bind_text(2, setting_text(value));
    upsert.run();
}

QString get_or_create_device_uuid()
{
    // The static is created once per process, so repeated calls agree on it. A UUID already stored
    // in the library still takes precedence.
    if (is_read_only()) {
        // The identity of a library that cannot be written lasts for this run only.
        static const QString session_uuid = new_device_uuid();
        const QString stored = get_setting(QStringLiteral("device_uuid")).toString();
        return stored.isEmpty() ? session_uuid : stored;
    }
    const SqliteConnection connection = get_connection();
    Statement select = connection.prepare(
        QByteArrayLiteral("SELECT value FROM settings WHERE key = 'device_uuid'"));
    // The prepared statement can run twice, before and inside the transaction, and has to be reset
    // before it can be executed again. A missing row, a NULL and an empty text all come out as an
    // empty string.
    const auto stored_uuid = [&select] {
        select.reset();
        return select.scalar().value_or(QVariant()).toString();
    };
    // The usual case ends here, without asking for the write lock.
    if (const QString stored = stored_uuid(); !stored.isEmpty())
        return stored;
    // Read again under the write lock, so that two first calls agree on one UUID.
    Transaction transaction(connection);
    if (const QString stored = stored_uuid(); !stored.isEmpty())
        return stored;
    // Reached when no usable UUID is stored, which includes a row holding NULL or empty text. A
    // plain INSERT would fail on that row's key, hence the conflict clause.
    const QString uuid = new_device_uuid();
    connection
        .prepare(QByteArrayLiteral("INSERT INTO settings (key, value) VALUES ('device_uuid', ?)"
                                   " ON CONFLICT(key) DO UPDATE SET value = excluded.value"))
        .bind_text(1, uuid)
        .run();
    transaction.commit();
    return uuid;
}

device_key::KeyPair get_or_create_device_key()
{
    static const QString key_setting = QStringLiteral("device_private_key");
    const auto stored_key = [] {
        const QString stored = get_setting(key_setting).toString();
        if (stored.isEmpty())
            return device_key::KeyPair{};
        const QByteArray private_key =
            device_key::from_base64url(internal::unprotect_token(stored));
        return device_key::KeyPair{private_key, device_key::public_key_of(private_key)};
    };
    if (is_read_only()) {
        static const device_key::KeyPair session_key = device_key::generate();
        const device_key::KeyPair stored = stored_key();
        return stored.public_key.isEmpty() ? session_key : stored;
    }
    if (const device_key::KeyPair stored = stored_key(); !stored.public_key.isEmpty())
        return stored;
    // Made and stored under the write lock, so that two first calls agree on one key.
    const SqliteConnection connection = get_connection();
    Transaction transaction(connection);
    Statement select = connection.prepare(
        QByteArrayLiteral("SELECT value FROM settings WHERE key = 'device_private_key'"));
    if (const QString stored = select.scalar().value_or(QVariant()).toString(); !stored.isEmpty()) {
        const QByteArray private_key =
            device_key::from_base64url(internal::unprotect_token(stored));
        if (const QByteArray public_key = device_key::public_key_of(private_key);
            !public_key.isEmpty())
            return {private_key, public_key};
    }
    const device_key::KeyPair made = device_key::generate();
    connection
        .prepare(
            QByteArrayLiteral("INSERT INTO settings (key, value) VALUES ('device_private_key', ?)"
                              " ON CONFLICT(key) DO UPDATE SET value = excluded.value"))
        .bind_text(1, internal::protect_token(device_key::to_base64url(made.private_key)))
        .run();
    transaction.commit();
    return made;
}

} // namespace database
