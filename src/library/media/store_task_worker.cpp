/*
 * Runs one stored task on its own thread, then signals done, or error with the text of the
 * exception.
 */
#include "library/media/store_task_worker.h"

#include <exception>
#include <utility>

StoreTaskWorker::StoreTaskWorker(Task task, QObject* parent)
    : QThread(parent)
    , _task(std::move(task))
{}

void StoreTaskWorker::run()
{
    try {
        _task();
        emit done();
    } catch (const std::exception& failure) {
        emit error(QString::fromUtf8(failure.what()));
    }
}
