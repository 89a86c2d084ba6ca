// The signalling client against a scripted server on 127.0.0.1: registration before
// `connected`, the dispatch table with its defaults, bad and oversized frames dropped with the
// connection kept, reconnection with registration repeated, a normal close without
// `disconnected`, TLS verified against a CA of the test's own, and stop() while an attempt hangs.
#include "remote/network_thread.h"
#include "remote/signaling_client.h"
#include "support/test_certificate.h"
#include "support/websocket_test_server.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The same bound in two types: a duration for the server's and the handles' waits, a number for
// QTest::qWaitFor. Change both together.
constexpr auto WAIT = 10000ms;
constexpr int WAIT_MS = 10000;

// Text that is not a JSON object gives an empty object, and type_of() then an empty string, so a
// bad frame fails a comparison instead of crashing the test.
QJsonObject object_of(const QString& frame)
{
    return QJsonDocument::fromJson(frame.toUtf8()).object();
}

QString type_of(const QString& frame)
{
    return object_of(frame).value(QStringLiteral("type")).toString();
}

// What the client's signals delivered, received on this (the GUI) thread as queued calls.
struct Received : QObject {
    int connected = 0;
    int disconnected = 0;
    // The code and its expiry as sent, with 0 when the server gave none.
    QList<std::pair<QString, int>> codes;
    QList<QStringList> incoming;
    QList<QStringList> pending;
    QList<QStringList> approved;
    QStringList declined;
    QList<std::pair<QString, QJsonObject>> signals_received;
    QStringList errors;

    // The client emits on the network thread. With `this` as the context object, each call is
    // queued to the thread Received lives on, so the fields need no lock. Nothing arrives until
    // this thread runs its event loop, which qWait and qWaitFor do; the connections end with the
    // object.
    explicit Received(SignalingClient& client)
    {
        connect(&client, &SignalingClient::connected, this, [this] { ++connected; });
        connect(&client, &SignalingClient::disconnected, this, [this] { ++disconnected; });
        connect(&client, &SignalingClient::pairingCodeReceived, this,
                [this](const QString& code, int expires) {
                    codes.append({code, expires});
                });
        connect(&client, &SignalingClient::pairRequestIncoming, this,
                [this](const QString& uuid, const QString& name, const QString& key) {
                    incoming.append({uuid, name, key});
                });
        connect(&client, &SignalingClient::pairPending, this,
                [this](const QString& uuid, const QString& name, const QString& key) {
                    pending.append({uuid, name, key});
                });
        connect(&client, &SignalingClient::pairApproved, this,
                [this](const QString& uuid, const QString& name, const QString& token,
                       const QString& key) {
                    approved.append({uuid, name, token, key});
                });
        connect(&client, &SignalingClient::pairDeclined, this,
                [this](const QString& uuid) { declined.append(uuid); });
        connect(&client, &SignalingClient::signalReceived, this,
                [this](const QString& from, const QJsonObject& payload) {
                    signals_received.append({from, payload});
                });
        connect(&client, &SignalingClient::errorReceived, this,
                [this](const QString& message) { errors.append(message); });
    }
};

class SignalingClientTest : public ::testing::Test {
protected:
    // The thread is stopped first, because the run() coroutine on it uses _client. Only then can
    // the receiver and the client go. One test stops the thread itself, so stop() is called a
    // second time here.
    void TearDown() override
    {
        _thread.stop();
        _received.reset();
        _client.reset();
    }

    SignalingClient& start_client(const QString& url, signaling_client::Options options = {})
    {
        // Set over whatever the caller passed, so that tests which reconnect do not wait for the
        // default delay.
        options.first_retry_delay = 50ms;
        _client =
            std::make_unique<SignalingClient>(_thread, url, QStringLiteral("uuid-self"), options);
        // Connected before the thread starts, so that the first `connected` cannot be missed.
        _received = std::make_unique<Received>(*_client);
        _thread.start();
        // The handle is kept so that a test can see whether run() has returned.
        _run = _thread.run_coroutine([this] { return _client->run(); });
        return *_client;
    }

    // `count` is the total since the client was made, not the number of new connections: after one
    // reconnection a test waits for 2, after the next for 3.
    bool wait_connected(int count = 1)
    {
        return QTest::qWaitFor([&] { return _received->connected >= count; }, WAIT_MS);
    }

