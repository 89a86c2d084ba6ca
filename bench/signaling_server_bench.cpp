// Signalling server figures on loopback: the relay latency of signals between a pair (median and
// 99th percentile of A -> B -> A round trips) and the server's resident memory with 10,000 idle
// registered connections. The server is the real program, started here on 127.0.0.1.
//
//   build/bench/signaling_server_bench [connections] [round trips]
#include "library/store/device_key.h"
#include "remote/signaling_protocol.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace proto = signaling_protocol;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Two more clients, the relaying pair, are connected on top of this number.
constexpr int DEFAULT_IDLE_CONNECTIONS = 10000;
// The second relay measurement in main uses a fifth of this, so 1,000 by default.
constexpr int DEFAULT_ROUND_TRIPS = 5000;
// About the size of a real offer's session description.
constexpr int PAYLOAD_SDP_BYTES = 2000;

// A blocking client; the benchmark keeps thousands of them on one io_context.
class Client {
public:
    // Returns only once the TCP connection and the WebSocket upgrade are both complete. The
    // blocking calls used here throw on failure, which main catches, and need nobody to run the
    // io_context.
    Client(asio::io_context& io, std::uint16_t port)
        : _ws(io)
    {
        _ws.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
        // Without this, Nagle's algorithm could hold back a small write until earlier data is
        // acknowledged, and that wait would show up in the round trip times.
        _ws.next_layer().set_option(tcp::no_delay(true));
        _ws.handshake("127.0.0.1", proto::WS_PATH);
        _ws.text(true);
    }

    void send(const QJsonObject& message)
    {
        const QByteArray frame = proto::encode(message);
        _ws.write(asio::buffer(frame.constData(), std::size_t(frame.size())));
    }

    // Blocks until one whole message has arrived.
    QJsonObject receive()
    {
        beast::flat_buffer buffer;
        _ws.read(buffer);
        // A flat_buffer keeps its content in one contiguous block, so the whole message can be
        // viewed as a single byte array without joining pieces.
        const auto data = buffer.cdata();
        const auto message = proto::decode(
            QByteArrayView(static_cast<const char*>(data.data()), qsizetype(data.size())));
        if (!message)
            throw std::runtime_error("The server sent a frame that is not a JSON object.");
        return *message;
    }

    // Reads exactly one frame and skips nothing: a frame of another type throws, with its full
    // text in the error. Callers must therefore consume every frame the server sends a client, in
    // order, or a later expect meets the leftover.
    QJsonObject expect(const QString& type)
    {
        const QJsonObject message = receive();
        if (proto::type_of(message) != type)
            throw std::runtime_error("Expected " + type.toStdString() + ", got " +
                                     proto::encode(message).toStdString());
        return message;
    }

    // Registers as the player does, proving `key`, and waits until the server has accepted it.
    void register_device(const QString& uuid, const device_key::KeyPair& key)
    {
        send({{proto::member::TYPE, proto::type::REGISTER},
              {proto::member::DEVICE_UUID, uuid},
              {proto::member::PUBLIC_KEY, device_key::to_base64url(key.public_key)}});
        // The signature below covers both the UUID and this nonce, so the proof can't be built
        // before the challenge has been read.
        const QString nonce = expect(proto::type::CHALLENGE).value(proto::member::NONCE).toString();
        send({{proto::member::TYPE, proto::type::REGISTER_PROOF},
              {proto::member::SIGNATURE,
               device_key::to_base64url(device_key::sign(
                   key.private_key, device_key::register_proof_text(uuid, nonce)))}});
        expect(proto::type::REGISTERED);
    }

private:
    websocket::stream<tcp::socket> _ws;
};

// Pads n with zeros to the 12 digits of the last group: 7 gives
// 00000000-0000-4000-8000-000000000007. Distinct numbers give distinct devices.
QString device_uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Lifts the soft limit to the hard one, as far as a process may go without privileges. It has to
// run before the server is started, because a child process inherits the limits, and each
// connection takes one descriptor here and another in the server.
void raise_descriptor_limit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Takes the figure from the kernel's status text, where a line "VmRSS:    5120 kB" gives 5120.
// Returns -1 if the file can't be opened or has no such line.
long resident_kib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(status.readAll());
    return match.hasMatch() ? match.captured(1).toLong() : -1;
}

// Takes both clients through the pairing exchange and returns the token that their signals must
// carry. Both must be registered already.
QString pair(Client& host, Client& listener, const QString& listener_uuid)
{
    host.send({{proto::member::TYPE, proto::type::GENERATE_PAIRING_CODE},
               {proto::member::DEVICE_NAME, QStringLiteral("Bench host")}});
    const QString code =
        host.expect(proto::type::PAIRING_CODE).value(proto::member::CODE).toString();
    listener.send({{proto::member::TYPE, proto::type::PAIR_REQUEST},
                   {proto::member::PAIRING_CODE, code},
                   {proto::member::REQUESTER_NAME, QStringLiteral("Bench listener")}});
    host.expect(proto::type::PAIR_REQUEST_INCOMING);
    // The listener's frames are read even though nothing in them is used; left unread, they would
    // be taken for the first relayed signal.
    listener.expect(proto::type::PAIR_PENDING);
    host.send({{proto::member::TYPE, proto::type::PAIR_RESPONSE},
               {proto::member::TARGET_UUID, listener_uuid},
               {proto::member::APPROVED, true}});
    listener.expect(proto::type::PAIR_APPROVED);
    return host.expect(proto::type::PAIR_APPROVED).value(proto::member::SHARED_TOKEN).toString();
}

