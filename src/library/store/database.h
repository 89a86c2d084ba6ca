// The library store: the one SQLite file that holds tracks, playlists, favourites, watched
// folders, paired devices and settings. Every operation opens its own connection, runs in one
// transaction and closes the connection before it returns, so any thread may call any of them.
// A SQLite failure propagates as StoreError carrying SQLite's message.
#pragma once

#include "core/track_details.h"
#include "library/store/device_key.h"
#include "library/store/sqlite_db.h"
#include "library/store/track_details_set.h"
#include "library/store/track_rows.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

class PairingAuditLogger;

namespace database {

inline const QString APP_NAME = QStringLiteral("OrvellaMusicLibrary");
inline const QString DB_NAME = QStringLiteral("library.db");
inline constexpr int SQLITE_MAX_PARAMS = 900;
inline constexpr int BUSY_TIMEOUT_MS = 5000;
// The layout of library.db that this release writes, kept in the file's user_version. A file
// with a higher number comes from a newer release and is only ever read.
inline constexpr int SCHEMA_VERSION = 3;

// Refused input, raised before any SQL runs: a sort expression or category field outside the
// whitelist, a scanned record without a required key, a null artist or album name.
class InvalidArgument : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// ---- Data folder, connection, schema, settings ----------------------------------------------

QString get_app_data_dir();
QString get_database_path();
// Where earlier releases kept library.db: beside the executable.
QString legacy_database_path();
// The calling thread's connection to library.db: opened by the thread's first call and kept
// for its later ones (until the thread ends), so that every operation still runs on a connection
// of its own thread and in its own transaction, without paying for an open and a close.
SqliteConnection get_connection();
// Makes every thread open library.db afresh at its next call, and lets go of the calling
// thread's connection now; for when the file is replaced under its name.
void forget_kept_connections();
void initialize();

// Groups the store changes that one thread makes for a run of items (a bulk edit, its undo) into
// a few transactions, so that each item no longer pays for a commit. Each item's changes are
// all-or-nothing on their own: an item that fails takes back only its own changes. They become
// visible to other connections at the batch's commits: once a transaction has run for
// EDIT_BATCH_MS, as soon as another writer of this process waits for it, at commit() and when
// the batch ends. Only one batch is active on a thread at a time.
class EditBatch {
public:
    static constexpr qint64 EDIT_BATCH_MS = 250;

    EditBatch();
    // Commits what is left; a failure here is lost, so a caller that reports it calls commit().
    ~EditBatch();
    EditBatch(const EditBatch&) = delete;
    EditBatch& operator=(const EditBatch&) = delete;

    // Brackets one item: its changes are kept when it succeeds and taken back when it fails; the
    // batch commits after an item when its transaction is due. Throws StoreError when the batch's
    // transaction cannot begin (the item must then not go on).
    void begin_item();
    void end_item(bool succeeded);
    // Commits the changes so far; inside an item the item goes on in the next transaction.
    void commit();
    // Commits the calling thread's active batch, when there is one, so that what it holds is on
    // disk before a step that cannot be taken back (a file moved).
    static void commit_active();
    // Whether changes wait for a commit.
    bool has_pending() const;

private:
    void _begin_transaction();
    bool _due() const;

