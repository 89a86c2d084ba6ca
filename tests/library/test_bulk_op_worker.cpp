// The bulk worker on its own thread: progress steps, per-item failures, and stopping between
// items.
#include "library/media/bulk_op_worker.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Limits the wait in run, so a worker that does not end makes the test fail instead of blocking
// it.
constexpr int RUN_TIMEOUT_MS = 60000;

// Counts from 1, so an item's value is also its position: item 27 is the 27th to be handled.
QList<QVariant> numbers(int count)
{
    QList<QVariant> items;
    for (int i = 1; i <= count; ++i)
        items.append(i);
    return items;
}

// The finished field counts signals and is not a flag, so a test can tell no signal, one signal
// and a repeated one apart.
struct RunRecord {
    QList<std::pair<int, int>> progress;
    QList<std::pair<QVariant, QString>> errors;
    int finished = 0;
    int processed = 0;
};

// Runs the worker on its thread to the end and gathers what it emitted.
RunRecord run(BulkOpWorker& worker)
{
    // The spies are attached before the start so that no early signal is lost. QSignalSpy connects
    // directly and records in the emitting thread, so no event loop is needed here.
    QSignalSpy progress(&worker, &BulkOpWorker::progress);
    QSignalSpy errors(&worker, &BulkOpWorker::itemError);
    QSignalSpy finished(&worker, &BulkOpWorker::finished_op);
    worker.start();
    EXPECT_TRUE(worker.wait(RUN_TIMEOUT_MS));
    // The spies are read only after the wait, when the worker no longer adds to them.
    RunRecord result;
    for (const QList<QVariant>& args : std::as_const(progress))
        result.progress.append({args[0].toInt(), args[1].toInt()});
    for (const QList<QVariant>& args : std::as_const(errors))
        result.errors.append({args[0], args[1].toString()});
    result.finished = static_cast<int>(finished.count());
    result.processed = worker.processed_count();
    return result;
}

} // namespace

TEST(BulkOpWorker, ProgressEveryTwentyFiveItemsAndAtTheLast)
{
    // Progress comes at multiples of 25 and at the last item. 26 items give 25 and 26, while 50
    // give 25 and 50, the last one once although both rules hold for it.
    const struct {
        int total;
        QList<int> expected;
    } cases[] = {
        {1, {1}}, {24, {24}}, {25, {25}}, {26, {25, 26}}, {50, {25, 50}}, {60, {25, 50, 60}},
    };
    for (const auto& [total, expected] : cases) {
        QList<QVariant> seen;
        // The callback fills the list on the worker's thread. The test reads it only after run has
        // waited for that thread.
        BulkOpWorker worker(numbers(total), [&seen](const QVariant& item) { seen.append(item); });
        const RunRecord result = run(worker);
        QList<std::pair<int, int>> wanted;
        for (const int value : expected)
            wanted.append({value, total});
        EXPECT_EQ(result.progress, wanted) << total;
        EXPECT_EQ(seen, numbers(total)) << "every item once, in order";
        EXPECT_EQ(result.finished, 1);
        EXPECT_TRUE(result.errors.isEmpty());
    }
}

TEST(BulkOpWorker, FailingItemsAreReportedAndTheOthersGoOn)
{
    QList<QVariant> seen;
    BulkOpWorker worker(numbers(5), [&seen](const QVariant& item) {
        seen.append(item);
        if (item.toInt() == 2)
            throw std::runtime_error("item two refused");
        if (item.toInt() == 4)
            throw 42; // not an exception class: still one item's failure
    });
    const RunRecord result = run(worker);
    // The callback records an item before it throws, so the list shows that items 3 and 5 were
    // still run after the failures at 2 and 4.
    EXPECT_EQ(seen, numbers(5));
    ASSERT_EQ(result.errors.size(), 2);
    EXPECT_EQ(result.errors[0].first, QVariant(2));
    EXPECT_EQ(result.errors[0].second, QStringLiteral("item two refused"));
    EXPECT_EQ(result.errors[1].first, QVariant(4));
    // A thrown int carries no message, so only the presence of some text is required.
    EXPECT_FALSE(result.errors[1].second.isEmpty());
    EXPECT_EQ(result.finished, 1);
}

TEST(BulkOpWorker, EveryItemFailingStillFinishes)
{
    BulkOpWorker worker(numbers(30), [](const QVariant&) { throw std::runtime_error("no"); });
    const RunRecord result = run(worker);
    EXPECT_EQ(result.errors.size(), 30);
    // Failed items count as handled, so progress still reaches 30 of 30.
    EXPECT_EQ(result.progress.last(), std::make_pair(30, 30));
    EXPECT_EQ(result.finished, 1);
}

TEST(BulkOpWorker, StopRequestEndsAfterTheItemInHandWithoutFinishing)
{
    // The callback needs the worker, which does not exist yet when the callback is built. The
    // pointer is set before run starts the thread, so it is valid by the time item 27 uses it.
    BulkOpWorker* self = nullptr;
    QList<QVariant> seen;
    BulkOpWorker worker(numbers(40), [&](const QVariant& item) {
        seen.append(item);
        if (item.toInt() == 27)
            self->requestInterruption();
    });
    self = &worker;
    const RunRecord result = run(worker);
    EXPECT_EQ(seen, numbers(27)) << "the item in hand is finished, no later one is started";
    EXPECT_EQ(result.processed, 27);
    // Only the step at 25 is reported: 27 is neither a multiple of 25 nor the last of the 40
    // items.
    EXPECT_EQ(result.progress, (QList<std::pair<int, int>>{{25, 40}}));
    EXPECT_EQ(result.finished, 0);
}

TEST(BulkOpWorker, NoItemsFinishesAtOnce)
{
    // With no items there is no last item to report, so progress stays empty, yet the finish
    // signal is still sent once.
    BulkOpWorker worker({}, [](const QVariant&) { ADD_FAILURE() << "no item to run"; });
    const RunRecord result = run(worker);
    EXPECT_TRUE(result.progress.isEmpty());
    EXPECT_EQ(result.finished, 1);
}
