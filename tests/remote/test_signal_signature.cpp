// Signed offers and answers. The unit: the fingerprint read from an SDP, a signature that binds
// both UUIDs, the kind and the fingerprint, and every way a signal fails to verify. The manager:
// a real WebRTC peer in this process offers to the connection manager through a scripted
// signalling server on 127.0.0.1, in the name of a paired device; a forged offer (signed with
// another key, signed over other values, unsigned, or from a pairing made before keys) is
// dropped with no session and no answer, and a good one is answered with a signed answer and
// opens the channel.
#include "core/settings.h"
#include "library/store/database.h"
#include "library/store/device_key.h"
#include "library/store/pairing_audit_logger.h"
#include "remote/network_controller.h"
#include "remote/remote_stream_manager.h"
#include "remote/signal_signature.h"
#include "remote/webrtc_session.h"
#include "support/audit_log_home.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"
#include "support/websocket_test_server.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace asio = boost::asio;
using signal_signature::Check;

namespace {

using namespace std::chrono_literals;

// An upper bound for things that must happen: a wait with it ends as soon as its condition holds,
// so a large value costs nothing when the tests pass. DROP_WAIT_MS is the opposite, time that is
// spent in full to show that nothing happens.
constexpr int WAIT_MS = 15000;
// How long a dropped offer is given to show anything it should not.
constexpr int DROP_WAIT_MS = 1500;
const QString HOST = QStringLiteral("3f1c0d2e-0000-4000-8000-00000000000b");
const QString LISTENER = QStringLiteral("3f1c0d2e-0000-4000-8000-00000000000a");
const QString FINGERPRINT = QStringLiteral(
    "sha-256 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB:7D:39:24:7E:3B:3B:18:"
    "0A:E2:12:10:5A");

// The given lines go in verbatim between the session part and the m= line, so a caller brings its
// own line endings. An empty string gives an SDP without a fingerprint.
QString sdp_with(const QString& fingerprint_lines)
{
    return QStringLiteral("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n") +
           fingerprint_lines +
           QStringLiteral("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n");
}

// `kind` is the field the signature binds, `type` the one handed on with the SDP. Both say "offer"
// here, and the checks below change `kind` alone.
QJsonObject offer_with(const QString& sdp)
{
    return {{"kind", "offer"}, {"sdp", sdp}, {"type", "offer"}};
}

// Runs at static initialisation, before the tests start. GoogleTest takes ownership of the
// environment, so the pointer must not be deleted; the variable is only there to make the call at
// namespace scope.
const auto* const audit_log_home = ::testing::AddGlobalTestEnvironment(new AuditLogHome);

// The base64url text is the form in which a pairing stores the peer's key and in which check()
// takes it.
QString public_key_of(const device_key::KeyPair& pair)
{
    return device_key::to_base64url(pair.public_key);
}

} // namespace

TEST(SignalSignature, TheFingerprintIsTheFirstFingerprintLineTrimmed)
{
    // The expected value includes the hash name, as in "sha-256 4A:...", not just the hex. In the
    // third case a sha-384 line follows and must be ignored. QString() compares equal to any empty
    // string, so the last three cases accept a null or an empty result alike.
    const struct {
        QString sdp;
        QString fingerprint;
    } cases[] = {
        {sdp_with("a=fingerprint:" + FINGERPRINT + "\r\n"), FINGERPRINT},
        {sdp_with("a=fingerprint:  " + FINGERPRINT + "  \r\n"), FINGERPRINT},
        {sdp_with("a=fingerprint:" + FINGERPRINT + "\r\na=fingerprint:sha-384 00:11\r\n"),
         FINGERPRINT},
        {sdp_with("a=fingerprint:" + FINGERPRINT + "\n"), FINGERPRINT}, // bare line feeds
        {sdp_with("a=setup:actpass\r\n"), QString()},
        {sdp_with("a=fingerprint:\r\n"), QString()},
        {QString(), QString()},
    };
    for (const auto& [sdp, fingerprint] : cases)
        EXPECT_EQ(signal_signature::fingerprint_of(sdp), fingerprint) << sdp.toStdString();
}

