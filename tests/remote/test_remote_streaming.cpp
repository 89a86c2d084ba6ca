// Two installations through the project's signalling server, over 127.0.0.1 only: this process
// as the listener (its own connection manager) and orvella-remote-peer as the host with its own
// store. A real pairing, real peer sessions, real files. Timings are the short test ones, so
// time-outs and retries take seconds.
#include "core/settings.h"
#include "library/store/database.h"
#include "library/store/pairing_audit_logger.h"
#include "loopback_installation.h"
#include "remote/remote_stream_manager.h"
#include "support/process_throttle.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/remote_peer_process.h"
#include "support/tone_files.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace peer_protocol;

// Upper limit in milliseconds for one wait. The waits end as soon as their signal or condition
// comes, so a generous limit costs time only in a run that fails.
constexpr int WAIT_MS = 15000;

// Gives an empty array when the file cannot be opened, the same as for an empty file, so a log
// that does not exist yet can be polled without a special case.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds one entry for ADD_TRACKS. The duration stays 1.5 whatever the file holds, so a 30 s tone
// is recorded as 1.5 s too; tests that need a size or content take it from the file itself.
QJsonObject track_record(const QString& path, const QString& artist, const QString& album,
                         int number)
{
    return {{"filepath", path},
            {"filename", QFileInfo(path).fileName()},
            {"artist", artist},
            {"album", album},
            {"title", QStringLiteral("Track %1").arg(number)},
            {"track_number", number},
            {"duration", 1.5}};
}

// Each test starts with a listener in this process and a host process that are already paired but
// not yet connected to each other. A test then fills the host's library, dials it through the
// stream manager and watches that manager's signals with spies.
class RemoteStreamingTest : public ::testing::Test {
protected:
    // The manager's timings on this side; the peer keeps the quick ones.
    virtual remote_stream_manager::Timings local_timings() const { return quick_timings(); }

    void SetUp() override
    {
        // Virtual call made from SetUp and not from a constructor, so a derived fixture's
        // local_timings() is the one used.
        _local.start(local_timings());
        ASSERT_TRUE(_peer.start());
        ASSERT_TRUE(run_on_peer(command::SET_SETTING,
                                {{field::KEY, settings::STUN_SERVER.key}, {field::VALUE, ""}}));
        ASSERT_TRUE(_peer.wait_for(event::CONNECTED));
        // Both ends have to be on the signalling server before pair(), because the code, the
        // request and the answer all travel through it.
        ASSERT_TRUE(wait_until([this] { return _local.controller->is_connected(); }, WAIT_MS));
        // A failed ASSERT inside pair() returns from pair() alone. As the last step of SetUp this
        // is enough: gtest skips the test body once SetUp has failed fatally.
        pair();
    }

    // Sessions are ended first, while the peer process and the server connection are still there;
    // the connection to the server goes last. gtest runs this after a failed SetUp as well.
    void TearDown() override
    {
        _local.streams->stop_all();
        EXPECT_TRUE(_peer.stop());
        _local.controller->stop();
    }

    // The peer shows a code, this side submits it, the peer approves; both store the pairing.
    void pair()
    {
        // A spy records emissions from its construction on, so it has to exist before the first
        // command that can lead to the approval.
        QSignalSpy approved(_local.controller.get(), &NetworkController::pairingApproved);
        _peer.send(command::GENERATE_CODE, {{field::NAME, "Host"}});
        const auto code = _peer.wait_for(event::CODE_READY);
        ASSERT_TRUE(code.has_value());
        _local.controller->submit_pairing_code(code->value(field::CODE).toString(), "Listener");
        ASSERT_TRUE(_peer.wait_for(event::REQUEST_RECEIVED));
        _peer.send(command::RESPOND, {{field::REQUESTER_UUID, _local.controller->device_uuid()},
                                      {field::APPROVED, true}});
        ASSERT_TRUE(_peer.wait_for(event::APPROVED));
        // The two sides learn of the approval independently. wait() reacts to a new emission only,
        // so a signal that came while the peer's event was awaited must be looked for in the spy
        // first.
        ASSERT_TRUE(!approved.isEmpty() || approved.wait(WAIT_MS));
        // From here on the peer's UUID is the key for every call on the stream manager; it is
        // empty until the pairing is through.
        _host = _peer.device_uuid();
    }

