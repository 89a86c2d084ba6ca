// What the server does with messages, apart from how they travel: registration of device UUIDs
// (each bound to the first key that proves itself), TURN credentials, pairing, the relay between
// pairs, unpairing and the online notices between paired devices. Connections appear here as Peers;
// the WebSocket sessions feed it decoded messages. Everything runs on the server's one thread.
#pragma once

#include "event_log.h"
#include "pair_store.h"
#include "pairing_codes.h"
#include "rate_limiter.h"
#include "server_clock.h"
#include "turn_credentials.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>

enum class CloseReason { Replaced, ServerStopping, Refused };

// One client connection as the hub sees it.
class Peer {
public:
    explicit Peer(std::string address_key)
        : _address_key(std::move(address_key))
    {}
    virtual ~Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Queues one text frame; never blocks.
    virtual void send(const QByteArray& frame) = 0;
    // Ends the connection with a WebSocket close; the session reports `disconnected` later.
    virtual void close(CloseReason reason) = 0;
    // Drops the connection at once, for a peer that does not finish its close in time.
    virtual void abort() = 0;

    const std::string& address_key() const { return _address_key; }
    const QString& device_uuid() const { return _device_uuid; }

private:
    friend class SignalingHub;
    std::string _address_key;
    // Set by the hub when the peer connects; no two connections share one.
    std::uint64_t _id = 0;
    // Empty until the peer has proved its key.
    QString _device_uuid;
    // The proved key, base64url.
    QString _public_key;
    // The registration awaiting its proof.
    QString _claimed_uuid;
    QByteArray _claimed_key;
    QString _nonce;
    // Set once its registration is refused: nothing more from it is handled while it closes.
    bool _refused = false;
    AttemptWindow _pairing_attempts;
};

// Per connection, a human's retries fit easily; per network, a guesser is held to a handful of
// codes per code lifetime however many connections it opens.
inline constexpr RateLimit PAIRING_LIMIT_PER_CONNECTION{.max_attempts = 5,
                                                        .window = std::chrono::seconds(60)};
inline constexpr RateLimit PAIRING_LIMIT_PER_NETWORK{.max_attempts = 20,
                                                     .window = std::chrono::seconds(600)};

// Across the whole server, failed pairing attempts are capped so that trying every code would
// take twenty code lifetimes, ten more than the slowest guesser is allowed: per lifetime, one
// twentieth of the million codes.
inline constexpr int FAILED_PAIRING_ATTEMPTS_PER_CODE_LIFETIME = 1'000'000 / 20;
// Enough for a household or an office behind one address; a flood of idle connections from one
// network is refused before it can use up the server's descriptors.
inline constexpr int DEFAULT_MAX_CONNECTIONS_PER_ADDRESS = 64;
// Refusals of one kind are logged one by one up to this many per minute, then summed up.
inline constexpr RateLimit REFUSAL_LOG_LIMIT{.max_attempts = 20,
                                             .window = std::chrono::seconds(60)};

struct HubSettings {
    TurnSettings turn;
    std::chrono::seconds pairing_code_lifetime{300};
    std::chrono::seconds registration_timeout{10};
    int failed_pairing_attempts_per_code_lifetime = FAILED_PAIRING_ATTEMPTS_PER_CODE_LIFETIME;
    int max_connections_per_address = DEFAULT_MAX_CONNECTIONS_PER_ADDRESS;
    ServerClock clock = server_clock::now;
};

class SignalingHub {
public:
    SignalingHub(HubSettings settings, PairStore& pairs, EventLog& log);

    // Whether one more connection from `address_key` may be served; when it may, it is counted
    // until release() is called for it.
    bool admit(const std::string& address_key);
    void release(const std::string& address_key);

    void connected(Peer& peer);
    void receive(Peer& peer, const QJsonObject& message);
    void disconnected(Peer& peer);
    // Called registration_timeout() after the peer connected: refuses a peer that has not
    // proved its key by then.
    void registration_deadline(Peer& peer);
    std::chrono::seconds registration_timeout() const { return _settings.registration_timeout; }

    // Closes every connection (see Peer::close), and aborts them all with `abort_all`.
    void close_all(CloseReason reason);
    void abort_all();
    std::size_t connection_count() const { return _peers.size(); }

private:
    void _dispatch(Peer& peer, const QJsonObject& message);
    void _register(Peer& peer, const QJsonObject& message);
    void _register_proof(Peer& peer, const QJsonObject& message);
    void _refuse_registration(Peer& peer, const QString& text, const QString& reason);
    void _serve_registered(Peer& peer, bool replaces);
    void _unpair(Peer& peer, const QJsonObject& message);
    void _tell_peers(const QString& device_uuid, const QString& type);
    void _send_turn_credentials(Peer& peer);
    void _generate_pairing_code(Peer& peer, const QJsonObject& message);
    void _pair_request(Peer& peer, const QJsonObject& message);
    void _pair_response(Peer& peer, const QJsonObject& message);
    void _approve(Peer& host, const PendingRequest& request);
    void _relay_signal(Peer& peer, const QJsonObject& message);

    bool _allow_pairing_attempt(Peer& peer, ServerTime now);
    void _pairing_failed(Peer& peer, const QString& event, ServerTime now);
    // Writes a refusal unless too many of its kind were written lately.
    void _log_refusal(const QString& event, std::initializer_list<EventLog::Field> fields);
    Peer* _connection_of(const QString& device_uuid) const;
    static void _send_error(Peer& peer, const QString& text);

    HubSettings _settings;
    PairStore& _pairs;
    EventLog& _log;
    PairingCodes _codes;
    RateLimiter _network_attempts;
    CountingWindow _failed_attempts;
    std::unordered_map<QString, LogThrottle> _refusal_log;
    std::unordered_set<Peer*> _peers;
    std::unordered_map<QString, Peer*> _registered;
    std::unordered_map<std::string, int> _connections_per_address;
    std::uint64_t _last_peer_id = 0;
};
