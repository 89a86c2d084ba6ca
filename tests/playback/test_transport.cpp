// The Transport's own rules, on a real store: when leaving a track counts a play or a skip, when
// failures in a row stop, how a saved queue reads back, and where a moved file is found. Its
// requests (play, pause, next, the queue edits) are proven through the engine, which plays them.
#include "library/store/database.h"
#include "playback/transport.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The transport's rules asked here never reach a player.
class NoPlayer : public TransportPlayer {
public:
    // Starting a file is the one call that fails a test. The others do nothing or describe an idle
    // player at 0 ms.
    void play_file(const TrackDetails&, qint64) override { ADD_FAILURE() << "played"; }
    void abandon_playback() override {}
    bool is_fed() const override { return false; }
    bool is_loading() const override { return false; }
    qint64 position_ms() const override { return 0; }
    qint64 duration_ms() const override { return 0; }
    void pause_output() override {}
    void resume_output() override {}
    void seek(qint64) override {}
    void state_set(PlaybackState) override {}
    void settle_next() override {}
    void plan_next() override {}
};

class TransportTest : public ::testing::Test {
protected:
    // Runs once the members below are built: the data directory is there before the store is set
    // up, but so are the writer and the transport.
    void SetUp() override { database::initialize(); }

    qint64 add_track(const QString& name)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        // The file stays empty, as nothing here decodes it; it has to exist so that the test of a
        // moved file can rename it.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        database::insert_tracks(
            {scanned_track(path, QStringLiteral("Artist"), QStringLiteral("Album"), name)});
        return *database::get_track_id(path);
    }
    // The column name is pasted into the SQL because a placeholder can stand only for a value, so
    // pass nothing but literals.
    static qint64 count(const char* column, qint64 id)
    {
        return query_value(QStringLiteral("SELECT %1 FROM tracks WHERE id = ?").arg(column), {id})
            .toLongLong();
    }

    TempDataDir data;
    QTemporaryDir files;
    NoPlayer player;
    StoreWriter writer{[](const QString& message) { ADD_FAILURE() << message.toStdString(); }};
    // Comes after the player and the writer it is built from, and is therefore destroyed before
    // them.
    Transport transport{player, writer, nullptr};
};

} // namespace

