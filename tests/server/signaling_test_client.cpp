#include "signaling_test_client.h"

#include "remote/signaling_protocol.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>
#include <variant>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

const tcp::endpoint server_endpoint(std::uint16_t port)
{
    return {asio::ip::make_address_v4("127.0.0.1"), port};
}

} // namespace

// The socket stays empty until the constructor has a TCP connection. `io` is declared first, so it
// is destroyed last, after the stream that depends on it.
struct SignalingTestClient::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    std::variant<std::monostate, PlainSocket, TlsSocket> socket;

    // Runs one asynchronous operation to its end or until `limit`; past it the operation is
    // cancelled and reported as timed out.
    template <class Start> beast::error_code complete(Start start, std::chrono::milliseconds limit)
    {
        // The handler writes through a reference to this local, so complete() must not return
        // before the handler has run. Further handler arguments, such as a byte count, are
        // dropped.
        std::optional<beast::error_code> result;
        start([&result](beast::error_code error, auto&&...) { result = error; });
        // A context that ran out of work in an earlier call is stopped; without a restart
        // run_for() would return at once.
        io.restart();
        io.run_for(limit);
        if (!result) {
            // Cancelling makes the pending operation finish, and the second run() delivers its
            // handler while `result` and the caller's buffer still exist. Whatever it delivers,
            // the call counts as timed out.
            visit([](auto& ws) { beast::get_lowest_layer(ws).cancel(); });
            io.restart();
            io.run();
            return asio::error::timed_out;
        }
        return *result;
    }

    // The action is compiled for both stream types and has to return the same type for each. With
    // no stream in the socket yet, std::get throws.
    template <class Action> auto visit(Action action)
    {
        if (auto* plain = std::get_if<PlainSocket>(&socket))
            return action(*plain);
        return action(std::get<TlsSocket>(socket));
    }

    beast::error_code read(beast::flat_buffer& buffer, std::chrono::milliseconds limit)
    {
        return visit([&](auto& ws) {
            return complete([&](auto handler) { ws.async_read(buffer, std::move(handler)); },
                            limit);
        });
    }

    void write(const std::string& bytes, bool text)
    {
        const beast::error_code error = visit([&](auto& ws) {
            // Selects a text or a binary frame for the message that follows. The buffer below only
            // refers to `bytes`, which outlives the operation because complete() waits for the
            // handler.
            ws.text(text);
            return complete(
                [&](auto handler) { ws.async_write(asio::buffer(bytes), std::move(handler)); },
                CLIENT_WAIT_LIMIT);
        });
        if (error)
            throw ClientError("Sending failed: " + error.message());
    }
};

SignalingTestClient::SignalingTestClient(const ClientOptions& options)
    : _impl(std::make_unique<Impl>())
{
    beast::tcp_stream stream(_impl->io);
    beast::error_code error;
    stream.socket().connect(server_endpoint(options.port), error);
    if (error)
        throw ClientError("Cannot connect: " + error.message());
    // Sends small frames at once instead of letting TCP hold them back to merge them.
    stream.socket().set_option(tcp::no_delay(true));
    if (options.ca_file.isEmpty()) {
        _impl->socket.emplace<PlainSocket>(std::move(stream));
    } else {
        _impl->tls.load_verify_file(options.ca_file.toStdString());
        // Set before the stream is created, because an SSL object takes its verification mode from
        // the context at that moment.
        _impl->tls.set_verify_mode(asio::ssl::verify_peer);
        auto& ws = _impl->socket.emplace<TlsSocket>(std::move(stream), _impl->tls);
        // The server name travels in the first handshake message, so it is set before the
        // handshake starts.
        SSL_set_tlsext_host_name(ws.next_layer().native_handle(), options.host_name.c_str());
        // Peer verification alone checks the certificate chain; this callback also requires the
        // certificate to match the host name.
        ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(options.host_name));
        error = _impl->complete(
            [&](auto handler) {
                ws.next_layer().async_handshake(asio::ssl::stream_base::client, std::move(handler));
            },
            CLIENT_WAIT_LIMIT);
        if (error)
            throw ClientError("TLS handshake failed: " + error.message());
    }
    error = _impl->visit([&](auto& ws) {
        // The decorator is applied while the upgrade request is built, so it has to be installed
        // before the handshake.
        if (!options.forwarded_for.empty()) {
            ws.set_option(websocket::stream_base::decorator(
                [forwarded = options.forwarded_for](websocket::request_type& request) {
                    request.set("X-Forwarded-For", forwarded);
                }));
        }
        return _impl->complete(
            [&](auto handler) {
                ws.async_handshake(options.host_name, options.path, std::move(handler));
            },
            CLIENT_WAIT_LIMIT);
    });
    if (error)
        throw ClientError("WebSocket handshake failed: " + error.message());
}

