/*
 * Puts a paired device's library into the table and its tracks into the audio engine's queue. A
 * view choice or search becomes a query to the peer, and the answer is loaded only while that
 * peer's view is still shown. Playing is a relay: the engine says it needs a track, the manager is
 * asked for it, and once enough is buffered a reader goes back to the engine through the
 * controller's requests. One pending key, one current key and a start timer decide which late
 * signals still count. Cover pictures are asked for separately and shared between the playing and
 * the selected track through a small cache.
 */
#include "app/remote_library_view.h"

#include "app/library_view.h"
#include "app/library_view_controller.h"
#include "app/track_table_model.h"
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "playback/audio_engine.h"
#include "remote/remote_stream_manager.h"

#include <QFutureWatcher>
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QTableView>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

using namespace remote_library_view;

namespace {

Q_LOGGING_CATEGORY(lc_remote_view, "orvella.remote_view")

constexpr double MILLISECONDS_PER_SECOND = 1000.0;
// Stands in for a title that is missing or empty when a file name is made up.
const QString UNTITLED_TRACK = QStringLiteral("Track");

// A key the row lacks gives an invalid value and so counts as absent, just like a stored null; an
// empty string is still a value and is returned.
std::optional<QString> text_of(const QVariantMap& row, const QString& key)
{
    const QVariant value = row.value(key);
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    return value.toString();
}

// Text that holds a number converts too: "7" gives 7, while "abc" gives nothing instead of 0.
std::optional<qint64> integer_of(const QVariantMap& row, const QString& key)
{
    const QVariant value = row.value(key);
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (value.isNull() || !ok)
        return std::nullopt;
    return number;
}

// A store failure is logged and gives an empty set, so the listing still loads, with no track
// marked as a favourite.
QSet<qint64> favourite_ids(const QString& peer_uuid)
{
    try {
        return database::get_remote_favourite_ids(peer_uuid);
    } catch (const std::exception& error) {
        qCWarning(lc_remote_view) << "Could not read the favourites of" << peer_uuid << ':'
                                  << error.what();
        return {};
    }
}

bool is_favourite(const RemoteTrackKey& key)
{
    try {
        return database::get_remote_favourite(key.peer_uuid, key.track_id);
    } catch (const std::exception& error) {
        qCWarning(lc_remote_view) << "Could not read a favourite of" << key.peer_uuid << ':'
                                  << error.what();
        return false;
    }
}

} // namespace

// ---- Details ---------------------------------------------------------------------------------

QString remote_library_view::peer_name(const QString& peer_uuid)
{
    // A device that is not in the store, one without a name and a failed read all end in
    // UNKNOWN_PEER_NAME, so callers can always show the result. _on_peer_removed compares against
    // that value to notice that the name is gone.
    try {
        if (const auto device = database::get_paired_device(peer_uuid))
            if (device->peer_device_name && !device->peer_device_name->isEmpty())
                return *device->peer_device_name;
    } catch (const std::exception& error) {
        qCWarning(lc_remote_view) << "Could not read the paired device" << peer_uuid << ':'
                                  << error.what();
    }
    return UNKNOWN_PEER_NAME;
}

// Without a row only the ids, the made-up file name, the path and the favourite flag are filled
// in; the tags stay absent.
TrackDetails remote_library_view::track_details(const QString& peer_uuid, qint64 track_id,
                                                const std::optional<QVariantMap>& row,
                                                const QString& temp_path, const QString& peer_name,
                                                bool is_favourite)
{
    TrackDetails details;
    details.id = track_id;
    details.is_remote = true;
    details.peer_uuid = peer_uuid;
    if (row) {
        details.title = text_of(*row, QStringLiteral("title"));
        details.artist = text_of(*row, QStringLiteral("artist"));
        details.album = text_of(*row, QStringLiteral("album"));
        details.track_number = integer_of(*row, QStringLiteral("track_number"));
        details.year = text_of(*row, QStringLiteral("year"));
        details.genre = text_of(*row, QStringLiteral("genre"));
        // The peer sends milliseconds and the details hold seconds: 215000 becomes 215.0. A
        // missing duration stays absent instead of reading as a track of length 0.
        const QVariant duration = row->value(QStringLiteral("duration"));
        if (!duration.isNull() && duration.isValid())
            details.duration = duration.toDouble() / MILLISECONDS_PER_SECOND;
    }
    // A track without a title from a device named "Den" becomes "Track (from Den)". Both texts go
    // into one arg call, which replaces the markers in a single pass, so a title that itself
    // contains "%2" is left as it is.
    const QString title = details.title.value_or(QString());
    details.filename =
        QStringLiteral("%1 (from %2)").arg(title.isEmpty() ? UNTITLED_TRACK : title, peer_name);
    details.filetype = QString();
    details.filesize = 0;
    details.filepath = temp_path;
    details.is_favourite = is_favourite ? 1 : 0;
    return details;
}

