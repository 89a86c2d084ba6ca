/*
 * Builds and opens Fernet tokens with OpenSSL primitives and Qt byte arrays. Encryption splits the
 * key text into a signing and an encryption half, encrypts, prefixes version, time and IV, signs
 * the result and encodes it as Base64. Decryption walks the same layout backwards and checks the
 * signature before it touches the ciphertext. No state is kept between calls. Unusable input comes
 * back from decryption as an absent value, while encryption throws.
 */
#include "library/store/fernet.h"

#include <QDateTime>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace fernet {

namespace {

constexpr char VERSION = char(0x80);
constexpr int KEY_BYTES = 32;
constexpr int HALF_KEY_BYTES = 16;
constexpr int TIME_BYTES = 8;
constexpr int HMAC_BYTES = 32;
constexpr int AES_BLOCK_BYTES = 16;
// 1 + 8 + 16 = 25, the offset at which the ciphertext begins.
constexpr int HEADER_BYTES = 1 + TIME_BYTES + IV_BYTES;
constexpr auto BASE64_OPTIONS = QByteArray::Base64UrlEncoding | QByteArray::KeepTrailingEquals;

// Lets the unique_ptr release the context on every exit from aes_cbc, including throws and early
// returns.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct Key {
    QByteArray signing;
    QByteArray encryption;
};

std::optional<QByteArray> decode_base64(const QByteArray& text)
{
    // Without the abort option Qt skips illegal characters, so altered text could still decode to
    // something.
    auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<Key> parse_key(const QByteArray& key_text)
{
    // Trimming tolerates a key read with a trailing newline; tokens get no such treatment in
    // decrypt.
    const std::optional<QByteArray> bytes = decode_base64(key_text.trimmed());
    if (!bytes || bytes->size() != KEY_BYTES)
        return std::nullopt;
    return Key{bytes->left(HALF_KEY_BYTES), bytes->mid(HALF_KEY_BYTES)};
}

QByteArray hmac_sha256(const QByteArray& key, const QByteArray& data)
{
    unsigned char digest[HMAC_BYTES];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()),
              reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), digest,
              &length))
        throw FernetError("HMAC-SHA256 failed");
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

// AES-128-CBC with PKCS7 padding; absent when decryption finds bad padding.
std::optional<QByteArray> aes_cbc(bool encrypt, const QByteArray& key, const QByteArray& iv,
                                  const QByteArray& input)
{
    const CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw FernetError("could not create a cipher context");
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* iv_bytes = reinterpret_cast<const unsigned char*>(iv.constData());
    // OpenSSL reads 16 bytes through each pointer and is told no length, so callers must check the
    // key and IV sizes beforehand.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key_bytes, iv_bytes,
                          encrypt ? 1 : 0) != 1)
        throw FernetError("could not start AES-128-CBC");
    // Padding adds 1 to 16 bytes, so one spare block is enough: 16 bytes of input encrypt to 32,
    // and 5 to 16.
    QByteArray output(input.size() + AES_BLOCK_BYTES, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(input.constData()),
                         int(input.size())) != 1)
        return std::nullopt;
    int final_written = 0;
    // Writes the last padded block when encrypting; when decrypting, it checks and strips the
    // padding.
    if (EVP_CipherFinal_ex(context.get(), out + written, &final_written) != 1)
        return std::nullopt;
    output.truncate(written + final_written);
    return output;
}

QByteArray random_bytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw FernetError("the random generator failed");
    return bytes;
}

} // namespace

QByteArray generate_key()
{
    return random_bytes(KEY_BYTES).toBase64(BASE64_OPTIONS);
}

QByteArray encrypt(const QByteArray& key, const QByteArray& plaintext)
{
    return encrypt_at(key, plaintext, quint64(QDateTime::currentSecsSinceEpoch()),
                      random_bytes(IV_BYTES));
}

QByteArray encrypt_at(const QByteArray& key, const QByteArray& plaintext, quint64 time,
                      const QByteArray& iv)
{
    const std::optional<Key> parsed = parse_key(key);
    if (!parsed)
        throw FernetError("Fernet key must be 32 url-safe base64-encoded bytes");
    if (iv.size() != IV_BYTES)
        throw FernetError("a Fernet IV has 16 bytes");
    const std::optional<QByteArray> ciphertext = aes_cbc(true, parsed->encryption, iv, plaintext);
    if (!ciphertext)
        throw FernetError("AES-128-CBC encryption failed");

    QByteArray token;
    token.reserve(HEADER_BYTES + ciphertext->size() + HMAC_BYTES);
    token.append(VERSION);
    // Most significant byte first: shift runs 56, 48, ... 0, so time 0x0102 gives six zero bytes,
    // then 01 02.
    for (int shift = 8 * (TIME_BYTES - 1); shift >= 0; shift -= 8)
        token.append(char((time >> shift) & 0xff));
    token.append(iv);
    token.append(*ciphertext);
    // The HMAC is computed before the append changes the token, so it covers version, time, IV and
    // ciphertext but not itself.
    token.append(hmac_sha256(parsed->signing, token));
    return token.toBase64(BASE64_OPTIONS);
}

// Can still throw FernetError if OpenSSL fails in the HMAC or cipher setup. The creation time is
// authenticated but not otherwise examined.
std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& token)
{
    const std::optional<Key> parsed = parse_key(key);
    if (!parsed)
        return std::nullopt;
    const std::optional<QByteArray> data = decode_base64(token);
    // The minimum is 25 + 16 + 32 = 73 bytes, as even an empty plaintext pads to one block. This
    // check also keeps the offsets below within bounds.
    if (!data || data->size() < HEADER_BYTES + AES_BLOCK_BYTES + HMAC_BYTES ||
        data->at(0) != VERSION)
        return std::nullopt;
    const qsizetype signed_bytes = data->size() - HMAC_BYTES;
    const QByteArray expected = hmac_sha256(parsed->signing, data->left(signed_bytes));
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal how
    // much of a signature matched.
    if (CRYPTO_memcmp(expected.constData(), data->constData() + signed_bytes, HMAC_BYTES) != 0)
        return std::nullopt;
    const QByteArray iv = data->mid(1 + TIME_BYTES, IV_BYTES);
    const QByteArray ciphertext = data->mid(HEADER_BYTES, signed_bytes - HEADER_BYTES);
    // CBC ciphertext is whole blocks: 74 decoded bytes would leave 17 here and be refused.
    if (ciphertext.size() % AES_BLOCK_BYTES != 0)
        return std::nullopt;
    return aes_cbc(false, parsed->encryption, iv, ciphertext);
}

} // namespace fernet