    std::optional<SqliteConnection> _connection;
    qint64 _transaction_start_ms = 0;
    quint64 _lock_waits = 0;
    bool _in_item = false;
};

// The stored text of `key`, or `default_value` unchanged when the row is missing.
QVariant get_setting(const QString& key, const QVariant& default_value = QVariant());
// Stores the text form of `value`: booleans as "1"/"0", numbers as decimal text.
void set_setting(const QString& key, const QVariant& value);
// A setting of core/settings.h read through its one rule.
template <class Setting> auto read_setting(const Setting& setting)
{
    return setting.read(get_setting(setting.key));
}
QString get_or_create_device_uuid();
// The installation's signing key pair, made at the first call. The private key is kept
// protected as the paired devices' tokens are; a library that cannot be written gets a key for
// this run only.
device_key::KeyPair get_or_create_device_key();

// ---- The library file's health ---------------------------------------------------------------

enum class LibraryState {
    Usable,  // missing (a new library starts), or of this release or an older one, and intact
    Newer,   // written by a newer release: from now on opened read-only in this process
    Damaged, // cannot be opened or read, or fails SQLite's quick check
};

struct LibraryCheck {
    LibraryState state = LibraryState::Usable;
    QString path;
    QString message; // SQLite's own words for a damaged file
};

// Why a library from a newer release is shown but never changed; scans refuse with it.
inline const QString NEWER_LIBRARY_MESSAGE = QStringLiteral(
    "This library was written by a newer version of Orvella Music Library. It is opened "
    "read-only; changes cannot be saved.");

// Looks at library.db without changing it: its schema version and SQLite's quick check.
LibraryCheck check_library();
// True once library.db was found to come from a newer release; its connections then only read.
bool is_read_only();
// Renames library.db and its -wal and -shm files to a name with today's date beside them
// (library-damaged-2026-01-31.db, then library-damaged-2026-01-31-2.db, ...) so that a new
// library can start; nothing is deleted. Gives the new path of the database file.
QString set_aside_library();

// ---- Track queries ---------------------------------------------------------------------------

struct ColumnDef {
    QString display_name;
    QString sql;
};
// The columns a user can show, in menu order.
const QList<ColumnDef>& ALL_COLUMNS();
// Browsable fields ("artist", "album", "genre", "year") and their SQL columns.
const QHash<QString, QString>& CATEGORY_COLUMN_MAP();

// An entry of the library's own Album lists: albums of the same name by different artists are
// different albums. Blank names are UNKNOWN_ALBUM and UNKNOWN_ARTIST, as the lists show them.
struct ArtistAlbum {
    QString album;
    QString artist;

