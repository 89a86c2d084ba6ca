/*
 * Turns calls for pairing and unpairing into coroutines on the network thread, and turns the
 * signalling client's signals into this object's own. A pairing runs in two steps: the peer's key
 * is remembered when its confirmation value is made, and the later approval is stored only if it
 * carries that same key. Approving an incoming request and submitting a code both lead to
 * _expected_keys, which _store_pairing consults. Coroutines are accepted only between start() and
 * stop(), and that span cannot be reopened.
 */
#include "remote/network_controller.h"

#include "core/settings.h"
#include "library/store/database.h"
#include "library/store/device_key.h"
#include "library/store/pairing_audit_logger.h"
#include "remote/pairing_confirmation.h"
#include "remote/remote_log.h"

namespace network_controller {

QString default_signaling_url()
{
    return QStringLiteral(ORVELLA_DEFAULT_SIGNALING_URL);
}

QString resolve_signaling_url(const std::optional<QString>& explicit_url)
{
    // An explicit URL wins even when it is empty. A stored one is trimmed first, so a setting of
    // two spaces counts as absent and gives the default.
    if (explicit_url)
        return *explicit_url;
    const QString stored = database::read_setting(settings::SIGNALING_SERVER_URL).trimmed();
    return stored.isEmpty() ? default_signaling_url() : stored;
}

} // namespace network_controller

