// Fernet against tokens made by an independent implementation: the same key, time and IV give
// exactly the same token, the tokens decrypt to their plaintext, and the invalid ones fail.
#include "library/store/fernet.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Checks the fernet functions against reference sets read from a JSON fixture and against tokens
// made on the spot with fresh keys. The two reference tests load the fixture through vectors() and
// turn its text fields into byte arrays with bytes(). The other two need no fixture: they make a
// key, encrypt with it, then alter or measure the decoded token. A refused decrypt shows as
// std::nullopt, a refused encrypt as a thrown FernetError.
QJsonObject vectors()
{
    QFile file(QStringLiteral(ORVELLA_TEST_FIXTURES_DIR "/fernet-vectors.json"));
    // A failed open does not stop here, since ASSERT macros need a void function. The result is
    // then an empty object, and the size checks in the tests stop them.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QByteArray bytes(const QJsonValue& value)
{
    return value.toString().toLatin1();
}

} // namespace

TEST(Fernet, ReproducesAndOpensTheReferenceTokens)
{
    const QJsonArray valid = vectors().value(QStringLiteral("valid")).toArray();
    ASSERT_GE(valid.size(), 4);
    for (const QJsonValue& entry : valid) {
        const QJsonObject vector = entry.toObject();
        const QByteArray key = bytes(vector[QStringLiteral("key")]);
        const QByteArray plaintext =
            QByteArray::fromBase64(bytes(vector[QStringLiteral("plaintext_utf8_base64")]));
        const QByteArray iv = QByteArray::fromHex(bytes(vector[QStringLiteral("iv_hex")]));
        const auto time = quint64(vector[QStringLiteral("time")].toInteger());
        const QByteArray token = bytes(vector[QStringLiteral("token")]);
        SCOPED_TRACE(token.toStdString());

        EXPECT_EQ(fernet::encrypt_at(key, plaintext, time, iv), token);
        EXPECT_EQ(fernet::decrypt(key, token), plaintext);
    }
}

TEST(Fernet, RefusesTheInvalidReferenceTokens)
{
    const QJsonArray invalid = vectors().value(QStringLiteral("invalid")).toArray();
    ASSERT_GE(invalid.size(), 4);
    for (const QJsonValue& entry : invalid) {
        const QJsonObject vector = entry.toObject();
        SCOPED_TRACE(vector[QStringLiteral("why")].toString().toStdString());
        EXPECT_EQ(fernet::decrypt(bytes(vector[QStringLiteral("key")]),
                                  bytes(vector[QStringLiteral("token")])),
                  std::nullopt);
    }
}

TEST(Fernet, TamperedTokensAndMalformedKeysFail)
{
    const QByteArray key = fernet::generate_key();
    const QByteArray token = fernet::encrypt(key, "shared secret");
    ASSERT_EQ(fernet::decrypt(key, token), QByteArray("shared secret"));

    QByteArray raw = QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding);
    // One position falls in each part of the token. The 13 byte text pads to 16, so raw has 73
    // bytes: version at 0, time at 1 to 8, IV at 9 to 24, ciphertext at 25 to 40, HMAC at 41 to
    // 72.
    const QList<int> positions = {0, 5, 20, 40, int(raw.size()) - 1};
    for (int position : positions) {
        QByteArray changed = raw;
        changed[position] = char(changed[position] ^ 0x01);
        EXPECT_EQ(fernet::decrypt(key, changed.toBase64(QByteArray::Base64UrlEncoding)),
                  std::nullopt)
            << position;
    }
    EXPECT_EQ(
        fernet::decrypt(key, raw.left(raw.size() - 16).toBase64(QByteArray::Base64UrlEncoding)),
        std::nullopt);
    EXPECT_EQ(fernet::decrypt("not a key", token), std::nullopt);
    EXPECT_EQ(fernet::decrypt(key, token + "!"), std::nullopt);
    EXPECT_THROW(fernet::encrypt("c2hvcnQ=", "x"), fernet::FernetError);
    // The IV must be 16 bytes, so 8 are refused even with a good key.
    EXPECT_THROW(fernet::encrypt_at(key, "x", 0, QByteArray(8, '\0')), fernet::FernetError);
}

TEST(Fernet, GeneratedKeysAreUrlSafeBase64OfThirtyTwoBytes)
{
    const QByteArray first = fernet::generate_key();
    // Base64 turns 32 bytes into 44 characters, the last one padding.
    EXPECT_EQ(first.size(), 44);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}=$"))
                    .match(QString::fromLatin1(first))
                    .hasMatch());
    EXPECT_EQ(QByteArray::fromBase64(first, QByteArray::Base64UrlEncoding).size(), 32);
    EXPECT_NE(fernet::generate_key(), first);
    // Tokens start with the version byte and carry the current time.
    const QByteArray raw =
        QByteArray::fromBase64(fernet::encrypt(first, ""), QByteArray::Base64UrlEncoding);
    EXPECT_EQ(quint8(raw[0]), 0x80);
    // Empty plaintext still takes a full 16 byte block of padding, hence the second 16.
    EXPECT_EQ(raw.size(), 1 + 8 + 16 + 16 + 32);
}