    // Sends one command and blocks until the peer reports it done, so what follows can rely on its
    // effect. False means no DONE within 60 s, or a DONE that names a different command. The limit
    // is far above WAIT_MS because some tests store many thousands of tracks with one call.
    bool run_on_peer(const QString& command, const QJsonObject& arguments = {})
    {
        _peer.send(command, arguments);
        const auto done = _peer.wait_for(event::DONE, std::chrono::milliseconds(60000));
        return done && done->value(field::CMD).toString() == command;
    }

    // Order matters: the tests ask for tracks by id, and count on the peer's new store numbering
    // the entries from 1 in the order given here.
    bool add_host_tracks(const QJsonArray& tracks)
    {
        return run_on_peer(command::ADD_TRACKS, {{field::TRACKS, tracks}});
    }

    // Dials and waits for the channel to open. The spy is set up before dialling, and a fresh
    // connected signal is required, so call this when no session is open yet. Tests that check
    // queuing call the manager's connect_to_host() directly instead.
    bool connect_to_host()
    {
        QSignalSpy connected(_local.streams.get(), &RemoteStreamManager::connected);
        _local.streams->connect_to_host(_host);
        return connected.wait(WAIT_MS) && _local.streams->is_connected(_host);
    }

    // Takes the file name from this process's own logger and looks for it in the peer's data
    // folder, since both installations name the log alike.
    QString peer_audit_log() const
    {
        const QString name = QFileInfo(database::get_pairing_audit_logger().path()).fileName();
        return QString::fromUtf8(contents(_peer.data_dir() + QLatin1Char('/') + name));
    }

    QString audit_log() const
    {
        return QString::fromUtf8(contents(database::get_pairing_audit_logger().path()));
    }

    // Declared before _peer, whose initializer reads _local.url. Members are destroyed in reverse
    // order, so the peer process object goes before the installation and the music folder it
    // depends on.
    LoopbackInstallation _local;
    // Tone files are written here by this process and read by the peer under the same path, which
    // works because both run on one machine.
    QTemporaryDir _music;
    RemotePeerProcess _peer{_local.url, {.quick_timings = true}};
    QString _host;
};

TEST_F(RemoteStreamingTest, TheChannelOpensAndPingsKeepItAlive)
{
    // Created before dialling so that a drop at any point of the test is counted, even one
    // followed by a successful redial.
    QSignalSpy disconnected(_local.streams.get(), &RemoteStreamManager::disconnected);
    ASSERT_TRUE(connect_to_host());
    ASSERT_TRUE(_peer.wait_for(event::PEER_CONNECTED));
    _local.streams->start_auto_connect();
    // Well past the heartbeat time-out: only the peer's pongs keep the session.
    QTest::qWait(int(quick_timings().heartbeat_timeout_s * 2000));
    // The wait above is twice the time-out, turned from seconds into milliseconds: a time-out of
    // 1.5 s would give 3000 ms.
    EXPECT_TRUE(_local.streams->is_connected(_host));
    EXPECT_TRUE(disconnected.isEmpty());
    EXPECT_TRUE(peer_audit_log().contains("incoming offer accepted from_uuid=" +
                                          _local.controller->device_uuid()));
    ASSERT_TRUE(database::get_paired_device(_host)->last_connected_at.has_value());
}

