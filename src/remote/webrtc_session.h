// One peer-to-peer connection to one paired device: a single reliable, ordered data channel
// ("control") that carries the library protocol's JSON texts and the file chunks, and no media.
// Created on the GUI thread; every operation on the connection runs on the network thread, and
// the signals are emitted there (queued calls for GUI-thread receivers).
//
// Exactly two signalling messages set a connection up, an offer and an answer, each carrying
// every gathered candidate inside its SDP.
#pragma once

#include "remote/network_thread.h"
#include "remote/webrtc_peer.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <optional>

namespace webrtc_session {

inline const QString DEFAULT_CHANNEL_LABEL = QStringLiteral("control");
// A negotiation step the stack has not finished by then has failed.
inline constexpr std::chrono::seconds NEGOTIATION_LIMIT{30};
// How long close() lets the channel's close reach the other side.
inline constexpr std::chrono::milliseconds CHANNEL_CLOSE_WAIT{1000};
// A wait for the channel to drain looks again this often, in case the stack's low-water event
// came between the reading and the wait.
inline constexpr std::chrono::milliseconds DRAIN_RECHECK{200};

// The ICE servers of a session: the STUN server `stun_server` ("host:port"; none when empty),
// and the TURN server of `turn_credentials` when it carries urls, username and credential.
QList<webrtc_peer::IceServer> build_ice_servers(const std::optional<QJsonObject>& turn_credentials,
                                                const QString& stun_server);
// The same with the STUN server of the settings.
QList<webrtc_peer::IceServer> build_ice_servers(const std::optional<QJsonObject>& turn_credentials);

} // namespace webrtc_session

Q_DECLARE_METATYPE(webrtc_peer::DataMessage)

class WebRTCSession : public QObject {
    Q_OBJECT

public:
    // Without `ice_servers`, the STUN server of the settings alone.
    WebRTCSession(NetworkThread& network_thread, const QString& peer_uuid,
                  const std::optional<QList<webrtc_peer::IceServer>>& ice_servers = std::nullopt,
                  QObject* parent = nullptr);
    ~WebRTCSession() override;

    // How the stack's events reach the network thread (defined in the .cpp).
    struct Relay;

    QString peer_uuid() const { return _peer_uuid; }
    // From the channel's first open until it closes, the connection fails or closes, or a send
    // finds the channel not open. Any thread.
    bool is_open() const { return _open.load(); }

    // Offerer only, once, before create_offer (which creates it with the connection).
    void create_data_channel(const QString& label = webrtc_session::DEFAULT_CHANNEL_LABEL);

    // Network thread. Never throws; a refused send is a diagnostic line.
    void send_data(const webrtc_peer::DataMessage& message);
    void send_text(const QByteArray& utf8_json);
    // Bytes queued on the channel, not yet sent; -1 without a channel. Network thread.
    qint64 buffered_amount() const;
    // Network thread. When more than `pause_above` bytes are queued on the channel, waits until
    // it has drained to webrtc_peer::BUFFERED_AMOUNT_LOW_BYTES (woken by the stack's low-water
    // event). False when the channel is not open, or closes or the session closes meanwhile.
    boost::asio::awaitable<bool> wait_while_backed_up(qint64 pause_above);

    // Network thread. The signalling payloads: {"kind", "sdp", "type"}. A description the stack
    // refuses makes the coroutine fail.
    boost::asio::awaitable<QJsonObject> create_offer();
    boost::asio::awaitable<QJsonObject> create_answer_for_offer(QString sdp, QString type);
    boost::asio::awaitable<void> accept_answer(QString sdp, QString type);
    boost::asio::awaitable<void> close();

signals:
    void connectionStateChanged(const QString& state);
    void dataChannelOpen();
    void dataMessageReceived(const webrtc_peer::DataMessage& message);

private:
    void _on_connection_state(const QString& state);
    void _on_channel_open();
    void _wake_drain_waits();
    QString _short_uuid() const { return _peer_uuid.left(8); }

    NetworkThread& _network_thread;
    const QString _peer_uuid;
    std::atomic<bool> _open{false};
    bool _open_emitted = false; // network thread
    std::shared_ptr<Relay> _relay;
    // Network thread: the waits for the channel to drain, and whether close() has begun.
    std::list<boost::asio::steady_timer*> _drain_waits;
    bool _closing = false;
    // The connection, made on the network thread by the first negotiation step: starting the
    // stack's pipeline and ICE agent takes milliseconds that the window's thread must not spend.
    WebRTCPeer& _started_peer();
    QList<webrtc_peer::IceServer> _ice_servers;
    std::optional<QString> _channel_label;
    std::unique_ptr<WebRTCPeer> _peer;
};
