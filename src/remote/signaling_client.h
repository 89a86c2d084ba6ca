// The installation's one connection to the signalling server, kept for the whole run: it
// registers this device (proving its key), carries the pairing messages and relays the peers'
// WebRTC offers and answers, fetches TURN credentials and passes on the server's notices about
// paired devices. Created on the GUI thread; every coroutine runs on the
// network thread, and the signals are emitted there (queued calls for GUI-thread receivers).
#pragma once

#include "library/store/device_key.h"
#include "remote/network_thread.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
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
// A connection attempt (connect, TLS and WebSocket handshakes) that takes longer fails, and so
// does a registration the server has not accepted this long after the handshakes: together
// within the time a user waits before being told the server cannot be reached.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{8};
inline constexpr std::chrono::seconds REGISTRATION_TIMEOUT{10};

struct Options {
    // Certificates trusted besides the system's (PEM file); for a private server's own CA.
    QString extra_ca_file;
    std::chrono::seconds turn_refresh_interval = TURN_REFRESH_INTERVAL;
    std::chrono::milliseconds first_retry_delay = FIRST_RETRY_DELAY;
    std::chrono::milliseconds registration_timeout = REGISTRATION_TIMEOUT;
};

// "Could not reach the signalling server {url}: {reason}", the reason in lower case as a
// sentence's continuation.
QString unreachable_text(const QString& url, const QString& reason);

} // namespace signaling_client

class SignalingClient : public QObject {
    Q_OBJECT

public:
    // A URL beginning with "wss://" is reached over TLS, with the certificate and the host name
    // verified; any other URL is a plain WebSocket. `key` is the device's own, proved to the
    // server at every registration.
    SignalingClient(NetworkThread& network_thread, const QString& url, const QString& device_uuid,
                    device_key::KeyPair key, signaling_client::Options options = {},
                    QObject* parent = nullptr);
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
    // Tells the server that this device no longer pairs with `peer_uuid`; without a connection,
    // as soon as there is one again (within this run).
    boost::asio::awaitable<void> unpair(QString peer_uuid);
    // Ends the loop; an open connection is closed normally, without disconnected().
    boost::asio::awaitable<void> close();

    // One received text frame: a JSON object becomes the signal (or the TURN cache update) its
    // type names; anything else is dropped. The connection loop hands every frame here; it
    // needs no connection, so the frame handling can be fed directly.
    void handle_frame(QByteArrayView frame);

signals:
    // After the server has accepted this device's proof.
    void connected();
    void disconnected();
    // An attempt failed (once per outage), or a request was made while there is no connection:
    // the unreachable_text of the last failure, or the server's reason for refusing this device.
    void connectionFailed(const QString& message);
    void pairingCodeReceived(const QString& code, int expires_in);
    // Public keys are base64url, as the server passed them on from the other device's proof.
    void pairRequestIncoming(const QString& requester_uuid, const QString& requester_name,
                             const QString& requester_public_key);
    // The host named by the code got this device's request.
    void pairPending(const QString& peer_uuid, const QString& peer_name,
                     const QString& peer_public_key);
    void pairApproved(const QString& peer_uuid, const QString& peer_name,
                      const QString& shared_token, const QString& peer_public_key);
    void pairDeclined(const QString& peer_uuid);
    void signalReceived(const QString& from_uuid, const QJsonObject& payload);
    void errorReceived(const QString& message);
    void peerOnlineChanged(const QString& peer_uuid, bool online);
    // The peer removed this device; the server no longer relays between the two.
    void peerUnpaired(const QString& peer_uuid);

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
    // Registers on a fresh connection; false (with connectionFailed emitted) when refused.
    boost::asio::awaitable<bool> _register(std::shared_ptr<Connection> connection);
    // Registers and serves the connection until it ends; false when it never got registered.
    boost::asio::awaitable<bool> _serve(std::shared_ptr<Connection> connection);
    // A request that needs the server: sent, or reported through connectionFailed.
    boost::asio::awaitable<void> _request(QJsonObject message);
    void _report_failure(const QString& message);
    boost::asio::awaitable<void> _refresh_turn(std::shared_ptr<TurnRefresh> refresh);
    boost::asio::awaitable<bool> _send(const QJsonObject& message);
    void _dispatch(const QJsonObject& message);

    NetworkThread& _network_thread;
    const QString _url;
    const QString _device_uuid;
    const device_key::KeyPair _key;
    const signaling_client::Options _options;

    // Network-thread state. Operations under way keep the connection alive until they end.
    std::shared_ptr<Connection> _current;
    std::shared_ptr<boost::asio::ssl::context> _tls_context;
    bool _stop = false;
    std::function<void()> _wake_retry;
    // Why the server cannot be used now, empty while registered.
    QString _failure;
    bool _failure_reported = false;
    // Peers to unpair once the server can be told.
    QStringList _pending_unpairs;

    mutable QMutex _turn_mutex;
    std::optional<QJsonObject> _turn_credentials;
};
