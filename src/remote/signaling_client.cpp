/*
 * Keeps a WebSocket to the signalling server open and turns its messages into Qt signals. run() is
 * the outer loop: _connect opens a connection, _serve registers the device and reads until the
 * connection fails, and run() then connects again, waiting longer after each failed attempt.
 * Outgoing requests pass through _send, which writes to `_current` and drops the message when
 * there is none. close() sets `_stop`, which ends the loop wherever it stands. Only the TURN
 * credentials have a mutex; the other shared state has no lock, so the coroutines must all run on
 * one thread.
 */
#include "remote/signaling_client.h"

#include "remote/remote_log.h"
#include "remote/signaling_protocol.h"

#include <QUrl>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <list>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
using namespace signaling_protocol;

namespace {

// Bytes asked of the socket per read while a message comes in.
constexpr std::size_t READ_CHUNK_BYTES = 64 * 1024;
const QString WSS_SCHEME = QStringLiteral("wss");

// Messages are built outside the coroutines: GCC 12 mishandles an initializer list whose backing
// array lives across a co_await.
QJsonObject message_of(std::initializer_list<std::pair<QString, QJsonValue>> members)
{
    // A name given twice keeps its last value, as insert replaces.
    QJsonObject message;
    for (const auto& [name, value] : members)
        message.insert(name, value);
    return message;
}

QJsonObject turn_credentials_request()
{
    return message_of({{member::TYPE, type::GET_TURN_CREDENTIALS}});
}

} // namespace

// One open WebSocket, plain or TLS. Beast allows one write at a time on a stream: writes and
// the closing handshake take turns here.
class SignalingClient::Connection {
public:
    virtual ~Connection() = default;

    // One whole text message, or none when it was over the frame limit (its bytes are read and
    // dropped, and the connection stays up).
    virtual asio::awaitable<std::optional<std::string>> read() = 0;
    // Aborts whatever is under way on the connection.
    virtual void cancel() = 0;

    // The text is taken by value, so the coroutine owns it while it waits for its turn and while
    // _write, which only holds a reference, is sending it.
    asio::awaitable<void> write(std::string text)
    {
        co_await _take_turn();
        const TurnGuard turn{*this};
        co_await _write(text);
    }

    // The closing handshake queues like a write, so a message already being sent goes out whole
    // before it.
    asio::awaitable<void> close()
    {
        co_await _take_turn();
        const TurnGuard turn{*this};
        co_await _close();
    }

protected:
    virtual asio::awaitable<void> _write(const std::string& text) = 0;
    virtual asio::awaitable<void> _close() = 0;

private:
    // Gives the turn back on every way out, including a write that throws; otherwise `_busy` would
    // stay set and later writers would wait forever. Cancelling the front timer is what wakes the
    // next waiter.
    struct TurnGuard {
        Connection& connection;
        ~TurnGuard()
        {
            connection._busy = false;
            if (!connection._waiting.empty())
                connection._waiting.front()->cancel();
        }
    };

    // Waits until the connection is free, then claims it. The caller must create a TurnGuard right
    // after, since nothing else clears `_busy`.
    asio::awaitable<void> _take_turn()
    {
        // A loop, not a single check: cancelling a timer only queues the wake-up, so another
        // coroutine may claim the turn before the woken one runs. The woken one then waits again,
        // at the end of the list.
        while (_busy) {
            // This timer never expires by itself; it serves as a condition that TurnGuard signals
            // by cancelling it. The cancellation arrives in `woken` instead of being thrown.
            asio::steady_timer waiter(co_await asio::this_coro::executor,
                                      asio::steady_timer::time_point::max());
            const auto entry = _waiting.insert(_waiting.end(), &waiter);
            boost::system::error_code woken;
            co_await waiter.async_wait(asio::redirect_error(use_awaitable, woken));
            _waiting.erase(entry);
        }
        _busy = true;
    }

    bool _busy = false;
    // Timers that live in the frames of the waiting coroutines. Each waiter removes its own entry
    // after waking, before its timer is destroyed.
    std::list<asio::steady_timer*> _waiting;
};

