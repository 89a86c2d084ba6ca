#include "websocket_session.h"

#include "event_log.h"
#include "rate_limiter.h"
#include "remote/signaling_protocol.h"
#include "signaling_hub.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <memory>
#include <optional>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::asio::use_awaitable;

namespace {

// One span for the TLS handshake and the HTTP request together, since serve sets it once and
// upgrade only lifts it.
constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{30};
constexpr std::uint32_t MAX_REQUEST_HEADER_BYTES = 8 * 1024;
// Reads take at most this much of a message at a time, so an oversized message is skipped
// without ever being held whole.
constexpr std::size_t READ_CHUNK_BYTES = 64 * 1024;
// After a large message the buffer shrinks back, so an idle connection holds next to nothing.
constexpr std::size_t IDLE_BUFFER_BYTES = 4 * 1024;
// A client that stops reading while frames pile up for it is cut off rather than let grow.
constexpr std::size_t MAX_QUEUED_BYTES = 4 * 1024 * 1024;
constexpr std::size_t MAX_FRAME_BYTES = std::size_t(signaling_protocol::MAX_FRAME_BYTES);

template <class NextLayer>
class Session final : public Peer, public std::enable_shared_from_this<Session<NextLayer>> {
public:
    // The hub must have admitted `address_key`; the session releases it when it ends.
    Session(NextLayer&& stream, std::string address_key, SignalingHub& hub)
        : Peer(std::move(address_key))
        , _ws(std::move(stream))
        , _hub(hub)
        , _registration_timer(_ws.get_executor())
    {
        _ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // Size is checked here instead, where an oversized message can be skipped and the
        // connection kept; Beast's own limit would fail the connection.
        _ws.read_message_max(0);
        _ws.auto_fragment(false);
        _ws.text(true);
    }

    ~Session() override { _hub.release(address_key()); }

    asio::awaitable<void> accept(const http::request<http::empty_body>& request)
    {
        beast::error_code error;
        co_await _ws.async_accept(request, asio::redirect_error(use_awaitable, error));
        if (error)
            co_return;
        _hub.connected(*this);
        asio::co_spawn(_ws.get_executor(), _read_messages(this->shared_from_this()),
                       asio::detached);
        asio::co_spawn(_ws.get_executor(), _await_registration(this->weak_from_this()),
                       asio::detached);
    }

    void send(const QByteArray& frame) override
    {
        if (_closing)
            return;
        // The count covers the batch being written as well as the outbox, so it measures what a
        // slow client has not yet taken.
        _queued_bytes += std::size_t(frame.size());
        if (_queued_bytes > MAX_QUEUED_BYTES) {
            abort();
            return;
        }
        _outbox.push_back(frame);
        if (!_writing) {
            _writing = true;
            asio::co_spawn(_ws.get_executor(), _write_queued(this->shared_from_this()),
                           asio::detached);
        }
    }

    void close(CloseReason reason) override
    {
        if (_closing)
            return;
        _closing = true;
        _close_reason = reason;
        // Frames queued before the close (an error saying why, say) go out first.
        if (!_writing)
            _start_close();
    }

    void abort() override
    {
        _closing = true;
        _outbox.clear();
        // Closing the socket makes the pending read fail, and the read coroutine then reports to
        // the hub; calling the hub from here could change its containers while it is using them.
        beast::get_lowest_layer(_ws).close();
    }

private:
    using Self = std::shared_ptr<Session>;

    void _start_close()
    {
        asio::co_spawn(_ws.get_executor(), _close(this->shared_from_this(), *_close_reason),
                       asio::detached);
    }

    // Holds no reference while it waits, so that a connection that ends early is freed at once;
    // the end of the read loop cancels the wait.
    static asio::awaitable<void> _await_registration(std::weak_ptr<Session> weak)
    {
        asio::steady_timer* timer = nullptr;
        if (const Self self = weak.lock()) {
            timer = &self->_registration_timer;
            timer->expires_after(self->_hub.registration_timeout());
        } else {
            co_return;
        }
        beast::error_code woken;
        co_await timer->async_wait(asio::redirect_error(use_awaitable, woken));
        const Self self = weak.lock();
        if (!woken && self && !self->_ended)
            self->_hub.registration_deadline(*self);
    }

    asio::awaitable<void> _read_messages(Self self)
    {
        beast::flat_buffer buffer;
        beast::error_code error;
        while (!error) {
            std::size_t message_bytes = 0;
            do {
                message_bytes += co_await _ws.async_read_some(
                    buffer, READ_CHUNK_BYTES, asio::redirect_error(use_awaitable, error));
                if (message_bytes > MAX_FRAME_BYTES)
                    buffer.clear();
            } while (!error && !_ws.is_message_done());
            if (!error && message_bytes <= MAX_FRAME_BYTES && _ws.got_text())
                _deliver(buffer);
            buffer.clear();
            if (buffer.capacity() > IDLE_BUFFER_BYTES)
                buffer.shrink_to_fit();
        }
        _closing = true;
        _ended = true;
        _registration_timer.cancel();
        _hub.disconnected(*this);
    }

    void _deliver(const beast::flat_buffer& buffer)
    {
        const auto data = buffer.cdata();
        const std::optional<QJsonObject> message = signaling_protocol::decode(
            QByteArrayView(static_cast<const char*>(data.data()), qsizetype(data.size())));
        // Frames that are not a JSON object are dropped; the connection stays.
        if (message)
            _hub.receive(*this, *message);
    }

