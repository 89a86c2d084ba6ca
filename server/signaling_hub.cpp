/*
 * Turns decoded client messages into registrations, TURN credentials, pairing steps and relayed
 * signals, answering through Peer::send. A connection enters _peers first and becomes addressable
 * only once a register message puts it in _registered; until then other requests are refused.
 * Pairing runs in order: a host gets a code, a requester redeems it, the host answers, and an
 * approval stores a shared token that later signals must present. Both containers hold plain
 * pointers the hub does not own, so a Peer must be reported through disconnected before it is
 * destroyed.
 */
#include "signaling_hub.h"

#include "remote/signaling_protocol.h"
#include "secure_random.h"

#include <QDateTime>
#include <QJsonArray>
#include <vector>

namespace proto = signaling_protocol;

namespace {

// UUIDs are 36 characters; the slack allows other spellings but not megabyte keys.
constexpr qsizetype MAX_DEVICE_UUID_CHARS = 128;
// Longer names are cut to this length, while longer UUIDs are rejected, because cutting an
// identifier could make two devices share one.
constexpr qsizetype MAX_DEVICE_NAME_CHARS = 256;
// 256 bits of shared token, as hex.
constexpr int SHARED_TOKEN_BYTES = 32;

const QString NOT_REGISTERED = QStringLiteral("Register this device before anything else.");
const QString BAD_UUID = QStringLiteral("A device UUID is needed to register.");
const QString INVALID_CODE = QStringLiteral("Invalid or expired pairing code.");
const QString TOO_MANY_ATTEMPTS = QStringLiteral("Too many pairing attempts. Try again later.");
const QString HOST_OFFLINE =
    QStringLiteral("The device showing this code is not connected. Try again later.");
const QString OWN_CODE = QStringLiteral("A device cannot pair with itself.");
const QString NO_PENDING_REQUEST =
    QStringLiteral("There is no pending pairing request from that device.");
const QString BAD_RESPONSE = QStringLiteral("A pairing response needs a yes or no answer.");
const QString REQUESTER_OFFLINE =
    QStringLiteral("The device that asked to pair is no longer connected.");
const QString NOT_PAIRED = QStringLiteral("This device is not paired with the target device.");
const QString WRONG_TOKEN = QStringLiteral("The pairing token for the target device is wrong.");
const QString TARGET_OFFLINE = QStringLiteral("The target device is not connected.");
const QString INTERNAL_ERROR = QStringLiteral("The server could not handle the request.");

QString device_name_of(const QJsonObject& message, const QString& member)
{
    return proto::text_member(message, member).left(MAX_DEVICE_NAME_CHARS);
}

} // namespace

// The codes are built from _settings, not from the moved-from parameter, which works because the
// header declares _settings before _codes. An unanswered request gets the same lifetime as a code,
// 300 seconds by default.
SignalingHub::SignalingHub(HubSettings settings, PairStore& pairs, EventLog& log)
    : _settings(std::move(settings))
    , _pairs(pairs)
    , _log(log)
    , _codes(PairingCodes::Options{.code_lifetime = _settings.pairing_code_lifetime,
                                   .request_lifetime = _settings.pairing_code_lifetime})
    , _network_attempts(PAIRING_LIMIT_PER_NETWORK)
{}

void SignalingHub::connected(Peer& peer)
{
    _peers.insert(&peer);
}

void SignalingHub::disconnected(Peer& peer)
{
    _peers.erase(&peer);
    // A peer that never registered, or whose UUID was cleared by a replacement, has no entry left
    // to remove.
    if (peer._device_uuid.isEmpty())
        return;
    const auto found = _registered.find(peer._device_uuid);
    // A connection replaced by a newer one of the same device no longer owns the UUID.
    if (found != _registered.end() && found->second == &peer) {
        _registered.erase(found);
        _log.write(QStringLiteral("disconnected"), {{QStringLiteral("uuid"), peer._device_uuid}});
    }
}

