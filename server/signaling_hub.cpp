/*
 * Runs the server's conversation with its devices: it registers them by key proof, pairs them by
 * code and relays signals between pairs. A connection is announced with `connected`; its messages
 * then go through `receive` to `_dispatch`, which lets a peer without a proven UUID do nothing but
 * register. `_registered` maps each proven UUID to its one current connection, and messages to
 * another device find their target there. Pairs and bound keys live in the PairStore, open codes
 * and pending requests in PairingCodes. The tables are used without locks, so calls must not
 * overlap.
 */
#include "signaling_hub.h"

#include "library/store/device_key.h"
#include "remote/signaling_protocol.h"
#include "secure_random.h"

#include <QDateTime>
#include <QJsonArray>
#include <vector>

namespace proto = signaling_protocol;

namespace {

// UUIDs are 36 characters; the slack allows other spellings but not megabyte keys.
constexpr qsizetype MAX_DEVICE_UUID_CHARS = 128;
constexpr qsizetype MAX_DEVICE_NAME_CHARS = 256;
// 256 bits of shared token, as hex.
constexpr int SHARED_TOKEN_BYTES = 32;
constexpr int NONCE_BYTES = 32;

const QString NOT_REGISTERED = QStringLiteral("Register this device before anything else.");
const QString BAD_UUID = QStringLiteral("A device UUID is needed to register.");
const QString BAD_KEY = QStringLiteral("A public key is needed to register.");
const QString ALREADY_REGISTERED = QStringLiteral("This connection is registered already.");
const QString KEY_MISMATCH =
    QStringLiteral("This device is registered with another key. Registration refused.");
const QString BAD_PROOF = QStringLiteral("The registration proof does not verify.");
const QString NO_CHALLENGE = QStringLiteral("Register this device before proving its key.");
const QString PROOF_TIMEOUT = QStringLiteral("No registration proof in time.");
// One answer for a malformed, an unknown and an expired code, so the reply does not tell which it
// was.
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
const QString BAD_PEER = QStringLiteral("A peer UUID is needed to unpair.");
const QString INTERNAL_ERROR = QStringLiteral("The server could not handle the request.");

QString device_name_of(const QJsonObject& message, const QString& member)
{
    return proto::text_member(message, member).left(MAX_DEVICE_NAME_CHARS);
}

} // namespace

// The other members are built from `_settings`, as `settings` has been moved from; `_settings`
// must therefore be declared before them. Wrong codes are counted over a window as long as a code
// lives, so the cap bounds the guesses one code can face: with a lifetime of 300 seconds and a cap
// of, say, 1000, that is about 1000 of the million six-digit codes, or 0.1 %.
SignalingHub::SignalingHub(HubSettings settings, PairStore& pairs, EventLog& log)
    : _settings(std::move(settings))
    , _pairs(pairs)
    , _log(log)
    , _codes(PairingCodes::Options{.code_lifetime = _settings.pairing_code_lifetime,
                                   .request_lifetime = _settings.pairing_code_lifetime})
    , _network_attempts(PAIRING_LIMIT_PER_NETWORK)
    , _failed_attempts(
          RateLimit{.max_attempts = _settings.failed_pairing_attempts_per_code_lifetime,
                    .window = _settings.pairing_code_lifetime})
{}

// Counts a connection against its address key and says whether it may stay. Each true must be
// matched by one `release` with the same key, and a false by none, or the count drifts. With a
// limit of 2 the count goes 0, 1, 2, and the third caller is refused with the count still at 2.
bool SignalingHub::admit(const std::string& address_key)
{
    int& count = _connections_per_address[address_key];
    if (count >= _settings.max_connections_per_address) {
        if (count == 0)
            _connections_per_address.erase(address_key);
        _log_refusal(QStringLiteral("connection_limited"),
                     {{QStringLiteral("address"), QString::fromStdString(address_key)}});
        return false;
    }
    ++count;
    return true;
}

void SignalingHub::release(const std::string& address_key)
{
    const auto found = _connections_per_address.find(address_key);
    if (found != _connections_per_address.end() && --found->second <= 0)
        _connections_per_address.erase(found);
}

void SignalingHub::connected(Peer& peer)
{
    // Ids count up and are not reused, so an id stored with a pairing code tells this connection
    // from a later one of the same device, even if the new Peer lies at the same memory address.
    peer._id = ++_last_peer_id;
    _peers.insert(&peer);
}

