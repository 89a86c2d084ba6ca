#include "remote/webrtc_session.h"

#include "core/settings.h"
#include "library/store/database.h"
#include "remote/remote_log.h"
#include "remote/signaling_protocol.h"

#include <QJsonArray>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <list>
#include <mutex>

namespace asio = boost::asio;
using webrtc_peer::DataMessage;
using webrtc_peer::IceServer;

namespace {

using signaling_protocol::signal_payload::KIND;
using signaling_protocol::signal_payload::SDP;
using signaling_protocol::signal_payload::TYPE;

QJsonObject payload(const webrtc_peer::Description& description)
{
    return {{KIND, description.type}, {SDP, description.sdp}, {TYPE, description.type}};
}

QStringList url_list(const QJsonValue& urls)
{
    if (urls.isString())
        return {urls.toString()};
    QStringList list;
    for (const QJsonValue& url : urls.toArray()) {
        if (url.isString())
            list.append(url.toString());
    }
    return list;
}

} // namespace

namespace webrtc_session {

QList<IceServer> build_ice_servers(const std::optional<QJsonObject>& turn_credentials,
                                   const QString& stun_server)
{
    QList<IceServer> servers;
    if (!stun_server.trimmed().isEmpty())
        servers.append(IceServer{.urls = {QStringLiteral("stun:") + stun_server.trimmed()}});
    if (!turn_credentials)
        return servers;
    namespace member = signaling_protocol::member;
    const QStringList urls = url_list(turn_credentials->value(member::URLS));
    const QJsonValue username = turn_credentials->value(member::USERNAME);
    const QJsonValue credential = turn_credentials->value(member::CREDENTIAL);
    if (!urls.isEmpty() && username.isString() && credential.isString())
        servers.append(IceServer{
            .urls = urls, .username = username.toString(), .credential = credential.toString()});
    return servers;
}

QList<IceServer> build_ice_servers(const std::optional<QJsonObject>& turn_credentials)
{
    return build_ice_servers(turn_credentials, database::read_setting(settings::STUN_SERVER));
}

} // namespace webrtc_session

// Carries the stack's events, which arrive on its own threads, to the network thread, and only
// while the session exists: the destructor cuts it under the lock.
struct WebRTCSession::Relay : std::enable_shared_from_this<Relay> {
    std::mutex mutex;
    WebRTCSession* session = nullptr;
    NetworkThread* network_thread = nullptr;
    // Loop thread: how to end every wait for the stack under way, when the session closes.
    std::list<std::function<void()>> waits;

    template <class Function> void post(Function function)
    {
        std::lock_guard lock(mutex);
        if (session == nullptr)
            return;
        network_thread->try_call_soon(
            [relay = shared_from_this(), function = std::move(function)]() mutable {
                std::lock_guard lock(relay->mutex);
                if (relay->session != nullptr)
                    function(*relay->session);
            });
    }
};

namespace {

// Waits on the network thread for a completion that the stack reports on its own thread, at
// most `limit` (then none). Ends with operation_aborted when the session closes or the network
// thread stops first.
template <class T>
asio::awaitable<std::optional<T>> wait_for_stack(NetworkThread& thread,
                                                 const std::shared_ptr<WebRTCSession::Relay>& relay,
                                                 std::function<void(std::function<void(T)>)> start,
                                                 std::chrono::steady_clock::duration limit)
{
    struct Wait {
        Wait(asio::io_context& context, std::chrono::steady_clock::duration limit)
            : timer(context, limit)
        {}
        asio::steady_timer timer;
        std::optional<T> result;
        bool aborted = false;
    };
    auto wait = std::make_shared<Wait>(thread.context(), limit);
    const auto abort = [wait] {
        wait->aborted = true;
        wait->timer.cancel();
    };
    const auto entry = relay->waits.insert(relay->waits.end(), abort);
    const auto registration = thread.cancel_on_stop(abort);
    start([relay, wait](T value) {
        relay->post([wait, value = std::move(value)](WebRTCSession&) mutable {
            wait->result = std::move(value);
            wait->timer.cancel();
        });
    });
    boost::system::error_code ignored;
    while (!wait->result && !wait->aborted &&
           wait->timer.expiry() > asio::steady_timer::clock_type::now())
        co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    relay->waits.erase(entry);
    if (!wait->result && wait->aborted)
        throw boost::system::system_error(asio::error::operation_aborted);
    co_return std::move(wait->result);
}

using DescriptionResult = std::pair<std::optional<webrtc_peer::Description>, QString>;

webrtc_peer::Description description_or_throw(const std::optional<DescriptionResult>& result)
{
    if (!result)
        throw std::runtime_error("WebRTC negotiation timed out");
    if (!result->first)
        throw std::runtime_error(("WebRTC negotiation failed: " + result->second).toStdString());
    return *result->first;
}

} // namespace

