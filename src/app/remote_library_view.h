// The window's side of a paired device's library: the device's listing in the track table, its
// rows turned into queue entries with the details the engine needs, the track fetched from the
// device whenever the engine's queue reaches a remote entry, the partly downloaded file handed to
// the engine as soon as enough of it has arrived, and each download deleted once playback has
// moved on. Connections and downloads themselves belong to the RemoteStreamManager; the table's
// local views to the LibraryViewController, which hands the remote ones over to this object.
// Everything here runs on the GUI thread.
#pragma once

#include "core/queue_entry.h"
#include "core/track_details.h"
#include "ui/sidebar/sidebar_tree.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <optional>

class AudioEngine;
class AudioEngineController;
class LibraryViewController;
class RemoteStreamManager;

namespace remote_library_view {

// What a device missing from the paired list is called.
inline const QString UNKNOWN_PEER_NAME = QStringLiteral("Remote Device");
inline const QString CONNECTED_TEXT = QStringLiteral("Connected.");
// Shown when the device of the track playing goes away before the whole file has arrived.
inline const QString CONNECTION_LOST_TEXT =
    QStringLiteral("Playback error: the connection to %1 was lost; %2 plays only as far as it "
                   "arrived.");
// A remote track that could not start; the queue goes on to the next entry.
inline const QString CANNOT_START_TEXT = QStringLiteral("Could not play %1 from %2: %3");
inline const QString NO_ANSWER_REASON = QStringLiteral("the device did not send it");
inline const QString CONNECTION_LOST_REASON = QStringLiteral("the connection was lost");
inline const QString NO_LONGER_PAIRED_TEXT = QStringLiteral("%1 is no longer paired");
inline const QString BUFFERING_TEXT = QStringLiteral("Buffering…");
inline constexpr int CONNECTED_MESSAGE_MS = 2000;
inline constexpr int CANNOT_START_MESSAGE_MS = 6000;
// How long a remote track may take to start before it counts as one that cannot.
inline constexpr int START_TIMEOUT_MS = 15000;
// Devices' pictures kept decoded, each scaled to fit this square: enough for the details panel
// at its widest.
inline constexpr int ART_CACHE_ENTRIES = 64;
inline constexpr int ART_CACHE_SIDE = 512;
inline constexpr int ADDED_TO_QUEUE_MESSAGE_MS = 2000;
// While a track is fetched from its device, and once its playback has started.
inline constexpr int FETCHING_MESSAGE_MS = 30000;
inline constexpr int STREAMING_MESSAGE_MS = 2000;

// The paired device's stored name, or UNKNOWN_PEER_NAME.
QString peer_name(const QString& peer_uuid);

// The details the engine gets for a peer's track: the listing row's tags (none when `row` is
// absent), its duration in seconds, "{title} (from {peer name})" as the file name, and
// `temp_path` as the path (empty until the track has been buffered).
TrackDetails track_details(const QString& peer_uuid, qint64 track_id,
                           const std::optional<QVariantMap>& row, const QString& temp_path,
                           const QString& peer_name, bool is_favourite);

// Details for every track of a listing, from two store lookups in all (the peer's name and this
// device's favourites of that peer), however long the listing is.
RemoteDetailsMap details_for_listing(const QString& peer_uuid,
                                     const QHash<qint64, QVariantMap>& listing);

} // namespace remote_library_view

class RemoteLibraryView : public QObject {
    Q_OBJECT

public:
    // None of them is owned; all must outlive this object, the engine included (its signals
    // are connected here and its getters read).
    RemoteLibraryView(RemoteStreamManager& manager, LibraryViewController& library,
                      AudioEngine& engine, AudioEngineController& audio, QObject* parent = nullptr);

    // A device's view with the search row's text and category: asks the device (connecting
    // first when needed); the table keeps its rows until the answer arrives.
    void apply_filter(const sidebar::RemoteView& view, const QString& search_text,
                      const QString& search_category);
    // The whole listing becomes the queue, started at `row`.
    void play_row(int row);
    // The peer's tracks after the queue's entries, the current one untouched.
    void add_to_queue(const QList<qint64>& track_ids);
    // The peer's tracks right after the current entry, so they play next.
    void play_next(const QList<qint64>& track_ids);

