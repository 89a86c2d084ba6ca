// Another installation's library in the window, end to end: this process runs the whole window
// (its own store, engine and connection manager) and orvella-remote-peer is the other
// installation with its own store, both through the project's signalling server on 127.0.0.1.
// Browsing fills the table and the device's lists from the other store; playing a remote row
// plays the downloaded file through the engine into the ALSA capture sink; a download is deleted
// once playback moves on; a selected remote row shows its device's picture in the details panel;
// a host that vanishes turns its section red and comes back.
#include "app/details_panel.h"
#include "app/library_view_controller.h"
#include "app/main_window.h"
#include "app/remote_library_view.h"
#include "app/track_table_model.h"
#include "core/settings.h"
#include "library/media/album_art.h"
#include "library/store/database.h"
#include "local_server.h"
#include "remote/network_controller.h"
#include "remote/remote_stream_manager.h"
#include "support/alsa_capture_sink.h"
#include "support/audio_fixtures.h"
#include "support/library_fixtures.h"
#include "support/process_throttle.h"
#include "support/pulse_sink.h"
#include "support/remote_peer/peer_protocol.h"
#include "support/remote_peer_process.h"
#include "support/scripted_prompts.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"
#include "ui/player/player_bar.h"
#include "ui/sidebar/category_panel.h"
#include "ui/sidebar/header_row.h"
#include "ui/sidebar/sidebar.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>

namespace {

using namespace peer_protocol;

constexpr int WAIT_MS = 20000;

// The window and the other installation share two cores with whatever else runs: generous.
template <class Condition> bool eventually(Condition condition, int limit_ms = WAIT_MS)
{
    return wait_until(std::move(condition), limit_ms);
}

// Builds the metadata the peer stores without opening the file, so the path need not exist unless
// the test plays it. The duration is 1.5 whatever the file's real length, and the tests find rows
// by the title "Track N".
QJsonObject track_record(const QString& path, const QString& album, int number)
{
    return {{"filepath", path},
            {"filename", QFileInfo(path).fileName()},
            {"artist", QStringLiteral("Host Artist")},
            {"album", album},
            {"title", QStringLiteral("Track %1").arg(number)},
            {"track_number", number},
            {"duration", 1.5}};
}

class WindowRemoteLibraryTest : public ::testing::Test {
protected:
    // The settings are in the store before the window is constructed, and the peer is started and
    // paired after it. An assertion that fails here keeps the test body from running.
    void SetUp() override
    {
        // This changes the process's own environment, so it has to come before the window and the
        // peer process are started.
        qputenv(webrtc_peer::ICE_ADDRESSES_VARIABLE, "127.0.0.1");
        database::initialize();
        database::set_setting(settings::STUN_SERVER.key, QString());
        // Full volume leaves the samples unscaled, which the comparison with the file's own decode
        // depends on.
        database::set_setting(QStringLiteral("volume"), 1.0);
        window = std::make_unique<MainWindow>(
            main_window::Options{.prompts = &prompts,
                                 .signaling_url = url,
                                 .remote_timings = peer_protocol::quick_timings()});
        window->show();
        // Connected before anything can play, so that state follows each change from the initial
        // Stopped on. The tests poll this member instead of asking the engine.
        QObject::connect(&window->engine(), &AudioEngine::stateChanged, window.get(),
                         [this](PlaybackState now) { state = now; });
        ASSERT_TRUE(peer.start());
        ASSERT_TRUE(run_on_peer(command::SET_SETTING,
                                {{field::KEY, settings::STUN_SERVER.key}, {field::VALUE, ""}}));
        ASSERT_TRUE(peer.wait_for(event::CONNECTED));
        ASSERT_TRUE(eventually([this] { return window->network().is_connected(); }, WAIT_MS));
        // A fatal assertion inside pair() leaves only pair(). As the last step of the set-up
        // nothing runs after it, and GoogleTest still sees the failure and leaves out the test
        // body.
        pair();
    }

    // The window goes first, while the other installation is still running, so its sessions end
    // from this side. Only then is the peer stopped and its exit checked.
    void TearDown() override
    {
        window.reset();
        EXPECT_TRUE(peer.stop());
    }

    // Plays both users: the peer makes a code, the window submits it, the peer approves the
    // request, and both ends must report the approval. Each step waits for the one before, because
    // the reply needs the request to have arrived.
    void pair()
    {
        // Watches from before the exchange starts, as the window may hear of the approval while
        // the test is still waiting for the peer's events.
        QSignalSpy approved(&window->network(), &NetworkController::pairingApproved);
        peer.send(command::GENERATE_CODE, {{field::NAME, "Host"}});
        const auto code = peer.wait_for(event::CODE_READY);
        ASSERT_TRUE(code.has_value());
        window->network().submit_pairing_code(code->value(field::CODE).toString(), "Window");
        ASSERT_TRUE(peer.wait_for(event::REQUEST_RECEIVED));
        peer.send(command::RESPOND, {{field::REQUESTER_UUID, window->network().device_uuid()},
                                     {field::APPROVED, true}});
        ASSERT_TRUE(peer.wait_for(event::APPROVED));
        // QSignalSpy::wait() reports only a new emission, so an approval that has already been
        // recorded is looked for first. Waiting alone would time out in that case.
        ASSERT_TRUE(!approved.isEmpty() || approved.wait(WAIT_MS));
        // The uuid under which the window knows this device: sidebar rows, sessions and downloads
        // are all looked up by it.
        host = peer.device_uuid();
    }

