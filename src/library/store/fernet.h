// Fernet tokens, the standard format, so that a token made here opens with any other Fernet
// implementation and the other way round: version byte 0x80, 64-bit big-endian creation time,
// 16-byte IV, AES-128-CBC ciphertext with PKCS7 padding and an HMAC-SHA256 over all of that,
// the whole in URL-safe Base64 with padding. A key is the URL-safe Base64 text of 32 bytes:
// the first 16 sign, the last 16 encrypt.
#pragma once

#include <QByteArray>
#include <optional>
#include <stdexcept>

namespace fernet {

inline constexpr int IV_BYTES = 16;

// A key that is not the Base64 text of 32 bytes, or a failure of the crypto library.
class FernetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new random key in its text form (44 characters).
QByteArray generate_key();

// A token of `plaintext` made now with a random IV.
QByteArray encrypt(const QByteArray& key, const QByteArray& plaintext);
// A token of `plaintext` with the given creation time (seconds since the Unix epoch) and IV.
QByteArray encrypt_at(const QByteArray& key, const QByteArray& plaintext, quint64 time,
                      const QByteArray& iv);

// The plaintext of `token`, or absent when the key is malformed or the token is not valid for
// it. Tokens never expire.
std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& token);

} // namespace fernet