TEST_F(RemoteStreamingTest, AQueryOfManyRowsArrivesWhole)
{
    QJsonArray tracks;
    for (int i = 1; i <= 1001; ++i)
        tracks.append(track_record(QStringLiteral("/music/%1.mp3").arg(i),
                                   QStringLiteral("Artist %1").arg(i % 7), "Album", i));
    ASSERT_TRUE(add_host_tracks(tracks));
    QSignalSpy results(_local.streams.get(), &RemoteStreamManager::queryResultReceived);
    // Sent at once: it waits for the channel.
    _local.streams->connect_to_host(_host);
    _local.streams->send_query(_host);
    ASSERT_TRUE(results.wait(WAIT_MS));
    const auto rows = results[0][1].value<QList<QVariantMap>>();
    ASSERT_EQ(rows.size(), 1001);
    // The values show that rows come sorted by artist and not as inserted. Artists are i % 7, so
    // the first track added has Artist 1 and the last, 1001 = 7 * 143, has Artist 0; sorted, the
    // list runs from Artist 0 to Artist 6.
    EXPECT_EQ(rows.first().value("artist").toString(), "Artist 0");
    EXPECT_EQ(rows.last().value("artist").toString(), "Artist 6");
}

// Each track has an album of its own, so 20000 values must come back, each with a count of 1. The
// names alone come to more than 700,000 characters, which makes this a test of a large answer.
TEST_F(RemoteStreamingTest, DistinctValuesOfTwentyThousandAlbumsArriveWhole)
{
    QJsonArray tracks;
    for (int i = 0; i < 20000; ++i)
        tracks.append(track_record(QStringLiteral("/music/%1.mp3").arg(i), "Artist",
                                   QStringLiteral("Album number %1 with a longer name").arg(i), 1));
    ASSERT_TRUE(add_host_tracks(tracks));
    QSignalSpy values(_local.streams.get(), &RemoteStreamManager::distinctValuesReceived);
    _local.streams->connect_to_host(_host);
    // Asked for right after dialling, without waiting for the channel, as with the query above.
    _local.streams->request_distinct_values(_host, "album");
    ASSERT_TRUE(values.wait(WAIT_MS));
    EXPECT_EQ(values[0][1].toString(), "album");
    const auto list = values[0][2].value<QList<remote_stream_manager::DistinctValue>>();
    ASSERT_EQ(list.size(), 20000);
    EXPECT_EQ(list.first().value, "Album number 0 with a longer name");
    EXPECT_EQ(list.first().count, 1);
}

TEST_F(RemoteStreamingTest, APlayedTrackArrivesByteForByteAndASupersededSendNeverEnds)
{
    const QString long_track = make_tone_file(_music.path(), "long.wav", "wav", 30.0); // about 5 MB
    const QString short_track = make_tone_file(_music.path(), "short.flac", "flac", 1.0);
    ASSERT_TRUE(add_host_tracks(
        {track_record(long_track, "A", "B", 1), track_record(short_track, "A", "B", 2)}));
    ASSERT_TRUE(connect_to_host());

    QSignalSpy ready(_local.streams.get(), &RemoteStreamManager::trackBufferReady);
    QSignalSpy complete(_local.streams.get(), &RemoteStreamManager::trackDownloadComplete);
    _local.streams->request_play(_host, 1);
    // The buffer is ready while the file is still arriving, which is what leaves the first send
    // open to be superseded by the next request.
    ASSERT_TRUE(ready.wait(WAIT_MS));
    _local.streams->request_play(_host, 2);
    ASSERT_TRUE(wait_until([&] { return !complete.isEmpty(); }, WAIT_MS));
    // Exactly one completion, and it is for track 2: a second entry would mean that the abandoned
    // send had also run to its end.
    ASSERT_EQ(complete.size(), 1);
    EXPECT_EQ(complete[0][1].toLongLong(), 2) << "the first send was superseded";
    const auto short_copy = _local.streams->get_temp_path(_host, 2);
    ASSERT_TRUE(short_copy.has_value());
    EXPECT_EQ(contents(*short_copy), contents(short_track));
    EXPECT_TRUE(short_copy->endsWith(".flac"));
    const auto long_copy = _local.streams->get_temp_path(_host, 1);
    ASSERT_TRUE(long_copy.has_value());
    // The abandoned copy stays on disk until it is released, but is shorter than the source
    // because its send was cut off.
    EXPECT_LT(QFileInfo(*long_copy).size(), QFileInfo(long_track).size());

    // Released: its file is gone, and a reader on it ends.
    _local.streams->release_remote_track(_host, 1);
    EXPECT_FALSE(QFile::exists(*long_copy));
    EXPECT_EQ(_local.streams->open_remote_reader(_host, 1), nullptr);
    const ByteReaderPtr reader = _local.streams->open_remote_reader(_host, 2);
    ASSERT_NE(reader, nullptr);
    // Ten bytes more than the file, so that the loop ends because the reader reports the end and
    // not because the buffer is full.
    QByteArray read_back(int(QFileInfo(short_track).size()) + 10, '\0');
    qint64 total = 0;
    // The starting value of 1 only lets the loop begin. For a file of 1000 bytes, reads of 600,
    // 400 and 0 make total 600, 1000 and 1000, and the 0 ends the loop.
    for (qint64 got = 1; got > 0; total += got)
        got = reader->read(read_back.data() + total, read_back.size() - total);
    EXPECT_EQ(total, QFileInfo(short_track).size());
}

