// This process as the host, with a library of 40,000 tracks, under a paired peer that behaves
// badly (orvella-remote-peer as its own process, through the project's signalling server, all on
// 127.0.0.1): it opens session after session, floods offers, asks for the whole library a hundred
// times at once and then stops reading. The host must give back every descriptor, thread and
// most of the memory once the peer has gone, and its window's thread must never stall: a timer
// on this thread measures its own lateness throughout.
#include "core/settings.h"
#include "library/store/database.h"
#include "library/store/pairing_audit_logger.h"
#include "loopback_installation.h"
#include "remote/remote_stream_manager.h"
#include "support/process_usage.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/remote_peer_process.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace peer_protocol;
using process_usage::resident_bytes;
using process_usage::StallProbe;
using process_usage::Usage;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Instrumented code runs several times slower and keeps freed memory in quarantine: fewer
// sessions, and its timing and memory prove nothing.
constexpr bool INSTRUMENTED = true;
constexpr int SESSIONS = 40;
#else
constexpr bool INSTRUMENTED = false;
constexpr int SESSIONS = 250;
#endif
constexpr int WAIT_MS = 20000;
constexpr int LIBRARY_TRACKS = 40000;
constexpr int CONCURRENT_QUERIES = 100;
constexpr int COUNT_SLACK = 5;
constexpr qint64 MEMORY_SLACK_BYTES = 50LL * 1024 * 1024;
constexpr qint64 LONGEST_STALL_MS = 16;

QVariantMap track(int number)
{
    return {{"filepath", QStringLiteral("/music/%1.mp3").arg(number)},
            {"filename", QStringLiteral("%1.mp3").arg(number)},
            {"artist", QStringLiteral("Artist %1").arg(number % 900)},
            {"album", QStringLiteral("Album %1").arg(number % 4000)},
            {"title", QStringLiteral("A title of ordinary length, number %1").arg(number)},
            {"track_number", number % 20 + 1},
            {"genre", QStringLiteral("Genre %1").arg(number % 30)},
            {"year", 1960 + number % 60},
            {"duration", 215.5}};
}

class HostUnderLoadTest : public ::testing::Test {
protected:
    // The host's own session timings: the short test ones, and offers at the given limits.
    void start_host(offer_gate::Limits offers)
    {
        _local.start();
        remote_stream_manager::Timings timings = quick_timings();
        timings.offers = offers;
        _local.streams =
            std::make_unique<RemoteStreamManager>(*_local.controller, timings, nullptr);
        ASSERT_TRUE(_peer.start());
        _peer.send(command::SET_SETTING,
                   {{field::KEY, settings::STUN_SERVER.key}, {field::VALUE, ""}});
        ASSERT_TRUE(_peer.wait_for(event::DONE));
        ASSERT_TRUE(_peer.wait_for(event::CONNECTED));
        ASSERT_TRUE(wait_until([this] { return _local.controller->is_connected(); }, WAIT_MS));
        pair();
        // Never dialled by the host, only answered; pinged, and closed when it stops answering.
        database::set_device_listener_only(_peer.device_uuid(), true);
        _local.streams->start_auto_connect();
    }

    void TearDown() override
    {
        if (_local.streams)
            _local.streams->stop_all();
        _peer.stop(100ms);
        if (_local.controller)
            _local.controller->stop();
    }

    // This side shows a code, the peer submits it, this side approves.
    void pair()
    {
        QSignalSpy code(_local.controller.get(), &NetworkController::pairingCodeReady);
        QSignalSpy request(_local.controller.get(), &NetworkController::pairingRequestReceived);
        _local.controller->generate_pairing_code("Host");
        ASSERT_TRUE(code.wait(WAIT_MS));
        _peer.send(command::SUBMIT_CODE,
                   {{field::CODE, code[0][0].toString()}, {field::NAME, "Listener"}});
        ASSERT_TRUE(!request.isEmpty() || request.wait(WAIT_MS));
        _local.controller->respond_to_pairing_request(_peer.device_uuid(), true);
        ASSERT_TRUE(_peer.wait_for(event::APPROVED));
        ASSERT_TRUE(wait_until([this] { return database::get_paired_device(_peer.device_uuid()); },
                               WAIT_MS));
    }

    bool peer_session_opens()
    {
        _peer.send(command::CONNECT_TO_HOST,
                   {{field::PEER_UUID, _local.controller->device_uuid()}});
        return _peer.wait_for(event::PEER_CONNECTED, std::chrono::milliseconds(WAIT_MS))
            .has_value();
    }