RemoteDetailsMap remote_library_view::details_for_listing(const QString& peer_uuid,
                                                          const QHash<qint64, QVariantMap>& listing)
{
    // The name and the favourites are read once for the whole listing; asking inside the loop
    // would cost store reads for each track.
    const QString name = peer_name(peer_uuid);
    const QSet<qint64> favourites = favourite_ids(peer_uuid);
    RemoteDetailsMap details;
    details.reserve(listing.size());
    // The temporary path is left empty because nothing has been downloaded for a mere listing;
    // _on_buffer_ready fills it in when the track starts.
    for (auto it = listing.cbegin(); it != listing.cend(); ++it)
        details.insert(QueueEntry(RemoteTrackKey{peer_uuid, it.key()}),
                       track_details(peer_uuid, it.key(), it.value(), QString(), name,
                                     favourites.contains(it.key())));
    return details;
}

// ---- The view --------------------------------------------------------------------------------

RemoteLibraryView::RemoteLibraryView(RemoteStreamManager& manager, LibraryViewController& library,
                                     AudioEngine& engine, AudioEngineController& audio,
                                     QObject* parent)
    : QObject(parent)
    , _manager(manager)
    , _library(library)
    , _engine(engine)
    , _audio(audio)
{
    connect(&manager, &RemoteStreamManager::connected, this, &RemoteLibraryView::_on_connected);
    connect(&manager, &RemoteStreamManager::disconnected, this,
            &RemoteLibraryView::_on_disconnected);
    // Remembers which tracks have arrived whole, so that _on_disconnected does not warn about a
    // track that no longer needs the connection.
    connect(&manager, &RemoteStreamManager::trackDownloadComplete, this,
            [this](const QString& peer_uuid, qint64 track_id) {
                _complete_downloads.insert(RemoteTrackKey{peer_uuid, track_id});
            });
    connect(&manager, &RemoteStreamManager::queryResultReceived, this,
            &RemoteLibraryView::_on_query_result);
    connect(&manager, &RemoteStreamManager::trackBufferReady, this,
            &RemoteLibraryView::_on_buffer_ready);
    connect(&manager, &RemoteStreamManager::trackUnavailable, this,
            &RemoteLibraryView::_on_track_unavailable);
    connect(&manager, &RemoteStreamManager::bufferingChanged, this,
            &RemoteLibraryView::_on_buffering_changed);
    connect(&manager, &RemoteStreamManager::peerRemoved, this,
            &RemoteLibraryView::_on_peer_removed);
    connect(&manager, &RemoteStreamManager::albumArtReceived, this,
            &RemoteLibraryView::_on_album_art);
    // The table needs its model before this object is built: without a selection model nothing is
    // connected here, and the selected track's picture would not follow the rows.
    if (QItemSelectionModel* selection = library.table().selectionModel())
        connect(selection, &QItemSelectionModel::currentRowChanged, this,
                &RemoteLibraryView::_on_current_row_changed);
    connect(&manager, &RemoteStreamManager::playlistTracksReceived, this,
            &RemoteLibraryView::_on_playlist_tracks);
    connect(&engine, &AudioEngine::remoteTrackNeeded, this,
            &RemoteLibraryView::_on_remote_track_needed);
    connect(&engine, &AudioEngine::trackChanged, this, &RemoteLibraryView::_on_track_changed);
    // One timer serves all plays: each new request restarts it, and a started or abandoned track
    // stops it, so it can only run out on the latest request.
    _start_timer.setSingleShot(true);
    _start_timer.setInterval(START_TIMEOUT_MS);
    connect(&_start_timer, &QTimer::timeout, this, [this] { _give_up_pending(NO_ANSWER_REASON); });
}