    // Waits for the peer to report the command as finished, so its store is ready when this
    // returns. A timeout after 60 seconds, or a report that names another command, gives false.
    bool run_on_peer(const QString& command, const QJsonObject& arguments = {})
    {
        peer.send(command, arguments);
        const auto done = peer.wait_for(event::DONE, std::chrono::milliseconds(60000));
        return done && done->value(field::CMD).toString() == command;
    }

    Sidebar* sidebar() const { return window->findChild<Sidebar*>(); }
    TrackTableModel& model() const { return window->track_model(); }
    QString marker() const { return sidebar::REMOTE_MARKER_PREFIX + host; }

    // The device's "All" row, or one of its category values' rows, chosen as a click would.
    void choose_device_all()
    {
        // Rows that are not a remote view, belong to another device or stand for a category are
        // passed over. Making the row current is what starts the browsing, just as a selection by
        // the user would.
        for (QTreeWidgetItemIterator it(sidebar()->tree()); *it; ++it) {
            const auto view = sidebar::remote_view_of((*it)->data(0, sidebar_tree::VALUE_ROLE));
            if (view && view->peer_uuid == host && !view->has_category()) {
                sidebar()->tree()->setCurrentItem(*it);
                return;
            }
        }
        // Not fatal, so the test goes on, but the failure is recorded and names the cause before
        // the following wait for rows fails as well.
        ADD_FAILURE() << "no All row for the device";
    }

    bool wait_for_rows(int count) const
    {
        // The row count alone could be met by the local library: with one own track and one remote
        // track, a wait for 1 would pass before the remote view had opened.
        return eventually([&] { return model().is_remote() && model().rowCount() == count; },
                          WAIT_MS);
    }

    // Sorted as text, so "Track 10" comes before "Track 2". Expected lists must be sorted the same
    // way, and the table's own order is not tested through this.
    QStringList shown_titles() const
    {
        QStringList titles;
        // The column is found by its name because its position depends on which columns are shown.
        const int title_column = model().shown_columns().indexOf(QStringLiteral("Title"));
        for (int row = 0; row < model().rowCount(); ++row)
            titles << model().data(model().index(row, title_column)).toString();
        titles.sort();
        return titles;
    }

    void play_row(int row)
    {
        window->library_view_controller().play_row_at_index(model().index(row, 0));
    }

    // Initialisers run in the order of declaration: the directory must exist before the server
    // uses it, the server before its port is known, and the URL before the peer is given it.
    // Destruction runs the other way round.
    QTemporaryDir server_files;
    TestServer server{server_files};
    const QString url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.port());
    TempDataDir data;
    AlsaCaptureSink sound; // before the engine opens PortAudio
    ScriptedPrompts prompts;
    std::unique_ptr<MainWindow> window;
    PlaybackState state = PlaybackState::Stopped; // as the window last heard it
    QTemporaryDir music;
    RemotePeerProcess peer{url, {.quick_timings = true}};
    QString host;
};

} // namespace

TEST_F(WindowRemoteLibraryTest, TheDevicesLibraryFillsTheTableAndItsLists)
{
    QJsonArray tracks;
    // The integer division puts ten tracks on each album: 1 to 10 give Album 1, 11 gives (11 - 1)
    // / 10 + 1 = 2, and 30 gives 3.
    for (int i = 1; i <= 30; ++i)
        tracks.append(track_record(QStringLiteral("/music/%1.mp3").arg(i),
                                   QStringLiteral("Album %1").arg((i - 1) / 10 + 1), i));
    ASSERT_TRUE(run_on_peer(command::ADD_TRACKS, {{field::TRACKS, tracks}}));

    // Found before anything has been browsed, so the section comes from the pairing alone.
    HeaderRow* header = sidebar()->device_sections().header_row(host);
    ASSERT_NE(header, nullptr) << "the pairing added the device's section";
    EXPECT_EQ(header->text(), QStringLiteral("🌐 Host"));

    choose_device_all();
    ASSERT_TRUE(wait_for_rows(30));
    QStringList expected;
    for (int i = 1; i <= 30; ++i)
        expected << QStringLiteral("Track %1").arg(i);
    expected.sort();
    EXPECT_EQ(shown_titles(), expected);
    // The totals have to describe the device's tracks, not this installation's store, where the
    // test has added none.
    EXPECT_EQ(model().stats()->track_count, 30);
    EXPECT_EQ(model().stats()->album_count, 3);
    EXPECT_TRUE(eventually([&] { return window->remote_streams_manager().is_connected(host); }));
    EXPECT_EQ(header->label_colour(), device_sections::CONNECTED_COLOUR);

    // The search row narrows the device's rows on the device: every word, in any order.
    window->findChild<QLineEdit*>()->setText(QStringLiteral("15 TRACK"));
    // Of the titles 1 to 30 only "Track 15" holds both words. It also shows that case is ignored,
    // as the search text has TRACK in capitals.
    ASSERT_TRUE(wait_for_rows(1));
    EXPECT_EQ(shown_titles(), QStringList{QStringLiteral("Track 15")});

    // The device's Album list, from its own answer.
    window->findChild<QLineEdit*>()->clear();
    sidebar()->toggle_category(sidebar()->category_row(marker(), QStringLiteral("album")));
    // The panel opens before its values have arrived, so the wait covers both the panel and its
    // three rows. The text of each row ends with the number of tracks on that album.
    ASSERT_TRUE(eventually([&] {
        const CategoryPanel* panel = sidebar()->open_panel(marker(), QStringLiteral("album"));
        return panel && panel->list()->count() == 3 &&
               panel->list()->item(0)->text() == QStringLiteral("Album 1 (10)");
    }));
    const CategoryPanel* panel = sidebar()->open_panel(marker(), QStringLiteral("album"));
    EXPECT_EQ(panel->list()->item(2)->text(), QStringLiteral("Album 3 (10)"));

    // Choosing a value shows that album's rows only.
    panel->list()->setCurrentRow(1);
    // Row 1 is the second album, which holds tracks 11 to 20. Track 15 is among them, since (15 -
    // 1) / 10 + 1 = 2.
    ASSERT_TRUE(wait_for_rows(10));
    EXPECT_TRUE(shown_titles().contains(QStringLiteral("Track 15")));
}

