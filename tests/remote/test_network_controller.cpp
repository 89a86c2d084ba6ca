// The network controller against a scripted signalling server on 127.0.0.1: the server it uses,
// registration with the installation's own key, requests turned into messages, an approved
// pairing stored with its token protected, the peer's key and its audit line, a pairing refused
// when the peer's key is missing or is not the one the confirmation number was made from, the
// same confirmation number on both sides and another one when a key is swapped, a declined one
// leaving no trace, errors and an unreachable server reported, the server's notices about paired
// devices passed on, a removed device unpaired, and a stop within its bounds.
#include "library/store/database.h"
#include "library/store/device_key.h"
#include "library/store/pairing_audit_logger.h"
#include "remote/network_controller.h"
#include "remote/pairing_confirmation.h"
#include "support/temp_data_dir.h"
#include "support/websocket_test_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// An upper limit and not a delay: each wait returns as soon as its condition holds, so only a
// failing test takes this long.
constexpr int WAIT_MS = 10000;

// Text that is not a JSON object gives an empty object, so a malformed frame shows up as a failed
// comparison and not as a crash.
QJsonObject object_of(const QString& frame)
{
    return QJsonDocument::fromJson(frame.toUtf8()).object();
}

// A public key of another installation, as the server would pass it on.
QString other_public_key()
{
    // Each call makes a new key pair and drops the private half. A test that needs the same key
    // twice must keep the returned text, as shown_key does below.
    return device_key::to_base64url(device_key::generate().public_key);
}

// Builds the server's message that completes a pairing. The name is fixed to Den, which is why
// that name appears in the expected error texts.
std::string approval(const QString& peer_uuid, const QString& token, const QString& key)
{
    QJsonObject message{{"type", "pair_approved"},
                        {"peer_uuid", peer_uuid},
                        {"peer_name", "Den"},
                        {"shared_token", token}};
    // An empty key leaves the field out altogether, which is how a server that passes on no key is
    // played.
    if (!key.isEmpty())
        message.insert(QStringLiteral("peer_public_key"), key);
    return QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString();
}

// Fills the caller's pointer, which keeps ownership, and runs the event loop until the connection
// stands. The check is an EXPECT because the fatal ASSERT forms cannot be used in a function that
// returns a value.
NetworkController& started(std::unique_ptr<NetworkController>& controller,
                           const WebSocketTestServer& server)
{
    // A short first retry keeps a failed connection attempt from using up much of the waiting
    // time.
    controller = std::make_unique<NetworkController>(
        server.url(), signaling_client::Options{.first_retry_delay = 50ms});
    controller->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->is_connected(); }, WAIT_MS));
    return *controller;
}

