/*
 * Keeps one current WebRTC session per paired peer, with the requests and incoming files that
 * travel over it. A session starts with a dial or an accepted offer; both go through
 * _replace_session, which clears the peer's old state, and pass the slow steps to the network
 * thread through _run. The tables are used on this object's thread, and coroutines get copies of
 * what they need. Two timers ping connected peers, drop silent ones and dial again after a growing
 * delay. Store writes go to a single worker, which the destructor waits for.
 */
#include "remote/remote_stream_manager.h"

#include "library/store/database.h"
#include "library/store/pairing_audit_logger.h"
#include "remote/network_controller.h"
#include "remote/remote_log.h"
#include "remote/signal_signature.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <chrono>

namespace asio = boost::asio;
namespace protocol = data_channel_protocol;
using remote_stream_manager::monotonic_now;
using remote_stream_manager::Timings;

namespace {

using signaling_protocol::signal_payload::ANSWER;
using signaling_protocol::signal_payload::KIND;
using signaling_protocol::signal_payload::OFFER;
using signaling_protocol::signal_payload::SDP;
using signaling_protocol::signal_payload::TYPE;

void audit(const QString& text)
{
    database::get_pairing_audit_logger().info(text);
}

// A guard that, once its last copy is gone on whichever thread, runs `function` on the GUI
// thread while `receiver` still exists: for the end of a step on the network thread, however it
// ends (finished, failed, or dropped with a closed loop).
std::shared_ptr<void> when_released(QObject* receiver, std::function<void()> function)
{
    const QPointer<QObject> alive(receiver);
    // A shared_ptr built from a null pointer and a deleter still runs the deleter when its last
    // copy goes, so no object has to be allocated just to be guarded.
    return std::shared_ptr<void>(nullptr, [alive, function = std::move(function)](void*) {
        // The call is posted to the application object, because the receiver may be gone by now.
        // Whether it still exists is tested inside the posted call, on the GUI thread, and not on
        // the thread that dropped the guard.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, function] {
                if (alive)
                    function();
            },
            Qt::QueuedConnection);
    });
}

} // namespace

double remote_stream_manager::monotonic_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QString remote_stream_manager::pair_again_text(const QString& device_name)
{
    return QStringLiteral("Pair %1 again: it was paired before devices proved to each other who "
                          "they are, so it is not trusted until then.")
        .arg(device_name);
}

RemoteStreamManager::RemoteStreamManager(NetworkController& controller, Timings timings,
                                         QObject* parent)
    : QObject(parent)
    , _controller(controller)
    , _timings(timings)
    , _offer_gate(timings.offers)
    , _host_requests(
          [this](const QString& peer, const PreparedReply& reply, std::function<void()> done) {
              _deliver_host_reply(peer, reply, std::move(done));
          },
          [this](const QString& peer, const QByteArray& error_text) {
              _refuse_host_request(peer, error_text);
          })
{
    qRegisterMetaType<QList<QVariantMap>>();
    qRegisterMetaType<QList<remote_stream_manager::DistinctValue>>();
    // One writer, so that the store's writes keep their order.
    _store_writes.setMaxThreadCount(1);
    _store_writes.setExpiryTimeout(host_request_queue::WORKER_EXPIRY_MS);
    qRegisterMetaType<QList<remote_stream_manager::RemotePlaylist>>();
    _retry_timer.setInterval(_timings.retry_interval);
    connect(&_retry_timer, &QTimer::timeout, this, &RemoteStreamManager::_retry_step);
    _transfer_heartbeat_timer.setInterval(_timings.transfer_heartbeat_interval);
    connect(&_transfer_heartbeat_timer, &QTimer::timeout, this,
            &RemoteStreamManager::_transfer_heartbeat_step);
    _transfer_heartbeat_timer.start();
    connect(&_controller.signaling_client(), &SignalingClient::signalReceived, this,
            &RemoteStreamManager::_on_signal);
    connect(&_controller, &NetworkController::peerOnlineChanged, this,
            &RemoteStreamManager::_on_peer_online_changed);
    connect(&_controller, &NetworkController::peerUnpaired, this,
            &RemoteStreamManager::_on_peer_unpaired);
    // Lifts the mark that forget_peer sets. Without this, connect_to_host would go on refusing a
    // device that was paired again while the program runs.
    connect(&_controller, &NetworkController::pairingApproved, this,
            [this](const QString& peer_uuid) { _unpaired.remove(peer_uuid); });
}

