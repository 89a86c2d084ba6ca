// The write operations over the library: storing scanned tracks, favourites (local and of a
// peer's tracks), play and skip counts, tag edits, new paths, deleting tracks, playlists and
// watched folders. Each runs on its own connection in one transaction.
#include "core/path_utils.h"
#include "library/store/database.h"
#include "library/store/database_internal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <optional>
#include <type_traits>

namespace database {

namespace {

// These keys must be present, but presence is all that is asked of filename and title, whose
// values may be null.
constexpr const char* REQUIRED_RECORD_KEYS[] = {"filepath", "filename", "artist", "album", "title"};
// Record keys that name a row in a NOT NULL column, so a null value could not be stored.
constexpr const char* NON_NULL_RECORD_KEYS[] = {"filepath", "artist", "album"};
// Fields of update_track_fields stored as given; `artist` and `album` are resolved to ids.
constexpr const char* PLAIN_EDIT_FIELDS[] = {"title", "track_number", "disc_number", "year",
                                             "genre"};
// A larger page cache lets a scan batch, with its many index updates, stay in memory until
// its commit instead of spilling pages half-way. The batch copies the log into the file itself,
// at its commits, once the log has grown past 80 MB: every commit of a batch rewrites the index
// pages it touched, and a checkpoint copies each page once however often it was rewritten
// since the last one, so a rare checkpoint writes and syncs far less than a frequent one.
constexpr char BATCH_CONNECTION_PRAGMAS[] =
    "PRAGMA cache_size = -65536; PRAGMA wal_autocheckpoint = 20000";
// A scan's batch is stored in transactions no longer than this, so that another writer (a play
// count from the audio thread, a favourite from the window) never waits behind a whole folder.
// A writer of this process that starts waiting ends the transaction at once; the bound is for
// other processes. Each commit rewrites the index pages the transaction touched, so longer
// transactions store a batch much faster.
constexpr qint64 BATCH_TRANSACTION_MS = 250;
// Between two of them the batch pauses long enough for a waiting writer's next look at the lock.
constexpr unsigned long BATCH_PAUSE_MS = 1;

// Looks at the whole list before insert_tracks writes anything, so one bad record rejects the call
// with nothing stored. Messages count from 1: the record at index 0 is reported as record 1.
void check_records(const QList<ScannedTrack>& records)
{
    for (qsizetype i = 0; i < records.size(); ++i) {
        const ScannedTrack& record = records[i];
        for (const char* key : REQUIRED_RECORD_KEYS) {
            if (!record.contains(QLatin1String(key)))
                throw InvalidArgument("scanned track record " + std::to_string(i + 1) + " has no " +
                                      key);
        }
        for (const char* key : NON_NULL_RECORD_KEYS) {
            if (record.value(QLatin1String(key)).isNull())
                throw InvalidArgument("scanned track record " + std::to_string(i + 1) + " has no " +
                                      key + " value");
        }
    }
}

// Inserts the artist unless that exact name exists and gives its id.
qint64 resolve_artist(const SqliteConnection& connection, Statement& insert, Statement& select,
                      const QVariant& name)
{
    // Both statements are reused from call to call, and SQLite refuses new values on a statement
    // that has been stepped and not reset.
    insert.reset();
    insert.bind(1, name).run();
    // One changed row means the insert took place. When the name was there already the count is 0,
    // and last_insert_rowid() would still give the id of some earlier insert, so the id has to be
    // selected.
    if (connection.changes() == 1)
        return connection.last_insert_rowid();
    select.reset();
    select.bind(1, name);
    // OR IGNORE also skips a row that breaks a NOT NULL rule, and "name = NULL" matches nothing,
    // so a null name would end here. check_records and update_track_fields turn null names away
    // beforehand.
    if (!select.step())
        throw StoreError("artist row missing after insert");
    return select.column_int64(0);
}

// An album is told apart by name and artist together: "Greatest Hits" of artist 3 and of artist 8
// are two keys and two rows.
struct AlbumKey {
    QString name;
    qint64 artist_id;
    bool operator==(const AlbumKey&) const = default;
};

// Must cover no field that operator== leaves out, or equal keys could hash differently and a
// cached album would not be found.
size_t qHash(const AlbumKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.name, key.artist_id);
}

// The statements of one insert_tracks call with the caches private to it.
class TrackBatchWriter {
public:
    // Prepares each statement once for the whole batch. The connection is held by reference and
    // must outlive the writer. The placeholders of the track upsert match the bind numbers 1 to 15
    // in write(), so the two lists have to change together. Its update clause leaves out
    // date_added, the favourite flag and the counts, so scanning a known file again keeps them,
    // while missing goes back to 0.
    explicit TrackBatchWriter(const SqliteConnection& connection)
        : _connection(connection)
        , _insert_artist(connection.prepare(
              QByteArrayLiteral("INSERT OR IGNORE INTO artists (name) VALUES (?)")))
        , _select_artist(
              connection.prepare(QByteArrayLiteral("SELECT id FROM artists WHERE name = ?")))
        , _insert_album(connection.prepare(QByteArrayLiteral(
              "INSERT OR IGNORE INTO albums (name, artist_id, year) VALUES (?, ?, ?)")))
        , _select_album(connection.prepare(
              QByteArrayLiteral("SELECT id FROM albums WHERE name = ? AND artist_id IS ?")))
        , _upsert_track(connection.prepare(QByteArrayLiteral(
              "INSERT INTO tracks (filepath, filename, artist_id, album_id, title, track_number,"
              " disc_number, year, genre, filetype, duration, filesize, modified_time, date_added,"
              " audio_fingerprint)"
              " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
              " ON CONFLICT(filepath) DO UPDATE SET"
              " filename = excluded.filename, artist_id = excluded.artist_id,"
              " album_id = excluded.album_id, title = excluded.title,"
              " track_number = excluded.track_number, disc_number = excluded.disc_number,"
              " year = excluded.year, genre = excluded.genre, filetype = excluded.filetype,"
              " duration = excluded.duration, filesize = excluded.filesize,"
              " modified_time = excluded.modified_time,"
              " audio_fingerprint = excluded.audio_fingerprint, missing = 0")))
        , _reclaim_track(
              connection.prepare(QByteArrayLiteral("UPDATE tracks SET filepath = ? WHERE id = ?")))
    {}