// Empty whenever the library shows something other than a remote device. An empty optional equals
// no peer id, so callers can compare directly and local views ignore every peer.
std::optional<QString> RemoteLibraryView::_shown_peer() const
{
    if (_library.view_kind() != sidebar::REMOTE_DEVICE_KIND)
        return std::nullopt;
    const auto view = sidebar::remote_view_of(_library.view_value());
    return view ? std::optional(view->peer_uuid) : std::nullopt;
}

void RemoteLibraryView::apply_filter(const sidebar::RemoteView& view, const QString& search_text,
                                     const QString& search_category)
{
    // Kept because the pairing may already be deleted from the store when _on_peer_removed wants
    // to name the device.
    _peer_names.insert(view.peer_uuid, peer_name(view.peer_uuid));
    if (!_manager.is_session_active(view.peer_uuid))
        _manager.connect_to_host(view.peer_uuid);
    // Forgets the previous playlist, so its late track list is dropped and a plain listing is not
    // mistaken for one half of a playlist.
    _playlist_load.reset();
    if (view.is_playlist()) {
        bool valid = false;
        const qint64 playlist_id = view.value.toLongLong(&valid);
        if (!valid)
            return;
        // A playlist needs two answers, its track ids and the rows that describe them. The load is
        // recorded before either request goes out, so that both handlers can match their answer to
        // it, in whichever order they come.
        _playlist_load = PlaylistLoad{.peer_uuid = view.peer_uuid, .playlist_id = playlist_id};
        _manager.request_playlist_tracks(view.peer_uuid, playlist_id);
        // Sent without a category, so the rows are limited by the search alone and the playlist's
        // ids do the rest of the selecting.
        _manager.send_query(view.peer_uuid, search_text.trimmed(), search_category);
        return;
    }
    std::optional<database::CategoryFilter> category;
    if (view.has_category())
        category = database::CategoryFilter{view.field, view.value};
    _manager.send_query(view.peer_uuid, search_text.trimmed(), search_category, category);
}

void RemoteLibraryView::_on_playlist_tracks(const QString& peer_uuid, qint64 playlist_id,
                                            const QList<qint64>& track_ids)
{
    // Peer and playlist must both match: after a quick change from one playlist to another, the
    // first one's ids must not be joined with the second one's rows.
    if (!_playlist_load || _playlist_load->peer_uuid != peer_uuid ||
        _playlist_load->playlist_id != playlist_id)
        return;
    _playlist_load->track_ids = track_ids;
    _load_playlist_when_complete();
}

void RemoteLibraryView::_load_playlist_when_complete()
{
    // Called after each half arrives; the first call finds the other half missing and does
    // nothing.
    if (!_playlist_load || !_playlist_load->track_ids || !_playlist_load->rows)
        return;
    QHash<qint64, QVariantMap> by_id;
    for (const QVariantMap& row : std::as_const(*_playlist_load->rows))
        by_id.insert(row.value(QStringLiteral("id")).toLongLong(), row);
    // Walks the ids, not the rows, so the playlist's order and its repeats survive: ids 7, 3, 9, 7
    // with rows for 3 and 7 give 7, 3, 7. Id 9 has no row, for example because the search leaves
    // it out, and is skipped.
    QList<QVariantMap> rows;
    for (const qint64 id : std::as_const(*_playlist_load->track_ids))
        if (const auto row = by_id.constFind(id); row != by_id.cend())
            rows.append(*row);
    const QString peer = _playlist_load->peer_uuid;
    // The ids stay, so the next query result for this playlist is enough to fill the table again.
    _playlist_load->rows.reset(); // a newer search brings its own listing
    _load_rows(peer, rows);
}