    // Blocks until the coroutine has ended, so calls made one after another send their frames in
    // that order. ASSERT_TRUE leaves only this helper when it fails; the calling test goes on with
    // the failure recorded.
    void run_on_loop(NetworkThread::Coroutine coroutine)
    {
        ASSERT_TRUE(_thread.run_coroutine(std::move(coroutine)).wait_for(WAIT));
    }

    // Declared first and so destroyed last, after the client that was built on it.
    NetworkThread _thread;
    std::unique_ptr<SignalingClient> _client;
    std::unique_ptr<Received> _received;
    NetworkThread::TaskHandle _run;
};

TEST_F(SignalingClientTest, RegistersAndAsksForTurnCredentialsBeforeItReportsConnected)
{
    WebSocketTestServer server;
    start_client(server.url());
    ASSERT_TRUE(wait_connected());
    ASSERT_TRUE(server.wait_for_frames(2, WAIT));
    const QStringList frames = server.frames();
    // Whole objects are compared here and in the next test, so an extra field fails as surely as a
    // missing one.
    EXPECT_EQ(object_of(frames[0]),
              (QJsonObject{{"type", "register"}, {"device_uuid", "uuid-self"}}));
    EXPECT_EQ(object_of(frames[1]), (QJsonObject{{"type", "get_turn_credentials"}}));
}

TEST_F(SignalingClientTest, RequestsGoOutAsOneJsonObjectEach)
{
    WebSocketTestServer server;
    SignalingClient& client = start_client(server.url());
    ASSERT_TRUE(wait_connected());
    run_on_loop([&] { return client.generate_pairing_code(QStringLiteral("Living room")); });
    run_on_loop(
        [&] { return client.pair_request(QStringLiteral("123456"), QStringLiteral("Laptop")); });
    run_on_loop([&] { return client.pair_response(QStringLiteral("uuid-l"), true); });
    run_on_loop([&] {
        return client.send_signal(QStringLiteral("uuid-p"), QStringLiteral("tok"),
                                  QJsonObject{{"sdp", "v=0"}, {"type", "offer"}});
    });
    // Two frames from the start of the connection and four requests make six; mid(2) then drops
    // the first two, so frames[0] is the pairing code request.
    ASSERT_TRUE(server.wait_for_frames(6, WAIT));
    const QStringList frames = server.frames().mid(2);
    EXPECT_EQ(object_of(frames[0]),
              (QJsonObject{{"type", "generate_pairing_code"}, {"device_name", "Living room"}}));
    EXPECT_EQ(object_of(frames[1]), (QJsonObject{{"type", "pair_request"},
                                                 {"pairing_code", "123456"},
                                                 {"requester_name", "Laptop"}}));
    EXPECT_EQ(
        object_of(frames[2]),
        (QJsonObject{{"type", "pair_response"}, {"target_uuid", "uuid-l"}, {"approved", true}}));
    EXPECT_EQ(object_of(frames[3]),
              (QJsonObject{{"type", "signal"},
                           {"target_uuid", "uuid-p"},
                           {"token", "tok"},
                           {"payload", QJsonObject{{"sdp", "v=0"}, {"type", "offer"}}}}));
}