    // Stores one record. The artist comes first because the album lookup needs its id, and both
    // ids must exist before the track row can name them. Runs inside the transaction insert_tracks
    // has open.
    void write(const ScannedTrack& record)
    {
        const QVariant artist = record.value(QStringLiteral("artist"));
        const qint64 artist_id = _artist_id(artist);
        const QVariant album = record.value(QStringLiteral("album"));
        const QVariant year = record.value(QStringLiteral("year"));
        const qint64 album_id = _album_id(album, artist_id, year);

        // A file found under a new path that is a missing track's file takes that row over, so
        // the upsert below updates it and the track keeps its id, favourite, counts and
        // playlists.
        const QVariant reclaimed = record.value(RECLAIMS_TRACK_KEY);
        // Say track 42 is missing at /old/a.flac and the record has the path /new/a.flac and
        // reclaims 42. This update gives row 42 the new path, the upsert then conflicts on that
        // path, and so it refreshes row 42. Run after the upsert, it would clash with the new row
        // already holding the path.
        if (!reclaimed.isNull()) {
            _reclaim_track.reset();
            _reclaim_track.bind(1, record.value(QStringLiteral("filepath")))
                .bind_int64(2, reclaimed.toLongLong())
                .run();
        }

        Statement& upsert = _upsert_track;
        upsert.reset();
        upsert.bind(1, record.value(QStringLiteral("filepath")));
        upsert.bind(2, record.value(QStringLiteral("filename")));
        upsert.bind_int64(3, artist_id);
        upsert.bind_int64(4, album_id);
        upsert.bind(5, record.value(QStringLiteral("title")));
        upsert.bind(6, record.value(QStringLiteral("track_number")));
        upsert.bind(7, record.value(QStringLiteral("disc_number")));
        upsert.bind(8, year);
        upsert.bind(9, record.value(QStringLiteral("genre")));
        upsert.bind(10, record.value(QStringLiteral("filetype")));
        upsert.bind(11, record.value(QStringLiteral("duration")));
        upsert.bind(12, record.value(QStringLiteral("filesize")));
        upsert.bind(13, record.value(QStringLiteral("modified_time")));
        // Counts only for a new row: this is date_added, which the update clause does not copy.
        upsert.bind(14, internal::now_seconds());
        upsert.bind(15, record.value(FINGERPRINT_KEY));
        upsert.run();
    }

private:
    // Asks the database once per distinct name and batch. The id is cached only after
    // resolve_artist has succeeded, so a failure leaves no entry behind.
    qint64 _artist_id(const QVariant& name)
    {
        const QString key = name.toString();
        const auto cached = _artists.constFind(key);
        if (cached != _artists.constEnd())
            return cached.value();
        const qint64 id = resolve_artist(_connection, _insert_artist, _select_artist, name);
        _artists.insert(key, id);
        return id;
    }

