// The GUI-thread keeper of the peer sessions with paired devices, in both roles at once: as the
// listener it dials every paired device that has a library (and any device on demand) to browse
// and play it; as the host it answers offers and serves this library. One session per peer at a
// time; dialling is retried with a growing back-off, a negotiation gets 30 s, and an open session
// is pinged every tick and closed after 60 s without a pong. While a track is being fetched the
// peer is pinged every second and given up after 3 s of silence, so a host lost mid-track shows
// within seconds; the server's word that a peer went offline or was unpaired ends its session
// at once, and its word that a peer came back dials it at once.
//
// The messages themselves are data_channel_protocol's; the host's answers come from
// host_handlers and file_sender; the listener's incoming files are TransferStates registered in
// the RemoteSources table, from which playback opens its readers.
#pragma once

#include "remote/data_channel_protocol.h"
#include "remote/file_sender.h"
#include "remote/host_request_queue.h"
#include "remote/offer_gate.h"
#include "remote/remote_sources.h"
#include "remote/webrtc_session.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <optional>

class NetworkController;

namespace remote_stream_manager {

inline constexpr std::chrono::milliseconds RETRY_INTERVAL{5000};
inline constexpr double HANDSHAKE_TIMEOUT_S = 30;
inline constexpr double HEARTBEAT_TIMEOUT_S = 60;
inline constexpr double BACKOFF_BASE_S = 5;
inline constexpr double BACKOFF_CAP_S = 300;
// While a track is being fetched: how often the peer is pinged, and how long a silence (no
// pong, no chunk, no message) ends the session.
inline constexpr std::chrono::milliseconds TRANSFER_HEARTBEAT_INTERVAL{1000};
inline constexpr double TRANSFER_HEARTBEAT_TIMEOUT_S = 3;

inline const QString NOT_PAIRED_TEXT = QStringLiteral("Not paired with this device.");
inline const QString NOT_CONNECTED_TEXT = QStringLiteral("Not connected to this device.");
inline const QString REMOTE_ERROR_TEXT = QStringLiteral("Remote error.");
// Why a device paired before peers proved who they are is no longer connected.
QString pair_again_text(const QString& device_name);
// Shown when a host sends more than the listener holds of one result (%1: the rows kept).
inline const QString RESULT_CUT_TEXT =
    QStringLiteral("The device sent more than can be shown at once; only the first %1 are listed.");

// The timings; tests and the benchmark shorten them, the program keeps the defaults.
struct Timings {
    std::chrono::milliseconds retry_interval = RETRY_INTERVAL;
    double handshake_timeout_s = HANDSHAKE_TIMEOUT_S;
    double heartbeat_timeout_s = HEARTBEAT_TIMEOUT_S;
    double backoff_base_s = BACKOFF_BASE_S;
    double backoff_cap_s = BACKOFF_CAP_S;
    // Incoming offers taken up per peer (see offer_gate.h).
    offer_gate::Limits offers = {};
    std::chrono::milliseconds transfer_heartbeat_interval = TRANSFER_HEARTBEAT_INTERVAL;
    double transfer_heartbeat_timeout_s = TRANSFER_HEARTBEAT_TIMEOUT_S;
};

// Seconds on the monotonic clock that every session time of the manager is read from.
double monotonic_now();

// One [value, count] pair of a "distinct_values_result".
struct DistinctValue {
    QString value;
    qint64 count = 0;
    bool operator==(const DistinctValue&) const = default;
};

// One entry of a "playlists_result".
struct RemotePlaylist {
    qint64 id = 0;
    QString name;
    bool operator==(const RemotePlaylist&) const = default;
};

} // namespace remote_stream_manager

class RemoteStreamManager : public QObject {
    Q_OBJECT

public:
    RemoteStreamManager(NetworkController& controller, remote_stream_manager::Timings timings = {},
                        QObject* parent = nullptr);
    ~RemoteStreamManager() override;