RemoteStreamManager::~RemoteStreamManager()
{
    if (!_stopped)
        stop_all();
    // A queued write may still use this object to post its result, so the worker has to finish
    // before the members are destroyed.
    _store_writes.waitForDone();
}

// ---- Auto-connect and the retry step ---------------------------------------------------------

void RemoteStreamManager::start_auto_connect()
{
    // The flag is set before the step, which returns at once while it is false. The direct call
    // dials now instead of one timer interval later.
    _auto_connect_enabled = true;
    _retry_step();
    _retry_timer.start();
}

void RemoteStreamManager::stop_auto_connect()
{
    _auto_connect_enabled = false;
    _retry_timer.stop();
}

void RemoteStreamManager::_retry_step()
{
    if (!_auto_connect_enabled)
        return;
    const double now = monotonic_now();
    QList<database::PairedDevice> devices;
    try {
        devices = database::get_paired_devices();
    } catch (const std::exception& error) {
        qCWarning(lcRemote) << "Paired devices could not be read:" << error.what();
        return;
    }
    for (const database::PairedDevice& device : devices) {
        const QString& peer = device.peer_device_uuid;
        if (is_connected(peer)) {
            _send_json(peer, protocol::ping());
            // The answer to the ping just sent can count only at a later step; this test looks at
            // what was heard before. _on_channel_open stamps the time too, so a new connection has
            // a starting point before its first pong.
            if (now - _last_pong_at.value(peer, 0) > _timings.heartbeat_timeout_s)
                _lose_peer(peer, QStringLiteral("heartbeat_timeout"));
            continue;
        }
        // A listener-only device is not dialled from here; its connection has to come from its own
        // offer. A peer in _unpaired may still have its row in the store, so the row alone does
        // not allow a dial.
        if (device.is_listener_only != 0 || _unpaired.contains(peer))
            continue;
        // A session that has not opened within the handshake time-out falls through, and
        // connect_to_host then replaces it. This is also how a negotiation that failed without a
        // report gets its next try.
        if (_sessions.contains(peer) &&
            now - _session_started_at.value(peer, 0) < _timings.handshake_timeout_s)
            continue; // still negotiating
        if (now < _next_attempt_at.value(peer, 0))
            continue;
        // The next attempt is booked before the outcome of this one is known, so a failed dial
        // needs no handling of its own. A channel that opens clears the booking. It also comes
        // first because connect_to_host can throw when it reads the store.
        _schedule_backoff(peer, now);
        connect_to_host(peer);
    }
}

void RemoteStreamManager::_transfer_heartbeat_step()
{
    // Peers with a track on its way: the chunks themselves show the peer alive, and a ping
    // makes it answer when no chunk is due (a request not yet answered, a throttled send).
    QSet<QString> fetching(_awaiting_file.keyBegin(), _awaiting_file.keyEnd());
    for (auto it = _transfers.keyBegin(); it != _transfers.keyEnd(); ++it)
        fetching.insert(*it);
    // Forgetting peers that have stopped fetching or lost their connection gives the next fetch a
    // fresh start time, instead of one left over from an earlier track.
    _quick_heartbeat_since.removeIf([&](const auto& entry) {
        return !fetching.contains(entry.key()) || !is_connected(entry.key());
    });
    const double now = monotonic_now();
    // The set holds copies of the keys, so _lose_peer may remove entries from _awaiting_file and
    // _transfers while this loop runs.
    for (const QString& peer : std::as_const(fetching)) {
        if (!is_connected(peer))
            continue;
        if (!_quick_heartbeat_since.contains(peer))
            _quick_heartbeat_since.insert(peer, now);
        const double since = _quick_heartbeat_since.value(peer);
        _send_json(peer, protocol::ping());
        // Silence counts from the later of the two times. If the last pong came at 70 s, the fetch
        // began at 100 s and the time-out is 8 s, the peer is lost after 108 s and not at once:
        // before the fetch it was pinged only at the slower pace of the retry step.
        const double heard = std::max(since, _last_pong_at.value(peer, 0));
        if (now - heard > _timings.transfer_heartbeat_timeout_s)
            _lose_peer(peer, QStringLiteral("heartbeat_timeout"));
    }
}

