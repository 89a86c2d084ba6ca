// The line protocol between orvella-remote-peer and the test that drives it: one compact JSON
// object per line in each direction. Commands go to the peer on its stdin as {"cmd": NAME, ...};
// events come back on its stdout as {"event": NAME, ...}. The peer and its driver both read the
// names from here.
#pragma once

#include "remote/remote_stream_manager.h"

#include <QCryptographicHash>
#include <QString>

namespace peer_protocol {

namespace command {
inline const QString GENERATE_CODE = QStringLiteral("generate_code");   // name
inline const QString SUBMIT_CODE = QStringLiteral("submit_code");       // code, name
inline const QString RESPOND = QStringLiteral("respond");               // requester_uuid, approved
inline const QString PAIRED_DEVICES = QStringLiteral("paired_devices"); // none
inline const QString QUIT = QStringLiteral("quit");                     // none
// The library and settings of this installation.
inline const QString ADD_TRACKS = QStringLiteral("add_tracks");   // tracks: scanned records
inline const QString SET_SETTING = QStringLiteral("set_setting"); // key, value
inline const QString SET_LISTENER_ONLY = QStringLiteral("set_listener_only"); // uuid, approved
inline const QString REMOVE_DEVICE = QStringLiteral("remove_device");         // uuid
// Peer sessions.
inline const QString START_AUTO_CONNECT = QStringLiteral("start_auto_connect"); // none
inline const QString CONNECT_TO_HOST = QStringLiteral("connect_to_host");       // peer_uuid
inline const QString SEND_QUERY = QStringLiteral("send_query");       // peer_uuid, filter_text
inline const QString REQUEST_PLAY = QStringLiteral("request_play");   // peer_uuid, track_id
inline const QString RELEASE_TRACK = QStringLiteral("release_track"); // peer_uuid, track_id
} // namespace command

namespace event {
// The store is open and the network side started: device_uuid, signaling_url.
inline const QString STARTED = QStringLiteral("started");
inline const QString CONNECTED = QStringLiteral("connected");
inline const QString DISCONNECTED = QStringLiteral("disconnected");
inline const QString CODE_READY = QStringLiteral("code_ready");             // code, expires_in
inline const QString REQUEST_RECEIVED = QStringLiteral("request_received"); // requester_*
// Written only once the pairing is stored: peer_uuid, peer_name.
inline const QString PENDING = QStringLiteral("pending"); // peer_uuid, peer_name, confirmation
inline const QString APPROVED = QStringLiteral("approved");
inline const QString DECLINED = QStringLiteral("declined");   // peer_uuid
inline const QString ERROR_MESSAGE = QStringLiteral("error"); // message, as the server sent it
// The answer to PAIRED_DEVICES: devices, a list of {uuid, name, token_stored, token_sha256,
// listener_only}. The token itself never leaves the peer.
inline const QString PAIRED_DEVICES = QStringLiteral("paired_devices");
// A command the peer could not run: cmd, message.
inline const QString COMMAND_FAILED = QStringLiteral("command_failed");
// Peer sessions: peer_uuid.
inline const QString PEER_CONNECTED = QStringLiteral("peer_connected");
inline const QString PEER_DISCONNECTED = QStringLiteral("peer_disconnected");
// A whole query result: peer_uuid, rows (their ids).
inline const QString QUERY_RESULT = QStringLiteral("query_result");
// An incoming track: peer_uuid, track_id, temp_path.
inline const QString BUFFER_READY = QStringLiteral("buffer_ready");
inline const QString DOWNLOAD_COMPLETE = QStringLiteral("download_complete");
inline const QString REMOTE_ERROR = QStringLiteral("remote_error"); // message
inline const QString DONE = QStringLiteral("done"); // cmd: a command without an answer of its own
// The last line: the network side has stopped and the peer exits.
inline const QString STOPPED = QStringLiteral("stopped");
} // namespace event

// Session timings short enough for tests of time-outs and retries: the driving test's own
// manager and the peer (started with --quick-timings) use the same.
inline remote_stream_manager::Timings quick_timings()
{
    return {.retry_interval = std::chrono::milliseconds(200),
            .handshake_timeout_s = 5,
            .heartbeat_timeout_s = 2,
            .backoff_base_s = 0.5,
            .backoff_cap_s = 2};
}

namespace field {
inline const QString CMD = QStringLiteral("cmd");
inline const QString EVENT = QStringLiteral("event");
inline const QString NAME = QStringLiteral("name");
inline const QString CODE = QStringLiteral("code");
inline const QString EXPIRES_IN = QStringLiteral("expires_in");
inline const QString APPROVED = QStringLiteral("approved");
inline const QString REQUESTER_UUID = QStringLiteral("requester_uuid");
inline const QString REQUESTER_NAME = QStringLiteral("requester_name");
inline const QString PEER_UUID = QStringLiteral("peer_uuid");
inline const QString PEER_NAME = QStringLiteral("peer_name");
inline const QString DEVICE_UUID = QStringLiteral("device_uuid");
inline const QString SIGNALING_URL = QStringLiteral("signaling_url");
inline const QString MESSAGE = QStringLiteral("message");
inline const QString DEVICES = QStringLiteral("devices");
inline const QString UUID = QStringLiteral("uuid");
inline const QString TOKEN_STORED = QStringLiteral("token_stored");
inline const QString TOKEN_SHA256 = QStringLiteral("token_sha256");
inline const QString LISTENER_ONLY = QStringLiteral("listener_only");
inline const QString MAY_CHANGE_LIBRARY = QStringLiteral("may_change_library");
inline const QString PUBLIC_KEY = QStringLiteral("public_key");
inline const QString CONFIRMATION = QStringLiteral("confirmation");
inline const QString TRACKS = QStringLiteral("tracks");
inline const QString KEY = QStringLiteral("key");
inline const QString VALUE = QStringLiteral("value");
inline const QString FILTER_TEXT = QStringLiteral("filter_text");
inline const QString TRACK_ID = QStringLiteral("track_id");
inline const QString TEMP_PATH = QStringLiteral("temp_path");
inline const QString ROWS = QStringLiteral("rows");
} // namespace field

// The digest the peer reports instead of a stored token, so that a test can tell that both
// sides hold the same token without either printing it.
inline QString token_digest(const QString& token)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace peer_protocol