TEST_F(WindowRemoteLibraryTest, ARemoteRowPlaysSampleExactAndItsDownloadGoesWhenPlaybackMovesOn)
{
    // Noise does not repeat, so a dropped or doubled stretch cannot happen to match the reference
    // as it might with a steady tone. FLAC is lossless, which makes an exact comparison possible.
    const QString remote_file =
        audio_fixtures::make_noise(music.path(), QStringLiteral("remote.flac"), 1.5);
    ASSERT_TRUE(run_on_peer(command::ADD_TRACKS,
                            {{field::TRACKS, QJsonArray{track_record(remote_file, "Live", 1)}}}));
    const QString local_file =
        audio_fixtures::make_tone(music.path(), QStringLiteral("local.wav"), 440, 1.0);
    database::insert_tracks({scanned_track(local_file, QStringLiteral("Me"), QStringLiteral("Home"),
                                           QStringLiteral("Local"))});

    choose_device_all();
    ASSERT_TRUE(wait_for_rows(1));
    AudioEngine& engine = window->engine();
    // Both spies are created before playback starts, so the first track change and any early error
    // are recorded too.
    QSignalSpy changed(&engine, &AudioEngine::trackChanged);
    QSignalSpy errors(&engine, &AudioEngine::errorOccurred);
    play_row(0);

    // Playing: the engine's current track is the peer's, and its download exists.
    ASSERT_TRUE(eventually([&] {
        return window->remote_library_view().current_remote_key().has_value() &&
               state == PlaybackState::Playing;
    }));
    const auto key = *window->remote_library_view().current_remote_key();
    EXPECT_EQ(key.peer_uuid, host);
    // Kept as a copy, because the path is still needed after playback has moved on and the manager
    // may no longer give it out.
    const auto temp_path = window->remote_streams_manager().get_temp_path(host, key.track_id);
    ASSERT_TRUE(temp_path.has_value());
    // The last change is the one that counts, as there may have been earlier ones while the track
    // was being prepared.
    const OptionalTrackDetails shown = changed.last().first().value<OptionalTrackDetails>();
    ASSERT_TRUE(shown && shown->is_remote);
    EXPECT_EQ(shown->filename, QStringLiteral("Track 1 (from Host)"));

    // To its end, then what reached the device is the file's own decode.
    ASSERT_TRUE(eventually([&] { return state == PlaybackState::Stopped; }));
    // Closing the device ends the stream, and the short pause gives the last samples time to reach
    // the capture before it is read.
    emit window->controller().closeOutputDeviceRequested();
    QTest::qWait(300);
    // Compared sample for sample with a separate decode of the host's file, so a change of gain, a
    // gap or a damaged byte in the transfer would show.
    EXPECT_EQ(sound.samples(), audio_fixtures::decode_reference(remote_file));
    EXPECT_TRUE(errors.isEmpty()) << errors.value(0).value(0).toString().toStdString();
    // The queue's end is a track change too: the download went with it.
    EXPECT_TRUE(eventually([&] { return !QFile::exists(*temp_path); }));

    // Again, and a local track while it plays: the remote download is released and deleted.
    play_row(0);
    // The state was Stopped before this play, so Playing can only mean the second start.
    ASSERT_TRUE(eventually([&] {
        return window->remote_library_view().current_remote_key().has_value() &&
               state == PlaybackState::Playing;
    }));
    // Asked for again because the first download is gone. The new one has its own lifetime and
    // need not have the same path.
    const auto again = window->remote_streams_manager().get_temp_path(host, key.track_id);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(QFile::exists(*again));
    // The query needs no condition: browsing a device does not put its tracks into this store, so
    // the local track is the only row.
    const qint64 local_id = query_value(QStringLiteral("SELECT id FROM tracks")).toLongLong();
    emit window->controller().playQueueRequested(queue_entry::from_track_ids({local_id}), 0);
    // Starting the local track makes the remote one no longer current, which releases its
    // download. The deletion may follow a little later, so it is waited for.
    EXPECT_TRUE(eventually([&] { return !QFile::exists(*again); }));
    EXPECT_FALSE(window->remote_library_view().current_remote_key().has_value());
}