void RemoteStreamManager::_lose_peer(const QString& peer_uuid, const QString& reason)
{
    // The session leaves the table before the signal goes out, so a slot that asks is_connected
    // already gets false. The back-off comes last and delays the next automatic dial.
    _close_session(peer_uuid);
    _log_disconnected(peer_uuid, reason);
    emit disconnected(peer_uuid);
    _schedule_backoff(peer_uuid, monotonic_now());
}

void RemoteStreamManager::_on_peer_online_changed(const QString& peer_uuid, bool online)
{
    if (_stopped)
        return;
    if (!online) {
        // The server saw its connection drop: no session with it can still be alive.
        if (_sessions.contains(peer_uuid))
            _lose_peer(peer_uuid, QStringLiteral("peer_offline"));
        return;
    }
    // Back on the server: worth a dial now rather than when the back-off allows.
    _clear_backoff(peer_uuid);
    if (!_auto_connect_enabled || is_connected(peer_uuid))
        return;
    // Stays empty when the read fails, so nothing is dialled here; the retry step reads the
    // devices again at its next turn.
    std::optional<database::PairedDevice> device;
    try {
        device = database::get_paired_device(peer_uuid);
    } catch (const std::exception& error) {
        qCWarning(lcRemote) << "Paired device could not be read:" << error.what();
    }
    if (device && device->is_listener_only == 0)
        connect_to_host(peer_uuid);
}

void RemoteStreamManager::_clear_backoff(const QString& peer_uuid)
{
    _backoff_seconds.remove(peer_uuid);
    _next_attempt_at.remove(peer_uuid);
}

void RemoteStreamManager::_schedule_backoff(const QString& peer_uuid, double now)
{
    // With a base of 5 s and a cap of 60 s, successive calls wait 5, 10, 20, 40, 60 and then 60 s
    // again. The stored value is the delay for the next call, so removing it in _clear_backoff
    // starts again at the base.
    const double delay = _backoff_seconds.value(peer_uuid, _timings.backoff_base_s);
    _next_attempt_at[peer_uuid] = now + delay;
    _backoff_seconds[peer_uuid] = std::min(2 * delay, _timings.backoff_cap_s);
}

// ---- Sessions --------------------------------------------------------------------------------

bool RemoteStreamManager::is_connected(const QString& peer_uuid) const
{
    const SessionPtr session = _sessions.value(peer_uuid);
    return session && session->is_open();
}

bool RemoteStreamManager::is_session_active(const QString& peer_uuid) const
{
    // True from the start of the negotiation, whereas is_connected waits for the session to be
    // open.
    return _sessions.contains(peer_uuid);
}

void RemoteStreamManager::connect_to_host(const QString& peer_uuid)
{
    if (_stopped)
        return;
    const auto device = database::get_paired_device(peer_uuid);
    if (!device || _unpaired.contains(peer_uuid)) {
        emit errorOccurred(remote_stream_manager::NOT_PAIRED_TEXT);
        return;
    }
    // Without the peer's stored key its answer could not be verified, so the dial would lead
    // nowhere. The user is asked to pair again instead.
    if (!device->peer_public_key) {
        _ask_to_pair_again(*device);
        return;
    }
    const QString token = device->shared_token;
    // The old session is taken out first, because _replace_session puts the new one under the same
    // key. The coroutine below then holds the last table reference and closes it.
    const SessionPtr old_session = _sessions.take(peer_uuid);
    const SessionPtr session = _replace_session(peer_uuid);
    session->create_data_channel(webrtc_session::DEFAULT_CHANNEL_LABEL);
    // The address is kept only to be compared in _on_answer, never to be followed, so it does not
    // keep the session alive.
    _awaiting_answer[peer_uuid] = session.get();

    SignalingClient* signaling = &_controller.signaling_client();
    const QString own_uuid = _controller.device_uuid();
    const QByteArray key = _controller.signing_key();
    // The token, ids and key are read here and captured by value, so the coroutine does not touch
    // this object or its tables from the network thread.
    _run([old_session, session, signaling, peer_uuid, token, own_uuid,
          key]() -> asio::awaitable<void> {
        // The old connection is closed before the new offer is made. If closing throws, the
        // coroutine ends without sending an offer, and the retry step has to try again.
        if (old_session)
            co_await old_session->close();
        const QJsonObject offer = co_await session->create_offer();
        co_await signaling->send_signal(
            peer_uuid, token, signal_signature::signed_payload(offer, own_uuid, peer_uuid, key));
    });
}

