// One installation's remote side, run headless for tests and benchmarks in a process of its own:
// a NetworkController over this process's store, driven by JSON command lines and reporting
// what happens as JSON event lines (see peer_protocol.h). Commands live in a table, so that a
// new one is one add_command call; the controller's signals become events the same way.
#pragma once

#include "remote/network_controller.h"
#include "remote/remote_stream_manager.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>

class RemotePeer : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString signaling_url;
        // Trusted besides the system's roots, for a server with a test CA.
        QString extra_ca_file;
        remote_stream_manager::Timings timings;
    };
    using Command = std::function<void(const QJsonObject& arguments)>;
    using EventSink = std::function<void(const QJsonObject& event)>;

    // The store must be initialised; `sink` receives every event line, in order.
    RemotePeer(const Options& options, EventSink sink, QObject* parent = nullptr);
    ~RemotePeer() override;

    NetworkController& controller() { return *_controller; }
    RemoteStreamManager& streams() { return *_streams; }

    // Starts the network side and reports STARTED.
    void start();
    // Runs one command line; a line that is not a known command is reported, never fatal.
    void handle_line(const QByteArray& line);
    // Registers `name`; a command that throws is reported as COMMAND_FAILED with its message.
    void add_command(const QString& name, Command command);
    void write_event(const QString& name, QJsonObject fields = {});
    // Stops the network side, reports STOPPED and then emits finished(); once only.
    void quit();

signals:
    void finished();

private:
    void _add_pairing_commands();
    void _report_controller_events();
    void _report_paired_devices();
    void _add_library_commands();
    void _add_streaming_commands();
    void _report_stream_events();

    NetworkController* _controller;
    RemoteStreamManager* _streams;
    EventSink _sink;
    QHash<QString, Command> _commands;
    bool _quitting = false;
};