    int accepted_offers() const
    {
        QFile log(database::get_pairing_audit_logger().path());
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        return int(log.readAll().count("incoming offer accepted from_uuid=" +
                                       _peer.device_uuid().toUtf8()));
    }

    LoopbackInstallation _local;
    RemotePeerProcess _peer{_local.url, {.quick_timings = true}};
};

TEST_F(HostUnderLoadTest, AFloodOfOffersIsMostlyIgnoredAndAFairDialStillConnects)
{
    // First of this file: the audit log is the process's, opened in the first test's data folder.
    const offer_gate::Limits limits;
    start_host(limits);
    QElapsedTimer clock;
    clock.start();
    constexpr int FLOOD = 200;
    for (int i = 0; i < FLOOD; ++i)
        _peer.send(command::CONNECT_TO_HOST,
                   {{field::PEER_UUID, _local.controller->device_uuid()}});
    QTest::qWait(2000);
    const double seconds = double(clock.elapsed()) / 1000;
    const int accepted = accepted_offers();
    EXPECT_GE(accepted, 1);
    EXPECT_LE(accepted, limits.burst + int(seconds * limits.per_second) + 1);

    // A dial at a fair pace is answered.
    QTest::qWait(int(1000 / limits.per_second));
    EXPECT_TRUE(peer_session_opens());
}

TEST_F(HostUnderLoadTest, APeerThatFloodsAndStopsReadingLeavesTheHostAsItWas)
{
    database::initialize();
    QList<database::ScannedTrack> tracks;
    for (int i = 0; i < LIBRARY_TRACKS; ++i)
        tracks.append(track(i));
    // Fast enough for the sessions below to open one after another.
    start_host({.burst = SESSIONS * 2, .per_second = 1000});
    database::insert_tracks(tracks);
    tracks.clear();

    // The stack's process-wide parts come with the first session and stay.
    ASSERT_TRUE(peer_session_opens());
    QTest::qWait(500);
    const Usage before;
    StallProbe probe;
    probe.start();

    for (int i = 0; i < SESSIONS; ++i)
        ASSERT_TRUE(peer_session_opens()) << "session " << i;
    QSignalSpy host_disconnected(_local.streams.get(), &RemoteStreamManager::disconnected);
    for (int i = 0; i < CONCURRENT_QUERIES; ++i)
        _peer.send(command::SEND_QUERY, {{field::PEER_UUID, _local.controller->device_uuid()}});
    // One whole listing reaches the peer; the host refuses what would wait beyond its queue.
    const auto first = _peer.wait_for(event::QUERY_RESULT, std::chrono::milliseconds(WAIT_MS));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->value(field::ROWS).toArray().size(), LIBRARY_TRACKS);
    const auto refused = _peer.wait_for(event::REMOTE_ERROR, std::chrono::milliseconds(WAIT_MS));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->value(field::MESSAGE).toString(), host_request_queue::BUSY_TEXT);
    // The peer stops reading with the host's replies still to come, then goes for good (killed
    // at once: waiting here for it to end would stall this thread itself).
    ASSERT_EQ(::kill(pid_t(_peer.pid()), SIGSTOP), 0);
    QTest::qWait(1500);
    if (!INSTRUMENTED)
        EXPECT_LT(resident_bytes(), before.resident + MEMORY_SLACK_BYTES)
            << "replies to a peer that reads nothing are held back, not queued without end";
    ASSERT_EQ(::kill(pid_t(_peer.pid()), SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return !host_disconnected.isEmpty(); }, WAIT_MS))
        << "the heartbeat ends the session of a peer that went";
    EXPECT_FALSE(_local.streams->is_connected(_peer.device_uuid()));

    // Workers and the stack's threads end a moment after the close.
    wait_until(
        [&] {
            const Usage now;
            return now.descriptors <= before.descriptors + COUNT_SLACK &&
                   now.threads <= before.threads + COUNT_SLACK;
        },
        WAIT_MS);
    const Usage after;
    EXPECT_LE(after.descriptors, before.descriptors + COUNT_SLACK);
    EXPECT_LE(after.threads, before.threads + COUNT_SLACK);
    if (!INSTRUMENTED) {
        EXPECT_LT(after.resident, before.resident + MEMORY_SLACK_BYTES);
        EXPECT_LE(probe.longest_ms(), LONGEST_STALL_MS) << "the window's thread stalled";
    }
    std::printf("host after %d sessions and %d queries: descriptors %d -> %d, threads %d -> %d, "
                "resident %lld -> %lld MiB, longest stall %lld ms\n",
                SESSIONS, CONCURRENT_QUERIES, before.descriptors, after.descriptors, before.threads,
                after.threads, before.resident >> 20, after.resident >> 20, probe.longest_ms());
}

} // namespace
