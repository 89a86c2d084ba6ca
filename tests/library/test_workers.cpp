// The scan and removal threads: their throttled progress, results, errors and stop requests,
// run on real threads against the real store.
#include "library/media/workers.h"
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Calls = QList<std::pair<int, int>>;

// Queries the store afresh on each call, so the tests use it only after the worker's wait() has
// returned.
qint64 track_count()
{
    return query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")).toLongLong();
}

class WorkersTest : public ::testing::Test {
protected:
    // Names the files t0.flac, t1.flac and so on; the removal test relies on t0.flac being among
    // them.
    void make_files(int count)
    {
        for (int i = 0; i < count; ++i)
            make_tone_file(_music.path(), QStringLiteral("t%1.flac").arg(i),
                           QStringLiteral("flac"));
    }

    TempDataDir _data;
    QTemporaryDir _music;
};

TEST_F(WorkersTest, ScanProgressEveryFiftyAndTheLastOfEachPhase)
{
    make_files(120);
    ScanWorker worker(_music.path());
    Calls calls;
    // The worker object belongs to the test's thread, but progress is emitted from the running
    // one. A queued call would need this thread's event loop, which wait() blocks, so the list
    // would stay empty. Called directly, the lambda appends on the worker's thread, and the list
    // is read only after wait().
    QObject::connect(
        &worker, &ScanWorker::progress, &worker,
        [&calls](int current, int total) {
            calls.append({current, total});
        },
        Qt::DirectConnection);
    QSignalSpy finished(&worker, &ScanWorker::finished_scan);
    QSignalSpy error(&worker, &ScanWorker::error);
    worker.start();
    ASSERT_TRUE(worker.wait());

    // With 120 files, the first phase reports at 50 and 100 and then at its end, as 120 is no
    // multiple of 50. The second phase adds just its closing report, hence the repeated pair.
    EXPECT_EQ(calls, (Calls{{50, 120}, {100, 120}, {120, 120}, {120, 120}}));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0), (QVariantList{120, 0}));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(track_count(), 120);
}

TEST_F(WorkersTest, CancelledScanStoresNothingAndSignalsNothing)
{
    // More than fifty, so that the first progress report comes at 50 of 60, while files are still
    // left to scan.
    make_files(60);
    ScanWorker worker(_music.path());
    // The direct call sets the stop request inside the emit, before the worker can go on to its
    // next file.
    QObject::connect(
        &worker, &ScanWorker::progress, &worker,
        [&worker](int, int) { worker.requestInterruption(); }, Qt::DirectConnection);
    QSignalSpy finished(&worker, &ScanWorker::finished_scan);
    QSignalSpy error(&worker, &ScanWorker::error);
    worker.start();
    ASSERT_TRUE(worker.wait());

    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(track_count(), 0);
    EXPECT_EQ(database::list_watch_folders().size(), 1) << "the watched folder stays";
}

TEST_F(WorkersTest, ScanWithoutRememberAndWithNothingNew)
{
    make_files(2);
    // Both rounds share one store, so their order matters: the first adds the two files, the
    // second finds them already there and adds none.
    for (const auto& expected : {QVariantList{2, 0}, QVariantList{0, 0}}) {
        ScanWorker worker(_music.path(), false);
        QSignalSpy finished(&worker, &ScanWorker::finished_scan);
        worker.start();
        ASSERT_TRUE(worker.wait());
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0), expected);
    }
    EXPECT_TRUE(database::list_watch_folders().isEmpty());
}

TEST_F(WorkersTest, StoreFailureBecomesAnErrorSignal)
{
    // The data folder cannot be made where a file already stands.
    QFile blocker(_data.data_dir());
    // Opening for writing creates the file. It has to stand there before either worker starts,
    // since both are meant to fail on opening the store.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    ScanWorker scan(_music.path());
    QSignalSpy scan_error(&scan, &ScanWorker::error);
    QSignalSpy finished(&scan, &ScanWorker::finished_scan);
    RemoveMissingWorker removal;
    QSignalSpy removal_error(&removal, &RemoveMissingWorker::error);
    QSignalSpy checked(&removal, &RemoveMissingWorker::finished_check);
    scan.start();
    removal.start();
    ASSERT_TRUE(scan.wait());
    ASSERT_TRUE(removal.wait());

    ASSERT_EQ(scan_error.size(), 1);
    EXPECT_TRUE(scan_error.at(0).at(0).toString().contains(QStringLiteral("data folder")))
        << scan_error.at(0).at(0).toString().toStdString();
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(removal_error.size(), 1);
    EXPECT_TRUE(checked.isEmpty());
}

TEST_F(WorkersTest, CheckAndRemovalReportOrStaySilentWhenStopped)
{
    make_files(2);
    {
        ScanWorker scan(_music.path());
        scan.start();
        ASSERT_TRUE(scan.wait());
    }
    // Only the file goes; its row stays in the store, which leaves one missing track out of two.
    ASSERT_TRUE(QFile::remove(_music.filePath(QStringLiteral("t0.flac"))));

    RemoveMissingWorker stopped;
    // QThread emits started from the new thread just before run(), so the direct call places the
    // request before any checking begins. Requested before start(), it would have no effect.
    QObject::connect(
        &stopped, &QThread::started, &stopped, [&stopped] { stopped.requestInterruption(); },
        Qt::DirectConnection);
    QSignalSpy stopped_checked(&stopped, &RemoveMissingWorker::finished_check);
    QSignalSpy stopped_error(&stopped, &RemoveMissingWorker::error);
    stopped.start();
    ASSERT_TRUE(stopped.wait());
    EXPECT_TRUE(stopped_checked.isEmpty());
    EXPECT_TRUE(stopped_error.isEmpty());

    RemoveMissingWorker check;
    QSignalSpy checked(&check, &RemoveMissingWorker::finished_check);
    check.start();
    ASSERT_TRUE(check.wait());
    ASSERT_EQ(checked.size(), 1);
    const auto report = checked.at(0).at(0).value<MissingFilesReport>();
    ASSERT_EQ(report.missing.size(), 1);
    EXPECT_EQ(report.missing[0].filepath, _music.filePath(QStringLiteral("t0.flac")));
    EXPECT_EQ(track_count(), 2) << "the check only marks";

    // Given ids, the worker removes those tracks instead of checking, and answers with
    // finished_removal; the count falls from 2 to 1.
    RemoveMissingWorker removal({report.missing[0].id});
    QSignalSpy removed(&removal, &RemoveMissingWorker::finished_removal);
    removal.start();
    ASSERT_TRUE(removal.wait());
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 1);
    EXPECT_EQ(track_count(), 1);
}

} // namespace
