#include "single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace {

const QString LOCK_FILE_NAME = QStringLiteral("instance.lock");
constexpr int CONNECT_RETRY_MS = 100;

const QString FILES_KEY = QStringLiteral("files");
const QString COMMANDS_KEY = QStringLiteral("commands");

QByteArray encode(const QStringList& files, const QStringList& commands)
{
    const QJsonObject message{{FILES_KEY, QJsonArray::fromStringList(files)},
                              {COMMANDS_KEY, QJsonArray::fromStringList(commands)}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

QStringList strings(const QJsonValue& list)
{
    QStringList values;
    for (const QJsonValue& value : list.toArray()) {
        if (value.isString() && !value.toString().isEmpty())
            values << value.toString();
    }
    return values;
}

} // namespace

SingleInstance::SingleInstance(const QString& data_folder, QObject* parent)
    : QObject(parent)
    , _server_name(single_instance::server_name(data_folder))
    , _lock(std::make_unique<QLockFile>(QDir(data_folder).filePath(LOCK_FILE_NAME)))
{
    // Held for the whole run; a lock left by a process that died is taken over.
    _lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    release();
}

bool SingleInstance::claim()
{
    if (!_lock->tryLock(0))
        return false;
    _server = new QLocalServer(this);
    // Only this user's own processes may hand anything over.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left behind by a crashed run would make listening fail; the lock proves no
    // player owns it any more.
    QLocalServer::removeServer(_server_name);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_on_new_connection);
    // Without the socket this player still runs; later launches then find no one to hand to.
    _server->listen(_server_name);
    return true;
}

void SingleInstance::release()
{
    if (!_server)
        return;
    // Closing a listening server removes its socket file.
    _server->close();
    delete _server;
    _server = nullptr;
    _lock->unlock();
}

bool SingleInstance::hand_over(const QStringList& files, const QStringList& commands)
{
    const QDeadlineTimer deadline(single_instance::HAND_OVER_TIMEOUT_MS);
    QLocalSocket socket;
    // The running player may hold the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(_server_name);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(CONNECT_RETRY_MS);
    }
    socket.write(encode(files, commands));
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    // The answer says the message was taken; the running player then closes.
    return socket.waitForReadyRead(int(deadline.remainingTime())) && socket.read(1) == "1";
}

void SingleInstance::_on_new_connection()
{
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > single_instance::MAX_MESSAGE_BYTES)
                    socket->abort();
                return;
            }
            const QJsonObject message = QJsonDocument::fromJson(socket->readLine()).object();
            const QStringList files = strings(message.value(FILES_KEY));
            QStringList commands = strings(message.value(COMMANDS_KEY));
            // A launch from a newer or older release may know commands this one does not.
            commands.removeIf([](const QString& command) {
                return !single_instance::COMMANDS.contains(command);
            });
            socket->write("1");
            socket->disconnectFromServer();
            // A launch with nothing but commands leaves the window where it is.
            if (!files.isEmpty() || commands.isEmpty())
                emit activationRequested(files);
            for (const QString& command : commands)
                emit commandRequested(command);
        });
    }
}

namespace single_instance {

QString server_name(const QString& data_folder)
{
    const QByteArray identity = qgetenv("USER") + '\n' + QDir(data_folder).absolutePath().toUtf8();
    return QStringLiteral("orvella-music-library-") +
           QString::fromLatin1(
               QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(24));
}

} // namespace single_instance