TEST_F(RemoteStreamingTest, AReleaseWhileTheFileIsArrivingDeletesItForGood)
{
    const QString long_track = make_tone_file(_music.path(), "long.wav", "wav", 60.0); // ~10 MB
    const QString short_track = make_tone_file(_music.path(), "short.flac", "flac", 1.0);
    ASSERT_TRUE(add_host_tracks(
        {track_record(long_track, "A", "B", 1), track_record(short_track, "A", "B", 2)}));
    ASSERT_TRUE(connect_to_host());

    QSignalSpy ready(_local.streams.get(), &RemoteStreamManager::trackBufferReady);
    QSignalSpy complete(_local.streams.get(), &RemoteStreamManager::trackDownloadComplete);
    _local.streams->request_play(_host, 1);
    ASSERT_TRUE(ready.wait(WAIT_MS));
    // The path is kept now because get_temp_path() has no value for the track once it is released.
    const auto copy = _local.streams->get_temp_path(_host, 1);
    ASSERT_TRUE(copy.has_value());
    _local.streams->release_remote_track(_host, 1);
    EXPECT_FALSE(QFile::exists(*copy));
    // The rest of the file still arriving is dropped, never written into a new file.
    QTest::qWait(1500);
    EXPECT_FALSE(QFile::exists(*copy));
    EXPECT_FALSE(_local.streams->get_temp_path(_host, 1).has_value());

    // The session carries on: the next track arrives whole.
    _local.streams->request_play(_host, 2);
    // Looks for a completion of track 2 by its id rather than for any completion, so a signal
    // about another track cannot end the wait early.
    ASSERT_TRUE(wait_until(
        [&] {
            return std::any_of(complete.begin(), complete.end(), [](const QList<QVariant>& args) {
                return args[1].toLongLong() == 2;
            });
        },
        WAIT_MS));
    const auto short_copy = _local.streams->get_temp_path(_host, 2);
    ASSERT_TRUE(short_copy.has_value());
    EXPECT_EQ(contents(*short_copy), contents(short_track));
}

// The peer's library is empty here, so the id cannot exist. The request is made before the channel
// is open, and the refusal still has to come back as the host's own words.
TEST_F(RemoteStreamingTest, AnUnknownTrackIsRefusedWithTheHostsText)
{
    QSignalSpy errors(_local.streams.get(), &RemoteStreamManager::errorOccurred);
    _local.streams->connect_to_host(_host);
    _local.streams->request_play(_host, 4242);
    ASSERT_TRUE(errors.wait(WAIT_MS));
    EXPECT_EQ(errors[0][0].toString(), "Track not found.");
}

