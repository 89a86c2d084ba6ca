/*
 * Writes a library playlist out as an M3U8 file, and makes a new playlist from such a file. Export
 * turns the playlist's rows into entries, has them formatted as text and saves that in one
 * replacing step. Import parses the entries, looks all their paths up in the store together and
 * creates a playlist from the tracks found. Files the library does not know are reported by name,
 * not added to it.
 */
#include "library/media/playlist_files.h"

#include "library/media/m3u8_playlist.h"
#include "library/store/database.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <stdexcept>

namespace playlist_files {

namespace {

const QString DEFAULT_NAME = QStringLiteral("Imported Playlist");
const QString ARTIST_SEPARATOR = QStringLiteral(" - ");
// What a playlist's file holds of each track, in the library's order.
const QStringList EXPORT_COLUMNS = {QStringLiteral("Title"), QStringLiteral("Artist"),
                                    QStringLiteral("Duration"), QStringLiteral("Path")};

[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason)
{
    throw std::runtime_error(
        QStringLiteral("Could not %1 %2: %3").arg(what, path, reason).toStdString());
}

// An empty title falls back to the file name, and an empty artist drops the separator: artist
// "Ann" without a title for "/m/b.flac" gives "Ann - b.flac".
QString entry_name(const QVariant& title, const QVariant& artist, const QString& path)
{
    const QString shown_title =
        title.toString().isEmpty() ? QFileInfo(path).fileName() : title.toString();
    return artist.toString().isEmpty() ? shown_title
                                       : artist.toString() + ARTIST_SEPARATOR + shown_title;
}

} // namespace

ExportResult export_playlist(qint64 playlist_id, const QString& file_path)
{
    database::TrackQuery query;
    query.visible_columns = EXPORT_COLUMNS;
    query.playlist_id = playlist_id;
    QList<m3u8_playlist::Entry> entries;
    for (const QVariantList& row : database::fetch_tracks(query).rows) {
        m3u8_playlist::Entry entry;
        // The requested columns start at index 1 of a row, so these indexes must change together
        // with EXPORT_COLUMNS.
        entry.path = row.value(4).toString();
        entry.name = entry_name(row.value(1), row.value(2), entry.path);
        if (const QVariant duration = row.value(3); !duration.isNull())
            entry.duration_seconds = qRound64(duration.toDouble());
        entries.append(entry);
    }
    const m3u8_playlist::Written written = m3u8_playlist::write(entries, file_path);
    // QSaveFile collects the text in a temporary file and replaces the target only on commit, so a
    // failed export leaves an earlier file as it was.
    QSaveFile file(file_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(written.text) != written.text.size() ||
        !file.commit())
        fail(QStringLiteral("write"), file_path, file.errorString());
    return {int(entries.size() - written.skipped.size()), written.skipped};
}

ImportResult import_playlist(const QString& file_path)
{
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("read"), file_path, file.errorString());
    const QList<m3u8_playlist::Entry> entries = m3u8_playlist::read(file.readAll(), file_path);

    QStringList paths;
    for (const m3u8_playlist::Entry& entry : entries)
        paths.append(entry.path);
    const QHash<QString, qint64> known = database::get_track_ids_by_paths(paths);

    ImportResult result;
    result.entries = int(entries.size());
    QList<qint64> track_ids;
    QSet<qint64> seen;
    for (const m3u8_playlist::Entry& entry : entries) {
        const auto found = known.constFind(entry.path);
        if (found == known.cend()) {
            result.unknown.append(m3u8_playlist::shown_name(entry));
        } else if (!seen.contains(*found)) {
            // A track listed twice is kept at its first place only. Five entries with one repeat
            // and one unknown path give entries 5, added 3 and one unknown name.
            seen.insert(*found);
            track_ids.append(*found);
        }
    }
    result.added = int(track_ids.size());
    // With no known track, no playlist is created and the result keeps its default name and id.
    if (track_ids.isEmpty())
        return result;

    QStringList taken;
    for (const auto& playlist : database::list_playlists())
        taken.append(playlist.second);
    // Only the last suffix goes: "road.trip.m3u8" becomes "road.trip".
    const QString base = QFileInfo(file_path).completeBaseName().trimmed();
    result.name = unused_name(base.isEmpty() ? DEFAULT_NAME : base, taken);
    result.playlist_id = database::create_playlist(result.name, track_ids);
    return result;
}

QString unused_name(const QString& base, const QStringList& taken)
{
    const QSet<QString> names(taken.cbegin(), taken.cend());
    QString name = base;
    // Counting starts at 2 and takes the first free number: with "Mix" and "Mix (2)" taken, "Mix"
    // becomes "Mix (3)". The comparison is case-sensitive.
    for (int n = 2; names.contains(name); ++n)
        name = QStringLiteral("%1 (%2)").arg(base).arg(n);
    return name;
}

} // namespace playlist_files