    asio::awaitable<void> _write_queued(Self self)
    {
        beast::error_code error;
        while (!_outbox.empty() && !error) {
            const std::vector<QByteArray> batch = std::exchange(_outbox, {});
            for (const QByteArray& frame : batch) {
                co_await _ws.async_write(asio::buffer(frame.constData(), std::size_t(frame.size())),
                                         asio::redirect_error(use_awaitable, error));
                _queued_bytes -= std::size_t(frame.size());
                if (error)
                    break;
            }
        }
        if (error) {
            _closing = true;
            _outbox.clear();
            _queued_bytes = 0;
        }
        _writing = false;
        if (!error && _close_reason)
            _start_close();
    }

    asio::awaitable<void> _close(Self self, CloseReason reason)
    {
        websocket::close_reason why;
        switch (reason) {
        case CloseReason::Replaced:
            why = websocket::close_reason(websocket::close_code::normal,
                                          "Replaced by a newer connection of this device");
            break;
        case CloseReason::ServerStopping:
            why = websocket::close_reason(websocket::close_code::going_away, "Server stopping");
            break;
        case CloseReason::Refused:
            why = websocket::close_reason(websocket::close_code::policy_error,
                                          "Registration refused");
            break;
        }
        beast::error_code error;
        co_await _ws.async_close(why, asio::redirect_error(use_awaitable, error));
    }

    websocket::stream<NextLayer> _ws;
    SignalingHub& _hub;
    std::vector<QByteArray> _outbox;
    asio::steady_timer _registration_timer;
    std::optional<CloseReason> _close_reason;
    std::size_t _queued_bytes = 0;
    bool _writing = false;
    bool _closing = false;
    bool _ended = false;
};

// The request's path without its query.
beast::string_view path_of(const http::request<http::empty_body>& request)
{
    const beast::string_view target = request.target();
    // Without a '?' find returns npos and the whole target is kept; "/x?y=1" gives "/x".
    return target.substr(0, target.find('?'));
}

template <class Stream>
asio::awaitable<void> refuse(Stream& stream, const http::request<http::empty_body>& request,
                             http::status status)
{
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::content_type, "text/plain");
    response.body() = std::string(http::obsolete_reason(status)) + "\n";
    response.keep_alive(false);
    response.prepare_payload();
    beast::error_code error;
    co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, error));
}

// The client's address: the peer's own, unless the peer is a reverse proxy on this machine,
// which names the client as the last entry it appended to X-Forwarded-For.
asio::ip::address client_address(const asio::ip::address& peer,
                                 const http::request<http::empty_body>& request)
{
    const auto forwarded = request.find("X-Forwarded-For");
    // The result keys the per-network pairing limit, so clients behind a local proxy are counted
    // separately instead of all as loopback. From any other peer the header is ignored, as the
    // client could have written it itself.
    if (!peer.is_loopback() || forwarded == request.end())
        return peer;
    const beast::string_view list = forwarded->value();
    const std::size_t comma = list.rfind(',');
    beast::string_view last = comma == beast::string_view::npos ? list : list.substr(comma + 1);
    while (!last.empty() && last.front() == ' ')
        last.remove_prefix(1);
    while (!last.empty() && last.back() == ' ')
        last.remove_suffix(1);
    boost::system::error_code error;
    const asio::ip::address client = asio::ip::make_address(std::string(last), error);
    return error ? peer : client;
}

template <class Stream>
asio::awaitable<void> upgrade(Stream stream, asio::ip::address peer, SessionContext& context)
{
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(MAX_REQUEST_HEADER_BYTES);
    beast::error_code error;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, error));
    if (error)
        co_return;
    const http::request<http::empty_body> request = parser.release();
    if (path_of(request) != signaling_protocol::WS_PATH) {
        co_await refuse(stream, request, http::status::not_found);
        co_return;
    }
    if (!websocket::is_upgrade(request)) {
        co_await refuse(stream, request, http::status::upgrade_required);
        co_return;
    }
    std::string address_key = rate_limiter::address_key(client_address(peer, request));
    if (!context.hub.admit(address_key)) {
        co_await refuse(stream, request, http::status::too_many_requests);
        co_return;
    }
    beast::get_lowest_layer(stream).expires_never();
    const auto session =
        std::make_shared<Session<Stream>>(std::move(stream), std::move(address_key), context.hub);
    co_await session->accept(request);
}

} // namespace

namespace websocket_session {

asio::awaitable<void> serve(asio::ip::tcp::socket socket, SessionContext& context)
{
    beast::error_code error;
    const asio::ip::tcp::endpoint remote = socket.remote_endpoint(error);
    if (error)
        co_return;
    // Messages are small and answered at once; waiting to coalesce them only adds latency.
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(HANDSHAKE_TIMEOUT);
    if (!context.tls) {
        co_await upgrade(std::move(stream), remote.address(), context);
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(stream), *context.tls);
    co_await tls_stream.async_handshake(asio::ssl::stream_base::server,
                                        asio::redirect_error(use_awaitable, error));
    if (error) {
        context.log.write(
            QStringLiteral("tls_handshake_failed"),
            {{QStringLiteral("address"), QString::fromStdString(remote.address().to_string())},
             {QStringLiteral("reason"), QString::fromStdString(error.message())}});
        co_return;
    }
    co_await upgrade(std::move(tls_stream), remote.address(), context);
}

} // namespace websocket_session