void RemoteLibraryView::_on_connected(const QString& peer_uuid)
{
    if (_shown_peer() == peer_uuid)
        emit statusMessage(CONNECTED_TEXT, CONNECTED_MESSAGE_MS);
}

void RemoteLibraryView::_on_query_result(const QString& peer_uuid, const QList<QVariantMap>& rows)
{
    if (_shown_peer() != peer_uuid)
        return; // the user has left that device's view
    // While a playlist is loading, the rows are only half of the answer and must not reach the
    // table unfiltered.
    if (_playlist_load && _playlist_load->peer_uuid == peer_uuid) {
        _playlist_load->rows = rows;
        _load_playlist_when_complete();
        return;
    }
    _load_rows(peer_uuid, rows);
}

void RemoteLibraryView::_load_rows(const QString& peer_uuid, const QList<QVariantMap>& rows)
{
    TrackTableModel& model = _library.model();
    // Read before the load, since afterwards the model is on remote tracks. The default widths are
    // applied only on the change from a local view, so a new search does not undo columns the user
    // has resized.
    const bool was_remote = model.is_remote();
    model.load_remote_tracks(rows, peer_uuid);
    if (!was_remote)
        library_view::apply_default_column_widths(_library.table(), model.visible_columns());
}

// ---- Playing ---------------------------------------------------------------------------------

void RemoteLibraryView::play_row(int row)
{
    const TrackTableModel& model = _library.model();
    const auto peer = model.remote_peer_uuid();
    // The row must lie inside the listing because it is sent on as the starting position in the
    // queue built from it.
    if (!model.is_remote() || !peer || row < 0 || row >= model.rowCount())
        return;
    // The whole listing becomes the queue, in the model's order, so playing goes on past the
    // chosen row.
    QList<QueueEntry> entries;
    entries.reserve(model.rowCount());
    for (const qint64 id : model.track_ids())
        entries.append(QueueEntry(RemoteTrackKey{*peer, id}));
    emit _audio.playRemoteQueueRequested(entries, row,
                                         details_for_listing(*peer, model.remote_tracks_by_id()));
}

void RemoteLibraryView::add_to_queue(const QList<qint64>& track_ids)
{
    const TrackTableModel& model = _library.model();
    const auto peer = model.remote_peer_uuid();
    if (!model.is_remote() || !peer || track_ids.isEmpty())
        return;
    // The new entries are added to a copy of the engine's queue, which is sent back whole with its
    // current position unchanged: appending 2 tracks to 5 entries with position 3 current sends 7
    // entries and still position 3.
    const QueueSnapshot snapshot = _engine.get_queue_entries();
    QList<QueueEntry> entries = snapshot.entries;
    for (const qint64 id : track_ids)
        entries.append(QueueEntry(RemoteTrackKey{*peer, id}));
    emit _audio.setQueueRequested(entries, snapshot.current_pos,
                                  details_for_listing(*peer, model.remote_tracks_by_id()));
    emit statusMessage(QStringLiteral("Added %1 track(s) to queue").arg(track_ids.size()),
                       ADDED_TO_QUEUE_MESSAGE_MS);
}

void RemoteLibraryView::play_next(const QList<qint64>& track_ids)
{
    const TrackTableModel& model = _library.model();
    const auto peer = model.remote_peer_uuid();
    if (!model.is_remote() || !peer || track_ids.isEmpty())
        return;
    QList<QueueEntry> entries;
    for (const qint64 id : track_ids)
        entries.append(QueueEntry(RemoteTrackKey{*peer, id}));
    // Unlike add_to_queue this sends only the new entries and a relative place, so no snapshot of
    // the queue is needed.
    emit _audio.insertIntoQueueRequested(entries, PlayQueue::AFTER_CURRENT,
                                         details_for_listing(*peer, model.remote_tracks_by_id()));
    emit statusMessage(library_view::play_next_message(track_ids.size()),
                       ADDED_TO_QUEUE_MESSAGE_MS);
}

