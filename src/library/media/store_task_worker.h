// A short-lived thread for one store edit that grows with the user's selection (favourites or a
// playlist over thousands of tracks), so that the window never waits for it.
#pragma once

#include <QString>
#include <QThread>
#include <functional>

class StoreTaskWorker : public QThread {
    Q_OBJECT

public:
    // The edit reports a failure by throwing (std::exception's what() is the message).
    using Task = std::function<void()>;

    explicit StoreTaskWorker(Task task, QObject* parent = nullptr);

signals:
    void done();
    void error(const QString& message);

protected:
    void run() override;

private:
    Task _task;
};
