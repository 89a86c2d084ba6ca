/*
 * Applies one operation to the items in order on its own thread, turning each exception into an
 * itemError signal so that the loop goes on.
 */
#include "library/media/bulk_op_worker.h"

#include <exception>
#include <utility>

namespace {

const QString UNKNOWN_FAILURE = QStringLiteral("Unknown error");

// Runs the operation on one item; gives the failure's message, or an empty text on success.
QString run_one(const BulkOpWorker::Operation& operation, const QVariant& item)
{
    try {
        operation(item);
        return QString();
    } catch (const std::exception& failure) {
        const QString message = QString::fromUtf8(failure.what());
        // An empty message would read as success to run(), so it is replaced.
        return message.isEmpty() ? UNKNOWN_FAILURE : message;
    } catch (...) {
        return UNKNOWN_FAILURE;
    }
}

} // namespace

BulkOpWorker::BulkOpWorker(QList<QVariant> items, Operation operation, QObject* parent)
    : QThread(parent)
    , _items(std::move(items))
    , _operation(std::move(operation))
{}

void BulkOpWorker::run()
{
    const int total = static_cast<int>(_items.size());
    int last_emitted = 0;
    for (int i = 1; i <= total; ++i) {
        if (isInterruptionRequested())
            return;
        const QVariant& item = _items[i - 1];
        const QString failure = run_one(_operation, item);
        // Stored before the signals, so a slot that asks for the count finds this item included.
        _processed.store(i);
        if (!failure.isEmpty())
            emit itemError(item, failure);
        // With 60 items, reports come at 25, 50 and 60.
        if (i - last_emitted >= PROGRESS_STEP || i >= total) {
            emit progress(i, total);
            last_emitted = i;
        }
    }
    emit finished_op();
}
