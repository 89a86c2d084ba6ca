// Offers and answers signed by the peer that sends them, so that neither the signalling server
// nor a device claiming another's UUID can open a session in that peer's name. The signature
// covers both UUIDs, the description's kind and its DTLS fingerprint: a session whose DTLS
// handshake then shows another certificate fails, and a description relayed to another pair of
// devices does not verify.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace signal_signature {

// The payload member that carries the signature (base64url).
inline const QString SIGNATURE = QStringLiteral("signature");

// The value of the SDP's first "a=fingerprint:" line, trimmed ("sha-256 AB:CD:…"); empty when
// the SDP has none.
QString fingerprint_of(const QString& sdp);

// The payload (an offer or answer from `from_uuid` to `to_uuid`) with its signature added.
// Throws std::runtime_error when its SDP has no fingerprint or the key cannot sign.
QJsonObject signed_payload(const QJsonObject& payload, const QString& from_uuid,
                           const QString& to_uuid, const QByteArray& private_key);

enum class Check {
    Valid,
    NoPeerKey,     // the pairing was made before peers had keys
    NoFingerprint, // nothing to bind the signature to
    BadSignature,  // missing, malformed, or made with another key or over other values
};

// Whether `payload` was signed by the holder of `peer_public_key` (base64url) for this pair of
// devices.
Check check(const QJsonObject& payload, const QString& from_uuid, const QString& to_uuid,
            const std::optional<QString>& peer_public_key);

// Why a signal was dropped, for the logs (never the signature itself).
QString describe(Check result);

} // namespace signal_signature
