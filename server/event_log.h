// The server's log: one JSON object per line with the time, the event and the device UUIDs or
// address it concerns. Tokens, TURN secrets and credentials are never passed in, so they can
// never be written out; pairing codes are left out too while they can still be redeemed.
#pragma once

#include <QFile>
#include <QString>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

class EventLog {
public:
    // No file: events go nowhere.
    EventLog() = default;
    // Appends to `path`, creating it; throws std::runtime_error when it cannot be opened. A path
    // that exists and is not a regular file stands for standard output when it is that and for
    // standard error otherwise (see the usage text).
    explicit EventLog(const QString& path);

    using Field = std::pair<QString, QString>;
    void write(const QString& event, std::initializer_list<Field> fields = {});

private:
    std::unique_ptr<QFile> _file;
};
