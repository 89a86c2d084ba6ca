// The program entry as a user starts it: the real executable on the offscreen platform.
#include "app/exit_watchdog.h"
#include "app/program_process.h"
#include "app/title_bar.h"
#include "core/settings.h"
#include "library/store/database.h"
#include "support/audio_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using program_process::prepare_offline_store;
using program_process::start;
using program_process::wait_until_started;

namespace {

// An X server of the test's own with no window manager and no tray, ended by its process id.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        // It writes its display number on the descriptor given once it accepts clients.
        _server.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1600x1000x24"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!_server.waitForStarted(5000))
            return;
        while (!_server.canReadLine() && _server.waitForReadyRead(10000)) {
        }
        const QString number = QString::fromLatin1(_server.readLine()).trimmed();
        if (!number.isEmpty())
            _display = QLatin1Char(':') + number;
    }
    ~VirtualDisplay()
    {
        _server.kill();
        _server.waitForFinished(5000);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    QString name() const { return _display; }

    // xdotool's output on this display; empty when it failed.
    QString xdotool(const QStringList& arguments) const
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
            return {};
        return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
    }

private:
    QProcess _server;
    QString _display;
};

} // namespace

TEST(Entry, StartsAndKeepsRunning)
{
    TempDataDir data;
    // That takes a store; the window tests cover a first start without one.
    prepare_offline_store();
    std::unique_ptr<QProcess> program(start(data.root()));
    ASSERT_TRUE(program->waitForStarted(5000));
    // Still running after start-up: the window is up and the event loop runs.
    EXPECT_FALSE(program->waitForFinished(2000));
    EXPECT_TRUE(wait_until_started());
    program->kill();
    program->waitForFinished(5000);
}

TEST(Entry, ASecondLaunchHandsItsFilesToTheRunningPlayerAndExits)
{
    TempDataDir data;
    prepare_offline_store();
    // As a file manager passes it: a file:// URI, its space escaped.
    const QString handed =
        audio_fixtures::make_tone(data.root(), QStringLiteral("handed tone.flac"), 440.0, 1.0);
    const QString uri = QUrl::fromLocalFile(handed).toString(QUrl::FullyEncoded);
    ASSERT_TRUE(uri.contains(QStringLiteral("%20")));
    const QString missing = data.root() + QStringLiteral("/missing.flac");
    std::unique_ptr<QProcess> running(start(data.root()));
    ASSERT_TRUE(running->waitForStarted(5000));
    ASSERT_TRUE(wait_until_started());

    std::unique_ptr<QProcess> second(start(data.root(), {uri, missing}));
    ASSERT_TRUE(second->waitForFinished(15000)) << "the second launch kept running";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    // The file that cannot be played is named where the launch was made.
    const QString errors = QString::fromLocal8Bit(second->readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("Not a playable audio file: ") + missing))
        << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("handed tone"))) << errors.toStdString();
    // The running player took the file: it read it into its library for the queue.
    EXPECT_TRUE(wait_until([&] { return database::get_track_id(handed).has_value(); }));
    EXPECT_EQ(running->state(), QProcess::Running);

    // A player that was killed leaves its lock and socket behind; the next launch runs.
    running->kill();
    ASSERT_TRUE(running->waitForFinished(5000));
    std::unique_ptr<QProcess> next(start(data.root(), {handed}));
    ASSERT_TRUE(next->waitForStarted(5000));
    EXPECT_FALSE(next->waitForFinished(4000)) << next->readAllStandardError().toStdString();
    next->kill();
    next->waitForFinished(5000);
}

TEST(Entry, TheFirstLaunchReportsAFileItCannotPlay)
{
    TempDataDir data;
    prepare_offline_store();
    // Named like audio, but not audio.
    const QString fake = data.root() + QStringLiteral("/not audio.mp3");
    QFile file(fake);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("plain text, not a frame of audio");
    file.close();
    std::unique_ptr<QProcess> program(start(data.root(), {fake}));
    ASSERT_TRUE(program->waitForStarted(5000));
    QByteArray errors;
    EXPECT_TRUE(wait_until([&] {
        errors += program->readAllStandardError();
        return errors.contains("Not a playable audio file: " + fake.toLocal8Bit());
    })) << errors.toStdString();
    EXPECT_EQ(program->state(), QProcess::Running);
    program->kill();
    program->waitForFinished(5000);
}

// Debian's default GNOME shows no tray: a window hidden there could never be found again.
TEST(Entry, WithNoTrayTheCloseButtonEndsTheProgram)
{
    TempDataDir data;
    prepare_offline_store();
    VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    QProcessEnvironment desktop;
    desktop.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    desktop.insert(QStringLiteral("DISPLAY"), display.name());
    // No session bus, so no tray icon host there either.
    desktop.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + data.root() + QStringLiteral("/no-bus"));
    std::unique_ptr<QProcess> program(start(data.root(), {}, desktop));
    ASSERT_TRUE(program->waitForStarted(5000));
    ASSERT_TRUE(wait_until_started());
    QString window;
    ASSERT_TRUE(wait_until([&] {
        window = display
                     .xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                               QStringLiteral("--pid"), QString::number(program->processId())})
                     .section(QLatin1Char('\n'), 0, 0);
        return !window.isEmpty();
    })) << program->readAllStandardError().toStdString();
    const QString geometry =
        display.xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    const int width =
        geometry.section(QStringLiteral("WIDTH="), 1).section(QLatin1Char('\n'), 0, 0).toInt();
    ASSERT_GT(width, WindowButton::WIDTH) << geometry.toStdString();
    const QString socket = program_process::instance_socket_path();
    EXPECT_TRUE(QFileInfo::exists(socket));

    // The title bar's last button, at the window's top right corner.
    display.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                     QString::number(width - WindowButton::WIDTH / 2),
                     QString::number(WindowButton::HEIGHT / 2), QStringLiteral("click"),
                     QStringLiteral("1")});
    ASSERT_TRUE(program->waitForFinished(10000)) << "the window went, the program stayed";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    // Its socket went with it, and its state was saved as on any quit.
    EXPECT_FALSE(QFileInfo::exists(socket));
    EXPECT_EQ(database::get_setting(QStringLiteral("repeat_mode")).toString(),
              QStringLiteral("off"));
}

TEST(Entry, AStoreThatCannotBeCreatedEndsWithAReport)
{
    TempDataDir data;
    // A plain file where the data folder's parent should be.
    const QString blocker = data.root() + QStringLiteral("/not-a-folder");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    std::unique_ptr<QProcess> program(start(blocker));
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