    // The year is not part of the key and is written only when the album row is created. If the
    // first track of an album says 1999 and the next 2001, the album keeps 1999, while each track
    // row stores its own year.
    qint64 _album_id(const QVariant& name, qint64 artist_id, const QVariant& year)
    {
        const AlbumKey key{name.toString(), artist_id};
        const auto cached = _albums.constFind(key);
        if (cached != _albums.constEnd())
            return cached.value();
        _insert_album.reset();
        _insert_album.bind(1, name).bind_int64(2, artist_id).bind(3, year).run();
        qint64 id = 0;
        // The same test as in resolve_artist: with 0 changed rows the album existed, and
        // last_insert_rowid() would belong to another insert.
        if (_connection.changes() == 1) {
            id = _connection.last_insert_rowid();
        } else {
            _select_album.reset();
            _select_album.bind(1, name).bind_int64(2, artist_id);
            if (!_select_album.step())
                throw StoreError("album row missing after insert");
            id = _select_album.column_int64(0);
        }
        _albums.insert(key, id);
        return id;
    }

    const SqliteConnection& _connection;
    Statement _insert_artist;
    Statement _select_artist;
    Statement _insert_album;
    Statement _select_album;
    Statement _upsert_track;
    Statement _reclaim_track;
    // For a folder holding 12 tracks of one album, artist and album are looked up for the first
    // track and the other 11 take their ids from these two caches.
    QHash<QString, qint64> _artists;
    QHash<AlbumKey, qint64> _albums;
};

// Runs one data-changing statement with its values on a fresh connection.
void execute(const QByteArray& sql, const QVariantList& values)
{
    // A statement that matches no row is no error and the count is not handed back, so a call such
    // as register_play with an unknown id simply does nothing.
    const SqliteConnection connection = get_connection();
    connection.prepare(sql).bind_all(values).run();
}

// Runs one statement per id in one transaction; `bind` binds the statement for an id.
template <typename Bind>
void for_each_in_transaction(const QByteArray& sql, const QList<qint64>& ids, const Bind& bind)
{
    // Returns before a transaction is opened, so an empty list never waits for the write lock.
    if (ids.isEmpty())
        return;
    const SqliteConnection connection = get_connection();
    Transaction transaction(connection);
    Statement statement = connection.prepare(sql);
    for (const qint64 id : ids) {
        // Has to come before bind, which sets values on the same statement each round. The
        // callback only binds; running the statement is left to this loop.
        statement.reset();
        bind(statement, id);
        statement.run();
    }
    // Reached only when every id went through. An exception on the way skips the commit for the
    // whole list.
    transaction.commit();
}

// Opens no transaction of its own; create_playlist and add_tracks_to_playlist each hold one around
// it. OR IGNORE passes over a pair that breaks a uniqueness rule, so one track already in the
// playlist does not fail the rest.
void insert_playlist_tracks(const SqliteConnection& connection, qint64 playlist_id,
                            const QList<qint64>& track_ids)
{
    Statement insert = connection.prepare(QByteArrayLiteral(
        "INSERT OR IGNORE INTO playlist_tracks (playlist_id, track_id) VALUES (?, ?)"));
    for (const qint64 track_id : track_ids) {
        insert.reset();
        insert.bind_int64(1, playlist_id).bind_int64(2, track_id).run();
    }
}

// Reads all rows before returning, so no read is open while the caller works with the ids. No
// match gives an empty list.
QList<qint64> id_list(const QByteArray& sql, const QVariantList& values = {})
{
    const SqliteConnection connection = get_connection();
    Statement select = connection.prepare(sql);
    select.bind_all(values);
    QList<qint64> ids;
    while (select.step())
        ids.append(select.column_int64(0));
    return ids;
}

// Every row of `sql` as a pair of its first column (an id or a text) and its second, a text.
template <typename Key> QList<std::pair<Key, QString>> keyed_texts(const QByteArray& sql)
{
    const SqliteConnection connection = get_connection();
    Statement select = connection.prepare(sql);
    QList<std::pair<Key, QString>> pairs;
    while (select.step()) {
        // Must be decided at compile time: only one branch builds a pair that fits Key, and the
        // other would not compile for it.
        if constexpr (std::is_same_v<Key, qint64>)
            pairs.append({select.column_int64(0), select.column_text(1)});
        else
            pairs.append({select.column_text(0), select.column_text(1)});
    }
    return pairs;
}

QList<std::pair<qint64, QString>> id_text_pairs(const QByteArray& sql)
{
    return keyed_texts<qint64>(sql);
}

// Gives one folder one spelling, because the tables compare paths as text: "/music/rock/../jazz/"
// becomes "/music/jazz", and on Windows the separators become backslashes. A relative path stays
// relative and letter case is kept. Each function here that stores a folder path goes through
// this.
QString normalised_folder_path(const QString& folder_path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(folder_path));
}

} // namespace

