// The server's relay duties end to end over real sockets: registration, TURN credentials, the
// relay of signals between pairs, unpairing, replaced connections, bad frames, the cap on
// connections per address, persistence across a restart and what the log may contain.
#include "library/store/sqlite_db.h"
#include "local_server.h"
#include "pair_store.h"
#include "remote/signaling_protocol.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <thread>
#include <vector>

namespace proto = signaling_protocol;
using namespace test_messages;
using namespace test_devices;

namespace {

// Nested objects, mixed array values and a fraction stand beside the SDP, so comparing the whole
// payload shows that the relay keeps fields of any shape. The comparison is by JSON value, not by
// bytes.
const QJsonObject OFFER{
    {QStringLiteral("type"), QStringLiteral("offer")},
    {QStringLiteral("sdp"),
     QStringLiteral("v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n")},
    {QStringLiteral("extra"), QJsonObject{{QStringLiteral("list"), QJsonArray{1, 2.5, true}}}},
};

// Works out the credential apart from the server: the Base64 form of an HMAC-SHA1 over the
// username, keyed with the secret, both as UTF-8. SHA-1 yields 20 bytes, so the result has 28
// characters.
QString expected_credential(const QString& secret, const QString& username)
{
    const QByteArray key = secret.toUtf8();
    const QByteArray data = username.toUtf8();
    // Has room for the longest digest OpenSSL knows. HMAC reports the bytes it filled in length,
    // and the rest of the buffer must stay out of the Base64 text.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()), digest,
         &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(digest), int(length)).toBase64());
}

// A TURN credentials request padded to exactly `size` bytes of JSON.
std::string padded_request(std::size_t size)
{
    // The head takes 42 bytes and the tail 2, so a size of 100 gets 56 padding characters. A size
    // below 44 would wrap the unsigned subtraction into a huge count, and building the string
    // would throw.
    const std::string head = R"({"type":"get_turn_credentials","padding":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The server answers a pairing code request with a code: when that is the next message, nothing
// was answered before it and the connection is still up.
void expect_connection_still_serves(SignalingTestClient& client)
{
    client.send(generate_pairing_code(QStringLiteral("Probe")));
    client.expect(proto::type::PAIRING_CODE);
}

ServerOptions with_turn(const QStringList& urls, const QString& secret)
{
    ServerOptions options;
    options.turn = TurnSettings{.urls = urls, .secret = secret};
    return options;
}

// Tests unpack this by position as host, listener, token, so the member order is part of its use.
// Destroying a client ends its connection, which is how tests take a device offline.
struct PairedDevices {
    std::unique_ptr<SignalingTestClient> host;
    std::unique_ptr<SignalingTestClient> listener;
    QString token;
};

// The host and the listener, registered and paired.
PairedDevices connect_paired(const TestServer& server)
{
    PairedDevices devices{.host = server.connect(), .listener = server.connect(), .token = {}};
    // Both devices register before they pair, since the server refuses pairing messages from a
    // connection without a registration. The one token then serves signals in both directions.
    devices.host->register_device(HOST_UUID);
    devices.listener->register_device(LISTENER_UUID);
    devices.token = signaling_test_client::pair(*devices.host, *devices.listener, LISTENER_UUID);
    return devices;
}

class SignalingServerTest : public ::testing::Test {
protected:
    // Made anew for each test. The database and the log lie in it, so a second TestServer on the
    // same folder takes up what the first one stored.
    QTemporaryDir files;
};

} // namespace

TEST_F(SignalingServerTest, TurnCredentialsFollowTheSharedSecretScheme)
{
    const QString secret = QStringLiteral("coturn static auth secret");
    const QStringList urls{QStringLiteral("turn:turn.example.net:3478?transport=udp"),
                           QStringLiteral("turns:turn.example.net:5349?transport=tcp")};
    TestServer server(files, with_turn(urls, secret));
    // The first element is the host, which is why the username below must end in HOST_UUID.
    const auto [client, listener, token] = connect_paired(server);
    const qint64 asked_at = QDateTime::currentSecsSinceEpoch();
    client->send(of_type(proto::type::GET_TURN_CREDENTIALS));
    const QJsonObject reply = client->expect(proto::type::TURN_CREDENTIALS);

    // The string list is turned into a variant list so that both sides have one type. The order of
    // the URLs counts.
    EXPECT_EQ(reply.value(proto::member::URLS).toArray().toVariantList(), QVariant(urls).toList());
    const QString username = reply.value(proto::member::USERNAME).toString();
    const QStringList parts = username.split(QLatin1Char(':'));
    // The username has the form expiry:uuid. Without exactly two parts, reading parts[1] below
    // could run past the end.
    ASSERT_EQ(parts.size(), 2) << username.toStdString();
    EXPECT_EQ(parts[1], HOST_UUID);
    // The expiry is in Unix seconds. Because asked_at is taken before the request is sent, the
    // difference can exceed the real lifetime by the time the exchange took, so the upper bound
    // has 5 seconds of slack: 86400 + 5 = 86405. The lower bound is 45 minutes.
    const qint64 lifetime = parts[0].toLongLong() - asked_at;
    EXPECT_GE(lifetime, 2700);
    EXPECT_LE(lifetime, 24 * 60 * 60 + 5);
    EXPECT_EQ(reply.value(proto::member::CREDENTIAL).toString(),
              expected_credential(secret, username));
}

