/*
 * Appends each event as one line to a log file that is opened and closed again for each write.
 * log() escapes and stamps the text, then under the mutex tests whether the line still fits, lets
 * _rotate() shift the backups if it does not, and hands the line to _write(). Failures are
 * reported on standard error instead of being returned to the caller.
 */
#include "library/store/pairing_audit_logger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <cstdio>

namespace {

constexpr char TIME_FORMAT[] = "yyyy-MM-dd HH:mm:ss,zzz";
#ifdef Q_OS_WIN
constexpr char LINE_ENDING[] = "\r\n";
#else
constexpr char LINE_ENDING[] = "\n";
#endif

void report(const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(PairingAuditLogger::NAME), qPrintable(message));
}

QString backup_path(const QString& path, int number)
{
    return path + QLatin1Char('.') + QString::number(number);
}

} // namespace

PairingAuditLogger::PairingAuditLogger(const QString& log_path)
    : _path(log_path)
{}

void PairingAuditLogger::log(Level level, const QString& text)
{
    if (level < Level::Info)
        return;
    // Texts quote names that peers choose: a line break in one must not forge a line of its own.
    QString one_line = text;
    one_line.replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
    // The line ending is added by hand because _write() opens the file without text mode, so Qt
    // translates nothing.
    const QByteArray line = (QDateTime::currentDateTime().toString(QLatin1String(TIME_FORMAT)) +
                             QLatin1Char(' ') + one_line)
                                .toUtf8() +
                            LINE_ENDING;
    QMutexLocker lock(&_mutex);
    const qint64 current = QFileInfo(_path).size();
    // With 999,950 bytes in the file, a 50-byte line reaches the limit and rotates first. A
    // missing or empty file has size 0 and is not rotated, however long the line.
    if (current > 0 && current + line.size() >= MAX_BYTES && !_rotate())
        return;
    _write(line);
}

bool PairingAuditLogger::_rotate()
{
    const QString oldest = backup_path(_path, BACKUP_COUNT);
    if (QFileInfo::exists(oldest) && !QFile::remove(oldest)) {
        report(QStringLiteral("could not remove %1; the line is dropped").arg(oldest));
        return false;
    }
    // Highest number first, because QFile::rename() refuses an existing target: .2 has to move
    // away before .1 can take its name.
    for (int number = BACKUP_COUNT - 1; number >= 0; --number) {
        const QString from = number == 0 ? _path : backup_path(_path, number);
        if (QFileInfo::exists(from) && !QFile::rename(from, backup_path(_path, number + 1))) {
            report(QStringLiteral("could not rotate %1; the line is dropped").arg(from));
            return false;
        }
    }
    return true;
}

void PairingAuditLogger::_write(const QByteArray& line)
{
    QFile file(_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        report(QStringLiteral("could not open %1: %2; the line is dropped")
                   .arg(_path, file.errorString()));
        return;
    }
    // QFile buffers what it is given, so a full disk may show only at the flush.
    if (file.write(line) != line.size() || !file.flush())
        report(QStringLiteral("could not write %1: %2").arg(_path, file.errorString()));
}