RemoteStreamManager::SessionPtr RemoteStreamManager::_replace_session(const QString& peer_uuid)
{
    // Messages, partial replies and transfers belong to the connection they began on, so none of
    // them is carried over to the new session.
    _pending.remove(peer_uuid);
    _query_buffers.drop_peer(peer_uuid);
    _end_current_transfer(peer_uuid);
    _host_requests.drop_peer(peer_uuid);

    const auto ice_servers =
        webrtc_session::build_ice_servers(_controller.signaling_client().get_turn_credentials());
    // Deleted on this thread once the last coroutine holding it (a close, a file send) is done.
    const SessionPtr session(
        new WebRTCSession(_controller.network_thread(), peer_uuid, ice_servers),
        [](WebRTCSession* doomed) { doomed->deleteLater(); });
    WebRTCSession* raw = session.get();
    // The slots capture the peer id or the raw pointer. A SessionPtr stored in the session's own
    // connections would keep the session alive for good.
    connect(raw, &WebRTCSession::connectionStateChanged, this,
            [this, peer_uuid](const QString& state) { _on_connection_state(peer_uuid, state); });
    connect(raw, &WebRTCSession::dataMessageReceived, this,
            [this, peer_uuid](const webrtc_peer::DataMessage& message) {
                _on_message(peer_uuid, message);
            });
    connect(raw, &WebRTCSession::dataChannelOpen, this,
            [this, peer_uuid, raw] { _on_channel_open(peer_uuid, raw); });
    _sessions.insert(peer_uuid, session);
    _pending.insert(peer_uuid, {});
    // The handshake time-out in _retry_step counts from here, for sessions started by an offer as
    // well as by a dial.
    _session_started_at[peer_uuid] = monotonic_now();
    return session;
}

void RemoteStreamManager::reconnect_now(const QString& peer_uuid)
{
    // connect_to_host does not look at the back-off itself; clearing it makes the delay after this
    // attempt start from the base again.
    _clear_backoff(peer_uuid);
    connect_to_host(peer_uuid);
}

void RemoteStreamManager::forget_peer(const QString& peer_uuid)
{
    if (_sessions.contains(peer_uuid)) {
        _close_session(peer_uuid);
        _log_disconnected(peer_uuid, QStringLiteral("unpaired"));
        emit disconnected(peer_uuid);
    }
    _clear_backoff(peer_uuid);
    // Blocks new dials even while the device's row is still in the store, as it is when
    // _on_peer_unpaired calls this before the worker removes the row.
    _unpaired.insert(peer_uuid);
    emit peerRemoved(peer_uuid);
}

void RemoteStreamManager::_on_peer_unpaired(const QString& peer_uuid)
{
    // A notice about a device not paired here (removed here already) says nothing.
    bool known = _sessions.contains(peer_uuid);
    try {
        known = known || database::get_paired_device(peer_uuid).has_value();
    } catch (const std::exception& error) {
        qCWarning(lcRemote) << "Paired device could not be read:" << error.what();
        known = true; // the session and the view are still ended
    }
    if (!known)
        return;
    // The session ends and the views say so first, while the device's name can still be read.
    forget_peer(peer_uuid);
    _store_writes.start([this, peer_uuid] {
        try {
            // Read again on the worker, since the row may have gone while this write was queued.
            // In that case there is nothing to record or announce. The name is needed for the
            // audit line and cannot be read after the removal.
            const std::optional<database::PairedDevice> device =
                database::get_paired_device(peer_uuid);
            if (!device)
                return;
            database::remove_paired_device(peer_uuid);
            // Written after the removal, so a removal that throws leaves no entry claiming that it
            // happened.
            audit(QStringLiteral(
                      "paired device removed peer_uuid=%1 peer_name=%2 reason=unpaired_by_peer")
                      .arg(peer_uuid, device->peer_device_name.value_or(QString())));
        } catch (const std::exception& error) {
            qCWarning(lcRemote) << "Unpaired device not removed:" << error.what();
            return;
        }
        // Queued to this object: dropped if it is gone (its destructor waits for this worker).
        QMetaObject::invokeMethod(
            this, [this, peer_uuid] { emit pairedDeviceDeleted(peer_uuid); }, Qt::QueuedConnection);
    });
}

void RemoteStreamManager::disconnect_from_host(const QString& peer_uuid)
{
    // Also works without a session: the clean-up finds nothing, but the audit line and the signal
    // still go out. Unlike _lose_peer, it sets no back-off.
    _close_session(peer_uuid);
    _log_disconnected(peer_uuid, QStringLiteral("user_initiated"));
    emit disconnected(peer_uuid);
}