void SignalingHub::receive(Peer& peer, const QJsonObject& message)
{
    try {
        _dispatch(peer, message);
    } catch (const std::exception& failure) {
        // A failing store or random source costs this request, never the server.
        _log.write(QStringLiteral("internal_error"),
                   {{QStringLiteral("uuid"), peer._device_uuid},
                    {QStringLiteral("reason"), QString::fromUtf8(failure.what())}});
        _send_error(peer, INTERNAL_ERROR);
    }
}

void SignalingHub::_dispatch(Peer& peer, const QJsonObject& message)
{
    // Registration is handled ahead of the UUID check because it is the message that gives a peer
    // its UUID; the handlers below can therefore rely on a non-empty _device_uuid.
    const QString type = proto::type_of(message);
    if (type == proto::type::REGISTER) {
        _register(peer, message);
        return;
    }
    if (peer._device_uuid.isEmpty()) {
        _send_error(peer, NOT_REGISTERED);
        return;
    }
    if (type == proto::type::GET_TURN_CREDENTIALS)
        _send_turn_credentials(peer);
    else if (type == proto::type::GENERATE_PAIRING_CODE)
        _generate_pairing_code(peer, message);
    else if (type == proto::type::PAIR_REQUEST)
        _pair_request(peer, message);
    else if (type == proto::type::PAIR_RESPONSE)
        _pair_response(peer, message);
    else if (type == proto::type::SIGNAL_MESSAGE)
        _relay_signal(peer, message);
    // Any other type is from a newer or a confused client; it gets no answer.
}

void SignalingHub::close_all(CloseReason reason)
{
    // Closing may report disconnections, which change the set.
    const std::vector<Peer*> peers(_peers.begin(), _peers.end());
    for (Peer* peer : peers)
        peer->close(reason);
}

void SignalingHub::abort_all()
{
    const std::vector<Peer*> peers(_peers.begin(), _peers.end());
    for (Peer* peer : peers)
        peer->abort();
}

void SignalingHub::_register(Peer& peer, const QJsonObject& message)
{
    const QString uuid = proto::text_member(message, proto::member::DEVICE_UUID);
    if (uuid.isEmpty() || uuid.size() > MAX_DEVICE_UUID_CHARS) {
        _send_error(peer, BAD_UUID);
        return;
    }
    // A connection that changes its UUID gives up the old entry first. Going from "a" to "b"
    // leaves only "b" pointing at it, so signals for "a" no longer arrive here.
    if (!peer._device_uuid.isEmpty() && peer._device_uuid != uuid) {
        const auto previous = _registered.find(peer._device_uuid);
        if (previous != _registered.end() && previous->second == &peer)
            _registered.erase(previous);
    }
    peer._device_uuid = uuid;
    // The lookup inserts a null pointer for a new UUID, so a null owner means the device had no
    // connection. Registering the same UUID again on the same connection finds itself as owner and
    // replaces nothing.
    Peer*& owner = _registered[uuid];
    const bool replaces = owner && owner != &peer;
    if (replaces) {
        // Clearing the UUID makes the old connection unregistered: its later disconnected call
        // returns early and leaves the new entry alone, and its further requests get
        // NOT_REGISTERED.
        owner->_device_uuid.clear();
        owner->close(CloseReason::Replaced);
    }
    owner = &peer;
    _log.write(replaces ? QStringLiteral("registered_replacing") : QStringLiteral("registered"),
               {{QStringLiteral("uuid"), uuid},
                {QStringLiteral("address"), QString::fromStdString(peer.address_key())}});
}

void SignalingHub::_send_turn_credentials(Peer& peer)
{
    // The expiry goes to another server, so it is counted from Unix time rather than from
    // _settings.clock. With no secret configured the reply is still sent, with an empty URL list
    // and empty strings.
    const TurnCredentials credentials = turn_credentials::issue(_settings.turn, peer._device_uuid,
                                                                QDateTime::currentSecsSinceEpoch());
    peer.send(proto::encode({
        {proto::member::TYPE, proto::type::TURN_CREDENTIALS},
        {proto::member::URLS, QJsonArray::fromStringList(credentials.urls)},
        {proto::member::USERNAME, credentials.username},
        {proto::member::CREDENTIAL, credentials.credential},
    }));
}

