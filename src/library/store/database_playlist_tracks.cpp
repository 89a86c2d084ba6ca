// The store's playlist operations over many tracks at once: removing a selection from a playlist,
// and finding the tracks that an imported playlist file names by path.
#include "library/store/database.h"

namespace database {

void remove_tracks_from_playlist(qint64 playlist_id, const QList<qint64>& track_ids)
{
    if (track_ids.isEmpty())
        return;
    const SqliteConnection connection = get_connection();
    Transaction transaction(connection);
    Statement remove = connection.prepare(
        QByteArrayLiteral("DELETE FROM playlist_tracks WHERE playlist_id = ? AND track_id = ?"));
    for (const qint64 track_id : track_ids) {
        remove.reset();
        remove.bind_int64(1, playlist_id).bind_int64(2, track_id).run();
    }
    transaction.commit();
}

QHash<QString, qint64> get_track_ids_by_paths(const QStringList& filepaths)
{
    QHash<QString, qint64> ids;
    if (filepaths.isEmpty())
        return ids;
    const SqliteConnection connection = get_connection();
    Statement select =
        connection.prepare(QByteArrayLiteral("SELECT id FROM tracks WHERE filepath = ?"));
    for (const QString& path : filepaths) {
        select.reset();
        select.bind_text(1, path);
        if (select.step())
            ids.insert(path, select.column_int64(0));
    }
    return ids;
}

std::optional<qint64> get_track_id(const QString& filepath)
{
    const QHash<QString, qint64> found = get_track_ids_by_paths({filepath});
    const auto it = found.constFind(filepath);
    return it == found.cend() ? std::nullopt : std::optional(*it);
}

} // namespace database