WebRTCSession::WebRTCSession(NetworkThread& network_thread, const QString& peer_uuid,
                             const std::optional<QList<IceServer>>& ice_servers, QObject* parent)
    : QObject(parent)
    , _network_thread(network_thread)
    , _peer_uuid(peer_uuid)
    , _relay(std::make_shared<Relay>())
{
    qRegisterMetaType<DataMessage>();
    _relay->session = this;
    _relay->network_thread = &network_thread;
    _ice_servers = ice_servers.value_or(webrtc_session::build_ice_servers(std::nullopt));
}

WebRTCSession::~WebRTCSession()
{
    {
        std::lock_guard lock(_relay->mutex);
        _relay->session = nullptr;
    }
    if (_peer)
        _peer->close();
}

void WebRTCSession::create_data_channel(const QString& label)
{
    _channel_label = label;
}

WebRTCPeer& WebRTCSession::_started_peer()
{
    if (_peer)
        return *_peer;
    const auto relay = _relay;
    WebRTCPeer::Events events{
        .connection_state =
            [relay](const QString& state) {
                relay->post([state](WebRTCSession& self) { self._on_connection_state(state); });
            },
        .channel_open =
            [relay] { relay->post([](WebRTCSession& self) { self._on_channel_open(); }); },
        .channel_closed = [relay] { relay->post([](WebRTCSession& self) { self._open = false; }); },
        .message =
            [relay](DataMessage message) {
                relay->post([message = std::move(message)](WebRTCSession& self) {
                    emit self.dataMessageReceived(message);
                });
            },
        .buffered_amount_low =
            [relay] { relay->post([](WebRTCSession& self) { self._wake_drain_waits(); }); },
    };
    _peer = std::make_unique<WebRTCPeer>(_ice_servers, std::move(events));
    if (_channel_label)
        _peer->create_data_channel(*_channel_label);
    return *_peer;
}

void WebRTCSession::send_data(const DataMessage& message)
{
    if (!_peer)
        return; // not negotiated yet
    QString error;
    switch (_peer->send(message, &error)) {
    case webrtc_peer::SendResult::Sent:
        return;
    case webrtc_peer::SendResult::NotOpen:
        if (!_peer->has_channel())
            return; // the answerer's channel has not arrived yet
        qCInfo(lcRemote).noquote().nospace()
            << "[channel] send InvalidStateError for " << _short_uuid()
            << ", readyState=" << _peer->channel_ready_state();
        _open = false;
        return;
    case webrtc_peer::SendResult::Failed:
        qCInfo(lcRemote).noquote().nospace()
            << "[channel] send error for " << _short_uuid() << ": " << error
            << ", readyState=" << _peer->channel_ready_state()
            << ", length=" << message.bytes.size();
        return;
    }
}

void WebRTCSession::send_text(const QByteArray& utf8_json)
{
    send_data(DataMessage{.kind = DataMessage::Kind::Text, .bytes = utf8_json});
}

qint64 WebRTCSession::buffered_amount() const
{
    return _peer ? _peer->buffered_amount() : -1;
}