TEST_F(SignalingClientTest, ServerMessagesBecomeSignalsWithTheirDefaults)
{
    WebSocketTestServer server;
    SignalingClient& client = start_client(server.url());
    ASSERT_TRUE(wait_connected());
    // Most types come in pairs, one message complete and one with a field missing or of the wrong
    // type. None of them may be dropped: a message of a known type is still delivered, with
    // defaults.
    const std::string messages[] = {
        R"({"type":"pairing_code","code":"042317","expires_in":300})",
        R"({"type":"pairing_code","code":"111111"})",
        R"({"type":"pair_request_incoming","requester_uuid":"uuid-l","requester_name":"<b>Laptop</b>"})",
        R"({"type":"pair_request_incoming","requester_uuid":"uuid-k","requester_name":"K",)"
        R"("requester_public_key":"a2V5"})",
        R"({"type":"pair_pending","peer_uuid":"uuid-h","peer_name":"Den","peer_public_key":"aGs"})",
        R"({"type":"pair_pending","peer_uuid":"uuid-h","peer_public_key":7})",
        R"({"type":"pair_approved","peer_uuid":"uuid-h","peer_name":"Den","shared_token":"abc"})",
        R"({"type":"pair_approved","peer_uuid":"uuid-h","peer_name":"Den","shared_token":"abc",)"
        R"("peer_public_key":"aGs"})",
        R"({"type":"pair_declined"})",
        R"({"type":"signal","from_uuid":"uuid-p","payload":{"type":"answer"}})",
        R"({"type":"signal","from_uuid":"uuid-p"})",
        R"({"type":"error","message":"Invalid or expired pairing code."})",
        R"({"type":"error"})",
    };
    for (const std::string& message : messages)
        server.send(message);
    // The two errors are the last messages sent. Frames of one connection arrive in order and
    // queued calls keep that order, so once both errors are here everything before them is too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return _received->errors.size() == 2; }, WAIT_MS));
    EXPECT_EQ(_received->codes, (QList<std::pair<QString, int>>{{"042317", 300}, {"111111", 0}}));
    // The markup in the name comes through unchanged: escaping is left to whoever shows it. An
    // absent key becomes an empty string.
    EXPECT_EQ(_received->incoming,
              (QList<QStringList>{{"uuid-l", "<b>Laptop</b>", ""}, {"uuid-k", "K", "a2V5"}}));
    // In the second entry the name is missing and the key is the number 7; both come out as empty
    // strings.
    EXPECT_EQ(_received->pending,
              (QList<QStringList>{{"uuid-h", "Den", "aGs"}, {"uuid-h", "", ""}}));
    EXPECT_EQ(_received->approved,
              (QList<QStringList>{{"uuid-h", "Den", "abc", ""}, {"uuid-h", "Den", "abc", "aGs"}}));
    // A refusal without a UUID is still reported, with an empty one.
    EXPECT_EQ(_received->declined, QStringList{QString()});
    ASSERT_EQ(_received->signals_received.size(), 2);
    EXPECT_EQ(_received->signals_received[0].second, (QJsonObject{{"type", "answer"}}));
    // A signal without a payload is delivered with an empty object.
    EXPECT_TRUE(_received->signals_received[1].second.isEmpty());
    EXPECT_EQ(_received->errors, (QStringList{"Invalid or expired pairing code.", QString()}));
    // None of the messages carried credentials, and "none received" is nullopt, not an empty
    // object.
    EXPECT_EQ(client.get_turn_credentials(), std::nullopt);
}

