// Paired devices: re-pairing rules, list order, and shared tokens protected at rest with the
// key in .token_key.
#include "library/store/database.h"
#include "library/store/fernet.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Checks how paired peers are stored and read back through the database functions, each test on a
// data directory of its own. Pairing encrypts the token under a key kept in a file beside the
// store, and reading a device decrypts it again or hands back the stored text when that can't be
// done. The tests therefore look from two sides: through the database calls, and past them through
// raw SQL and the key file itself. Several tests damage or replace one side and then check what
// the other still returns, so the order of pairing, tampering and reading matters.
class PairedDevices : public ::testing::Test {
protected:
    // The tables must exist before a test body runs, as some tests insert rows by plain SQL before
    // any pairing.
    void SetUp() override { database::initialize(); }

    QString key_path() const { return _data.file(QStringLiteral(".token_key")); }

    // Gives an empty array when the file can't be opened, so a missing key fails the size check
    // instead of stopping the test.
    QByteArray key_file() const
    {
        QFile file(key_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Masks off the file type bits, so a regular file with mode 0100600 gives 0600. A failed stat
    // gives -1, which equals no real mode.
    int key_mode() const
    {
        struct stat info {};
        if (::stat(QFile::encodeName(key_path()).constData(), &info) != 0)
            return -1;
        return int(info.st_mode & 0777);
    }

    // Reads the column directly, without the decryption that get_paired_device applies, so tests
    // can see what is really at rest.
    static QString stored_token(const QString& uuid)
    {
        return query_value(
                   QStringLiteral(
                       "SELECT shared_token FROM paired_devices WHERE peer_device_uuid = ?"),
                   {uuid})
            .toString();
    }

    // Keeps the order of the list it is given, which the ordering test depends on.
    static QStringList uuids(const QList<database::PairedDevice>& devices)
    {
        QStringList list;
        for (const auto& device : devices)
            list.append(device.peer_device_uuid);
        return list;
    }

    TempDataDir _data;
};

} // namespace

TEST_F(PairedDevices, TokensAreStoredAsStandardFernetUnderAnOwnerOnlyKey)
{
    // Initializing the database makes no key; the first pairing below does.
    ASSERT_FALSE(QFileInfo::exists(key_path()));
    // Seconds with a fraction, less one second of slack: at 1000.7 the bound is 999.7, so a time
    // stored as a whole 1000 still passes.
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0 - 1;
    database::add_paired_device(QStringLiteral("u1"), QStringLiteral("Desk"),
                                QStringLiteral("s3cret-token"));

    EXPECT_EQ(key_mode(), 0600);
    const QByteArray key = key_file();
    // A Fernet key is 32 bytes, which base64 with padding turns into 44 characters; a trailing
    // newline would make it 45.
    EXPECT_EQ(key.size(), 44);
    const QString stored = stored_token(QStringLiteral("u1"));
    EXPECT_FALSE(stored.contains(QStringLiteral("s3cret")));
    // Decrypting with the bytes of the key file, apart from the store's own reading, proves the
    // column holds a Fernet token under exactly that key.
    EXPECT_EQ(fernet::decrypt(key, stored.toLatin1()), QByteArray("s3cret-token"));

    const auto device = database::get_paired_device(QStringLiteral("u1"));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->shared_token, QStringLiteral("s3cret-token"));
    EXPECT_EQ(device->peer_device_name, QStringLiteral("Desk"));
    // A missing time becomes 0, which is below the bound and fails the check.
    EXPECT_GE(device->paired_at.value_or(0), before);
    EXPECT_EQ(device->last_seen_lan_at, std::nullopt);
    EXPECT_EQ(device->last_connected_at, std::nullopt);
    EXPECT_EQ(device->is_listener_only, 0);
    EXPECT_EQ(device->may_change_library, 0) << "a new peer may not change this library";
    EXPECT_EQ(device->peer_public_key, std::nullopt);
    EXPECT_EQ(database::get_paired_device(QStringLiteral("unknown")), std::nullopt);

    // This call fills last_connected_at, which was still unset after pairing.
    database::update_paired_device_last_seen(QStringLiteral("u1"));
    EXPECT_GE(database::get_paired_device(QStringLiteral("u1"))->last_connected_at.value_or(0),
              before);
}

