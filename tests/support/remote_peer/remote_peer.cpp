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

QJsonObject described(const database::PairedDevice& device)
{
    return {{field::UUID, device.peer_device_uuid},
            {field::NAME, device.peer_device_name.value_or(QString())},
            {field::TOKEN_STORED, !device.shared_token.isEmpty()},
            {field::TOKEN_SHA256, token_digest(device.shared_token)},
            {field::LISTENER_ONLY, device.is_listener_only != 0}};
}

} // namespace

namespace {

signaling_client::Options client_options(const RemotePeer::Options& options)
{
    signaling_client::Options client;
    client.extra_ca_file = options.extra_ca_file;
    return client;
}

} // namespace

RemotePeer::RemotePeer(const Options& options, EventSink sink, QObject* parent)
    : QObject(parent)
    , _controller(new NetworkController(options.signaling_url, client_options(options), this))
    , _sink(std::move(sink))
{
    _add_pairing_commands();
    _report_controller_events();
}

RemotePeer::~RemotePeer() = default;

void RemotePeer::start()
{
    _controller->start();
    write_event(event::STARTED, {{field::DEVICE_UUID, _controller->device_uuid()},
                                 {field::SIGNALING_URL, _controller->signaling_url()}});
}

void RemotePeer::add_command(const QString& name, Command command)
{
    _commands.insert(name, std::move(command));
}

void RemotePeer::handle_line(const QByteArray& line)
{
    if (line.trimmed().isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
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
    try {
        (*command)(arguments);
    } catch (const std::exception& failure) {
        failed(QString::fromUtf8(failure.what()));
    }
}

void RemotePeer::write_event(const QString& name, QJsonObject fields)
{
    fields.insert(field::EVENT, name);
    _sink(fields);
}

void RemotePeer::quit()
{
    if (_quitting)
        return;
    _quitting = true;
    _controller->stop();
    write_event(event::STOPPED);
    emit finished();
}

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
            [this](const QString& uuid, const QString& name) {
                write_event(event::REQUEST_RECEIVED,
                            {{field::REQUESTER_UUID, uuid}, {field::REQUESTER_NAME, name}});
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

void RemotePeer::_report_paired_devices()
{
    QJsonArray devices;
    for (const database::PairedDevice& device : database::get_paired_devices())
        devices.append(described(device));
    write_event(event::PAIRED_DEVICES, {{field::DEVICES, devices}});
}