TEST_F(WindowRemoteLibraryTest, OfTwoQuickPlaysOnlyTheSecondStartsAndQueueingKeepsTheCurrent)
{
    QJsonArray tracks;
    for (int i = 1; i <= 3; ++i)
        tracks.append(track_record(
            audio_fixtures::make_tone(music.path(), QStringLiteral("t%1.wav").arg(i), 300 * i, 3.0),
            "Three", i));
    ASSERT_TRUE(run_on_peer(command::ADD_TRACKS, {{field::TRACKS, tracks}}));
    choose_device_all();
    ASSERT_TRUE(wait_for_rows(3));
    AudioEngine& engine = window->engine();

    // The second call follows before the event loop runs again, so the first request is still
    // pending when it is replaced.
    play_row(0);
    play_row(2);
    ASSERT_TRUE(eventually([&] { return state == PlaybackState::Playing; }));
    QTest::qWait(500); // a late buffer-ready of the first would start it now
    const qint64 third = model().track_id_at(2);
    ASSERT_TRUE(window->remote_library_view().current_remote_key().has_value());
    // Both the current track and the pending request must name the third row. If the first were
    // left in either, its late arrival could still take over.
    EXPECT_EQ(window->remote_library_view().current_remote_key()->track_id, third);
    EXPECT_EQ(window->remote_library_view().pending_remote_play()->track_id, third);
    // Playing a row queues the whole listing and starts at that row, so row 2 gives position 2 in
    // a queue of three.
    EXPECT_EQ(engine.get_queue_entries().current_pos, 2);

    // "+ Add to Queue" on two rows: appended, the playing track untouched.
    window->library_view_controller().add_to_queue(
        {model().track_id_at(0), model().track_id_at(1)});
    // Three entries from the listing and two appended make five. The appended ones take positions
    // 3 and 4.
    ASSERT_TRUE(eventually([&] { return engine.get_queue_entries().entries.size() == 5; }));
    const QueueSnapshot queue = engine.get_queue_entries();
    EXPECT_EQ(queue.current_pos, 2);
    EXPECT_EQ(queue.entries[3], QueueEntry(RemoteTrackKey{host, model().track_id_at(0)}));
    // Entry 4 is the second row, appended without having been played. Its title must come from the
    // listing, because nothing of the file has been downloaded for it.
    const auto details = engine.get_cached_details(queue.entries[4]);
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->title, QStringLiteral("Track 2"));
    EXPECT_EQ(state, PlaybackState::Playing);

    // "Play Next": right after the playing entry, with the listing's details.
    window->library_view_controller().play_next({model().track_id_at(1)});
    ASSERT_TRUE(eventually([&] { return engine.get_queue_entries().entries.size() == 6; }));
    const QueueSnapshot next = engine.get_queue_entries();
    EXPECT_EQ(next.current_pos, 2);
    // The new entry goes to position 3, right after the current position 2. The two appended
    // earlier move on to 4 and 5, which gives six in all.
    EXPECT_EQ(next.entries[3], QueueEntry(RemoteTrackKey{host, model().track_id_at(1)}));
    const auto next_details = engine.get_cached_details(next.entries[3]);
    ASSERT_TRUE(next_details.has_value());
    EXPECT_EQ(next_details->title, QStringLiteral("Track 2"));
    EXPECT_EQ(state, PlaybackState::Playing);
}

// The same, playing in real time into a PulseAudio null sink instead of the ALSA file sink, for
// what depends on timing.
class WindowRemoteLibraryRealtimeTest : public WindowRemoteLibraryTest {
protected:
    // After the file sink, so the engine opens this one; short steps, so that what is heard
    // follows the seek as soon as the player's stream does.
    PulseSink realtime{SinkLatency::Short};
};

