// A D-Bus session bus of the test's own: a dbus-daemon started on a socket in a temporary folder,
// with DBUS_SESSION_BUS_ADDRESS pointing at it for the object's lifetime, so that the program and
// the command-line clients the test runs meet there and never on the desktop's bus. Qt connects
// to the session bus once per process: create this before anything asks for it.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PrivateSessionBus {
public:
    PrivateSessionBus();
    // Ends the daemon this object started, by its process id.
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon could not be started.
    QString address() const { return _address; }

private:
    QTemporaryDir _dir;
    QProcess _daemon;
    QString _address;
    QByteArray _previous;
    bool _had_previous = false;
};

namespace session_bus_client {

struct Reply {
    int exit_code = -1;
    QString output; // the reply in GVariant text form, e.g. "(<'Playing'>,)"
    QString error;
};

// Runs `gdbus call --session` with these arguments and waits for it while the event loop runs,
// so that a callee living on this thread can answer.
Reply gdbus_call(const QStringList& arguments);

} // namespace session_bus_client