// A log that does not exist yet reads as empty text, so the checks that something was not logged
// also hold when nothing was ever written.
QString audit_log()
{
    QFile file(database::get_pairing_audit_logger().path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Starts no controller by itself, so a test can first prepare settings or build a controller of
// its own with a different address.
class NetworkControllerTest : public ::testing::Test {
protected:
    void SetUp() override { database::initialize(); }

    NetworkController& start_controller()
    {
        NetworkController& controller = started(_controller, _server);
        // Waits for the three frames the connection sends by itself. Later counts build on this:
        // three requests bring the total to six, and a single request is expected at index 3.
        EXPECT_TRUE(_server.wait_for_frames(3, std::chrono::milliseconds(WAIT_MS)));
        return controller;
    }

    // The order of these members matters: the controller is destroyed first, then the server it
    // talks to, and the data folder last.
    TempDataDir _data;
    WebSocketTestServer _server;
    std::unique_ptr<NetworkController> _controller;
};

TEST_F(NetworkControllerTest, TheServerComesFromTheArgumentThenTheSettingThenTheBuild)
{
    // Must come before the setting is written, since it relies on a fresh data folder with no
    // address stored.
    EXPECT_EQ(network_controller::resolve_signaling_url(std::nullopt),
              network_controller::default_signaling_url());
    EXPECT_TRUE(network_controller::default_signaling_url().startsWith(QStringLiteral("wss://")));
    EXPECT_TRUE(network_controller::default_signaling_url().endsWith(QStringLiteral("/ws")));
    database::set_setting(QStringLiteral("signaling_server_url"),
                          QStringLiteral("ws://127.0.0.1:9/ws"));
    EXPECT_EQ(network_controller::resolve_signaling_url(std::nullopt),
              QStringLiteral("ws://127.0.0.1:9/ws"));
    // The stored setting from above is still in place here, so this shows the argument winning
    // over it. No controller is started, and the addresses are compared only as text.
    EXPECT_EQ(network_controller::resolve_signaling_url(QStringLiteral("ws://127.0.0.1:8/ws")),
              QStringLiteral("ws://127.0.0.1:8/ws"));
}

TEST_F(NetworkControllerTest, RegistersWithThisInstallationsDeviceUuidAndSendsRequests)
{
    NetworkController& controller = start_controller();
    EXPECT_EQ(controller.device_uuid(), database::get_or_create_device_uuid());
    // Registration is the first frame on the connection, and it carries both the device's uuid and
    // its public key.
    EXPECT_EQ(object_of(_server.frames()[0]).value(QStringLiteral("device_uuid")).toString(),
              controller.device_uuid());
    // The key proved is the installation's own, the one it keeps in its store.
    EXPECT_EQ(object_of(_server.frames()[0]).value(QStringLiteral("public_key")).toString(),
              device_key::to_base64url(database::get_or_create_device_key().public_key));

    controller.generate_pairing_code(QStringLiteral("Den"));
    controller.submit_pairing_code(QStringLiteral("123456"), QStringLiteral("Laptop"));
    controller.respond_to_pairing_request(QStringLiteral("uuid-l"), false);
    // Three frames from the connection itself plus one for each of the three requests.
    ASSERT_TRUE(_server.wait_for_frames(6, std::chrono::milliseconds(WAIT_MS)));
    // The connection's own last frame may go out after the requests: each is found by its type.
    QHash<QString, QJsonObject> sent;
    // A second frame of the same type would replace the first in the hash. That does no harm here,
    // as the three requests have different types.
    for (const QString& frame : _server.frames()) {
        const QJsonObject message = object_of(frame);
        sent.insert(message.value(QStringLiteral("type")).toString(), message);
    }
    EXPECT_TRUE(sent.contains(QStringLiteral("generate_pairing_code")));
    EXPECT_EQ(sent.value(QStringLiteral("pair_request")).value(QStringLiteral("pairing_code")),
              QJsonValue(QStringLiteral("123456")));
    // Compared as a JSON value, because toBool() would also give false for a missing field and so
    // hide a response that was not sent.
    EXPECT_EQ(sent.value(QStringLiteral("pair_response")).value(QStringLiteral("approved")),
              QJsonValue(false));
}

TEST_F(NetworkControllerTest, AnApprovedPairingIsStoredLoggedAndThenAnnounced)
{
    NetworkController& controller = start_controller();
    QSignalSpy approved(&controller, &NetworkController::pairingApproved);
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString key = other_public_key();
    // This device shows a code; a requester asks, and the user allows it.
    QSignalSpy request(&controller, &NetworkController::pairingRequestReceived);
    _server.send(R"({"type":"pair_request_incoming","requester_uuid":"uuid-h",)"
                 R"("requester_name":"Den","requester_public_key":")" +
                 key.toStdString() + R"("})");
    // The request has to have arrived before it can be answered. It is the approval given next
    // that puts the pairing under way, and without it the server's message would be refused.
    ASSERT_TRUE(request.wait(WAIT_MS));
    controller.respond_to_pairing_request(QStringLiteral("uuid-h"), true);
    _server.send(approval(QStringLiteral("uuid-h"), token, key));
    ASSERT_TRUE(approved.wait(WAIT_MS));
    // Comparing the whole argument list, and not just its first entries, is what shows that
    // nothing further is passed along.
    EXPECT_EQ(approved[0], (QVariantList{QStringLiteral("uuid-h"), QStringLiteral("Den")}))
        << "the token is not passed on";

    // Read straight after the signal with no further wait, so the pairing must already be stored
    // when it is announced.
    const std::optional<database::PairedDevice> device =
        database::get_paired_device(QStringLiteral("uuid-h"));
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->peer_device_name, QStringLiteral("Den"));
    EXPECT_EQ(device->shared_token, token);
    EXPECT_EQ(device->peer_public_key, key);
    EXPECT_EQ(device->may_change_library, 0) << "a new pairing may not change this library";
    // The raw bytes of the file are searched, because get_paired_device() hands the token back in
    // plain form and so cannot show how it is stored.
    QFile store(_data.file(QStringLiteral("library.db")));
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_FALSE(store.readAll().contains(token.toUtf8())) << "the token is protected at rest";

    const QString log = audit_log();
    EXPECT_TRUE(log.contains(QStringLiteral("pairing completed peer_uuid=uuid-h peer_name=Den")));
    EXPECT_FALSE(log.contains(token));
}