TEST(SignalSignature, OnlyTheSendersKeyOverTheseValuesVerifies)
{
    const device_key::KeyPair host = device_key::generate();
    const device_key::KeyPair other = device_key::generate();
    const QJsonObject offer = offer_with(sdp_with("a=fingerprint:" + FINGERPRINT + "\r\n"));
    const QJsonObject signed_offer =
        signal_signature::signed_payload(offer, HOST, LISTENER, host.private_key);
    // Signing must leave the SDP as it was. The signature is then verified against a text built
    // here from its four parts, not through check(): if signing and checking both changed their
    // text in the same way, they would still agree with each other, and only this would fail.
    EXPECT_EQ(signed_offer.value(QStringLiteral("sdp")), offer.value(QStringLiteral("sdp")));
    EXPECT_TRUE(device_key::verify(
        host.public_key,
        device_key::signal_text(HOST, LISTENER, QStringLiteral("offer"), FINGERPRINT),
        device_key::from_base64url(signed_offer.value(QStringLiteral("signature")).toString())))
        << "the signature is over the agreed text";

    // Each copy changes one field and keeps the signature made for the original, so a failure to
    // verify comes from that field alone. Copies of a QJsonObject are independent, and
    // signed_offer stays good for the other rows.
    QJsonObject as_answer = signed_offer;
    as_answer.insert(QStringLiteral("kind"), QStringLiteral("answer"));
    QJsonObject other_certificate = signed_offer;
    other_certificate.insert(QStringLiteral("sdp"),
                             sdp_with(QStringLiteral("a=fingerprint:sha-256 00:01:02\r\n")));
    // Has no `signature` field at all. That and text that is not base64url must both come out as
    // BadSignature, not as a result of their own.
    QJsonObject unsigned_offer = offer;
    QJsonObject garbled = signed_offer;
    garbled.insert(QStringLiteral("signature"), QStringLiteral("not base64url!"));
    // Optional because a stored pairing may have no key. A missing key and an empty one must give
    // the same NoPeerKey.
    const std::optional<QString> host_key = public_key_of(host);

    // Most rows differ from "good" in one argument. The "no fingerprint" payload has no signature
    // either, and still expects NoFingerprint: the fingerprint is looked for before the signature
    // is judged. The NoPeerKey rows carry a good signature, so only the key decides them.
    const struct {
        const char* what;
        QJsonObject payload;
        QString from;
        QString to;
        std::optional<QString> key;
        Check expected;
    } cases[] = {
        {"good", signed_offer, HOST, LISTENER, host_key, Check::Valid},
        {"another key", signed_offer, HOST, LISTENER, public_key_of(other), Check::BadSignature},
        {"signed by another key",
         signal_signature::signed_payload(offer, HOST, LISTENER, other.private_key), HOST, LISTENER,
         host_key, Check::BadSignature},
        {"relayed from another sender", signed_offer, LISTENER, LISTENER, host_key,
         Check::BadSignature},
        {"relayed to another device", signed_offer, HOST, HOST, host_key, Check::BadSignature},
        {"kind changed", as_answer, HOST, LISTENER, host_key, Check::BadSignature},
        {"certificate changed", other_certificate, HOST, LISTENER, host_key, Check::BadSignature},
        {"unsigned", unsigned_offer, HOST, LISTENER, host_key, Check::BadSignature},
        {"garbled", garbled, HOST, LISTENER, host_key, Check::BadSignature},
        {"no fingerprint", offer_with(sdp_with(QString())), HOST, LISTENER, host_key,
         Check::NoFingerprint},
        {"no stored key", signed_offer, HOST, LISTENER, std::nullopt, Check::NoPeerKey},
        {"empty stored key", signed_offer, HOST, LISTENER, QString(), Check::NoPeerKey},
    };
    for (const auto& [what, payload, from, to, key, expected] : cases)
        EXPECT_EQ(signal_signature::check(payload, from, to, key), expected) << what;

    // The payload that check() reports as NoFingerprint cannot be signed: signing throws and does
    // not return an unsigned object that a caller might send on.
    EXPECT_THROW(signal_signature::signed_payload(offer_with(sdp_with(QString())), HOST, LISTENER,
                                                  host.private_key),
                 std::runtime_error)
        << "nothing to bind a signature to";
}