TEST_F(RemoteStreamingTest, AListingLargerThanTheListenerHoldsIsCutAndSaysSo)
{
    // Derived from the limit, so the listing stays 500 rows too long even if the limit is changed.
    const qsizetype sent = data_channel_protocol::MAX_HELD_ROWS + 500;
    QJsonArray tracks;
    for (qsizetype i = 0; i < sent; ++i)
        tracks.append(track_record(QStringLiteral("/music/%1.mp3").arg(i), "Artist", "Album", 1));
    ASSERT_TRUE(add_host_tracks(tracks));
    // Lets go of this side's copy of the large array before the listing comes back.
    tracks = {};
    QSignalSpy results(_local.streams.get(), &RemoteStreamManager::queryResultReceived);
    QSignalSpy errors(_local.streams.get(), &RemoteStreamManager::errorOccurred);
    _local.streams->connect_to_host(_host);
    _local.streams->send_query(_host);
    ASSERT_TRUE(results.wait(WAIT_MS * 2));
    EXPECT_EQ(results[0][1].value<QList<QVariantMap>>().size(),
              data_channel_protocol::MAX_HELD_ROWS);
    // Checked without a wait: the notice must have been raised by the time the result wait
    // returns, and once for the whole listing, not once per dropped row.
    ASSERT_EQ(errors.size(), 1);
    // The number is written the way the current locale groups digits, for example 1,500 or 1.500,
    // so the expected text is built with the same QLocale and holds on any machine.
    EXPECT_EQ(errors[0][0].toString(),
              remote_stream_manager::RESULT_CUT_TEXT.arg(
                  QLocale().toString(data_channel_protocol::MAX_HELD_ROWS)));
}

TEST_F(RemoteStreamingTest, AHostThatStopsAnsweringTimesOutAndIsRedialledWhenItComesBack)
{
    ASSERT_TRUE(connect_to_host());
    _local.streams->start_auto_connect();
    QSignalSpy disconnected(_local.streams.get(), &RemoteStreamManager::disconnected);
    // Created after the first connection, so whatever it records is the redial.
    QSignalSpy connected(_local.streams.get(), &RemoteStreamManager::connected);
    // SIGSTOP freezes the process but leaves its sockets open, so nothing announces the loss and
    // the missing pongs have to reveal it.
    ASSERT_EQ(::kill(pid_t(_peer.pid()), SIGSTOP), 0);
    ASSERT_TRUE(wait_until([&] { return !disconnected.isEmpty(); }, WAIT_MS));
    EXPECT_TRUE(
        audit_log().contains("peer disconnected peer_uuid=" + _host + " reason=heartbeat_timeout"));
    EXPECT_FALSE(_local.streams->is_connected(_host));
    ASSERT_EQ(::kill(pid_t(_peer.pid()), SIGCONT), 0);
    // Longer than WAIT_MS, to leave room for the resumed peer and for redial attempts that are
    // spaced out.
    ASSERT_TRUE(wait_until([&] { return !connected.isEmpty(); }, 30000));
    EXPECT_TRUE(_local.streams->is_connected(_host));
}

TEST_F(RemoteStreamingTest, AnOfferFromADeviceNoLongerPairedIsRefusedAndLogged)
{
    // The record is removed in the peer's store, while this side still holds its own. It therefore
    // dials as before, and the refusal has to come from the host.
    ASSERT_TRUE(
        run_on_peer(command::REMOVE_DEVICE, {{field::UUID, _local.controller->device_uuid()}}));
    QSignalSpy connected(_local.streams.get(), &RemoteStreamManager::connected);
    _local.streams->connect_to_host(_host);
    ASSERT_TRUE(wait_until(
        [&] {
            return peer_audit_log().contains("incoming offer rejected from_uuid=" +
                                             _local.controller->device_uuid() + " (not paired)");
        },
        WAIT_MS));
    // The refusal is already logged; this pause gives a wrongly opened channel time to show itself
    // before the checks that nothing connected.
    QTest::qWait(500);
    EXPECT_TRUE(connected.isEmpty());
    EXPECT_FALSE(_local.streams->is_connected(_host));
}