// One long sequence in which the spies are never cleared, so the counts and indexes run on: one
// error at first, six after the refused approvals and seven at the end. A step added in between
// shifts the later ones.
TEST_F(NetworkControllerTest, OnlyAPairingUnderWayWithTheConfirmedKeyIsStored)
{
    NetworkController& controller = start_controller();
    QSignalSpy approved(&controller, &NetworkController::pairingApproved);
    QSignalSpy errors(&controller, &NetworkController::errorOccurred);
    QSignalSpy pending(&controller, &NetworkController::pairingPending);
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString shown_key = other_public_key();

    // Before this device asked for anything: a pending request is ignored, and an approval
    // with a good key is refused.
    _server.send(R"({"type":"pair_pending","peer_uuid":"uuid-c","peer_name":"Den",)"
                 R"("peer_public_key":")" +
                 shown_key.toStdString() + R"("})");
    // Becomes the first error. The key is a good one, so it is the lack of a request from this
    // device that has it refused.
    _server.send(approval(QStringLiteral("uuid-c"), token, shown_key));
    // Requests this device's user declined or never answered are not pairings under way either.
    _server.send(R"({"type":"pair_request_incoming","requester_uuid":"uuid-d",)"
                 R"("requester_name":"Den","requester_public_key":")" +
                 shown_key.toStdString() + R"("})");
    _server.send(R"({"type":"pair_request_incoming","requester_uuid":"uuid-e",)"
                 R"("requester_name":"Den","requester_public_key":")" +
                 shown_key.toStdString() + R"("})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() == 1; }, WAIT_MS));
    controller.respond_to_pairing_request(QStringLiteral("uuid-d"), false);
    // Adds the errors at index 1 and 2, for uuid-d and uuid-e. Their texts name the device only as
    // Den and are identical, so the order of sending is what tells them apart.
    _server.send(approval(QStringLiteral("uuid-d"), token, shown_key));
    _server.send(approval(QStringLiteral("uuid-e"), token, shown_key));

    // Then asked: no key at all, a key that is not 32 bytes, and a key other than the one the
    // confirmation number was made from.
    controller.submit_pairing_code(QStringLiteral("123456"), QStringLiteral("Laptop"));
    // The same key is announced for each of the three devices, so the approvals that follow differ
    // only in the key they carry.
    for (const char* uuid : {"uuid-a", "uuid-b", "uuid-c"})
        _server.send(R"({"type":"pair_pending","peer_uuid":")" + std::string(uuid) +
                     R"(","peer_name":"Den","peer_public_key":")" + shown_key.toStdString() +
                     R"("})");
    // The approvals are held back until the three pending notices have been handled, since each is
    // judged against the key announced for its device.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending.size() == 3; }, WAIT_MS));
    _server.send(approval(QStringLiteral("uuid-a"), token, QString()));
    // Four base64url characters carry 24 bits, which is 3 bytes and not 32. The expected text is
    // the same as for a key that was left out.
    _server.send(approval(QStringLiteral("uuid-b"), token, QStringLiteral("AAEC")));
    // A well-formed key that differs from the announced one, so it passes the length check and
    // fails only on the comparison.
    _server.send(approval(QStringLiteral("uuid-c"), token, other_public_key()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() == 6; }, WAIT_MS));

    const QString not_under_way = QStringLiteral(
        "The pairing with Den was not stored: no pairing with that device was under way.");
    const QString no_key = QStringLiteral("The pairing with Den was not stored: the signalling "
                                          "server did not pass on that device's key.");
    EXPECT_EQ(errors[0][0].toString(), not_under_way);
    EXPECT_EQ(errors[1][0].toString(), not_under_way);
    EXPECT_EQ(errors[2][0].toString(), not_under_way);
    EXPECT_EQ(errors[3][0].toString(), no_key);
    EXPECT_EQ(errors[4][0].toString(), no_key);
    EXPECT_EQ(errors[5][0].toString(),
              QStringLiteral("The pairing with Den was not stored: the key in its approval is not "
                             "the one the confirmation number was made from."));
    // Checked after the sixth error, when the refused approvals have been dealt with: no signal,
    // no stored device and no audit line may have come from them.
    EXPECT_TRUE(approved.isEmpty());
    EXPECT_TRUE(database::get_paired_devices().isEmpty());
    EXPECT_FALSE(audit_log().contains(QStringLiteral("pairing completed")));

    // The key that was shown is taken, once.
    _server.send(R"({"type":"pair_pending","peer_uuid":"uuid-c","peer_name":"Den",)"
                 R"("peer_public_key":")" +
                 shown_key.toStdString() + R"("})");
    // The announcement just sent is enough to open the pairing again; the code does not have to be
    // submitted a second time.
    _server.send(approval(QStringLiteral("uuid-c"), token, shown_key));
    ASSERT_TRUE(approved.wait(WAIT_MS));
    EXPECT_EQ(database::get_paired_device(QStringLiteral("uuid-c"))->peer_public_key, shown_key);
    // The stored pairing has used up the one under way, so this approval is refused for that
    // reason before its different key could replace the stored one.
    _server.send(approval(QStringLiteral("uuid-c"), token, other_public_key()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() == 7; }, WAIT_MS));
    EXPECT_EQ(errors[6][0].toString(), not_under_way) << "a second approval cannot swap the key";
    EXPECT_EQ(database::get_paired_device(QStringLiteral("uuid-c"))->peer_public_key, shown_key);
}

