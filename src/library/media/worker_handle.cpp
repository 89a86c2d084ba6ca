#include "library/media/worker_handle.h"

#include <QDeadlineTimer>
#include <QObject>
#include <utility>

WorkerHandle::WorkerHandle(QObject* owner, WorkerHandleOptions options)
    : _owner(owner)
    , _options(options)
{}

WorkerHandle::~WorkerHandle()
{
    stop_all();
}

void WorkerHandle::start(QThread* worker, QThread::Priority priority)
{
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    _workers.removeIf([](const QPointer<QThread>& known) { return !known || known->isFinished(); });
    _workers.append(worker);
    worker->start(priority);
}

void WorkerHandle::interrupt(QThread* worker)
{
    if (!worker)
        return;
    worker->requestInterruption();
    worker->quit();
}

void WorkerHandle::release(QThread* worker)
{
    if (!worker)
        return;
    QObject::disconnect(worker, nullptr, _owner, nullptr);
    interrupt(worker);
}

void WorkerHandle::stop_all()
{
    // Workers let go here are on their own from now on: a second call leaves them alone.
    const QList<QPointer<QThread>> workers = std::exchange(_workers, {});
    // Every worker is asked first, so that they all wind down at the same time.
    for (const QPointer<QThread>& worker : workers) {
        if (worker && worker->isRunning())
            release(worker);
    }
    for (const QPointer<QThread>& worker : workers) {
        if (!worker || !worker->isRunning())
            continue;
        if (_options.when_owner_goes == OwnerGone::Wait) {
            const bool ended = _options.wait_limit
                                   ? worker->wait(QDeadlineTimer(*_options.wait_limit))
                                   : worker->wait();
            if (ended)
                continue;
        }
        // Its parent may be about to go too, and destroying a running thread ends the program.
        worker->setParent(nullptr);
    }
}

int WorkerHandle::running_count() const
{
    int running = 0;
    for (const QPointer<QThread>& worker : _workers) {
        if (worker && worker->isRunning())
            ++running;
    }
    return running;
}
