// The command line of the real program: what it prints by itself, and the commands a launch
// passes to the player that runs, seen on the player's own media-player interface of a private
// session bus while it plays into a real-time sound server.
#include "app/mpris/mpris_service.h"
#include "app/program_process.h"
#include "app/single_instance.h"
#include "app/version.h"
#include "support/audio_fixtures.h"
#include "support/private_session_bus.h"
#include "support/pulse_sink.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using program_process::start;
using session_bus_client::gdbus_call;

constexpr int LAUNCH_LIMIT_MS = 15000;

struct Finished {
    int exit_code = -1;
    QString output;
    QString errors;
    qint64 elapsed_ms = 0;
};

// A launch that is expected to end by itself; a launch still running at the limit is killed.
Finished run(const QString& local_app_data, const QStringList& arguments,
             const QProcessEnvironment& environment = {})
{
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProcess> launch = start(local_app_data, arguments, environment);
    Finished finished;
    if (!launch->waitForFinished(LAUNCH_LIMIT_MS)) {
        launch->kill();
        launch->waitForFinished(5000);
        finished.errors = QStringLiteral("still running after the limit");
        return finished;
    }
    finished.elapsed_ms = clock.elapsed();
    if (launch->exitStatus() == QProcess::NormalExit)
        finished.exit_code = launch->exitCode();
    finished.output = QString::fromLocal8Bit(launch->readAllStandardOutput());
    finished.errors = QString::fromLocal8Bit(launch->readAllStandardError());
    return finished;
}