// Checks all records first and then stores them in a row of short transactions. If a later record
// throws, the transactions committed before it stay stored, and scanning again updates those rows
// through the upsert.
void insert_tracks(const QList<ScannedTrack>& records, const ProgressCallback& progress)
{
    check_records(records);
    if (records.isEmpty())
        return;
    const SqliteConnection connection = get_connection();
    // A negative cache_size counts KiB, so 65536 is 64 MiB. The checkpoint limit counts pages:
    // 20000 of SQLite's default 4096 bytes are about 80 MB.
    connection.exec(BATCH_CONNECTION_PRAGMAS);
    // The connection is kept for the thread's later calls, which get its usual settings back.
    const struct Restore {
        const SqliteConnection& connection;
        // Runs on every way out, exceptions included. Locals are destroyed in reverse order, so
        // the open transaction and the writer's statements, declared further down, are gone by
        // then, while the connection, declared above, still exists.
        ~Restore()
        {
            // A destructor that throws ends the program, so a failure to restore the settings is
            // swallowed here.
            try {
                internal::restore_kept_settings(connection);
            } catch (const StoreError&) {
            }
        }
    } restore{connection};
    TrackBatchWriter writer(connection);
    const int total = int(records.size());
    // Empty between two transactions. The next record opens a new one, so no lock is held during
    // the pause.
    std::optional<Transaction> transaction;
    QElapsedTimer transaction_time;
    quint64 lock_waits = 0;
    for (int current = 1; current <= total; ++current) {
        if (!transaction) {
            transaction.emplace(connection);
            transaction_time.start();
            // Remembers how many lock waits had begun when this transaction started; any other
            // value later means a writer of this process has started to wait since.
            lock_waits = SqliteConnection::lock_waits_begun();
        }
        writer.write(records[current - 1]);
        // Tested after a record is written, so each transaction stores at least one and the batch
        // moves on even if writers keep waiting. With 1 ms per record and nobody waiting, 1000
        // records take about four transactions of some 250 each. The last record always commits,
        // whatever the time.
        if (current == total || transaction_time.elapsed() >= BATCH_TRANSACTION_MS ||
            SqliteConnection::lock_waits_begun() != lock_waits) {
            transaction->commit();
            transaction.reset();
            // After the last record there is nothing to hold back, so the call returns without a
            // pause.
            if (current < total)
                QThread::msleep(BATCH_PAUSE_MS);
        }
        // Runs on the calling thread after each record, counting from 1 to total. It may come
        // while the record's transaction is still open, so a reported record need not be committed
        // yet.
        if (progress)
            progress(current, total);
    }
}

// Both lists are applied in one transaction, so a reader never sees one without the other. The
// condition "missing IS NOT ?" leaves out rows that already hold the flag, which saves writing
// them again, and unlike "<>" it also matches a row where the flag is NULL.
void set_missing(const QList<qint64>& missing, const QList<qint64>& present)
{
    if (missing.isEmpty() && present.isEmpty())
        return;
    const SqliteConnection connection = get_connection();
    Transaction transaction(connection);
    Statement update = connection.prepare(
        QByteArrayLiteral("UPDATE tracks SET missing = ? WHERE id = ? AND missing IS NOT ?"));
    // The pairs hold pointers so the lists are not copied. Present ids come second, so an id in
    // both lists ends up as present.
    for (const auto& [ids, flag] : {std::pair{&missing, 1}, std::pair{&present, 0}}) {
        for (const qint64 id : *ids) {
            update.reset();
            update.bind_int64(1, flag).bind_int64(2, id).bind_int64(3, flag).run();
        }
    }
    transaction.commit();
}

