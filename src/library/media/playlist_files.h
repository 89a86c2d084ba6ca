// Playlists to and from M3U8 files: a stored playlist written out in the library's order, and a
// playlist file read in as a new playlist of the tracks it names that the library holds. Entries
// the library does not hold are handed back by name, so the caller can tell the user. Store and
// file failures propagate (as StoreError and std::runtime_error).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace playlist_files {

struct ExportResult {
    int written = 0;
    // Tracks whose path a playlist line cannot hold.
    QStringList skipped;
};

// Writes the playlist's tracks to `file_path` (replacing the file, never leaving half of one).
ExportResult export_playlist(qint64 playlist_id, const QString& file_path);

struct ImportResult {
    // Absent when no entry named a track of the library: no playlist was made.
    std::optional<qint64> playlist_id;
    QString name;
    int entries = 0;
    int added = 0;
    // Shown names of the entries the library does not hold, in file order.
    QStringList unknown;
};

// Reads `file_path` and stores the tracks it names as a new playlist, named after the file (with
// " (2)", " (3)"… when that name is taken).
ImportResult import_playlist(const QString& file_path);

// `base`, or the first of "base (2)", "base (3)"… that no name in `taken` has.
QString unused_name(const QString& base, const QStringList& taken);

} // namespace playlist_files
