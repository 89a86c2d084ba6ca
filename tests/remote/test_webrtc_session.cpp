// Two real peer connections in one process, over 127.0.0.1 only (no STUN, no TURN): one offer
// and one answer that carry their candidates, the channel opening once on each side, text and
// binary messages in order, the stack's size limits, and a close that the other side notices.
#include "core/settings.h"
#include "library/store/database.h"
#include "remote/network_thread.h"
#include "remote/webrtc_session.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <QStringList>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace asio = boost::asio;
using webrtc_peer::DataMessage;
using webrtc_peer::IceServer;

namespace {

using namespace std::chrono_literals;

// What a session reported, collected on the test's thread.
struct SessionLog {
    QStringList states;
    int opens = 0;
    QList<DataMessage> messages;
};

class WebRTCSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        qputenv(webrtc_peer::ICE_ADDRESSES_VARIABLE, "127.0.0.1");
        _thread.start();
    }

    void TearDown() override
    {
        for (auto& session : _sessions)
            run<bool>([&session]() -> asio::awaitable<bool> {
                co_await session->close();
                co_return true;
            });
        _thread.stop();
        _sessions.clear();
    }

    // Runs `body` on the network thread; none when it failed or did not finish.
    template <class T> std::optional<T> run(std::function<asio::awaitable<T>()> body)
    {
        auto result = std::make_shared<std::optional<T>>();
        const auto handle = _thread.run_coroutine(
            [body, result]() -> asio::awaitable<void> { *result = co_await body(); });
        if (!handle.wait_for(10s) || handle.failure())
            return std::nullopt;
        return *result;
    }

    WebRTCSession& make_session(const QString& peer, SessionLog& log)
    {
        _sessions.push_back(std::make_unique<WebRTCSession>(_thread, peer, QList<IceServer>{}));
        WebRTCSession* session = _sessions.back().get();
        // Queued to this thread through the context object, like the manager's connections.
        QObject::connect(session, &WebRTCSession::connectionStateChanged, &_context,
                         [&log](const QString& state) { log.states.append(state); });
        QObject::connect(session, &WebRTCSession::dataChannelOpen, &_context,
                         [&log] { ++log.opens; });
        QObject::connect(session, &WebRTCSession::dataMessageReceived, &_context,
                         [&log](const DataMessage& message) { log.messages.append(message); });
        return *session;
    }

    // Offer, answer and the answer accepted; true once both channels are open.
    bool negotiate(WebRTCSession& offerer, WebRTCSession& answerer)
    {
        offerer.create_data_channel();
        const auto offer = run<QJsonObject>([&]() { return offerer.create_offer(); });
        if (!offer)
            return false;
        _offer = *offer;
        const auto answer = run<QJsonObject>([&]() {
            return answerer.create_answer_for_offer(offer->value("sdp").toString(),
                                                    offer->value("type").toString());
        });
        if (!answer)
            return false;
        _answer = *answer;
        const auto accepted = run<bool>([&]() -> asio::awaitable<bool> {
            co_await offerer.accept_answer(answer->value("sdp").toString(),
                                           answer->value("type").toString());
            co_return true;
        });
        return accepted &&
               wait_until([&] { return offerer.is_open() && answerer.is_open(); }, 10000);
    }

    void send(WebRTCSession& session, DataMessage message)
    {
        _thread.call_soon([&session, message] { session.send_data(message); });
    }

    TempDataDir _data;
    NetworkThread _thread;
    QObject _context;
    std::vector<std::unique_ptr<WebRTCSession>> _sessions;
    QJsonObject _offer;
    QJsonObject _answer;
};

DataMessage text(const QByteArray& bytes)
{
    return {.kind = DataMessage::Kind::Text, .bytes = bytes};
}

DataMessage binary(const QByteArray& bytes)
{
    return {.kind = DataMessage::Kind::Binary, .bytes = bytes};
}