TEST_F(WindowRemoteLibraryRealtimeTest,
       ASeekBeyondWhatHasArrivedOnAThrottledChannelPlaysWithinTwoSeconds)
{
    const QString long_file =
        audio_fixtures::make_tone(music.path(), QStringLiteral("long.wav"), 440, 300.0); // ~53 MB
    ASSERT_TRUE(run_on_peer(command::ADD_TRACKS,
                            {{field::TRACKS, QJsonArray{track_record(long_file, "Long", 1)}}}));
    choose_device_all();
    ASSERT_TRUE(wait_for_rows(1));
    AudioEngine& engine = window->engine();
    QSignalSpy errors(&engine, &AudioEngine::errorOccurred);
    QSignalSpy complete(&window->remote_streams_manager(),
                        &RemoteStreamManager::trackDownloadComplete);
    QSignalSpy status(&window->remote_library_view(), &RemoteLibraryView::statusMessage);
    // Updated from the engine's signal while the waits below run the event loop. It starts at 0,
    // well below the target.
    qint64 position = 0;
    QObject::connect(&engine, &AudioEngine::positionChanged, window.get(),
                     [&position](qint64 ms) { position = ms; });
    // Running a third of the time: slower than the whole file needs, faster than it plays.
    const ProcessThrottle throttle(peer.pid(), std::chrono::milliseconds(50),
                                   std::chrono::milliseconds(100));
    // The peer is already slowed down at this point, so the download is behind from its first
    // byte.
    play_row(0);
    ASSERT_TRUE(eventually([&] { return state == PlaybackState::Playing; }));
    const auto key = *window->remote_library_view().current_remote_key();
    const auto temp_path = window->remote_streams_manager().get_temp_path(host, key.track_id);
    ASSERT_TRUE(temp_path.has_value());
    const qint64 arrived = QFileInfo(*temp_path).size();
    // Nine tenths of the file, to match the 270 of 300 seconds below. Multiplying before dividing
    // avoids losing the fraction.
    const qint64 target_byte = QFileInfo(long_file).size() * 9 / 10;
    // A guard on the test itself: if the bytes at the target had already arrived, the seek would
    // succeed from the local file and prove nothing.
    ASSERT_TRUE(complete.isEmpty() && arrived < target_byte)
        << "the file arrived before the seek could outrun it; " << arrived << " bytes";

    constexpr qint64 TARGET_MS = 270000; // 90 %
    constexpr qint64 HEARD_MS = 100;     // played past the target: audio is back
    QElapsedTimer since_request;
    // Started directly before the request, so the measured time includes the handling of the seek
    // and not the set-up above.
    since_request.start();
    emit window->controller().seekRequested(TARGET_MS);
    // -1 stands for "not seen". This value and moved_ms only explain a failure by showing which
    // stage was slow, and no check depends on them.
    qint64 arrived_ms = -1;
    QObject::connect(&window->remote_streams_manager(), &RemoteStreamManager::bufferingChanged,
                     window.get(), [&](const QString&, qint64, bool buffering) {
                         if (!buffering)
                             arrived_ms = since_request.elapsed();
                     });
    qint64 moved_ms = -1;
    ASSERT_TRUE(eventually([&] {
        // Only the first time at or past the target is noted. The wait itself ends at 270100 ms,
        // when some audio from there has actually been played.
        if (moved_ms < 0 && position >= TARGET_MS)
            moved_ms = since_request.elapsed();
        return position >= TARGET_MS + HEARD_MS;
    }));
    // The limit is 2100 ms: two seconds for the seek, plus the 100 ms of audio that has to play
    // before the wait above can end.
    EXPECT_LT(since_request.elapsed(), 2000 + HEARD_MS)
        << "bytes from the target after " << arrived_ms << " ms, position there after " << moved_ms
        << " ms";
    // Playback has to go on to 270600 ms, so a single short burst after the seek is not enough.
    // Staying below 299000 then shows that it did not run to the end of the track.
    ASSERT_TRUE(eventually([&] { return position >= TARGET_MS + HEARD_MS + 500; }));
    EXPECT_LT(position, 299000);
    // The tone reached the sink after the seek.
    const Recording heard = realtime.recording();
    const double end_ms = heard.duration_ms();
    // Looks at the last 250 ms of the recording and wants more than 200 of them to be sound, which
    // leaves room for a short break at a buffer's edge.
    EXPECT_GT(heard.heard_ms(end_ms - 250, end_ms), 200);
    EXPECT_EQ(state, PlaybackState::Playing);
    EXPECT_TRUE(errors.isEmpty()) << errors.value(0).value(0).toString().toStdString();
    // "Buffering…" while the bytes from there were on their way, then cleared.
    QStringList texts;
    // std::as_const keeps the loop from detaching, and so copying, the spy's list.
    for (const QList<QVariant>& message : std::as_const(status))
        texts << message.at(0).toString();
    const qsizetype buffering = texts.indexOf(remote_library_view::BUFFERING_TEXT);
    // indexOf() gives -1 when the text was never shown. Stopping here keeps the next check from
    // searching the whole list, where an earlier empty message could pass for the clearing one.
    ASSERT_GE(buffering, 0) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.mid(buffering + 1).contains(QString()));
}

TEST_F(WindowRemoteLibraryTest, ARemoteTrackThatCannotStartSaysSoAndTheQueueGoesOn)
{
    const QString first = audio_fixtures::make_tone(music.path(), "first.wav", 440, 3.0);
    const QString gone = audio_fixtures::make_tone(music.path(), "gone.wav", 440, 3.0);
    const QString third = audio_fixtures::make_tone(music.path(), "third.wav", 440, 3.0);
    ASSERT_TRUE(run_on_peer(
        command::ADD_TRACKS,
        {{field::TRACKS, QJsonArray{track_record(first, "Album", 1), track_record(gone, "Album", 2),
                                    track_record(third, "Album", 3)}}}));
    // Deleted after the host has stored its record, so the track can be chosen here but the host
    // can no longer deliver it.
    ASSERT_TRUE(QFile::remove(gone)); // the host still lists it
    choose_device_all();
    ASSERT_TRUE(wait_for_rows(3));
    const int title_column = model().shown_columns().indexOf(QStringLiteral("Title"));
    // The row is looked up by title, so the test does not depend on how the listing is sorted. -1
    // means it was not found.
    int gone_row = -1;
    for (int row = 0; row < model().rowCount(); ++row)
        if (model().data(model().index(row, title_column)).toString() == "Track 2")
            gone_row = row;
    ASSERT_GE(gone_row, 0);
    QSignalSpy status(&window->remote_library_view(), &RemoteLibraryView::statusMessage);

    play_row(gone_row);
    // Gives an empty title when no remote track is current, when its details are not cached or
    // when they have no title. The caller can poll it from the start without checking for these
    // cases.
    const auto playing_title = [&] {
        const auto key = window->remote_library_view().current_remote_key();
        const auto details =
            key ? window->engine().get_cached_details(QueueEntry(*key)) : std::nullopt;
        return details ? details->title.value_or(QString()) : QString();
    };
    // The title alone is not enough, as a track may be current before it sounds. Track 3 must also
    // be playing, without a second action by the user.
    const bool went_on =
        eventually([&] { return playing_title() == "Track 3" && state == PlaybackState::Playing; });
    // Collected before the assertion, so that a failure can print the messages that were shown.
    QStringList texts;
    for (const QList<QVariant>& message : std::as_const(status))
        texts << message.at(0).toString();
    ASSERT_TRUE(went_on) << playing_title().toStdString() << ": "
                         << texts.join(" | ").toStdString();
    // The message joins the title, the device's name and the host's own reason, so the user learns
    // which side had the problem.
    EXPECT_TRUE(texts.contains("Could not play Track 2 from Host: Track not found."))
        << texts.join(" | ").toStdString();
}

