#include "signaling_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>

namespace asio = boost::asio;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

// Clients get this long to answer the close of a stopping server.
constexpr std::chrono::milliseconds STOP_GRACE{3000};
constexpr std::chrono::milliseconds STOP_POLL{20};
// After a failed accept (out of descriptors, typically) the loop pauses instead of spinning.
constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{100};

EventLog open_log(const QString& path)
{
    return path.isEmpty() ? EventLog() : EventLog(path);
}

std::unique_ptr<asio::ssl::context> make_tls_context(const std::optional<TlsFiles>& files)
{
    if (!files)
        return nullptr;
    // The tls_server method negotiates the version, and the options below rule out those before
    // TLS 1.2.
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    // Idle connections are the norm here; OpenSSL then keeps no record buffers for them.
    SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    boost::system::error_code error;
    // The certificate goes in before the key, so that OpenSSL can compare the two and a mismatched
    // key fails here at start instead of in a client's handshake.
    context->use_certificate_chain_file(files->certificate_chain.toStdString(), error);
    if (error)
        throw ServerStartError("Cannot use the TLS certificate " +
                               files->certificate_chain.toStdString() + ": " + error.message());
    context->use_private_key_file(files->private_key.toStdString(), asio::ssl::context::pem, error);
    if (error)
        throw ServerStartError("Cannot use the TLS key " + files->private_key.toStdString() + ": " +
                               error.message());
    return context;
}

tcp::acceptor make_acceptor(asio::io_context& io, const ServerOptions& options)
{
    const tcp::endpoint endpoint(asio::ip::make_address(options.listen_address),
                                 options.listen_port);
    tcp::acceptor acceptor(io);
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    // Without this a restarted server could fail to bind while old connections on the port are
    // still in TIME_WAIT.
    if (!error)
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw ServerStartError("Cannot listen on " + options.listen_address + ":" +
                               std::to_string(options.listen_port) + ": " + error.message());
    return acceptor;
}

} // namespace

SignalingServer::SignalingServer(asio::io_context& io, ServerOptions options)
    : _io(io)
    , _options(std::move(options))
    , _log(open_log(_options.log_path))
    , _pairs(_options.database_path)
    , _hub(HubSettings{.turn = _options.turn,
                       .pairing_code_lifetime = _options.pairing_code_lifetime,
                       .registration_timeout = _options.registration_timeout,
                       .failed_pairing_attempts_per_code_lifetime =
                           _options.failed_pairing_attempts_per_code_lifetime,
                       .max_connections_per_address = _options.max_connections_per_address,
                       .clock = _options.clock},
           _pairs, _log)
    , _tls(make_tls_context(_options.tls))
    , _session_context{.hub = _hub, .log = _log, .tls = _tls.get()}
    , _acceptor(make_acceptor(io, _options))
{}

SignalingServer::~SignalingServer() = default;

std::uint16_t SignalingServer::port() const
{
    // Asks the socket itself, which works only while the acceptor is open, so not after stop.
    return _acceptor.local_endpoint().port();
}

void SignalingServer::start()
{
    _log.write(QStringLiteral("started"),
               {{QStringLiteral("listen"),
                 QStringLiteral("%1:%2").arg(QString::fromStdString(_options.listen_address),
                                             QString::number(port()))},
                {QStringLiteral("tls"), _tls ? QStringLiteral("on") : QStringLiteral("off")}});
    asio::co_spawn(_io, _accept_connections(), asio::detached);
}

void SignalingServer::stop()
{
    if (_stopping)
        return;
    // Set before the acceptor closes, so the accept that the close wakes ends the loop instead of
    // being logged as a failure.
    _stopping = true;
    boost::system::error_code ignored;
    _acceptor.close(ignored);
    asio::co_spawn(_io, _close_connections(), asio::detached);
}

asio::awaitable<void> SignalingServer::_accept_connections()
{
    asio::steady_timer pause(_io);
    while (!_stopping) {
        boost::system::error_code error;
        tcp::socket socket =
            co_await _acceptor.async_accept(asio::redirect_error(use_awaitable, error));
        if (_stopping)
            break;
        if (error) {
            _log.write(QStringLiteral("accept_failed"),
                       {{QStringLiteral("reason"), QString::fromStdString(error.message())}});
            // Calling stop does not cancel this timer, so a pausing loop notices the flag up to
            // 100 ms later.
            pause.expires_after(ACCEPT_RETRY_DELAY);
            co_await pause.async_wait(asio::redirect_error(use_awaitable, error));
            continue;
        }
        asio::co_spawn(_io, websocket_session::serve(std::move(socket), _session_context),
                       asio::detached);
    }
}

asio::awaitable<void> SignalingServer::_close_connections()
{
    _hub.close_all(CloseReason::ServerStopping);
    asio::steady_timer poll(_io);
    const auto deadline = std::chrono::steady_clock::now() + STOP_GRACE;
    // The count falls as sessions report disconnected, so the loop ends early once all have gone;
    // otherwise it gives up after 3 seconds, at most about 150 polls.
    while (_hub.connection_count() > 0 && std::chrono::steady_clock::now() < deadline) {
        boost::system::error_code ignored;
        poll.expires_after(STOP_POLL);
        co_await poll.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
    _hub.abort_all();
    _log.write(QStringLiteral("stopped"));
}