TEST_F(WebRTCSessionTest, OneOfferAndOneAnswerOpenTheChannelOnceOnEachSide)
{
    SessionLog listener_log, host_log;
    WebRTCSession& listener = make_session("host-uuid-0001", listener_log);
    WebRTCSession& host = make_session("listener-uuid-01", host_log);
    ASSERT_TRUE(negotiate(listener, host));

    // Every candidate travels inside the descriptions, and nothing else is relayed.
    EXPECT_EQ(_offer.keys(), (QStringList{"kind", "sdp", "type"}));
    EXPECT_EQ(_offer.value("kind"), "offer");
    EXPECT_EQ(_answer.value("kind"), "answer");
    EXPECT_EQ(_answer.value("type"), "answer");
    EXPECT_TRUE(_offer.value("sdp").toString().contains("a=candidate:"));
    EXPECT_TRUE(_answer.value("sdp").toString().contains("127.0.0.1"));

    ASSERT_TRUE(wait_until([&] { return listener_log.opens > 0 && host_log.opens > 0; }));
    QTest::qWait(200);
    EXPECT_EQ(listener_log.opens, 1);
    EXPECT_EQ(host_log.opens, 1);
}

TEST_F(WebRTCSessionTest, MessagesArriveInOrderAsTextOrBinary)
{
    SessionLog listener_log, host_log;
    WebRTCSession& listener = make_session("host-uuid-0001", listener_log);
    WebRTCSession& host = make_session("listener-uuid-01", host_log);
    ASSERT_TRUE(negotiate(listener, host));

    QByteArray chunk(16384, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7);
    send(host, text(R"({"type":"file_start"})"));
    send(host, binary(chunk));
    send(host, binary(QByteArray(webrtc_peer::MAX_MESSAGE_BYTES, 'x')));
    send(host, text(R"({"type":"file_end","title":"Ágætis byrjun"})"));
    send(listener, text(R"({"type":"ping"})"));

    ASSERT_TRUE(wait_until([&] { return listener_log.messages.size() == 4; }));
    EXPECT_EQ(listener_log.messages[0].kind, DataMessage::Kind::Text);
    EXPECT_EQ(listener_log.messages[1].kind, DataMessage::Kind::Binary);
    EXPECT_EQ(listener_log.messages[1].bytes, chunk);
    EXPECT_EQ(listener_log.messages[2].bytes.size(), webrtc_peer::MAX_MESSAGE_BYTES);
    EXPECT_EQ(QString::fromUtf8(listener_log.messages[3].bytes),
              QString::fromUtf8(R"({"type":"file_end","title":"Ágætis byrjun"})"));
    ASSERT_TRUE(wait_until([&] { return host_log.messages.size() == 1; }));
    EXPECT_EQ(host_log.messages[0].bytes, R"({"type":"ping"})");
}

TEST_F(WebRTCSessionTest, OversizedAndEmptyMessagesAreRefusedAndTheChannelStaysOpen)
{
    SessionLog listener_log, host_log;
    WebRTCSession& listener = make_session("host-uuid-0001", listener_log);
    WebRTCSession& host = make_session("listener-uuid-01", host_log);
    ASSERT_TRUE(negotiate(listener, host));

    send(host, binary(QByteArray(webrtc_peer::MAX_MESSAGE_BYTES + 1, 'x')));
    send(host, text(QByteArray()));
    send(host, binary(QByteArray()));
    send(host, text("after"));

    ASSERT_TRUE(wait_until([&] { return !listener_log.messages.isEmpty(); }));
    QTest::qWait(200);
    ASSERT_EQ(listener_log.messages.size(), 1);
    EXPECT_EQ(listener_log.messages[0].bytes, "after");
    EXPECT_TRUE(host.is_open());
    EXPECT_TRUE(listener.is_open());
}

TEST_F(WebRTCSessionTest, SendingBeforeTheAnswererHasTheChannelDoesNothing)
{
    SessionLog log;
    WebRTCSession& answerer = make_session("listener-uuid-01", log);
    send(answerer, text("too early"));
    const auto amount =
        run<qint64>([&]() -> asio::awaitable<qint64> { co_return answerer.buffered_amount(); });
    ASSERT_TRUE(amount.has_value());
    EXPECT_EQ(*amount, -1);
    EXPECT_FALSE(answerer.is_open());
}

TEST_F(WebRTCSessionTest, ClosingOneSideClosesTheOther)
{
    SessionLog listener_log, host_log;
    WebRTCSession& listener = make_session("host-uuid-0001", listener_log);
    WebRTCSession& host = make_session("listener-uuid-01", host_log);
    ASSERT_TRUE(negotiate(listener, host));

    ASSERT_TRUE(run<bool>([&]() -> asio::awaitable<bool> {
        co_await host.close();
        co_return true;
    }));
    EXPECT_FALSE(host.is_open());
    ASSERT_TRUE(wait_until([&] { return host_log.states.contains("closed"); }));
    ASSERT_TRUE(wait_until([&] { return listener_log.states.contains("closed"); }));
    EXPECT_FALSE(listener.is_open());
}

