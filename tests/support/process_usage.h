// What this process holds, read from /proc (Linux): open descriptors, threads and resident
// memory; and a probe of how long the thread that runs it is kept from its event loop.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>

namespace process_usage {

inline int entries_of(const QString& folder)
{
    return int(
        QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

inline int open_descriptors()
{
    return entries_of(QStringLiteral("/proc/self/fd"));
}

inline int running_threads()
{
    return entries_of(QStringLiteral("/proc/self/task"));
}

inline qint64 resident_bytes()
{
    constexpr qint64 PAGE_BYTES = 4096;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * PAGE_BYTES : 0;
}

// The three at the moment it is made.
struct Usage {
    int descriptors = open_descriptors();
    int threads = running_threads();
    qint64 resident = resident_bytes();
};

// A timer on the thread that makes it, measuring how late each of its ticks comes: the longest
// time that thread's event loop was kept from running.
class StallProbe {
public:
    static constexpr int TICK_MS = 4;

    StallProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(TICK_MS);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            _longest_ms = std::max(_longest_ms, _clock.restart() - TICK_MS);
        });
    }
    void start()
    {
        _longest_ms = 0;
        _clock.start();
        _timer.start();
    }
    void stop() { _timer.stop(); }
    qint64 longest_ms() const { return _longest_ms; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _longest_ms = 0;
};

} // namespace process_usage
