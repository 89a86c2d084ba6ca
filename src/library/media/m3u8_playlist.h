// The M3U8 playlist format: UTF-8 text, "#EXTM3U" first, then for each track an "#EXTINF" line
// with its length and name and a line with its path. Paths of files below the playlist file's
// folder are written relative to it, all others absolute, and relative paths read back are
// resolved against the playlist file's folder. Text only: no store, no files opened here.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace m3u8_playlist {

inline const QString HEADER = QStringLiteral("#EXTM3U");
inline const QString EXTINF = QStringLiteral("#EXTINF:");
inline const QString FILE_SUFFIX = QStringLiteral("m3u8");

struct Entry {
    QString path; // absolute, as the track's file is named
    // What the "#EXTINF" line names it ("Artist - Title"); absent when there was no such line.
    std::optional<QString> name;
    std::optional<qint64> duration_seconds;
};

struct Written {
    QByteArray text;
    // Paths that a playlist line cannot hold (they contain a line break), left out.
    QStringList skipped;
};

// The playlist file's contents for `entries`, to be saved at `playlist_path`.
Written write(const QList<Entry>& entries, const QString& playlist_path);

// The entries of a playlist file's contents, read from `playlist_path`: paths made absolute and
// clean (blanks around them kept, as file names may have them), "file:" URLs turned into paths,
// a byte-order mark and Windows line ends accepted, and comment lines other than "#EXTINF"
// skipped.
QList<Entry> read(const QByteArray& text, const QString& playlist_path);

// How an entry is named to the user: its "#EXTINF" name without surrounding blanks, else its file
// name.
QString shown_name(const Entry& entry);

} // namespace m3u8_playlist
