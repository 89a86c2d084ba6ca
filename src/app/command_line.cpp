#include "command_line.h"

#include "app/single_instance.h"
#include "app/version.h"
#include "library/media/scanner.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace command_line {

namespace {

constexpr int USAGE_EXIT_CODE = 2;
const QString PROGRAM_NAME = QStringLiteral("orvella-music-library");

struct Command {
    QString name;
    QString description;
};

const QList<Command>& commands()
{
    static const QList<Command> list = {
        {single_instance::PLAY_PAUSE, QStringLiteral("Play or pause the running player.")},
        {single_instance::NEXT, QStringLiteral("Skip to the next track in the running player.")},
        {single_instance::PREVIOUS,
         QStringLiteral("Go back to the previous track in the running player.")},
        {single_instance::STOP, QStringLiteral("Stop playback in the running player.")},
    };
    return list;
}

// A URI starts with its scheme and "://"; a path never does (a Windows drive letter is one
// character, which no scheme is).
bool is_uri(const QString& argument)
{
    const QUrl url(argument);
    return url.isValid() && url.scheme().size() > 1 &&
           argument.startsWith(url.scheme() + QStringLiteral("://"), Qt::CaseInsensitive);
}

QString to_file(const QString& argument)
{
    if (is_uri(argument)) {
        const QUrl url(argument);
        return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : argument;
    }
    return QFileInfo(argument).absoluteFilePath();
}

// The parser names the program after the running application, which does not exist yet when
// the help is asked for before the window's start.
QString help_text(const QCommandLineParser& parser)
{
    QString text = parser.helpText();
    text.replace(QStringLiteral("<executable_name>"), PROGRAM_NAME);
    return text;
}

} // namespace

Parsed parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Orvella Music Library: browse, play and tag "
                                                    "your music library."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    for (const Command& command : commands())
        parser.addOption(QCommandLineOption(command.name, command.description));
    parser.addPositionalArgument(
        QStringLiteral("files"),
        QStringLiteral("Audio files or file:// URIs to add to the queue of the player."),
        QStringLiteral("[files...]"));

    Parsed parsed;
    if (!parser.parse(arguments)) {
        parsed.exit_code = USAGE_EXIT_CODE;
        parsed.output = parser.errorText() + QLatin1Char('\n') + help_text(parser);
        parsed.output_is_error = true;
        return parsed;
    }
    // "--help-all" would add Qt's own options, which only the application object knows; the
    // program's own are what a user asks for.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        parsed.output = help_text(parser);
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.output = QStringLiteral("Orvella Music Library %1\n").arg(version::VERSION);
        return parsed;
    }
    Request request;
    // In the order given on the line, so "--next --next" skips twice.
    for (const QString& name : parser.optionNames()) {
        if (single_instance::COMMANDS.contains(name))
            request.commands << name;
    }
    for (const QString& argument : parser.positionalArguments()) {
        if (!argument.isEmpty())
            request.files << to_file(argument);
    }
    parsed.request = request;
    return parsed;
}

QStringList clearly_unplayable(const QStringList& files)
{
    QStringList unplayable;
    for (const QString& file : files) {
        if (!QFileInfo(file).isFile() || !scanner::has_supported_extension(file))
            unplayable << file;
    }
    return unplayable;
}

} // namespace command_line
