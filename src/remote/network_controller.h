// The GUI-thread coordinator of the remote side: it owns the network thread and the signalling
// client, turns requests into coroutines on the network thread, forwards the pairing events, and
// is the one place where a completed pairing is stored (with its audit line).
#pragma once

#include "remote/network_thread.h"
#include "remote/signaling_client.h"

#include <QObject>
#include <QString>
#include <optional>

namespace network_controller {

// The signalling server when the setting `signaling_server_url` is absent (set at build time).
QString default_signaling_url();

// The server this installation uses: `explicit_url`, else the setting, else the default.
QString resolve_signaling_url(const std::optional<QString>& explicit_url);

} // namespace network_controller

class NetworkController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds CLOSE_WAIT{3000};

    // Resolves the device UUID and the server URL and builds the thread and the client; nothing
    // starts until start().
    explicit NetworkController(const std::optional<QString>& url = std::nullopt,
                               signaling_client::Options client_options = {},
                               QObject* parent = nullptr);
    ~NetworkController() override;

    QString device_uuid() const { return _device_uuid; }
    QString signaling_url() const { return _signaling_url; }
    NetworkThread& network_thread() { return *_network_thread; }
    SignalingClient& signaling_client() { return *_signaling_client; }
    // Whether the signalling connection is up, as last reported.
    bool is_connected() const { return _connected; }

    void start();
    // Closes the signalling connection (waiting at most CLOSE_WAIT), then stops the thread.
    void stop();

    void generate_pairing_code(const QString& device_name);
    void submit_pairing_code(const QString& code, const QString& my_device_name);
    void respond_to_pairing_request(const QString& requester_uuid, bool approved);

signals:
    void pairingCodeReady(const QString& code, int expires_in);
    void pairingRequestReceived(const QString& requester_uuid, const QString& requester_name);
    void pairingApproved(const QString& peer_uuid, const QString& peer_name);
    void pairingDeclined(const QString& peer_uuid);
    void connectionStateChanged(bool connected);
    void errorOccurred(const QString& message);
    void peerOnlineChanged(const QString& peer_uuid, bool online);
    void peerUnpaired(const QString& peer_uuid);

private:
    void _store_pairing(const QString& peer_uuid, const QString& peer_name,
                        const QString& shared_token);
    void _schedule(NetworkThread::Coroutine coroutine);

    const QString _device_uuid;
    const QString _signaling_url;
    NetworkThread* _network_thread;
    SignalingClient* _signaling_client;
    bool _started = false;
    bool _stopped = false;
    bool _connected = false;
};