TEST_F(PairedDevices, PairingAgainReplacesNameTokenAndKeyAndKeepsTheRest)
{
    // A pairing from before keys, confirmed again with one.
    database::add_paired_device(QStringLiteral("u1"), QStringLiteral("Old name"),
                                QStringLiteral("old"));
    // Both flags and the connection time are moved off their initial values, so a second pairing
    // that reset them would show.
    database::set_device_listener_only(QStringLiteral("u1"), true);
    database::set_device_may_change_library(QStringLiteral("u1"), true);
    database::update_paired_device_last_seen(QStringLiteral("u1"));
    const auto first = database::get_paired_device(QStringLiteral("u1"));

    database::add_paired_device(QStringLiteral("u1"), QStringLiteral("New name"),
                                QStringLiteral("new"), QStringLiteral("a2V5LW9uZQ"));
    const auto again = database::get_paired_device(QStringLiteral("u1"));
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->peer_public_key, std::nullopt);
    // The same id shows that the row was updated in place, so anything that refers to it by id
    // stays valid.
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(again->peer_device_name, QStringLiteral("New name"));
    EXPECT_EQ(again->shared_token, QStringLiteral("new"));
    EXPECT_EQ(again->peer_public_key, QStringLiteral("a2V5LW9uZQ"));
    EXPECT_EQ(again->paired_at, first->paired_at);
    EXPECT_EQ(again->last_connected_at, first->last_connected_at);
    EXPECT_EQ(again->is_listener_only, 1);
    EXPECT_EQ(again->may_change_library, 1);
    EXPECT_EQ(database::get_paired_devices().size(), 1);

    database::set_device_may_change_library(QStringLiteral("u1"), false);
    EXPECT_EQ(database::get_paired_device(QStringLiteral("u1"))->may_change_library, 0);
    // The two flags are independent: withdrawing one leaves the other set.
    EXPECT_EQ(database::get_paired_device(QStringLiteral("u1"))->is_listener_only, 1);
}

TEST_F(PairedDevices, FullInstallationsComeFirstThenListenersEachByName)
{
    database::add_paired_device(QStringLiteral("web"), QStringLiteral("Orvella Music Library Web"),
                                QStringLiteral("t"));
    database::add_paired_device(QStringLiteral("zeta"), QStringLiteral("zeta"),
                                QStringLiteral("t"));
    database::add_paired_device(QStringLiteral("Beta"), QStringLiteral("Beta"),
                                QStringLiteral("t"));
    database::add_paired_device(QStringLiteral("alpha"), QStringLiteral("alpha"),
                                QStringLiteral("t"));
    database::add_paired_device(QStringLiteral("phone"), QStringLiteral("Phone"),
                                QStringLiteral("t"));
    // Plain SQL leaves out the name and the listener flag, a row that add_paired_device isn't used
    // to make here. It sorts ahead of the named installations.
    execute_sql(QStringLiteral(
        "INSERT INTO paired_devices (peer_device_uuid, shared_token) VALUES ('nameless', 't')"));
    database::set_device_listener_only(QStringLiteral("web"), true);
    database::set_device_listener_only(QStringLiteral("phone"), true);

    // Names compare by character code, so "Beta" (B is 66) precedes "alpha" (a is 97). The
    // listeners follow as a group, "Orvella Music Library Web" before "Phone", although both would
    // precede "alpha" in a single list.
    EXPECT_EQ(
        uuids(database::get_paired_devices()),
        (QStringList{QStringLiteral("nameless"), QStringLiteral("Beta"), QStringLiteral("alpha"),
                     QStringLiteral("zeta"), QStringLiteral("web"), QStringLiteral("phone")}));
    database::set_device_listener_only(QStringLiteral("web"), false);
    EXPECT_EQ(uuids(database::get_paired_devices()).indexOf(QStringLiteral("web")),
              2); // "O" sorts before "a"
}

TEST_F(PairedDevices, UnprotectableTokensReadBackAsStored)
{
    execute_sql(QStringLiteral(
        "INSERT INTO paired_devices (peer_device_uuid, peer_device_name, shared_token)"
        " VALUES ('plain', 'Old release', 'plain-token-from-before')"));
    EXPECT_EQ(database::get_paired_device(QStringLiteral("plain"))->shared_token,
              QStringLiteral("plain-token-from-before"));

    // A token made under another key is not "decrypted" into anything else.
    const QString foreign = QString::fromLatin1(fernet::encrypt(fernet::generate_key(), "theirs"));
    execute_sql(
        QStringLiteral(
            "INSERT INTO paired_devices (peer_device_uuid, shared_token) VALUES ('foreign', ?)"),
        {foreign});
    // The caller gets the encrypted text itself, not an error or an empty token.
    EXPECT_EQ(database::get_paired_device(QStringLiteral("foreign"))->shared_token, foreign);

    // A valid token whose plaintext is not UTF-8 comes back as stored too.
    const QString binary =
        QString::fromLatin1(fernet::encrypt(key_file(), QByteArray("\xff\xfe\x80", 3)));
    execute_sql(
        QStringLiteral(
            "INSERT INTO paired_devices (peer_device_uuid, shared_token) VALUES ('binary', ?)"),
        {binary});
    EXPECT_EQ(database::get_paired_device(QStringLiteral("binary"))->shared_token, binary);
}

