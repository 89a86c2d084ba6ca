// The host's answers to what a paired listener asks on the data channel: library listings,
// favourites, playlists, album art, and the checks before a file is sent. The connection manager
// calls prepare_reply on a worker (HostRequestQueue), sends the texts it returns in order, and
// runs the file send that a "play_track" asks for. Nothing here touches the network, and a peer
// reaches tracks only by id, never by path.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// The file that a "play_track" asked for, checked and ready for the send: the manager sends
// "file_start" with these members, the content from `offset` on, then "file_end".
struct FileSendRequest {
    qint64 track_id = 0;
    QString path;
    QString filename;  // without folders
    qint64 size = 0;   // the whole file's size in bytes
    qint64 offset = 0; // clamped to [0, size]
};

struct HostReply {
    // To send in this order; each encodes to at most data_channel_protocol::MAX_MESSAGE_BYTES.
    // Empty, with no file send, when the request gets no reply at all.
    QList<QJsonObject> messages;
    // Set when a "play_track" passed every check.
    std::optional<FileSendRequest> file_send;
};

// A reply encoded for the channel: made on a worker, so that the window's thread only hands the
// texts on.
struct PreparedReply {
    QList<QByteArray> texts; // in order
    std::optional<FileSendRequest> file_send;
};

namespace host_handlers {

inline const QString NOT_PAIRED_TEXT = QStringLiteral("This device is no longer paired.");
inline const QString READ_ONLY_TEXT = QStringLiteral("This device is paired read-only.");
inline const QString PLAYLIST_INCOMPLETE_TEXT =
    QStringLiteral("Playlist name and at least one track are required.");
inline const QString TRACK_NOT_FOUND_TEXT = QStringLiteral("Track not found.");

// Quality of the JPEG that album art too large for one message is re-encoded as.
inline constexpr int SHRUNK_ART_JPEG_QUALITY = 85;

// True for "ping" and every request type a host answers.
bool is_host_request(const QString& message_type);

// The reply to one request from the peer. "ping" is answered without pairing; every other request
// first needs the peer's paired-device row, and the writes ("create_playlist",
// "toggle_favourite") a device allowed to change this library. A store failure is logged to the
// remote log and gets no reply. Any thread.
HostReply handle_request(const QString& peer_uuid, const QJsonObject& request);

// handle_request with its messages encoded. Any thread.
PreparedReply prepare_reply(const QString& peer_uuid, const QJsonObject& request);

} // namespace host_handlers
