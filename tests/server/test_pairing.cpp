// Pairing through the real server: codes, requests, the host's answer, who may answer, code
// lifetime and the limits on guessing.
#include "local_server.h"
#include "remote/signaling_protocol.h"
#include "signaling_hub.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace proto = signaling_protocol;
using namespace test_messages;
using namespace test_devices;

namespace {

// The server gives this one text for a code that is malformed, unknown, replaced, expired or
// already spent, so a test that expects it has to rule out the other causes by its own setup.
const QString INVALID_CODE = QStringLiteral("Invalid or expired pairing code.");
// The same answer comes from the limit per connection, per address and for the whole server. The
// tests tell them apart only by how many wrong codes they send, and from where.
const QString TOO_MANY_ATTEMPTS = QStringLiteral("Too many pairing attempts. Try again later.");

// Takes exactly one message from the client. If it is not an error, `expect` records a failure and
// returns an empty object, so the text is empty and a comparison with it fails as well.
QString error_text(SignalingTestClient& client)
{
    return client.expect(proto::type::ERROR_MESSAGE).value(proto::member::MESSAGE).toString();
}

// Asking again replaces the code the host had, so call this once for each code a test needs and
// keep the result. The answer must be the host's next message: anything still unread ahead of it
// makes `expect` fail.
QString code_for(SignalingTestClient& host, const QString& device_name = QStringLiteral("Host"))
{
    host.send(generate_pairing_code(device_name));
    return host.expect(proto::type::PAIRING_CODE).value(proto::member::CODE).toString();
}

// A code that is certainly not among `live`.
QString code_other_than(const QStringList& live)
{
    // Counts up from zero, padded to six digits: with "000000" live the result is "000001". It
    // ends at once for the one-element lists used here.
    for (int n = 0;; ++n) {
        const QString code = QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
        if (!live.contains(code))
            return code;
    }
}

// Once the host's TURN request is answered, anything the server had sent it before is read.
void expect_nothing_else_for(SignalingTestClient& client)
{
    // The request works as a fence. `expect` looks at the very next message, so a stray one sent
    // earlier turns up in place of the credentials and fails the test without waiting for a
    // deadline.
    client.send(of_type(proto::type::GET_TURN_CREDENTIALS));
    client.expect(proto::type::TURN_CREDENTIALS);
}

// Each test starts with its own running server and two registered but unpaired devices. Time
// passes for the server's limits when a test advances `clock`, so minutes go by without sleeping.
class PairingTest : public ::testing::Test {
protected:
    ServerOptions options_with_clock() const
    {
        ServerOptions options;
        options.clock = clock.function();
        return options;
    }

    // The client comes back with its registration finished, its answers read. A UUID that is
    // already connected takes over from its older connection, so use a different UUID for each
    // device that has to stay.
    std::unique_ptr<SignalingTestClient> registered(const QString& uuid)
    {
        auto client = server->connect();
        client->register_device(uuid);
        return client;
    }

    // The order of these members matters. Each initializer uses those above it: the server needs
    // the folder and the clock, the clients need the server. Destruction runs the other way, so
    // the clients disconnect before the server goes, and the server goes before its clock and
    // files.
    QTemporaryDir files;
    SteppedClock clock;
    std::unique_ptr<TestServer> server = std::make_unique<TestServer>(files, options_with_clock());
    std::unique_ptr<SignalingTestClient> host = registered(HOST_UUID);
    std::unique_ptr<SignalingTestClient> listener = registered(LISTENER_UUID);
};

} // namespace