TEST_F(WindowRemoteLibraryTest, ThePlayerBarShowsTheHostsPictureOfARemoteTrack)
{
    const QString file = audio_fixtures::make_tone(music.path(), "pictured.wav", 440, 3.0);
    // One flat colour survives scaling unchanged, so a single pixel is enough to recognise the
    // picture.
    QImage cover(40, 40, QImage::Format_RGB32);
    cover.fill(QColor(200, 30, 30));
    // The cover lies beside the track under a folder image name. The format is given explicitly,
    // so the name's ending does not decide the encoding, and PNG keeps the colour exact.
    ASSERT_TRUE(cover.save(music.filePath(album_art::FOLDER_IMAGE_NAMES.first()), "PNG"));
    ASSERT_TRUE(run_on_peer(command::ADD_TRACKS,
                            {{field::TRACKS, QJsonArray{track_record(file, "Album", 1)}}}));
    choose_device_all();
    ASSERT_TRUE(wait_for_rows(1));
    PlayerBar* bar = window->findChild<PlayerBar*>();
    ASSERT_NE(bar, nullptr);

    play_row(0);
    ASSERT_TRUE(eventually([&] { return state == PlaybackState::Playing; }));
    // The downloaded file holds no picture: only the host's reply can show one.
    ASSERT_TRUE(eventually([&] { return !bar->art_label()->pixmap().isNull(); }));
    const QImage shown = bar->art_label()->pixmap().toImage();
    // The centre is read because scaling or rounded corners could change the colour near the
    // edges.
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(200, 30, 30));
}

TEST_F(WindowRemoteLibraryTest, ASelectedRemoteRowShowsItsDevicesPictureInTheDetailsPanel)
{
    // One track beside a cover, one in a folder without any.
    const QString pictured = audio_fixtures::make_tone(music.path(), "pictured.wav", 440, 1.0);
    QImage cover(40, 40, QImage::Format_RGB32);
    cover.fill(QColor(30, 60, 200));
    ASSERT_TRUE(cover.save(music.filePath(album_art::FOLDER_IMAGE_NAMES.first()), "PNG"));
    // A folder of its own keeps the second track away from the cover, which would otherwise count
    // for it as well.
    ASSERT_TRUE(QDir(music.path()).mkdir(QStringLiteral("bare")));
    const QString bare =
        audio_fixtures::make_tone(music.filePath(QStringLiteral("bare")), "bare.wav", 440, 1.0);
    ASSERT_TRUE(
        run_on_peer(command::ADD_TRACKS, {{field::TRACKS, QJsonArray{
                                                              track_record(pictured, "A", 1),
                                                              track_record(bare, "B", 2),
                                                          }}}));
    choose_device_all();
    ASSERT_TRUE(wait_for_rows(2));
    // The picture has to come from the device, so the session must be up before a row is selected.
    ASSERT_TRUE(eventually([&] { return window->remote_streams_manager().is_connected(host); }));
    auto* panel = window->findChild<DetailsPanel*>();
    ASSERT_NE(panel, nullptr);
    QTableView& table = window->library_view_controller().table();
    const int title_column = model().shown_columns().indexOf(QStringLiteral("Title"));
    // A title that is missing gives -1, which makes an invalid index: no row is then selected and
    // the following wait fails.
    const auto row_of = [&](const QString& title) {
        for (int row = 0; row < model().rowCount(); ++row)
            if (model().data(model().index(row, title_column)).toString() == title)
                return row;
        return -1;
    };
    // An invalid colour stands for "no picture", which cannot be confused with a black one.
    const auto shown_colour = [&] {
        const auto& pixmap = panel->current_raw_pixmap();
        if (!pixmap || pixmap->isNull())
            return QColor();
        const QImage image = pixmap->toImage();
        return QColor(image.pixel(image.width() / 2, image.height() / 2));
    };
    QSignalSpy pictures(&window->remote_streams_manager(), &RemoteStreamManager::albumArtReceived);

    table.setCurrentIndex(model().index(row_of("Track 1"), 0));
    ASSERT_TRUE(eventually([&] { return shown_colour() == QColor(30, 60, 200); }));
    // Taken as a starting value for the later counts, which check only what each further selection
    // adds to it.
    const qsizetype asked = pictures.size();
    EXPECT_LE(asked, 1);

    // A track the device has no picture for.
    table.setCurrentIndex(model().index(row_of("Track 2"), 0));
    // The device replies even when it has no picture, so the number of replies goes up by one. The
    // panel is checked after that, since an empty panel before the reply would prove nothing.
    ASSERT_TRUE(eventually([&] { return pictures.size() == asked + 1; }));
    ASSERT_TRUE(eventually([&] { return !shown_colour().isValid(); }));
    EXPECT_EQ(panel->album_art()->text(), DetailsPanel::NO_ART_TEXT);

    // Back to the first: kept from before, not asked for again.
    table.setCurrentIndex(model().index(row_of("Track 1"), 0));
    // Checked with no wait: a kept picture must be shown during the selection itself, while one
    // asked for again would need the event loop to run.
    EXPECT_EQ(shown_colour(), QColor(30, 60, 200));
    QTest::qWait(300);
    // After a pause long enough for a reply to arrive, the count has not moved, so the device was
    // not asked a third time.
    EXPECT_EQ(pictures.size(), asked + 1);

    // No remote row current: the panel shows the playing track's own picture again (none).
    table.setCurrentIndex(QModelIndex());
    // Nothing has been played in this test, so falling back to the playing track leaves the panel
    // without a picture.
    EXPECT_FALSE(shown_colour().isValid());
}

