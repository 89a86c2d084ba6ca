// The engine's writes to the store (play counts, settings) go through a writer thread that waits
// out a busy database, so neither the audio thread nor a count is lost to a long scan.
#include "engine_fixture.h"
#include "library/store/sqlite_db.h"
#include "playback/store_writer.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <atomic>

namespace {

// Longer than SQLite's own busy wait, so a write that did not try again would fail.
constexpr int HOLD_MS = database::BUSY_TIMEOUT_MS + 2000;
// A loop iteration this long would mean the thread waited for the store.
constexpr qint64 STALL_MS = 1000;

class StoreWritesTest : public EngineTest {};

TEST_F(StoreWritesTest, APlayCountWaitsOutABusyStoreWithoutStallingPlayback)
{
    const qint64 first = add_track(noise(QStringLiteral("first.flac"), 0.6));
    const qint64 second = add_track(noise(QStringLiteral("second.flac"), 4.0));
    engine->set_volume(1.0);
    QTest::qWait(200); // the volume write is done before the lock is taken

    {
        // Another connection holds the write lock, as a long scan does.
        const SqliteConnection holder(database::get_database_path(), 0);
        const Transaction write_lock(holder);
        engine->play_queue(entries({first, second}));
        QElapsedTimer held;
        held.start();
        QElapsedTimer iteration;
        iteration.start();
        qint64 longest = 0;
        while (held.elapsed() < HOLD_MS) {
            QTest::qWait(10);
            longest = std::max(longest, iteration.restart());
        }
        EXPECT_LT(longest, STALL_MS);
        ASSERT_GE(tracks.size(), 2); // the first track ended while the store was busy
        EXPECT_EQ(tracks[1]->id, second);
        EXPECT_EQ(play_count(first), 0);
    }
    EXPECT_TRUE(wait_until([&] { return play_count(first) == 1; }));
    ASSERT_TRUE(wait_for_queue_end());
    EXPECT_TRUE(wait_until([&] { return play_count(second) == 1; }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST(StoreWriter, WritesInOrderAndReportsFailuresThatAreNotABusyStore)
{
    QStringList failures;
    std::mutex lock;
    std::vector<int> done;
    {
        StoreWriter writer([&](const QString& message) {
            const std::lock_guard locker(lock);
            failures.append(message);
        });
        for (int i = 0; i < 5; ++i) {
            writer.post([&, i] {
                const std::lock_guard locker(lock);
                done.push_back(i);
            });
        }
        writer.post([] { throw StoreError("no such table: nowhere"); });
        writer.post([&] {
            const std::lock_guard locker(lock);
            done.push_back(5);
        });
        // Failures are reported until destruction begins.
        EXPECT_TRUE(wait_until([&] {
            const std::lock_guard locker(lock);
            return done.size() == 6;
        }));
    }
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(failures, QStringList{QStringLiteral("no such table: nowhere")});
}

TEST(StoreWriter, ABusyWriteIsTriedAgainUntilItSucceeds)
{
    std::atomic<int> attempts = 0;
    QStringList failures;
    {
        StoreWriter writer([&](const QString& message) { failures.append(message); });
        writer.post([&] {
            if (++attempts < 4)
                throw StoreError("database is locked");
        });
    }
    EXPECT_EQ(attempts.load(), 4);
    EXPECT_TRUE(failures.isEmpty());
}

} // namespace
