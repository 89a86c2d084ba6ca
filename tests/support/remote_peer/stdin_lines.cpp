/*
 * Collects whatever bytes stdin has ready and emits them as whole lines, keeping an unfinished
 * rest for the next read.
 */
#include "stdin_lines.h"

#include <QSocketNotifier>
#include <cerrno>
#include <unistd.h>

namespace {

constexpr std::size_t READ_BYTES = 4096;

} // namespace

StdinLines::StdinLines(QObject* parent)
    : QObject(parent)
    , _notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(_notifier, &QSocketNotifier::activated, this, &StdinLines::_read);
}

void StdinLines::_read()
{
    char buffer[READ_BYTES];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        // At end of input the descriptor stays readable, so the notifier would keep firing.
        _notifier->setEnabled(false);
        if (!_pending.isEmpty())
            emit lineReceived(std::exchange(_pending, QByteArray()));
        emit ended();
        return;
    }
    _pending.append(buffer, count);
    qsizetype end;
    // One read may hold several lines or part of one: "a\nb\nc" emits a and b and keeps c.
    while ((end = _pending.indexOf('\n')) >= 0) {
        const QByteArray line = _pending.left(end);
        _pending.remove(0, end + 1);
        emit lineReceived(line);
    }
}
