// orvella-remote-peer, the second installation other tests drive: it keeps its own store in its
// own data folder, reports bad command lines without giving up, ends on "quit" or when its input
// closes, and its driver still ends it when it is paused and cannot answer.
#include "library/store/database.h"
#include "local_server.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/remote_peer_process.h"
#include "support/temp_data_dir.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

using namespace std::chrono_literals;
using namespace peer_protocol;

// Each test drives a child peer process against a local server in the test process, through input
// lines or signals, and checks the events it reports and how it ends. SetUp opens this process's
// own database before the peer starts, so the two installations can be compared. The peer is
// declared last because its address needs the server's port, and being destroyed first it goes
// before that server.
class RemotePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        ASSERT_TRUE(_peer.start());
    }

    QTemporaryDir _server_files;
    TestServer _server{_server_files};
    TempDataDir _data;
    RemotePeerProcess _peer{QStringLiteral("ws://127.0.0.1:%1/ws").arg(_server.port())};
};

TEST_F(RemotePeerTest, RunsItsOwnInstallationInItsOwnFolder)
{
    EXPECT_TRUE(_peer.wait_for(event::CONNECTED).has_value());
    EXPECT_NE(_peer.device_uuid(), database::get_or_create_device_uuid());
    EXPECT_TRUE(QFileInfo::exists(_peer.data_dir() + QLatin1Char('/') + database::DB_NAME));
    EXPECT_FALSE(_peer.data_dir().startsWith(_data.root()));
    const std::optional<QJsonArray> devices = _peer.paired_devices();
    ASSERT_TRUE(devices.has_value());
    EXPECT_TRUE(devices->isEmpty());
    EXPECT_TRUE(_peer.stop());
    EXPECT_FALSE(_peer.is_running());
}

TEST_F(RemotePeerTest, ABadCommandLineIsReportedAndTheNextOneStillRuns)
{
    struct Case {
        QByteArray line;
        QString command;
    };
    // The first three lines yield no command name, so the report carries an empty one. The last
    // three name a real command but leave out or mistype an argument: no name, a code sent as a
    // number, and approved sent as a string.
    const Case cases[] = {
        {"not json", QString()},
        {"[\"generate_code\"]", QString()},
        {R"({"name":"Den"})", QString()},
        {R"({"cmd":"no_such_command"})", QStringLiteral("no_such_command")},
        {R"({"cmd":"generate_code"})", command::GENERATE_CODE},
        {R"({"cmd":"submit_code","code":123456,"name":"Laptop"})", command::SUBMIT_CODE},
        {R"({"cmd":"respond","requester_uuid":"x","approved":"yes"})", command::RESPOND},
    };
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.line.toStdString());
        _peer.send_line(bad.line);
        const std::optional<QJsonObject> failed = _peer.wait_for(event::COMMAND_FAILED);
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->value(field::CMD).toString(), bad.command);
        EXPECT_FALSE(failed->value(field::MESSAGE).toString().isEmpty());
    }
    EXPECT_TRUE(_peer.paired_devices().has_value());
}

TEST_F(RemotePeerTest, ItEndsCleanlyWhenItsInputCloses)
{
    ASSERT_TRUE(_peer.wait_for(event::CONNECTED).has_value());
    _peer.close_input();
    EXPECT_TRUE(_peer.wait_for(event::STOPPED).has_value());
    EXPECT_TRUE(_peer.stop()) << "it had already ended, with exit code 0";
}

TEST_F(RemotePeerTest, APausedPeerIsKilledWhenItCannotAnswerQuit)
{
    // kill() with pid 0 signals the caller's whole process group, so a missing pid would pause the
    // test run itself.
    ASSERT_NE(_peer.pid(), 0);
    ASSERT_EQ(::kill(pid_t(_peer.pid()), SIGSTOP), 0);
    // A process cannot catch or ignore SIGSTOP, so "quit" stays unread for the 100 ms. The false
    // result reports the forced end, and the process must be gone all the same.
    EXPECT_FALSE(_peer.stop(100ms)) << "it did not end on its own";
    EXPECT_FALSE(_peer.is_running());
}

} // namespace
