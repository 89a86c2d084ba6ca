// What the server does with messages, apart from how they travel: registration of device UUIDs,
// TURN credentials, pairing and the relay between pairs. Connections appear here as Peers; the
// WebSocket sessions feed it decoded messages. Everything runs on the server's one thread.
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
#include <string>
#include <unordered_map>
#include <unordered_set>

enum class CloseReason { Replaced, ServerStopping };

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
    // Empty until the peer registers.
    QString _device_uuid;
    AttemptWindow _pairing_attempts;
};

// Per connection, a human's retries fit easily; per network, a guesser is held to a handful of
// codes per code lifetime however many connections it opens.
inline constexpr RateLimit PAIRING_LIMIT_PER_CONNECTION{.max_attempts = 5,
                                                        .window = std::chrono::seconds(60)};
inline constexpr RateLimit PAIRING_LIMIT_PER_NETWORK{.max_attempts = 20,
                                                     .window = std::chrono::seconds(600)};

struct HubSettings {
    TurnSettings turn;
    std::chrono::seconds pairing_code_lifetime{300};
    ServerClock clock = server_clock::now;
};

class SignalingHub {
public:
    SignalingHub(HubSettings settings, PairStore& pairs, EventLog& log);

    void connected(Peer& peer);
    void receive(Peer& peer, const QJsonObject& message);
    void disconnected(Peer& peer);

    // Closes every connection (see Peer::close), and aborts them all with `abort_all`.
    void close_all(CloseReason reason);
    void abort_all();
    std::size_t connection_count() const { return _peers.size(); }

private:
    void _dispatch(Peer& peer, const QJsonObject& message);
    void _register(Peer& peer, const QJsonObject& message);
    void _send_turn_credentials(Peer& peer);
    void _generate_pairing_code(Peer& peer, const QJsonObject& message);
    void _pair_request(Peer& peer, const QJsonObject& message);
    void _pair_response(Peer& peer, const QJsonObject& message);
    void _approve(Peer& host, const PendingRequest& request);
    void _relay_signal(Peer& peer, const QJsonObject& message);

    bool _allow_pairing_attempt(Peer& peer, ServerTime now);
    Peer* _connection_of(const QString& device_uuid) const;
    static void _send_error(Peer& peer, const QString& text);

    HubSettings _settings;
    PairStore& _pairs;
    EventLog& _log;
    PairingCodes _codes;
    RateLimiter _network_attempts;
    std::unordered_set<Peer*> _peers;
    std::unordered_map<QString, Peer*> _registered;
};