// Takes the values by copy, so sorting leaves the caller's order alone. The index is rounded down
// and nothing is interpolated: for 5,000 values, 0.99 * 4999 = 4949.01 picks index 4949. Needs at
// least one value.
double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::size_t(fraction * double(values.size() - 1))];
}

void measure_relay(Client& a, const QString& a_uuid, Client& b, const QString& b_uuid,
                   const QString& token, int round_trips)
{
    const QJsonObject payload{
        {QStringLiteral("type"), QStringLiteral("offer")},
        {QStringLiteral("sdp"), QString(PAYLOAD_SDP_BYTES, QLatin1Char('v'))}};
    const auto signal_to = [&](const QString& target) {
        return QJsonObject{{proto::member::TYPE, proto::type::SIGNAL_MESSAGE},
                           {proto::member::TARGET_UUID, target},
                           {proto::member::TOKEN, token},
                           {proto::member::PAYLOAD, payload}};
    };
    // Both messages are built once, outside the timed loop. Encoding and decoding them still
    // happens inside send and receive, so it is part of each round trip.
    const QJsonObject to_b = signal_to(b_uuid);
    const QJsonObject to_a = signal_to(a_uuid);
    std::vector<double> round_trip_us;
    round_trip_us.reserve(std::size_t(round_trips));
    // Only one signal is under way at a time, so the figures show latency and not throughput.
    for (int i = 0; i < round_trips; ++i) {
        const auto start = Clock::now();
        a.send(to_b);
        b.expect(proto::type::SIGNAL_MESSAGE);
        b.send(to_a);
        a.expect(proto::type::SIGNAL_MESSAGE);
        round_trip_us.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf("relay round trip A->B->A (%d round trips, %d-byte payload): median %.1f us, "
                "p99 %.1f us\n",
                round_trips, PAYLOAD_SDP_BYTES, percentile(round_trip_us, 0.5),
                percentile(round_trip_us, 0.99));
}

} // namespace

int main(int argc, char** argv)
{
    const int idle_connections = argc > 1 ? std::atoi(argv[1]) : DEFAULT_IDLE_CONNECTIONS;
    const int round_trips = argc > 2 ? std::atoi(argv[2]) : DEFAULT_ROUND_TRIPS;
    raise_descriptor_limit();

    // Declared before the server process so that it is destroyed after it: the database folder
    // outlives the process using it.
    QTemporaryDir files;
    QProcess server;
    // The server's error output goes straight to this program's, which leaves its standard output
    // for the line with the port.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Every client comes from 127.0.0.1, which the server would otherwise cap.
    server.start(QStringLiteral(ORVELLA_SIGNALING_SERVER),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("--database"), files.filePath(QStringLiteral("bench.db")),
                  QStringLiteral("--max-connections-per-address"),
                  QString::number(idle_connections + 2)});
    // Also false if the program couldn't be started or ended without output.
    if (!server.waitForReadyRead(30000)) {
        std::fprintf(stderr, "The server did not start.\n");
        return 1;
    }
    const QRegularExpressionMatch listening = QRegularExpression(QStringLiteral(":(\\d+)\\s*$"))
                                                  .match(QString::fromLocal8Bit(server.readLine()));
    const auto port = std::uint16_t(listening.captured(1).toUInt());

    try {
        // Declared before every client, so the sockets are destroyed before the context they
        // belong to.
        asio::io_context io;
        // Numbers far above those of the idle devices, which count from 0, so the pair keeps its
        // own UUIDs.
        const QString a_uuid = device_uuid(1'000'001);
        const QString b_uuid = device_uuid(1'000'002);
        // One key for every device: a proof costs the server the same whoever signed it.
        const device_key::KeyPair key = device_key::generate();
        Client a(io, port);
        Client b(io, port);
        a.register_device(a_uuid, key);
        b.register_device(b_uuid, key);
        const QString token = pair(a, b, b_uuid);
        measure_relay(a, a_uuid, b, b_uuid, token, round_trips);

        // Read after the first relay run, so the pair and whatever that run made the server
        // allocate count as "before", and the growth belongs to the idle connections.
        const long before_kib = resident_kib(server.processId());
        std::vector<std::unique_ptr<Client>> idle;
        idle.reserve(std::size_t(idle_connections));
        const auto start = Clock::now();
        for (int n = 0; n < idle_connections; ++n) {
            idle.push_back(std::make_unique<Client>(io, port));
            // Waits for the server's acceptance, so every connection counted is fully registered
            // when memory is read again.
            idle.back()->register_device(device_uuid(n), key);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long after_kib = resident_kib(server.processId());
        std::printf("opened and registered %d connections in %.2f s\n", idle_connections, seconds);
        // The growth is in KiB, hence the 1024: 40,000 KiB more over 10,000 connections prints
        // 4096 bytes each.
        std::printf("server resident memory: %.1f MiB before, %.1f MiB with %d idle registered "
                    "connections (%.0f bytes each)\n",
                    before_kib / 1024.0, after_kib / 1024.0, idle_connections,
                    double(after_kib - before_kib) * 1024.0 / idle_connections);
        // The server still relays with all of them open.
        measure_relay(a, a_uuid, b, b_uuid, token, round_trips / 5);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "signaling_server_bench: %s\n", failure.what());
        // The clients are already closed here, as leaving the try block destroyed them.
        server.terminate();
        server.waitForFinished(10000);
        return 1;
    }
    server.terminate();
    server.waitForFinished(30000);
    return 0;
}
