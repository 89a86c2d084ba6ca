// The signalling server as a whole: it opens the pair database and the log, listens (with TLS
// when configured), accepts connections into WebSocket sessions and stops gracefully. It runs on
// the io_context it is given, which one thread runs; construct, start and stop it on that
// thread (or before the thread runs).
#pragma once

#include "event_log.h"
#include "pair_store.h"
#include "server_options.h"
#include "signaling_hub.h"
#include "websocket_session.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <memory>
#include <stdexcept>

class ServerStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SignalingServer {
public:
    // Opens the database, the log and the TLS files and binds the listening socket; throws
    // ServerStartError (or the store's error) when any of them fails.
    SignalingServer(boost::asio::io_context& io, ServerOptions options);
    ~SignalingServer();
    SignalingServer(const SignalingServer&) = delete;
    SignalingServer& operator=(const SignalingServer&) = delete;

    // The bound port, the system's choice when the options asked for port 0.
    std::uint16_t port() const;
    void start();
    // Stops accepting and closes every connection; a connection whose close has not finished
    // within the grace period is dropped. io_context::run returns once all are gone.
    void stop();

private:
    boost::asio::awaitable<void> _accept_connections();
    boost::asio::awaitable<void> _close_connections();

    boost::asio::io_context& _io;
    ServerOptions _options;
    EventLog _log;
    PairStore _pairs;
    SignalingHub _hub;
    std::unique_ptr<boost::asio::ssl::context> _tls;
    SessionContext _session_context;
    boost::asio::ip::tcp::acceptor _acceptor;
    bool _stopping = false;
};
