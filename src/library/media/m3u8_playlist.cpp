#include "library/media/m3u8_playlist.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace m3u8_playlist {

namespace {

const QString LINE_END = QStringLiteral("\n");
const QString UNKNOWN_DURATION = QStringLiteral("-1");
const QChar BYTE_ORDER_MARK(0xFEFF);
const QString FILE_URL_PREFIX = QStringLiteral("file:");

QString folder_of(const QString& playlist_path)
{
    return QFileInfo(playlist_path).absolutePath();
}

// A name must stay on its one line: line breaks in tags become spaces.
QString one_line(const QString& text)
{
    static const QRegularExpression line_breaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]+"));
    QString flat = text;
    return flat.replace(line_breaks, QStringLiteral(" "));
}

// Whether a path line starting this way would be read as something else: a comment, a URL, or
// (by its blanks) an empty line.
bool needs_dot_prefix(const QString& relative)
{
    return relative.startsWith(QLatin1Char('#')) ||
           relative.startsWith(FILE_URL_PREFIX, Qt::CaseInsensitive) ||
           relative.trimmed().isEmpty() || relative.front().isSpace();
}

QString written_path(const QString& path, const QDir& folder)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString relative = folder.relativeFilePath(absolute);
    const bool below = !QDir::isAbsolutePath(relative) && relative != QStringLiteral("..") &&
                       !relative.startsWith(QStringLiteral("../"));
    if (!below)
        return QDir::toNativeSeparators(absolute);
    if (needs_dot_prefix(relative))
        relative.prepend(QStringLiteral("./"));
    return QDir::toNativeSeparators(relative);
}

// "#EXTINF:123,Artist - Title" as its length and name.
void read_extinf(const QString& line, Entry& entry)
{
    const QString rest = line.mid(EXTINF.size());
    const qsizetype comma = rest.indexOf(QLatin1Char(','));
    const QString length = (comma < 0 ? rest : rest.left(comma)).trimmed();
    // Attributes (key="value") may follow the length before the comma.
    bool ok = false;
    const qint64 seconds = length.section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
    entry.duration_seconds = ok && seconds >= 0 ? std::optional(seconds) : std::nullopt;
    if (comma >= 0 && !rest.mid(comma + 1).trimmed().isEmpty())
        entry.name = rest.mid(comma + 1).trimmed();
}

// Whether a playlist line names a path from the root. QDir's own test would take a name that
// starts with ':' for one of Qt's resources.
bool is_absolute(const QString& path)
{
#ifdef Q_OS_WIN
    const bool drive = path.size() >= 3 && path[0].isLetter() && path[1] == QLatin1Char(':') &&
                       path[2] == QLatin1Char('/');
    return drive || path.startsWith(QLatin1Char('/'));
#else
    return path.startsWith(QLatin1Char('/'));
#endif
}

QString resolved_path(const QString& line, const QDir& folder)
{
    QString path = line;
    if (path.startsWith(FILE_URL_PREFIX, Qt::CaseInsensitive))
        path = QUrl(path).toLocalFile();
    path = QDir::fromNativeSeparators(path);
    if (!is_absolute(path))
        path = folder.path() + QLatin1Char('/') + path;
    return QDir::cleanPath(path);
}

} // namespace

Written write(const QList<Entry>& entries, const QString& playlist_path)
{
    const QDir folder(folder_of(playlist_path));
    Written written;
    QString text = HEADER + LINE_END;
    for (const Entry& entry : entries) {
        if (entry.path.contains(QLatin1Char('\n')) || entry.path.contains(QLatin1Char('\r'))) {
            written.skipped.append(entry.path);
            continue;
        }
        const QString length =
            entry.duration_seconds ? QString::number(*entry.duration_seconds) : UNKNOWN_DURATION;
        text +=
            EXTINF + length + QLatin1Char(',') + one_line(shown_name(entry)).trimmed() + LINE_END;
        text += written_path(entry.path, folder) + LINE_END;
    }
    written.text = text.toUtf8();
    return written;
}

QList<Entry> read(const QByteArray& text, const QString& playlist_path)
{
    const QDir folder(folder_of(playlist_path));
    QString contents = QString::fromUtf8(text);
    if (contents.startsWith(BYTE_ORDER_MARK))
        contents.remove(0, 1);
    QList<Entry> entries;
    Entry pending;
    for (QString line : contents.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Blanks around a path are part of a file's name; only a blank line is nothing.
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (trimmed.startsWith(QLatin1Char('#'))) {
            if (trimmed.startsWith(EXTINF, Qt::CaseInsensitive))
                read_extinf(trimmed, pending);
            continue;
        }
        pending.path = resolved_path(line, folder);
        entries.append(pending);
        pending = Entry{};
    }
    return entries;
}

QString shown_name(const Entry& entry)
{
    if (entry.name && !entry.name->trimmed().isEmpty())
        return entry.name->trimmed();
    return QFileInfo(entry.path).fileName();
}

} // namespace m3u8_playlist
