// The signalling client against the project's own server over wss on 127.0.0.1, the server's
// certificate made here and trusted only by a client told to: such a client proves its key,
// reports connected and, once paired, gets TURN credentials issued under the server's secret
// (the second installation connects too, given the certificate on its command line); a client
// trusting only the system's roots is refused at the TLS handshake and never connects.
#include "local_server.h"
#include "remote/network_thread.h"
#include "remote/signaling_client.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/remote_peer_process.h"
#include "support/test_certificate.h"
#include "support/wait_until.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString TURN_URL = QStringLiteral("turn:127.0.0.1:3478?transport=udp");
const QString TURN_SECRET = QStringLiteral("test-turn-secret");

// The server's log lines of `event`, as JSON objects.
QList<QJsonObject> logged(const QTemporaryDir& files, const QString& event)
{
    QFile log(test_server::log_path(files));
    QList<QJsonObject> lines;
    if (!log.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("event")).toString() == event)
            lines.append(object);
    }
    return lines;
}

// One client on its own network thread, started at once.
class Client {
public:
    Client(const QString& url, const QString& extra_ca_file)
        : _client(_thread, url, test_devices::HOST_UUID, device_key::generate(),
                  options(extra_ca_file))
        , _connected(&_client, &SignalingClient::connected)
    {
        _thread.start();
        _thread.run_coroutine([this] { return _client.run(); });
    }
    ~Client() { _thread.stop(); }

    SignalingClient& client() { return _client; }
    QSignalSpy& connected() { return _connected; }
    void run(NetworkThread::Coroutine coroutine)
    {
        ASSERT_TRUE(_thread.run_coroutine(std::move(coroutine)).wait_for(10s));
    }

private:
    static signaling_client::Options options(const QString& extra_ca_file)
    {
        signaling_client::Options options;
        options.extra_ca_file = extra_ca_file;
        options.first_retry_delay = 50ms;
        return options;
    }

    NetworkThread _thread;
    SignalingClient _client;
    QSignalSpy _connected;
};

class ClientAndServerOverTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _certificate = make_test_certificate(_files.path());
        ASSERT_TRUE(_certificate.has_value());
        ServerOptions options;
        options.tls = TlsFiles{.certificate_chain = _certificate->cert_file,
                               .private_key = _certificate->key_file};
        options.turn = TurnSettings{.urls = {TURN_URL}, .secret = TURN_SECRET};
        _server = std::make_unique<TestServer>(_files, options);
        _url = QStringLiteral("wss://127.0.0.1:%1/ws").arg(_server->port());
    }

    QTemporaryDir _files;
    std::optional<TestCertificate> _certificate;
    std::unique_ptr<TestServer> _server;
    QString _url;
};

TEST_F(ClientAndServerOverTlsTest, TrustingTheCaItRegistersConnectsAndOncePairedGetsTurnCredentials)
{
    Client trusting(_url, _certificate->cert_file);
    ASSERT_TRUE(wait_until([&] { return !trusting.connected().isEmpty(); }));
    // Without a pair the server's answer is empty.
    ASSERT_TRUE(wait_until([&] { return trusting.client().get_turn_credentials().has_value(); }));
    EXPECT_EQ(trusting.client().get_turn_credentials()->value(QStringLiteral("credential")),
              QJsonValue(QString()));

    QSignalSpy codes(&trusting.client(), &SignalingClient::pairingCodeReceived);
    QSignalSpy requests(&trusting.client(), &SignalingClient::pairRequestIncoming);
    trusting.run([&] { return trusting.client().generate_pairing_code(QStringLiteral("Den")); });
    // The spies record on the network thread, perhaps before a wait() would begin, so they are
    // polled instead.
    ASSERT_TRUE(wait_until([&] { return !codes.isEmpty(); }));
    ClientOptions over_tls = _server->client();
    over_tls.ca_file = _certificate->cert_file;
    SignalingTestClient listener(over_tls);
    listener.register_device(test_devices::LISTENER_UUID);
    listener.send(
        test_messages::pair_request(codes.first().first().toString(), QStringLiteral("Laptop")));
    ASSERT_TRUE(wait_until([&] { return !requests.isEmpty(); }));
    trusting.run(
        [&] { return trusting.client().pair_response(test_devices::LISTENER_UUID, true); });
    ASSERT_TRUE(wait_until([&] {
        return !trusting.client()
                    .get_turn_credentials()
                    ->value(QStringLiteral("credential"))
                    .toString()
                    .isEmpty();
    }));

    const QJsonObject turn = *trusting.client().get_turn_credentials();
    EXPECT_EQ(turn.value(QStringLiteral("urls")).toArray(), QJsonArray{TURN_URL});
    const QString username = turn.value(QStringLiteral("username")).toString();
    const QStringList parts = username.split(QLatin1Char(':'));
    ASSERT_EQ(parts.size(), 2) << username.toStdString();
    EXPECT_EQ(parts[1], test_devices::HOST_UUID);
    // Valid for at least the client's refresh interval from now.
    EXPECT_GE(parts[0].toLongLong(),
              QDateTime::currentSecsSinceEpoch() + signaling_client::TURN_REFRESH_INTERVAL.count());
    EXPECT_EQ(turn.value(QStringLiteral("credential")).toString(),
              turn_credentials::credential_for(TURN_SECRET, username));
    QStringList registered;
    for (const QJsonObject& line : logged(_files, QStringLiteral("registered")))
        registered.append(line.value(QStringLiteral("uuid")).toString());
    EXPECT_EQ(registered, (QStringList{test_devices::HOST_UUID, test_devices::LISTENER_UUID}));

    // The second installation takes the same certificate on its command line.
    RemotePeerProcess peer(_url, {.extra_ca_file = _certificate->cert_file});
    ASSERT_TRUE(peer.start());
    EXPECT_TRUE(peer.wait_for(peer_protocol::event::CONNECTED).has_value());
    EXPECT_TRUE(peer.stop());
}

TEST_F(ClientAndServerOverTlsTest, TrustingOnlyTheSystemsRootsItIsRefusedAndNeverConnects)
{
    Client untrusting(_url, QString());
    // The server logs the handshake the client broke off; by then the attempt is over.
    ASSERT_TRUE(wait_until(
        [&] { return !logged(_files, QStringLiteral("tls_handshake_failed")).isEmpty(); }));
    const QJsonObject failure = logged(_files, QStringLiteral("tls_handshake_failed")).first();
    EXPECT_TRUE(
        failure.value(QStringLiteral("reason")).toString().contains(QStringLiteral("unknown ca")))
        << "the client refused the certificate: "
        << failure.value(QStringLiteral("reason")).toString().toStdString();
    QCoreApplication::processEvents();
    EXPECT_TRUE(untrusting.connected().isEmpty());
    EXPECT_FALSE(untrusting.client().get_turn_credentials().has_value());
    EXPECT_TRUE(logged(_files, QStringLiteral("registered")).isEmpty());
}

} // namespace
