// Pieces shared by the files of the database unit: the current time as the store writes it,
// the joins every track query starts from, and the token protection used by paired devices.
#pragma once

#include <QByteArray>
#include <QString>

class SqliteConnection;

namespace database::internal {

// Fractional seconds since the Unix epoch, as every stored time.
double now_seconds();

// The path of library.db in the data folder; when no file is there yet, it is first seeded
// with a copy of `legacy` (if that exists), keeping its times. get_database_path passes the
// file beside the executable.
QString resolve_database_path(const QString& legacy);

// Whether the file at `path` (when it exists) was written by a newer release; a newer file is
// remembered, and every later connection to it opens read-only. Reads through a read-only
// connection, so that nothing of a newer release's file is changed, not even by a checkpoint.
bool written_by_newer_release(const QString& path);
bool is_read_only_path(const QString& path);
// Puts back the page cache and checkpoint settings of a kept connection after an operation
// that changed them for itself.
void restore_kept_settings(const SqliteConnection& connection);
// The file's user_version: 0 for a library of a release before versions were kept.
int schema_version(const SqliteConnection& connection);

// `tracks` as t with its artist (a) and album (al), the base of the track queries. A query that
// needs neither name may leave its join out: each track has at most one of each.
inline constexpr char FROM_TRACKS[] = " FROM tracks t";
inline constexpr char ARTIST_JOIN[] = " LEFT JOIN artists a ON t.artist_id = a.id";
inline constexpr char ALBUM_JOIN[] = " LEFT JOIN albums al ON t.album_id = al.id";
inline const QByteArray TRACK_JOINS = QByteArray(FROM_TRACKS) + ARTIST_JOIN + ALBUM_JOIN;

// The stored form of a shared token and back (DPAPI on Windows, Fernet with .token_key
// elsewhere). protect_token throws when it cannot protect; unprotect_token gives `stored`
// unchanged when it does not decode or decrypt.
QString protect_token(const QString& token);
QString unprotect_token(const QString& stored);

} // namespace database::internal
