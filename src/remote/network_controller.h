// The GUI-thread coordinator of the remote side: it owns the network thread and the signalling
// client, turns requests into coroutines on the network thread, forwards the pairing events, and
// is the one place where a completed pairing is stored (with its audit line).
#pragma once

#include "remote/network_thread.h"
#include "remote/signaling_client.h"

#include <QHash>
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
    // This installation's public key (base64url), as peers store it.
    QString public_key() const { return _public_key; }
    // The private half, read once from the store, for signing offers and answers. Never logged.
    QByteArray signing_key() const { return _signing_key; }

    void start();
    // Closes the signalling connection (waiting at most CLOSE_WAIT), then stops the thread.
    void stop();

    void generate_pairing_code(const QString& device_name);
    void submit_pairing_code(const QString& code, const QString& my_device_name);
    void respond_to_pairing_request(const QString& requester_uuid, bool approved);
    // Forgets the paired device here and tells the server, which deletes the pair and tells the
    // peer; throws the store's error (and tells nobody) when the device cannot be removed.
    void remove_paired_device(const QString& peer_uuid);

signals:
    void pairingCodeReady(const QString& code, int expires_in);
    // Another device asks to pair with the code this device showed. `confirmation` is the value
    // ("123 456") that the requester shows too, or empty when the server passed on no key.
    void pairingRequestReceived(const QString& requester_uuid, const QString& requester_name,
                                const QString& confirmation);
    // The request this device made reached the host, which now decides; `confirmation` as above.
    void pairingPending(const QString& peer_uuid, const QString& peer_name,
                        const QString& confirmation);
    void pairingApproved(const QString& peer_uuid, const QString& peer_name);
    void pairingDeclined(const QString& peer_uuid);
    void connectionStateChanged(bool connected);
    // A server's refusal, or the server could not be reached (naming it, with the reason).
    void errorOccurred(const QString& message);
    // The server's word that a paired device's connection came or went.
    void peerOnlineChanged(const QString& peer_uuid, bool online);
    // A paired device removed this one; the server no longer relays between the two.
    void peerUnpaired(const QString& peer_uuid);

private:
    void _on_pair_request_incoming(const QString& requester_uuid, const QString& requester_name,
                                   const QString& requester_public_key);
    void _on_pair_pending(const QString& peer_uuid, const QString& peer_name,
                          const QString& peer_public_key);
    void _store_pairing(const QString& peer_uuid, const QString& peer_name,
                        const QString& shared_token, const QString& peer_public_key);
    // Why an approved pairing must not be stored, or absent when it may.
    std::optional<QString> _refusal(const QString& peer_uuid, const QString& peer_name,
                                    const QString& peer_public_key) const;
    void _schedule(NetworkThread::Coroutine coroutine);

    const QString _device_uuid;
    const QByteArray _signing_key;
    const QString _public_key;
    const QString _signaling_url;
    NetworkThread* _network_thread;
    SignalingClient* _signaling_client;
    bool _started = false;
    bool _stopped = false;
    bool _connected = false;
    // The code this device showed last (as host) and the code it submitted last (as requester).
    QString _shown_code;
    QString _submitted_code;
    // The key each requester presented to this host, until the user answers.
    QHash<QString, QString> _requests;
    // The pairings under way that may be stored: a request this host's user allowed, or a request
    // of this device's that the host now decides on. Each with the key the confirmation number
    // was made from, which its approval must carry too; an approval of anything else is refused.
    QHash<QString, QString> _expected_keys;
};