TEST_F(SignalingServerTest, WithoutTurnSecretCredentialsAreEmpty)
{
    // A URL is configured but no secret. The request is still answered, and even the URL is held
    // back, since it is of no use without a credential.
    TestServer server(files, with_turn({QStringLiteral("turn:t.example")}, QString()));
    const auto [client, listener, token] = connect_paired(server);
    client->send(of_type(proto::type::GET_TURN_CREDENTIALS));
    const QJsonObject reply = client->expect(proto::type::TURN_CREDENTIALS);
    EXPECT_TRUE(reply.value(proto::member::URLS).toArray().isEmpty());
    // Comparing as QJsonValue tells an empty string from a missing member. Converting with
    // toString first would give the same empty text for both.
    EXPECT_EQ(reply.value(proto::member::USERNAME), QJsonValue(QString()));
    EXPECT_EQ(reply.value(proto::member::CREDENTIAL), QJsonValue(QString()));
}

TEST_F(SignalingServerTest, EverythingButRegisterNeedsRegistrationFirst)
{
    TestServer server(files);
    auto client = server.connect();
    // The UUIDs, code and token need not be real, as the refusal must come before they matter. The
    // last row is a register message itself, which must not count as a registration without a
    // UUID.
    const QList<QJsonObject> before_register{
        of_type(proto::type::GET_TURN_CREDENTIALS),
        generate_pairing_code(QStringLiteral("Host")),
        pair_request(QStringLiteral("123456"), QStringLiteral("Listener")),
        pair_response(LISTENER_UUID, true),
        signal(LISTENER_UUID, QStringLiteral("token"), OFFER),
        {{proto::member::TYPE, proto::type::REGISTER}}, // no UUID: still not registered
    };
    for (const QJsonObject& message : before_register) {
        SCOPED_TRACE(proto::encode(message).toStdString());
        client->send(message);
        EXPECT_FALSE(client->expect(proto::type::ERROR_MESSAGE)
                         .value(proto::member::MESSAGE)
                         .toString()
                         .isEmpty());
    }
    // The same connection goes on to register, which shows that the refusals neither closed it nor
    // left it barred.
    client->register_device(HOST_UUID);
    expect_connection_still_serves(*client);
}

TEST_F(SignalingServerTest, OnlyTheWebSocketPathUpgrades)
{
    TestServer server(files);
    // 101 means the upgrade to WebSocket was accepted. A query string does not hinder it, but the
    // path must match as a whole: /wss and /ws/other begin with /ws too and get 404.
    EXPECT_EQ(signaling_test_client::upgrade_status(server.port(), "/ws"), 101);
    EXPECT_EQ(signaling_test_client::upgrade_status(server.port(), "/ws?client=test"), 101);
    EXPECT_EQ(signaling_test_client::upgrade_status(server.port(), "/"), 404);
    EXPECT_EQ(signaling_test_client::upgrade_status(server.port(), "/wss"), 404);
    EXPECT_EQ(signaling_test_client::upgrade_status(server.port(), "/ws/other"), 404);
}

