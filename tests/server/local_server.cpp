/*
 * Runs a signalling server inside the test process for as long as a TestServer exists. The
 * constructor creates and starts it before the thread enters the io loop, so the port is known by
 * then; the destructor hands the stop to that loop and waits for the thread.
 */
#include "local_server.h"

#include "signaling_server.h"

#include <boost/asio/post.hpp>

ServerClock SteppedClock::function() const
{
    // The copied pointer shares the offset, so a later advance() also moves a clock already handed
    // out.
    return [offset = _offset_ms] {
        return server_clock::now() + std::chrono::milliseconds(offset->load());
    };
}

TestServer::TestServer(const QTemporaryDir& files, ServerOptions options)
{
    options.listen_address = "127.0.0.1";
    options.listen_port = 0;
    if (options.database_path == ServerOptions().database_path)
        options.database_path = test_server::database_path(files);
    if (options.log_path.isEmpty())
        options.log_path = test_server::log_path(files);
    _server = std::make_unique<SignalingServer>(_io, std::move(options));
    _port = _server->port();
    _server->start();
    _thread = std::thread([this] { _io.run(); });
}

TestServer::~TestServer()
{
    // Posted so that stop() runs on the loop's own thread.
    boost::asio::post(_io, [this] { _server->stop(); });
    _thread.join();
}

ClientOptions TestServer::client() const
{
    ClientOptions options;
    options.port = _port;
    return options;
}

std::unique_ptr<SignalingTestClient> TestServer::connect() const
{
    return std::make_unique<SignalingTestClient>(client());
}

namespace test_server {

QString database_path(const QTemporaryDir& files)
{
    return files.filePath(QStringLiteral("signaling.db"));
}

QString log_path(const QTemporaryDir& files)
{
    return files.filePath(QStringLiteral("signaling.log"));
}

} // namespace test_server