TEST_F(WindowRemoteLibraryTest, TheDevicesPlaylistsAreListedAndOneOpensWithItsTracks)
{
    QJsonArray tracks;
    for (int number = 1; number <= 3; ++number)
        tracks.append(track_record(QStringLiteral("/host/%1.mp3").arg(number), "Album", number));
    ASSERT_TRUE(run_on_peer(command::ADD_TRACKS, {{field::TRACKS, tracks}}));
    {
        // Written into the host's own store, as its user would make it there.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((peer.data_dir() + "/library.db").toUtf8().constData(), &db),
                  SQLITE_OK);
        // The list names 'Track 3' before 'Track 1', but IN sets no order. The rows are checked
        // further down in the order the device gives them.
        const int written = sqlite3_exec(
            db,
            "INSERT INTO playlists (name) VALUES ('Evening');"
            "INSERT INTO playlist_tracks (playlist_id, track_id) SELECT p.id, t.id FROM "
            "playlists p, tracks t WHERE p.name = 'Evening' AND t.title IN ('Track 3', 'Track 1')"
            ";",
            nullptr, nullptr, nullptr);
        // Closed before the result is asserted, because a failed assertion leaves the test at once
        // and would keep the host's database open.
        sqlite3_close(db);
        ASSERT_EQ(written, SQLITE_OK);
    }
    // The playlist was written behind the running host's back, so nothing announces it. A new
    // session makes the window fetch the device's lists again.
    window->remote_streams_manager().reconnect_now(host);
    // Walks the tree on each call instead of keeping the item, because a rebuild of the sidebar
    // deletes its items and would leave a stored pointer dangling.
    const auto playlist_row = [&]() -> QTreeWidgetItem* {
        for (QTreeWidgetItemIterator it(sidebar()->tree()); *it; ++it)
            if ((*it)->text(0) == sidebar::REMOTE_PLAYLIST_PREFIX + "Evening")
                return *it;
        return nullptr;
    };
    ASSERT_TRUE(eventually([&] { return playlist_row() != nullptr; }));
    // In the device's own section.
    EXPECT_EQ(sidebar()->header_row(playlist_row()->parent()),
              sidebar()->device_sections().header_row(host));

    sidebar()->tree()->setCurrentItem(playlist_row());
    // Two of the host's three tracks, so the device's full listing of three rows cannot satisfy
    // the wait.
    ASSERT_TRUE(wait_for_rows(2));
    const int title_column = model().shown_columns().indexOf(QStringLiteral("Title"));
    // In the order the device gives its playlist's tracks.
    EXPECT_EQ(model().data(model().index(0, title_column)).toString(), "Track 1");
    EXPECT_EQ(model().data(model().index(1, title_column)).toString(), "Track 3");
}

TEST_F(WindowRemoteLibraryTest, ARemovedDevicesViewEmptiesAndSaysSo)
{
    const QString file = audio_fixtures::make_tone(music.path(), "one.wav", 440, 1.0);
    ASSERT_TRUE(run_on_peer(command::ADD_TRACKS,
                            {{field::TRACKS, QJsonArray{track_record(file, "Album", 1)}}}));
    // An own track makes the mistake visible: if the view fell back to the local library, the
    // table would show one row instead of none.
    database::insert_tracks(
        {catalogued_track("/local/own.mp3", "Own", "Own", "Own track", "2001", "Pop")});
    choose_device_all();
    ASSERT_TRUE(wait_for_rows(1));
    ASSERT_TRUE(eventually([&] { return window->remote_streams_manager().is_connected(host); }));
    QSignalSpy status(&window->remote_library_view(), &RemoteLibraryView::statusMessage);
    QSignalSpy disconnected(&window->remote_streams_manager(), &RemoteStreamManager::disconnected);

    // As when the server says the host removed this device, or it is removed here.
    window->remote_streams_manager().forget_peer(host);
    // These checks follow without running the event loop, so the session's end, the emptied table
    // and the message all have to happen within forget_peer().
    EXPECT_FALSE(window->remote_streams_manager().is_session_active(host));
    // Exactly one: a second signal for the same session would make its receivers handle the loss
    // twice.
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_TRUE(model().is_remote());
    EXPECT_EQ(model().rowCount(), 0) << "never this installation's own library";
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.last().at(0).toString(), "Host is no longer paired");
    // Not redialled by the retry step, whatever its back-off.
    QTest::qWait(int(peer_protocol::quick_timings().backoff_cap_s * 1500));
    // The pause is one and a half times the longest back-off, converted from seconds to
    // milliseconds, so a retry that was still planned would have had its turn.
    EXPECT_FALSE(window->remote_streams_manager().is_session_active(host));
}

