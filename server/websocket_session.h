// One client connection from accept to close: the optional TLS handshake, the HTTP upgrade at
// the WebSocket path (any other request is answered and closed), then the read loop that hands
// each text message to the hub and the write queue that sends the hub's frames in order.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

class SignalingHub;
class EventLog;

struct SessionContext {
    SignalingHub& hub;
    EventLog& log;
    // Serve wss:// with it, plain ws:// without.
    boost::asio::ssl::context* tls = nullptr;
};

namespace websocket_session {

// Serves one accepted socket; returns once the connection is upgraded and handed to its own
// read loop, or refused. The context must outlive every connection.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket, SessionContext& context);

} // namespace websocket_session
