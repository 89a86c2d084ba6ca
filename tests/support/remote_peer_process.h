// Drives orvella-remote-peer, a second installation, from a test or a benchmark: the program
// runs in its own data folder (a temporary LOCALAPPDATA of its own, so it has its own store,
// token key and audit log), takes commands and reports events as JSON lines. Waiting for an
// event runs this thread's event loop, so the installation under test keeps working meanwhile.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <optional>

class RemotePeerProcess {
public:
    static constexpr std::chrono::milliseconds EVENT_WAIT{10000};
    static constexpr std::chrono::milliseconds QUIT_WAIT{5000};

    struct Options {
        // Trusted besides the system's roots, for a server with a test CA.
        QString extra_ca_file;
        // The short session timings of peer_protocol::quick_timings().
        bool quick_timings = false;
    };

    explicit RemotePeerProcess(const QString& signaling_url);
    RemotePeerProcess(const QString& signaling_url, Options options);
    // Stops the program if it still runs.
    ~RemotePeerProcess();
    RemotePeerProcess(const RemotePeerProcess&) = delete;
    RemotePeerProcess& operator=(const RemotePeerProcess&) = delete;

    // Starts the program and waits until it reports its store open and its network started.
    bool start();
    // Its device UUID, known once start() succeeded.
    QString device_uuid() const { return _device_uuid; }
    // The peer installation's public key (base64url), as it reported it at start.
    QString public_key() const { return _public_key; }
    // For tests that pause and resume it (SIGSTOP, SIGCONT); 0 when it is not running.
    qint64 pid() const { return _process.processId(); }
    bool is_running() const { return _process.state() != QProcess::NotRunning; }
    // The program's data folder: library.db, pairing.log, .token_key.
    QString data_dir() const;

    // Sends one command line: {"cmd": command, ...arguments}.
    void send(const QString& command, QJsonObject arguments = {});
    // Sends `line` as it is, newline added: for tests of how the program takes bad input.
    void send_line(const QByteArray& line);
    // The first event named `event` that has not been taken yet, waiting at most `limit` for it
    // to come; absent when it did not (or the program ended first). Other events stay queued.
    std::optional<QJsonObject> wait_for(const QString& event,
                                        std::chrono::milliseconds limit = EVENT_WAIT);
    // Asks for the stored pairings and waits for the answer (peer_protocol.h describes a row).
    std::optional<QJsonArray> paired_devices();

    // Closes the program's stdin, as a driver that goes away without a word would.
    void close_input();
    // Sends "quit" and waits up to `grace` for the program to end; a program that does not (it
    // may be stopped, or hung) is killed. True when it ended on its own with exit code 0.
    bool stop(std::chrono::milliseconds grace = QUIT_WAIT);

private:
    void _read_events();
    std::optional<QJsonObject> _take(const QString& event);

    const QString _signaling_url;
    const Options _options;
    QTemporaryDir _root;
    QProcess _process;
    QList<QJsonObject> _events;
    QString _device_uuid;
    QString _public_key;
    bool _input_closed = false;
};