void RemoteLibraryView::_on_remote_track_needed(const QString& peer_uuid, qint64 track_id)
{
    // Replaces any earlier pending play, so a buffer that becomes ready for the former track is
    // ignored by _on_buffer_ready.
    _pending_remote_play = RemoteTrackKey{peer_uuid, track_id};
    _pending_started = false;
    _start_timer.start();
    // The session is asked for before the track, as the request that follows is addressed to that
    // peer.
    if (!_manager.is_session_active(peer_uuid))
        _manager.connect_to_host(peer_uuid);
    _manager.request_play(peer_uuid, track_id);
    // Until enough has arrived the engine has nothing to play: say why it is silent.
    const auto cached = _engine.get_cached_details(QueueEntry(*_pending_remote_play));
    const QString title = cached ? cached->title.value_or(QString()) : QString();
    emit statusMessage(title.isEmpty()
                           ? QStringLiteral("Loading from %1…").arg(peer_name(peer_uuid))
                           : QStringLiteral("Loading %1 from %2…").arg(title, peer_name(peer_uuid)),
                       FETCHING_MESSAGE_MS);
}

void RemoteLibraryView::_on_buffer_ready(const QString& peer_uuid, qint64 track_id)
{
    const RemoteTrackKey key{peer_uuid, track_id};
    if (_pending_remote_play != key)
        return; // superseded by a newer play; released once playback moves past it
    const ByteReaderPtr reader = _manager.open_remote_reader(peer_uuid, track_id);
    const std::optional<QString> temp_path = _manager.get_temp_path(peer_uuid, track_id);
    // The play stays pending and the timer keeps running, so a later ready signal can still start
    // it; otherwise the time-out gives it up.
    if (!reader || !temp_path)
        return;
    // From here a time-out, an unavailable report or a lost connection no longer skips the track,
    // since all of these check this flag.
    _pending_started = true;
    _start_timer.stop();

    // The engine's own details come first because the table may show another view by now; the
    // listing is the second choice, and a track found in neither still plays with a made-up name.
    const auto cached = _engine.get_cached_details(QueueEntry(key));
    TrackDetails details;
    if (cached && cached->is_remote) {
        details = *cached;
    } else {
        const auto& listing = _library.model().remote_tracks_by_id();
        const auto row = listing.constFind(track_id);
        details = track_details(peer_uuid, track_id,
                                row != listing.cend() ? std::optional(*row) : std::nullopt,
                                QString(), peer_name(peer_uuid), false);
    }
    // Details cached from a listing carry an empty path and the favourite mark of that time, so
    // both are set afresh.
    details.filepath = *temp_path;
    details.is_favourite = is_favourite(key) ? 1 : 0;
    // Called on the audio thread when the engine seeks; the manager's readers allow that.
    details.remote_reopen = [manager = &_manager, peer_uuid, track_id] {
        // The ids are held as copies but the manager as a plain pointer, so it must outlive every
        // copy of the details that carries this function.
        return manager->open_remote_reader(peer_uuid, track_id);
    };
    emit _audio.playRemoteRequested(details, reader);
    emit statusMessage(QStringLiteral("Streaming from %1").arg(peer_name(peer_uuid)),
                       STREAMING_MESSAGE_MS);
}

