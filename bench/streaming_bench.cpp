// Peer sessions on loopback, between this process (the listener, with its own store and
// connection manager) and a second installation as its own process (orvella-remote-peer, the
// host, with its own store), through the project's signalling server run here on 127.0.0.1. No
// STUN, ICE limited to 127.0.0.1. Measures:
//   - offer to channel open (connect_to_host until `connected`), over several rounds;
//   - a 40,000-row query answered in full;
//   - a play request until trackBufferReady, and the whole transfer of a 30 MB file.
//
//   build/bench/streaming_bench [rounds]
#include "bench_library.h"
#include "core/settings.h"
#include "library/store/database.h"
#include "local_server.h"
#include "remote/network_controller.h"
#include "remote/remote_stream_manager.h"
#include "remote_bench.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/remote_peer_process.h"
#include "support/temp_data_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdio>
#include <stdexcept>
#include <vector>

using bench_library::require;
using remote_bench::elapsed_ms;
using remote_bench::pair_as_listener;
using remote_bench::run_on;
using remote_bench::WAIT_MS;
using namespace peer_protocol;

namespace {

// Used when no round count is given on the command line.
constexpr int DEFAULT_ROUNDS = 10;
constexpr int QUERY_ROWS = 40000;
// Decimal megabytes: 30,000,000 bytes, not a whole number of the 1 MiB blocks the file is written
// in.
constexpr qint64 FILE_BYTES = 30LL * 1000 * 1000;

// Times one connection from the request to the `connected` signal. The clock is read before
// disconnecting, so closing is not counted, and the disconnect makes the next round open a channel
// anew.
double open_once(RemoteStreamManager& streams, const QString& host)
{
    // The spy has to exist before connect_to_host, or an early signal would go unrecorded.
    QSignalSpy connected(&streams, &RemoteStreamManager::connected);
    QElapsedTimer clock;
    clock.start();
    streams.connect_to_host(host);
    require(connected.wait(WAIT_MS), "the channel did not open");
    const double ms = elapsed_ms(clock);
    streams.disconnect_from_host(host);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    // The environment is set before the application object exists, because Qt takes its logging
    // rules from there when logging is set up.
    qputenv("QT_LOGGING_RULES", "orvella.remote.info=false;orvella.remote.debug=false");
    qputenv(webrtc_peer::ICE_ADDRESSES_VARIABLE, "127.0.0.1");
    QCoreApplication app(argc, argv);
    const int rounds = remote_bench::rounds_argument(argc, argv, DEFAULT_ROUNDS);
    // The median and the maximum need at least one sample. Status 2 marks wrong usage, 1 a failed
    // run.
    if (rounds < 1) {
        std::fprintf(stderr, "usage: streaming_bench [rounds]\n");
        return 2;
    }
    // Locals are destroyed in reverse order, so the signalling server outlives the listener and
    // the host that use its url, and `streams` goes before the listener it was built on.
    remote_bench::LoopbackSignaling signaling;
    const QString& url = signaling.url;
    TempDataDir data;
    remote_bench::open_loopback_store();
    NetworkController listener(url);
    RemoteStreamManager streams(listener);
    listener.start();
    RemotePeerProcess host(url);
    QTemporaryDir music;
    // An exception thrown in here ends in the catch below, which stops the same three objects as
    // the normal end does.
    try {
        remote_bench::start_host(host);
        QSignalSpy up(&listener, &NetworkController::connectionStateChanged);
        // The listener was started before the host and may be connected by now. wait() counts only
        // signals still to come, so the state is checked first.
        require(listener.is_connected() || up.wait(WAIT_MS), "the listener did not connect");
        pair_as_listener(listener, host);
        const QString host_uuid = host.device_uuid();

        std::vector<double> open_ms;
        for (int round = 0; round < rounds; ++round)
            open_ms.push_back(open_once(streams, host_uuid));
        std::printf("offer to channel open (%d rounds): median %.1f ms, max %.1f ms "
                    "(target < 500 ms)\n",
                    rounds, bench_library::median(open_ms),
                    bench_library::percentile(open_ms, 1.0));

        // A 30 MB file of noise, and a library of 40,000 rows around it.
        const QString big_file = music.filePath("big.flac");
        {
            // The inner scope closes the file, and so flushes it, before the host's library is
            // filled with its path.
            QFile file(big_file);
            require(file.open(QIODevice::WriteOnly), "the big file");
            QByteArray block(1 << 20, '\0');
            // `written` advances by whole blocks and ends past the size: 28 full blocks make
            // 29,360,128 bytes, and left() cuts the 29th to the remaining 639,872.
            for (qint64 written = 0; written < FILE_BYTES; written += block.size()) {
                // fillRange counts 32-bit words, hence the size divided by 4. Each block gets
                // fresh noise.
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()),
                                                      block.size() / 4);
                file.write(block.left(int(std::min<qint64>(block.size(), FILE_BYTES - written))));
            }
        }
        remote_bench::fill_host_library(host, big_file, QUERY_ROWS);

        // The last round closed its channel, so one more is opened, untimed, and stays open for
        // the query and the transfer.
        QSignalSpy connected(&streams, &RemoteStreamManager::connected);
        streams.connect_to_host(host_uuid);
        require(connected.wait(WAIT_MS), "the channel did not open");

        QSignalSpy results(&streams, &RemoteStreamManager::queryResultReceived);
        QElapsedTimer clock;
        clock.start();
        streams.send_query(host_uuid);
        require(results.wait(WAIT_MS), "no query result");
        // Taken before the rows are unpacked from the signal, so that conversion is not part of
        // the figure.
        const double query_ms = elapsed_ms(clock);
        // First emission, second argument. The count printed is that of the rows received.
        const auto rows = results[0][1].value<QList<QVariantMap>>();
        std::printf("%lld-row query answered in full: %.0f ms (target < 2000 ms)\n",
                    static_cast<long long>(rows.size()), query_ms);

        // Both spies are set up before the request, since the transfer may complete while the loop
        // below still waits for the buffer.
        QSignalSpy ready(&streams, &RemoteStreamManager::trackBufferReady);
        QSignalSpy complete(&streams, &RemoteStreamManager::trackDownloadComplete);
        clock.restart();
        // The MB/s figure divides FILE_BYTES by the time taken, so track 1 has to be the big file.
        streams.request_play(host_uuid, 1);
        require(ready.wait(WAIT_MS), "no buffer ready");
        const double ready_ms = elapsed_ms(clock);
        // A completion already recorded during the previous wait would not end a new one, so the
        // spy is looked at first.
        require(!complete.isEmpty() || complete.wait(WAIT_MS * 2), "the transfer did not end");
        // The clock still runs from the play request, so the time to the first buffer is included.
        // A transfer of 2.5 s gives 12 MB/s.
        const double transfer_s = elapsed_ms(clock) / 1000;
        std::printf("play request to trackBufferReady: %.0f ms (target < 300 ms)\n", ready_ms);
        std::printf("%.0f MB transfer: %.2f s, %.1f MB/s (target >= 10 MB/s)\n",
                    double(FILE_BYTES) / 1e6, transfer_s, double(FILE_BYTES) / 1e6 / transfer_s);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "streaming_bench: %s\n", failure.what());
        streams.stop_all();
        host.stop();
        listener.stop();
        return 1;
    }
    // The targets are only printed: a slow run also exits with 0.
    streams.stop_all();
    host.stop();
    listener.stop();
    return 0;
}