    void start_auto_connect();
    void stop_auto_connect();
    bool is_connected(const QString& peer_uuid) const;
    bool is_session_active(const QString& peer_uuid) const;
    void connect_to_host(const QString& peer_uuid);
    // Dials at once, whatever the back-off says ("Reconnect now").
    void reconnect_now(const QString& peer_uuid);
    void disconnect_from_host(const QString& peer_uuid);
    // The device is no longer paired (removed here or by the peer): its session is closed and
    // peerRemoved tells the views.
    void forget_peer(const QString& peer_uuid);

    // Listener requests; each waits for the channel when the session is still opening.
    void send_query(const QString& peer_uuid, const QString& filter_text = QString(),
                    const QString& search_category = QStringLiteral("All"),
                    const std::optional<database::CategoryFilter>& category_filter = {});
    void request_play(const QString& peer_uuid, qint64 track_id);
    void request_distinct_values(const QString& peer_uuid, const QString& field,
                                 const QString& filter_text = QString());
    void request_album_art(const QString& peer_uuid, qint64 track_id);
    void request_playlists(const QString& peer_uuid);
    void request_playlist_tracks(const QString& peer_uuid, qint64 playlist_id);

    // The incoming files. open_remote_reader may be called from any thread (the engine reopens a
    // remote track from the audio thread when it seeks).
    ByteReaderPtr open_remote_reader(const QString& peer_uuid, qint64 track_id) const;
    std::optional<QString> get_temp_path(const QString& peer_uuid, qint64 track_id) const;
    void release_remote_track(const QString& peer_uuid, qint64 track_id);

    // First in the window's close: stops dialling, closes every session and discards every
    // incoming file.
    void stop_all();

signals:
    void connected(const QString& peer_uuid);
    void disconnected(const QString& peer_uuid);
    void errorOccurred(const QString& message);
    void queryResultReceived(const QString& peer_uuid, const QList<QVariantMap>& rows);
    void distinctValuesReceived(const QString& peer_uuid, const QString& field,
                                const QList<remote_stream_manager::DistinctValue>& values);
    void trackBufferReady(const QString& peer_uuid, qint64 track_id);
    // Every byte of the track has arrived.
    void trackDownloadComplete(const QString& peer_uuid, qint64 track_id);
    // The peer refused a track asked of it for playback, with its reason.
    void trackUnavailable(const QString& peer_uuid, qint64 track_id, const QString& reason);
    // A reader waits for bytes asked for from a new position (true), or they have begun to
    // arrive or will not come (false).
    void bufferingChanged(const QString& peer_uuid, qint64 track_id, bool buffering);
    void peerRemoved(const QString& peer_uuid);
    // The peer unpaired this device and its row is gone from the store.
    void pairedDeviceDeleted(const QString& peer_uuid);
    // The track's picture as the peer sent it (encoded image bytes); empty when it has none.
    void albumArtReceived(const QString& peer_uuid, qint64 track_id, const QByteArray& image);
    void playlistsReceived(const QString& peer_uuid,
                           const QList<remote_stream_manager::RemotePlaylist>& playlists);
    void playlistTracksReceived(const QString& peer_uuid, qint64 playlist_id,
                                const QList<qint64>& track_ids);

private:
    using SessionPtr = std::shared_ptr<WebRTCSession>;