TEST(CommandLine, HelpAndVersionNeedNoDisplayAndBadOptionsAreRefused)
{
    TempDataDir data;
    // A platform that cannot start here: anything that waited for a display would abort.
    QProcessEnvironment no_display;
    no_display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    no_display.insert(QStringLiteral("DISPLAY"), QStringLiteral(":98765"));
    struct Case {
        QStringList arguments;
        QProcessEnvironment environment;
        int exit_code;
        QStringList in_output;
        QStringList in_errors;
    };
    const QList<Case> cases = {
        {{QStringLiteral("--help")},
         no_display,
         0,
         {QStringLiteral("Usage: orvella-music-library [options] [files...]"),
          QStringLiteral("--play-pause"), QStringLiteral("--next"), QStringLiteral("--previous"),
          QStringLiteral("--stop"), QStringLiteral("file://")},
         {}},
        {{QStringLiteral("-h")}, no_display, 0, {QStringLiteral("--version")}, {}},
        {{QStringLiteral("--version")},
         no_display,
         0,
         {QStringLiteral("Orvella Music Library ") + version::VERSION},
         {}},
        {{QStringLiteral("--shuffle-everything")},
         {},
         2,
         {},
         {QStringLiteral("Unknown option 'shuffle-everything'"), QStringLiteral("Usage:")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const Finished finished = run(data.root(), c.arguments, c.environment);
        EXPECT_EQ(finished.exit_code, c.exit_code) << finished.errors.toStdString();
        for (const QString& text : c.in_output)
            EXPECT_TRUE(finished.output.contains(text)) << text.toStdString();
        for (const QString& text : c.in_errors)
            EXPECT_TRUE(finished.errors.contains(text)) << text.toStdString();
    }
    // None of them started a player: no library was made.
    EXPECT_FALSE(QFileInfo::exists(data.file(QStringLiteral("library.db"))));
}

class RunningPlayer : public ::testing::Test {
protected:
    // Qt joins the session bus once per process, so every case of the suite shares one.
    static void SetUpTestSuite() { bus = std::make_unique<PrivateSessionBus>(); }
    static void TearDownTestSuite() { bus.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
        program_process::prepare_offline_store();
    }
    void TearDown() override
    {
        if (player) {
            player->kill();
            player->waitForFinished(5000);
        }
    }

    // The player with these files queued, once it answers on the bus.
    void start_player(const QStringList& files = {})
    {
        player = start(data.root(), files);
        ASSERT_TRUE(player->waitForStarted(5000));
        ASSERT_TRUE(wait_until([] { return !status().isEmpty(); }))
            << player->readAllStandardError().toStdString();
    }

    static QString get_player(const QString& property)
    {
        return gdbus_call({QStringLiteral("--dest"), mpris_service::SERVICE_NAME,
                           QStringLiteral("--object-path"), mpris_service::OBJECT_PATH,
                           QStringLiteral("--method"),
                           QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                           mpris_service::PLAYER_INTERFACE, property})
            .output;
    }
    static QString status() { return get_player(QStringLiteral("PlaybackStatus")); }
    static bool status_is(const QString& expected)
    {
        return wait_until([&] { return status().contains(QLatin1Char('\'') + expected); });
    }
    static bool now_playing(const QString& file_name)
    {
        return wait_until(
            [&] { return get_player(QStringLiteral("Metadata")).contains(file_name); });
    }

    static inline std::unique_ptr<PrivateSessionBus> bus;
    TempDataDir data;
    std::unique_ptr<QProcess> player;
};

TEST_F(RunningPlayer, CommandsFromLaterLaunchesDriveIt)
{
    // Real time, so a track plays for as long as it lasts and each state can be seen.
    PulseSink sink;
    const QString first =
        audio_fixtures::make_tone(data.root(), QStringLiteral("first.flac"), 440.0, 30.0);
    const QString second =
        audio_fixtures::make_tone(data.root(), QStringLiteral("second.flac"), 660.0, 30.0);
    ASSERT_NO_FATAL_FAILURE(start_player({first, second}));
    ASSERT_TRUE(status_is(QStringLiteral("Stopped")));

    struct Step {
        QString option;
        QString status;
        QString playing;
    };
    const QList<Step> steps = {
        {QStringLiteral("--play-pause"), QStringLiteral("Playing"), QStringLiteral("first.flac")},
        {QStringLiteral("--next"), QStringLiteral("Playing"), QStringLiteral("second.flac")},
        {QStringLiteral("--play-pause"), QStringLiteral("Paused"), QStringLiteral("second.flac")},
        {QStringLiteral("--previous"), QStringLiteral("Playing"), QStringLiteral("first.flac")},
        {QStringLiteral("--stop"), QStringLiteral("Stopped"), QString()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.option.toStdString());
        const Finished launch = run(data.root(), {step.option});
        EXPECT_EQ(launch.exit_code, 0) << launch.errors.toStdString();
        EXPECT_TRUE(status_is(step.status)) << status().toStdString();
        if (!step.playing.isEmpty())
            EXPECT_TRUE(now_playing(step.playing))
                << get_player(QStringLiteral("Metadata")).toStdString();
    }
    EXPECT_EQ(player->state(), QProcess::Running);
}

TEST_F(RunningPlayer, ACommandWithNoPlayerFailsAtOnceAndStartsNone)
{
    const Finished launch = run(data.root(), {QStringLiteral("--next")});
    EXPECT_EQ(launch.exit_code, 1);
    EXPECT_TRUE(launch.errors.contains(QStringLiteral("Orvella Music Library is not running")))
        << launch.errors.toStdString();
    EXPECT_LT(launch.elapsed_ms, single_instance::HAND_OVER_TIMEOUT_MS);
    EXPECT_FALSE(QFileInfo::exists(program_process::instance_socket_path()));
    // It let go of the lock: a player starts afterwards.
    ASSERT_NO_FATAL_FAILURE(start_player());
}

TEST_F(RunningPlayer, AHungPlayerMakesALaunchFailWithinTheHandOverTime)
{
    ASSERT_NO_FATAL_FAILURE(start_player());
    const QString file =
        audio_fixtures::make_tone(data.root(), QStringLiteral("late.flac"), 440.0, 1.0);
    // Stopped as a hung process is: it holds the lock and the socket, and answers nothing.
    ASSERT_EQ(::kill(pid_t(player->processId()), SIGSTOP), 0);
    const Finished files = run(data.root(), {file});
    const Finished command = run(data.root(), {QStringLiteral("--play-pause")});
    ASSERT_EQ(::kill(pid_t(player->processId()), SIGCONT), 0);
    for (const Finished& launch : {files, command}) {
        EXPECT_EQ(launch.exit_code, 1) << launch.errors.toStdString();
        EXPECT_TRUE(launch.errors.contains(QStringLiteral("already running but does not answer")))
            << launch.errors.toStdString();
        EXPECT_GE(launch.elapsed_ms, single_instance::HAND_OVER_TIMEOUT_MS);
        EXPECT_LT(launch.elapsed_ms, single_instance::HAND_OVER_TIMEOUT_MS + 3000);
    }
    // The player goes on once it runs again.
    EXPECT_TRUE(status_is(QStringLiteral("Stopped")));
}

TEST_F(RunningPlayer, QuittingRemovesTheSocketOfLaterLaunches)
{
    ASSERT_NO_FATAL_FAILURE(start_player());
    const QString socket = program_process::instance_socket_path();
    EXPECT_TRUE(QFileInfo::exists(socket)) << socket.toStdString();
    const session_bus_client::Reply quit =
        gdbus_call({QStringLiteral("--dest"), mpris_service::SERVICE_NAME,
                    QStringLiteral("--object-path"), mpris_service::OBJECT_PATH,
                    QStringLiteral("--method"), QStringLiteral("org.mpris.MediaPlayer2.Quit")});
    EXPECT_EQ(quit.exit_code, 0) << quit.error.toStdString();
    // The call's wait runs the event loop, which may already have seen the player end.
    ASSERT_TRUE(player->state() == QProcess::NotRunning || player->waitForFinished(10000));
    EXPECT_EQ(player->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player->exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket));
    player.reset();
}

} // namespace