TEST_F(PairingTest, ApprovalGivesBothSidesTheSameToken)
{
    host->send(generate_pairing_code(QStringLiteral("Living Room PC")));
    const QJsonObject issued = host->expect(proto::type::PAIRING_CODE);
    const QString code = issued.value(proto::member::CODE).toString();
    EXPECT_TRUE(proto::is_pairing_code(code)) << code.toStdString();
    // In seconds, so five minutes; CodesLiveFiveMinutes checks that the server really keeps to it.
    EXPECT_EQ(issued.value(proto::member::EXPIRES_IN).toInt(), 300);

    listener->send(pair_request(code, QStringLiteral("Laptop")));
    const QJsonObject incoming = host->expect(proto::type::PAIR_REQUEST_INCOMING);
    EXPECT_EQ(incoming.value(proto::member::REQUESTER_UUID).toString(), LISTENER_UUID);
    EXPECT_EQ(incoming.value(proto::member::REQUESTER_NAME).toString(), QStringLiteral("Laptop"));
    // `test_keys` gives the same pair for a UUID every time, so the expected keys can be computed
    // here instead of being asked from the clients.
    const QString host_key = device_key::to_base64url(test_keys::for_device(HOST_UUID).public_key);
    const QString listener_key =
        device_key::to_base64url(test_keys::for_device(LISTENER_UUID).public_key);
    // Each side learns the key the other proved at registration, as soon as the request is
    // through.
    EXPECT_EQ(incoming.value(proto::member::REQUESTER_PUBLIC_KEY).toString(), listener_key);
    const QJsonObject pending = listener->expect(proto::type::PAIR_PENDING);
    EXPECT_EQ(pending.value(proto::member::PEER_UUID).toString(), HOST_UUID);
    EXPECT_EQ(pending.value(proto::member::PEER_NAME).toString(), QStringLiteral("Living Room PC"));
    EXPECT_EQ(pending.value(proto::member::PEER_PUBLIC_KEY).toString(), host_key);

    host->send(pair_response(LISTENER_UUID, true));
    const QJsonObject to_listener = listener->expect(proto::type::PAIR_APPROVED);
    const QJsonObject to_host = host->expect(proto::type::PAIR_APPROVED);
    EXPECT_EQ(to_listener.value(proto::member::PEER_PUBLIC_KEY).toString(), host_key);
    EXPECT_EQ(to_host.value(proto::member::PEER_PUBLIC_KEY).toString(), listener_key);
    EXPECT_EQ(to_listener.value(proto::member::PEER_UUID).toString(), HOST_UUID);
    EXPECT_EQ(to_listener.value(proto::member::PEER_NAME).toString(),
              QStringLiteral("Living Room PC"));
    EXPECT_EQ(to_host.value(proto::member::PEER_UUID).toString(), LISTENER_UUID);
    EXPECT_EQ(to_host.value(proto::member::PEER_NAME).toString(), QStringLiteral("Laptop"));
    // If both messages lacked the token, two empty strings would compare equal; the pattern below
    // rules that out. It asks for 64 lowercase hex digits, which is 32 bytes.
    const QString token = to_host.value(proto::member::SHARED_TOKEN).toString();
    EXPECT_EQ(to_listener.value(proto::member::SHARED_TOKEN).toString(), token);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch())
        << token.toStdString();

    // A second pairing of the same devices gets a new token.
    EXPECT_NE(signaling_test_client::pair(*host, *listener, LISTENER_UUID), token);
}

TEST_F(PairingTest, DeclineReachesTheListenerAndTheCodeIsUsedUp)
{
    const QString code = code_for(*host);
    listener->send(pair_request(code, QStringLiteral("Laptop")));
    host->expect(proto::type::PAIR_REQUEST_INCOMING);
    listener->expect(proto::type::PAIR_PENDING);
    host->send(pair_response(LISTENER_UUID, false));
    EXPECT_EQ(
        listener->expect(proto::type::PAIR_DECLINED).value(proto::member::PEER_UUID).toString(),
        HOST_UUID);
    // The host is told nothing about its own refusal, whereas an approval is reported to both
    // sides.
    expect_nothing_else_for(*host);

    // A third device tries the code, on a connection with no failed attempts, so the refusal can
    // only be about the code and not about a limit.
    auto second = registered(STRANGER_UUID);
    second->send(pair_request(code, QStringLiteral("Phone")));
    EXPECT_EQ(error_text(*second), INVALID_CODE);
}

TEST_F(PairingTest, CodesLiveFiveMinutes)
{
    // A request spends its code, so one code cannot be tried on both sides of the deadline. Two
    // hosts get one each, with no clock step between them.
    auto other_host = registered(STRANGER_UUID);
    const QString code = code_for(*host);
    const QString other_code = code_for(*other_host);

    // One second of the 300 is left, so this request still goes through.
    clock.advance(std::chrono::seconds(299));
    listener->send(pair_request(code, QStringLiteral("Laptop")));
    host->expect(proto::type::PAIR_REQUEST_INCOMING);

    // Now 299 + 2 = 301 seconds have passed since both codes were issued, one more than the
    // lifetime.
    clock.advance(std::chrono::seconds(2));
    auto late = registered(numbered_uuid(1));
    late->send(pair_request(other_code, QStringLiteral("Late")));
    EXPECT_EQ(error_text(*late), INVALID_CODE);
    expect_nothing_else_for(*other_host);
}