void SignalingHub::_generate_pairing_code(Peer& peer, const QJsonObject& message)
{
    const IssuedCode issued = _codes.issue(
        peer._device_uuid, device_name_of(message, proto::member::DEVICE_NAME), _settings.clock());
    _log.write(QStringLiteral("pairing_code_issued"),
               {{QStringLiteral("uuid"), peer._device_uuid}});
    peer.send(proto::encode({
        {proto::member::TYPE, proto::type::PAIRING_CODE},
        {proto::member::CODE, issued.code},
        {proto::member::EXPIRES_IN, issued.expires_in_seconds},
    }));
}

// Turns a code into a pending request and tells the host about it. No pair exists yet and the
// requester gets no reply here on success; its answer comes later from _pair_response or _approve.
void SignalingHub::_pair_request(Peer& peer, const QJsonObject& message)
{
    // One clock reading serves the limiter, find and redeem, so expiry is judged at the same
    // instant in both code calls.
    const ServerTime now = _settings.clock();
    // The limiter runs before the code is looked at, so malformed, expired and own codes count as
    // attempts too.
    if (!_allow_pairing_attempt(peer, now)) {
        _log.write(QStringLiteral("pair_request_limited"),
                   {{QStringLiteral("uuid"), peer._device_uuid},
                    {QStringLiteral("address"), QString::fromStdString(peer.address_key())}});
        _send_error(peer, TOO_MANY_ATTEMPTS);
        return;
    }
    const QString code = proto::text_member(message, proto::member::PAIRING_CODE);
    // Text that is not shaped like a code never reaches the lookup, and gets the same answer as an
    // unknown or expired one, so the reply does not tell them apart.
    const std::optional<PairingOffer> offer =
        proto::is_pairing_code(code) ? _codes.find(code, now) : std::nullopt;
    if (!offer) {
        _log.write(QStringLiteral("pair_request_invalid"),
                   {{QStringLiteral("uuid"), peer._device_uuid}});
        _send_error(peer, INVALID_CODE);
        return;
    }
    if (offer->host_uuid == peer._device_uuid) {
        _send_error(peer, OWN_CODE);
        return;
    }
    // Checked before redeem, so a requester turned away here, or above for its own code, has
    // created no pending request.
    Peer* host = _connection_of(offer->host_uuid);
    if (!host) {
        _send_error(peer, HOST_OFFLINE);
        return;
    }
    const std::optional<PendingRequest> request = _codes.redeem(
        code, peer._device_uuid, device_name_of(message, proto::member::REQUESTER_NAME), now);
    _log.write(QStringLiteral("pair_requested"), {{QStringLiteral("uuid"), peer._device_uuid},
                                                  {QStringLiteral("host_uuid"), offer->host_uuid}});
    host->send(proto::encode({
        {proto::member::TYPE, proto::type::PAIR_REQUEST_INCOMING},
        {proto::member::REQUESTER_UUID, request->requester_uuid},
        {proto::member::REQUESTER_NAME, request->requester_name},
    }));
}

// The peer is the host here, and the requester is named by the message. Passing the host's
// registered UUID to take_request ties the answer to requests made to this device.
void SignalingHub::_pair_response(Peer& peer, const QJsonObject& message)
{
    const QString requester_uuid = proto::text_member(message, proto::member::TARGET_UUID);
    const QJsonValue approved = message.value(proto::member::APPROVED);
    // Checked before take_request, so a malformed answer leaves the pending request alone for a
    // proper one. A string "true" or a number 1 is refused as well, since only a JSON boolean
    // passes.
    if (!approved.isBool()) {
        _send_error(peer, BAD_RESPONSE);
        return;
    }
    const std::optional<PendingRequest> request =
        _codes.take_request(peer._device_uuid, requester_uuid, _settings.clock());
    if (!request) {
        _send_error(peer, NO_PENDING_REQUEST);
        return;
    }
    if (approved.toBool()) {
        _approve(peer, *request);
        return;
    }
    _log.write(QStringLiteral("pair_declined"), {{QStringLiteral("uuid"), request->host_uuid},
                                                 {QStringLiteral("peer_uuid"), requester_uuid}});
    if (Peer* requester = _connection_of(requester_uuid)) {
        requester->send(proto::encode({
            {proto::member::TYPE, proto::type::PAIR_DECLINED},
            {proto::member::PEER_UUID, request->host_uuid},
        }));
    }
}