namespace {

// The connection manager of this installation on a scripted signalling server, and a real
// WebRTC peer of the test's own that speaks for the paired host.
class SignedOfferTest : public ::testing::Test {
protected:
    // The order matters: the database is opened before the setting and the pairing are written,
    // and both are in place before the controller and the manager are built. The fixture's
    // members, _data among them, exist before this runs.
    void SetUp() override
    {
        qputenv(webrtc_peer::ICE_ADDRESSES_VARIABLE, "127.0.0.1");
        database::initialize();
        database::set_setting(settings::STUN_SERVER.key, QString());
        // Stores the public half of _host_key, so what a test signs with the private half counts
        // as the host's. A test that needs another pairing writes this record again.
        database::add_paired_device(HOST, QStringLiteral("Den"),
                                    QStringLiteral("0123456789abcdef0123456789abcdef"),
                                    public_key_of(_host_key));
        _controller = std::make_unique<NetworkController>(
            _server.url(), signaling_client::Options{.first_retry_delay = 50ms});
        _streams =
            std::make_unique<RemoteStreamManager>(*_controller, peer_protocol::quick_timings());
        _controller->start();
        ASSERT_TRUE(wait_until([this] { return _controller->is_connected(); }, WAIT_MS));
        // run() below needs this thread's loop; with the thread not started, it would wait out its
        // 10 seconds and return an empty offer.
        _thread.start();
        // A session is named after its far end, so the peer that speaks for the host is given
        // LISTENER.
        _peer = std::make_unique<WebRTCSession>(_thread, LISTENER, QList<webrtc_peer::IceServer>{});
        // The channel comes before the offer, because an offer describes only what exists when it
        // is made. Without it there would be no data section to negotiate.
        _peer->create_data_channel();
        _offer = run([this] { return _peer->create_offer(); });
        ASSERT_FALSE(_offer.isEmpty());
    }

    // The peer is closed while its thread still runs, since the close is itself a coroutine on
    // that thread. Stopping the thread first would leave nothing to run it.
    void TearDown() override
    {
        _streams->stop_all();
        // The empty object is only there because run() takes coroutines that return a QJsonObject.
        run([this]() -> asio::awaitable<QJsonObject> {
            co_await _peer->close();
            co_return QJsonObject{};
        });
        _thread.stop();
        _controller->stop();
    }

    // Runs the body on the network thread and blocks the test until it ends. The result is shared
    // with the coroutine, so one that outlasts the wait still writes to live memory. A body that
    // gives no value within 10 seconds leaves the object empty, which callers test with isEmpty().
    QJsonObject run(std::function<asio::awaitable<QJsonObject>()> body)
    {
        auto result = std::make_shared<QJsonObject>();
        const auto handle = _thread.run_coroutine(
            [body, result]() -> asio::awaitable<void> { *result = co_await body(); });
        handle.wait_for(10s);
        return *result;
    }

    // Wraps a payload as the server would relay it. `from_uuid` is HOST whoever signed, so a
    // forged signal differs from a good one in its payload only.
    void deliver(const QJsonObject& payload)
    {
        const QJsonObject signal{{"type", "signal"}, {"from_uuid", HOST}, {"payload", payload}};
        _server.send(QJsonDocument(signal).toJson(QJsonDocument::Compact).toStdString());
    }

    // The signals the manager sent to the server.
    QList<QJsonObject> sent_signals() const
    {
        // Reads all the frames again on each call, so the list grows over the test and first()
        // stays the earliest signal. Registration and other requests are left out by their type.
        QList<QJsonObject> found;
        for (const QString& frame : _server.frames()) {
            const QJsonObject message = QJsonDocument::fromJson(frame.toUtf8()).object();
            if (message.value(QStringLiteral("type")).toString() == QLatin1String("signal"))
                found.append(message);
        }
        return found;
    }

