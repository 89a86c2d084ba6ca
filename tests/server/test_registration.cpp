// Who may be a device: every registration proves its key, a UUID stays bound to the first key
// that proved itself (across restarts), a connection that does not prove itself in time is
// closed, and paired devices hear when the other comes and goes.
#include "local_server.h"
#include "remote/signaling_protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>

namespace proto = signaling_protocol;
using namespace test_messages;
using namespace test_devices;

namespace {

// The WebSocket close code the tests expect whenever the server ends a connection over a refused
// or overdue registration.
constexpr int POLICY_VIOLATION = 1008;
const QString KEY_MISMATCH =
    QStringLiteral("This device is registered with another key. Registration refused.");
const QString BAD_PROOF = QStringLiteral("The registration proof does not verify.");

// Reads one message. Anything but an error gives an empty string, on top of the failure that
// `expect` records.
QString error_text(SignalingTestClient& client)
{
    return client.expect(proto::type::ERROR_MESSAGE).value(proto::member::MESSAGE).toString();
}

// A pairing code request is answered at once: when its answer is the next message, nothing was
// sent before it and the connection still serves.
void expect_still_serves(SignalingTestClient& client)
{
    // Only a registered device is given a code, so this also proves that the client's registration
    // holds.
    client.send(generate_pairing_code(QStringLiteral("Probe")));
    client.expect(proto::type::PAIRING_CODE);
}

// No server is started here: each test starts its own, with its own options, and may start a
// second one.
class RegistrationTest : public ::testing::Test {
protected:
    // All servers of a test use the same folder, which is what lets a key binding survive a
    // restart.
    std::unique_ptr<TestServer> start(ServerOptions options = {})
    {
        return std::make_unique<TestServer>(files, std::move(options));
    }

    QTemporaryDir files;
    // Newly generated for each test, and so different from the fixed key that `test_keys` gives a
    // device.
    const device_key::KeyPair impostor_key = device_key::generate();
};

} // namespace

TEST_F(RegistrationTest, AnotherKeyForABoundUuidIsRefusedAndTheDeviceStaysConnected)
{
    auto server = start();
    auto host = server->connect();
    host->register_device(HOST_UUID);

    auto impostor = server->connect();
    // The refusal answers "register" itself: for a bound UUID, another key does not even get a
    // challenge.
    EXPECT_EQ(proto::type_of(impostor->start_registration(HOST_UUID, impostor_key)),
              proto::type::ERROR_MESSAGE);
    EXPECT_EQ(impostor->wait_closed(), POLICY_VIOLATION);
    // The right key would have replaced this connection; the wrong one must leave it alone.
    expect_still_serves(*host);

    // The binding outlives the device's connection and the server's run.
    host.reset();
    // The new server is constructed before the assignment destroys the old one. It can know the
    // key only from what is in `files`.
    server = start();
    auto later = server->connect();
    const QJsonObject refusal = later->start_registration(HOST_UUID, impostor_key);
    EXPECT_EQ(refusal.value(proto::member::MESSAGE).toString(), KEY_MISMATCH);
    EXPECT_EQ(later->wait_closed(), POLICY_VIOLATION);
    auto returning = server->connect();
    returning->register_device(HOST_UUID);
    expect_still_serves(*returning);
}

TEST_F(RegistrationTest, AProofThatDoesNotVerifyIsRefusedAndBindsNothing)
{
    auto server = start();
    const device_key::KeyPair own = test_keys::for_device(HOST_UUID);
    // The signature is a function because the nonce is not known until the server has sent its
    // challenge.
    struct Case {
        const char* what;
        // The proof's signature, given the nonce the server sent.
        std::function<QJsonValue(const QString& nonce)> signature;
    };
    // The signed text covers the UUID and the nonce, so a proof is good for one device and one
    // challenge only.
    const auto signed_text = [&](const QByteArray& key, const QString& uuid, const QString& nonce) {
        return device_key::to_base64url(
            device_key::sign(key, device_key::register_proof_text(uuid, nonce)));
    };
    // The first three cases are real signatures with a single thing changed each: the key, the
    // nonce or the UUID. They would pass a check that ignored that part.
    const Case cases[] = {
        {"signed by another key",
         [&](const QString& nonce) {
             return signed_text(impostor_key.private_key, HOST_UUID, nonce);
         }},
        {"over another nonce",
         [&](const QString& nonce) {
             return signed_text(own.private_key, HOST_UUID, nonce + 'A');
         }},
        {"over another UUID",
         [&](const QString& nonce) { return signed_text(own.private_key, LISTENER_UUID, nonce); }},
        {"not base64url", [](const QString&) { return QStringLiteral("not a signature!"); }},
        {"missing", [](const QString&) { return QJsonValue(); }},
    };
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.what);
        // A failed proof closes the connection, so each case needs a new one.
        auto client = server->connect();
        const QJsonObject challenge = client->start_registration(HOST_UUID, own);
        ASSERT_EQ(proto::type_of(challenge), proto::type::CHALLENGE);
        const QString nonce = challenge.value(proto::member::NONCE).toString();
        // The size of the decoded nonce; its base64url text is longer.
        EXPECT_EQ(device_key::from_base64url(nonce).size(), 32);
        QJsonObject proof = of_type(proto::type::REGISTER_PROOF);
        const QJsonValue signature = bad.signature(nonce);
        if (!signature.isUndefined())
            proof.insert(proto::member::SIGNATURE, signature);
        client->send(proof);
        EXPECT_EQ(error_text(*client), BAD_PROOF);
        EXPECT_EQ(client->wait_closed(), POLICY_VIOLATION);
    }
    // Nor did an impostor that came first with its own key but could not prove it: the
    // device's key still registers.
    auto impostor = server->connect();
    // Had any case above bound the UUID to `own`, this key would be refused right here, and the
    // next message would be the key mismatch instead of the bad proof.
    impostor->start_registration(HOST_UUID, impostor_key);
    // Signed with the impostor's own key, but over a nonce that is not the one it was sent.
    impostor->send(register_proof(HOST_UUID, QStringLiteral("AAAA"), impostor_key));
    EXPECT_EQ(error_text(*impostor), BAD_PROOF);
    auto real = server->connect();
    real->register_device(HOST_UUID, own);
    expect_still_serves(*real);
}

