#include "library/media/bulk_op_worker.h"

#include "library/media/taglib_edit_stream.h"
#include "library/store/database.h"

#include <exception>
#include <utility>

namespace {

const QString UNKNOWN_FAILURE = QStringLiteral("Unknown error");

// Runs the operation on one item as one item of the batch; gives the failure's message, or an
// empty text on success.
QString run_one(const BulkOpWorker::Operation& operation, const QVariant& item,
                database::EditBatch& batch)
{
    try {
        batch.begin_item();
        try {
            operation(item);
        } catch (...) {
            batch.end_item(false);
            throw;
        }
        batch.end_item(true);
        return QString();
    } catch (const std::exception& failure) {
        const QString message = QString::fromUtf8(failure.what());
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
    // The files written are synced once, at the end of the run, before it reports done.
    taglib_support::DeferredSync file_sync;
    database::EditBatch batch;
    // The items whose store changes wait for the batch's next commit, and those whose files wait
    // for the sync at the end: when either fails, each of them is reported with its message.
    QList<QVariant> uncommitted;
    QList<QVariant> unsynced;
    const auto report = [this](const QList<QVariant>& items, const std::exception& failure) {
        const QString message = QString::fromUtf8(failure.what());
        for (const QVariant& item : items)
            emit itemError(item, message.isEmpty() ? UNKNOWN_FAILURE : message);
    };
    const auto commit = [&] {
        try {
            batch.commit();
        } catch (const std::exception& failure) {
            report(uncommitted, failure);
        }
        uncommitted.clear();
        try {
            file_sync.finish();
        } catch (const std::exception& failure) {
            report(unsynced, failure);
        }
        unsynced.clear();
    };
    for (int i = 1; i <= total; ++i) {
        if (isInterruptionRequested()) {
            commit();
            return;
        }
        const QVariant& item = _items[i - 1];
        const QString failure = run_one(_operation, item, batch);
        _processed.store(i);
        if (!failure.isEmpty())
            emit itemError(item, failure);
        else {
            uncommitted.append(item);
            unsynced.append(item);
        }
        if (!batch.has_pending())
            uncommitted.clear();
        if (i - last_emitted >= PROGRESS_STEP || i >= total) {
            emit progress(i, total);
            last_emitted = i;
        }
    }
    commit();
    emit finished_op();
}