TEST_F(PairedDevices, DeletedKeyFileIsRecreatedAndOldTokensComeBackProtected)
{
    database::add_paired_device(QStringLiteral("u1"), QStringLiteral("Desk"),
                                QStringLiteral("first"));
    const QString protected_first = stored_token(QStringLiteral("u1"));
    const QByteArray old_key = key_file();
    ASSERT_TRUE(QFile::remove(key_path()));

    database::add_paired_device(QStringLiteral("u2"), QStringLiteral("Laptop"),
                                QStringLiteral("second"));
    EXPECT_EQ(key_mode(), 0600);
    EXPECT_NE(key_file(), old_key);
    EXPECT_EQ(database::get_paired_device(QStringLiteral("u2"))->shared_token,
              QStringLiteral("second"));
    // The first token was made under the deleted key, so its encrypted text is all that can be
    // returned; the new key serves only tokens stored after it.
    EXPECT_EQ(database::get_paired_device(QStringLiteral("u1"))->shared_token, protected_first);
}

TEST_F(PairedDevices, MalformedKeyFailsPairingAndStoresNothing)
{
    database::add_paired_device(QStringLiteral("u1"), QStringLiteral("Desk"),
                                QStringLiteral("first"));
    const QString protected_first = stored_token(QStringLiteral("u1"));
    {
        QFile file(key_path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("this is no key");
    }
    // Unlike a missing key file, a malformed one is an error for pairing.
    EXPECT_THROW(database::add_paired_device(QStringLiteral("u2"), QStringLiteral("Laptop"),
                                             QStringLiteral("x")),
                 StoreError);
    EXPECT_EQ(database::get_paired_device(QStringLiteral("u2")), std::nullopt);
    // Reading still works with the bad key and falls back to the stored text.
    EXPECT_EQ(database::get_paired_device(QStringLiteral("u1"))->shared_token, protected_first);
}

// No key file exists when the threads start, so they compete to create it. If two of them used
// different keys, tokens made under the one that was not kept would read back encrypted and fail
// the last loop.
TEST_F(PairedDevices, ConcurrentFirstPairingsShareOneKey)
{
    constexpr int THREADS = 8;
    QList<QThread*> threads;
    for (int i = 0; i < THREADS; ++i) {
        // The index is captured by value, because the loop changes it while earlier threads may
        // still be running.
        threads.append(QThread::create([i] {
            database::add_paired_device(QStringLiteral("peer-%1").arg(i),
                                        QStringLiteral("P%1").arg(i),
                                        QStringLiteral("token-%1").arg(i));
        }));
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        // A QThread must have finished before it is deleted; destroying a running one aborts the
        // program.
        thread->wait();
        delete thread;
    }
    const auto devices = database::get_paired_devices();
    ASSERT_EQ(devices.size(), THREADS);
    // Dropping the five characters of "peer-" leaves the index, so "peer-3" must hold "token-3".
    // This also catches tokens swapped between threads.
    for (const auto& device : devices)
        EXPECT_EQ(device.shared_token, QStringLiteral("token-") + device.peer_device_uuid.mid(5));
}

TEST_F(PairedDevices, RemovingAPeerKeepsItsRemoteFavourites)
{
    database::add_paired_device(QStringLiteral("u1"), QStringLiteral("Desk"), QStringLiteral("t"));
    database::set_remote_favourite(QStringLiteral("u1"), 12, true);
    database::remove_paired_device(QStringLiteral("u1"));
    EXPECT_TRUE(database::get_paired_devices().isEmpty());
    // Remote favourites are found by the peer's uuid and outlive its row, so pairing the same uuid
    // again, even with a new token, brings them back.
    EXPECT_EQ(database::get_remote_favourite_ids(QStringLiteral("u1")), QSet<qint64>{12});

    database::add_paired_device(QStringLiteral("u1"), QStringLiteral("Desk"), QStringLiteral("t2"));
    EXPECT_TRUE(database::get_remote_favourite(QStringLiteral("u1"), 12));
}