void RemoteStreamManager::_close_session(const QString& peer_uuid)
{
    _host_requests.drop_peer(peer_uuid);
    // The session is out of the table at once, though closing it takes time on the network thread.
    // The coroutine's copy keeps it alive until then.
    if (const SessionPtr session = _sessions.take(peer_uuid))
        _run([session]() -> asio::awaitable<void> { co_await session->close(); });
    _awaiting_answer.remove(peer_uuid);
    _pending.remove(peer_uuid);
    _query_buffers.drop_peer(peer_uuid);
    _end_current_transfer(peer_uuid);
}

void RemoteStreamManager::_end_current_transfer(const QString& peer_uuid)
{
    // The file stays registered for its readers until playback releases it.
    if (const auto transfer = _transfers.take(peer_uuid))
        transfer->abandon();
    // Together with the transfer removed above, this takes the peer out of the quick heartbeat,
    // which goes by these two tables.
    _awaiting_file.remove(peer_uuid);
    _end_buffering(peer_uuid);
}

void RemoteStreamManager::stop_all()
{
    stop_auto_connect();
    // Set before the sessions are closed, so that a dial, an offer or a peer coming online in the
    // meantime cannot start a new one.
    _stopped = true;
    _host_requests.stop();
    _transfer_heartbeat_timer.stop();
    // keys() returns a list of its own, so _close_session may remove entries from the table during
    // the loop.
    for (const QString& peer : _sessions.keys())
        _close_session(peer);
    _sources.discard_all();
}

void RemoteStreamManager::_on_signal(const QString& from_uuid, const QJsonObject& payload)
{
    // A payload of any kind other than an offer or an answer is passed over.
    const QString kind = payload.value(KIND).toString();
    if (kind == OFFER)
        _on_offer(from_uuid, payload);
    else if (kind == ANSWER)
        _on_answer(from_uuid, payload);
}

void RemoteStreamManager::_on_offer(const QString& from_uuid, const QJsonObject& payload)
{
    if (_stopped)
        return;
    const auto device = database::get_paired_device(from_uuid);
    if (!device) {
        audit(QStringLiteral("incoming offer rejected from_uuid=%1 (not paired)").arg(from_uuid));
        return;
    }
    if (!_is_signed_by_peer(*device, payload))
        return;
    // The gate comes after the signature check, so an offer that fails the check spends none of
    // the peer's tokens and cannot block its real offers.
    if (!_offer_gate.admit(from_uuid, monotonic_now())) {
        // Not written to the audit log, which a flood would fill.
        qCDebug(lcRemote) << "Offer ignored from" << from_uuid.left(8)
                          << "(a negotiation is under way, or too many offers)";
        return;
    }
    audit(QStringLiteral("incoming offer accepted from_uuid=%1").arg(from_uuid));
    const QString token = device->shared_token;
    // An accepted offer replaces whatever session the peer has, be it open or still waiting for an
    // answer to our own dial.
    const SessionPtr old_session = _sessions.take(from_uuid);
    const SessionPtr session = _replace_session(from_uuid);

    SignalingClient* signaling = &_controller.signaling_client();
    const QString sdp = payload.value(SDP).toString();
    const QString type = payload.value(TYPE).toString();
    const QString own_uuid = _controller.device_uuid();
    const QByteArray key = _controller.signing_key();
    // The coroutine holds this guard, so the gate is told however the step ends: answered, thrown
    // or dropped unrun. Without it a failed negotiation would leave the peer marked as negotiating
    // and its later offers refused. The queued call also keeps the gate on this object's thread.
    const auto negotiation =
        when_released(this, [this, from_uuid] { _negotiation_finished(from_uuid); });
    _run([old_session, session, signaling, from_uuid, token, sdp, type, own_uuid, key,
          negotiation]() -> asio::awaitable<void> {
        if (old_session)
            co_await old_session->close();
        const QJsonObject answer = co_await session->create_answer_for_offer(sdp, type);
        co_await signaling->send_signal(
            from_uuid, token, signal_signature::signed_payload(answer, own_uuid, from_uuid, key));
    });
}

void RemoteStreamManager::_negotiation_finished(const QString& peer_uuid)
{
    _offer_gate.finished(peer_uuid);
}