SignalingTestClient::~SignalingTestClient()
{
    // The destructor does not run after a constructor that threw, so visit() finds a stream here.
    // Closing the TCP socket directly skips the closing handshake, so there is no answer to wait
    // for.
    _impl->visit([](auto& ws) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
        return 0;
    });
}

void SignalingTestClient::send(const QJsonObject& message)
{
    send_text(signaling_protocol::encode(message).toStdString());
}

void SignalingTestClient::send_text(const std::string& text)
{
    _impl->write(text, true);
}

void SignalingTestClient::send_binary(const std::string& bytes)
{
    _impl->write(bytes, false);
}

std::optional<QJsonObject> SignalingTestClient::receive(std::chrono::milliseconds limit)
{
    // Each frame gets a new buffer, since async_read appends, and the full `limit` again: with 100
    // ms and a bad frame after 80 ms, the next read may still take 100 ms.
    for (;;) {
        beast::flat_buffer buffer;
        const beast::error_code error = _impl->read(buffer, limit);
        if (error)
            return std::nullopt;
        const auto data = buffer.cdata();
        const std::optional<QJsonObject> message = signaling_protocol::decode(
            QByteArrayView(static_cast<const char*>(data.data()), qsizetype(data.size())));
        if (message)
            return message;
        ADD_FAILURE() << "The server sent a frame that is not a JSON object.";
    }
}

// A message of the wrong type is consumed too, so the next expect() sees the one after it. The
// failure does not end the test; fields looked up in the empty object are simply undefined.
QJsonObject SignalingTestClient::expect(const QString& type)
{
    const std::optional<QJsonObject> message = receive();
    if (!message) {
        ADD_FAILURE() << "Expected a '" << type.toStdString() << "' message, got none.";
        return {};
    }
    const QString received = signaling_protocol::type_of(*message);
    if (received != type) {
        ADD_FAILURE() << "Expected a '" << type.toStdString()
                      << "' message, got: " << signaling_protocol::encode(*message).toStdString();
        return {};
    }
    return *message;
}

std::optional<int> SignalingTestClient::wait_closed(std::chrono::milliseconds limit)
{
    // Messages that arrive before the close are dropped, and each one restarts the deadline.
    for (;;) {
        beast::flat_buffer buffer;
        const beast::error_code error = _impl->read(buffer, limit);
        if (error == websocket::error::closed)
            return _impl->visit([](auto& ws) { return int(ws.reason().code); });
        if (error)
            return std::nullopt;
    }
}

void SignalingTestClient::register_device(const QString& device_uuid)
{
    register_device(device_uuid, test_keys::for_device(device_uuid));
}

void SignalingTestClient::register_device(const QString& device_uuid,
                                          const device_key::KeyPair& key)
{
    namespace proto = signaling_protocol;
    const QJsonObject challenge = start_registration(device_uuid, key);
    ASSERT_EQ(proto::type_of(challenge), proto::type::CHALLENGE)
        << QJsonDocument(challenge).toJson().toStdString();
    send(test_messages::register_proof(device_uuid,
                                       challenge.value(proto::member::NONCE).toString(), key));
    expect(proto::type::REGISTERED);
}

