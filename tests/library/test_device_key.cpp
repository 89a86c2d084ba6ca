// The installation's signing key: signatures that verify only for their message and key, the
// strict base64url of the wire, and one key per library kept protected at rest.
#include "library/store/database.h"
#include "library/store/device_key.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <QThread>
#include <gtest/gtest.h>

namespace {

// The _data member is built before SetUp() runs, so initialize() already works on the temporary
// folder. The signature tests need no library and do without this fixture.
class DeviceKey : public ::testing::Test {
protected:
    void SetUp() override { database::initialize(); }
    TempDataDir _data;
};

} // namespace

TEST(DeviceKeySignatures, VerifyOnlyForTheSignedMessageAndItsKey)
{
    const device_key::KeyPair pair = device_key::generate();
    const device_key::KeyPair other = device_key::generate();
    ASSERT_EQ(pair.private_key.size(), device_key::PRIVATE_KEY_BYTES);
    ASSERT_EQ(pair.public_key.size(), device_key::PUBLIC_KEY_BYTES);
    EXPECT_NE(pair.public_key, other.public_key);
    // The public key can be derived from the private one, so the two halves must match.
    EXPECT_EQ(device_key::public_key_of(pair.private_key), pair.public_key);

    // The text is a fixed prefix, the UUID and the nonce joined by colons. Signer and verifier
    // must build identical bytes, so the exact result is pinned here.
    const QByteArray message =
        device_key::register_proof_text(QStringLiteral("uuid-1"), QStringLiteral("bm9uY2U"));
    EXPECT_EQ(message, QByteArray("orvella-register:uuid-1:bm9uY2U"));
    const QByteArray signature = device_key::sign(pair.private_key, message);
    ASSERT_EQ(signature.size(), device_key::SIGNATURE_BYTES);
    EXPECT_TRUE(device_key::verify(pair.public_key, message, signature));

    QByteArray flipped = signature;
    // Flips one bit of byte 10 and keeps the length, so the refusal can't come from a size check.
    flipped[10] = char(flipped[10] ^ 1);
    const struct {
        const char* what;
        QByteArray public_key, message, signature;
    } refused[] = {
        {"another key", other.public_key, message, signature},
        {"another message", pair.public_key, message + "x", signature},
        {"a changed signature", pair.public_key, message, flipped},
        {"a short signature", pair.public_key, message, signature.left(63)},
        {"a short key", pair.public_key.left(31), message, signature},
        {"no signature", pair.public_key, message, QByteArray()},
    };
    for (const auto& test : refused)
        EXPECT_FALSE(device_key::verify(test.public_key, test.message, test.signature))
            << test.what;
    // Wrong sizes are reported differently: sign() throws, public_key_of() returns an empty array
    // and verify() returns false.
    EXPECT_THROW(device_key::sign(QByteArray(31, 'k'), message), std::runtime_error);
    EXPECT_TRUE(device_key::public_key_of(QByteArray(33, 'k')).isEmpty());
}

TEST(DeviceKeySignatures, Base64UrlIsStrictBothWays)
{
    // The length is given because the third byte is zero and would end a C string.
    const QByteArray bytes("\xfb\xff\x00\x3e\x3f", 5);
    const QString text = device_key::to_base64url(bytes);
    // fb ff 00 splits into the 6-bit values 62, 63, 60, 0, giving "-_8A"; 3e 3f gives 15, 35, 60,
    // or "Pj8", without padding.
    EXPECT_EQ(text, QStringLiteral("-_8APj8"));
    EXPECT_EQ(device_key::from_base64url(text), bytes);
    EXPECT_EQ(device_key::from_base64url(QString()), QByteArray());
    // Refused are padding, the + and / alphabet, white space, and lengths 1 and 5, whose last
    // character carries too few bits for a byte.
    for (const char* bad : {"-_8APj8=", "+/8APj8", "-_8A Pj8", "-_8APj8\n", "a", "abcde"})
        EXPECT_TRUE(device_key::from_base64url(QString::fromLatin1(bad)).isEmpty()) << bad;
}

TEST_F(DeviceKey, OneKeyPerLibraryStoredProtected)
{
    const device_key::KeyPair first = database::get_or_create_device_key();
    ASSERT_EQ(first.public_key.size(), device_key::PUBLIC_KEY_BYTES);
    EXPECT_EQ(database::get_or_create_device_key().private_key, first.private_key);

    const QString stored =
        query_value(QStringLiteral("SELECT value FROM settings WHERE key = 'device_private_key'"))
            .toString();
    ASSERT_FALSE(stored.isEmpty());
    // The setting must not hold the private key in readable base64url.
    EXPECT_FALSE(stored.contains(device_key::to_base64url(first.private_key)));

    // Two first calls at once agree on one key.
    TempDataDir fresh;
    // The fresh folder has no library yet, so both threads start without a stored key.
    database::initialize();
    device_key::KeyPair seen[2];
    QThread* threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] =
            QThread::create([&seen, i] { seen[i] = database::get_or_create_device_key(); });
        threads[i]->start();
    }
    for (QThread* thread : threads) {
        // Both threads must finish before seen is read.
        thread->wait();
        delete thread;
    }
    EXPECT_EQ(seen[0].public_key, seen[1].public_key);
    // A new library gets its own key.
    EXPECT_NE(seen[0].public_key, first.public_key);
}