void RemoteStreamManager::_on_answer(const QString& from_uuid, const QJsonObject& payload)
{
    const SessionPtr session = _sessions.value(from_uuid);
    // An answer counts only while the current session is the one that made an offer; a session
    // created for the peer's own offer waits for none.
    if (!session || _awaiting_answer.value(from_uuid) != session.get())
        return;
    const auto device = database::get_paired_device(from_uuid);
    if (!device || !_is_signed_by_peer(*device, payload))
        return;
    // Removed only after the signature has passed, so a badly signed answer does not use up the
    // wait for the real one. Removing it before the answer is applied makes a second answer be
    // ignored.
    _awaiting_answer.remove(from_uuid);
    const QString sdp = payload.value(SDP).toString();
    const QString type = payload.value(TYPE).toString();
    _run([session, sdp, type]() -> asio::awaitable<void> {
        co_await session->accept_answer(sdp, type);
    });
}

bool RemoteStreamManager::_is_signed_by_peer(const database::PairedDevice& device,
                                             const QJsonObject& payload)
{
    // The check covers the sender, this device as the receiver and the peer's stored key, matching
    // the order in which signed_payload is given the two ids when sending.
    const signal_signature::Check check = signal_signature::check(
        payload, device.peer_device_uuid, _controller.device_uuid(), device.peer_public_key);
    if (check == signal_signature::Check::Valid)
        return true;
    const QString reason = signal_signature::describe(check);
    qCWarning(lcRemote) << "dropped a" << payload.value(KIND).toString() << "from"
                        << device.peer_device_uuid << ":" << reason;
    audit(QStringLiteral("incoming %1 rejected from_uuid=%2 (%3)")
              .arg(payload.value(KIND).toString(), device.peer_device_uuid, reason));
    // Only a missing key is something the user can mend by pairing again; the other failures are
    // just logged and audited.
    if (check == signal_signature::Check::NoPeerKey)
        _ask_to_pair_again(device);
    return false;
}

void RemoteStreamManager::_ask_to_pair_again(const database::PairedDevice& device)
{
    // Both a dial and a signal from the peer can lead here, again and again. The set keeps the
    // same message from being shown each time.
    if (_asked_to_pair_again.contains(device.peer_device_uuid))
        return;
    _asked_to_pair_again.insert(device.peer_device_uuid);
    emit errorOccurred(remote_stream_manager::pair_again_text(
        device.peer_device_name.value_or(device.peer_device_uuid)));
}

void RemoteStreamManager::_on_connection_state(const QString& peer_uuid, const QString& state)
{
    // Other states are steps on the way and are not reported. The session itself stays in the
    // table; if it is no longer open, the retry step replaces it once the handshake time-out has
    // passed.
    if (state != QLatin1String("failed") && state != QLatin1String("closed"))
        return;
    _log_disconnected(peer_uuid, QStringLiteral("connection_") + state);
    emit disconnected(peer_uuid);
}

void RemoteStreamManager::_on_channel_open(const QString& peer_uuid, WebRTCSession* session)
{
    // A replaced session that opens late is not this peer's connection.
    if (_sessions.value(peer_uuid).get() != session)
        return;
    emit connected(peer_uuid);
    _clear_backoff(peer_uuid);
    _last_pong_at[peer_uuid] = monotonic_now();
    // A write waits for the disk (tens of milliseconds), so a worker does it.
    _store_writes.start([peer_uuid] {
        try {
            database::update_paired_device_last_seen(peer_uuid);
        } catch (const std::exception& error) {
            qCWarning(lcRemote) << "Last connection time not stored:" << error.what();
        }
    });
    const SessionPtr current = _sessions.value(peer_uuid);
    // Sends what _send_json held back during the negotiation, in the order it was asked for.
    for (const QJsonObject& message : _pending.take(peer_uuid))
        _send_now(current, message);
    _pending.insert(peer_uuid, {});
}

void RemoteStreamManager::_send_json(const QString& peer_uuid, const QJsonObject& message)
{
    const SessionPtr session = _sessions.value(peer_uuid);
    // Without a session there is nothing to wait for, so the message is dropped with an error.
    // With one still negotiating it is queued below.
    if (!session) {
        emit errorOccurred(remote_stream_manager::NOT_CONNECTED_TEXT);
        return;
    }
    if (!session->is_open()) {
        _pending[peer_uuid].append(message);
        return;
    }
    _send_now(session, message);
}