void RemoteLibraryView::_on_track_changed(const OptionalTrackDetails& details)
{
    // Stays empty for a local track and when nothing is current; the steps below then treat the
    // remote track as left.
    std::optional<RemoteTrackKey> key;
    if (details && details->is_remote)
        key = RemoteTrackKey{details->peer_uuid, details->id};
    // Playing starts it only when the engine stands stopped on it.
    if (const auto skipped = std::exchange(_play_after_skip, std::nullopt);
        skipped && details && key != skipped)
        emit _audio.playRequested();
    // The same track reported again is not released, as it is still being read. Once it is left,
    // its completion mark goes too, so a later play counts as incomplete until the manager reports
    // it whole again.
    if (_current_remote_key && _current_remote_key != key) {
        _manager.release_remote_track(_current_remote_key->peer_uuid,
                                      _current_remote_key->track_id);
        _complete_downloads.remove(*_current_remote_key);
    }
    // The device's picture for it (its temporary file may not hold one yet), asked once per
    // track and shown again each time the engine reports the track anew.
    if (key != _current_remote_key) {
        // A track missing from the cache gives a null image, as does one known to have no picture;
        // _want_art tells the two apart and asks only for the first.
        _current_art = key ? _art_cache.value(*key) : QImage();
        if (!_current_art.isNull())
            emit albumArtReady(key->peer_uuid, key->track_id, _current_art);
        else if (key)
            _want_art(*key);
    } else if (key && !_current_art.isNull()) {
        emit albumArtReady(key->peer_uuid, key->track_id, _current_art);
    }
    // Set last, because the comparisons above need the previous key.
    _current_remote_key = key;
}

void RemoteLibraryView::_want_art(const RemoteTrackKey& key)
{
    // The cache also holds null images for tracks without a picture, so those are not asked for
    // twice. Without a session nothing is recorded, which leaves the picture free to be asked for
    // later.
    if (_art_cache.contains(key) || _art_requested.contains(key) ||
        !_manager.is_session_active(key.peer_uuid))
        return;
    _art_requested.insert(key);
    _manager.request_album_art(key.peer_uuid, key.track_id);
}

void RemoteLibraryView::_on_album_art(const QString& peer_uuid, qint64 track_id,
                                      const QByteArray& image)
{
    const RemoteTrackKey key{peer_uuid, track_id};
    // Removing the mark both checks that the answer was expected and ends the wait, so a second
    // answer to the same request is ignored.
    if (!_art_requested.remove(key))
        return; // not asked for here
    // An empty answer means there is no picture; it is cached as a null image so that the question
    // is not repeated.
    if (image.isEmpty()) {
        _art_decoded(key, QImage());
        return;
    }
    // Decoded and scaled on a worker: a large picture would hold the window up. The watcher dies
    // with this object, so a late picture goes nowhere.
    auto* watcher = new QFutureWatcher<QImage>(this);
    // Connected before the future is set, so that even a very quick decode cannot finish
    // unnoticed. The slot runs on this object's thread, where the cache may be changed.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        _art_decoded(key, watcher->result());
    });
    // QImage may be used outside the GUI thread, unlike QPixmap. Data that cannot be decoded gives
    // a null image of width 0, which passes the size check and is cached as no picture.
    watcher->setFuture(QtConcurrent::run([image] {
        const QImage picture = QImage::fromData(image);
        if (picture.width() <= ART_CACHE_SIDE && picture.height() <= ART_CACHE_SIDE)
            return picture;
        // The longer side is brought down to the limit and the other follows: a 2000 by 1000
        // picture ends up half as high as wide. Smaller pictures are never enlarged.
        return picture.scaled(ART_CACHE_SIDE, ART_CACHE_SIDE, Qt::KeepAspectRatio,
                              Qt::SmoothTransformation);
    }));
}

void RemoteLibraryView::_art_decoded(const RemoteTrackKey& key, const QImage& picture)
{
    // The cache is emptied whole instead of tracking age. The playing track's picture survives in
    // _current_art; others are asked for again when needed.
    if (_art_cache.size() >= ART_CACHE_ENTRIES)
        _art_cache.clear();
    _art_cache.insert(key, picture);
    if (_current_remote_key == key && !picture.isNull()) {
        _current_art = picture;
        emit albumArtReady(key.peer_uuid, key.track_id, picture);
    }
    // A null picture is passed on here, unlike for the playing track, so the receiver learns that
    // the selected track has none.
    if (_selected_key == key)
        emit selectedArtReady(picture);
}