    // Sessions and their bookkeeping.
    void _retry_step();
    void _transfer_heartbeat_step();
    void _lose_peer(const QString& peer_uuid, const QString& reason);
    void _on_peer_online_changed(const QString& peer_uuid, bool online);
    void _on_peer_unpaired(const QString& peer_uuid);
    void _clear_backoff(const QString& peer_uuid);
    void _schedule_backoff(const QString& peer_uuid, double now);
    SessionPtr _replace_session(const QString& peer_uuid);
    void _close_session(const QString& peer_uuid);
    void _end_current_transfer(const QString& peer_uuid);
    void _on_signal(const QString& from_uuid, const QJsonObject& payload);
    void _on_offer(const QString& from_uuid, const QJsonObject& payload);
    void _on_answer(const QString& from_uuid, const QJsonObject& payload);
    // Whether the offer or answer was signed by the peer's stored key; a dropped one is logged.
    bool _is_signed_by_peer(const database::PairedDevice& device, const QJsonObject& payload);
    // Tells the user, once a run, that a device paired before peers had keys must pair again.
    void _ask_to_pair_again(const database::PairedDevice& device);
    void _on_connection_state(const QString& peer_uuid, const QString& state);
    void _on_channel_open(const QString& peer_uuid, WebRTCSession* session);
    void _send_json(const QString& peer_uuid, const QJsonObject& message);
    void _send_now(const SessionPtr& session, const QJsonObject& message);
    void _log_disconnected(const QString& peer_uuid, const QString& reason);
    void _run(NetworkThread::Coroutine coroutine);

    // The data channel's messages (both roles).
    void _on_message(const QString& peer_uuid, const webrtc_peer::DataMessage& message);
    void _on_host_request(const QString& peer_uuid, const QJsonObject& request);
    void _deliver_host_reply(const QString& peer_uuid, const PreparedReply& reply,
                             std::function<void()> done);
    void _refuse_host_request(const QString& peer_uuid, const QByteArray& error_text);
    void _start_file_send(const QString& peer_uuid, const SessionPtr& session,
                          const FileSendRequest& file);
    void _negotiation_finished(const QString& peer_uuid);
    void _on_listener_message(const QString& peer_uuid, const QJsonObject& message,
                              qsizetype wire_bytes);
    void _on_listener_result(const QString& peer_uuid, const QJsonObject& result);
    void _on_file_start(const QString& peer_uuid, const QJsonObject& message);
    bool _resume_transfer(const QString& peer_uuid, qint64 track_id, qint64 offset);
    void _on_chunk(const QString& peer_uuid, const QByteArray& bytes);
    void _on_file_end(const QString& peer_uuid);
    void _on_fetch_request(const QString& peer_uuid, qint64 track_id, qint64 offset);
    void _end_buffering(const QString& peer_uuid, std::optional<qint64> track_id = {});

    NetworkController& _controller;
    const remote_stream_manager::Timings _timings;
    QHash<QString, SessionPtr> _sessions;
    QHash<QString, WebRTCSession*> _awaiting_answer;
    QHash<QString, QList<QJsonObject>> _pending;
    QHash<QString, double> _session_started_at;
    QHash<QString, double> _last_pong_at;
    QHash<QString, double> _backoff_seconds;
    QHash<QString, double> _next_attempt_at;
    QSet<QString> _asked_to_pair_again;
    data_channel_protocol::ResultJoiner _query_buffers;
    QHash<QString, RemoteSources::TransferPtr> _transfers;
    RemoteSources _sources;
    // The track last asked of each peer for playback whose "file_start" has not come yet.
    QHash<QString, qint64> _awaiting_file;
    // When the quick heartbeat of a peer with a track being fetched began.
    QHash<QString, double> _quick_heartbeat_since;
    // Offsets asked for because a reader waits there; the track is buffering until they arrive.
    QHash<RemoteTrackKey, qint64> _fetches;
    // Devices unpaired during this run; never dialled again unless paired anew.
    QSet<QString> _unpaired;
    const std::shared_ptr<SendGenerations> _active_send_token = std::make_shared<SendGenerations>();
    OfferGate _offer_gate;
    HostRequestQueue _host_requests;
    QThreadPool _store_writes;
    bool _auto_connect_enabled = false;
    bool _stopped = false;
    QTimer _retry_timer;
    QTimer _transfer_heartbeat_timer;
};

Q_DECLARE_METATYPE(remote_stream_manager::DistinctValue)
Q_DECLARE_METATYPE(remote_stream_manager::RemotePlaylist)
