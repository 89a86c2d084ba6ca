// The program's command line: the files and file:// URIs to open, the commands for a player that
// already runs, and the options that only print something.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace command_line {

inline const QString NOT_PLAYABLE_MESSAGE = QStringLiteral("Not a playable audio file: %1");

struct Request {
    // In the order given: local paths made absolute, file:// URIs as their local paths, and any
    // other URI as given (the window refuses it with the rest of what it cannot play).
    QStringList files;
    QStringList commands; // single_instance::COMMANDS, in the order given
};

struct Parsed {
    std::optional<Request> request; // absent when the process ends at once
    int exit_code = 0;
    QString output; // printed before the process ends: the help, the version or the error
    bool output_is_error = false;
};

// `arguments` start with the program's own name. Options of Qt's own (-platform, -style) are
// refused: the application object takes them out before the program parses its line.
Parsed parse(const QStringList& arguments);

// The files of a launch that a cheap look shows cannot be played: missing, not a file, not a
// local file or not of a format the library reads.
QStringList clearly_unplayable(const QStringList& files);

} // namespace command_line
