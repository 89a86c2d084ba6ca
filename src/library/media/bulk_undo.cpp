/*
 * Captures a track's file texts and store values around a bulk edit and puts them back on undo. A
 * run takes a journal from the history and adds TrackChange records to it; restore later replays
 * one record, moving the file first, then writing its tags, then its store fields. The journal's
 * mutex guards its list, while the history's own pointer has no lock.
 */
#include "library/media/bulk_undo.h"

#include "core/path_utils.h"
#include "library/media/tag_writer.h"
#include "library/store/database.h"

#include <QMutexLocker>
#include <QSet>
#include <utility>

namespace bulk_undo {

namespace {

const QString ARTIST = QStringLiteral("artist");
const QString ALBUM = QStringLiteral("album");

// An absent value becomes an invalid QVariant, which keeps it distinct from an empty text or a 0.
QVariant stored(const std::optional<QString>& value)
{
    return value ? QVariant(*value) : QVariant();
}

QVariant stored(const std::optional<qint64>& value)
{
    return value ? QVariant(*value) : QVariant();
}

// The store's value of a field as the track details record holds it. Artist and album are
// names the store resolves again; the store takes no null name.
QVariant store_value(const TrackDetails& track, const QString& field)
{
    if (field == ARTIST)
        return track.artist.value_or(QString());
    if (field == ALBUM)
        return track.album.value_or(QString());
    if (field == QLatin1String("title"))
        return stored(track.title);
    if (field == QLatin1String("genre"))
        return stored(track.genre);
    if (field == QLatin1String("year"))
        return stored(track.year);
    if (field == QLatin1String("track_number"))
        return stored(track.track_number);
    if (field == QLatin1String("disc_number"))
        return stored(track.disc_number);
    return {};
}

void rename_back(const TrackChange& change)
{
    // Changes made by before_tag_edit carry the same path twice, so they need no move.
    if (change.path == change.original_path)
        return;
    // The move is on record before the file is touched; a refused rename withdraws the record, a
    // completed one finishes it.
    database::record_file_move(change.track_id, change.path, change.original_path);
    if (const std::optional<QString> refused =
            path_utils::rename_no_replace(change.path, change.original_path)) {
        database::forget_file_move(change.track_id);
        throw tag_writer::Error(
            QStringLiteral("%1: %2").arg(*refused, change.original_path).toStdString());
    }
    // rename_no_replace returns nothing on success, so the record is dropped only once the file is
    // back at change.path. If that rename is refused too, the record stays, since file and store
    // then disagree.
    try {
        database::finish_file_move(change.track_id, change.original_path,
                                   path_utils::file_name(change.original_path));
    } catch (...) {
        // The store still names the new path: the file stays where the store finds it.
        if (!path_utils::rename_no_replace(change.original_path, change.path))
            database::forget_file_move(change.track_id);
        throw;
    }
}

} // namespace

TrackChange before_tag_edit(const TrackDetails& track, const QStringList& fields)
{
    return before_tag_edit(track, fields, tag_writer::read_field_texts(track.filepath, fields));
}

TrackChange before_tag_edit(const TrackDetails& track, const QStringList& fields,
                            const QMap<QString, QStringList>& texts)
{
    TrackChange change{.track_id = track.id,
                       .original_path = track.filepath,
                       .path = track.filepath,
                       .file_texts = {},
                       .store_values = {}};
    // Editing only "artist" lists artist, artist, album here; the map below folds the duplicate,
    // and the album goes into store_values but not into file_texts.
    QStringList store_fields = fields;
    // The store files an album under its artist: the two go back together.
    if (fields.contains(ARTIST) || fields.contains(ALBUM))
        store_fields << ARTIST << ALBUM;
    // A field missing from texts is kept as an empty list, which restore writes as a cleared tag.
    for (const QString& field : fields)
        change.file_texts.insert(field, texts.value(field));
    for (const QString& field : std::as_const(store_fields))
        change.store_values.insert(field, store_value(track, field));
    return change;
}

// Moves nothing itself; track must still hold the path from before the rename.
TrackChange rename(const TrackDetails& track, const QString& new_path)
{
    return TrackChange{.track_id = track.id,
                       .original_path = track.filepath,
                       .path = new_path,
                       .file_texts = {},
                       .store_values = {}};
}

void restore(const TrackChange& change)
{
    // Must come first, because the tag write below opens the file at original_path. A throw here
    // leaves tags and store values untouched.
    rename_back(change);
    if (!change.file_texts.isEmpty())
        tag_writer::write_tags(change.original_path, change.file_texts, {.empty_clears = true});
    if (!change.store_values.isEmpty())
        database::update_track_fields(change.track_id, change.store_values);
}

void Journal::add(TrackChange change)
{
    const QMutexLocker lock(&_mutex);
    _changes.append(std::move(change));
}

QList<TrackChange> Journal::changes() const
{
    const QMutexLocker lock(&_mutex);
    return _changes;
}

bool Journal::is_empty() const
{
    const QMutexLocker lock(&_mutex);
    return _changes.isEmpty();
}

std::shared_ptr<Journal> History::start_run()
{
    // A holder of the previous journal keeps it alive through its own pointer.
    _last = std::make_shared<Journal>();
    return _last;
}

bool History::can_undo() const
{
    // A run that recorded no change offers nothing to undo.
    return _last && !_last->is_empty();
}

QList<qint64> History::last_track_ids() const
{
    QList<qint64> ids;
    // Changes to tracks 7, 9, 7 give 7, 9: each id once, in order of first change.
    QSet<qint64> seen;
    if (_last) {
        for (const TrackChange& change : _last->changes()) {
            if (!seen.contains(change.track_id)) {
                seen.insert(change.track_id);
                ids.append(change.track_id);
            }
        }
    }
    return ids;
}

} // namespace bulk_undo