void SignalingHub::_approve(Peer& host, const PendingRequest& request)
{
    Peer* requester = _connection_of(request.requester_uuid);
    if (!requester) {
        // The listener would never learn the token, so no pair is made.
        _send_error(host, REQUESTER_OFFLINE);
        return;
    }
    const QString token = QString::fromLatin1(secure_random::bytes(SHARED_TOKEN_BYTES).toHex());
    // Saved before either side hears of it: if the store throws, receive answers the host with an
    // error and neither device holds a token the server does not know.
    _pairs.save(request.host_uuid, request.requester_uuid, token);
    _log.write(QStringLiteral("pair_approved"),
               {{QStringLiteral("uuid"), request.host_uuid},
                {QStringLiteral("peer_uuid"), request.requester_uuid}});
    const auto approval = [&](const QString& peer_uuid, const QString& peer_name) {
        return proto::encode({
            {proto::member::TYPE, proto::type::PAIR_APPROVED},
            {proto::member::PEER_UUID, peer_uuid},
            {proto::member::PEER_NAME, peer_name},
            {proto::member::SHARED_TOKEN, token},
        });
    };
    requester->send(approval(request.host_uuid, request.host_name));
    host.send(approval(request.requester_uuid, request.requester_name));
}

void SignalingHub::_relay_signal(Peer& peer, const QJsonObject& message)
{
    const QString target_uuid = proto::text_member(message, proto::member::TARGET_UUID);
    const QString token = proto::text_member(message, proto::member::TOKEN);
    // The pair is checked before the target's connection, so a sender without a matching pair is
    // not told whether the device is online.
    const PairCheck check = _pairs.check(peer._device_uuid, target_uuid, token);
    if (check != PairCheck::Match) {
        _log.write(QStringLiteral("signal_refused"),
                   {{QStringLiteral("uuid"), peer._device_uuid},
                    {QStringLiteral("peer_uuid"), target_uuid},
                    {QStringLiteral("reason"), check == PairCheck::NotPaired
                                                   ? QStringLiteral("not_paired")
                                                   : QStringLiteral("wrong_token")}});
        _send_error(peer, check == PairCheck::NotPaired ? NOT_PAIRED : WRONG_TOKEN);
        return;
    }
    Peer* target = _connection_of(target_uuid);
    if (!target) {
        _send_error(peer, TARGET_OFFLINE);
        return;
    }
    // The message is rebuilt instead of forwarded, so the token stays behind and the sender's UUID
    // is the registered one whatever the client wrote. The payload passes through uninspected, and
    // its absence is kept as absence.
    QJsonObject relayed{
        {proto::member::TYPE, proto::type::SIGNAL_MESSAGE},
        {proto::member::FROM_UUID, peer._device_uuid},
    };
    if (message.contains(proto::member::PAYLOAD))
        relayed.insert(proto::member::PAYLOAD, message.value(proto::member::PAYLOAD));
    target->send(proto::encode(relayed));
}

// Both limits are tested before either is charged, so a refused attempt is recorded nowhere and
// does not prolong the wait. With a limit of five per minute, a sixth attempt refused on the
// connection adds nothing to the network's count.
bool SignalingHub::_allow_pairing_attempt(Peer& peer, ServerTime now)
{
    if (!peer._pairing_attempts.allows(now, PAIRING_LIMIT_PER_CONNECTION) ||
        !_network_attempts.allows(peer.address_key(), now))
        return false;
    peer._pairing_attempts.record(now);
    _network_attempts.record(peer.address_key(), now);
    return true;
}

Peer* SignalingHub::_connection_of(const QString& device_uuid) const
{
    const auto found = _registered.find(device_uuid);
    return found == _registered.end() ? nullptr : found->second;
}

void SignalingHub::_send_error(Peer& peer, const QString& text)
{
    peer.send(proto::encode({
        {proto::member::TYPE, proto::type::ERROR_MESSAGE},
        {proto::member::MESSAGE, text},
    }));
}
