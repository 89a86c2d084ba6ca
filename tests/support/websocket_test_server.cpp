/*
 * Runs a WebSocket server on the loopback address in a thread of its own, so a client can be
 * served while the test's thread blocks in a wait. One coroutine accepts connections and starts
 * another for each, which does the handshakes, records incoming frames and, if the options ask for
 * it, plays the server's part of a device registration. The open sockets belong to the server
 * thread, and the test's calls reach them by posting work to it. Frames, counters and close codes
 * are shared under one mutex, and each change to them wakes the waiting calls.
 */
#include "support/websocket_test_server.h"

#include "library/store/device_key.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

namespace {

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

} // namespace

class WebSocketTestServer::Impl {
public:
    // The acceptor already listens when the constructor returns, so a client may connect at once.
    // With port 0 the system picks a free port, which port() reads back.
    explicit Impl(const Options& options)
        : _options(options)
        , _tls(!options.tls_cert_file.isEmpty())
        , _acceptor(_context, {asio::ip::make_address("127.0.0.1"), options.port})
    {
        if (_tls) {
            _tls_context.use_certificate_chain_file(options.tls_cert_file.toStdString());
            _tls_context.use_private_key_file(options.tls_key_file.toStdString(),
                                              asio::ssl::context::pem);
        }
        // Queued before the thread starts: run() returns as soon as it has no work, so it must
        // find the accept loop waiting.
        asio::co_spawn(_context, _accept_loop(), asio::detached);
        _thread = std::thread([this] { _context.run(); });
    }

    ~Impl()
    {
        // The closing is posted because the coroutines use these objects on the server thread.
        // stop() makes run() return even with reads still pending, and the join keeps the members
        // alive until then.
        asio::post(_context, [this] {
            boost::system::error_code ignored;
            _acceptor.close(ignored);
            _close_sockets();
            _context.stop();
        });
        _thread.join();
    }

    quint16 port() const { return _acceptor.local_endpoint().port(); }
    bool tls() const { return _tls; }

    // The predicate runs with _mutex held, so it must read the fields directly; calling locked()
    // from it would lock the same mutex twice. The result is false only if the predicate is still
    // false at the timeout.
    template <typename Predicate>
    bool wait(std::chrono::milliseconds timeout, Predicate predicate) const
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return predicate(); });
    }

    // The plain `auto` return type makes the result a copy, taken while the lock is held.
    template <typename Function> auto locked(Function function) const
    {
        const std::lock_guard lock(_mutex);
        return function();
    }

    void send(const std::string& text)
    {
        std::promise<void> written;
        // Capturing by reference works because the caller waits below until the posted work is
        // done. For the same reason this must not be called on the server thread, which would wait
        // for itself.
        asio::post(_context, [&] {
            for (auto& socket : _sockets) {
                boost::system::error_code ignored;
                std::visit([&](auto* ws) { ws->write(asio::buffer(text), ignored); }, socket);
            }
            written.set_value();
        });
        written.get_future().wait();
    }

    void drop_connections()
    {
        std::promise<void> dropped;
        asio::post(_context, [&] {
            _close_sockets();
            dropped.set_value();
        });
        dropped.get_future().wait();
    }

    // Shared between the threads: changed through _update(), read through locked() or wait().
    QStringList frames;
    int accepted = 0;
    int ended = 0;
    QList<int> close_codes;