TEST_F(SignalingClientTest, TurnCredentialsAreReplacedWholeAndRefreshedOnALongConnection)
{
    WebSocketTestServer server;
    // One second, so that a refresh falls within the test's wait.
    SignalingClient& client =
        start_client(server.url(), {.turn_refresh_interval = std::chrono::seconds(1)});
    ASSERT_TRUE(wait_connected());
    server.send(
        R"({"type":"turn_credentials","urls":["turn:a"],"username":"u1","credential":"c1"})");
    // Leaves out `credential` and gives `urls` as a plain string. If the two messages were merged,
    // "c1" from the first would still be there; the comparison below shows that it is not.
    server.send(R"({"type":"turn_credentials","urls":"turn:b","username":"u2"})");
    // New credentials raise no signal that Received records, so an error sent after them serves as
    // the marker that they have been handled.
    server.send(R"({"type":"error","message":"marker"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_received->errors.isEmpty(); }, WAIT_MS));
    EXPECT_EQ(client.get_turn_credentials(),
              (QJsonObject{{"type", "turn_credentials"}, {"urls", "turn:b"}, {"username", "u2"}}));

    // Frames one and two are the registration and the first request for credentials, so the third
    // can only come from the interval: the test itself asks for nothing.
    ASSERT_TRUE(server.wait_for_frames(3, WAIT)) << "a refresh after the interval";
    EXPECT_EQ(type_of(server.frames()[2]), QStringLiteral("get_turn_credentials"));
}

TEST_F(SignalingClientTest, BadAndOversizedFramesAreDroppedAndTheConnectionKept)
{
    WebSocketTestServer server;
    start_client(server.url());
    ASSERT_TRUE(wait_connected());
    // The filler alone is 1,048,586 bytes, ten more than 1 MiB. Apart from its size it is a proper
    // error message, so if it were dispatched it would show up in `errors` ahead of "still here".
    const std::string oversized =
        R"({"type":"error","message":")" + std::string(1024 * 1024 + 10, 'x') + R"("})";
    for (const std::string& frame :
         {std::string("not json"), std::string("[1,2,3]"), std::string(R"("text")"),
          std::string(R"({"type":"no_such_type"})"), std::string(R"({"code":"123456"})"),
          std::string(R"({"type":7})"), oversized})
        server.send(frame);
    server.send(R"({"type":"error","message":"still here"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_received->errors.isEmpty(); }, WAIT_MS));
    // The exact list matters: the seven bad frames must not turn into errors of their own either.
    EXPECT_EQ(_received->errors, QStringList{"still here"});
    EXPECT_EQ(_received->disconnected, 0);
    // Still the first connection. A client that had dropped it and come back would have reached
    // the last message too, but with two.
    EXPECT_EQ(server.accepted_connections(), 1);
}

TEST_F(SignalingClientTest, ALostConnectionReconnectsAndRegistersAgainBeforeConnected)
{
    auto server = std::make_unique<WebSocketTestServer>();
    // Kept because the client goes on dialling the same URL, so the restarted server must listen
    // on the same port.
    const quint16 port = server->port();
    start_client(server->url());
    ASSERT_TRUE(wait_connected());
    ASSERT_TRUE(server->wait_for_frames(2, WAIT));

    server->drop_connections();
    ASSERT_TRUE(QTest::qWaitFor([&] { return _received->disconnected == 1; }, WAIT_MS));
    ASSERT_TRUE(wait_connected(2));
    // The same server object counts frames over all its connections: two from the first and two
    // from the second, so the new registration is frames()[2].
    ASSERT_TRUE(server->wait_for_frames(4, WAIT));
    EXPECT_EQ(type_of(server->frames()[2]), QStringLiteral("register"));
    EXPECT_EQ(type_of(server->frames()[3]), QStringLiteral("get_turn_credentials"));

    // The server restarts: attempts fail meanwhile, then the client is back.
    server.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return _received->disconnected == 2; }, WAIT_MS));
    // With a first retry after 50 ms, this leaves time for attempts against a port where nobody
    // listens.
    QTest::qWait(300);
    server = std::make_unique<WebSocketTestServer>(WebSocketTestServer::Options{.port = port});
    ASSERT_TRUE(wait_connected(3));
    // A new server object starts its list from nothing, so here two frames are enough and the
    // registration is frames()[0].
    ASSERT_TRUE(server->wait_for_frames(2, WAIT));
    EXPECT_EQ(type_of(server->frames()[0]), QStringLiteral("register"));
}

TEST_F(SignalingClientTest, RequestsWhileDisconnectedAreDroppedSilently)
{
    auto server = std::make_unique<WebSocketTestServer>();
    const quint16 port = server->port();
    SignalingClient& client = start_client(server->url());
    ASSERT_TRUE(wait_connected());
    ASSERT_TRUE(server->wait_for_frames(2, WAIT));
    server.reset();
    // Waits until the client itself has noticed the loss. A request made earlier might still be
    // written to the old connection, and the test would show nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return _received->disconnected == 1; }, WAIT_MS));
    // Must complete while there is no server at all: the request is neither an error nor something
    // that waits for the next connection.
    run_on_loop([&] { return client.generate_pairing_code(QStringLiteral("Den")); });

    server = std::make_unique<WebSocketTestServer>(WebSocketTestServer::Options{.port = port});
    ASSERT_TRUE(wait_connected(2));
    // Sent last, as a marker. Had the pairing request been kept for later, it would stand before
    // this one in the list of types.
    run_on_loop([&] { return client.request_turn_credentials(); });
    ASSERT_TRUE(server->wait_for_frames(3, WAIT));
    QStringList types;
    for (const QString& frame : server->frames())
        types.append(type_of(frame));
    EXPECT_EQ(types, (QStringList{"register", "get_turn_credentials", "get_turn_credentials"}))
        << "the request made while disconnected never went out";
}