    const std::optional<RemoteTrackKey>& pending_remote_play() const
    {
        return _pending_remote_play;
    }
    const std::optional<RemoteTrackKey>& current_remote_key() const { return _current_remote_key; }

signals:
    // A passing message for the status line; `timeout_ms` 0 keeps it until the next one.
    void statusMessage(const QString& text, int timeout_ms);
    // The picture of the current remote track, as its device sent it, decoded.
    void albumArtReady(const QString& peer_uuid, qint64 track_id, const QImage& picture);
    // The picture of the remote row the user made current, as its device sent it; null when the
    // device has none for it.
    void selectedArtReady(const QImage& picture);
    // The current row is no longer a remote one.
    void selectedArtCleared();

private:
    std::optional<QString> _shown_peer() const;
    void _on_connected(const QString& peer_uuid);
    void _on_query_result(const QString& peer_uuid, const QList<QVariantMap>& rows);
    void _load_rows(const QString& peer_uuid, const QList<QVariantMap>& rows);
    void _on_remote_track_needed(const QString& peer_uuid, qint64 track_id);
    void _on_buffer_ready(const QString& peer_uuid, qint64 track_id);
    void _on_track_changed(const OptionalTrackDetails& details);
    void _on_disconnected(const QString& peer_uuid);
    void _on_track_unavailable(const QString& peer_uuid, qint64 track_id, const QString& reason);
    void _on_buffering_changed(const QString& peer_uuid, qint64 track_id, bool buffering);
    void _on_peer_removed(const QString& peer_uuid);
    void _on_album_art(const QString& peer_uuid, qint64 track_id, const QByteArray& image);
    void _on_current_row_changed(const QModelIndex& current);
    // Asks the device for the track's picture unless it is known or already asked for.
    void _want_art(const RemoteTrackKey& key);
    // Hands a decoded (or absent) picture to whoever waits for it, and keeps it.
    void _art_decoded(const RemoteTrackKey& key, const QImage& picture);
    void _on_playlist_tracks(const QString& peer_uuid, qint64 playlist_id,
                             const QList<qint64>& track_ids);
    // Loads the shown playlist's rows once both its track ids and the listing have come.
    void _load_playlist_when_complete();
    // The pending track will not start: says why and moves the queue on when the engine still
    // stands on it.
    void _give_up_pending(const QString& reason);
    QString _track_title(const RemoteTrackKey& key) const;

    RemoteStreamManager& _manager;
    LibraryViewController& _library;
    AudioEngine& _engine;
    AudioEngineController& _audio;
    // The track last asked of a peer for playback; kept after use.
    std::optional<RemoteTrackKey> _pending_remote_play;
    // The engine's current track when it is remote.
    std::optional<RemoteTrackKey> _current_remote_key;
    // Downloads that arrived whole, until they are released.
    QSet<RemoteTrackKey> _complete_downloads;
    // Whether the pending track's playback has been handed to the engine.
    bool _pending_started = false;
    // A track given up on, while the engine moves past it.
    std::optional<RemoteTrackKey> _play_after_skip;
    QTimer _start_timer;
    // A device's playlist being shown: its track ids and the device's listing (matching the
    // search) as they arrive; its rows are those of the listing in the playlist's order.
    struct PlaylistLoad {
        QString peer_uuid;
        qint64 playlist_id = 0;
        std::optional<QList<qint64>> track_ids;
        std::optional<QList<QVariantMap>> rows;
    };
    std::optional<PlaylistLoad> _playlist_load;
    // The current remote track's picture, once its device has sent it.
    QImage _current_art;
    // The remote row the user made current.
    std::optional<RemoteTrackKey> _selected_key;
    // Pictures the devices sent, decoded and scaled to at most ART_CACHE_SIDE (null: the device
    // has none), up to ART_CACHE_ENTRIES; and the tracks whose picture has been asked for.
    QHash<RemoteTrackKey, QImage> _art_cache;
    QSet<RemoteTrackKey> _art_requested;
    // The names of the devices browsed, for the message once one is gone from the store.
    QHash<QString, QString> _peer_names;
};