void RemoteStreamManager::_send_now(const SessionPtr& session, const QJsonObject& message)
{
    const QByteArray text = protocol::encode(message);
    // Sending belongs to the network thread. The function holds its own reference to the session,
    // which may be replaced in the table before it runs, and the call does not block this thread
    // if the loop is not running.
    if (!_controller.network_thread().try_call_soon([session, text] { session->send_text(text); }))
        qCDebug(lcRemote) << "Message dropped: the network loop is closed";
}

void RemoteStreamManager::_log_disconnected(const QString& peer_uuid, const QString& reason)
{
    audit(QStringLiteral("peer disconnected peer_uuid=%1 reason=%2").arg(peer_uuid, reason));
}

void RemoteStreamManager::_run(NetworkThread::Coroutine coroutine)
{
    // A failed negotiation is left to the handshake time-out and the retry step.
    try {
        // The returned handle is dropped, and a dropped task reports its failure nowhere. The
        // wrapper therefore catches and logs the failure itself.
        _controller.network_thread().run_coroutine(
            [coroutine = std::move(coroutine)]() -> asio::awaitable<void> {
                try {
                    co_await coroutine();
                } catch (const std::exception& error) {
                    qCDebug(lcRemote) << "Peer session step ended:" << error.what();
                }
            });
    } catch (const std::logic_error&) {
        // The network loop is already closed: the step is dropped, and with it the sessions it
        // held, which close themselves as they are deleted.
        qCDebug(lcRemote) << "Peer session step dropped: the network loop is closed";
    }
}

// ---- Listener requests and incoming files ----------------------------------------------------

void RemoteStreamManager::send_query(const QString& peer_uuid, const QString& filter_text,
                                     const QString& search_category,
                                     const std::optional<database::CategoryFilter>& category_filter)
{
    _send_json(peer_uuid, protocol::query(filter_text, search_category, category_filter));
}

void RemoteStreamManager::request_play(const QString& peer_uuid, qint64 track_id)
{
    _send_json(peer_uuid, protocol::play_track(track_id));
    // Marks the peer as fetching before the first chunk arrives, which is what starts the quick
    // heartbeat. Without a session _send_json has only raised an error, so nothing is awaited. A
    // second request replaces the awaited track id.
    if (_sessions.contains(peer_uuid))
        _awaiting_file.insert(peer_uuid, track_id);
}

void RemoteStreamManager::request_distinct_values(const QString& peer_uuid, const QString& field,
                                                  const QString& filter_text)
{
    _send_json(peer_uuid, protocol::distinct_values(field, filter_text));
}

void RemoteStreamManager::request_album_art(const QString& peer_uuid, qint64 track_id)
{
    _send_json(peer_uuid, {{protocol::member::TYPE, protocol::type::GET_ALBUM_ART},
                           {protocol::member::TRACK_ID, track_id}});
}

void RemoteStreamManager::request_playlists(const QString& peer_uuid)
{
    _send_json(peer_uuid, {{protocol::member::TYPE, protocol::type::PLAYLISTS}});
}

void RemoteStreamManager::request_playlist_tracks(const QString& peer_uuid, qint64 playlist_id)
{
    _send_json(peer_uuid, {{protocol::member::TYPE, protocol::type::PLAYLIST_TRACKS},
                           {protocol::member::PLAYLIST_ID, playlist_id}});
}

ByteReaderPtr RemoteStreamManager::open_remote_reader(const QString& peer_uuid,
                                                      qint64 track_id) const
{
    // Looks in _sources and not in _transfers, so a file whose session has ended can still be read
    // until it is released.
    return _sources.open_reader(peer_uuid, track_id);
}

std::optional<QString> RemoteStreamManager::get_temp_path(const QString& peer_uuid,
                                                          qint64 track_id) const
{
    return _sources.temp_path(peer_uuid, track_id);
}

void RemoteStreamManager::release_remote_track(const QString& peer_uuid, qint64 track_id)
{
    _end_buffering(peer_uuid, track_id);
    // The transfers are compared, not just the peer: releasing track 5 while track 7 is arriving
    // from the same peer leaves the entry for track 7 in place.
    const auto released = _sources.release(peer_uuid, track_id);
    // Chunks arriving later for it are dropped instead of written into a deleted file.
    if (released && _transfers.value(peer_uuid) == released)
        _transfers.remove(peer_uuid);
}