asio::awaitable<bool> WebRTCSession::wait_while_backed_up(qint64 pause_above)
{
    if (buffered_amount() <= pause_above)
        co_return _open.load();
    while (_open && !_closing && buffered_amount() > webrtc_peer::BUFFERED_AMOUNT_LOW_BYTES) {
        if (_network_thread.is_cancelling())
            co_return false;
        asio::steady_timer timer(_network_thread.context(), webrtc_session::DRAIN_RECHECK);
        const auto entry = _drain_waits.insert(_drain_waits.end(), &timer);
        const auto registration = _network_thread.cancel_on_stop([&timer] { timer.cancel(); });
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        _drain_waits.erase(entry);
    }
    co_return _open && !_closing && !_network_thread.is_cancelling();
}

void WebRTCSession::_wake_drain_waits()
{
    for (asio::steady_timer* timer : _drain_waits)
        timer->cancel();
}

// Each start function is a named local: GCC 12 destroys a lambda temporary inside a co_await
// expression twice.
asio::awaitable<QJsonObject> WebRTCSession::create_offer()
{
    std::function<void(std::function<void(DescriptionResult)>)> start =
        [peer = &_started_peer()](std::function<void(DescriptionResult)> done) {
            peer->create_offer([done](auto description, QString error) {
                done({std::move(description), std::move(error)});
            });
        };
    const auto result = co_await wait_for_stack<DescriptionResult>(
        _network_thread, _relay, std::move(start), webrtc_session::NEGOTIATION_LIMIT);
    co_return payload(description_or_throw(result));
}

asio::awaitable<QJsonObject> WebRTCSession::create_answer_for_offer(QString sdp, QString type)
{
    std::function<void(std::function<void(DescriptionResult)>)> start =
        [peer = &_started_peer(), offer = webrtc_peer::Description{.sdp = sdp, .type = type}](
            std::function<void(DescriptionResult)> done) {
            peer->create_answer(offer, [done](auto description, QString error) {
                done({std::move(description), std::move(error)});
            });
        };
    const auto result = co_await wait_for_stack<DescriptionResult>(
        _network_thread, _relay, std::move(start), webrtc_session::NEGOTIATION_LIMIT);
    co_return payload(description_or_throw(result));
}

asio::awaitable<void> WebRTCSession::accept_answer(QString sdp, QString type)
{
    std::function<void(std::function<void(QString)>)> start =
        [peer = &_started_peer(), answer = webrtc_peer::Description{.sdp = sdp, .type = type}](
            std::function<void(QString)> done) { peer->set_remote_answer(answer, done); };
    const auto error = co_await wait_for_stack<QString>(_network_thread, _relay, std::move(start),
                                                        webrtc_session::NEGOTIATION_LIMIT);
    if (!error)
        throw std::runtime_error("WebRTC answer timed out");
    if (!error->isEmpty())
        throw std::runtime_error(("WebRTC answer refused: " + *error).toStdString());
}

asio::awaitable<void> WebRTCSession::close()
{
    // Negotiations and paused replies still waiting end now instead of at the network thread's
    // stop.
    _closing = true;
    _wake_drain_waits();
    for (const auto& abort : std::list(_relay->waits))
        abort();
    if (!_peer)
        co_return; // never negotiated: nothing was started
    // The channel's close reaches the other side at once; closing the connection alone would
    // leave it to notice only through its heartbeat.
    std::function<void(std::function<void(bool)>)> start =
        [peer = _peer.get()](std::function<void(bool)> done) {
            peer->close_channel([done] { done(true); });
        };
    try {
        co_await wait_for_stack<bool>(_network_thread, _relay, std::move(start),
                                      webrtc_session::CHANNEL_CLOSE_WAIT);
    } catch (const boost::system::system_error&) {
        // The network thread is stopping: close at once.
    }
    _peer->close();
}

void WebRTCSession::_on_connection_state(const QString& state)
{
    emit connectionStateChanged(state);
    if (state == QLatin1String("failed") || state == QLatin1String("closed"))
        _open = false;
}

void WebRTCSession::_on_channel_open()
{
    if (_open_emitted)
        return;
    _open_emitted = true;
    _open = true;
    emit dataChannelOpen();
}