void SignalingHub::disconnected(Peer& peer)
{
    // Erased first, before anything below can return or throw, since the set holds bare pointers
    // and the peer may be gone after this call.
    _peers.erase(&peer);
    if (peer._device_uuid.isEmpty())
        return;
    const auto found = _registered.find(peer._device_uuid);
    // A connection replaced by a newer one of the same device no longer owns the UUID.
    if (found != _registered.end() && found->second == &peer) {
        _registered.erase(found);
        _log.write(QStringLiteral("disconnected"), {{QStringLiteral("uuid"), peer._device_uuid}});
        // This does not run under the catch in `receive`, so a failing store has to be caught
        // here. By then the peer is out of both tables and stays out.
        try {
            _tell_peers(peer._device_uuid, proto::type::PEER_OFFLINE);
        } catch (const std::exception& failure) {
            _log.write(QStringLiteral("internal_error"),
                       {{QStringLiteral("uuid"), peer._device_uuid},
                        {QStringLiteral("reason"), QString::fromUtf8(failure.what())}});
        }
    }
}

void SignalingHub::registration_deadline(Peer& peer)
{
    // A deadline that comes late does nothing: the peer has registered, been refused or left. The
    // Peer object must still exist at this point, as its fields are read before the set is
    // searched.
    if (!peer._device_uuid.isEmpty() || peer._refused || !_peers.contains(&peer))
        return;
    _refuse_registration(peer, PROOF_TIMEOUT, QStringLiteral("no_proof"));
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
    // A refused peer may have messages on the way while its connection closes; they are dropped
    // without an answer.
    if (peer._refused)
        return;
    const QString type = proto::type_of(message);
    if (type == proto::type::REGISTER) {
        _register(peer, message);
        return;
    }
    if (type == proto::type::REGISTER_PROOF) {
        _register_proof(peer, message);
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
    else if (type == proto::type::UNPAIR)
        _unpair(peer, message);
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

// First half of registration: checks the claim and answers with a nonce to sign. The claim sits in
// `_claimed_uuid` and `_claimed_key` and gives no rights until `_register_proof` moves it to
// `_device_uuid`.
void SignalingHub::_register(Peer& peer, const QJsonObject& message)
{
    if (!peer._device_uuid.isEmpty()) {
        _send_error(peer, ALREADY_REGISTERED);
        return;
    }
    const QString uuid = proto::text_member(message, proto::member::DEVICE_UUID);
    if (uuid.isEmpty() || uuid.size() > MAX_DEVICE_UUID_CHARS) {
        _send_error(peer, BAD_UUID);
        return;
    }
    const QByteArray key =
        device_key::from_base64url(proto::text_member(message, proto::member::PUBLIC_KEY));
    if (key.size() != device_key::PUBLIC_KEY_BYTES) {
        _send_error(peer, BAD_KEY);
        return;
    }
    // A key other than the bound one is turned away before a challenge is made for it. A UUID with
    // no bound key passes; `bind_key` settles that case after the proof.
    const std::optional<QByteArray> bound = _pairs.bound_key(uuid);
    if (bound && *bound != key) {
        peer._claimed_uuid = uuid;
        _refuse_registration(peer, KEY_MISMATCH, QStringLiteral("other_key"));
        return;
    }
    // A new register restarts the proof with a fresh nonce; the deadline stays.
    peer._claimed_uuid = uuid;
    peer._claimed_key = key;
    peer._nonce = device_key::to_base64url(secure_random::bytes(NONCE_BYTES));
    peer.send(proto::encode({
        {proto::member::TYPE, proto::type::CHALLENGE},
        {proto::member::NONCE, peer._nonce},
    }));
}

void SignalingHub::_register_proof(Peer& peer, const QJsonObject& message)
{
    if (!peer._device_uuid.isEmpty()) {
        _send_error(peer, ALREADY_REGISTERED);
        return;
    }
    if (peer._nonce.isEmpty()) {
        _send_error(peer, NO_CHALLENGE);
        return;
    }
    const QByteArray signature =
        device_key::from_base64url(proto::text_member(message, proto::member::SIGNATURE));
    // Taken out before the check, so each nonce serves one proof. If the store throws further
    // down, the peer is neither refused nor registered and must send a new register to get another
    // nonce.
    const QString nonce = std::exchange(peer._nonce, QString());
    if (!device_key::verify(peer._claimed_key,
                            device_key::register_proof_text(peer._claimed_uuid, nonce),
                            signature)) {
        _refuse_registration(peer, BAD_PROOF, QStringLiteral("bad_proof"));
        return;
    }
    // The first key to prove itself for a UUID keeps it; a proof with another key that got in
    // first meanwhile loses here.
    if (_pairs.bind_key(peer._claimed_uuid, peer._claimed_key) != peer._claimed_key) {
        _refuse_registration(peer, KEY_MISMATCH, QStringLiteral("other_key"));
        return;
    }
    peer._device_uuid = std::exchange(peer._claimed_uuid, QString());
    peer._public_key = device_key::to_base64url(std::exchange(peer._claimed_key, QByteArray()));
    Peer*& owner = _registered[peer._device_uuid];
    // Only a connection that proved the same key gets here, so it may replace its older self.
    const bool replaces = owner && owner != &peer;
    if (replaces) {
        // The UUID is cleared before the close, so that `disconnected` returns early for the old
        // connection: it neither removes the entry `owner` refers to nor tells the paired devices
        // that this one went offline. Anything the old connection still sends finds it
        // unregistered.
        owner->_device_uuid.clear();
        owner->close(CloseReason::Replaced);
    }
    owner = &peer;
    // The table has to point to the new peer before this call, so that a paired device answering
    // the online notice reaches this connection.
    _serve_registered(peer, replaces);
}

void SignalingHub::_serve_registered(Peer& peer, bool replaces)
{
    _log.write(replaces ? QStringLiteral("registered_replacing") : QStringLiteral("registered"),
               {{QStringLiteral("uuid"), peer._device_uuid},
                {QStringLiteral("address"), QString::fromStdString(peer.address_key())}});
    peer.send(proto::encode({{proto::member::TYPE, proto::type::REGISTERED}}));
    for (const QString& peer_uuid : _pairs.take_unpaired_notices(peer._device_uuid)) {
        peer.send(proto::encode({
            {proto::member::TYPE, proto::type::UNPAIRED},
            {proto::member::PEER_UUID, peer_uuid},
        }));
    }
    _tell_peers(peer._device_uuid, proto::type::PEER_ONLINE);
}

// Ends registration for good on this connection; the client has to connect anew to try again. A
// peer that timed out before sending a valid register is logged with an empty UUID.
void SignalingHub::_refuse_registration(Peer& peer, const QString& text, const QString& reason)
{
    _log_refusal(QStringLiteral("register_refused"),
                 {{QStringLiteral("uuid"), peer._claimed_uuid},
                  {QStringLiteral("address"), QString::fromStdString(peer.address_key())},
                  {QStringLiteral("reason"), reason}});
    // Set before the close, so that `_dispatch` drops messages that still arrive and a late
    // deadline does not refuse a second time.
    peer._refused = true;
    peer._nonce.clear();
    peer._claimed_key.clear();
    _send_error(peer, text);
    peer.close(CloseReason::Refused);
}

void SignalingHub::_tell_peers(const QString& device_uuid, const QString& type)
{
    const QByteArray notice = proto::encode({
        {proto::member::TYPE, type},
        {proto::member::PEER_UUID, device_uuid},
    });
    for (const QString& peer_uuid : _pairs.peers_of(device_uuid)) {
        if (Peer* connected = _connection_of(peer_uuid))
            connected->send(notice);
    }
}

void SignalingHub::_unpair(Peer& peer, const QJsonObject& message)
{
    const QString peer_uuid = proto::text_member(message, proto::member::PEER_UUID);
    if (peer_uuid.isEmpty() || peer_uuid.size() > MAX_DEVICE_UUID_CHARS) {
        _send_error(peer, BAD_PEER);
        return;
    }
    // Removing a pair the server does not hold (made elsewhere, or removed already) is done.
    if (!_pairs.remove(peer._device_uuid, peer_uuid))
        return;
    _log.write(QStringLiteral("unpaired"), {{QStringLiteral("uuid"), peer._device_uuid},
                                            {QStringLiteral("peer_uuid"), peer_uuid}});
    // A connected partner is told now; for an absent one a notice is stored, which
    // `_serve_registered` delivers at its next registration. The sender itself gets no reply
    // either way.
    if (Peer* other = _connection_of(peer_uuid)) {
        other->send(proto::encode({
            {proto::member::TYPE, proto::type::UNPAIRED},
            {proto::member::PEER_UUID, peer._device_uuid},
        }));
    } else {
        _pairs.add_unpaired_notice(peer_uuid, peer._device_uuid);
    }
}

// Credentials are issued by wall-clock seconds and not by `_settings.clock`, whose steady time has
// no meaning on another machine such as the TURN server.
void SignalingHub::_send_turn_credentials(Peer& peer)
{
    // Relaying media for a device that has nobody to talk to would only serve strangers, so an
    // unpaired device gets the empty answer of a server without TURN.
    const TurnCredentials credentials =
        _pairs.has_pair(peer._device_uuid)
            ? turn_credentials::issue(_settings.turn, peer._device_uuid,
                                      QDateTime::currentSecsSinceEpoch())
            : TurnCredentials{};
    peer.send(proto::encode({
        {proto::member::TYPE, proto::type::TURN_CREDENTIALS},
        {proto::member::URLS, QJsonArray::fromStringList(credentials.urls)},
        {proto::member::USERNAME, credentials.username},
        {proto::member::CREDENTIAL, credentials.credential},
    }));
}

void SignalingHub::_generate_pairing_code(Peer& peer, const QJsonObject& message)
{
    // The offer is tied to this connection's id and key, not just to the UUID, so that
    // `_pair_request` can refuse a code whose connection has since been replaced.
    const IssuedCode issued =
        _codes.issue(peer._device_uuid, device_name_of(message, proto::member::DEVICE_NAME),
                     _settings.clock(), {.connection = peer._id, .public_key = peer._public_key});
    _log.write(QStringLiteral("pairing_code_issued"),
               {{QStringLiteral("uuid"), peer._device_uuid}});
    peer.send(proto::encode({
        {proto::member::TYPE, proto::type::PAIRING_CODE},
        {proto::member::CODE, issued.code},
        {proto::member::EXPIRES_IN, issued.expires_in_seconds},
    }));
}

// Takes a code from the device that wants to pair and passes the request to the host that asked
// for the code. The attempt is counted before the code is looked at, so right and wrong codes
// alike use up the limits of connection and network; only a wrong, expired or malformed one also
// counts towards the server-wide cap. One `now` serves all steps, so `find` and `redeem` judge
// expiry at the same instant.
void SignalingHub::_pair_request(Peer& peer, const QJsonObject& message)
{
    const ServerTime now = _settings.clock();
    if (!_allow_pairing_attempt(peer, now)) {
        _log_refusal(QStringLiteral("pair_request_limited"),
                     {{QStringLiteral("uuid"), peer._device_uuid},
                      {QStringLiteral("address"), QString::fromStdString(peer.address_key())}});
        _send_error(peer, TOO_MANY_ATTEMPTS);
        return;
    }
    const QString code = proto::text_member(message, proto::member::PAIRING_CODE);
    const std::optional<PairingOffer> offer =
        proto::is_pairing_code(code) ? _codes.find(code, now) : std::nullopt;
    if (!offer) {
        _pairing_failed(peer, QStringLiteral("pair_request_invalid"), now);
        _send_error(peer, INVALID_CODE);
        return;
    }
    if (offer->host_uuid == peer._device_uuid) {
        _codes.withdraw(code);
        _send_error(peer, OWN_CODE);
        return;
    }
    // The code reaches the connection that asked for it or nobody: a newer connection of the
    // host's UUID never learns of it.
    Peer* host = _connection_of(offer->host_uuid);
    // A missing host and a host with another connection id end alike: ids are not reused, so this
    // code could not succeed later and is withdrawn. A host that reconnects needs a new code.
    if (!host || host->_id != offer->host_connection) {
        _codes.withdraw(code);
        _send_error(peer, HOST_OFFLINE);
        return;
    }
    const std::optional<PendingRequest> request = _codes.redeem(
        code, peer._device_uuid, device_name_of(message, proto::member::REQUESTER_NAME), now,
        peer._public_key);
    _log.write(QStringLiteral("pair_requested"), {{QStringLiteral("uuid"), peer._device_uuid},
                                                  {QStringLiteral("host_uuid"), offer->host_uuid}});
    // Host and requester each get the other's UUID, name and key. No token exists yet; it is made
    // in `_approve` once the host agrees.
    host->send(proto::encode({
        {proto::member::TYPE, proto::type::PAIR_REQUEST_INCOMING},
        {proto::member::REQUESTER_UUID, request->requester_uuid},
        {proto::member::REQUESTER_NAME, request->requester_name},
        {proto::member::REQUESTER_PUBLIC_KEY, request->requester_public_key},
    }));
    peer.send(proto::encode({
        {proto::member::TYPE, proto::type::PAIR_PENDING},
        {proto::member::PEER_UUID, request->host_uuid},
        {proto::member::PEER_NAME, request->host_name},
        {proto::member::PEER_PUBLIC_KEY, request->host_public_key},
    }));
}

void SignalingHub::_pair_response(Peer& peer, const QJsonObject& message)
{
    const QString requester_uuid = proto::text_member(message, proto::member::TARGET_UUID);
    const QJsonValue approved = message.value(proto::member::APPROVED);
    // Only a JSON true or false will do; the string "true" or a missing member is refused. This
    // comes before `take_request`, so a malformed answer leaves the request waiting.
    if (!approved.isBool()) {
        _send_error(peer, BAD_RESPONSE);
        return;
    }
    // The sender's own UUID is passed as the host, so a device can answer only requests made to
    // it.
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
    // 32 random bytes give 64 hex characters. Both devices get this same token, and
    // `_relay_signal` asks for it with each signal.
    const QString token = QString::fromLatin1(secure_random::bytes(SHARED_TOKEN_BYTES).toHex());
    // Saved before either device hears of it: if the store throws, neither ends up with a token
    // the server does not know.
    _pairs.save(request.host_uuid, request.requester_uuid, token);
    _log.write(QStringLiteral("pair_approved"),
               {{QStringLiteral("uuid"), request.host_uuid},
                {QStringLiteral("peer_uuid"), request.requester_uuid}});
    const auto approval = [&](const QString& peer_uuid, const QString& peer_name,
                              const QString& peer_key) {
        return proto::encode({
            {proto::member::TYPE, proto::type::PAIR_APPROVED},
            {proto::member::PEER_UUID, peer_uuid},
            {proto::member::PEER_NAME, peer_name},
            {proto::member::SHARED_TOKEN, token},
            {proto::member::PEER_PUBLIC_KEY, peer_key},
        });
    };
    requester->send(approval(request.host_uuid, request.host_name, request.host_public_key));
    host.send(
        approval(request.requester_uuid, request.requester_name, request.requester_public_key));
}

void SignalingHub::_relay_signal(Peer& peer, const QJsonObject& message)
{
    const QString target_uuid = proto::text_member(message, proto::member::TARGET_UUID);
    const QString token = proto::text_member(message, proto::member::TOKEN);
    // Pair and token are checked before the target is looked up, so a device that is not paired
    // cannot find out whether the target is connected.
    const PairCheck check = _pairs.check(peer._device_uuid, target_uuid, token);
    if (check != PairCheck::Match) {
        _log_refusal(QStringLiteral("signal_refused"),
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
    // The sender's UUID comes from its registration and not from the message, so it cannot pose as
    // another device. The token is left out.
    QJsonObject relayed{
        {proto::member::TYPE, proto::type::SIGNAL_MESSAGE},
        {proto::member::FROM_UUID, peer._device_uuid},
    };
    if (message.contains(proto::member::PAYLOAD))
        relayed.insert(proto::member::PAYLOAD, message.value(proto::member::PAYLOAD));
    target->send(proto::encode(relayed));
}

bool SignalingHub::_allow_pairing_attempt(Peer& peer, ServerTime now)
{
    // The whole-server cap goes first: once it is reached, no code can be tried from anywhere,
    // so many networks together gain nothing over one.
    if (!_failed_attempts.allows(now) ||
        !peer._pairing_attempts.allows(now, PAIRING_LIMIT_PER_CONNECTION) ||
        !_network_attempts.allows(peer.address_key(), now))
        return false;
    // Recorded only after all three checks have passed, so that an attempt refused by the network
    // limit does not use up the connection's own. The server-wide count is not raised here, as
    // only failed codes count there; `_pairing_failed` does that.
    peer._pairing_attempts.record(now);
    _network_attempts.record(peer.address_key(), now);
    return true;
}

void SignalingHub::_pairing_failed(Peer& peer, const QString& event, ServerTime now)
{
    _failed_attempts.record(now);
    _log_refusal(event, {{QStringLiteral("uuid"), peer._device_uuid},
                         {QStringLiteral("address"), QString::fromStdString(peer.address_key())}});
}

// Writes a refusal through a throttle kept for its event name, so a flood of one kind does not
// crowd out the others. If the limit were 20 lines and 50 refusals came within one window, 20
// would be logged, and the first refusal after the window would put a line with a count of 30
// ahead of its own.
void SignalingHub::_log_refusal(const QString& event, std::initializer_list<EventLog::Field> fields)
{
    const ServerTime now = _settings.clock();
    LogThrottle& throttle = _refusal_log.try_emplace(event, REFUSAL_LOG_LIMIT).first->second;
    if (const std::optional<int> held_back = throttle.take_held_back(now)) {
        _log.write(QStringLiteral("refusals_not_logged"),
                   {{QStringLiteral("refused_event"), event},
                    {QStringLiteral("count"), QString::number(*held_back)}});
    }
    if (throttle.allows(now))
        _log.write(event, fields);
}

// Null for a device that is offline or has not proven its key yet. The result is to be looked up
// anew each time and not kept, as a peer that disconnects or is replaced leaves the table.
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