namespace {

// One implementation for both transports: `Stream` is the layer below the WebSocket, and the
// constructor passes its arguments on to it. The TLS handshake is left to _connect.
template <typename Stream> class WebSocketConnection final : public SignalingClient::Connection {
public:
    template <typename... Args>
    explicit WebSocketConnection(Args&&... args)
        : _ws(std::forward<Args>(args)...)
    {
        // Messages over the limit are dropped piece by piece instead of failing the stream.
        _ws.read_message_max(0);
        // Outgoing messages are marked as text frames, which suits the JSON they carry.
        _ws.text(true);
    }

    websocket::stream<Stream>& ws() { return _ws; }

    asio::awaitable<std::optional<std::string>> read() override
    {
        std::string message;
        bool too_big = false;
        beast::flat_buffer buffer;
        // Each round takes one piece of the message and empties the buffer, so the buffer only
        // ever holds the newest piece. Once the message is too big, the rounds go on without
        // storing anything, which leaves the stream at the start of the next message.
        do {
            const std::size_t count =
                co_await _ws.async_read_some(buffer, READ_CHUNK_BYTES, use_awaitable);
            if (!too_big) {
                const auto bytes = buffer.cdata();
                message.append(static_cast<const char*>(bytes.data()), bytes.size());
                // A message of exactly MAX_FRAME_BYTES is still accepted; one byte more drops it.
                if (static_cast<qint64>(message.size()) > MAX_FRAME_BYTES) {
                    too_big = true;
                    // Swapping with an empty string frees the memory at once, whereas clear() may
                    // keep the capacity.
                    std::string().swap(message);
                }
            }
            buffer.consume(count);
        } while (!_ws.is_message_done());
        if (too_big) {
            qCDebug(lcRemote) << "dropped a signalling frame over" << MAX_FRAME_BYTES << "bytes";
            co_return std::nullopt;
        }
        co_return message;
    }

    void cancel() override
    {
        boost::system::error_code ignored;
        // Closing the socket makes pending operations complete with an error, which their
        // coroutines see as an exception. No closing handshake is sent, and the connection cannot
        // be used again.
        beast::get_lowest_layer(_ws).socket().close(ignored);
    }

protected:
    asio::awaitable<void> _write(const std::string& text) override
    {
        co_await _ws.async_write(asio::buffer(text), use_awaitable);
    }

    asio::awaitable<void> _close() override
    {
        co_await _ws.async_close(websocket::close_code::normal, use_awaitable);
    }

private:
    websocket::stream<Stream> _ws;
};

using PlainConnection = WebSocketConnection<beast::tcp_stream>;
using TlsConnection = WebSocketConnection<beast::ssl_stream<beast::tcp_stream>>;

// The TLS context: the system's public roots, plus a private CA when one is given.
std::shared_ptr<ssl::context> make_tls_context(const QString& extra_ca_file)
{
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_default_verify_paths();
    if (!extra_ca_file.isEmpty()) {
        // A CA file that cannot be loaded is only logged: connections then rely on the system
        // roots alone.
        boost::system::error_code failed;
        context->load_verify_file(extra_ca_file.toStdString(), failed);
        if (failed)
            qCWarning(lcRemote) << "could not load the certificates of" << extra_ca_file << ":"
                                << failed.message().c_str();
    }
    // Without this mode a client handshake would go through even when the certificate does not
    // verify.
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

struct Endpoint {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;
};

// Splits the URL into what the resolver and the WebSocket handshake need. A wss URL with path
// "/ws", query "a=1" and no port gives TLS, port "443" and target "/ws?a=1"; with no path either,
// the target is "/?a=1", as a request target must start with a slash.
Endpoint endpoint_of(const QString& url_text)
{
    const QUrl url(url_text);
    Endpoint endpoint;
    endpoint.tls = url.scheme().compare(WSS_SCHEME, Qt::CaseInsensitive) == 0;
    endpoint.host = url.host().toStdString();
    endpoint.port = std::to_string(url.port(endpoint.tls ? 443 : 80));
    QString target = url.path(QUrl::FullyEncoded);
    if (target.isEmpty())
        target = QStringLiteral("/");
    if (url.hasQuery())
        target += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    endpoint.target = target.toStdString();
    return endpoint;
}

} // namespace

SignalingClient::SignalingClient(NetworkThread& network_thread, const QString& url,
                                 const QString& device_uuid, signaling_client::Options options,
                                 QObject* parent)
    : QObject(parent)
    , _network_thread(network_thread)
    , _url(url)
    , _device_uuid(device_uuid)
    , _options(std::move(options))
{}

SignalingClient::~SignalingClient() = default;

// Gives a copy made under the lock, so a caller on another thread is not disturbed when _dispatch
// stores a newer message. Empty until the first credentials arrive; they are kept when a
// connection ends.
std::optional<QJsonObject> SignalingClient::get_turn_credentials() const
{
    const QMutexLocker lock(&_turn_mutex);
    return _turn_credentials;
}

// Returns only after close() or when the network thread is stopping; failures to connect or to
// serve lead to another round.
asio::awaitable<void> SignalingClient::run()
{
    std::chrono::milliseconds delay = _options.first_retry_delay;
    while (!_stop) {
        std::shared_ptr<Connection> connection;
        try {
            // A failure leaves `connection` null, and the waiting happens further down, because
            // co_await is not allowed inside a catch handler.
            connection = co_await _connect();
        } catch (const std::exception& failure) {
            qCDebug(lcRemote) << "signalling connection attempt failed:" << failure.what();
        }
        if (_network_thread.is_cancelling())
            co_return;
        if (!connection) {
            if (_stop)
                break;
            asio::steady_timer retry(_network_thread.context(), delay);
            // The hook refers to the local timer, so it must be cleared before the timer goes out
            // of scope. close() uses it to end the wait early, and the thread's stop does the same
            // through `registration`.
            _wake_retry = [&retry] { retry.cancel(); };
            const auto registration = _network_thread.cancel_on_stop([&retry] { retry.cancel(); });
            boost::system::error_code woken;
            co_await retry.async_wait(asio::redirect_error(use_awaitable, woken));
            _wake_retry = nullptr;
            if (_network_thread.is_cancelling())
                co_return;
            // The wait doubles after each failure up to MAX_RETRY_DELAY: from a first delay of 1 s
            // it would be 1, 2, 4, 8 s and so on. A successful connection resets it.
            delay =
                std::min<std::chrono::milliseconds>(delay * 2, signaling_client::MAX_RETRY_DELAY);
            continue;
        }
        delay = _options.first_retry_delay;
        // close() may have been called while _connect was under way, when `_current` was still
        // empty and it had nothing to close. The new connection is then closed here instead of
        // being served.
        if (_stop) {
            try {
                co_await connection->close();
            } catch (const std::exception&) {
                // Going away anyway.
            }
            break;
        }
        co_await _serve(connection);
    }
}

// Resolves, connects and shakes hands, throwing on any failure. The cancel registrations refer to
// local objects and are declared after them, so they are destroyed first.
asio::awaitable<std::shared_ptr<SignalingClient::Connection>> SignalingClient::_connect()
{
    const Endpoint endpoint = endpoint_of(_url);
    asio::io_context& context = _network_thread.context();
    tcp::resolver resolver(context);
    const auto stop_resolving = _network_thread.cancel_on_stop([&resolver] { resolver.cancel(); });
    const auto addresses =
        co_await resolver.async_resolve(endpoint.host, endpoint.port, use_awaitable);
    const std::string host_header = endpoint.host + ':' + endpoint.port;

    if (!endpoint.tls) {
        auto connection = std::make_shared<PlainConnection>(context);
        const auto stop_connecting =
            _network_thread.cancel_on_stop([&connection] { connection->cancel(); });
        auto& lowest = beast::get_lowest_layer(connection->ws());
        lowest.expires_after(signaling_client::CONNECT_TIMEOUT);
        co_await lowest.async_connect(addresses, use_awaitable);
        // The socket's own timer is switched off before the WebSocket layer sets its timeouts,
        // because the two must not both run; the suggested settings cover the handshake that
        // follows.
        lowest.expires_never();
        connection->ws().set_option(
            websocket::stream_base::timeout::suggested(beast::role_type::client));
        co_await connection->ws().async_handshake(host_header, endpoint.target, use_awaitable);
        co_return connection;
    }

    // Built on the first TLS connection and reused for reconnections, so the CA file is read only
    // once.
    if (!_tls_context)
        _tls_context = make_tls_context(_options.extra_ca_file);
    auto connection = std::make_shared<TlsConnection>(context, *_tls_context);
    const auto stop_connecting =
        _network_thread.cancel_on_stop([&connection] { connection->cancel(); });
    auto& tls = connection->ws().next_layer();
    // The server's name goes out for virtual hosting (SNI) and is checked in its certificate.
    if (!SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str()))
        throw boost::system::system_error(boost::system::error_code(
            static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
    // Both the SNI name and this callback must be in place before the TLS handshake starts.
    // verify_peer alone checks the chain of trust, not that the certificate belongs to this host.
    tls.set_verify_callback(ssl::host_name_verification(endpoint.host));
    auto& lowest = beast::get_lowest_layer(connection->ws());
    // One deadline covers both the TCP connection and the TLS handshake, as it is not renewed
    // between them.
    lowest.expires_after(signaling_client::CONNECT_TIMEOUT);
    co_await lowest.async_connect(addresses, use_awaitable);
    co_await tls.async_handshake(ssl::stream_base::client, use_awaitable);
    lowest.expires_never();
    connection->ws().set_option(
        websocket::stream_base::timeout::suggested(beast::role_type::client));
    co_await connection->ws().async_handshake(host_header, endpoint.target, use_awaitable);
    co_return connection;
}

// Runs one connection from registration to its end and does not let connection errors out, so
// run() can simply loop.
asio::awaitable<void> SignalingClient::_serve(std::shared_ptr<Connection> connection)
{
    _current = connection;
    // Shared with the detached coroutine, which may still be finishing after this function has
    // returned.
    auto refresh = std::make_shared<TurnRefresh>(_network_thread.context());
    asio::co_spawn(_network_thread.context(), _refresh_turn(refresh), asio::detached);
    const auto stop_reading =
        _network_thread.cancel_on_stop([&connection] { connection->cancel(); });
    try {
        const QJsonObject registration =
            message_of({{member::TYPE, type::REGISTER}, {member::DEVICE_UUID, _device_uuid}});
        // Registration goes first, and the credentials are asked for only if it was sent.
        // `connected` then means that both messages were written, not that the server has
        // answered.
        const bool registered =
            co_await _send(registration) && co_await _send(turn_credentials_request());
        if (registered) {
            emit connected();
            // The loop has no exit of its own: read() throws when the connection closes or is
            // cancelled. An oversized message gives no frame and is skipped.
            for (;;) {
                const std::optional<std::string> frame = co_await connection->read();
                if (frame)
                    handle_frame(QByteArrayView(frame->data(), frame->size()));
            }
        }
    } catch (const std::exception& failure) {
        qCDebug(lcRemote) << "signalling connection ended:" << failure.what();
    }
    // Both steps are needed: cancelling ends a wait in progress, while the flag stops a refresh
    // that is busy sending and has no wait to cancel.
    refresh->alive = false;
    refresh->timer.cancel();
    // Cleared before the signal, so a slot that runs directly and tries to send finds no
    // connection instead of the dead one.
    _current.reset();
    // A close of our own is not a loss.
    if (!_stop)
        emit disconnected();
}

// Asks for new credentials at every interval. It waits first because _serve has already sent the
// first request, and it ends when the connection does.
asio::awaitable<void> SignalingClient::_refresh_turn(std::shared_ptr<TurnRefresh> refresh)
{
    const auto stop_waiting =
        _network_thread.cancel_on_stop([refresh] { refresh->timer.cancel(); });
    while (refresh->alive) {
        refresh->timer.expires_after(_options.turn_refresh_interval);
        boost::system::error_code woken;
        co_await refresh->timer.async_wait(asio::redirect_error(use_awaitable, woken));
        if (!refresh->alive || woken || _network_thread.is_cancelling())
            co_return;
        co_await _send(turn_credentials_request());
    }
}

// Gives false when there is no connection or the write fails; the message is not queued for later.
// It is taken by reference, so it must live until the await ends, which a temporary in the same
// co_await expression does.
asio::awaitable<bool> SignalingClient::_send(const QJsonObject& message)
{
    // The copy keeps the connection alive during the write, even if _serve clears `_current`
    // meanwhile.
    const std::shared_ptr<Connection> connection = _current;
    if (!connection)
        co_return false;
    try {
        co_await connection->write(encode(message).toStdString());
        co_return true;
    } catch (const std::exception& failure) {
        qCDebug(lcRemote) << "signalling send failed:" << failure.what();
        co_return false;
    }
}

// A frame that decode rejects is ignored and the connection stays up.
void SignalingClient::handle_frame(QByteArrayView frame)
{
    if (const std::optional<QJsonObject> message = decode(frame))
        _dispatch(*message);
}

void SignalingClient::_dispatch(const QJsonObject& message)
{
    // The local `type` does not get in the way of the namespace: a name before :: is looked up
    // only among namespaces and types.
    const QString type = type_of(message);
    if (type == type::PAIRING_CODE) {
        // An expiry that is missing or not a number is reported as 0.
        emit pairingCodeReceived(text_member(message, member::CODE),
                                 message.value(member::EXPIRES_IN).toInt(0));
    } else if (type == type::PAIR_REQUEST_INCOMING) {
        emit pairRequestIncoming(text_member(message, member::REQUESTER_UUID),
                                 text_member(message, member::REQUESTER_NAME),
                                 text_member(message, member::REQUESTER_PUBLIC_KEY));
    } else if (type == type::PAIR_PENDING) {
        emit pairPending(text_member(message, member::PEER_UUID),
                         text_member(message, member::PEER_NAME),
                         text_member(message, member::PEER_PUBLIC_KEY));
    } else if (type == type::PAIR_APPROVED) {
        emit pairApproved(text_member(message, member::PEER_UUID),
                          text_member(message, member::PEER_NAME),
                          text_member(message, member::SHARED_TOKEN),
                          text_member(message, member::PEER_PUBLIC_KEY));
    } else if (type == type::PAIR_DECLINED) {
        emit pairDeclined(text_member(message, member::PEER_UUID));
    } else if (type == type::SIGNAL_MESSAGE) {
        emit signalReceived(text_member(message, member::FROM_UUID),
                            message.value(member::PAYLOAD).toObject());
    } else if (type == type::TURN_CREDENTIALS) {
        // The whole message is stored and no signal is emitted; get_turn_credentials hands it out.
        // The lock is needed because that call may come from another thread.
        const QMutexLocker lock(&_turn_mutex);
        _turn_credentials = message;
    } else if (type == type::ERROR_MESSAGE) {
        // Types that match none of the branches are ignored.
        emit errorReceived(text_member(message, member::MESSAGE));
    }
}

// The parameters of this and the other request coroutines are taken by value, because a coroutine
// may run on after its caller's own strings are gone. The result of _send is discarded, so a
// request made without a connection is lost silently.
asio::awaitable<void> SignalingClient::generate_pairing_code(QString device_name)
{
    const QJsonObject message = message_of(
        {{member::TYPE, type::GENERATE_PAIRING_CODE}, {member::DEVICE_NAME, device_name}});
    co_await _send(message);
}

asio::awaitable<void> SignalingClient::pair_request(QString pairing_code, QString requester_name)
{
    const QJsonObject message = message_of({{member::TYPE, type::PAIR_REQUEST},
                                            {member::PAIRING_CODE, pairing_code},
                                            {member::REQUESTER_NAME, requester_name}});
    co_await _send(message);
}

asio::awaitable<void> SignalingClient::pair_response(QString target_uuid, bool approved)
{
    const QJsonObject message = message_of({{member::TYPE, type::PAIR_RESPONSE},
                                            {member::TARGET_UUID, target_uuid},
                                            {member::APPROVED, approved}});
    co_await _send(message);
}

// Forwards the payload as it is given; a signature has to be in it already.
asio::awaitable<void> SignalingClient::send_signal(QString target_uuid, QString token,
                                                   QJsonObject payload)
{
    const QJsonObject message = message_of({{member::TYPE, type::SIGNAL_MESSAGE},
                                            {member::TARGET_UUID, target_uuid},
                                            {member::TOKEN, token},
                                            {member::PAYLOAD, payload}});
    co_await _send(message);
}

asio::awaitable<void> SignalingClient::request_turn_credentials()
{
    const QJsonObject message = turn_credentials_request();
    co_await _send(message);
}

// Ends the client for good, as nothing sets `_stop` back. The flag comes first, so that run() does
// not reconnect and _serve does not report a loss; then a retry wait is cut short or the open
// connection is closed. An attempt still connecting is dealt with by run().
asio::awaitable<void> SignalingClient::close()
{
    _stop = true;
    if (_wake_retry)
        _wake_retry();
    if (const std::shared_ptr<Connection> connection = _current) {
        try {
            co_await connection->close();
        } catch (const std::exception& failure) {
            qCDebug(lcRemote) << "signalling close failed:" << failure.what();
        }
    }
}