// Does not use the fixture, which has a single folder and server, so each side is built by hand
// here and stopped at the end.
TEST(NetworkControllerPairing, BothSidesShowTheSameNumberAndASwappedKeyChangesIt)
{
    // Two installations, each with its own data folder and key; each talks to a scripted server,
    // and the test passes on what the real server would: each side's key and the code.
    TempDataDir host_data;
    database::initialize();
    WebSocketTestServer host_server;
    std::unique_ptr<NetworkController> host;
    // The host is started before the second data folder is set up, so that it runs with the key of
    // its own folder.
    started(host, host_server);
    TempDataDir requester_data;
    database::initialize();
    WebSocketTestServer requester_server;
    std::unique_ptr<NetworkController> requester;
    started(requester, requester_server);
    // Ensures that the two sides really have separate keys; with a shared one the later
    // comparisons would prove little.
    ASSERT_NE(host->public_key(), requester->public_key());

    QSignalSpy request(host.get(), &NetworkController::pairingRequestReceived);
    QSignalSpy pending(requester.get(), &NetworkController::pairingPending);
    const std::string code = "204817";
    // The code goes into the confirmation number, so the host has to learn it from the server just
    // as the requester gets it from the user.
    host_server.send(R"({"type":"pairing_code","code":")" + code + R"(","expires_in":300})");
    requester->submit_pairing_code(QString::fromStdString(code), QStringLiteral("Laptop"));
    host_server.send(R"({"type":"pair_request_incoming","requester_uuid":"uuid-l",)"
                     R"("requester_name":"Laptop","requester_public_key":")" +
                     requester->public_key().toStdString() + R"("})");
    requester_server.send(R"({"type":"pair_pending","peer_uuid":"uuid-h","peer_name":"Den",)"
                          R"("peer_public_key":")" +
                          host->public_key().toStdString() + R"("})");
    ASSERT_TRUE(request.wait(WAIT_MS));
    // The notice for the requester may already have come in while the host's was awaited, and
    // wait() alone would miss it.
    ASSERT_TRUE(!pending.isEmpty() || pending.wait(WAIT_MS));

    const QString shown_on_host = request[0][2].toString();
    EXPECT_EQ(request[0][1].toString(), QStringLiteral("Laptop"));
    // Three digits, a space and three digits, leading zeros included: 042 117 fits, while 42117
    // does not.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{3} \\d{3}$")).match(shown_on_host).hasMatch())
        << shown_on_host.toStdString();
    EXPECT_EQ(pending[0][2].toString(), shown_on_host);
    // The requester's key comes before the host's whichever side computes the number. If each side
    // put its own key first, the two would not match.
    EXPECT_EQ(shown_on_host,
              pairing_confirmation::value(QString::fromStdString(code), requester->public_key(),
                                          host->public_key()));

    // A server that hands the requester its own key instead of the host's: the numbers differ.
    requester_server.send(R"({"type":"pair_pending","peer_uuid":"uuid-h","peer_name":"Den",)"
                          R"("peer_public_key":")" +
                          other_public_key().toStdString() + R"("})");
    ASSERT_TRUE(pending.wait(WAIT_MS));
    // The second notice has index 1. The host's number is unchanged, so a user comparing the two
    // screens would see the mismatch.
    EXPECT_NE(pending[1][2].toString(), shown_on_host);
    requester->stop();
    host->stop();
}

TEST_F(NetworkControllerTest, ADeclineOrAnErrorStoresAndLogsNothing)
{
    NetworkController& controller = start_controller();
    QSignalSpy declined(&controller, &NetworkController::pairingDeclined);
    QSignalSpy errors(&controller, &NetworkController::errorOccurred);
    _server.send(R"({"type":"pair_declined","peer_uuid":"uuid-h"})");
    _server.send(R"({"type":"error","message":"Invalid or expired pairing code."})");
    // Both counts are awaited together, so it does not matter which of the two signals comes
    // first.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return declined.size() == 1 && errors.size() == 1; }, WAIT_MS));
    // The server's wording reaches the user unchanged.
    EXPECT_EQ(errors[0][0].toString(), QStringLiteral("Invalid or expired pairing code."));
    EXPECT_TRUE(database::get_paired_devices().isEmpty());
    EXPECT_FALSE(audit_log().contains(QStringLiteral("pairing completed")));
}

