// The lifecycle of short-lived workers through their handle, on real threads: self-deletion when
// finished, stop requests for loop and event-loop workers, cutting a worker off from its owner,
// and what the owner's going does under each option. Workers here run until the test lets them
// go, so no outcome depends on thread timing.
#include "library/media/worker_handle.h"
#include "support/wait_until.h"

#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Gives the GUI thread's waits enough room even on a loaded machine; only a hang reaches it.
constexpr int DELETION_WAIT_MS = 60000;

enum class Obeys { StopRequest, GateOnly };

// Runs until its gate opens, or (when it obeys them) until it is asked to stop.
class GatedWorker : public QThread {
public:
    GatedWorker(Obeys obeys, QObject* parent)
        : QThread(parent)
        , _obeys(obeys)
    {}

    void open_gate() { _gate.release(); }

protected:
    void run() override
    {
        constexpr int POLL_MS = 1;
        while (!_gate.tryAcquire(1, POLL_MS)) {
            if (_obeys == Obeys::StopRequest && isInterruptionRequested())
                return;
        }
    }

private:
    const Obeys _obeys;
    QSemaphore _gate;
};

bool deleted_soon(const QPointer<QThread>& worker)
{
    return wait_until([&worker] { return worker.isNull(); }, DELETION_WAIT_MS);
}

} // namespace

TEST(WorkerHandle, AFinishedWorkerDeletesItself)
{
    QObject owner;
    WorkerHandle handle(&owner);
    auto* worker = new GatedWorker(Obeys::GateOnly, &owner);
    const QPointer<QThread> watched(worker);
    handle.start(worker);
    EXPECT_EQ(handle.running_count(), 1);

    worker->open_gate();
    EXPECT_TRUE(deleted_soon(watched));
    EXPECT_EQ(handle.running_count(), 0);
}

TEST(WorkerHandle, InterruptStopsALoopAndAnEventLoop)
{
    QObject owner;
    WorkerHandle handle(&owner);
    auto* loop = new GatedWorker(Obeys::StopRequest, &owner);
    auto* event_loop = new QThread(&owner); // runs QThread's own event loop until it is ended
    const QPointer<QThread> watched_loop(loop);
    const QPointer<QThread> watched_event_loop(event_loop);
    handle.start(loop);
    handle.start(event_loop);

    WorkerHandle::interrupt(loop);
    WorkerHandle::interrupt(event_loop);
    EXPECT_TRUE(deleted_soon(watched_loop));
    EXPECT_TRUE(deleted_soon(watched_event_loop));
}

TEST(WorkerHandle, AReleasedWorkerNoLongerReachesItsOwner)
{
    QObject owner;
    WorkerHandle handle(&owner);
    auto* worker = new GatedWorker(Obeys::StopRequest, &owner);
    const QPointer<QThread> watched(worker);
    bool owner_heard = false;
    QObject::connect(worker, &QThread::finished, &owner, [&owner_heard] { owner_heard = true; });
    handle.start(worker);

    handle.release(worker);
    // The owner's slot would have run before the deletion that was queued after it.
    EXPECT_TRUE(deleted_soon(watched));
    EXPECT_FALSE(owner_heard);
}

TEST(WorkerHandle, WaitingOwnerStopsItsWorkersAndWaitsForThem)
{
    QObject owner;
    auto* worker = new GatedWorker(Obeys::StopRequest, &owner);
    {
        WorkerHandle handle(&owner, {.when_owner_goes = OwnerGone::Wait});
        handle.start(worker);
    }
    // Its gate never opened: only the stop request can have ended it.
    EXPECT_TRUE(worker->isFinished());
    EXPECT_EQ(worker->parent(), &owner) << "a finished worker stays with its parent";
}

TEST(WorkerHandle, AWorkerThatGoesOnOutlivesItsOwnerAndThenDeletesItself)
{
    const struct {
        const char* name;
        WorkerHandleOptions options;
    } cases[] = {
        {"released", {.when_owner_goes = OwnerGone::Release}},
        {"waited for too long",
         {.when_owner_goes = OwnerGone::Wait, .wait_limit = std::chrono::milliseconds(1)}},
    };
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(name);
        auto owner = std::make_unique<QObject>();
        auto* worker = new GatedWorker(Obeys::GateOnly, owner.get());
        const QPointer<QThread> watched(worker);
        {
            WorkerHandle handle(owner.get(), options);
            handle.start(worker);
        }
        owner.reset(); // would end the program if it still held the running worker
        ASSERT_FALSE(watched.isNull());
        EXPECT_TRUE(worker->isRunning());
        EXPECT_TRUE(worker->isInterruptionRequested());
        worker->open_gate();
        EXPECT_TRUE(deleted_soon(watched));
    }
}