// All fingerprints are stored in one transaction, which costs one commit instead of one per track.
// An id without a row changes nothing.
void set_fingerprints(const QHash<qint64, QString>& fingerprints)
{
    if (fingerprints.isEmpty())
        return;
    const SqliteConnection connection = get_connection();
    Transaction transaction(connection);
    Statement update = connection.prepare(
        QByteArrayLiteral("UPDATE tracks SET audio_fingerprint = ? WHERE id = ?"));
    for (auto it = fingerprints.cbegin(); it != fingerprints.cend(); ++it) {
        update.reset();
        update.bind_text(1, it.value()).bind_int64(2, it.key()).run();
    }
    transaction.commit();
}

void set_favourite(qint64 track_id, bool favourite)
{
    set_favourites({track_id}, favourite);
}

// The whole selection changes in one transaction; set_favourite passes its single id through here
// as well.
void set_favourites(const QList<qint64>& track_ids, bool favourite)
{
    for_each_in_transaction("UPDATE tracks SET is_favourite = ? WHERE id = ?", track_ids,
                            [favourite](Statement& update, qint64 id) {
                                update.bind_int64(1, favourite ? 1 : 0).bind_int64(2, id);
                            });
}

bool get_favourite(qint64 track_id)
{
    const SqliteConnection connection = get_connection();
    Statement select =
        connection.prepare(QByteArrayLiteral("SELECT is_favourite FROM tracks WHERE id = ?"));
    select.bind_int64(1, track_id);
    // The column may be read only when step() found a row, so the order matters. An unknown track
    // counts as not a favourite.
    return select.step() && select.column_int64(0) == 1;
}

QList<qint64> get_favourite_ids()
{
    return id_list("SELECT id FROM tracks WHERE is_favourite = 1 ORDER BY id ASC");
}

void set_remote_favourite(const QString& peer_uuid, qint64 remote_track_id, bool favourite)
{
    set_remote_favourites(peer_uuid, {remote_track_id}, favourite);
}

// A peer's track has no row in tracks to carry a flag, so the favourite is the presence of a row
// in remote_favourites: setting inserts it, clearing deletes it. Both statements take the uuid
// first and the track id second, which lets one callback bind either.
void set_remote_favourites(const QString& peer_uuid, const QList<qint64>& remote_track_ids,
                           bool favourite)
{
    const QByteArray sql =
        favourite ? QByteArrayLiteral("INSERT OR IGNORE INTO remote_favourites"
                                      " (peer_device_uuid, remote_track_id) VALUES (?, ?)")
                  : QByteArrayLiteral("DELETE FROM remote_favourites"
                                      " WHERE peer_device_uuid = ? AND remote_track_id = ?");
    for_each_in_transaction(sql, remote_track_ids, [&peer_uuid](Statement& statement, qint64 id) {
        statement.bind_text(1, peer_uuid).bind_int64(2, id);
    });
}

// The query yields a 1 per matching row, so only whether the list is empty matters, not its
// values.
bool get_remote_favourite(const QString& peer_uuid, qint64 remote_track_id)
{
    return !id_list("SELECT 1 FROM remote_favourites"
                    " WHERE peer_device_uuid = ? AND remote_track_id = ?",
                    {peer_uuid, remote_track_id})
                .isEmpty();
}

// Returned as a set for quick membership tests; the ids carry no order, unlike those of
// get_favourite_ids.
QSet<qint64> get_remote_favourite_ids(const QString& peer_uuid)
{
    const QList<qint64> ids = id_list(
        "SELECT remote_track_id FROM remote_favourites WHERE peer_device_uuid = ?", {peer_uuid});
    return QSet<qint64>(ids.begin(), ids.end());
}

// The addition is done inside the statement. Reading the count first and writing it back could
// lose a play counted on another connection in between.
void register_play(qint64 track_id)
{
    execute("UPDATE tracks SET play_count = play_count + 1, last_played = ? WHERE id = ?",
            {internal::now_seconds(), track_id});
}

// Leaves last_played alone, since a skipped track does not count as played.
void register_skip(qint64 track_id)
{
    execute("UPDATE tracks SET skip_count = skip_count + 1 WHERE id = ?", {track_id});
}