QJsonObject SignalingTestClient::start_registration(const QString& device_uuid,
                                                    const device_key::KeyPair& key)
{
    namespace proto = signaling_protocol;
    send({{proto::member::TYPE, proto::type::REGISTER},
          {proto::member::DEVICE_UUID, device_uuid},
          {proto::member::PUBLIC_KEY, device_key::to_base64url(key.public_key)}});
    return receive().value_or(QJsonObject());
}

namespace test_keys {

device_key::KeyPair for_device(const QString& device_uuid)
{
    const QByteArray seed = QCryptographicHash::hash(
        QByteArrayLiteral("test device key:") + device_uuid.toUtf8(), QCryptographicHash::Sha256);
    return {.private_key = seed, .public_key = device_key::public_key_of(seed)};
}

} // namespace test_keys

namespace test_messages {

namespace proto = signaling_protocol;

QJsonObject generate_pairing_code(const QString& device_name)
{
    return {{proto::member::TYPE, proto::type::GENERATE_PAIRING_CODE},
            {proto::member::DEVICE_NAME, device_name}};
}

QJsonObject pair_request(const QString& code, const QString& requester_name)
{
    return {{proto::member::TYPE, proto::type::PAIR_REQUEST},
            {proto::member::PAIRING_CODE, code},
            {proto::member::REQUESTER_NAME, requester_name}};
}

QJsonObject pair_response(const QString& target_uuid, bool approved)
{
    return {{proto::member::TYPE, proto::type::PAIR_RESPONSE},
            {proto::member::TARGET_UUID, target_uuid},
            {proto::member::APPROVED, approved}};
}

QJsonObject signal(const QString& target_uuid, const QString& token, const QJsonObject& payload)
{
    return {{proto::member::TYPE, proto::type::SIGNAL_MESSAGE},
            {proto::member::TARGET_UUID, target_uuid},
            {proto::member::TOKEN, token},
            {proto::member::PAYLOAD, payload}};
}

QJsonObject of_type(const QString& type)
{
    return {{proto::member::TYPE, type}};
}

QJsonObject register_proof(const QString& device_uuid, const QString& nonce,
                           const device_key::KeyPair& key)
{
    return {{proto::member::TYPE, proto::type::REGISTER_PROOF},
            {proto::member::SIGNATURE,
             device_key::to_base64url(device_key::sign(
                 key.private_key, device_key::register_proof_text(device_uuid, nonce)))}};
}

QJsonObject unpair(const QString& peer_uuid)
{
    return {{proto::member::TYPE, proto::type::UNPAIR}, {proto::member::PEER_UUID, peer_uuid}};
}

} // namespace test_messages

namespace signaling_test_client {

// Writes the upgrade request by hand so that a refusal yields its HTTP status, where a WebSocket
// handshake would report an error. Network failures throw.
int upgrade_status(std::uint16_t port, const std::string& path)
{
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(server_endpoint(port));
    http::request<http::empty_body> request{http::verb::get, path, 11};
    request.set(http::field::host, "localhost");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::sec_websocket_version, "13");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> response;
    // Only the header is read, because after a 101 the connection no longer carries HTTP.
    http::read_header(stream, buffer, response);
    return int(response.get().result_int());
}

QString pair(SignalingTestClient& host, SignalingTestClient& listener, const QString& listener_uuid)
{
    namespace proto = signaling_protocol;
    host.send(test_messages::generate_pairing_code(QStringLiteral("Host")));
    const QString code =
        host.expect(proto::type::PAIRING_CODE).value(proto::member::CODE).toString();
    listener.send(test_messages::pair_request(code, QStringLiteral("Listener")));
    host.expect(proto::type::PAIR_REQUEST_INCOMING);
    listener.expect(proto::type::PAIR_PENDING);
    host.send(test_messages::pair_response(listener_uuid, true));
    const QString listener_token =
        listener.expect(proto::type::PAIR_APPROVED).value(proto::member::SHARED_TOKEN).toString();
    const QString host_token =
        host.expect(proto::type::PAIR_APPROVED).value(proto::member::SHARED_TOKEN).toString();
    EXPECT_EQ(host_token, listener_token);
    EXPECT_FALSE(host_token.isEmpty());
    return host_token;
}

} // namespace signaling_test_client
