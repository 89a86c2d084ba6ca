#include "event_log.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor to write to instead of opening `path`, when the path is not a regular file:
// standard output when it names that (/dev/stdout, whatever it is), standard error otherwise.
// Under systemd, standard output is a socket to the journal, which cannot be opened by name.
std::optional<int> standard_stream_for(const QString& path)
{
    struct stat named {};
    if (::stat(QFile::encodeName(path).constData(), &named) != 0 || S_ISREG(named.st_mode))
        return std::nullopt;
    struct stat output {};
    if (::fstat(STDOUT_FILENO, &output) == 0 && output.st_dev == named.st_dev &&
        output.st_ino == named.st_ino)
        return STDOUT_FILENO;
    return STDERR_FILENO;
}

} // namespace

EventLog::EventLog(const QString& path)
    : _file(std::make_unique<QFile>(path))
{
    const std::optional<int> stream = standard_stream_for(path);
    // A stream cannot seek, so it is not opened for appending (which would seek to its end).
    const bool opened =
        stream ? _file->open(*stream, QIODevice::WriteOnly | QIODevice::Text,
                             QFileDevice::DontCloseHandle)
               : _file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    if (!opened)
        throw std::runtime_error("Cannot open the log file " + path.toStdString() + ": " +
                                 _file->errorString().toStdString());
}

void EventLog::write(const QString& event, std::initializer_list<Field> fields)
{
    if (!_file)
        return;
    QJsonObject line{
        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("event"), event},
    };
    // insert replaces a key that is already there, so a field named "time" or "event" would
    // overwrite the value set above.
    for (const auto& [name, value] : fields)
        line.insert(name, value);
    _file->write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    // Each line reaches the file at once, so a crash or a kill loses nothing already logged.
    _file->flush();
}