// C++ initialises members in the order the class declares them, not the order of this list:
// _signing_key has to precede _public_key, and the UUID, URL and thread have to precede the client
// built from them.
NetworkController::NetworkController(const std::optional<QString>& url,
                                     signaling_client::Options client_options, QObject* parent)
    : QObject(parent)
    , _device_uuid(database::get_or_create_device_uuid())
    , _signing_key(database::get_or_create_device_key().private_key)
    , _public_key(device_key::to_base64url(device_key::public_key_of(_signing_key)))
    , _signaling_url(network_controller::resolve_signaling_url(url))
    , _network_thread(new NetworkThread(this))
    , _signaling_client(new SignalingClient(*_network_thread, _signaling_url, _device_uuid,
                                            database::get_or_create_device_key(),
                                            std::move(client_options), this))
{
    SignalingClient* client = _signaling_client;
    connect(client, &SignalingClient::pairingCodeReceived, this,
            [this](const QString& code, int expires_in) {
                // Kept because the confirmation value for an incoming request is made from the
                // code last shown here.
                _shown_code = code;
                emit pairingCodeReady(code, expires_in);
            });
    connect(client, &SignalingClient::pairRequestIncoming, this,
            &NetworkController::_on_pair_request_incoming);
    connect(client, &SignalingClient::pairPending, this, &NetworkController::_on_pair_pending);
    connect(client, &SignalingClient::pairApproved, this, &NetworkController::_store_pairing);
    connect(client, &SignalingClient::pairDeclined, this, &NetworkController::pairingDeclined);
    connect(client, &SignalingClient::errorReceived, this, &NetworkController::errorOccurred);
    connect(client, &SignalingClient::connectionFailed, this, &NetworkController::errorOccurred);
    connect(client, &SignalingClient::peerOnlineChanged, this,
            &NetworkController::peerOnlineChanged);
    connect(client, &SignalingClient::peerUnpaired, this, &NetworkController::peerUnpaired);
    connect(client, &SignalingClient::connected, this, [this] {
        // Set before the signal, so that a slot calling is_connected() sees the new state.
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
    // Set before the first _schedule, which drops whatever arrives while _started is false. It
    // stays true after stop(), so a later start() does nothing.
    _started = true;
    _network_thread->start();
    _schedule([client = _signaling_client] { return client->run(); });
}

void NetworkController::stop()
{
    if (!_started || _stopped)
        return;
    _stopped = true;
    // Goes straight to the thread because _schedule refuses work once _stopped is set. The wait
    // blocks the caller for at most CLOSE_WAIT, and the thread is stopped whether or not the close
    // finished by then.
    const NetworkThread::TaskHandle closing =
        _network_thread->run_coroutine([client = _signaling_client] { return client->close(); });
    closing.wait_for(CLOSE_WAIT);
    _network_thread->stop();
}

void NetworkController::generate_pairing_code(const QString& device_name)
{
    // The coroutine is created later on the network thread, so the lambda holds its own copy of
    // the name rather than a reference to the argument.
    _schedule([client = _signaling_client, device_name] {
        return client->generate_pairing_code(device_name);
    });
}

void NetworkController::submit_pairing_code(const QString& code, const QString& my_device_name)
{
    // Remembered for _on_pair_pending, which ignores a pending pairing while this is empty and
    // otherwise makes the confirmation value from it.
    _submitted_code = code;
    _schedule([client = _signaling_client, code, my_device_name] {
        return client->pair_request(code, my_device_name);
    });
}

void NetworkController::respond_to_pairing_request(const QString& requester_uuid, bool approved)
{
    // take() removes the entry for either answer, so a declined requester leaves no key behind.
    // For an unknown requester it yields an empty string, which matches no key of the required
    // length, so _refusal turns that approval away.
    const QString key = _requests.take(requester_uuid);
    if (approved)
        _expected_keys.insert(requester_uuid, key);
    _schedule([client = _signaling_client, requester_uuid, approved] {
        return client->pair_response(requester_uuid, approved);
    });
}

void NetworkController::remove_paired_device(const QString& peer_uuid)
{
    // The local row goes first and does not depend on the connection: when the controller is not
    // running, the unpair message is dropped but the device is still removed here.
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

void NetworkController::_on_pair_request_incoming(const QString& requester_uuid,
                                                  const QString& requester_name,
                                                  const QString& requester_public_key)
{
    // Held apart from _expected_keys until the user approves; a request alone does not let a
    // pairing be stored. A repeated request from the same UUID replaces the key.
    _requests.insert(requester_uuid, requester_public_key);
    emit pairingRequestReceived(
        requester_uuid, requester_name,
        pairing_confirmation::value(_shown_code, requester_public_key, _public_key));
}

void NetworkController::_on_pair_pending(const QString& peer_uuid, const QString& peer_name,
                                         const QString& peer_public_key)
{
    // Only a code this device submitted starts a pairing on this side.
    if (_submitted_code.isEmpty())
        return;
    // The requester's key comes first in the confirmation value on both sides: here that is this
    // device's own key, in _on_pair_request_incoming it is the peer's. Swapping the order on one
    // side would give the two devices different inputs.
    _expected_keys.insert(peer_uuid, peer_public_key);
    emit pairingPending(peer_uuid, peer_name,
                        pairing_confirmation::value(_submitted_code, _public_key, peer_public_key));
}

std::optional<QString> NetworkController::_refusal(const QString& peer_uuid,
                                                   const QString& peer_name,
                                                   const QString& peer_public_key) const
{
    // Checked first, so a missing or malformed key is reported as such and not as a mismatch.
    if (device_key::from_base64url(peer_public_key).size() != device_key::PUBLIC_KEY_BYTES)
        return QStringLiteral("The pairing with %1 was not stored: the signalling server did not "
                              "pass on that device's key.")
            .arg(peer_name);
    const auto expected = _expected_keys.constFind(peer_uuid);
    if (expected == _expected_keys.constEnd())
        return QStringLiteral("The pairing with %1 was not stored: no pairing with that device "
                              "was under way.")
            .arg(peer_name);
    // Compares the encoded text, not the decoded bytes, so the approval must repeat the key
    // exactly as it was first received.
    if (*expected != peer_public_key)
        return QStringLiteral("The pairing with %1 was not stored: the key in its approval is not "
                              "the one the confirmation number was made from.")
            .arg(peer_name);
    return std::nullopt;
}

void NetworkController::_store_pairing(const QString& peer_uuid, const QString& peer_name,
                                       const QString& shared_token, const QString& peer_public_key)
{
    const std::optional<QString> refusal = _refusal(peer_uuid, peer_name, peer_public_key);
    // Removed after _refusal has read it and whatever the outcome, so one expected key serves one
    // approval. A second approval for the same peer is refused unless a new pairing step has
    // recorded a key again.
    _expected_keys.remove(peer_uuid);
    if (refusal) {
        qCWarning(lcRemote) << "refused to store the pairing with" << peer_uuid;
        emit errorOccurred(*refusal);
        return;
    }
    try {
        database::add_paired_device(peer_uuid, peer_name, shared_token, peer_public_key);
    } catch (const std::exception& failure) {
        qCWarning(lcRemote) << "could not store the pairing with" << peer_uuid << ":"
                            << failure.what();
        emit errorOccurred(QStringLiteral("Could not store the pairing: %1")
                               .arg(QString::fromUtf8(failure.what())));
        return;
    }
    // Reached only once the row is stored, so neither the audit line nor pairingApproved reports a
    // pairing that failed. The two-argument arg() substitutes in a single pass, so a "%2" inside
    // the first value is not expanded.
    database::get_pairing_audit_logger().info(
        QStringLiteral("pairing completed peer_uuid=%1 peer_name=%2").arg(peer_uuid, peer_name));
    emit pairingApproved(peer_uuid, peer_name);
}