TEST_F(SignalingServerTest, BadFramesAreDroppedAndTheConnectionKept)
{
    TestServer server(files);
    auto client = server.connect();
    client->register_device(HOST_UUID);
    const std::size_t limit = std::size_t(proto::MAX_FRAME_BYTES);
    struct Case {
        const char* what;
        std::string frame;
        bool binary = false;
    };
    // The binary frame and the oversized ones hold JSON that would be a valid request in a text
    // frame within the limit. If one were handled, its TURN reply would arrive ahead of the
    // pairing code the probe waits for.
    const Case cases[] = {
        {"not JSON", "this is not json"},
        {"truncated JSON", R"({"type":"get_turn_credentials")"},
        {"an array", R"([{"type":"get_turn_credentials"}])"},
        {"a string", R"("get_turn_credentials")"},
        {"an unknown type", R"({"type":"no_such_message"})"},
        {"no type", R"({"device_uuid":"x"})"},
        {"a binary frame", R"({"type":"get_turn_credentials"})", true},
        {"one byte over the limit", padded_request(limit + 1)},
        {"far over the limit", padded_request(3 * limit)},
    };
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.what);
        bad.binary ? client->send_binary(bad.frame) : client->send_text(bad.frame);
        expect_connection_still_serves(*client);
    }
    // The limit itself is allowed.
    client->send_text(padded_request(limit));
    // Together with the limit + 1 row this pins the boundary from both sides. The arrival of a
    // reply is what counts here, so its content is not looked at.
    client->expect(proto::type::TURN_CREDENTIALS);
}

TEST_F(SignalingServerTest, SignalsReachThePairWithTheSenderAsRegistered)
{
    TestServer server(files);
    auto [host, listener, token] = connect_paired(server);

    // The listener claims to be the stranger. The server has to put the sender's registered UUID
    // in place of whatever the message says.
    QJsonObject forged = signal(HOST_UUID, token, OFFER);
    forged.insert(proto::member::FROM_UUID, STRANGER_UUID);
    listener->send(forged);
    const QJsonObject at_host = host->expect(proto::type::SIGNAL_MESSAGE);
    EXPECT_EQ(at_host.value(proto::member::FROM_UUID).toString(), LISTENER_UUID);
    EXPECT_EQ(at_host.value(proto::member::PAYLOAD).toObject(), OFFER);
    // The token is a matter between sender and server and is not passed on with the signal.
    EXPECT_FALSE(at_host.contains(proto::member::TOKEN));

    const QJsonObject answer{{QStringLiteral("type"), QStringLiteral("answer")}};
    host->send(signal(LISTENER_UUID, token, answer));
    const QJsonObject at_listener = listener->expect(proto::type::SIGNAL_MESSAGE);
    EXPECT_EQ(at_listener.value(proto::member::FROM_UUID).toString(), HOST_UUID);
    EXPECT_EQ(at_listener.value(proto::member::PAYLOAD).toObject(), answer);
}

TEST_F(SignalingServerTest, SignalsOutsideAPairAreRefused)
{
    TestServer server(files);
    auto [host, listener, token] = connect_paired(server);
    auto stranger = server.connect();
    stranger->register_device(STRANGER_UUID);

    struct Case {
        const char* what;
        // Borrowed from the unique_ptrs above. The host's entry dangles after host.reset() further
        // down, so the rows must not be used past that point.
        SignalingTestClient* sender;
        QJsonObject message;
        QString error;
    };
    // The last digit changed to one it cannot already be.
    const QChar last = token.back() == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    // The error texts tell two refusals apart. A paired sender with a wrong or empty token is told
    // about the token, while a sender without a pair is told so even when its token is genuine. A
    // device sending to itself counts as not paired.
    const Case cases[] = {
        {"wrong token", listener.get(), signal(HOST_UUID, token.chopped(1) + last, OFFER),
         QStringLiteral("The pairing token for the target device is wrong.")},
        {"no token", listener.get(), signal(HOST_UUID, QString(), OFFER),
         QStringLiteral("The pairing token for the target device is wrong.")},
        {"not paired, with the pair's token", stranger.get(), signal(HOST_UUID, token, OFFER),
         QStringLiteral("This device is not paired with the target device.")},
        {"to itself", host.get(), signal(HOST_UUID, token, OFFER),
         QStringLiteral("This device is not paired with the target device.")},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.what);
        refused.sender->send(refused.message);
        EXPECT_EQ(refused.sender->expect(proto::type::ERROR_MESSAGE)
                      .value(proto::member::MESSAGE)
                      .toString(),
                  refused.error);
    }
    // Nothing of the refused ones reached the host: the next signal it gets is this one.
    const QJsonObject marker{{QStringLiteral("marker"), 1}};
    listener->send(signal(HOST_UUID, token, marker));
    EXPECT_EQ(host->expect(proto::type::SIGNAL_MESSAGE).value(proto::member::PAYLOAD).toObject(),
              marker);

    // Drops the host's connection. Waiting for PEER_OFFLINE makes sure the server has noticed; a
    // signal sent sooner might still find the old connection and draw no error.
    host.reset();
    EXPECT_EQ(listener->expect(proto::type::PEER_OFFLINE).value(proto::member::PEER_UUID),
              HOST_UUID);
    listener->send(signal(HOST_UUID, token, OFFER));
    EXPECT_EQ(listener->expect(proto::type::ERROR_MESSAGE).value(proto::member::MESSAGE).toString(),
              QStringLiteral("The target device is not connected."));
}

