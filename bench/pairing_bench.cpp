// Pairing round trip on loopback: from the host's "generate code" to both installations having
// stored the pair. The host is this process's NetworkController with its own store; the listener
// is a second installation as its own process (orvella-remote-peer, its own store); the server is
// the project's signalling server, run in this process on 127.0.0.1. Each round pairs the same
// two devices again (the stored pairing is replaced); between rounds the server's clock moves on
// so that its limit on pairing attempts never holds a round back.
//
//   build/bench/pairing_bench [rounds]
#include "bench_library.h"
#include "library/store/database.h"
#include "local_server.h"
#include "remote/network_controller.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/remote_peer_process.h"
#include "support/temp_data_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdio>
#include <stdexcept>
#include <vector>

using bench_library::require;
using namespace peer_protocol;

namespace {

constexpr int DEFAULT_ROUNDS = 30;
constexpr int WAIT_MS = 10000;
// Longer than every window of the server's pairing-attempt limits.
constexpr std::chrono::seconds BETWEEN_ROUNDS{3600};

// One pairing, hosted here; the milliseconds until both sides have stored it.
double pair_once(NetworkController& host, RemotePeerProcess& listener)
{
    QSignalSpy code(&host, &NetworkController::pairingCodeReady);
    QSignalSpy request(&host, &NetworkController::pairingRequestReceived);
    QSignalSpy stored(&host, &NetworkController::pairingApproved);
    QElapsedTimer clock;
    clock.start();
    host.generate_pairing_code(QStringLiteral("Bench host"));
    require(code.wait(WAIT_MS), "no pairing code");
    listener.send(command::SUBMIT_CODE, {{field::CODE, code[0][0].toString()},
                                         {field::NAME, QStringLiteral("Bench listener")}});
    require(request.wait(WAIT_MS), "no pair request");
    host.respond_to_pairing_request(listener.device_uuid(), true);
    require(listener.wait_for(event::APPROVED).has_value(), "the listener did not store it");
    require(!stored.isEmpty() || stored.wait(WAIT_MS), "the host did not store it");
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    // The remote side's diagnostics, here and in the listener, would drown the figures.
    qputenv("QT_LOGGING_RULES", "orvella.remote.debug=false");
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : DEFAULT_ROUNDS;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: pairing_bench [rounds]\n");
        return 2;
    }
    QTemporaryDir server_files;
    SteppedClock server_clock;
    ServerOptions options;
    options.clock = server_clock.function();
    TestServer server(server_files, options);
    const QString url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.port());

    TempDataDir data;
    database::initialize();
    NetworkController host(url);
    host.start();
    RemotePeerProcess listener(url);
    try {
        require(listener.start(), "the listener did not start");
        require(listener.wait_for(event::CONNECTED).has_value(), "the listener did not connect");
        QSignalSpy host_connected(&host, &NetworkController::connectionStateChanged);
        require(host.is_connected() || host_connected.wait(WAIT_MS), "the host did not connect");

        std::vector<double> round_ms;
        for (int round = 0; round < rounds; ++round) {
            round_ms.push_back(pair_once(host, listener));
            server_clock.advance(BETWEEN_ROUNDS);
        }
        std::printf("pairing round trip, generate code to both stores written (%d rounds, host "
                    "in-process, listener a separate process): median %.1f ms, p90 %.1f ms, "
                    "max %.1f ms\n",
                    rounds, bench_library::median(round_ms),
                    bench_library::percentile(round_ms, 0.9),
                    bench_library::percentile(round_ms, 1.0));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pairing_bench: %s\n", failure.what());
        listener.stop();
        host.stop();
        return 1;
    }
    listener.stop();
    host.stop();
    return 0;
}