TEST_F(PairingTest, UnknownAndMalformedCodesAreRefused)
{
    const QString live = code_for(*host);
    // A new code replaces the host's previous one.
    const QString replaced = live;
    const QString current = code_for(*host);
    // Two codes in a row can be equal by chance, and then the replaced one would be valid; the
    // first case falls back to a wrong code. The space and five digits make six characters, so a
    // check of the length alone would accept them. The last case holds the right digits as a JSON
    // number, which must not pass for the string.
    const QJsonValue cases[] = {
        replaced == current ? QJsonValue(code_other_than({current})) : QJsonValue(replaced),
        code_other_than({current}),
        QStringLiteral("12345"),
        QStringLiteral("1234567"),
        QStringLiteral("12a456"),
        QStringLiteral(" ") + current.left(5),
        QString(),
        QJsonValue(current.toInt()),
    };
    // Numbers the devices from 1 to 8. Eight failures also stay below the twenty that one address
    // may make, so no case runs into that limit.
    int n = 0;
    for (const QJsonValue& code : cases) {
        // A JSON document holds an array or an object but not a bare value, hence the array around
        // the code.
        SCOPED_TRACE(QJsonDocument(QJsonArray{code}).toJson().toStdString());
        // A fresh connection each, so the per-connection attempt limit stays out of the way.
        auto guesser = registered(numbered_uuid(++n));
        // `pair_request` takes only a string, so the code is put in afterwards, where it can be
        // any JSON value.
        QJsonObject request = pair_request(QString(), QStringLiteral("Guesser"));
        request.insert(proto::member::PAIRING_CODE, code);
        guesser->send(request);
        EXPECT_EQ(error_text(*guesser), INVALID_CODE);
    }
    expect_nothing_else_for(*host);
    // The refused attempts did not use up the current code.
    listener->send(pair_request(current, QStringLiteral("Laptop")));
    host->expect(proto::type::PAIR_REQUEST_INCOMING);
}

TEST_F(PairingTest, OnlyTheHostAnswersAndOnlyForItsRequester)
{
    auto stranger = registered(STRANGER_UUID);
    const QString code = code_for(*host);
    listener->send(pair_request(code, QStringLiteral("Laptop")));
    host->expect(proto::type::PAIR_REQUEST_INCOMING);
    listener->expect(proto::type::PAIR_PENDING);

    // The answer is the same whether the sender has no request at all or names the wrong device.
    const QString no_request =
        QStringLiteral("There is no pending pairing request from that device.");
    // The listener does have a request pending, but with the host. The stranger's approval must
    // not count for it.
    stranger->send(pair_response(LISTENER_UUID, true));
    EXPECT_EQ(error_text(*stranger), no_request);
    host->send(pair_response(STRANGER_UUID, true));
    EXPECT_EQ(error_text(*host), no_request);
    // The string "true" in place of the boolean. It must count neither as a yes nor as a no: the
    // approval further down works only if the request is still pending. The wording of this error
    // is left open.
    QJsonObject not_a_yes = pair_response(LISTENER_UUID, true);
    not_a_yes.insert(proto::member::APPROVED, QStringLiteral("true"));
    host->send(not_a_yes);
    EXPECT_FALSE(error_text(*host).isEmpty());

    // None of that touched the real request.
    host->send(pair_response(LISTENER_UUID, true));
    listener->expect(proto::type::PAIR_APPROVED);
    host->expect(proto::type::PAIR_APPROVED);
    // The first answer settled the request, so the same answer again finds nothing pending.
    host->send(pair_response(LISTENER_UUID, true));
    EXPECT_EQ(error_text(*host), no_request);
}

TEST_F(PairingTest, GuessingIsLimitedPerConnectionWithoutUsingTheCode)
{
    const QString code = code_for(*host);
    const QString wrong = code_other_than({code});
    // Five wrong codes are each answered as wrong; the sixth attempt is the first to meet the
    // limit.
    for (int attempt = 0; attempt < 5; ++attempt) {
        listener->send(pair_request(wrong, QStringLiteral("Guesser")));
        EXPECT_EQ(error_text(*listener), INVALID_CODE);
    }
    // The right code is sent on purpose: the limit has to apply before the code is looked up, or
    // the answer would reveal a hit and the host would see the request.
    listener->send(pair_request(code, QStringLiteral("Guesser")));
    EXPECT_EQ(error_text(*listener), TOO_MANY_ATTEMPTS);
    expect_nothing_else_for(*host);

    // Just over a minute brings the attempts back, while the code, 61 of its 300 seconds old, is
    // still live. That it works now proves that the refused attempt did not spend it.
    clock.advance(std::chrono::seconds(61));
    listener->send(pair_request(code, QStringLiteral("Laptop")));
    host->expect(proto::type::PAIR_REQUEST_INCOMING);
}

