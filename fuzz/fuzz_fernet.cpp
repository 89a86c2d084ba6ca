// Fernet tokens under one fixed key, that of tests/fixtures/fernet-vectors.json, so that its
// tokens make seeds. The input is tried as a token: one that opens must be exactly what
// encrypting its plaintext with its own time and IV gives. The input is also sealed as a
// plaintext: the token must open to it again, and refuse to open with any one bit changed.
#include "library/store/fernet.h"

#include <QByteArray>
#include <QHash>
#include <cstddef>
#include <cstdint>

namespace {

const QByteArray KEY = QByteArrayLiteral("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
constexpr auto BASE64 = QByteArray::Base64UrlEncoding | QByteArray::KeepTrailingEquals;
constexpr int TIME_BYTES = 8;

void expect(bool condition)
{
    if (!condition)
        __builtin_trap();
}

QByteArray token_bytes(const QByteArray& token)
{
    return QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding);
}

quint64 time_of(const QByteArray& bytes)
{
    quint64 time = 0;
    for (int i = 1; i <= TIME_BYTES; ++i)
        time = (time << 8) | quint8(bytes.at(i));
    return time;
}

void check_opened_token(const QByteArray& token)
{
    const std::optional<QByteArray> plaintext = fernet::decrypt(KEY, token);
    if (!plaintext)
        return;
    const QByteArray bytes = token_bytes(token);
    const QByteArray iv = bytes.mid(1 + TIME_BYTES, fernet::IV_BYTES);
    expect(token_bytes(fernet::encrypt_at(KEY, *plaintext, time_of(bytes), iv)) == bytes);
}

void check_sealed_plaintext(const QByteArray& plaintext)
{
    const QByteArray iv = QByteArray(fernet::IV_BYTES, char(plaintext.size()));
    const QByteArray token = fernet::encrypt_at(KEY, plaintext, quint64(plaintext.size()), iv);
    expect(fernet::decrypt(KEY, token) == plaintext);

    QByteArray tampered = token_bytes(token);
    const qsizetype bit = (qsizetype(qHash(plaintext)) & 0x7fffffff) % (tampered.size() * 8);
    tampered[bit / 8] = char(tampered.at(bit / 8) ^ (1 << (bit % 8)));
    expect(!fernet::decrypt(KEY, tampered.toBase64(BASE64)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    check_opened_token(input);
    check_sealed_plaintext(input);
    return 0;
}
