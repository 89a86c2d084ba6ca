// One lifecycle for the short-lived worker threads of scans, removals, queries, bulk edits and
// update checks. The owner starts its workers through its handle and may ask them to stop; each
// worker deletes itself once it has finished. When the owner goes, its handle asks the workers
// still running to stop and cuts them off from the owner, then either waits for them (a worker
// may be in the middle of a store write, or an item the user expects to be finished) or lets them
// go: out of their parent's reach, they finish on their own and then delete themselves.
#pragma once

#include <QList>
#include <QPointer>
#include <QThread>
#include <chrono>
#include <optional>

class QObject;

// What the owner's going does to its workers still running, once they have been asked to stop.
enum class OwnerGone {
    // Let them finish on their own.
    Release,
    // Wait for them to finish; past the wait limit, if any, let them finish on their own.
    Wait,
};

struct WorkerHandleOptions {
    OwnerGone when_owner_goes = OwnerGone::Release;
    // With OwnerGone::Wait: the longest wait for each worker; absent waits until it has finished.
    std::optional<std::chrono::milliseconds> wait_limit = std::nullopt;
};

class WorkerHandle {
public:
    // `owner` is the object that receives the workers' signals; it must outlive the handle,
    // which is normally one of its members.
    explicit WorkerHandle(QObject* owner, WorkerHandleOptions options = {});
    // Does what stop_all() does.
    ~WorkerHandle();
    WorkerHandle(const WorkerHandle&) = delete;
    WorkerHandle& operator=(const WorkerHandle&) = delete;

    // Starts the worker (a QThread subclass, or a plain QThread running an event loop for an
    // object moved onto it); the worker deletes itself once it has finished.
    void start(QThread* worker, QThread::Priority priority = QThread::InheritPriority);
    // Asks the worker to stop, whichever way it runs: through its interruption flag for a loop of
    // its own, by ending its event loop for one that runs an event loop.
    static void interrupt(QThread* worker);
    // Asks the worker to stop and cuts it off from the owner, so that nothing it still emits
    // reaches the owner; the worker finishes on its own.
    void release(QThread* worker);
    // Does now what the owner's going does, for an owner that needs its workers ended before the
    // rest of its destructor: releases every worker still running, then waits for them or lets
    // them go as the options say.
    void stop_all();

    // Workers started through this handle that have not finished yet, released ones included.
    int running_count() const;

private:
    QObject* _owner;
    WorkerHandleOptions _options;
    QList<QPointer<QThread>> _workers;
};