TEST_F(WebRTCSessionTest, ARefusedDescriptionFailsTheNegotiation)
{
    SessionLog log;
    WebRTCSession& answerer = make_session("listener-uuid-01", log);
    EXPECT_FALSE(run<QJsonObject>([&]() {
                     return answerer.create_answer_for_offer("not sdp at all", "offer");
                 }).has_value());
    EXPECT_FALSE(run<QJsonObject>([&]() {
                     return answerer.create_answer_for_offer("v=0\r\n", "answer");
                 }).has_value());
    SessionLog offerer_log;
    WebRTCSession& offerer = make_session("host-uuid-0001", offerer_log);
    offerer.create_data_channel();
    ASSERT_TRUE(run<QJsonObject>([&]() { return offerer.create_offer(); }).has_value());
    EXPECT_FALSE(run<bool>([&]() -> asio::awaitable<bool> {
                     co_await offerer.accept_answer("garbage", "answer");
                     co_return true;
                 }).has_value());
}

TEST(IceServers, StunAloneUnlessTheTurnCredentialsAreWhole)
{
    const QJsonObject whole{{"type", "turn_credentials"},
                            {"urls", QJsonArray{"turn:turn.example:3478?transport=udp"}},
                            {"username", "1700000000:abc"},
                            {"credential", "c2VjcmV0"}};
    QJsonObject no_credential = whole;
    no_credential.remove("credential");
    QJsonObject no_urls = whole;
    no_urls.remove("urls");
    QJsonObject single_url = whole;
    single_url["urls"] = "turn:turn.example:3478";

    const IceServer stun{.urls = {"stun:stun.example:19302"}};
    const IceServer turn{.urls = {"turn:turn.example:3478?transport=udp"},
                         .username = "1700000000:abc",
                         .credential = "c2VjcmV0"};
    struct Case {
        std::optional<QJsonObject> credentials;
        QString stun_server;
        QList<IceServer> expected;
    };
    const Case cases[] = {
        {std::nullopt, "stun.example:19302", {stun}},
        {whole, "stun.example:19302", {stun, turn}},
        {no_credential, "stun.example:19302", {stun}},
        {no_urls, "stun.example:19302", {stun}},
        {single_url,
         "stun.example:19302",
         {stun, IceServer{.urls = {"turn:turn.example:3478"},
                          .username = "1700000000:abc",
                          .credential = "c2VjcmV0"}}},
        {std::nullopt, "", {}},
        {whole, "  ", {turn}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(webrtc_session::build_ice_servers(c.credentials, c.stun_server), c.expected)
            << c.stun_server.toStdString();
}

TEST(IceServers, TheStunServerIsASettingThatMayBeEmpty)
{
    TempDataDir data;
    database::initialize();
    EXPECT_EQ(webrtc_session::build_ice_servers(std::nullopt).value(0).urls,
              QStringList{"stun:" + settings::STUN_SERVER.default_value});
    EXPECT_TRUE(settings::STUN_SERVER.default_value.endsWith(":19302"));
    database::set_setting(settings::STUN_SERVER.key, QString());
    EXPECT_TRUE(webrtc_session::build_ice_servers(std::nullopt).isEmpty());
}

TEST(IceServers, TheStackGetsItsOwnUriForms)
{
    EXPECT_EQ(webrtc_peer::stun_uri("stun:stun.example:19302"), "stun://stun.example:19302");
    EXPECT_EQ(webrtc_peer::stun_uri("turn:x:1"), std::nullopt);
    EXPECT_EQ(webrtc_peer::turn_uri("turn:turn.example:3478?transport=udp", "1700:a@b", "p/w+=:"),
              "turn://1700%3Aa%40b:p%2Fw%2B%3D%3A@turn.example:3478?transport=udp");
    EXPECT_EQ(webrtc_peer::turn_uri("turns:t.example:5349", "u", "c"),
              "turns://u:c@t.example:5349");
    EXPECT_EQ(webrtc_peer::turn_uri("stun:x:1", "u", "c"), std::nullopt);
}

} // namespace
