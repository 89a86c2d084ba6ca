/*
 * Builds each event as a compact JSON object and appends it to a file that is opened once, in the
 * constructor.
 */
#include "event_log.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

EventLog::EventLog(const QString& path)
    : _file(std::make_unique<QFile>(path))
{
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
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
