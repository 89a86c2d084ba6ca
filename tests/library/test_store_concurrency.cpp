// The store under a long scan batch: readers and small writers on other threads go on while a
// batch of 300,000 records is being stored, and every one of their writes lands.
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

constexpr int BATCH_RECORDS = 300'000;
// What a user would notice: a play count or a favourite that hangs, a view that freezes.
constexpr qint64 RESPONSE_LIMIT_MS = 100;
// A busy machine deschedules a thread now and then, so single samples may exceed the limit;
// waiting on the batch shows in most samples and lasts seconds.
constexpr double TYPICAL_SHARE = 0.9;
constexpr qint64 OUTLIER_LIMIT_MS = 1000;

// The time below which the typical share of the samples fall.
qint64 typical(std::vector<qint64> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[std::size_t(double(samples.size() - 1) * TYPICAL_SHARE)];
}

QList<database::ScannedTrack> long_batch()
{
    QList<database::ScannedTrack> records;
    records.reserve(BATCH_RECORDS);
    for (int i = 0; i < BATCH_RECORDS; ++i) {
        // Albums of 12 tracks by 997 artists, as a large collection has them.
        const int album = i / 12;
        records.append(scanned_track(
            QStringLiteral("/music/batch/%1.flac").arg(i),
            QStringLiteral("Artist %1").arg(album % 997), QStringLiteral("Album %1").arg(album),
            QStringLiteral("Title %1").arg(i),
            {{QStringLiteral("duration"), 200.5}, {QStringLiteral("filesize"), 4'000'000 + i}}));
    }
    return records;
}

} // namespace

TEST(StoreConcurrency, TheLibraryIsInWriteAheadLogMode)
{
    TempDataDir data;
    database::initialize();
    EXPECT_EQ(query_value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    // Each connection of the store trades the last commit's durability on power loss (never the
    // file's integrity) for commits without a sync.
    const SqliteConnection connection = database::get_connection();
    EXPECT_EQ(connection.prepare(QByteArrayLiteral("PRAGMA synchronous")).scalar(), qint64(1));
}

TEST(StoreConcurrency, ReadersAndSmallWritersGoOnDuringALongBatch)
{
    TempDataDir data;
    database::initialize();
    database::insert_tracks(
        {scanned_track(QStringLiteral("/music/played.flac"), QStringLiteral("A"),
                       QStringLiteral("B"), QStringLiteral("Played"))});
    const qint64 played_id = 1;
    const QList<database::ScannedTrack> records = long_batch();

    std::atomic<int> stored{0};
    std::thread batch([&] {
        database::insert_tracks(records, [&stored](int current, int) { stored = current; });
    });
    while (stored.load() == 0)
        QThread::msleep(1);

    std::vector<qint64> read_ms;
    std::vector<qint64> write_ms;
    int plays = 0;
    // Sample until the batch is nearly through, so that every sample falls inside it.
    while (stored.load() < BATCH_RECORDS * 9 / 10) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<TrackDetails> details = database::get_track_details(played_id);
        ASSERT_TRUE(details);
        EXPECT_EQ(details->play_count, plays);
        read_ms.push_back(timer.elapsed());

        for (const bool play : {true, false}) {
            timer.restart();
            if (play)
                database::register_play(played_id);
            else
                database::set_favourite(played_id, plays % 2 == 1);
            write_ms.push_back(timer.elapsed());
        }
        ++plays;
        QThread::msleep(20);
    }
    const int stored_when_sampling_ended = stored.load();
    batch.join();

    EXPECT_LT(stored_when_sampling_ended, BATCH_RECORDS) << "the samples fell inside the batch";
    EXPECT_GE(plays, 10);
    for (const std::vector<qint64>* samples : {&read_ms, &write_ms}) {
        EXPECT_LT(typical(*samples), RESPONSE_LIMIT_MS);
        EXPECT_LT(*std::max_element(samples->begin(), samples->end()), OUTLIER_LIMIT_MS);
    }
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")),
              qint64(BATCH_RECORDS + 1));
    EXPECT_EQ(
        query_value(QStringLiteral("SELECT play_count FROM tracks WHERE id = ?"), {played_id}),
        qint64(plays));
}
