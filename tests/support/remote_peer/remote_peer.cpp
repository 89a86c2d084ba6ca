/*
 * Turns command lines into calls on the network controller, the stream manager and the store, and
 * turns their signals back into event lines. The constructor fills a table of handlers by command
 * name and connects the signals; handle_line then looks up and runs one handler per line. Handlers
 * check their arguments by throwing, which handle_line reports as a failed command. Every event,
 * whether an answer or a signal, leaves through write_event and the sink given at construction.
 * Signals are connected before start(), so nothing the controller emits while starting is missed.
 */
#include "remote_peer.h"

#include "library/store/database.h"
#include "peer_protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <stdexcept>

using namespace peer_protocol;

namespace {

// A command whose arguments are incomplete fails as a whole rather than sending half a message.
class BadArguments : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A missing key yields an undefined QJsonValue, which is not a string either, so one check covers
// both an absent argument and one of the wrong type. An empty string passes.
QString required_text(const QJsonObject& arguments, const QString& name)
{
    const QJsonValue value = arguments.value(name);
    if (!value.isString())
        throw BadArguments("\"" + name.toStdString() + "\" must be a string");
    return value.toString();
}

bool required_bool(const QJsonObject& arguments, const QString& name)
{
    const QJsonValue value = arguments.value(name);
    if (!value.isBool())
        throw BadArguments("\"" + name.toStdString() + "\" must be true or false");
    return value.toBool();
}

// JSON has a single number type, so isDouble() holds for whole numbers as well. toInteger() reads
// the value as 64 bits, where going through a double would round ids above 2^53.
qint64 required_integer(const QJsonObject& arguments, const QString& name)
{
    const QJsonValue value = arguments.value(name);
    if (!value.isDouble())
        throw BadArguments("\"" + name.toStdString() + "\" must be a number");
    return value.toInteger();
}

// The token is reduced to whether it is stored and its digest, so it never reaches stdout. A
// device without a name or public key still gets both fields, as empty text, and the store's
// numeric flags become JSON booleans.
QJsonObject described(const database::PairedDevice& device)
{
    return {{field::UUID, device.peer_device_uuid},
            {field::NAME, device.peer_device_name.value_or(QString())},
            {field::TOKEN_STORED, !device.shared_token.isEmpty()},
            {field::TOKEN_SHA256, token_digest(device.shared_token)},
            {field::LISTENER_ONLY, device.is_listener_only != 0},
            {field::MAY_CHANGE_LIBRARY, device.may_change_library != 0},
            {field::PUBLIC_KEY, device.peer_public_key.value_or(QString())}};
}

} // namespace

namespace {

// Only the extra certificates are passed on; the client's other options keep their defaults. The
// session timings go to the stream manager instead.
signaling_client::Options client_options(const RemotePeer::Options& options)
{
    signaling_client::Options client;
    client.extra_ca_file = options.extra_ca_file;
    return client;
}

} // namespace

// The stream manager is built on a reference to the controller, so the controller has to exist
// first. Both are children of this object, which owns them through QObject's parent relation.
RemotePeer::RemotePeer(const Options& options, EventSink sink, QObject* parent)
    : QObject(parent)
    , _controller(new NetworkController(options.signaling_url, client_options(options), this))
    , _streams(new RemoteStreamManager(*_controller, options.timings, this))
    , _sink(std::move(sink))
{
    _add_pairing_commands();
    _add_library_commands();
    _add_streaming_commands();
    _report_controller_events();
    _report_stream_events();
}

RemotePeer::~RemotePeer() = default;

void RemotePeer::start()
{
    _controller->start();
    // Read after the controller's start, so the driver learns the identity and address the
    // controller holds once it is running.
    write_event(event::STARTED, {{field::DEVICE_UUID, _controller->device_uuid()},
                                 {field::SIGNALING_URL, _controller->signaling_url()},
                                 {field::PUBLIC_KEY, _controller->public_key()}});
}

void RemotePeer::add_command(const QString& name, Command command)
{
    _commands.insert(name, std::move(command));
}

