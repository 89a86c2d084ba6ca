// The one place that knows the WebRTC stack (GStreamer's webrtcbin with libnice): a peer
// connection that carries a single data channel and no media. Nothing above it sees a GStreamer
// type. It absorbs what the stack does differently from a browser's peer connection:
// - every event arrives on one of the stack's own threads, so the events given here must only
//   copy what they need and hand it on, never block;
// - descriptions are handed out only once candidate gathering has completed, so one offer and
//   one answer carry every candidate (no trickle);
// - the connection state never reports "closed", and a vanished peer stays "connected": "closed"
//   is made up here from the channel's close, close() and SCTP errors on the bus;
// - the stack refuses messages over MAX_MESSAGE_BYTES, and an empty message would close the
//   channel on both sides, so both are refused here before they reach it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace webrtc_peer {

// The largest message the stack sends whole.
inline constexpr qsizetype MAX_MESSAGE_BYTES = 65536;

// The channel reports through Events::buffered_amount_low when its queue drains to this.
inline constexpr qint64 BUFFERED_AMOUNT_LOW_BYTES = 262144;

// Comma-separated local addresses that ICE is limited to (tests set it to 127.0.0.1, which the
// ICE library otherwise leaves out of its host candidates).
inline constexpr const char* ICE_ADDRESSES_VARIABLE = "ORVELLA_ICE_ADDRESSES";

// One ICE server as a browser's configuration gives it: "stun:host:port" or
// "turn:host:port?transport=udp" URLs, with the TURN user and credential.
struct IceServer {
    QStringList urls;
    QString username;
    QString credential;
    bool operator==(const IceServer&) const = default;
};

// The stack's forms of those URLs: "stun://host:port", and "turn://USER:CRED@host:port?..."
// with user and credential percent-escaped. None for a URL of another scheme.
std::optional<QString> stun_uri(const QString& url);
std::optional<QString> turn_uri(const QString& url, const QString& username,
                                const QString& credential);

struct Description {
    QString sdp;
    QString type; // "offer" or "answer"
};

struct DataMessage {
    enum class Kind { Text, Binary };
    Kind kind = Kind::Text;
    QByteArray bytes; // UTF-8 for text
};

enum class SendResult { Sent, NotOpen, Failed };

} // namespace webrtc_peer

class WebRTCPeer {
public:
    // Called on the stack's threads, never while a call into this object is under way on the
    // same thread, and never after close() has returned.
    struct Events {
        std::function<void(const QString& state)> connection_state;
        std::function<void()> channel_open;
        std::function<void()> channel_closed;
        std::function<void(webrtc_peer::DataMessage message)> message;
        // The bytes queued on the channel fell to BUFFERED_AMOUNT_LOW_BYTES.
        std::function<void()> buffered_amount_low;
    };
    // A finished description, or the stack's failure text.
    using DescriptionDone =
        std::function<void(std::optional<webrtc_peer::Description> description, QString error)>;
    using Done = std::function<void(QString error)>; // empty error: success

    WebRTCPeer(const QList<webrtc_peer::IceServer>& ice_servers, Events events);
    ~WebRTCPeer(); // closes
    WebRTCPeer(const WebRTCPeer&) = delete;
    WebRTCPeer& operator=(const WebRTCPeer&) = delete;

    // Offerer only, before create_offer: the reliable, ordered channel, negotiated in band.
    void create_data_channel(const QString& label);
    // The completion callbacks run on the stack's threads, once gathering has completed.
    void create_offer(DescriptionDone done);
    void create_answer(const webrtc_peer::Description& offer, DescriptionDone done);
    void set_remote_answer(const webrtc_peer::Description& answer, Done done);

    webrtc_peer::SendResult send(const webrtc_peer::DataMessage& message, QString* error);
    // Bytes queued on the channel and not yet handed to the network; -1 without a channel.
    qint64 buffered_amount() const;
    // "connecting", "open", "closing", "closed", or "none" without a channel.
    QString channel_ready_state() const;
    bool has_channel() const;

    // Starts closing the channel, which the other side hears at once; `closed` runs (on the
    // stack's thread) once it has closed, or now when there is no open channel.
    void close_channel(std::function<void()> closed);
    // Closes the channel and the connection and reports "closed" once; no event follows.
    void close();

    // The stack's side of the peer (defined in the .cpp).
    struct Impl;

private:
    std::shared_ptr<Impl> _impl;
};