TEST_F(PairingTest, BehindALocalProxyTheForwardedAddressIsCounted)
{
    const QString code = code_for(*host);
    const QString wrong = code_other_than({code});
    // Connects as `server->connect()` would, but with the given header, and registers as device
    // `n`. The numbers must differ, or a later client would replace an earlier one.
    const auto from = [&](const std::string& forwarded_for, int n) {
        ClientOptions options = server->client();
        options.forwarded_for = forwarded_for;
        auto client = std::make_unique<SignalingTestClient>(options);
        client->register_device(numbered_uuid(n));
        return client;
    };
    for (int connection = 1; connection <= 4; ++connection) {
        // Four connections with five failures each use up the twenty attempts of one address
        // without any connection going over its own five.
        auto guesser = from("192.0.2.1, 198.51.100.7", connection);
        for (int attempt = 0; attempt < 5; ++attempt) {
            guesser->send(pair_request(wrong, QStringLiteral("Guesser")));
            EXPECT_EQ(error_text(*guesser), INVALID_CODE);
        }
    }
    // The first entry differs from the guessers' and the last is the same, with no space after the
    // comma. The refusal shows that the last entry is the one counted, since this connection has
    // made no attempt yet.
    auto same_client = from("203.0.113.9,198.51.100.7", 5);
    same_client->send(pair_request(code, QStringLiteral("Guesser")));
    EXPECT_EQ(error_text(*same_client), TOO_MANY_ATTEMPTS);
    // Only the last entry's address is new here, and the code gets through, so the limit did not
    // fall on everybody behind the proxy.
    auto other_client = from("198.51.100.8", 6);
    other_client->send(pair_request(code, QStringLiteral("Laptop")));
    host->expect(proto::type::PAIR_REQUEST_INCOMING);
}

TEST_F(PairingTest, GuessingIsLimitedPerAddressAcrossConnections)
{
    const QString code = code_for(*host);
    const QString wrong = code_other_than({code});
    for (int connection = 1; connection <= 4; ++connection) {
        auto guesser = registered(numbered_uuid(connection));
        for (int attempt = 0; attempt < 5; ++attempt) {
            guesser->send(pair_request(wrong, QStringLiteral("Guesser")));
            EXPECT_EQ(error_text(*guesser), INVALID_CODE);
        }
    }
    // The listener has not guessed at all, but it shares its address with the guessers, whose 4 *
    // 5 = 20 failures still count after their connections closed.
    listener->send(pair_request(code, QStringLiteral("Laptop")));
    EXPECT_EQ(error_text(*listener), TOO_MANY_ATTEMPTS);
    expect_nothing_else_for(*host);

    // Past ten minutes the address may try again, but the code died after 300 seconds. The answer
    // therefore changes from too many attempts to an invalid code, and only a new code reaches the
    // host.
    clock.advance(std::chrono::seconds(601));
    listener->send(pair_request(code, QStringLiteral("Laptop")));
    EXPECT_EQ(error_text(*listener), INVALID_CODE);
    listener->send(pair_request(code_for(*host), QStringLiteral("Laptop")));
    host->expect(proto::type::PAIR_REQUEST_INCOMING);
}

TEST_F(PairingTest, ACodeReachesOnlyTheConnectionThatAskedForItAndOnlyOnce)
{
    const QString code = code_for(*host);
    // The host's UUID connects again with its key: the old connection goes, and its code with it.
    auto newer = registered(HOST_UUID);
    // Wait for the close before the code is tried, so that the old connection is known to be gone.
    // 1000 is WebSocket's normal closure: being replaced is not treated as a violation.
    EXPECT_EQ(host->wait_closed(), 1000);
    listener->send(pair_request(code, QStringLiteral("Laptop")));
    EXPECT_EQ(error_text(*listener),
              QStringLiteral("The device showing this code is not connected. Try again later."));
    expect_nothing_else_for(*newer);
    // That request spent the code.
    listener->send(pair_request(code, QStringLiteral("Laptop")));
    EXPECT_EQ(error_text(*listener), INVALID_CODE);

    // The listener's request is not answered before the stranger tries the same code, so it is the
    // request that spends a code and not the host's decision.
    const QString fresh = code_for(*newer);
    listener->send(pair_request(fresh, QStringLiteral("Laptop")));
    newer->expect(proto::type::PAIR_REQUEST_INCOMING);
    auto stranger = registered(STRANGER_UUID);
    stranger->send(pair_request(fresh, QStringLiteral("Second")));
    EXPECT_EQ(error_text(*stranger), INVALID_CODE);
    expect_nothing_else_for(*newer);
}