TEST_F(SignalingServerTest, ANewRegistrationReplacesTheOldConnection)
{
    TestServer server(files);
    auto [first, listener, token] = connect_paired(server);

    auto second = server.connect();
    second->register_device(HOST_UUID);
    // The server closes the older connection with 1000, the code for a normal closure.
    EXPECT_EQ(first->wait_closed(), 1000);

    // The pair belongs to the UUID and not to a connection, so the token from before still works
    // and the signal goes to the newer connection.
    listener->send(signal(HOST_UUID, token, OFFER));
    EXPECT_EQ(
        second->expect(proto::type::SIGNAL_MESSAGE).value(proto::member::FROM_UUID).toString(),
        LISTENER_UUID);
}

TEST_F(SignalingServerTest, PairsSurviveARestartAndOnlyTheirTokenHashIsStored)
{
    QString token;
    {
        TestServer server(files);
        // The temporary with both clients dies at the end of this statement, while the server is
        // still running. The server itself stops at the closing brace, before its files are read.
        token = connect_paired(server).token;
    }
    QByteArray stored;
    // In WAL mode SQLite keeps recent writes in a -wal file beside the database until a
    // checkpoint, so both are searched. A file that is not there is skipped.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(test_server::database_path(files) + suffix);
        if (file.open(QIODevice::ReadOnly))
            stored += file.readAll();
    }
    EXPECT_FALSE(stored.contains(token.toLatin1()));
    // Finding the hash also proves that the bytes read are the right ones. Without it, the check
    // above would pass on empty data.
    EXPECT_TRUE(stored.contains(pair_store::token_hash(token).toLatin1()));

    TestServer restarted(files);
    auto host = restarted.connect();
    auto listener = restarted.connect();
    host->register_device(HOST_UUID);
    listener->register_device(LISTENER_UUID);
    // Arrives once the listener has registered too, and shows that the restarted server knows the
    // pair from its database, as nothing was paired in this run.
    host->expect(proto::type::PEER_ONLINE);
    // A wrong token of 64 characters comes first, to show that the restarted server still compares
    // tokens and does not let a signal through just because the pair exists.
    listener->send(signal(HOST_UUID, QStringLiteral("f").repeated(64), OFFER));
    listener->expect(proto::type::ERROR_MESSAGE);
    listener->send(signal(HOST_UUID, token, OFFER));
    EXPECT_EQ(host->expect(proto::type::SIGNAL_MESSAGE).value(proto::member::PAYLOAD).toObject(),
              OFFER);
}

TEST_F(SignalingServerTest, TheLogRecordsEventsButNoSecret)
{
    const QString secret = QStringLiteral("turn-secret-that-must-not-leak");
    QString token;
    QString credential;
    {
        TestServer server(files, with_turn({QStringLiteral("turn:t.example")}, secret));
        auto host = server.connect();
        auto listener = server.connect();
        host->register_device(HOST_UUID);
        listener->register_device(LISTENER_UUID);
        token = signaling_test_client::pair(*host, *listener, LISTENER_UUID);
        host->send(of_type(proto::type::GET_TURN_CREDENTIALS));
        credential =
            host->expect(proto::type::TURN_CREDENTIALS).value(proto::member::CREDENTIAL).toString();
        listener->send(signal(HOST_UUID, token, OFFER));
        host->expect(proto::type::SIGNAL_MESSAGE);
        // The comparison is case sensitive, so the upper-case token is refused. Anyone could turn
        // it back into the real one, so it must stay out of the log as well.
        listener->send(signal(HOST_UUID, token.toUpper(), OFFER));
        // Waiting for the error makes sure the refusal has been handled before the block ends and
        // stops the server.
        listener->expect(proto::type::ERROR_MESSAGE);
    }
    QFile file(test_server::log_path(files));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    QStringList events;
    // The log holds one JSON object per line. The newline after the last one leaves an empty piece
    // at the end of the split, which is skipped.
    for (const QByteArray& line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        // A line that is not valid JSON parses to an empty object, so the check of its time fails
        // and malformed lines are caught too.
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        EXPECT_FALSE(entry.value(QStringLiteral("time")).toString().isEmpty()) << line.data();
        events.append(entry.value(QStringLiteral("event")).toString());
    }
    EXPECT_TRUE(events.contains(QStringLiteral("registered")));
    EXPECT_TRUE(events.contains(QStringLiteral("pair_approved")));
    EXPECT_TRUE(events.contains(QStringLiteral("signal_refused")));
    for (const QString& secret_text : {token, token.toUpper(), secret, credential}) {
        // An empty text is found in any log, so a token or credential that never arrived is
        // reported here and not as a leak.
        ASSERT_FALSE(secret_text.isEmpty());
        EXPECT_FALSE(log.contains(secret_text.toUtf8())) << secret_text.toStdString();
    }
}