TEST_F(TransportTest, LeavingATrackCountsOncePlayedFromHalfwayOrAtItsEndElseSkipped)
{
    struct Case {
        const char* name;
        qint64 position_ms;
        qint64 duration_ms;
        bool natural_finish;
        bool remote;
        int plays;
        int skips;
    };
    // With a duration of 0 there is no halfway point, so only a natural finish makes a play:
    // leaving at 8000 ms is still a skip.
    const Case cases[] = {
        {"left before half", 4999, 10000, false, false, 0, 1},
        {"left at half", 5000, 10000, false, false, 1, 0},
        {"ended, no duration", 0, 0, true, false, 1, 0},
        {"left, no duration", 8000, 0, false, false, 0, 1},
        {"remote, ended", 10000, 10000, true, true, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new track for each case starts with both counters at 0.
        const qint64 id = add_track(QStringLiteral("t%1.flac").arg(++n));
        TrackDetails details = *database::get_track_details(id);
        // The remote case keeps the id of a real local row, so a count made by mistake would show
        // up where the test looks.
        details.is_remote = c.remote;
        transport.show_track(details);
        transport.track_started();
        if (c.natural_finish)
            transport.mark_natural_finish();
        transport.finalize(c.position_ms, c.duration_ms);
        transport.finalize(c.position_ms, c.duration_ms); // counted once only
        // The counts reach the store some time after finalize returns, so they are polled for.
        ASSERT_TRUE(wait_until(
            [&] { return count("play_count", id) + count("skip_count", id) == c.plays + c.skips; },
            5000));
        // In the remote case the wait above ends at once, 0 being equal to 0, so only this pause
        // gives a wrong count time to arrive.
        QTest::qWait(50); // no second count follows
        EXPECT_EQ(count("play_count", id), c.plays);
        EXPECT_EQ(count("skip_count", id), c.skips);
    }
}

TEST_F(TransportTest, TheThirdFailureInARowReachesTheLimitAndAStartedTrackClearsTheCount)
{
    EXPECT_FALSE(transport.note_failure());
    EXPECT_FALSE(transport.note_failure());
    EXPECT_TRUE(transport.note_failure());
    // The count starts again after the limit, and after any track that started.
    EXPECT_FALSE(transport.note_failure());
    // Without this reset the failure before it would be the first of three, and the second one
    // below would already reach the limit.
    transport.track_started();
    EXPECT_FALSE(transport.note_failure());
    EXPECT_FALSE(transport.note_failure());
    EXPECT_TRUE(transport.note_failure());
}

TEST_F(TransportTest, ASavedQueueReadsBackWithItsRemoteDetailsAndThePositionInTheTrack)
{
    const qint64 local = add_track(QStringLiteral("local.flac"));
    const QueueEntry remote(RemoteTrackKey{QStringLiteral("0b5e6c1a-peer"), 7});
    TrackDetails remote_details;
    remote_details.id = 7;
    remote_details.is_remote = true;
    remote_details.peer_uuid = QStringLiteral("0b5e6c1a-peer");
    // Accents and curly quotes show that the title survives being stored as text.
    remote_details.title = QStringLiteral("Ünïcode “title”");
    // Only the remote entry is given details, yet the saved queue must have them for the local one
    // too.
    transport.set_queue({QueueEntry(local), remote}, 1, {{remote, remote_details}});
    transport.edit_queue([](PlayQueue& queue) {
        queue.set_shuffle(true);
        queue.set_repeat_mode(RepeatMode::All);
    });
    // NoPlayer reports 0 ms, so the 4321 read back can only come from here.
    transport.set_shown_position(4321);
    transport.save_state();

    // Reading is static and follows without a wait, so the queue has to be in the store by the
    // time save_state returns.
    const std::optional<SavedQueue> saved = Transport::read_saved();
    ASSERT_TRUE(saved);
    // Shuffle was turned on before saving, yet entries and position must come back in the order
    // they were set.
    EXPECT_EQ(saved->entries, (QList<QueueEntry>{QueueEntry(local), remote}));
    EXPECT_EQ(saved->position, 1);
    EXPECT_TRUE(saved->shuffle);
    EXPECT_EQ(saved->repeat_mode, RepeatMode::All);
    EXPECT_EQ(saved->track_position_ms, 4321);
    ASSERT_TRUE(saved->details.contains(remote));
    EXPECT_EQ(saved->details[remote].title, remote_details.title);
    EXPECT_TRUE(saved->details[remote].is_remote);
    EXPECT_EQ(saved->details[QueueEntry(local)].id, local);

    // Text that is not a queue restores nothing.
    database::set_setting(settings::QUEUE_TRACK_IDS.key, QStringLiteral("1,x,2"));
    // One bad entry rejects the whole list, even with a valid number on each side of it.
    EXPECT_FALSE(Transport::read_saved());
}

TEST_F(TransportTest, AQueuedFileMovedSinceTheQueueWasSetIsFoundWhereTheStoreNowHasIt)
{
    const qint64 id = add_track(QStringLiteral("before.flac"));
    transport.set_queue({QueueEntry(id)}, 0, {});
    const QString moved = files.filePath(QStringLiteral("after.flac"));
    ASSERT_TRUE(QFile::rename(files.filePath(QStringLiteral("before.flac")), moved));
    // Changes the row behind the transport's back, so nothing tells it that the path it was queued
    // with is out of date.
    execute_sql(QStringLiteral("UPDATE tracks SET filepath = ? WHERE id = ?"), {moved, id});

    const std::optional<TrackDetails> found = transport.details_for(QueueEntry(id));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filepath, moved);
    // The lookup must also have renewed the cached details, not just returned the new path.
    EXPECT_EQ(transport.cached_details(QueueEntry(id))->filepath, moved);

    // A track gone from the library has no details, cached or not.
    execute_sql(QStringLiteral("DELETE FROM tracks WHERE id = ?"), {id});
    QFile::remove(moved);
    EXPECT_FALSE(transport.details_for(QueueEntry(id)));
    // Asked after details_for on purpose: the failed lookup has to drop what the earlier one left
    // in the cache.
    EXPECT_FALSE(transport.cached_details(QueueEntry(id)));
}