TEST_F(WindowRemoteLibraryTest, AHostThatDiesMidTrackTurnsRedAndComesBack)
{
    // At 20 seconds the track is still playing when the host is killed.
    const QString long_file =
        audio_fixtures::make_tone(music.path(), QStringLiteral("long.wav"), 440, 20.0);
    ASSERT_TRUE(run_on_peer(command::ADD_TRACKS,
                            {{field::TRACKS, QJsonArray{track_record(long_file, "Long", 1)}}}));
    choose_device_all();
    ASSERT_TRUE(wait_for_rows(1));
    play_row(0);
    AudioEngine& engine = window->engine();
    ASSERT_TRUE(eventually([&] { return state == PlaybackState::Playing; }));
    HeaderRow* header = sidebar()->device_sections().header_row(host);
    ASSERT_NE(header, nullptr);
    const auto colour = [&] { return header->label_colour(); };
    EXPECT_EQ(colour(), device_sections::CONNECTED_COLOUR);

    // Created before the kill, so the loss cannot slip by between the two.
    QSignalSpy disconnected(&window->remote_streams_manager(), &RemoteStreamManager::disconnected);
    ::kill(pid_t(peer.pid()), SIGKILL);
    // The window keeps answering while the session times out.
    QElapsedTimer longest_gap;
    qint64 worst = 0;
    longest_gap.start();
    ASSERT_TRUE(eventually(
        [&] {
            // restart() returns the time since the previous poll and begins the next measurement.
            // A blocked event loop delays the poll, so the largest value is the longest time the
            // window did not respond.
            worst = std::max(worst, longest_gap.restart());
            return !disconnected.isEmpty();
        },
        WAIT_MS));
    EXPECT_LT(worst, 500) << "the GUI thread was blocked";
    // Read as soon as the signal has been seen, so the section must change colour together with
    // the disconnection.
    EXPECT_EQ(colour(), device_sections::DISCONNECTED_COLOUR);

    // The same installation starts again: the device is redialled and turns green.
    ASSERT_TRUE(peer.start());
    // Three times the usual limit, as this covers the start of a process, its sign-in at the
    // server, the retry's back-off and a new connection.
    EXPECT_TRUE(eventually([&] { return colour() == device_sections::CONNECTED_COLOUR; }, 60000));
    EXPECT_TRUE(window->remote_streams_manager().is_connected(host));
}

TEST(RemoteTrackDetails, ComeFromTheListingWithTheDevicesNameAndTwoLookupsInAll)
{
    // The temporary directory must exist before initialize(), so that the store is created there
    // and not in the user's own data.
    TempDataDir data;
    database::initialize();
    database::add_paired_device(QStringLiteral("u-study"), QStringLiteral("Study PC"),
                                QStringLiteral("0123456789abcdef0123456789abcdef"));
    // Favourites of remote tracks are kept in this store by device and track id. The listing below
    // has no such field, so the flag can only come from here.
    database::set_remote_favourite(QStringLiteral("u-study"), 7, true);
    // The first entry has all the fields. The second has null for title and duration, as a host
    // sends for a file without tags, and leaves the others out.
    const QHash<qint64, QVariantMap> listing = {
        {7,
         {{"id", 7},
          {"title", "Blue"},
          {"artist", "Joni"},
          {"album", "Blue"},
          {"track_number", 3},
          {"duration", 180500},
          {"genre", "Folk"},
          {"year", "1971"}}},
        {8, {{"id", 8}, {"title", QVariant()}, {"duration", QVariant()}}},
    };

    const RemoteDetailsMap map =
        remote_library_view::details_for_listing(QStringLiteral("u-study"), listing);
    ASSERT_EQ(map.size(), 2);
    // The key combines device and track id, so equal ids on two devices stay apart. value() gives
    // a default entry for an unknown key, which the is_remote check would then reveal.
    const TrackDetails blue = map.value(QueueEntry(RemoteTrackKey{"u-study", 7}));
    EXPECT_TRUE(blue.is_remote);
    EXPECT_EQ(blue.peer_uuid, QStringLiteral("u-study"));
    EXPECT_EQ(blue.filename, QStringLiteral("Blue (from Study PC)"));
    EXPECT_EQ(blue.artist, QStringLiteral("Joni"));
    EXPECT_EQ(blue.track_number, 3);
    EXPECT_EQ(blue.year, QStringLiteral("1971"));
    // The listing counts in milliseconds and the details in seconds: 180500 / 1000 = 180.5.
    EXPECT_DOUBLE_EQ(*blue.duration, 180.5);
    EXPECT_EQ(blue.is_favourite, 1);
    // The listing gives no local file, so the path stays empty and the size 0 instead of showing
    // something that belongs to the host.
    EXPECT_TRUE(blue.filepath.isEmpty());
    EXPECT_EQ(blue.filesize, 0);

    const TrackDetails untitled = map.value(QueueEntry(RemoteTrackKey{"u-study", 8}));
    // Without a title the word "Track" takes its place, so the row still has a readable name.
    EXPECT_EQ(untitled.filename, QStringLiteral("Track (from Study PC)"));
    // A null duration stays absent. Turning it into 0 would present an unknown length as a real
    // one.
    EXPECT_FALSE(untitled.duration.has_value());
    EXPECT_EQ(untitled.is_favourite, 0);

    // A device no longer in the paired list.
    EXPECT_EQ(remote_library_view::track_details("u-gone", 1, std::nullopt, "/tmp/x.flac",
                                                 remote_library_view::peer_name("u-gone"), false)
                  .filename,
              QStringLiteral("Track (from Remote Device)"));
}