TEST_F(RemoteStreamingTest, ASeekFarBeyondWhatHasArrivedIsFetchedFromThereWithinTwoSeconds)
{
    const QString track = make_tone_file(_music.path(), "long.wav", "wav", 120.0); // about 21 MB
    ASSERT_TRUE(add_host_tracks({track_record(track, "A", "B", 1)}));
    const QByteArray original = contents(track);
    ASSERT_TRUE(connect_to_host());
    QSignalSpy ready(_local.streams.get(), &RemoteStreamManager::trackBufferReady);
    QSignalSpy buffering(_local.streams.get(), &RemoteStreamManager::bufferingChanged);

    // In place before the request, so the transfer is slowed from its start. It lasts until the
    // test body returns, and so ends before TearDown stops the peer.
    const ProcessThrottle throttle(_peer.pid());
    _local.streams->request_play(_host, 1);
    ASSERT_TRUE(ready.wait(WAIT_MS));
    const ByteReaderPtr reader = _local.streams->open_remote_reader(_host, 1);
    ASSERT_NE(reader, nullptr);
    QByteArray header(4096, '\0');
    ASSERT_EQ(reader->read(header.data(), header.size()), header.size());
    EXPECT_EQ(header, original.left(header.size()));

    // For about 21 MB this is near byte 19 million. The tenth left after it is far more than the
    // 64 KiB read below, so a full piece is available there.
    const qint64 target = original.size() * 9 / 10;
    const auto temp_path = _local.streams->get_temp_path(_host, 1);
    ASSERT_TRUE(temp_path.has_value());
    // Guards the premise: if the copy already reached the target, the seek would be served from
    // disk and the timing would prove nothing.
    ASSERT_LT(QFileInfo(*temp_path).size(), target) << "the file arrived too fast to test";

    // The reader blocks on the decoding thread; the manager answers here meanwhile.
    QElapsedTimer elapsed;
    elapsed.start();
    QByteArray piece(64 * 1024, '\0');
    // -1 means the decoder is still at work. Any value from 0 up means it has finished, so a read
    // that fails at once also ends the wait below.
    std::atomic<qint64> got{-1};
    // Declared after the reader, the buffer and the counter it uses, so on any return it is joined
    // before they are destroyed.
    std::jthread decoder([&] {
        reader->seek(target, ByteReader::Origin::Start);
        qint64 total = 0;
        // One read may give less than was asked for, so reading goes on until the piece is full or
        // the reader reports the end or an error.
        while (total < piece.size()) {
            const qint64 count = reader->read(piece.data() + total, piece.size() - total);
            if (count <= 0)
                break;
            total += count;
        }
        // Stored last and through an atomic: once the test thread sees it, the bytes in piece are
        // complete and can be compared without a lock.
        got = total;
    });
    ASSERT_TRUE(wait_until([&] { return got >= 0; }, WAIT_MS));
    const qint64 waited_ms = elapsed.elapsed();
    EXPECT_LT(waited_ms, 2000);
    ASSERT_EQ(got, piece.size());
    EXPECT_EQ(piece, original.mid(target, piece.size()));
    // The stall is announced and later lifted: the flag in the third argument is true in the first
    // signal and false in the last.
    ASSERT_GE(buffering.size(), 2);
    EXPECT_TRUE(buffering.first()[2].toBool());
    EXPECT_FALSE(buffering.last()[2].toBool());
}

// The same refusal as above, seen through the signal that also carries the track id, so a receiver
// can tell which request failed.
TEST_F(RemoteStreamingTest, ATrackRefusedByTheHostIsReportedAsUnavailable)
{
    QSignalSpy unavailable(_local.streams.get(), &RemoteStreamManager::trackUnavailable);
    _local.streams->connect_to_host(_host);
    _local.streams->request_play(_host, 4242);
    ASSERT_TRUE(unavailable.wait(WAIT_MS));
    EXPECT_EQ(unavailable[0][1].toLongLong(), 4242);
    EXPECT_EQ(unavailable[0][2].toString(), "Track not found.");
}

// The program's own timings on this side: a 60 s heartbeat between tracks.
class RemoteStreamingProgramTimingsTest : public RemoteStreamingTest {
protected:
    // Default-constructed timings instead of the quick ones. SetUp picks them up through the
    // virtual call, and the peer process keeps its quick timings.
    remote_stream_manager::Timings local_timings() const override { return {}; }
};

