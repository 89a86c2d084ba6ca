// A blocking WebSocket client of the signalling server for tests: connect (plain or TLS, with
// the server's certificate checked against a given CA), send frames, wait for messages. Every
// wait has a deadline, so a server that never answers fails the test instead of hanging it.
#pragma once

#include "library/store/device_key.h"

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

inline constexpr std::chrono::milliseconds CLIENT_WAIT_LIMIT{10000};

class ClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ClientOptions {
    std::uint16_t port = 0;
    // Connect over TLS and trust only this CA (PEM) when set.
    QString ca_file;
    // The name the server's certificate must carry.
    std::string host_name = "localhost";
    std::string path = "/ws";
    // Sent as X-Forwarded-For, as a reverse proxy on this machine would, when not empty.
    std::string forwarded_for;
};

class SignalingTestClient {
public:
    // Connects to 127.0.0.1 and completes the WebSocket handshake; throws ClientError when the
    // connection, the TLS verification or the upgrade fails.
    explicit SignalingTestClient(const ClientOptions& options);
    ~SignalingTestClient();
    SignalingTestClient(const SignalingTestClient&) = delete;
    SignalingTestClient& operator=(const SignalingTestClient&) = delete;

    void send(const QJsonObject& message);
    void send_text(const std::string& text);
    void send_binary(const std::string& bytes);

    // The next text message as JSON, or absent when the connection ended or the deadline passed.
    std::optional<QJsonObject> receive(std::chrono::milliseconds limit = CLIENT_WAIT_LIMIT);
    // The next message, which the test expects to be of `type`; records a test failure and
    // returns an empty object otherwise.
    QJsonObject expect(const QString& type);
    // Reads until the server closes the connection; its close code, or absent when the
    // connection ended without a close frame or stayed open past the deadline.
    std::optional<int> wait_closed(std::chrono::milliseconds limit = CLIENT_WAIT_LIMIT);

    // Registers as the player does, proving `key` (by default the device's own test key, see
    // test_keys): "register", the server's challenge, the signed proof, "registered". Records a
    // test failure when any answer is not the expected one.
    void register_device(const QString& device_uuid);
    void register_device(const QString& device_uuid, const device_key::KeyPair& key);
    // Sends "register" with `key` and returns the server's answer (a challenge, when all is well).
    QJsonObject start_registration(const QString& device_uuid, const device_key::KeyPair& key);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// The same key pair for a device UUID in every test, so that a device that reconnects (or meets
// a restarted server) proves the key it is bound to.
namespace test_keys {

device_key::KeyPair for_device(const QString& device_uuid);

} // namespace test_keys

// The client's messages, as the player sends them.
namespace test_messages {

QJsonObject generate_pairing_code(const QString& device_name);
QJsonObject pair_request(const QString& code, const QString& requester_name);
QJsonObject pair_response(const QString& target_uuid, bool approved);
QJsonObject signal(const QString& target_uuid, const QString& token, const QJsonObject& payload);
QJsonObject of_type(const QString& type);
QJsonObject register_proof(const QString& device_uuid, const QString& nonce,
                           const device_key::KeyPair& key);
QJsonObject unpair(const QString& peer_uuid);

} // namespace test_messages

namespace signaling_test_client {

// The HTTP status with which the server answers a WebSocket upgrade at `path` (101 when it
// upgrades).
int upgrade_status(std::uint16_t port, const std::string& path);

// Pairs two registered clients through the server (code, request, approval) and returns the
// shared token, checking on the way that both sides got the same one.
QString pair(SignalingTestClient& host, SignalingTestClient& listener,
             const QString& listener_uuid);

} // namespace signaling_test_client