    // Returns the whole log, or an empty string if the file cannot be opened. A test that counts
    // entries must cut off what was there before.
    static QString audit_log()
    {
        QFile file(database::get_pairing_audit_logger().path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    TempDataDir _data;
    WebSocketTestServer _server;
    // GoogleTest builds a new fixture for each test, so each has a host key of its own.
    const device_key::KeyPair _host_key = device_key::generate();
    // Declared before _streams, which is built on it, so that it is destroyed after it.
    std::unique_ptr<NetworkController> _controller;
    std::unique_ptr<RemoteStreamManager> _streams;
    NetworkThread _thread;
    std::unique_ptr<WebRTCSession> _peer;
    // A real offer, still unsigned; each test signs it in its own way.
    QJsonObject _offer;
};

} // namespace

TEST_F(SignedOfferTest, AForgedOfferIsDroppedAndOpensNoSession)
{
    const device_key::KeyPair squatter = device_key::generate();
    // Signed correctly, then the fingerprint inside the SDP is swapped for another. The signature
    // itself is the host's own, and it no longer matches the certificate the SDP names.
    QJsonObject tampered = signal_signature::signed_payload(
        _offer, HOST, _controller->device_uuid(), _host_key.private_key);
    tampered.insert(QStringLiteral("sdp"),
                    _offer.value(QStringLiteral("sdp"))
                        .toString()
                        .replace(signal_signature::fingerprint_of(_offer.value("sdp").toString()),
                                 QStringLiteral("sha-256 00:01:02:03")));
    const struct {
        const char* what;
        QJsonObject payload;
    } forged[] = {
        {"signed by another key",
         signal_signature::signed_payload(_offer, HOST, _controller->device_uuid(),
                                          squatter.private_key)},
        {"signed for another device",
         signal_signature::signed_payload(_offer, HOST, HOST, _host_key.private_key)},
        {"another certificate", tampered},
        {"unsigned", _offer},
    };
    // The log's home is set up once for the whole program, so entries of other tests may be in it.
    // The size is taken from the decoded string, in the units mid() counts in.
    const qsizetype logged_before = audit_log().size();
    for (const auto& [what, payload] : forged)
        deliver(payload);
    // A dropped offer sends nothing to wait for, so the only way to see that nothing follows is to
    // let the time pass.
    QTest::qWait(DROP_WAIT_MS);
    EXPECT_FALSE(_streams->is_session_active(HOST));
    EXPECT_TRUE(sent_signals().isEmpty()) << "nothing is answered";
    const QString log = audit_log().mid(logged_before);
    // One entry for each row of `forged`, all with the same reason; a new row changes the 4.
    EXPECT_EQ(log.count(QStringLiteral("incoming offer rejected from_uuid=") + HOST +
                        QStringLiteral(" (signature missing or not valid)")),
              4)
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("incoming offer accepted")));
}

TEST_F(SignedOfferTest, AnOfferFromAPairingWithoutAKeyIsDroppedAndTheUserToldOnce)
{
    // Writes the same UUID again, now without a key. The assertion after it makes sure the old key
    // is gone and was not kept from the first record.
    database::add_paired_device(HOST, QStringLiteral("Den"),
                                QStringLiteral("0123456789abcdef0123456789abcdef"));
    ASSERT_FALSE(database::get_paired_device(HOST)->peer_public_key.has_value());
    QSignalSpy errors(_streams.get(), &RemoteStreamManager::errorOccurred);
    // The signature is the host's own and would verify, so the missing key is the only ground for
    // refusal.
    const QJsonObject offer = signal_signature::signed_payload(
        _offer, HOST, _controller->device_uuid(), _host_key.private_key);
    deliver(offer);
    deliver(offer);
    ASSERT_TRUE(errors.wait(WAIT_MS));
    _streams->connect_to_host(HOST); // a browse of the device is refused too, without a dial
    QTest::qWait(DROP_WAIT_MS);
    EXPECT_FALSE(_streams->is_session_active(HOST));
    EXPECT_TRUE(sent_signals().isEmpty());
    // Two offers and one dial were refused, yet only one error is shown. The count is read after
    // the last wait, so a late second error would be in it.
    ASSERT_EQ(errors.size(), 1) << "told once";
    EXPECT_EQ(errors[0][0].toString(),
              remote_stream_manager::pair_again_text(QStringLiteral("Den")));
}