// Builds one UPDATE from the fields given. Plain fields become assignments directly, while artist
// and album are first turned into ids, creating their rows if needed. Keys outside these are
// ignored. New artist and album rows and the track's update share one transaction, so a failure
// does not leave an artist behind without the edit it was made for.
void update_track_fields(qint64 track_id, const QVariantMap& fields)
{
    const QString artist_key = QStringLiteral("artist");
    const QString album_key = QStringLiteral("album");
    const bool has_artist = fields.contains(artist_key);
    const bool has_album = fields.contains(album_key);
    // Checked before the transaction opens, because a null name cannot be resolved to a row.
    if ((has_artist && fields.value(artist_key).isNull()) ||
        (has_album && fields.value(album_key).isNull()))
        throw InvalidArgument("an artist or album name cannot be null");

    QStringList assignments;
    QVariantList values;
    for (const char* field : PLAIN_EDIT_FIELDS) {
        const auto found = fields.constFind(QLatin1String(field));
        if (found != fields.constEnd()) {
            // The field name goes into the SQL as a column name. It comes from the fixed list,
            // never from the caller's map, whose contents are only bound as values.
            assignments.append(QLatin1String(field) + QStringLiteral(" = ?"));
            values.append(found.value());
        }
    }
    // Without this, an UPDATE with an empty SET list would be prepared, which is a syntax error.
    if (assignments.isEmpty() && !has_artist && !has_album)
        return;

    const SqliteConnection connection = get_connection();
    Transaction transaction(connection);
    // The artist the album is looked up under: the new one if the edit names an artist, otherwise
    // the one the track has now. It stays null when the track has none or does not exist.
    QVariant album_artist_id;
    if (has_artist) {
        Statement insert = connection.prepare(
            QByteArrayLiteral("INSERT OR IGNORE INTO artists (name) VALUES (?)"));
        Statement select =
            connection.prepare(QByteArrayLiteral("SELECT id FROM artists WHERE name = ?"));
        const qint64 artist_id =
            resolve_artist(connection, insert, select, fields.value(artist_key));
        assignments.append(QStringLiteral("artist_id = ?"));
        values.append(artist_id);
        album_artist_id = artist_id;
    } else if (has_album) {
        Statement current =
            connection.prepare(QByteArrayLiteral("SELECT artist_id FROM tracks WHERE id = ?"));
        current.bind_int64(1, track_id);
        album_artist_id = current.scalar().value_or(QVariant());
    }
    if (has_album) {
        // INSERT OR IGNORE would not do here: SQLite treats NULLs in a unique index as different
        // from each other, so an album without artist would be added again at each edit. The
        // numbered parameters let two binds fill all four places.
        const QVariant album = fields.value(album_key);
        // "IS" compares the artist id null-safely, so an album without artist is found again.
        connection
            .prepare(QByteArrayLiteral(
                "INSERT INTO albums (name, artist_id) SELECT ?1, ?2 WHERE NOT EXISTS"
                " (SELECT 1 FROM albums WHERE name = ?1 AND artist_id IS ?2)"))
            .bind(1, album)
            .bind(2, album_artist_id)
            .run();
        // Runs whether or not the row was just inserted, so a new and an existing album take the
        // same path to their id.
        Statement select = connection.prepare(
            QByteArrayLiteral("SELECT id FROM albums WHERE name = ? AND artist_id IS ?"));
        select.bind(1, album).bind(2, album_artist_id);
        if (const std::optional<QVariant> album_id = select.scalar()) {
            assignments.append(QStringLiteral("album_id = ?"));
            values.append(*album_id);
        }
    }
    // Values stand in the order of their placeholders, with the track id last for the WHERE
    // clause. Editing title and artist gives "title = ?, artist_id = ?" with the title, the artist
    // id and then the track id.
    values.append(track_id);
    connection
        .prepare(QStringLiteral("UPDATE tracks SET ") + assignments.join(QStringLiteral(", ")) +
                 QStringLiteral(" WHERE id = ?"))
        .bind_all(values)
        .run();
    transaction.commit();
}

void update_filepath(qint64 track_id, const QString& new_path, const QString& new_filename)
{
    execute("UPDATE tracks SET filepath = ?, filename = ? WHERE id = ?",
            {new_path, new_filename, track_id});
}

// Notes a move before the file is touched, so that settle_file_moves can sort it out if the
// program ends half-way. A track has one note at most: a newer move replaces the paths of the
// older one.
void record_file_move(qint64 track_id, const QString& old_path, const QString& new_path)
{
    execute("INSERT INTO pending_file_moves (track_id, old_path, new_path) VALUES (?, ?, ?)"
            " ON CONFLICT(track_id) DO UPDATE SET"
            " old_path = excluded.old_path, new_path = excluded.new_path",
            {track_id, old_path, new_path});
    // The note has to be committed before the file moves. Left pending in an open edit batch, it
    // would be lost in a crash together with the batch, and nothing would tell where the file
    // went.
    EditBatch::commit_active();
}

