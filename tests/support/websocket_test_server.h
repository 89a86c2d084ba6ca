// A scripted WebSocket server on 127.0.0.1 for the signalling client's tests: it records every
// text frame and every close it receives, and sends what the test tells it to, plain or over
// TLS. Unless told otherwise it answers registration as the real server does (a challenge, then
// "registered" for a proof that verifies with the key registered, an error otherwise). It runs
// its own thread and loop.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <string>

class WebSocketTestServer {
public:
    struct Options {
        // Both set: TLS with this certificate chain and key (PEM files).
        QString tls_cert_file;
        QString tls_key_file;
        // 0 picks a free port.
        quint16 port = 0;
        // Off: registration frames are only recorded, like any other.
        bool answer_registration = true;
        // Set: "register" is answered with an error of this text and the connection closed.
        QString refuse_registration;
    };

    WebSocketTestServer();
    explicit WebSocketTestServer(Options options);
    ~WebSocketTestServer();
    WebSocketTestServer(const WebSocketTestServer&) = delete;
    WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

    quint16 port() const;
    // "ws://127.0.0.1:PORT/ws", or "wss://…" with TLS.
    QString url() const;

    // Every text frame received, from every connection, in arrival order.
    QStringList frames() const;
    bool wait_for_frames(int count, std::chrono::milliseconds timeout) const;
    // Connections whose WebSocket handshake completed, over the server's life.
    int accepted_connections() const;
    bool wait_for_accepted(int count, std::chrono::milliseconds timeout) const;
    // The close codes of connections the client closed with a closing handshake.
    QList<int> close_codes() const;
    bool wait_for_closes(int count, std::chrono::milliseconds timeout) const;
    // Connections that ended in any way.
    int ended_connections() const;

    // Sends one text frame to every open connection (and waits until it is written).
    void send(const std::string& text);
    // Closes every open connection's socket without a closing handshake.
    void drop_connections();

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};