class WholeServerGuessCapTest : public ::testing::Test {
protected:
    // Above the twenty failures allowed for one address, so only several networks together can
    // reach it.
    static constexpr int CAP = 30;

    ServerOptions options() const
    {
        ServerOptions options;
        options.clock = clock.function();
        options.failed_pairing_attempts_per_code_lifetime = CAP;
        return options;
    }

    // A registered client behind the local proxy, as the n-th of many networks.
    std::unique_ptr<SignalingTestClient> from_network(int n) const
    {
        ClientOptions client = server.client();
        // Gives each `n` an address of its own, with the last part kept within 1 to 250: 11 gives
        // 0 and 12, 249 gives 0 and 250, 250 gives 1 and 1.
        client.forwarded_for =
            QStringLiteral("198.51.%1.%2").arg(n / 250).arg(n % 250 + 1).toStdString();
        auto connection = std::make_unique<SignalingTestClient>(client);
        connection->register_device(numbered_uuid(n));
        return connection;
    }

    // The names of the logged events in order, with a summary of left-out refusals flattened to
    // its name, the refused event and the count. The piece after the last newline parses to an
    // empty object and is skipped. The server is still running when this reads the file.
    QStringList logged_events() const
    {
        QFile file(test_server::log_path(files));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList events;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.value(QStringLiteral("event")) == QStringLiteral("refusals_not_logged"))
                events.append(QStringLiteral("refusals_not_logged %1 %2")
                                  .arg(entry.value(QStringLiteral("refused_event")).toString(),
                                       entry.value(QStringLiteral("count")).toString()));
            else if (!entry.isEmpty())
                events.append(entry.value(QStringLiteral("event")).toString());
        }
        return events;
    }

    // The server is built from `files` and from `options()`, which reads `clock`, so it has to
    // stay the last member.
    QTemporaryDir files;
    SteppedClock clock;
    TestServer server{files, options()};
};

TEST_F(WholeServerGuessCapTest, FailuresFromManyNetworksTogetherStopAllGuessing)
{
    auto host = server.connect();
    host->register_device(HOST_UUID);
    const QString code = code_for(*host);
    const QString wrong = code_other_than({code});
    // Ten networks, three wrong codes each: far inside every per-connection and per-network
    // limit, but together the server's whole allowance.
    for (int network = 1; network <= 10; ++network) {
        auto guesser = from_network(network);
        for (int attempt = 0; attempt < 3; ++attempt) {
            guesser->send(pair_request(wrong, QStringLiteral("Guesser")));
            EXPECT_EQ(error_text(*guesser), INVALID_CODE);
        }
    }
    // Now not even the right code gets through, from a network that never tried.
    auto lucky = from_network(11);
    lucky->send(pair_request(code, QStringLiteral("Guesser")));
    EXPECT_EQ(error_text(*lucky), TOO_MANY_ATTEMPTS);
    expect_nothing_else_for(*host);

    // One code lifetime later the allowance is back (the code has expired with it).
    clock.advance(std::chrono::seconds(301));
    // The old code is 301 seconds old and dead, so the test needs a new one to show that requests
    // pass again.
    const QString next = code_for(*host);
    lucky->send(pair_request(next, QStringLiteral("Laptop")));
    host->expect(proto::type::PAIR_REQUEST_INCOMING);
    lucky->expect(proto::type::PAIR_PENDING);

    // The thirty refusals cost twenty lines and a summary, written with the next refusal after
    // the minute.
    lucky->send(pair_request(wrong, QStringLiteral("Guesser")));
    // Should `next` happen to equal `wrong`, the request above has already spent it, so the
    // refusal is the same.
    EXPECT_EQ(error_text(*lucky), INVALID_CODE);
    const QStringList events = logged_events();
    // With a limit of 20, the first thirty failures leave 20 lines and this last one adds another:
    // 21 in all. The summary then accounts for 30 - 20 = 10. The refusal for too many attempts is
    // in neither number.
    EXPECT_EQ(events.count(QStringLiteral("pair_request_invalid")),
              REFUSAL_LOG_LIMIT.max_attempts + 1);
    EXPECT_TRUE(events.contains(QStringLiteral("refusals_not_logged pair_request_invalid %1")
                                    .arg(3 * 10 - REFUSAL_LOG_LIMIT.max_attempts)))
        << events.join(QLatin1Char('\n')).toStdString();
}
