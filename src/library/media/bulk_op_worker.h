// The short-lived thread behind every bulk edit: it runs one operation over a list of items,
// counting each item's failure on its own so that the others go on, and reports progress in
// steps. It stops cooperatively, between items, when asked through requestInterruption().
#pragma once

#include <QList>
#include <QString>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <functional>

class BulkOpWorker : public QThread {
    Q_OBJECT

public:
    // Progress is emitted once this many items have passed since the last report, and at the
    // last item.
    static constexpr int PROGRESS_STEP = 25;

    // The operation applied to one item; it reports a failure by throwing (std::exception's
    // what() is the message).
    using Operation = std::function<void(const QVariant& item)>;

    BulkOpWorker(QList<QVariant> items, Operation operation, QObject* parent = nullptr);

    // How many items the operation was called on (failed ones included); final once the
    // thread has finished.
    int processed_count() const { return _processed.load(); }

signals:
    void progress(int current, int total);
    void itemError(const QVariant& item, const QString& message);
    // Emitted after the last item, not when the run was stopped before it.
    void finished_op();

protected:
    void run() override;

private:
    QList<QVariant> _items;
    Operation _operation;
    std::atomic<int> _processed{0};
};