TEST_F(RemoteStreamingProgramTimingsTest, AHostFrozenMidTrackIsShownLostWithinFiveSeconds)
{
    const QString track = make_tone_file(_music.path(), "long.wav", "wav", 120.0);
    ASSERT_TRUE(add_host_tracks({track_record(track, "A", "B", 1)}));
    ASSERT_TRUE(connect_to_host());
    QSignalSpy ready(_local.streams.get(), &RemoteStreamManager::trackBufferReady);
    QSignalSpy complete(_local.streams.get(), &RemoteStreamManager::trackDownloadComplete);
    QSignalSpy disconnected(_local.streams.get(), &RemoteStreamManager::disconnected);
    {
        // The throttle is confined to this block, so it has ended before the SIGSTOP below and the
        // test alone decides whether the peer runs.
        const ProcessThrottle throttle(_peer.pid(), 10ms, 190ms);
        _local.streams->request_play(_host, 1);
        ASSERT_TRUE(ready.wait(WAIT_MS));
        QTest::qWait(1500); // mid-track, past the first heartbeats
    }
    // The case under test is a freeze during a transfer; a finished file would leave just the long
    // heartbeat between tracks.
    ASSERT_TRUE(complete.isEmpty()) << "the file arrived too fast to test";
    // Frozen: its server connection stays up, so only the heartbeat can tell.
    ASSERT_EQ(::kill(pid_t(_peer.pid()), SIGSTOP), 0);
    QElapsedTimer elapsed;
    elapsed.start();
    // The result is kept, not asserted, so that the peer is resumed before a failure can leave the
    // test; TearDown needs a running peer to stop it properly.
    const bool lost = wait_until([&] { return !disconnected.isEmpty(); }, 15000);
    const qint64 took_ms = elapsed.elapsed();
    ASSERT_EQ(::kill(pid_t(_peer.pid()), SIGCONT), 0);
    ASSERT_TRUE(lost);
    // A 60 s heartbeat could not show the loss in this time, so passing means that a shorter limit
    // applies while a track is arriving.
    EXPECT_LT(took_ms, 5000);
    EXPECT_FALSE(_local.streams->is_connected(_host));
    EXPECT_TRUE(
        audit_log().contains("peer disconnected peer_uuid=" + _host + " reason=heartbeat_timeout"));
}

TEST_F(RemoteStreamingProgramTimingsTest, TheServersNoticesEndAndRedialASessionAtOnce)
{
    ASSERT_TRUE(connect_to_host());
    _local.streams->start_auto_connect();
    QSignalSpy disconnected(_local.streams.get(), &RemoteStreamManager::disconnected);
    QSignalSpy connected(_local.streams.get(), &RemoteStreamManager::connected);

    // As the server says when the host's connection drops: no waiting for a heartbeat.
    emit _local.controller->peerOnlineChanged(_host, false);
    // No wait is needed: the signal is emitted on this thread and the manager's handler runs
    // inside the emit, so the session has ended when it returns.
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_FALSE(_local.streams->is_session_active(_host));
    EXPECT_TRUE(
        audit_log().contains("peer disconnected peer_uuid=" + _host + " reason=peer_offline"));

    // Back on the server: dialled now, well before the 5 s back-off would allow.
    QElapsedTimer elapsed;
    elapsed.start();
    emit _local.controller->peerOnlineChanged(_host, true);
    ASSERT_TRUE(connected.wait(WAIT_MS));
    // Below the 5 s back-off, so a redial that merely waited for the next scheduled attempt would
    // fail here.
    EXPECT_LT(elapsed.elapsed(), 4000);

    // Unpaired by the host: the session ends and the device is not dialled again.
    QSignalSpy removed(_local.streams.get(), &RemoteStreamManager::peerRemoved);
    emit _local.controller->peerUnpaired(_host);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_FALSE(_local.streams->is_session_active(_host));
    QSignalSpy errors(_local.streams.get(), &RemoteStreamManager::errorOccurred);
    // Dialling a removed device is refused on this side: no session is started, and the error is
    // there as soon as the call returns, which is why it is counted without a wait.
    _local.streams->connect_to_host(_host);
    EXPECT_FALSE(_local.streams->is_session_active(_host));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toString(), remote_stream_manager::NOT_PAIRED_TEXT);
}

} // namespace