    friend bool operator==(const ArtistAlbum&, const ArtistAlbum&) = default;
};

// How a "year" list or filter reads a track's year: the stored text, or the year a full date
// begins with ("1995-03-12" as "1995"; any other text as stored), as the library's own browser
// lists and filters years. Peers are answered with the stored text.
enum class YearReading { StoredText, LeadingYear };

// Tracks whose field has the value: exactly, except that UNKNOWN_ARTIST and UNKNOWN_ALBUM also
// take in blank names. An "album" value may be an ArtistAlbum, which also names the artist.
struct CategoryFilter {
    QString field; // a key of CATEGORY_COLUMN_MAP
    QVariant value;
    YearReading year_reading = YearReading::StoredText;
};

struct TrackQuery {
    QStringList visible_columns;
    QString filter_text;
    QString search_category = QStringLiteral("All");
    std::optional<QString> order_by; // an ALL_COLUMNS expression or "t.last_played"
    bool ascending = true;
    bool only_favourites = false;
    bool only_played = false;
    std::optional<qint64> playlist_id;
    std::optional<CategoryFilter> category_filter;
};

struct ViewStatistics {
    qint64 track_count = 0;
    qint64 album_count = 0;
    QVariant total_duration; // seconds, null when nothing matches
    QVariant total_size;     // bytes, null when nothing matches
};

struct TrackQueryResult {
    TrackRows rows; // track id, then one raw value per visible column
    ViewStatistics statistics;
    // The library's tracks whose files were missing at the last check (not only those listed).
    QSet<qint64> missing_ids;
};

// A track and the path of its file.
struct TrackFile {
    qint64 id = 0;
    QString filepath;
};

struct CategoryValue {
    QString value;
    qint64 count = 0;
    // The album's artist in get_distinct_values("album"); empty otherwise.
    QString artist;
};

struct TitleAndArtist {
    std::optional<QString> title;
    std::optional<QString> artist;
};

// Searches (`filter_text` with `search_category`) match every word of the text, each in any
// searched field, letter case and accents ignored; browser lists and orders of names are
// case-insensitive with accented letters beside their base letter.
TrackQueryResult fetch_tracks(const TrackQuery& query);
// The values of a field among the tracks the search matches, with their track counts, in name
// order. Blank artist and album names are listed as UNKNOWN_ARTIST and UNKNOWN_ALBUM; blank
// genres and years not at all. Albums come per artist (CategoryValue::artist).
QList<CategoryValue> get_distinct_values(const QString& field, bool only_favourites = false,
                                         const QString& filter_text = QString(),
                                         const QString& search_category = QStringLiteral("All"),
                                         YearReading year_reading = YearReading::StoredText);
// Remote listing rows: maps with exactly id, title, artist, album, track_number, duration (ms),
// genre, year.
QList<QVariantMap>
search_tracks_for_remote(const QString& filter_text = QString(),
                         const QString& search_category = QStringLiteral("All"),
                         const std::optional<CategoryFilter>& category_filter = {});
// As get_distinct_values over the whole library, with albums by name alone, as peers ask for them.
QList<CategoryValue> get_distinct_values_for_remote(const QString& field,
                                                    const QString& filter_text = QString());
std::optional<TrackDetails> get_track_details(qint64 track_id);
// The records of the tracks of those ids that exist, by id; an id asked for twice is one record.
TrackDetailsSet get_tracks_details_bulk(const QList<qint64>& track_ids);
QHash<qint64, TitleAndArtist> get_titles_and_artists(const QList<qint64>& track_ids);
std::optional<QString> get_track_path(qint64 track_id);
// The track stored under exactly this path.
std::optional<qint64> get_track_id(const QString& filepath);
// Every track's path and stored modification time; absent where none was stored.
QHash<QString, std::optional<double>> get_known_mtimes();
// The tracks marked missing, by path.
QList<TrackFile> get_missing_tracks();
// Every track with an audio fingerprint, under it.
QMultiHash<QString, TrackFile> get_track_fingerprints();
// The tracks stored without an audio fingerprint (by releases that read none), by id.
QList<TrackFile> get_tracks_without_fingerprint();
// Stores each track's fingerprint, in one transaction; an empty text stands for a file whose
// fingerprint could not be read, so that it is not asked for again until a scan reads it.
void set_fingerprints(const QHash<qint64, QString>& fingerprints);

// ---- Library edits ---------------------------------------------------------------------------

// A scanned track record: a map with the keys filepath, filename, artist, album, title
// (required) and track_number, disc_number, year, genre, filetype, duration, filesize,
// modified_time, audio_fingerprint (may be absent). With RECLAIMS_TRACK_KEY it names a missing
// track whose row the file takes over under its new path. Storing a record clears the track's
// missing mark.
using ScannedTrack = QVariantMap;
inline const QString FINGERPRINT_KEY = QStringLiteral("audio_fingerprint");
inline const QString RECLAIMS_TRACK_KEY = QStringLiteral("reclaims_track_id");
using ProgressCallback = std::function<void(int current, int total)>;

void insert_tracks(const QList<ScannedTrack>& records, const ProgressCallback& progress = {});

// For a first scan into an empty library: the tracks' secondary indexes are dropped while the
// scan stores its rows and built once at the end, which costs less than keeping each of them up
// to date row by row once the library is large. Queries stay correct meanwhile, only slower;
// should the process end first, initialize() builds every missing index again. A library with
// tracks, or a scan of fewer than `min_tracks` files, keeps its indexes.
class DeferredTrackIndexes {
public:
    DeferredTrackIndexes(int expected_tracks, int min_tracks);
    // Builds them when build() did not (a failure is then left to the next initialize()).
    ~DeferredTrackIndexes();
    DeferredTrackIndexes(const DeferredTrackIndexes&) = delete;
    DeferredTrackIndexes& operator=(const DeferredTrackIndexes&) = delete;

