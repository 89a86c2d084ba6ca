// A real signalling server for tests, on 127.0.0.1 with a port of the system's choice, run by
// its own thread, with a database and a log in a private temporary folder and a clock the test
// can move forward.
#pragma once

#include "server_options.h"
#include "signaling_test_client.h"

#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <thread>

class SignalingServer;

// The real monotonic clock plus an offset that only grows.
class SteppedClock {
public:
    void advance(std::chrono::seconds step)
    {
        *_offset_ms += std::chrono::milliseconds(step).count();
    }
    // The clock for the server; it stays valid after this object is gone.
    ServerClock function() const;

private:
    std::shared_ptr<std::atomic<long long>> _offset_ms =
        std::make_shared<std::atomic<long long>>(0);
};

class TestServer {
public:
    // Starts a server with `options`, except that it listens on 127.0.0.1 port 0 and keeps its
    // database and log in `files` unless the options name other ones.
    TestServer(const QTemporaryDir& files, ServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return _port; }
    ClientOptions client() const;
    std::unique_ptr<SignalingTestClient> connect() const;

private:
    boost::asio::io_context _io{1};
    std::unique_ptr<SignalingServer> _server;
    std::uint16_t _port = 0;
    std::thread _thread;
};

// Device UUIDs of the test installations.
namespace test_devices {

inline const QString HOST_UUID = QStringLiteral("0b6f1f5e-8a51-4f0e-9a53-1d2f3c4b5a61");
inline const QString LISTENER_UUID = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
inline const QString STRANGER_UUID = QStringLiteral("f47ac10b-58cc-4372-a567-0e02b2c3d479");

// The n-th of any number of further devices.
inline QString numbered_uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

} // namespace test_devices

namespace test_server {

QString database_path(const QTemporaryDir& files);
QString log_path(const QTemporaryDir& files);

} // namespace test_server