void RemoteLibraryView::_on_current_row_changed(const QModelIndex& current)
{
    const TrackTableModel& model = _library.model();
    const std::optional<QString>& peer = model.remote_peer_uuid();
    if (!current.isValid() || !model.is_remote() || !peer) {
        // Reports the clearing only when a remote track was selected before, so moving through
        // local rows stays silent.
        if (std::exchange(_selected_key, std::nullopt))
            emit selectedArtCleared();
        return;
    }
    const RemoteTrackKey key{*peer, model.track_id_at(current.row())};
    if (_selected_key == key)
        return;
    // Stored before the picture is looked for, because _art_decoded compares against it when the
    // answer arrives.
    _selected_key = key;
    if (const auto cached = _art_cache.constFind(key); cached != _art_cache.cend())
        emit selectedArtReady(*cached);
    else
        _want_art(key);
}

void RemoteLibraryView::_on_track_unavailable(const QString& peer_uuid, qint64 track_id,
                                              const QString& reason)
{
    // A track that has already started, or was given up, is left alone, as is a report about a
    // track no longer waited for.
    if (_pending_remote_play == RemoteTrackKey{peer_uuid, track_id} && !_pending_started)
        _give_up_pending(reason);
}

void RemoteLibraryView::_give_up_pending(const QString& reason)
{
    _start_timer.stop();
    // The time-out, the manager's report and a lost connection can all arrive for one track; only
    // the first gets past this check, so one failure skips one entry.
    if (!_pending_remote_play || _pending_started)
        return;
    const RemoteTrackKey key = *_pending_remote_play;
    _pending_started = true; // given up: nothing more is waited for
    emit statusMessage(CANNOT_START_TEXT.arg(_track_title(key), peer_name(key.peer_uuid), reason),
                       CANNOT_START_MESSAGE_MS);
    if (_current_remote_key != key)
        return; // the user has moved on already
    // Stopped on it, the engine's next only shows the next entry: it is played once shown.
    _play_after_skip = key;
    // Sent after the key is stored, because _on_track_changed uses it up at the next report: if A
    // failed and the engine now shows B, B is told to play; if it shows A again or nothing, no
    // play is requested.
    emit _audio.nextRequested();
}

QString RemoteLibraryView::_track_title(const RemoteTrackKey& key) const
{
    const auto details = _engine.get_cached_details(QueueEntry(key));
    return details ? display_title(*details) : QStringLiteral("the track");
}

void RemoteLibraryView::_on_buffering_changed(const QString& peer_uuid, qint64 track_id,
                                              bool buffering)
{
    if (_current_remote_key != RemoteTrackKey{peer_uuid, track_id})
        return;
    // The buffering text has no time limit, so it stays until the empty text sent at the end of
    // buffering replaces it.
    emit statusMessage(buffering ? BUFFERING_TEXT : QString(), 0);
}

void RemoteLibraryView::_on_peer_removed(const QString& peer_uuid)
{
    QString name = peer_name(peer_uuid);
    if (name == UNKNOWN_PEER_NAME)
        name = _peer_names.value(peer_uuid, name); // already gone from the store
    // Empties the table when it shows the removed device, so that no rows remain of a library that
    // can no longer be reached.
    if (_shown_peer() == peer_uuid)
        _library.model().load_remote_tracks({}, peer_uuid);
    emit statusMessage(NO_LONGER_PAIRED_TEXT.arg(name), 0);
}

void RemoteLibraryView::_on_disconnected(const QString& peer_uuid)
{
    // Pictures asked of the old session will not come; a new one is asked again.
    _art_requested.removeIf([&](const RemoteTrackKey& key) { return key.peer_uuid == peer_uuid; });
    // A replaced session reports its end too; only a peer left without one is lost.
    if (_pending_remote_play && _pending_remote_play->peer_uuid == peer_uuid && !_pending_started &&
        !_manager.is_session_active(peer_uuid))
        _give_up_pending(CONNECTION_LOST_REASON);
    // What has arrived keeps playing (the reader ends where the file ends); the user learns why
    // the track will stop short.
    if (!_current_remote_key || _current_remote_key->peer_uuid != peer_uuid ||
        _complete_downloads.contains(*_current_remote_key))
        return;
    emit statusMessage(
        CONNECTION_LOST_TEXT.arg(peer_name(peer_uuid), _track_title(*_current_remote_key)), 0);
}