// The new path and the removal of the note are committed together. After a crash the note is
// either still there, and the move is settled later, or gone with the path already right.
void finish_file_move(qint64 track_id, const QString& new_path, const QString& new_filename)
{
    const SqliteConnection connection = get_connection();
    Transaction transaction(connection);
    connection
        .prepare(QByteArrayLiteral("UPDATE tracks SET filepath = ?, filename = ? WHERE id = ?"))
        .bind_text(1, new_path)
        .bind_text(2, new_filename)
        .bind_int64(3, track_id)
        .run();
    connection.prepare(QByteArrayLiteral("DELETE FROM pending_file_moves WHERE track_id = ?"))
        .bind_int64(1, track_id)
        .run();
    transaction.commit();
}

// May be called while another error is being handled, as it never throws.
void forget_file_move(qint64 track_id) noexcept
{
    try {
        execute("DELETE FROM pending_file_moves WHERE track_id = ?", {track_id});
    } catch (const std::exception&) {
        // Left for the next start, which takes it back all the same: the file did not move.
    }
}

// Settles the notes left by moves that were cut short and returns how many were finished and how
// many taken back. Only a file found at the new path and not at the old one counts as moved. If it
// is at the old path, at both or at neither, the note is dropped and the track keeps its stored
// path.
std::pair<int, int> settle_file_moves()
{
    struct Move {
        qint64 track_id;
        QString old_path;
        QString new_path;
    };
    // All notes are read and the statement closed before the loop below, which changes the same
    // table through finish_file_move and forget_file_move.
    QList<Move> moves;
    {
        const SqliteConnection connection = get_connection();
        Statement select = connection.prepare(
            QByteArrayLiteral("SELECT track_id, old_path, new_path FROM pending_file_moves"));
        while (select.step())
            moves.append({select.column_int64(0), select.column_text(1), select.column_text(2)});
    }
    int finished = 0;
    int taken_back = 0;
    for (const Move& move : std::as_const(moves)) {
        // A move that did not replace anything left the file at exactly one of the two paths.
        if (QFileInfo::exists(move.new_path) && !QFileInfo::exists(move.old_path)) {
            // The note holds no file name, so it is taken from the new path.
            finish_file_move(move.track_id, move.new_path, path_utils::file_name(move.new_path));
            ++finished;
        } else {
            forget_file_move(move.track_id);
            ++taken_back;
        }
    }
    return {finished, taken_back};
}

void delete_tracks(const QList<qint64>& track_ids, bool delete_file)
{
    if (track_ids.isEmpty())
        return;
    // Filled inside the transaction, because a path can no longer be read once its row is deleted.
    QStringList files_to_delete;
    {
        const SqliteConnection connection = get_connection();
        Transaction transaction(connection);
        Statement select_path =
            connection.prepare(QByteArrayLiteral("SELECT filepath FROM tracks WHERE id = ?"));
        Statement delete_memberships =
            connection.prepare(QByteArrayLiteral("DELETE FROM playlist_tracks WHERE track_id = ?"));
        Statement delete_track =
            connection.prepare(QByteArrayLiteral("DELETE FROM tracks WHERE id = ?"));
        for (const qint64 id : track_ids) {
            if (delete_file) {
                select_path.reset();
                select_path.bind_int64(1, id);
                // Rows without a path add nothing to the list. An id given twice finds no row the
                // second time, so its file is listed once.
                if (select_path.step() && !select_path.column_is_null(0)) {
                    const QString path = select_path.column_text(0);
                    if (!path.isEmpty())
                        files_to_delete.append(path);
                }
            }
            // Memberships go before the track itself, so no playlist entry is left pointing at a
            // track that is gone.
            delete_memberships.reset();
            delete_memberships.bind_int64(1, id).run();
            delete_track.reset();
            delete_track.bind_int64(1, id).run();
        }
        transaction.commit();
    }
    // Files go only once their rows are gone for good, so a failed call never leaves rows
    // whose files were deleted. A file already gone, or one that cannot be deleted, is skipped.
    for (const QString& path : files_to_delete)
        QFile::remove(path);
}