private:
    // Closes the TCP sockets beneath TLS and WebSocket, so the client gets no close frame. The
    // entries stay in the list until each connection's pending read fails and _serve() removes its
    // own. Runs on the server thread only.
    void _close_sockets()
    {
        for (auto& socket : _sockets) {
            boost::system::error_code ignored;
            std::visit([&](auto* ws) { beast::get_lowest_layer(*ws).socket().close(ignored); },
                       socket);
        }
    }

    asio::awaitable<void> _accept_loop()
    {
        for (;;) {
            // Closing the acceptor makes this throw, which is what ends the loop.
            tcp::socket socket = co_await _acceptor.async_accept(use_awaitable);
            if (_tls) {
                asio::co_spawn(_context,
                               _serve(std::make_unique<TlsSocket>(std::move(socket), _tls_context)),
                               asio::detached);
            } else {
                asio::co_spawn(_context, _serve(std::make_unique<PlainSocket>(std::move(socket))),
                               asio::detached);
            }
        }
    }

    // Owns the socket for the whole connection; _sockets holds only a plain pointer to it, which
    // has to go before this coroutine ends.
    template <typename Socket> asio::awaitable<void> _serve(std::unique_ptr<Socket> ws)
    {
        try {
            // The TLS handshake comes first, since the WebSocket upgrade request already travels
            // encrypted.
            if constexpr (std::is_same_v<Socket, TlsSocket>)
                co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server,
                                                          use_awaitable);
            co_await ws->async_accept(use_awaitable);
        } catch (const std::exception&) {
            // A connection that fails a handshake counts neither as accepted nor as ended.
            co_return;
        }
        ws->text(true);
        // Listed before it is counted, so a test that has waited for the connection can send() to
        // it at once.
        _sockets.push_back(ws.get());
        _update([this] { ++accepted; });
        beast::flat_buffer buffer;
        Registration registration;
        try {
            for (;;) {
                co_await ws->async_read(buffer, use_awaitable);
                const std::string text = beast::buffers_to_string(buffer.data());
                // Reads append to the buffer. Without this, a frame "b" after a frame "a" would be
                // recorded as "ab".
                buffer.consume(buffer.size());
                _update([&] { frames.append(QString::fromStdString(text)); });
                if (_options.answer_registration)
                    _answer_registration(*ws, registration, text);
            }
        } catch (const boost::system::system_error& ended_by) {
            // Only a WebSocket close gives a code: a client closing with 1000 adds 1000 here,
            // while a connection that just breaks only raises `ended`.
            if (ended_by.code() == websocket::error::closed)
                _update([&] { close_codes.append(ws->reason().code); });
        }
        std::erase(_sockets, std::variant<PlainSocket*, TlsSocket*>(ws.get()));
        _update([this] { ++ended; });
    }

    // What one connection has claimed so far.
    struct Registration {
        QString uuid;
        QByteArray public_key;
        QString nonce;
    };

    // Writes are synchronous here, so they never overlap a send() of the test's.
    template <typename Socket>
    void _answer_registration(Socket& ws, Registration& registration, const std::string& text)
    {
        const QJsonObject message =
            QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        const QString type = message.value(QStringLiteral("type")).toString();
        const auto reply = [&ws](const QJsonObject& answer) {
            boost::system::error_code ignored;
            const QByteArray frame = QJsonDocument(answer).toJson(QJsonDocument::Compact);
            ws.write(asio::buffer(frame.constData(), std::size_t(frame.size())), ignored);
        };
        const auto refuse = [&](const QString& why) {
            // The reason goes out first, because no message can follow the close frame.
            reply({{QStringLiteral("type"), QStringLiteral("error")},
                   {QStringLiteral("message"), why}});
            boost::system::error_code ignored;
            ws.close(websocket::close_code::policy_error, ignored);
        };
        if (type == QStringLiteral("register")) {
            if (!_options.refuse_registration.isEmpty()) {
                refuse(_options.refuse_registration);
                return;
            }
            registration.uuid = message.value(QStringLiteral("device_uuid")).toString();
            registration.public_key =
                device_key::from_base64url(message.value(QStringLiteral("public_key")).toString());
            // The 32 bytes are filled as eight 32-bit words, so none stays uninitialised.
            QByteArray nonce(32, Qt::Uninitialized);
            QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()),
                                                  nonce.size() / 4);
            registration.nonce = device_key::to_base64url(nonce);
            reply({{QStringLiteral("type"), QStringLiteral("challenge")},
                   {QStringLiteral("nonce"), registration.nonce}});
        } else if (type == QStringLiteral("register_proof")) {
            const QByteArray signature =
                device_key::from_base64url(message.value(QStringLiteral("signature")).toString());
            // The signed text includes this connection's nonce, so a proof made for another
            // connection's challenge does not verify.
            if (device_key::verify(
                    registration.public_key,
                    device_key::register_proof_text(registration.uuid, registration.nonce),
                    signature))
                reply({{QStringLiteral("type"), QStringLiteral("registered")}});
            else
                refuse(QStringLiteral("The registration proof does not verify."));
        }
    }

    template <typename Function> void _update(Function function)
    {
        {
            // Changing the data under the mutex keeps a waiter from missing it between its check
            // and its sleep. Notifying after the unlock lets the woken thread take the mutex at
            // once.
            const std::lock_guard lock(_mutex);
            function();
        }
        _changed.notify_all();
    }

    const Options _options;
    const bool _tls;
    // Declared before the acceptor, which is built from it and must be destroyed first.
    asio::io_context _context;
    asio::ssl::context _tls_context{asio::ssl::context::tls_server};
    tcp::acceptor _acceptor;
    // Needs no lock, because only code running on the server thread touches it. The variant lets
    // plain and TLS connections share one list.
    std::vector<std::variant<PlainSocket*, TlsSocket*>> _sockets;
    std::thread _thread;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
};

WebSocketTestServer::WebSocketTestServer()
    : WebSocketTestServer(Options{})
{}

WebSocketTestServer::WebSocketTestServer(Options options)
    : _impl(std::make_unique<Impl>(options))
{}

WebSocketTestServer::~WebSocketTestServer() = default;

quint16 WebSocketTestServer::port() const
{
    return _impl->port();
}

QString WebSocketTestServer::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2/ws")
        .arg(_impl->tls() ? QStringLiteral("wss") : QStringLiteral("ws"))
        .arg(port());
}

QStringList WebSocketTestServer::frames() const
{
    return _impl->locked([this] { return _impl->frames; });
}

// Counts the frames of all connections since the server started, so a number already reached
// returns at once.
bool WebSocketTestServer::wait_for_frames(int count, std::chrono::milliseconds timeout) const
{
    return _impl->wait(timeout, [&] { return _impl->frames.size() >= count; });
}

int WebSocketTestServer::accepted_connections() const
{
    return _impl->locked([this] { return _impl->accepted; });
}

bool WebSocketTestServer::wait_for_accepted(int count, std::chrono::milliseconds timeout) const
{
    return _impl->wait(timeout, [&] { return _impl->accepted >= count; });
}

QList<int> WebSocketTestServer::close_codes() const
{
    return _impl->locked([this] { return _impl->close_codes; });
}

// Broken connections leave no code and do not count here; ended_connections() includes them.
bool WebSocketTestServer::wait_for_closes(int count, std::chrono::milliseconds timeout) const
{
    return _impl->wait(timeout, [&] { return _impl->close_codes.size() >= count; });
}

int WebSocketTestServer::ended_connections() const
{
    return _impl->locked([this] { return _impl->ended; });
}

void WebSocketTestServer::send(const std::string& text)
{
    _impl->send(text);
}

// Returns once the sockets are closed. ended_connections() may rise a little later, when each
// connection's read has failed.
void WebSocketTestServer::drop_connections()
{
    _impl->drop_connections();
}
