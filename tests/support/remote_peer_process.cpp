/*
 * Runs the peer program as a child process and talks to it in JSON lines: commands go to its
 * stdin, events come back on its stdout. Complete lines are parsed into one queue, and a wait
 * takes the oldest event of the wanted name from it, so a test may await events in another order
 * than they came. The queue is filled only inside wait_for(), which start() and paired_devices()
 * also go through. The device UUID and public key are empty until start() has seen the STARTED
 * event.
 */
#include "support/remote_peer_process.h"

#include "library/store/database.h"
#include "support/remote_peer/peer_protocol.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

using namespace peer_protocol;

namespace {

const char* const LOCAL_APP_DATA = "LOCALAPPDATA";

} // namespace

RemotePeerProcess::RemotePeerProcess(const QString& signaling_url)
    : RemotePeerProcess(signaling_url, Options{})
{}

RemotePeerProcess::RemotePeerProcess(const QString& signaling_url, Options options)
    : _signaling_url(signaling_url)
    , _options(std::move(options))
{
    // Its complaints show up in the test's own output.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

RemotePeerProcess::~RemotePeerProcess()
{
    // Runs before the members are destroyed, so the program has ended before _root deletes the
    // folder it works in.
    if (is_running())
        stop();
}

bool RemotePeerProcess::start()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(LOCAL_APP_DATA), _root.path());
    _process.setProcessEnvironment(environment);
    QStringList arguments;
    if (!_options.extra_ca_file.isEmpty())
        arguments << QStringLiteral("--ca-file") << _options.extra_ca_file;
    if (_options.quick_timings)
        arguments << QStringLiteral("--quick-timings");
    arguments << _signaling_url;
    _process.start(QStringLiteral(ORVELLA_REMOTE_PEER), arguments);
    if (!_process.waitForStarted())
        return false;
    // waitForStarted() only tells that the process exists; this event tells that the program is
    // ready for commands.
    const std::optional<QJsonObject> started = wait_for(event::STARTED);
    if (!started)
        return false;
    _device_uuid = started->value(field::DEVICE_UUID).toString();
    _public_key = started->value(field::PUBLIC_KEY).toString();
    return !_device_uuid.isEmpty();
}

QString RemotePeerProcess::data_dir() const
{
    return _root.filePath(database::APP_NAME);
}

void RemotePeerProcess::send(const QString& command, QJsonObject arguments)
{
    arguments.insert(field::CMD, command);
    // Compact output holds no line breaks, so one command stays one line.
    send_line(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
}

void RemotePeerProcess::send_line(const QByteArray& line)
{
    _process.write(line + '\n');
}

std::optional<QJsonObject> RemotePeerProcess::wait_for(const QString& event,
                                                       std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    for (;;) {
        // Read before the checks below: an event that came just before the program ended is still
        // found, and a limit of 0 still looks at what has arrived.
        _read_events();
        if (std::optional<QJsonObject> found = _take(event))
            return found;
        if (deadline.hasExpired() || !is_running())
            return std::nullopt;
        // The signals are emitted only while an event loop runs, so none is lost between the
        // checks and exec(). The connections end with this local loop.
        QEventLoop loop;
        QTimer expiry;
        expiry.setSingleShot(true);
        QObject::connect(&expiry, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QObject::connect(&_process, &QProcess::finished, &loop, &QEventLoop::quit);
        expiry.start(int(deadline.remainingTime()));
        loop.exec();
    }
}

void RemotePeerProcess::close_input()
{
    _input_closed = true;
    _process.closeWriteChannel();
}

std::optional<QJsonArray> RemotePeerProcess::paired_devices()
{
    send(command::PAIRED_DEVICES);
    const std::optional<QJsonObject> answer = wait_for(event::PAIRED_DEVICES);
    if (!answer)
        return std::nullopt;
    return answer->value(field::DEVICES).toArray();
}

bool RemotePeerProcess::stop(std::chrono::milliseconds grace)
{
    if (!is_running())
        return _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
    if (!_input_closed) {
        // The order matters: closing the channel still lets bytes already written go out, but
        // nothing can be sent after it.
        send(command::QUIT);
        close_input();
    }
    if (_process.waitForFinished(int(grace.count())))
        return _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
    _process.kill();
    _process.waitForFinished();
    return false;
}

void RemotePeerProcess::_read_events()
{
    // A line that has only partly arrived stays in the process's buffer until its newline comes.
    while (_process.canReadLine()) {
        const QJsonDocument line = QJsonDocument::fromJson(_process.readLine());
        if (line.isObject())
            _events.append(line.object());
    }
}

std::optional<QJsonObject> RemotePeerProcess::_take(const QString& event)
{
    for (qsizetype i = 0; i < _events.size(); ++i)
        if (_events[i].value(field::EVENT).toString() == event)
            return _events.takeAt(i);
    return std::nullopt;
}