// A name already in use is not an error: the existing playlist gets the tracks in addition to its
// own and its id is returned. An empty track list just makes the playlist.
qint64 create_playlist(const QString& name, const QList<qint64>& track_ids)
{
    const SqliteConnection connection = get_connection();
    Transaction transaction(connection);
    connection.prepare(QByteArrayLiteral("INSERT OR IGNORE INTO playlists (name) VALUES (?)"))
        .bind_text(1, name)
        .run();
    // The id is selected by name rather than taken from last_insert_rowid(), which says nothing
    // about this playlist when the insert was ignored.
    Statement select =
        connection.prepare(QByteArrayLiteral("SELECT id FROM playlists WHERE name = ?"));
    select.bind_text(1, name);
    if (!select.step())
        throw StoreError("playlist row missing after insert");
    const qint64 playlist_id = select.column_int64(0);
    insert_playlist_tracks(connection, playlist_id, track_ids);
    transaction.commit();
    return playlist_id;
}

// A plain UPDATE, so a name that breaks a uniqueness rule fails here, where create_playlist would
// fall back to the existing row.
void rename_playlist(qint64 playlist_id, const QString& new_name)
{
    execute("UPDATE playlists SET name = ? WHERE id = ?", {new_name, playlist_id});
}

// Entries and playlist are removed in one transaction, entries first, so none is left without its
// playlist. The tracks themselves stay in the library.
void delete_playlist(qint64 playlist_id)
{
    const SqliteConnection connection = get_connection();
    Transaction transaction(connection);
    connection.prepare(QByteArrayLiteral("DELETE FROM playlist_tracks WHERE playlist_id = ?"))
        .bind_int64(1, playlist_id)
        .run();
    connection.prepare(QByteArrayLiteral("DELETE FROM playlists WHERE id = ?"))
        .bind_int64(1, playlist_id)
        .run();
    transaction.commit();
}

// NOCASE folds only the letters A to Z, so "abba" sorts before "Beatles", while accented capitals
// and small letters still sort apart.
QList<std::pair<qint64, QString>> list_playlists()
{
    return id_text_pairs("SELECT id, name FROM playlists ORDER BY name COLLATE NOCASE ASC");
}

void add_tracks_to_playlist(qint64 playlist_id, const QList<qint64>& track_ids)
{
    if (track_ids.isEmpty())
        return;
    const SqliteConnection connection = get_connection();
    Transaction transaction(connection);
    insert_playlist_tracks(connection, playlist_id, track_ids);
    transaction.commit();
}

void remove_track_from_playlist(qint64 playlist_id, qint64 track_id)
{
    execute("DELETE FROM playlist_tracks WHERE playlist_id = ? AND track_id = ?",
            {playlist_id, track_id});
}

// Sorted by track id, not by the order in which tracks were added.
QList<qint64> get_playlist_track_ids(qint64 playlist_id)
{
    return id_list(
        "SELECT track_id FROM playlist_tracks WHERE playlist_id = ? ORDER BY track_id ASC",
        {playlist_id});
}

// The path is normalised first so that OR IGNORE can recognise a folder already listed under
// another spelling, such as one with a trailing slash.
void add_watch_folder(const QString& folder_path)
{
    execute("INSERT OR IGNORE INTO watch_folders (folder_path) VALUES (?)",
            {normalised_folder_path(folder_path)});
}

QList<std::pair<qint64, QString>> list_watch_folders()
{
    return id_text_pairs("SELECT id, folder_path FROM watch_folders ORDER BY folder_path ASC");
}

// This statement removes only the watch entry; it touches neither the tracks found under the
// folder nor its row in folder_devices.
void remove_watch_folder(qint64 folder_id)
{
    execute("DELETE FROM watch_folders WHERE id = ?", {folder_id});
}

// Replaces a device already stored for the folder, whereas add_folder_device keeps it: with "a"
// stored, setting "b" leaves "b", adding "b" leaves "a".
void set_folder_device(const QString& folder_path, const QString& device)
{
    execute("INSERT INTO folder_devices (folder_path, device) VALUES (?, ?)"
            " ON CONFLICT(folder_path) DO UPDATE SET device = excluded.device",
            {normalised_folder_path(folder_path), device});
}

void add_folder_device(const QString& folder_path, const QString& device)
{
    execute("INSERT OR IGNORE INTO folder_devices (folder_path, device) VALUES (?, ?)",
            {normalised_folder_path(folder_path), device});
}

// Keys are the normalised paths as stored, so a lookup has to use the same cleaned form with
// native separators.
QHash<QString, QString> get_folder_devices()
{
    QHash<QString, QString> devices;
    for (const auto& [path, device] :
         keyed_texts<QString>("SELECT folder_path, device FROM folder_devices"))
        devices.insert(path, device);
    return devices;
}

} // namespace database