TEST_F(RegistrationTest, KeysThatAreNotKeysAreRefusedWithoutABinding)
{
    auto server = start();
    auto client = server->connect();
    // "AAAA" decodes to only three bytes, while the fourth entry is 33 bytes long. The repeated
    // text has 44 characters, as 32 bytes have in padded base64, but + and / do not belong to the
    // base64url alphabet. The last entry is a number and not a string.
    const QJsonValue keys[] = {QJsonValue(),
                               QStringLiteral(""),
                               QStringLiteral("AAAA"),
                               device_key::to_base64url(QByteArray(33, 'k')),
                               QStringLiteral("k+/=").repeated(11),
                               QJsonValue(32)};
    for (const QJsonValue& key : keys) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{key}).toJson().toStdString());
        QJsonObject message{{proto::member::TYPE, proto::type::REGISTER},
                            {proto::member::DEVICE_UUID, HOST_UUID}};
        if (!key.isUndefined())
            message.insert(proto::member::PUBLIC_KEY, key);
        // One connection serves for the whole list: a refused key leaves it open, unlike a refused
        // proof.
        client->send(message);
        EXPECT_EQ(error_text(*client), QStringLiteral("A public key is needed to register."));
    }
    // Still unregistered, and the UUID is free for its real key.
    client->send(generate_pairing_code(QStringLiteral("Host")));
    // A registered client would get a code here, so the error shows that no entry of the list
    // registered it.
    client->expect(proto::type::ERROR_MESSAGE);
    client->register_device(HOST_UUID);
    expect_still_serves(*client);
}

TEST_F(RegistrationTest, WithoutAProofInTimeTheConnectionIsClosed)
{
    ServerOptions options;
    // The test really waits for this, as it sets no clock of its own, so it is kept short.
    options.registration_timeout = std::chrono::seconds(1);
    auto server = start(options);
    // Connected before the other two, so if the time limit also applied to registered devices,
    // this connection would be closed by the last check.
    auto registered = server->connect();
    registered->register_device(HOST_UUID);
    // One client says nothing and the other stops after the challenge: starting a registration
    // must not be enough to keep a connection.
    auto silent = server->connect();
    auto unproven = server->connect();
    ASSERT_EQ(proto::type_of(unproven->start_registration(LISTENER_UUID,
                                                          test_keys::for_device(LISTENER_UUID))),
              proto::type::CHALLENGE);

    EXPECT_EQ(error_text(*unproven), QStringLiteral("No registration proof in time."));
    // Three seconds leave room beyond the one-second limit, yet fail sooner than the default wait
    // of ten.
    EXPECT_EQ(unproven->wait_closed(std::chrono::seconds(3)), POLICY_VIOLATION);
    EXPECT_EQ(silent->wait_closed(std::chrono::seconds(3)), POLICY_VIOLATION);
    expect_still_serves(*registered);
}

TEST_F(RegistrationTest, PairedDevicesHearWhenTheOtherComesAndGoes)
{
    auto server = start();
    auto host = server->connect();
    auto listener = server->connect();
    auto stranger = server->connect();
    host->register_device(HOST_UUID);
    listener->register_device(LISTENER_UUID);
    stranger->register_device(STRANGER_UUID);
    // Reads the pairing messages on both sides, so the next thing the host receives is news about
    // its peer.
    signaling_test_client::pair(*host, *listener, LISTENER_UUID);

    // Destroying the client ends its connection, which is how the device goes away.
    listener.reset();
    const QJsonObject offline = host->expect(proto::type::PEER_OFFLINE);
    EXPECT_EQ(offline.value(proto::member::PEER_UUID).toString(), LISTENER_UUID);
    listener = server->connect();
    listener->register_device(LISTENER_UUID);
    const QJsonObject online = host->expect(proto::type::PEER_ONLINE);
    EXPECT_EQ(online.value(proto::member::PEER_UUID).toString(), LISTENER_UUID);

    // A connection of the same device replacing the old one is no absence.
    auto replacement = server->connect();
    // Registers with the same key while the old connection is still open. The host's next message
    // must be the online notice: an offline notice sent before it would be read first and fail the
    // test.
    replacement->register_device(LISTENER_UUID);
    EXPECT_EQ(host->expect(proto::type::PEER_ONLINE).value(proto::member::PEER_UUID).toString(),
              LISTENER_UUID);
    expect_still_serves(*host);
    // Nobody outside the pair heard any of it.
    expect_still_serves(*stranger);
}
