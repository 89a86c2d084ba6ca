/*
 * Runs a dbus-daemon as a child process and redirects the session bus variable to it, then undoes
 * both on destruction. The variable changes only after the daemon has reported its address, so an
 * early return leaves the environment untouched and the address empty. The client helper runs
 * gdbus, which inherits that variable and so reaches the same bus.
 */
#include "support/private_session_bus.h"

#include "support/wait_until.h"

#include <QFile>
#include <QtGlobal>

namespace {

constexpr int DAEMON_START_MS = 10000;
constexpr int DAEMON_STOP_MS = 5000;
constexpr int CLIENT_LIMIT_MS = 20000;
const char* const ADDRESS_VARIABLE = "DBUS_SESSION_BUS_ADDRESS";

// A session bus open to everything on a socket in `folder`, which no other bus shares.
QByteArray bus_configuration(const QString& folder)
{
    // With unix:dir the daemon picks the socket name itself, so the address has to be read from
    // its output.
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=%1</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n")
        .arg(folder)
        .toUtf8();
}

} // namespace

PrivateSessionBus::PrivateSessionBus()
    : _previous(qgetenv(ADDRESS_VARIABLE))
    , _had_previous(qEnvironmentVariableIsSet(ADDRESS_VARIABLE))
{
    const QString config = _dir.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(bus_configuration(_dir.path())) < 0)
        return;
    // Closing flushes the configuration to disk before the daemon reads it.
    file.close();
    // Without forking, the daemon stays this QProcess's child, so the destructor can stop it.
    _daemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                   QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    if (!_daemon.waitForStarted(DAEMON_START_MS))
        return;
    // Output may arrive in pieces, so this waits for a whole line. It gives up when one wait times
    // out or the daemon exits.
    while (!_daemon.canReadLine() && _daemon.waitForReadyRead(DAEMON_START_MS)) {
    }
    _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    if (!_address.isEmpty())
        qputenv(ADDRESS_VARIABLE, _address.toUtf8());
}

PrivateSessionBus::~PrivateSessionBus()
{
    // The separate flag tells a variable that was set but empty from one that was not set.
    if (_had_previous)
        qputenv(ADDRESS_VARIABLE, _previous);
    else
        qunsetenv(ADDRESS_VARIABLE);
    if (_daemon.state() != QProcess::NotRunning) {
        _daemon.terminate();
        // Asks politely first and kills after 5 s. The daemon is stopped before _dir is destroyed
        // and removes the socket's folder.
        if (!_daemon.waitForFinished(DAEMON_STOP_MS)) {
            _daemon.kill();
            _daemon.waitForFinished(DAEMON_STOP_MS);
        }
    }
}

namespace session_bus_client {

Reply gdbus_call(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("gdbus"),
                  QStringList{QStringLiteral("call"), QStringLiteral("--session")} + arguments);
    Reply reply;
    // wait_until takes the place of waitForFinished, which would block this thread's event loop
    // and with it a callee living here.
    if (!process.waitForStarted() ||
        !wait_until([&] { return process.state() == QProcess::NotRunning; }, CLIENT_LIMIT_MS)) {
        process.kill();
        process.waitForFinished();
        reply.error = QStringLiteral("gdbus did not finish");
        return reply;
    }
    // A crashed client has no meaningful exit code, so it reports -1, like one that never
    // finished.
    reply.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    reply.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    reply.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return reply;
}

} // namespace session_bus_client
