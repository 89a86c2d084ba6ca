// An installation's signing identity: an Ed25519 key pair made once, with which it proves to the
// signalling server and to its paired peers that a message comes from it. Keys and signatures
// travel as base64url without padding. The server and both peers build the signed texts through
// this unit, so that each text is written once.
#pragma once

#include <QByteArray>
#include <QString>

namespace device_key {

inline constexpr int PUBLIC_KEY_BYTES = 32;
inline constexpr int PRIVATE_KEY_BYTES = 32;
inline constexpr int SIGNATURE_BYTES = 64;

struct KeyPair {
    QByteArray private_key; // the 32-byte seed
    QByteArray public_key;  // the 32 raw bytes
};

// A fresh key pair from OpenSSL's random source; throws std::runtime_error when OpenSSL fails.
KeyPair generate();
// The public key of a 32-byte private key, or empty when it is not one.
QByteArray public_key_of(const QByteArray& private_key);
// The 64-byte signature of `message`; throws std::runtime_error for a private key of the wrong
// size or when OpenSSL fails.
QByteArray sign(const QByteArray& private_key, const QByteArray& message);
// False for a key or signature of the wrong size as well as for a signature that does not verify.
bool verify(const QByteArray& public_key, const QByteArray& message, const QByteArray& signature);

// base64url without padding, and back; from_base64url gives empty for text that is not strictly
// that alphabet (padding, spaces and the standard alphabet's '+' and '/' included).
QString to_base64url(const QByteArray& bytes);
QByteArray from_base64url(const QString& text);

// What a client signs to prove its key to the server: "orvella-register:" + uuid + ":" + nonce,
// the nonce exactly as the server sent it.
QByteArray register_proof_text(const QString& device_uuid, const QString& nonce);

// What a peer signs in each offer or answer it sends: "orvella-signal:" + from + ":" + to + ":" +
// kind + ":" + fingerprint, the fingerprint being the SDP's DTLS fingerprint as written there.
QByteArray signal_text(const QString& from_uuid, const QString& to_uuid, const QString& kind,
                       const QString& fingerprint);

// What both sides of a pairing hash into the value their users compare: "orvella-confirm:" +
// code + ":" + the requester's public key + ":" + the host's public key (both base64url).
QByteArray confirmation_text(const QString& code, const QString& requester_public_key,
                             const QString& host_public_key);

} // namespace device_key