// Runs one command line; a blank line is ignored without an answer. For example, {"cmd":
// "request_play", "peer_uuid": "a"} finds its handler, required_integer throws for the absent
// track_id before request_play is called, and the driver gets command_failed with that cmd and the
// message "track_id" must be a number.
void RemotePeer::handle_line(const QByteArray& line)
{
    if (line.trimmed().isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // For text that is not a JSON object this is an empty object, so the name is empty too and
    // `failed` can be used before the check below.
    const QJsonObject arguments = document.object();
    const QString name = arguments.value(field::CMD).toString();
    const auto failed = [&](const QString& message) {
        write_event(event::COMMAND_FAILED, {{field::CMD, name}, {field::MESSAGE, message}});
    };
    if (!document.isObject()) {
        failed(QStringLiteral("not a JSON object: ") + QString::fromUtf8(line));
        return;
    }
    const auto command = _commands.constFind(name);
    if (command == _commands.cend()) {
        failed(QStringLiteral("unknown command"));
        return;
    }
    // This runs as a slot of the stdin reader, and an exception must not escape into Qt's event
    // loop. Errors derived from std::exception that the store or network calls throw are answered
    // in the same way as bad arguments.
    try {
        (*command)(arguments);
    } catch (const std::exception& failure) {
        failed(QString::fromUtf8(failure.what()));
    }
}

// The fields are taken by value so that the event's name can be added to the caller's set before
// it is handed over.
void RemotePeer::write_event(const QString& name, QJsonObject fields)
{
    fields.insert(field::EVENT, name);
    _sink(fields);
}

// Reached both by the quit command and by the end of stdin, so a driver that sends quit and then
// closes the pipe gets here twice; the flag lets only the first call through.
void RemotePeer::quit()
{
    if (_quitting)
        return;
    _quitting = true;
    // Sessions are stopped while the controller they were built on is still running. The stopped
    // event follows both calls, so that events emitted during the shutdown come before it.
    _streams->stop_all();
    _controller->stop();
    write_event(event::STOPPED);
    emit finished();
}

// None of these handlers writes a done event. The first three only hand the request to the
// controller, whose outcome arrives through the signals connected in _report_controller_events.
void RemotePeer::_add_pairing_commands()
{
    NetworkController* controller = _controller;
    add_command(command::GENERATE_CODE, [controller](const QJsonObject& arguments) {
        controller->generate_pairing_code(required_text(arguments, field::NAME));
    });
    add_command(command::SUBMIT_CODE, [controller](const QJsonObject& arguments) {
        controller->submit_pairing_code(required_text(arguments, field::CODE),
                                        required_text(arguments, field::NAME));
    });
    add_command(command::RESPOND, [controller](const QJsonObject& arguments) {
        controller->respond_to_pairing_request(required_text(arguments, field::REQUESTER_UUID),
                                               required_bool(arguments, field::APPROVED));
    });
    add_command(command::PAIRED_DEVICES, [this](const QJsonObject&) { _report_paired_devices(); });
    add_command(command::QUIT, [this](const QJsonObject&) { quit(); });
}

// Requests from another device carry requester_* fields, while the states of a pairing with a peer
// carry peer_* fields. With `this` as context, each connection ends with this object.
void RemotePeer::_report_controller_events()
{
    NetworkController* controller = _controller;
    connect(controller, &NetworkController::connectionStateChanged, this,
            [this](bool up) { write_event(up ? event::CONNECTED : event::DISCONNECTED); });
    connect(
        controller, &NetworkController::pairingCodeReady, this,
        [this](const QString& code, int expires_in) {
            write_event(event::CODE_READY, {{field::CODE, code}, {field::EXPIRES_IN, expires_in}});
        });
    connect(controller, &NetworkController::pairingRequestReceived, this,
            [this](const QString& uuid, const QString& name, const QString& confirmation) {
                write_event(event::REQUEST_RECEIVED, {{field::REQUESTER_UUID, uuid},
                                                      {field::REQUESTER_NAME, name},
                                                      {field::CONFIRMATION, confirmation}});
            });
    connect(controller, &NetworkController::pairingPending, this,
            [this](const QString& uuid, const QString& name, const QString& confirmation) {
                write_event(event::PENDING, {{field::PEER_UUID, uuid},
                                             {field::PEER_NAME, name},
                                             {field::CONFIRMATION, confirmation}});
            });
    connect(controller, &NetworkController::pairingApproved, this,
            [this](const QString& uuid, const QString& name) {
                write_event(event::APPROVED, {{field::PEER_UUID, uuid}, {field::PEER_NAME, name}});
            });
    connect(controller, &NetworkController::pairingDeclined, this, [this](const QString& uuid) {
        write_event(event::DECLINED, {{field::PEER_UUID, uuid}});
    });
    connect(controller, &NetworkController::errorOccurred, this, [this](const QString& message) {
        write_event(event::ERROR_MESSAGE, {{field::MESSAGE, message}});
    });
}

// Reads the store afresh on each call, so a device removed by an earlier command no longer
// appears. With no pairings the event is still written, with an empty list.
void RemotePeer::_report_paired_devices()
{
    QJsonArray devices;
    for (const database::PairedDevice& device : database::get_paired_devices())
        devices.append(described(device));
    write_event(event::PAIRED_DEVICES, {{field::DEVICES, devices}});
}

void RemotePeer::_add_library_commands()
{
    // Called after the store call has returned. If that call or an argument check throws, done is
    // skipped and handle_line writes command_failed, so each library command gets one answer or
    // the other.
    const auto done = [this](const QString& command) {
        write_event(event::DONE, {{field::CMD, command}});
    };
    add_command(command::ADD_TRACKS, [done](const QJsonObject& arguments) {
        QList<database::ScannedTrack> records;
        // Each record keeps the key names of its JSON object, so the driver must use the names the
        // store expects. All records go to the store in a single call.
        for (const QJsonValue& track : arguments.value(field::TRACKS).toArray())
            records.append(track.toObject().toVariantMap());
        database::insert_tracks(records);
        done(command::ADD_TRACKS);
    });
    add_command(command::SET_SETTING, [done](const QJsonObject& arguments) {
        database::set_setting(required_text(arguments, field::KEY),
                              required_text(arguments, field::VALUE));
        done(command::SET_SETTING);
    });
    // The new state of the flag travels in the "approved" field, not in "listener_only", which is
    // used in the device list.
    add_command(command::SET_LISTENER_ONLY, [done](const QJsonObject& arguments) {
        database::set_device_listener_only(required_text(arguments, field::UUID),
                                           required_bool(arguments, field::APPROVED));
        done(command::SET_LISTENER_ONLY);
    });
    add_command(command::REMOVE_DEVICE, [done](const QJsonObject& arguments) {
        database::remove_paired_device(required_text(arguments, field::UUID));
        done(command::REMOVE_DEVICE);
    });
}

void RemotePeer::_add_streaming_commands()
{
    RemoteStreamManager* streams = _streams;
    add_command(command::START_AUTO_CONNECT,
                [streams](const QJsonObject&) { streams->start_auto_connect(); });
    add_command(command::CONNECT_TO_HOST, [streams](const QJsonObject& arguments) {
        streams->connect_to_host(required_text(arguments, field::PEER_UUID));
    });
    // The filter is optional: without it the query is sent with an empty text, whereas a missing
    // peer_uuid fails the command.
    add_command(command::SEND_QUERY, [streams](const QJsonObject& arguments) {
        streams->send_query(required_text(arguments, field::PEER_UUID),
                            arguments.value(field::FILTER_TEXT).toString());
    });
    add_command(command::REQUEST_PLAY, [streams](const QJsonObject& arguments) {
        streams->request_play(required_text(arguments, field::PEER_UUID),
                              required_integer(arguments, field::TRACK_ID));
    });
    add_command(command::RELEASE_TRACK, [streams](const QJsonObject& arguments) {
        streams->release_remote_track(required_text(arguments, field::PEER_UUID),
                                      required_integer(arguments, field::TRACK_ID));
    });
}

void RemotePeer::_report_stream_events()
{
    RemoteStreamManager* streams = _streams;
    connect(streams, &RemoteStreamManager::connected, this, [this](const QString& peer) {
        write_event(event::PEER_CONNECTED, {{field::PEER_UUID, peer}});
    });
    connect(streams, &RemoteStreamManager::disconnected, this, [this](const QString& peer) {
        write_event(event::PEER_DISCONNECTED, {{field::PEER_UUID, peer}});
    });
    connect(streams, &RemoteStreamManager::queryResultReceived, this,
            [this](const QString& peer, const QList<QVariantMap>& rows) {
                // Only the ids are passed on: rows with ids 7 and 12 give "rows": [7, 12]. An
                // empty result still produces an event, so a driver waiting for the answer is not
                // left hanging.
                QJsonArray ids;
                for (const QVariantMap& row : rows)
                    ids.append(row.value(QStringLiteral("id")).toLongLong());
                write_event(event::QUERY_RESULT, {{field::PEER_UUID, peer}, {field::ROWS, ids}});
            });
    // Builds the slot for both track signals, which differ only in the event name. The name is
    // copied into the returned lambda because that outlives this call. The path is looked up when
    // the signal fires, and is empty text if the manager has none for the track.
    const auto track_event = [this, streams](const QString& name) {
        return [this, streams, name](const QString& peer, qint64 track_id) {
            write_event(name, {{field::PEER_UUID, peer},
                               {field::TRACK_ID, track_id},
                               {field::TEMP_PATH,
                                streams->get_temp_path(peer, track_id).value_or(QString())}});
        };
    };
    connect(streams, &RemoteStreamManager::trackBufferReady, this,
            track_event(event::BUFFER_READY));
    connect(streams, &RemoteStreamManager::trackDownloadComplete, this,
            track_event(event::DOWNLOAD_COMPLETE));
    // Kept apart from the controller's "error" event, so the driver can tell a session's failure
    // from a message of the signalling side.
    connect(streams, &RemoteStreamManager::errorOccurred, this, [this](const QString& message) {
        write_event(event::REMOTE_ERROR, {{field::MESSAGE, message}});
    });
}