TEST_F(SignedOfferTest, AGoodOfferIsAnsweredSignedAndTheChannelOpens)
{
    // The spy is made before the offer goes out, so that an early signal is not missed.
    QSignalSpy connected(_streams.get(), &RemoteStreamManager::connected);
    deliver(signal_signature::signed_payload(_offer, HOST, _controller->device_uuid(),
                                             _host_key.private_key));
    ASSERT_TRUE(wait_until([this] { return !sent_signals().isEmpty(); }, WAIT_MS));
    const QJsonObject sent = sent_signals().first();
    EXPECT_EQ(sent.value(QStringLiteral("target_uuid")).toString(), HOST);
    const QJsonObject answer = sent.value(QStringLiteral("payload")).toObject();
    EXPECT_EQ(answer.value(QStringLiteral("kind")).toString(), QStringLiteral("answer"));
    // The roles are turned round: this installation is now the sender and HOST the receiver. The
    // same answer checked in the offer's direction would not verify.
    EXPECT_EQ(signal_signature::check(answer, _controller->device_uuid(), HOST,
                                      _controller->public_key()),
              Check::Valid)
        << "the answer is signed with this installation's key";

    run([this, answer]() -> asio::awaitable<QJsonObject> {
        co_await _peer->accept_answer(answer.value(QStringLiteral("sdp")).toString(),
                                      answer.value(QStringLiteral("type")).toString());
        co_return QJsonObject{};
    });
    // QSignalSpy::wait() returns true only for a new emission. If the signal is already recorded,
    // waiting for another would run to the timeout and fail, hence the isEmpty() first.
    ASSERT_TRUE(!connected.isEmpty() || connected.wait(WAIT_MS));
    EXPECT_EQ(connected[0][0].toString(), HOST);
    EXPECT_TRUE(_streams->is_connected(HOST));
    EXPECT_TRUE(audit_log().contains(QStringLiteral("incoming offer accepted from_uuid=") + HOST));
}

TEST_F(SignedOfferTest, DiallingSendsASignedOfferAndOnlyTheHostsSignedAnswerOpensTheChannel)
{
    QSignalSpy connected(_streams.get(), &RemoteStreamManager::connected);
    _streams->connect_to_host(HOST);
    ASSERT_TRUE(wait_until([this] { return !sent_signals().isEmpty(); }, WAIT_MS));
    const QJsonObject offer = sent_signals().first().value(QStringLiteral("payload")).toObject();
    ASSERT_EQ(
        signal_signature::check(offer, _controller->device_uuid(), HOST, _controller->public_key()),
        Check::Valid)
        << "the offer is signed with this installation's key";

    // The test's own peer answers for the host.
    auto answering =
        std::make_unique<WebRTCSession>(_thread, LISTENER, QList<webrtc_peer::IceServer>{});
    // std::function needs a callable that can be copied, and a lambda that holds a unique_ptr
    // cannot be. `answering` keeps the session alive to the end of the test, as the open channel
    // needs it.
    WebRTCSession* answerer = answering.get();
    const QJsonObject answer = run([answerer, offer] {
        return answerer->create_answer_for_offer(offer.value(QStringLiteral("sdp")).toString(),
                                                 offer.value(QStringLiteral("type")).toString());
    });
    ASSERT_FALSE(answer.isEmpty());
    const device_key::KeyPair squatter = device_key::generate();
    // The forged answers go first and the good one last, over the same dial. That the good one
    // still opens the channel shows that a refused answer does not use up the pending offer.
    deliver(signal_signature::signed_payload(answer, HOST, _controller->device_uuid(),
                                             squatter.private_key));
    deliver(answer); // unsigned
    EXPECT_FALSE(connected.wait(DROP_WAIT_MS)) << "a forged answer opens nothing";
    EXPECT_FALSE(_streams->is_connected(HOST));

    deliver(signal_signature::signed_payload(answer, HOST, _controller->device_uuid(),
                                             _host_key.private_key));
    ASSERT_TRUE(!connected.isEmpty() || connected.wait(WAIT_MS));
    EXPECT_TRUE(_streams->is_connected(HOST));
    // Closed on the network thread before `answering` goes out of scope and before TearDown stops
    // that thread.
    run([answerer]() -> asio::awaitable<QJsonObject> {
        co_await answerer->close();
        co_return QJsonObject{};
    });
}
