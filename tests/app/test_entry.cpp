// The program entry as a user starts it: the real executable on the offscreen platform.
#include "app/exit_watchdog.h"
#include "app/offline_window.h"
#include "core/settings.h"
#include "library/store/database.h"
#include "support/audio_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QProcess* start_program(const QString& local_app_data, const QStringList& arguments = {})
{
    auto* process = new QProcess();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LOCALAPPDATA"), local_app_data);
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(ORVELLA_EXECUTABLE), arguments);
    return process;
}

} // namespace

TEST(Entry, StartsAndKeepsRunning)
{
    TempDataDir data;
    // The program connects to its signalling server at start: a closed port here, never the
    // built-in server. That takes a store; the window tests cover a first start without one.
    database::initialize();
    database::set_setting(QStringLiteral("signaling_server_url"),
                          offline_window::UNREACHABLE_SIGNALING_URL);
    std::unique_ptr<QProcess> program(start_program(data.root()));
    ASSERT_TRUE(program->waitForStarted(5000));
    // Still running after start-up: the window is up and the event loop runs.
    EXPECT_FALSE(program->waitForFinished(2000));
    // The program opened this store: its network side took the device's identity from it.
    EXPECT_TRUE(
        wait_until([] { return !database::read_setting(settings::DEVICE_UUID).isEmpty(); }));
    program->kill();
    program->waitForFinished(5000);
}

TEST(Entry, ASecondLaunchHandsItsFilesToTheRunningPlayerAndExits)
{
    TempDataDir data;
    database::initialize();
    database::set_setting(QStringLiteral("signaling_server_url"),
                          offline_window::UNREACHABLE_SIGNALING_URL);
    const QString handed =
        audio_fixtures::make_tone(data.root(), QStringLiteral("handed.flac"), 440.0, 1.0);
    std::unique_ptr<QProcess> running(start_program(data.root()));
    ASSERT_TRUE(running->waitForStarted(5000));
    ASSERT_TRUE(
        wait_until([] { return !database::read_setting(settings::DEVICE_UUID).isEmpty(); }));

    std::unique_ptr<QProcess> second(start_program(data.root(), {handed, QStringLiteral("--x")}));
    ASSERT_TRUE(second->waitForFinished(15000)) << "the second launch kept running";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    // The running player took the file: it read it into its library for the queue.
    EXPECT_TRUE(wait_until([&] { return database::get_track_id(handed).has_value(); }));
    EXPECT_EQ(running->state(), QProcess::Running);

    // A player that was killed leaves its lock and socket behind; the next launch runs.
    running->kill();
    ASSERT_TRUE(running->waitForFinished(5000));
    std::unique_ptr<QProcess> next(start_program(data.root(), {handed}));
    ASSERT_TRUE(next->waitForStarted(5000));
    EXPECT_FALSE(next->waitForFinished(4000)) << next->readAllStandardError().toStdString();
    next->kill();
    next->waitForFinished(5000);
}

TEST(Entry, AStoreThatCannotBeCreatedEndsWithAReport)
{
    TempDataDir data;
    // A plain file where the data folder's parent should be.
    const QString blocker = data.root() + QStringLiteral("/not-a-folder");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    std::unique_ptr<QProcess> program(start_program(blocker));
    ASSERT_TRUE(program->waitForFinished(10000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 1);
    EXPECT_TRUE(program->readAllStandardError().contains("could not start"));
}

TEST(ExitWatchdog, EndsAHungProcessWithItsCodeButNeverHoldsOneOpen)
{
    struct Case {
        bool hang;
        int expected_code;
    };
    for (const Case c : {Case{true, 0}, Case{false, 7}}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            exit_watchdog::start(std::chrono::milliseconds(c.hang ? 200 : 60000), 0);
            if (c.hang)
                pause(); // a shutdown step that never returns
            _exit(7);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.expected_code) << "hang=" << c.hang;
    }
}
