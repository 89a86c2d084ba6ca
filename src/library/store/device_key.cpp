// Ed25519 through OpenSSL's EVP interface, with each context owned so that no path leaks it.
#include "library/store/device_key.h"

#include <QRegularExpression>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

namespace device_key {

namespace {

// unique_ptr calls a deleter only for a non-null pointer, so an owner whose OpenSSL object could
// not be made is destroyed without a call.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

const auto* bytes_of(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// Null stands for a wrong size and for a refusal by OpenSSL alike, so callers have one thing to
// test. The size goes first because OpenSSL reads as many bytes as it is told.
Pkey private_pkey(const QByteArray& private_key)
{
    if (private_key.size() != PRIVATE_KEY_BYTES)
        return nullptr;
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(private_key),
                                             size_t(private_key.size())));
}

// Copies one half of the key out as raw bytes, or gives empty when OpenSSL fails; callers take
// empty as the failure sign.
QByteArray raw_key(const EVP_PKEY* key, bool private_part)
{
    QByteArray raw(private_part ? PRIVATE_KEY_BYTES : PUBLIC_KEY_BYTES, Qt::Uninitialized);
    // In and out: OpenSSL reads it as the room in the buffer and writes back the bytes it stored.
    // The buffer starts uninitialized, so it is returned only when the two agree.
    size_t length = size_t(raw.size());
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    const int ok = private_part ? EVP_PKEY_get_raw_private_key(key, out, &length)
                                : EVP_PKEY_get_raw_public_key(key, out, &length);
    if (ok != 1 || length != size_t(raw.size()))
        return {};
    return raw;
}

} // namespace

KeyPair generate()
{
    const PkeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &made) != 1)
        throw std::runtime_error("Could not make an Ed25519 key pair");
    // Ownership starts here, once key generation has succeeded; a throw above has only the context
    // to release.
    const Pkey key(made);
    KeyPair pair{raw_key(key.get(), true), raw_key(key.get(), false)};
    // raw_key() reports failure as empty, which becomes an exception here so that no caller gets
    // half a pair.
    if (pair.private_key.isEmpty() || pair.public_key.isEmpty())
        throw std::runtime_error("Could not read the new Ed25519 key pair");
    return pair;
}

QByteArray public_key_of(const QByteArray& private_key)
{
    const Pkey key = private_pkey(private_key);
    return key ? raw_key(key.get(), false) : QByteArray();
}

QByteArray sign(const QByteArray& private_key, const QByteArray& message)
{
    const Pkey key = private_pkey(private_key);
    const DigestContext context(EVP_MD_CTX_new());
    QByteArray signature(SIGNATURE_BYTES, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    // The digest type is null because Ed25519 does its own hashing, and the message goes in with
    // one call because the scheme has no piecewise signing. The tests run left to right, so a null
    // key or context never reaches OpenSSL.
    if (!key || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytes_of(message), size_t(message.size())) != 1 ||
        length != size_t(SIGNATURE_BYTES))
        throw std::runtime_error("Could not sign with the device key");
    return signature;
}

bool verify(const QByteArray& public_key, const QByteArray& message, const QByteArray& signature)
{
    if (public_key.size() != PUBLIC_KEY_BYTES || signature.size() != SIGNATURE_BYTES)
        return false;
    const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key),
                                               size_t(public_key.size())));
    const DigestContext context(EVP_MD_CTX_new());
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and may give a negative number for
    // other errors, so only a comparison with 1 keeps an error from counting as true.
    return key && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), bytes_of(signature), size_t(signature.size()),
                            bytes_of(message), size_t(message.size())) == 1;
}

QString to_base64url(const QByteArray& bytes)
{
    // The bytes FB FF are "+/8=" in standard Base64 and "-_8" here. A 32-byte key becomes 43
    // characters, a 64-byte signature 86.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Empty text passes the checks and decodes to empty, so a caller cannot tell it from malformed
// text by the result alone.
QByteArray from_base64url(const QString& text)
{
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]*$"));
    // A length of 1 mod 4 cannot come from any byte string.
    if (!alphabet.match(text).hasMatch() || text.size() % 4 == 1)
        return {};
    // The abort option makes a bad character an error instead of one that is skipped, and the
    // result then tests false.
    auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                             QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

// The prefix differs from that of the other texts built here, so a signature over one kind of text
// does not verify for another.
QByteArray register_proof_text(const QString& device_uuid, const QString& nonce)
{
    return QByteArrayLiteral("orvella-register:") + device_uuid.toUtf8() + ':' + nonce.toUtf8();
}

QByteArray signal_text(const QString& from_uuid, const QString& to_uuid, const QString& kind,
                       const QString& fingerprint)
{
    // The fingerprint comes last because it has colons of its own; the fields before it can be
    // told apart as long as they hold none. Swapping sender and receiver gives a different text,
    // so a signature holds for one direction.
    return QByteArrayLiteral("orvella-signal:") + from_uuid.toUtf8() + ':' + to_uuid.toUtf8() +
           ':' + kind.toUtf8() + ':' + fingerprint.toUtf8();
}

// Both sides must pass the requester's key first, whichever side they are, or their texts and the
// values compared would differ.
QByteArray confirmation_text(const QString& code, const QString& requester_public_key,
                             const QString& host_public_key)
{
    return QByteArrayLiteral("orvella-confirm:") + code.toUtf8() + ':' +
           requester_public_key.toUtf8() + ':' + host_public_key.toUtf8();
}

} // namespace device_key
