// One running player per user and data folder. The first launch holds a lock file in the data
// folder and listens on a local socket; a later launch hands its files and commands over that
// socket, so the running window comes to the front and queues them (or just plays, skips or
// stops), and then exits. The socket is removed when the player releases its claim.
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
    // Stops listening, removes the socket and gives the lock up; nothing if nothing was claimed.
    void release();
    // Sends the files and commands to the running player; false when it could not be reached,
    // or did not take them, in time.
    bool hand_over(const QStringList& files, const QStringList& commands = {});

signals:
    // A later launch asked for the window, with the files it was given (as it gave them).
    void activationRequested(const QStringList& files);
    // A later launch asked the player to act: one of single_instance::COMMANDS.
    void commandRequested(const QString& command);

private:
    void _on_new_connection();

    QString _server_name;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
};

namespace single_instance {

// A player that has not answered by then is stuck, or busy for longer than a launch may wait.
inline constexpr int HAND_OVER_TIMEOUT_MS = 3000;
// A launch's file list is small; anything longer is not one.
inline constexpr qint64 MAX_MESSAGE_BYTES = 1024 * 1024;

inline const QString PLAY_PAUSE = QStringLiteral("play-pause");
inline const QString NEXT = QStringLiteral("next");
inline const QString PREVIOUS = QStringLiteral("previous");
inline const QString STOP = QStringLiteral("stop");
// What a later launch may ask of the running player besides opening files.
inline const QStringList COMMANDS = {PLAY_PAUSE, NEXT, PREVIOUS, STOP};

// The socket's name: one per user and data folder, so separate libraries run side by side.
QString server_name(const QString& data_folder);

} // namespace single_instance