TEST_F(SignalingServerTest, UnpairingEndsTheRelayAndTellsThePeerNowOrWhenItReturns)
{
    // Held by pointer so that the server can be replaced in the middle of the test.
    auto server = std::make_unique<TestServer>(files);
    auto [host, listener, token] = connect_paired(*server);

    // The host removes the listener while both are connected.
    host->send(unpair(LISTENER_UUID));
    EXPECT_EQ(listener->expect(proto::type::UNPAIRED).value(proto::member::PEER_UUID).toString(),
              HOST_UUID);
    const QString not_paired = QStringLiteral("This device is not paired with the target device.");
    listener->send(signal(HOST_UUID, token, OFFER));
    EXPECT_EQ(listener->expect(proto::type::ERROR_MESSAGE).value(proto::member::MESSAGE).toString(),
              not_paired);
    // The pair is gone for both sides, also for the one that asked for the unpairing.
    host->send(signal(LISTENER_UUID, token, OFFER));
    EXPECT_EQ(host->expect(proto::type::ERROR_MESSAGE).value(proto::member::MESSAGE).toString(),
              not_paired);
    expect_connection_still_serves(*listener);
    // Unpairing again, or a device never paired, changes nothing and is not answered.
    host->send(unpair(LISTENER_UUID));
    host->send(unpair(STRANGER_UUID));
    expect_connection_still_serves(*host);

    // Paired again, the listener removes the host while the host is away, even over a restart.
    token = signaling_test_client::pair(*host, *listener, LISTENER_UUID);
    host.reset();
    // The server must have seen the host leave before the unpairing is sent. Otherwise it could
    // take the host for connected and try to tell it at once.
    listener->expect(proto::type::PEER_OFFLINE);
    listener->send(unpair(HOST_UUID));
    // An unpairing gets no answer, so the probe's reply is the sign that it has been handled. Only
    // then may the listener and the server go away.
    expect_connection_still_serves(*listener);
    listener.reset();
    // The new server is constructed before the assignment destroys the old one, so the two share
    // the folder for a moment.
    server = std::make_unique<TestServer>(files);
    auto returning = server->connect();
    returning->register_device(HOST_UUID);
    // The notice outlived the server that took the unpairing, so it must come from the database.
    EXPECT_EQ(returning->expect(proto::type::UNPAIRED).value(proto::member::PEER_UUID).toString(),
              LISTENER_UUID);
    // Told once.
    returning.reset();
    returning = server->connect();
    returning->register_device(HOST_UUID);
    // A second notice would arrive ahead of the pairing code and make the probe fail.
    expect_connection_still_serves(*returning);
}

TEST_F(SignalingServerTest, TurnCredentialsGoOnlyToADeviceWithAPair)
{
    // A secret is configured, so an empty credential below can only come from the missing pair.
    TestServer server(files, with_turn({QStringLiteral("turn:t.example")}, QStringLiteral("s")));
    const auto credential_of = [](SignalingTestClient& client) {
        client.send(of_type(proto::type::GET_TURN_CREDENTIALS));
        return client.expect(proto::type::TURN_CREDENTIALS)
            .value(proto::member::CREDENTIAL)
            .toString();
    };
    auto host = server.connect();
    auto listener = server.connect();
    host->register_device(HOST_UUID);
    listener->register_device(LISTENER_UUID);
    EXPECT_EQ(credential_of(*host), QString());
    signaling_test_client::pair(*host, *listener, LISTENER_UUID);
    EXPECT_NE(credential_of(*host), QString());
    EXPECT_NE(credential_of(*listener), QString());
    listener->send(unpair(HOST_UUID));
    // The notice shows that the unpairing is done. The host asks over another connection, and
    // without this wait its request could overtake the listener's message.
    host->expect(proto::type::UNPAIRED);
    EXPECT_EQ(credential_of(*host), QString());
    EXPECT_EQ(credential_of(*listener), QString());
}

