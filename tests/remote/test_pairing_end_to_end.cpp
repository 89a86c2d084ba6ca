// Pairing end to end between two installations through the project's own signalling server on
// 127.0.0.1: this process's network controller and store on one side, a second installation
// running as its own process (orvella-remote-peer, its own data folder) on the other. Approved
// either way round, both screens showed the same confirmation number, made from the code and the
// two keys, both stores hold the other device with one protected token and the key it proved to
// the server, and both audit logs have the line; declined, neither holds anything; a code the
// server does not know, or no longer knows, comes back as the server's own text.
#include "library/store/database.h"
#include "library/store/pairing_audit_logger.h"
#include "local_server.h"
#include "remote/network_controller.h"
#include "remote/pairing_confirmation.h"
#include "remote/signaling_protocol.h"
#include "support/audit_log_home.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/remote_peer_process.h"
#include "support/temp_data_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace peer_protocol;

constexpr int WAIT_MS = 10000;
const QString HOST_NAME = QStringLiteral("Den");
const QString PEER_NAME = QStringLiteral("Laptop");
// What the server answers to a pairing code it does not know or that has expired.
const QString INVALID_CODE = QStringLiteral("Invalid or expired pairing code.");

// The device UUIDs differ from test to test, so the audit lines do too.
const auto* const audit_log_home = ::testing::AddGlobalTestEnvironment(new AuditLogHome);

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString completed_line(const QString& peer_uuid, const QString& peer_name)
{
    return QStringLiteral("pairing completed peer_uuid=%1 peer_name=%2").arg(peer_uuid, peer_name);
}

ServerOptions options_with(const SteppedClock& clock)
{
    ServerOptions options;
    options.clock = clock.function();
    return options;
}

enum class Host { ThisProcess, PeerProcess };

class PairingEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        signaling_client::Options quick_retry;
        quick_retry.first_retry_delay = 50ms;
        _host = std::make_unique<NetworkController>(_url, quick_retry);
        _host->start();
        ASSERT_TRUE(_peer.start());
        ASSERT_TRUE(_peer.wait_for(event::CONNECTED));
        ASSERT_TRUE(QTest::qWaitFor([this] { return _host->is_connected(); }, WAIT_MS));
    }

    void TearDown() override
    {
        EXPECT_TRUE(_peer.stop()) << "the peer ends on quit, with exit code 0";
        _host->stop();
    }

    // This side shows a code, the peer submits it, this side hears of the request and answers.
    void this_side_hosts(bool approved)
    {
        QSignalSpy request(_host.get(), &NetworkController::pairingRequestReceived);
        const QString code = code_from_this_side();
        _peer.send(command::SUBMIT_CODE, {{field::CODE, code}, {field::NAME, PEER_NAME}});
        ASSERT_TRUE(request.wait(WAIT_MS));
        EXPECT_EQ(request[0].mid(0, 2), (QVariantList{_peer.device_uuid(), PEER_NAME}))
            << "the server names the requester it knows";
        const std::optional<QJsonObject> pending = _peer.wait_for(event::PENDING);
        ASSERT_TRUE(pending.has_value());
        expect_same_confirmation(
            request[0][2].toString(), pending->value(field::CONFIRMATION).toString(),
            pairing_confirmation::value(code, _peer.public_key(), _host->public_key()));
        _host->respond_to_pairing_request(_peer.device_uuid(), approved);
    }

    // The peer shows a code, this side submits it, the peer hears of the request and approves.
    void peer_hosts()
    {
        QSignalSpy pending(_host.get(), &NetworkController::pairingPending);
        _peer.send(command::GENERATE_CODE, {{field::NAME, PEER_NAME}});
        const std::optional<QJsonObject> code = _peer.wait_for(event::CODE_READY);
        ASSERT_TRUE(code.has_value());
        _host->submit_pairing_code(code->value(field::CODE).toString(), HOST_NAME);
        const std::optional<QJsonObject> request = _peer.wait_for(event::REQUEST_RECEIVED);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->value(field::REQUESTER_UUID).toString(), _host->device_uuid());
        EXPECT_EQ(request->value(field::REQUESTER_NAME).toString(), HOST_NAME);
        ASSERT_TRUE(!pending.isEmpty() || pending.wait(WAIT_MS));
        EXPECT_EQ(pending[0].mid(0, 2), (QVariantList{_peer.device_uuid(), PEER_NAME}));
        expect_same_confirmation(
            pending[0][2].toString(), request->value(field::CONFIRMATION).toString(),
            pairing_confirmation::value(code->value(field::CODE).toString(), _host->public_key(),
                                        _peer.public_key()));
        _peer.send(command::RESPOND,
                   {{field::REQUESTER_UUID, _host->device_uuid()}, {field::APPROVED, true}});
    }

    // The numbers the two screens show, and the one both keys and the code make.
    static void expect_same_confirmation(const QString& here, const QString& there,
                                         const QString& made)
    {
        EXPECT_FALSE(here.isEmpty()) << "the server passes on the other device's key";
        EXPECT_EQ(here, there);
        EXPECT_EQ(here, made);
    }

    QString code_from_this_side()
    {
        QSignalSpy code(_host.get(), &NetworkController::pairingCodeReady);
        _host->generate_pairing_code(HOST_NAME);
        EXPECT_TRUE(code.wait(WAIT_MS));
        if (code.isEmpty())
            return QString();
        EXPECT_EQ(code[0][0].toString().size(), signaling_protocol::PAIRING_CODE_DIGITS);
        EXPECT_GT(code[0][1].toInt(), 0);
        return code[0][0].toString();
    }

    QString peer_audit_log() const
    {
        const QString name = QFileInfo(database::get_pairing_audit_logger().path()).fileName();
        return QString::fromUtf8(contents(_peer.data_dir() + QLatin1Char('/') + name));
    }

    QTemporaryDir _server_files;
    SteppedClock _clock;
    TestServer _server{_server_files, options_with(_clock)};
    const QString _url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(_server.port());
    TempDataDir _data;
    std::unique_ptr<NetworkController> _host;
    RemotePeerProcess _peer{_url};
};

