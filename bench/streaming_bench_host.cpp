// This process as the host, with a library of 40,000 tracks, and a second installation as its
// own process (orvella-remote-peer) as the listener, through the project's signalling server run
// here on 127.0.0.1. No STUN, ICE limited to 127.0.0.1. Measures:
//   - this process's descriptors and threads before and after a number of sessions (each one
//     dialled by the listener until its channel opens, then replaced by the next);
//   - the longest time the host's main thread (the window's, in the program) is kept from its
//     event loop while the listener asks for the whole library a number of times at once, and how
//     long until every one is answered or refused.
// The host takes offers as fast as they come here, so that the sessions measure what each one
// leaves behind rather than the gate on offers.
//
//   build/bench/streaming_bench_host [sessions] [queries]
#include "bench_library.h"
#include "library/store/database.h"
#include "remote/network_controller.h"
#include "remote/remote_stream_manager.h"
#include "remote_bench.h"
#include "support/process_usage.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/remote_peer_process.h"
#include "support/temp_data_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <cstdio>
#include <cstdlib>

using bench_library::require;
using remote_bench::WAIT_MS;
using namespace peer_protocol;

namespace {

constexpr int DEFAULT_SESSIONS = 100;
constexpr int DEFAULT_QUERIES = 20;
constexpr int LIBRARY_ROWS = 40000;

// This process shows a code, the listener submits it, this process approves.
void pair_as_host(NetworkController& host, RemotePeerProcess& listener)
{
    QSignalSpy code(&host, &NetworkController::pairingCodeReady);
    QSignalSpy request(&host, &NetworkController::pairingRequestReceived);
    host.generate_pairing_code("Bench host");
    require(code.wait(WAIT_MS), "no pairing code");
    listener.send(command::SUBMIT_CODE,
                  {{field::CODE, code[0][0].toString()}, {field::NAME, "Bench listener"}});
    require(!request.isEmpty() || request.wait(WAIT_MS), "no pair request");
    host.respond_to_pairing_request(listener.device_uuid(), true);
    require(listener.wait_for(event::APPROVED).has_value(), "the listener did not store it");
}

void open_session(RemotePeerProcess& listener, const QString& host_uuid)
{
    listener.send(command::CONNECT_TO_HOST, {{field::PEER_UUID, host_uuid}});
    require(
        listener.wait_for(event::PEER_CONNECTED, std::chrono::milliseconds(WAIT_MS)).has_value(),
        "a session did not open");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_LOGGING_RULES", "orvella.remote.info=false;orvella.remote.debug=false");
    qputenv(webrtc_peer::ICE_ADDRESSES_VARIABLE, "127.0.0.1");
    QCoreApplication app(argc, argv);
    const int sessions = argc > 1 ? std::atoi(argv[1]) : DEFAULT_SESSIONS;
    const int queries = argc > 2 ? std::atoi(argv[2]) : DEFAULT_QUERIES;
    if (sessions < 1 || queries < 1) {
        std::fprintf(stderr, "usage: streaming_bench_host [sessions] [queries]\n");
        return 2;
    }
    remote_bench::LoopbackSignaling signaling;
    TempDataDir data;
    remote_bench::open_loopback_store();
    QList<database::ScannedTrack> tracks;
    for (int i = 0; i < LIBRARY_ROWS; ++i)
        tracks.append(
            remote_bench::track_record(QStringLiteral("/music/%1.mp3").arg(i), i).toVariantMap());
    database::insert_tracks(tracks);
    tracks.clear();

    NetworkController host(signaling.url);
    remote_stream_manager::Timings timings;
    timings.offers = {.burst = 1 << 20, .per_second = 1e6};
    RemoteStreamManager streams(host, timings);
    host.start();
    RemotePeerProcess listener(signaling.url);
    try {
        remote_bench::start_host(listener); // the other installation, whatever its role
        QSignalSpy up(&host, &NetworkController::connectionStateChanged);
        require(host.is_connected() || up.wait(WAIT_MS), "the host did not connect");
        pair_as_host(host, listener);
        const QString host_uuid = host.device_uuid();

        // The stack's process-wide parts come with the first session and stay.
        open_session(listener, host_uuid);
        QSignalSpy settle_wait(&host, &NetworkController::connectionStateChanged);
        settle_wait.wait(1000);
        const process_usage::Usage before;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < sessions; ++i)
            open_session(listener, host_uuid);
        const double sessions_s = remote_bench::elapsed_ms(clock) / 1000;
        settle_wait.wait(3000);
        const process_usage::Usage after;
        std::printf("%d sessions (%.1f s): descriptors %d -> %d, threads %d -> %d\n", sessions,
                    sessions_s, before.descriptors, after.descriptors, before.threads,
                    after.threads);

        process_usage::StallProbe probe;
        probe.start();
        clock.restart();
        for (int i = 0; i < queries; ++i)
            listener.send(command::SEND_QUERY, {{field::PEER_UUID, host_uuid}});
        int answered = 0;
        int refused = 0;
        while (answered + refused < queries && clock.elapsed() < WAIT_MS) {
            if (listener.wait_for(event::QUERY_RESULT, std::chrono::milliseconds(5)))
                ++answered;
            while (listener.wait_for(event::REMOTE_ERROR, std::chrono::milliseconds(0)))
                ++refused;
        }
        require(answered + refused == queries, "the queries were not all answered");
        const double queries_ms = remote_bench::elapsed_ms(clock);
        probe.stop();
        std::printf("%d concurrent %d-row queries: %d answered, %d refused as busy, all done in "
                    "%.0f ms; longest block of the host's main thread %lld ms (target <= 16 ms)\n",
                    queries, LIBRARY_ROWS, answered, refused, queries_ms, probe.longest_ms());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "streaming_bench_host: %s\n", failure.what());
        streams.stop_all();
        listener.stop();
        host.stop();
        return 1;
    }
    streams.stop_all();
    listener.stop();
    host.stop();
    return 0;
}
