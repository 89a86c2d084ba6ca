#include "single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace {

const QString LOCK_FILE_NAME = QStringLiteral("instance.lock");
constexpr int CONNECT_RETRY_MS = 100;

QByteArray encode(const QStringList& files)
{
    return QJsonDocument(QJsonArray::fromStringList(files)).toJson(QJsonDocument::Compact) + '\n';
}

QStringList decode(const QByteArray& line)
{
    QStringList files;
    for (const QJsonValue& value : QJsonDocument::fromJson(line).array()) {
        if (value.isString())
            files << value.toString();
    }
    return files;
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

SingleInstance::~SingleInstance() = default;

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

bool SingleInstance::hand_over(const QStringList& files)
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
    socket.write(encode(files));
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
            const QStringList files = single_instance::file_arguments(decode(socket->readLine()));
            socket->write("1");
            socket->disconnectFromServer();
            emit activationRequested(files);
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

QStringList file_arguments(const QStringList& arguments)
{
    QStringList files;
    for (const QString& argument : arguments) {
        const QFileInfo info(argument);
        if (!argument.isEmpty() && info.isFile())
            files << info.absoluteFilePath();
    }
    return files;
}

} // namespace single_instance