TEST_F(NetworkControllerTest, PeerNoticesBecomeSignalsAndARemovedDeviceIsUnpaired)
{
    NetworkController& controller = start_controller();
    // Written directly to the database, so the removal further down has a device to remove without
    // going through a pairing first.
    database::add_paired_device(QStringLiteral("uuid-h"), QStringLiteral("Den"),
                                QStringLiteral("0123456789abcdef0123456789abcdef"));
    QSignalSpy online(&controller, &NetworkController::peerOnlineChanged);
    QSignalSpy unpaired(&controller, &NetworkController::peerUnpaired);
    _server.send(R"({"type":"peer_offline","peer_uuid":"uuid-h"})");
    _server.send(R"({"type":"peer_online","peer_uuid":"uuid-h"})");
    _server.send(R"({"type":"unpaired","peer_uuid":"uuid-o"})");
    // The unpaired notice is sent last and messages on one connection keep their order, so once it
    // has arrived both online notices have been handled and can be checked without another wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return unpaired.size() == 1; }, WAIT_MS));
    ASSERT_EQ(online.size(), 2);
    EXPECT_EQ(online[0], (QVariantList{QStringLiteral("uuid-h"), false}));
    EXPECT_EQ(online[1], (QVariantList{QStringLiteral("uuid-h"), true}));
    EXPECT_EQ(unpaired[0], QVariantList{QStringLiteral("uuid-o")});

    controller.remove_paired_device(QStringLiteral("uuid-h"));
    EXPECT_FALSE(database::get_paired_device(QStringLiteral("uuid-h")).has_value());
    ASSERT_TRUE(_server.wait_for_frames(4, std::chrono::milliseconds(WAIT_MS)));
    // Index 3 is the first frame after the connection's own three. Whole objects are compared, so
    // an extra field would fail the test too.
    EXPECT_EQ(object_of(_server.frames()[3]),
              (QJsonObject{{"type", "unpair"}, {"peer_uuid", "uuid-h"}}));
}

TEST_F(NetworkControllerTest, AnUnreachableServerIsAnErrorNamingIt)
{
    QTcpServer refusing; // bound, then closed: nothing listens on the port
    ASSERT_TRUE(refusing.listen(QHostAddress::LocalHost));
    // The port, picked by the system, has to be read before close(), because a server that is not
    // listening reports port 0.
    const QString url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(refusing.serverPort());
    refusing.close();
    // Built by hand, since start_controller() expects the connection to succeed.
    NetworkController controller(url, signaling_client::Options{.first_retry_delay = 50ms});
    QSignalSpy errors(&controller, &NetworkController::errorOccurred);
    controller.start();
    ASSERT_TRUE(errors.wait(WAIT_MS));
    const QString expected =
        QStringLiteral("Could not reach the signalling server %1: connection refused").arg(url);
    EXPECT_EQ(errors[0][0].toString(), expected);
    // Asking for a code now gets the same answer instead of none.
    controller.generate_pairing_code(QStringLiteral("Den"));
    // The second error is the answer to the request just made, and it must repeat the first text,
    // address included.
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() == 2; }, WAIT_MS));
    EXPECT_EQ(errors[1][0].toString(), expected);
    EXPECT_FALSE(controller.is_connected());
}

TEST_F(NetworkControllerTest, StopClosesNormallyWithinItsBounds)
{
    NetworkController& controller = start_controller();
    QElapsedTimer clock;
    clock.start();
    controller.stop();
    // The clock covers only the stop() call. A time below CLOSE_WAIT shows that it did not sit out
    // that whole wait.
    EXPECT_LT(clock.elapsed(), NetworkController::CLOSE_WAIT.count());
    // The thread has to be finished by the time stop() returns, so this is checked without
    // waiting.
    EXPECT_TRUE(controller.network_thread().isFinished());
    ASSERT_TRUE(_server.wait_for_closes(1, std::chrono::milliseconds(WAIT_MS)));
    // 1000 is the WebSocket code for a normal closure, and the list must hold exactly that one
    // close.
    EXPECT_EQ(_server.close_codes(), QList<int>{1000});
    // Requests after the stop go nowhere and do not block.
    controller.generate_pairing_code(QStringLiteral("Den"));
}

} // namespace