TEST_F(SignalingServerTest, ConnectionsPerAddressAreCapped)
{
    ServerOptions options;
    options.max_connections_per_address = 3;
    TestServer server(files, options);
    // The sockets all come from this machine, so the address to be counted is given as the
    // forwarded one. A refused connection shows up as a ClientError from the client's constructor.
    const auto from = [&](const std::string& address) {
        ClientOptions client = server.client();
        client.forwarded_for = address;
        return std::make_unique<SignalingTestClient>(client);
    };
    std::vector<std::unique_ptr<SignalingTestClient>> crowd;
    for (int n = 0; n < 3; ++n)
        crowd.push_back(from("203.0.113.7"));
    // The three connections held in crowd use up the cap, so the fourth from this address must
    // fail.
    EXPECT_THROW(from("203.0.113.7"), ClientError);
    // The same IPv6 /64 counts as one address.
    for (int n = 1; n <= 3; ++n)
        crowd.push_back(from("2001:db8:1:2::" + std::to_string(n)));
    // The first 64 bits, 2001:db8:1:2, are the same as in the three addresses above, so this is a
    // fourth connection of one group although the rest differs.
    EXPECT_THROW(from("2001:db8:1:2:ffff::1"), ClientError);
    // Another address is served, and a connection that ends makes room.
    auto other = from("198.51.100.20");
    other->register_device(HOST_UUID);
    expect_connection_still_serves(*other);
    crowd.erase(crowd.begin());
    std::unique_ptr<SignalingTestClient> admitted;
    const auto deadline = std::chrono::steady_clock::now() + CLIENT_WAIT_LIMIT;
    // The server learns of the closed connection a little later, so a refusal is expected at first
    // and tried again every 10 ms until the deadline. An error of another type still ends the
    // test.
    while (!admitted && std::chrono::steady_clock::now() < deadline) {
        try {
            admitted = from("203.0.113.7");
        } catch (const ClientError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(admitted);
    admitted->register_device(LISTENER_UUID);
    expect_connection_still_serves(*admitted);
}

TEST_F(SignalingServerTest, APairFileWrittenBeforeKeyBindingIsCarriedOver)
{
    // The file as servers before key binding left it: the pairs alone, user_version 0.
    const QString token = QStringLiteral("ab").repeated(32);
    {
        // The block closes this connection before the server opens the same file.
        SqliteConnection old(test_server::database_path(files), 1000);
        old.exec("CREATE TABLE pairs (device_a TEXT NOT NULL, device_b TEXT NOT NULL,"
                 " token_sha256 TEXT NOT NULL, paired_at INTEGER NOT NULL,"
                 " PRIMARY KEY (device_a, device_b)) WITHOUT ROWID;");
        // The primary key would take (a, b) and (b, a) for different rows. Putting the smaller
        // UUID first gives a pair one fixed place.
        old.prepare(QByteArrayLiteral("INSERT INTO pairs VALUES (?1, ?2, ?3, 0)"))
            .bind_text(1, std::min(HOST_UUID, LISTENER_UUID))
            .bind_text(2, std::max(HOST_UUID, LISTENER_UUID))
            .bind_text(3, pair_store::token_hash(token))
            .run();
    }
    TestServer server(files);
    auto host = server.connect();
    auto listener = server.connect();
    host->register_device(HOST_UUID);
    listener->register_device(LISTENER_UUID);
    host->expect(proto::type::PEER_ONLINE);
    // The old token still opens the relay, so the row and its hash came through the change of
    // schema.
    listener->send(signal(HOST_UUID, token, OFFER));
    EXPECT_EQ(host->expect(proto::type::SIGNAL_MESSAGE).value(proto::member::PAYLOAD).toObject(),
              OFFER);
    SqliteConnection migrated(test_server::database_path(files), 1000);
    // Compared with the constant and not a number, so the test still holds when the schema version
    // is raised.
    EXPECT_EQ(migrated.prepare(QByteArrayLiteral("PRAGMA user_version")).scalar()->toInt(),
              PairStore::SCHEMA_VERSION);
    // The old file had no such table. Two rows match the two devices that have registered since.
    EXPECT_EQ(
        migrated.prepare(QByteArrayLiteral("SELECT count(*) FROM device_keys")).scalar()->toInt(),
        2);
}
