// One running player per user and data folder. The first launch holds a lock file in the data
// folder and listens on a local socket; a later launch hands its audio files over that socket,
// so the running window comes to the front and queues them, and then exits.
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const QString& data_folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one running player: it holds the lock and listens. False
    // when another holds it; then `hand_over` passes the launch on.
    bool claim();
    // Sends the files to the running player; false when it could not be reached in time.
    bool hand_over(const QStringList& files);

signals:
    // A later launch asked for the window, with the files it was given (absolute paths).
    void activationRequested(const QStringList& files);

private:
    void _on_new_connection();

    QString _server_name;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
};

namespace single_instance {

inline constexpr int HAND_OVER_TIMEOUT_MS = 10000;
// A launch's file list is small; anything longer is not one.
inline constexpr qint64 MAX_MESSAGE_BYTES = 1024 * 1024;

// The socket's name: one per user and data folder, so separate libraries run side by side.
QString server_name(const QString& data_folder);
// The arguments (without the program's own name) that name existing files, as absolute paths;
// anything else is left out.
QStringList file_arguments(const QStringList& arguments);

} // namespace single_instance
