// Pairing end to end through the project's own signalling server on 127.0.0.1: this
// installation's network controller (with its store) as the host, a second installation's
// signalling client as the listener. Approved, declined, and a code the server does not know.
#include "library/store/database.h"
#include "library/store/pairing_audit_logger.h"
#include "local_server.h"
#include "remote/network_controller.h"
#include "support/temp_data_dir.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr int WAIT_MS = 10000;

class PairingEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        _url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(_server.port());
        _host = std::make_unique<NetworkController>(
            _url, signaling_client::Options{.first_retry_delay = 50ms});
        _host->start();
        _listener =
            std::make_unique<SignalingClient>(_listener_thread, _url, test_devices::LISTENER_UUID,
                                              signaling_client::Options{.first_retry_delay = 50ms});
        QSignalSpy listener_connected(_listener.get(), &SignalingClient::connected);
        _listener_thread.start();
        _listener_thread.run_coroutine([this] { return _listener->run(); });
        ASSERT_TRUE(listener_connected.wait(WAIT_MS));
        ASSERT_TRUE(QTest::qWaitFor([this] { return _host->is_connected(); }, WAIT_MS));
    }

    void TearDown() override
    {
        _host->stop();
        _listener_thread.stop();
    }

    // The host asks for a code; the listener submits it; the host hears of the request.
    QString request_pairing()
    {
        QSignalSpy code(_host.get(), &NetworkController::pairingCodeReady);
        QSignalSpy request(_host.get(), &NetworkController::pairingRequestReceived);
        _host->generate_pairing_code(QStringLiteral("Den"));
        EXPECT_TRUE(code.wait(WAIT_MS));
        if (code.isEmpty())
            return QString();
        const QString pairing_code = code[0][0].toString();
        EXPECT_EQ(pairing_code.size(), 6);
        EXPECT_GT(code[0][1].toInt(), 0);
        submit(pairing_code);
        EXPECT_TRUE(request.wait(WAIT_MS));
        if (request.isEmpty())
            return QString();
        EXPECT_EQ(request[0][1].toString(), QStringLiteral("Laptop"));
        return request[0][0].toString();
    }

    void submit(const QString& code)
    {
        _listener_thread.run_coroutine(
            [this, code] { return _listener->pair_request(code, QStringLiteral("Laptop")); });
    }

    QTemporaryDir _server_files;
    TestServer _server{_server_files};
    TempDataDir _data;
    QString _url;
    std::unique_ptr<NetworkController> _host;
    NetworkThread _listener_thread;
    std::unique_ptr<SignalingClient> _listener;
};

TEST_F(PairingEndToEndTest, AnApprovedRequestGivesBothSidesOneTokenAndTheHostStoresIt)
{
    QSignalSpy host_approved(_host.get(), &NetworkController::pairingApproved);
    QSignalSpy listener_approved(_listener.get(), &SignalingClient::pairApproved);
    const QString requester = request_pairing();
    ASSERT_EQ(requester, test_devices::LISTENER_UUID) << "the server names the sender it knows";

    _host->respond_to_pairing_request(requester, true);
    ASSERT_TRUE(host_approved.wait(WAIT_MS));
    ASSERT_TRUE(listener_approved.size() == 1 || listener_approved.wait(WAIT_MS));
    EXPECT_EQ(host_approved[0],
              (QVariantList{test_devices::LISTENER_UUID, QStringLiteral("Laptop")}));
    EXPECT_EQ(listener_approved[0][0].toString(), _host->device_uuid());
    EXPECT_EQ(listener_approved[0][1].toString(), QStringLiteral("Den"));
    const QString token = listener_approved[0][2].toString();
    EXPECT_EQ(token.size(), 64);

    const auto stored = database::get_paired_device(test_devices::LISTENER_UUID);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->shared_token, token);
    QFile log(database::get_pairing_audit_logger().path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(lines.contains(QStringLiteral("pairing completed peer_uuid=%1 peer_name=Laptop")
                                   .arg(test_devices::LISTENER_UUID)));
    EXPECT_FALSE(lines.contains(token));
}

TEST_F(PairingEndToEndTest, ADeclinedRequestReachesTheListenerAndStoresNothing)
{
    QSignalSpy declined(_listener.get(), &SignalingClient::pairDeclined);
    const QString requester = request_pairing();
    ASSERT_FALSE(requester.isEmpty());
    _host->respond_to_pairing_request(requester, false);
    ASSERT_TRUE(declined.wait(WAIT_MS));
    EXPECT_TRUE(database::get_paired_devices().isEmpty());
}

TEST_F(PairingEndToEndTest, AnUnknownCodeComesBackAsTheServersErrorText)
{
    QSignalSpy errors(_listener.get(), &SignalingClient::errorReceived);
    QSignalSpy request(_host.get(), &NetworkController::pairingRequestReceived);
    submit(QStringLiteral("000000"));
    ASSERT_TRUE(errors.wait(WAIT_MS));
    EXPECT_FALSE(errors[0][0].toString().isEmpty());
    EXPECT_TRUE(request.isEmpty());
}

} // namespace
