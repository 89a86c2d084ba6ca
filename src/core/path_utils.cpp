/*
 * Path helpers in two kinds: pure text functions that split and join paths without touching the
 * disk, and queries that ask the system, written once for Windows with Qt's classes and once for
 * other systems with direct calls. Most of the queries fold any failure into an absent result. The
 * POSIX exists_or_throw keeps absence and failure apart, and rename_no_replace turns the result
 * round: absent means success and a text is the error. The POSIX calls take paths through
 * QFile::encodeName, which gives the bytes the file system expects.
 */
#include "core/path_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <QDateTime>
#include <QStorageInfo>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace path_utils {

namespace {

qsizetype last_separator(const QString& path)
{
#ifdef Q_OS_WIN
    // Windows accepts both separators, even mixed in one path, so the later of the two counts.
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    return path.lastIndexOf(QLatin1Char('/'));
#endif
}

#ifndef Q_OS_WIN
QString system_message(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
#endif

} // namespace

QString file_name(const QString& path)
{
    // Without a separator the index is -1, so mid(0) gives the whole text; a path ending in a
    // separator gives an empty name.
    return path.mid(last_separator(path) + 1);
}

QString folder_of(const QString& path)
{
    const qsizetype sep = last_separator(path);
    if (sep < 0)
        return QString();
    // An entry directly under the root keeps the separator: "/a" gives "/", not an empty folder.
    if (sep == 0)
        return path.left(1);
    return path.left(sep);
}

std::pair<QString, QString> split_extension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {name, QString()};
    // A dot splits the name only if something other than a dot stands before it: "..mp3" stays
    // whole, while "..a.mp3" gives "..a" and ".mp3".
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.'))
            return {name.left(dot), name.mid(dot)};
    }
    return {name, QString()};
}

QString join(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    // Both forms are tested because Qt paths use "/" on Windows too, where the native separator is
    // a backslash.
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator()))
        return folder + name;
    return folder + QDir::separator() + name;
}

#ifdef Q_OS_WIN

std::optional<FileStatus> file_status(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    return FileStatus{info.size(), info.lastModified().toMSecsSinceEpoch() / 1000.0};
}

bool entry_exists(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, hence the second test.
    return info.exists() || info.isSymLink();
}

bool exists_or_throw(const QString& path)
{
    return QFileInfo::exists(path);
}

std::optional<QString> device_of(const QString& path)
{
    const QStorageInfo storage(path);
    if (!storage.isValid())
        return std::nullopt;
    return QString::fromUtf8(storage.device());
}

std::optional<QString> rename_no_replace(const QString& from, const QString& to)
{
    // Without a replace flag, the move fails when the target exists.
    QFile file(from);
    if (file.rename(to))
        return std::nullopt;
    return file.errorString();
}

#else

std::optional<FileStatus> file_status(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // Seconds and nanoseconds are joined into one number: 10 s and 500000000 ns give 10.5.
    return FileStatus{static_cast<qint64>(st.st_size),
                      static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9};
}

bool entry_exists(const QString& path)
{
    struct stat st {};
    // lstat looks at the link itself, so a dangling link still counts as an entry.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool exists_or_throw(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return true;
    // Copied at once, since later calls may overwrite errno before the message is built.
    const int err = errno;
    // These errors prove that the path leads to no entry: a missing component, a file used as a
    // folder, a loop of links or a name too long. Anything else, such as EACCES, leaves the
    // question open and throws.
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG)
        return false;
    throw StatusError(QStringLiteral("%1: %2").arg(system_message(err), path).toStdString());
}

std::optional<QString> device_of(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return QString::number(static_cast<quint64>(st.st_dev));
}

std::optional<QString> rename_no_replace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // The kernel tests for the target and renames in one step, so no other process can create the
    // target in between.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return std::nullopt;
    // EINVAL and ENOSYS mean that the flag or the call is not supported here, which is worth
    // another way; any other error, EEXIST included, is the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return system_message(errno);
    // The file system cannot refuse replacing by itself: a hard link cannot replace either.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return std::nullopt;
    }
    // Only errors that can mean hard links are unavailable go on from here; an existing target
    // gives EEXIST and is reported.
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        return system_message(errno);
    if (entry_exists(to))
        return system_message(EEXIST);
    if (::rename(source.constData(), target.constData()) == 0)
        return std::nullopt;
    return system_message(errno);
}

#endif

} // namespace path_utils
