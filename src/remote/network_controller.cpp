#include "remote/network_controller.h"

#include "core/settings.h"
#include "library/store/database.h"
#include "library/store/pairing_audit_logger.h"
#include "remote/remote_log.h"

namespace network_controller {

QString default_signaling_url()
{
    return QStringLiteral(ORVELLA_DEFAULT_SIGNALING_URL);
}

QString resolve_signaling_url(const std::optional<QString>& explicit_url)
{
    if (explicit_url)
        return *explicit_url;
    const QString stored = database::read_setting(settings::SIGNALING_SERVER_URL).trimmed();
    return stored.isEmpty() ? default_signaling_url() : stored;
}

} // namespace network_controller

NetworkController::NetworkController(const std::optional<QString>& url,
                                     signaling_client::Options client_options, QObject* parent)
    : QObject(parent)
    , _device_uuid(database::get_or_create_device_uuid())
    , _signaling_url(network_controller::resolve_signaling_url(url))
    , _network_thread(new NetworkThread(this))
    , _signaling_client(new SignalingClient(*_network_thread, _signaling_url, _device_uuid,
                                            database::get_or_create_device_key(),
                                            std::move(client_options), this))
{
    SignalingClient* client = _signaling_client;
    connect(client, &SignalingClient::pairingCodeReceived, this,
            &NetworkController::pairingCodeReady);
    connect(client, &SignalingClient::pairRequestIncoming, this,
            &NetworkController::pairingRequestReceived);
    connect(client, &SignalingClient::pairApproved, this, &NetworkController::_store_pairing);
    connect(client, &SignalingClient::pairDeclined, this, &NetworkController::pairingDeclined);
    connect(client, &SignalingClient::errorReceived, this, &NetworkController::errorOccurred);
    connect(client, &SignalingClient::connectionFailed, this, &NetworkController::errorOccurred);
    connect(client, &SignalingClient::peerOnlineChanged, this,
            &NetworkController::peerOnlineChanged);
    connect(client, &SignalingClient::peerUnpaired, this, &NetworkController::peerUnpaired);
    connect(client, &SignalingClient::connected, this, [this] {
        _connected = true;
        emit connectionStateChanged(true);
    });
    connect(client, &SignalingClient::disconnected, this, [this] {
        _connected = false;
        emit connectionStateChanged(false);
    });
}

NetworkController::~NetworkController()
{
    // The client's coroutines must be gone before the client is.
    stop();
}

void NetworkController::start()
{
    if (_started)
        return;
    _started = true;
    _network_thread->start();
    _schedule([client = _signaling_client] { return client->run(); });
}

void NetworkController::stop()
{
    if (!_started || _stopped)
        return;
    _stopped = true;
    const NetworkThread::TaskHandle closing =
        _network_thread->run_coroutine([client = _signaling_client] { return client->close(); });
    closing.wait_for(CLOSE_WAIT);
    _network_thread->stop();
}

void NetworkController::generate_pairing_code(const QString& device_name)
{
    _schedule([client = _signaling_client, device_name] {
        return client->generate_pairing_code(device_name);
    });
}

void NetworkController::submit_pairing_code(const QString& code, const QString& my_device_name)
{
    _schedule([client = _signaling_client, code, my_device_name] {
        return client->pair_request(code, my_device_name);
    });
}

void NetworkController::respond_to_pairing_request(const QString& requester_uuid, bool approved)
{
    _schedule([client = _signaling_client, requester_uuid, approved] {
        return client->pair_response(requester_uuid, approved);
    });
}

void NetworkController::remove_paired_device(const QString& peer_uuid)
{
    database::remove_paired_device(peer_uuid);
    _schedule([client = _signaling_client, peer_uuid] { return client->unpair(peer_uuid); });
}

void NetworkController::_schedule(NetworkThread::Coroutine coroutine)
{
    // Nothing goes onto the loop before it runs or after it has stopped.
    if (!_started || _stopped)
        return;
    _network_thread->run_coroutine(std::move(coroutine));
}

void NetworkController::_store_pairing(const QString& peer_uuid, const QString& peer_name,
                                       const QString& shared_token)
{
    try {
        database::add_paired_device(peer_uuid, peer_name, shared_token);
    } catch (const std::exception& failure) {
        qCWarning(lcRemote) << "could not store the pairing with" << peer_uuid << ":"
                            << failure.what();
        emit errorOccurred(QStringLiteral("Could not store the pairing: %1")
                               .arg(QString::fromUtf8(failure.what())));
        return;
    }
    database::get_pairing_audit_logger().info(
        QStringLiteral("pairing completed peer_uuid=%1 peer_name=%2").arg(peer_uuid, peer_name));
    emit pairingApproved(peer_uuid, peer_name);
}
