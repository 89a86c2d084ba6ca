// The signalling protocol between an installation and the signalling server: every frame is one
// WebSocket text frame holding one JSON object with a string member "type". The client and the
// server both build and read frames through this unit, so the names are written once.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace signaling_protocol {

// The server's WebSocket path.
inline constexpr char WS_PATH[] = "/ws";
// A frame larger than this is refused by both sides.
inline constexpr qint64 MAX_FRAME_BYTES = 1024 * 1024;
// Pairing codes are exactly this many decimal digits.
inline constexpr int PAIRING_CODE_DIGITS = 6;

namespace type {
// Client to server.
inline const QString REGISTER = QStringLiteral("register");
inline const QString GET_TURN_CREDENTIALS = QStringLiteral("get_turn_credentials");
inline const QString GENERATE_PAIRING_CODE = QStringLiteral("generate_pairing_code");
inline const QString PAIR_REQUEST = QStringLiteral("pair_request");
inline const QString PAIR_RESPONSE = QStringLiteral("pair_response");
inline const QString SIGNAL_MESSAGE = QStringLiteral("signal");
// Server to client.
inline const QString PAIRING_CODE = QStringLiteral("pairing_code");
inline const QString PAIR_REQUEST_INCOMING = QStringLiteral("pair_request_incoming");
inline const QString PAIR_PENDING = QStringLiteral("pair_pending");
inline const QString PAIR_APPROVED = QStringLiteral("pair_approved");
inline const QString PAIR_DECLINED = QStringLiteral("pair_declined");
inline const QString TURN_CREDENTIALS = QStringLiteral("turn_credentials");
inline const QString ERROR_MESSAGE = QStringLiteral("error");
} // namespace type

namespace member {
inline const QString TYPE = QStringLiteral("type");
inline const QString DEVICE_UUID = QStringLiteral("device_uuid");
inline const QString DEVICE_NAME = QStringLiteral("device_name");
inline const QString PAIRING_CODE = QStringLiteral("pairing_code");
inline const QString REQUESTER_NAME = QStringLiteral("requester_name");
inline const QString REQUESTER_UUID = QStringLiteral("requester_uuid");
inline const QString TARGET_UUID = QStringLiteral("target_uuid");
inline const QString APPROVED = QStringLiteral("approved");
inline const QString TOKEN = QStringLiteral("token");
inline const QString PAYLOAD = QStringLiteral("payload");
inline const QString CODE = QStringLiteral("code");
inline const QString EXPIRES_IN = QStringLiteral("expires_in");
inline const QString PEER_UUID = QStringLiteral("peer_uuid");
inline const QString PEER_NAME = QStringLiteral("peer_name");
inline const QString SHARED_TOKEN = QStringLiteral("shared_token");
inline const QString REQUESTER_PUBLIC_KEY = QStringLiteral("requester_public_key");
inline const QString PEER_PUBLIC_KEY = QStringLiteral("peer_public_key");
inline const QString FROM_UUID = QStringLiteral("from_uuid");
inline const QString URLS = QStringLiteral("urls");
inline const QString USERNAME = QStringLiteral("username");
inline const QString CREDENTIAL = QStringLiteral("credential");
inline const QString MESSAGE = QStringLiteral("message");
} // namespace member

// The members of a "signal" message's payload as peers fill it: a session description.
namespace signal_payload {
inline const QString KIND = QStringLiteral("kind");
inline const QString SDP = QStringLiteral("sdp");
inline const QString TYPE = QStringLiteral("type");
inline const QString OFFER = QStringLiteral("offer");
inline const QString ANSWER = QStringLiteral("answer");
} // namespace signal_payload

// One message as the compact JSON text of a frame.
QByteArray encode(const QJsonObject& message);

// The frame's JSON object, or absent when the frame is larger than MAX_FRAME_BYTES, is not JSON,
// or is not an object. The type is not checked here: unknown and missing types are the reader's
// to ignore.
std::optional<QJsonObject> decode(QByteArrayView frame);

// The message's "type", or empty when it has none or it is not a string.
QString type_of(const QJsonObject& message);

// A member as text, or `fallback` when missing or not a string.
QString text_member(const QJsonObject& message, const QString& name,
                    const QString& fallback = QString());

// True for exactly PAIRING_CODE_DIGITS ASCII digits.
bool is_pairing_code(QStringView code);

} // namespace signaling_protocol
