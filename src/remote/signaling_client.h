// The installation's one connection to the signalling server, kept for the whole run: it
// registers this device, carries the pairing messages and relays the peers' WebRTC offers and
// answers, and fetches TURN credentials. Created on the GUI thread; every coroutine runs on the
// network thread, and the signals are emitted there (queued calls for GUI-thread receivers).
#pragma once

#include "remote/network_thread.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace signaling_client {

// Ask for fresh TURN credentials this often on a connection that lives that long.
inline constexpr std::chrono::seconds TURN_REFRESH_INTERVAL{2700};
// Delays between failed connection attempts: doubling from the first to the last.
inline constexpr std::chrono::seconds FIRST_RETRY_DELAY{1};
inline constexpr std::chrono::seconds MAX_RETRY_DELAY{30};
// A connection attempt (resolve, connect, TLS and WebSocket handshakes) that takes longer fails.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{15};

struct Options {
    // Certificates trusted besides the system's (PEM file); for a private server's own CA.
    QString extra_ca_file;
    std::chrono::seconds turn_refresh_interval = TURN_REFRESH_INTERVAL;
    std::chrono::milliseconds first_retry_delay = FIRST_RETRY_DELAY;
};

} // namespace signaling_client

class SignalingClient : public QObject {
    Q_OBJECT

public:
    // A URL beginning with "wss://" is reached over TLS, with the certificate and the host name
    // verified; any other URL is a plain WebSocket.
    SignalingClient(NetworkThread& network_thread, const QString& url, const QString& device_uuid,
                    signaling_client::Options options = {}, QObject* parent = nullptr);
    ~SignalingClient() override;

    QString url() const { return _url; }
    // The last "turn_credentials" message, whole, or none yet. Safe from any thread.
    std::optional<QJsonObject> get_turn_credentials() const;

    // The connection loop: returns only after close() (or when the network thread stops).
    boost::asio::awaitable<void> run();
    boost::asio::awaitable<void> generate_pairing_code(QString device_name);
    boost::asio::awaitable<void> pair_request(QString pairing_code, QString requester_name);
    boost::asio::awaitable<void> pair_response(QString target_uuid, bool approved);
    boost::asio::awaitable<void> send_signal(QString target_uuid, QString token,
                                             QJsonObject payload);
    boost::asio::awaitable<void> request_turn_credentials();
    // Ends the loop; an open connection is closed normally, without disconnected().
    boost::asio::awaitable<void> close();

    // One received text frame: a JSON object becomes the signal (or the TURN cache update) its
    // type names; anything else is dropped. The connection loop hands every frame here; it
    // needs no connection, so the frame handling can be fed directly.
    void handle_frame(QByteArrayView frame);

signals:
    void connected();
    void disconnected();
    void pairingCodeReceived(const QString& code, int expires_in);
    void pairRequestIncoming(const QString& requester_uuid, const QString& requester_name,
                             const QString& requester_public_key);
    void pairPending(const QString& peer_uuid, const QString& peer_name,
                     const QString& peer_public_key);
    void pairApproved(const QString& peer_uuid, const QString& peer_name,
                      const QString& shared_token, const QString& peer_public_key);
    void pairDeclined(const QString& peer_uuid);
    void signalReceived(const QString& from_uuid, const QJsonObject& payload);
    void errorReceived(const QString& message);

public:
    class Connection;

private:
    // The TURN refresh of one connection; ended when the connection ends.
    struct TurnRefresh {
        explicit TurnRefresh(boost::asio::io_context& context)
            : timer(context)
        {}
        boost::asio::steady_timer timer;
        bool alive = true;
    };

    boost::asio::awaitable<std::shared_ptr<Connection>> _connect();
    boost::asio::awaitable<void> _serve(std::shared_ptr<Connection> connection);
    boost::asio::awaitable<void> _refresh_turn(std::shared_ptr<TurnRefresh> refresh);
    boost::asio::awaitable<bool> _send(const QJsonObject& message);
    void _dispatch(const QJsonObject& message);

    NetworkThread& _network_thread;
    const QString _url;
    const QString _device_uuid;
    const signaling_client::Options _options;

    // Network-thread state. Operations under way keep the connection alive until they end.
    std::shared_ptr<Connection> _current;
    std::shared_ptr<boost::asio::ssl::context> _tls_context;
    bool _stop = false;
    std::function<void()> _wake_retry;

    mutable QMutex _turn_mutex;
    std::optional<QJsonObject> _turn_credentials;
};