class ApprovedPairingTest : public PairingEndToEndTest,
                            public ::testing::WithParamInterface<Host> {};

TEST_P(ApprovedPairingTest, BothStoresHoldTheOtherWithOneProtectedTokenAndLogIt)
{
    QSignalSpy approved_here(_host.get(), &NetworkController::pairingApproved);
    if (GetParam() == Host::ThisProcess)
        this_side_hosts(true);
    else
        peer_hosts();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(approved_here.size() == 1 || approved_here.wait(WAIT_MS));
    const std::optional<QJsonObject> approved_there = _peer.wait_for(event::APPROVED);
    ASSERT_TRUE(approved_there.has_value());
    EXPECT_EQ(approved_here[0], (QVariantList{_peer.device_uuid(), PEER_NAME}));
    EXPECT_EQ(approved_there->value(field::PEER_UUID).toString(), _host->device_uuid());
    EXPECT_EQ(approved_there->value(field::PEER_NAME).toString(), HOST_NAME);

    // This side, read from its own store.
    const std::optional<database::PairedDevice> here =
        database::get_paired_device(_peer.device_uuid());
    ASSERT_TRUE(here.has_value());
    EXPECT_EQ(here->peer_device_name, PEER_NAME);
    EXPECT_EQ(here->peer_public_key, _peer.public_key());
    const QString token = here->shared_token;
    ASSERT_FALSE(token.isEmpty());
    EXPECT_FALSE(contents(_data.file(database::DB_NAME)).contains(token.toUtf8()))
        << "the token is protected at rest";
    const QString log_here =
        QString::fromUtf8(contents(database::get_pairing_audit_logger().path()));
    EXPECT_TRUE(log_here.contains(completed_line(_peer.device_uuid(), PEER_NAME)));
    EXPECT_FALSE(log_here.contains(token));

    // The other side, through its own answer about its store, and its files.
    const std::optional<QJsonArray> there = _peer.paired_devices();
    ASSERT_TRUE(there.has_value());
    ASSERT_EQ(there->size(), 1);
    const QJsonObject device = there->first().toObject();
    EXPECT_EQ(device.value(field::UUID).toString(), _host->device_uuid());
    EXPECT_EQ(device.value(field::NAME).toString(), HOST_NAME);
    EXPECT_EQ(device.value(field::PUBLIC_KEY).toString(), _host->public_key());
    EXPECT_TRUE(device.value(field::TOKEN_STORED).toBool());
    EXPECT_EQ(device.value(field::TOKEN_SHA256).toString(), token_digest(token))
        << "both sides hold the same token";
    EXPECT_FALSE(
        contents(_peer.data_dir() + QLatin1Char('/') + database::DB_NAME).contains(token.toUtf8()));
    const QString log_there = peer_audit_log();
    EXPECT_TRUE(log_there.contains(completed_line(_host->device_uuid(), HOST_NAME)));
    EXPECT_FALSE(log_there.contains(token));
}

INSTANTIATE_TEST_SUITE_P(EitherWayRound, ApprovedPairingTest,
                         ::testing::Values(Host::ThisProcess, Host::PeerProcess),
                         [](const ::testing::TestParamInfo<Host>& info) {
                             return info.param == Host::ThisProcess ? "ThisProcessHosts"
                                                                    : "PeerProcessHosts";
                         });

TEST_F(PairingEndToEndTest, ADeclinedRequestReachesTheListenerAndNeitherSideStoresOrLogs)
{
    this_side_hosts(false);
    const std::optional<QJsonObject> declined = _peer.wait_for(event::DECLINED);
    ASSERT_TRUE(declined.has_value());

    const std::optional<QJsonArray> there = _peer.paired_devices();
    ASSERT_TRUE(there.has_value());
    EXPECT_TRUE(there->isEmpty());
    EXPECT_FALSE(peer_audit_log().contains(QStringLiteral("pairing completed")));
    // Asked after the peer's answer: anything this side would have stored was stored by now.
    EXPECT_TRUE(database::get_paired_devices().isEmpty());
    EXPECT_FALSE(QString::fromUtf8(contents(database::get_pairing_audit_logger().path()))
                     .contains(_peer.device_uuid()));
}

TEST_F(PairingEndToEndTest, AnUnknownOrExpiredCodeShowsTheServersTextUnchanged)
{
    QSignalSpy request(_host.get(), &NetworkController::pairingRequestReceived);
    struct Case {
        const char* what;
        std::function<QString()> code;
    };
    const Case cases[] = {
        {"a code never issued", [] { return QStringLiteral("000000"); }},
        {"a code past its lifetime",
         [this] {
             const QString code = code_from_this_side();
             _clock.advance(ServerOptions().pairing_code_lifetime + 1s);
             return code;
         }},
    };
    for (const Case& attempt : cases) {
        SCOPED_TRACE(attempt.what);
        _peer.send(command::SUBMIT_CODE, {{field::CODE, attempt.code()}, {field::NAME, PEER_NAME}});
        const std::optional<QJsonObject> error = _peer.wait_for(event::ERROR_MESSAGE);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->value(field::MESSAGE).toString(), INVALID_CODE);
    }
    EXPECT_TRUE(request.isEmpty());
}

} // namespace
