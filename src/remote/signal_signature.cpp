/*
 * Binds a session description to its sender by signing, and later verifying, a short text made
 * from the payload. signed_payload and check both build that text through signed_text, so a
 * signature verifies only when both sides feed it the same values. The fingerprint is extracted
 * first on either path: without one, signing throws and checking stops before any key is used.
 */
#include "remote/signal_signature.h"

#include "library/store/device_key.h"
#include "remote/signaling_protocol.h"

#include <QStringView>
#include <stdexcept>

namespace signal_signature {

namespace {

constexpr QLatin1StringView FINGERPRINT_PREFIX("a=fingerprint:");

// The UUIDs stand in the sender's order on both sides: a receiver passes the peer's UUID as
// `from_uuid` and its own as `to_uuid`.
QByteArray signed_text(const QJsonObject& payload, const QString& from_uuid, const QString& to_uuid,
                       const QString& fingerprint)
{
    // A kind that is missing or not a string enters the text as an empty string.
    return device_key::signal_text(
        from_uuid, to_uuid, payload.value(signaling_protocol::signal_payload::KIND).toString(),
        fingerprint);
}

QString fingerprint_of_payload(const QJsonObject& payload)
{
    return fingerprint_of(payload.value(signaling_protocol::signal_payload::SDP).toString());
}

} // namespace

QString fingerprint_of(const QString& sdp)
{
    // Trimming each line removes the carriage return that SDP line ends leave after the split, so
    // "a=fingerprint:sha-256 AB\r" gives "sha-256 AB".
    for (QStringView line : QStringView(sdp).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(FINGERPRINT_PREFIX))
            return line.mid(FINGERPRINT_PREFIX.size()).trimmed().toString();
    }
    return QString();
}

QJsonObject signed_payload(const QJsonObject& payload, const QString& from_uuid,
                           const QString& to_uuid, const QByteArray& private_key)
{
    const QString fingerprint = fingerprint_of_payload(payload);
    if (fingerprint.isEmpty())
        throw std::runtime_error("the session description has no DTLS fingerprint to sign");
    QJsonObject signed_copy = payload;
    // The signature is not part of the signed text, and insert replaces a member of the same name,
    // so signing an already signed payload simply renews it.
    signed_copy.insert(SIGNATURE,
                       device_key::to_base64url(device_key::sign(
                           private_key, signed_text(payload, from_uuid, to_uuid, fingerprint))));
    return signed_copy;
}

Check check(const QJsonObject& payload, const QString& from_uuid, const QString& to_uuid,
            const std::optional<QString>& peer_public_key)
{
    if (!peer_public_key || peer_public_key->isEmpty())
        return Check::NoPeerKey;
    const QString fingerprint = fingerprint_of_payload(payload);
    if (fingerprint.isEmpty())
        return Check::NoFingerprint;
    // A missing signature decodes from an empty string and goes through verify like any other, so
    // it has no result of its own.
    const QByteArray signature = device_key::from_base64url(payload.value(SIGNATURE).toString());
    const bool valid =
        device_key::verify(device_key::from_base64url(*peer_public_key),
                           signed_text(payload, from_uuid, to_uuid, fingerprint), signature);
    return valid ? Check::Valid : Check::BadSignature;
}

QString describe(Check result)
{
    switch (result) {
    case Check::Valid:
        return QStringLiteral("signature verified");
    case Check::NoPeerKey:
        return QStringLiteral("no key stored for the peer: it must be paired again");
    case Check::NoFingerprint:
        return QStringLiteral("no DTLS fingerprint in the description");
    case Check::BadSignature:
        return QStringLiteral("signature missing or not valid");
    }
    // Reached only by a value outside the enum. With no default case, the compiler can warn when a
    // new Check value has no text.
    return QString();
}

} // namespace signal_signature