TEST_F(SignalingClientTest, CloseEndsWithANormalCloseAndNoDisconnected)
{
    WebSocketTestServer server;
    SignalingClient& client = start_client(server.url());
    ASSERT_TRUE(wait_connected());
    run_on_loop([&] { return client.close(); });
    // After a lost connection run() dials again; after close() it must return.
    ASSERT_TRUE(_run.wait_for(WAIT)) << "run returns after close";
    ASSERT_TRUE(server.wait_for_closes(1, WAIT));
    // 1000 is the WebSocket code for a normal closure.
    EXPECT_EQ(server.close_codes(), QList<int>{1000});
    // Runs the event loop so that a `disconnected` still in the queue would be counted. It is also
    // longer than the 50 ms retry delay, so a client that dialled again would have had time to.
    QTest::qWait(100);
    EXPECT_EQ(_received->disconnected, 0);
    EXPECT_EQ(server.accepted_connections(), 1);
}

TEST_F(SignalingClientTest, CloseBetweenAttemptsEndsTheLoop)
{
    // Listening once makes the system choose a free port; after the close, connections to it are
    // refused at once.
    QTcpServer refusing; // bound, then closed: nothing listens on the port
    ASSERT_TRUE(refusing.listen(QHostAddress::LocalHost));
    const quint16 port = refusing.serverPort();
    refusing.close();
    SignalingClient& client = start_client(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port));
    // Long enough for the first attempt to fail, so that close() finds the client with no
    // connection to end.
    QTest::qWait(200);
    run_on_loop([&] { return client.close(); });
    EXPECT_TRUE(_run.wait_for(WAIT));
    EXPECT_EQ(_received->connected, 0);
}

TEST_F(SignalingClientTest, TlsIsVerifiedAgainstTheTrustedCertificates)
{
    QTemporaryDir dir;
    const std::optional<TestCertificate> certificate = make_test_certificate(dir.path());
    ASSERT_TRUE(certificate.has_value());
    WebSocketTestServer server(
        {.tls_cert_file = certificate->cert_file, .tls_key_file = certificate->key_file});
    ASSERT_TRUE(server.url().startsWith(QStringLiteral("wss://")));

    // Trusting only the system's public roots, the test's certificate is refused.
    {
        // A thread and a client of its own, so that the fixture's pair is still unused for the
        // second half. The client is declared after the thread and is destroyed before it.
        NetworkThread thread;
        SignalingClient untrusting(thread, server.url(), QStringLiteral("uuid-x"),
                                   {.first_retry_delay = 50ms});
        int connected = 0;
        // The client as context object brings the call to this thread, so the plain counter is not
        // shared between two threads.
        QObject::connect(&untrusting, &SignalingClient::connected, &untrusting,
                         [&connected] { ++connected; });
        thread.start();
        thread.run_coroutine([&] { return untrusting.run(); });
        QTest::qWait(500);
        EXPECT_EQ(connected, 0);
        // The refusal comes while TLS is being set up, before the server has a WebSocket
        // connection to count.
        EXPECT_EQ(server.accepted_connections(), 0);
        // Has to come before the end of the block: the run() coroutine uses `untrusting`, which is
        // destroyed there.
        thread.stop();
    }

    // The same server and certificate as above; the extra CA file is what makes the difference, so
    // the refusal was about trust and not about a server that does not work.
    start_client(server.url(), {.extra_ca_file = certificate->cert_file});
    ASSERT_TRUE(wait_connected());
    ASSERT_TRUE(server.wait_for_frames(2, WAIT));
    EXPECT_EQ(type_of(server.frames()[0]), QStringLiteral("register"));
}

TEST_F(SignalingClientTest, StopEndsAnAttemptThatHangsWithinItsBounds)
{
    // Accepts TCP connections but never answers the WebSocket handshake.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    start_client(QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.serverPort()));
    // The TCP connection stands, and nobody takes it from the queue or writes to it, so the client
    // is now held in the WebSocket handshake. Stopping before this point would test an attempt
    // that had not yet begun to hang.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, WAIT_MS));

    QElapsedTimer clock;
    clock.start();
    // Blocks until the thread has ended, so the clock measures the whole stop.
    _thread.stop();
    EXPECT_LT(clock.elapsed(), 1500) << "the hanging attempt was cancelled at once";
    EXPECT_TRUE(_thread.isFinished());
    // The coroutine has really ended and was not left suspended in a loop that no longer runs.
    EXPECT_TRUE(_run.is_done());
}

} // namespace