    bool deferred() const { return _deferred; }
    // Builds the dropped indexes, each in a transaction of its own.
    void build();

private:
    bool _deferred = false;
};
// Marks the `missing` tracks missing and the `present` ones found, in one transaction.
void set_missing(const QList<qint64>& missing, const QList<qint64>& present);
void set_favourite(qint64 track_id, bool favourite);
// Marks every track the same, in one transaction.
void set_favourites(const QList<qint64>& track_ids, bool favourite);
bool get_favourite(qint64 track_id);
QList<qint64> get_favourite_ids();
void set_remote_favourite(const QString& peer_uuid, qint64 remote_track_id, bool favourite);
void set_remote_favourites(const QString& peer_uuid, const QList<qint64>& remote_track_ids,
                           bool favourite);
bool get_remote_favourite(const QString& peer_uuid, qint64 remote_track_id);
QSet<qint64> get_remote_favourite_ids(const QString& peer_uuid);
void register_play(qint64 track_id);
void register_skip(qint64 track_id);
void update_track_fields(qint64 track_id, const QVariantMap& fields);
void update_filepath(qint64 track_id, const QString& new_path, const QString& new_filename);

// A track's file moved in three steps that a killed process can leave at any point: the move is
// recorded (and committed, the calling thread's edit batch with it) before the file moves; the
// new path is stored and the record removed in one transaction once it has moved; a move that
// did not happen removes its record. settle_file_moves, at the next start, finishes or takes back
// every move still recorded, by where the file is, so that the row always follows its file.
void record_file_move(qint64 track_id, const QString& old_path, const QString& new_path);
void finish_file_move(qint64 track_id, const QString& new_path, const QString& new_filename);
// A record that cannot be removed now is left for the next start, which takes it back.
void forget_file_move(qint64 track_id) noexcept;
// Gives how many recorded moves were finished (the file was at its new path) and how many were
// taken back (it was not).
std::pair<int, int> settle_file_moves();
void delete_tracks(const QList<qint64>& track_ids, bool delete_file = false);

// Creates the playlist, or finds the one of that name, and adds the tracks, in one transaction.
qint64 create_playlist(const QString& name, const QList<qint64>& track_ids = {});
void rename_playlist(qint64 playlist_id, const QString& new_name);
void delete_playlist(qint64 playlist_id);
QList<std::pair<qint64, QString>> list_playlists();
void add_tracks_to_playlist(qint64 playlist_id, const QList<qint64>& track_ids);
void remove_track_from_playlist(qint64 playlist_id, qint64 track_id);
// Removes each track from the playlist, in one transaction.
void remove_tracks_from_playlist(qint64 playlist_id, const QList<qint64>& track_ids);
// The track id stored under each path of `filepaths` (exact text); paths no track has are left
// out.
QHash<QString, qint64> get_track_ids_by_paths(const QStringList& filepaths);
QList<qint64> get_playlist_track_ids(qint64 playlist_id);

void add_watch_folder(const QString& folder_path);
QList<std::pair<qint64, QString>> list_watch_folders();
void remove_watch_folder(qint64 folder_id);
// The device a scanned folder sits on, remembered under its normalised path: set_ replaces an
// earlier one, add_ keeps it. get_ gives every remembered folder with its device.
void set_folder_device(const QString& folder_path, const QString& device);
void add_folder_device(const QString& folder_path, const QString& device);
QHash<QString, QString> get_folder_devices();

// ---- Paired devices --------------------------------------------------------------------------

struct PairedDevice {
    qint64 id = 0;
    QString peer_device_uuid;
    std::optional<QString> peer_device_name;
    QString shared_token; // plain text, already unprotected
    std::optional<double> paired_at;
    std::optional<double> last_seen_lan_at;
    std::optional<double> last_connected_at;
    // The peer has no library of its own (a browser or a phone): it is never dialled and its
    // sidebar entry shows only its status.
    qint64 is_listener_only = 0;
    // The peer's public key (base64url) as it proved it at pairing; absent for a pairing made
    // before peers had keys, which has to be made again before the peer is trusted.
    std::optional<QString> peer_public_key;
    // The peer may change this library (favourites, playlists); off unless the user allows it.
    qint64 may_change_library = 0;
};

// Stores a completed pairing. A peer paired before keeps its flags and time stamps; its name,
// token and key are replaced.
void add_paired_device(const QString& peer_uuid, const QString& peer_name,
                       const QString& shared_token,
                       const std::optional<QString>& peer_public_key = std::nullopt);
QList<PairedDevice> get_paired_devices();
std::optional<PairedDevice> get_paired_device(const QString& peer_uuid);
void set_device_listener_only(const QString& peer_uuid, bool listener_only);
void set_device_may_change_library(const QString& peer_uuid, bool may_change);
void update_paired_device_last_seen(const QString& peer_uuid);
void remove_paired_device(const QString& peer_uuid);
PairingAuditLogger& get_pairing_audit_logger();

} // namespace database

Q_DECLARE_METATYPE(database::ArtistAlbum)
