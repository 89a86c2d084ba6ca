// The pairing audit log: who paired, connected and was refused. One line per event,
// "YYYY-MM-DD HH:MM:SS,mmm <text>", UTF-8, written whole under the logger's lock. Before a line
// that would bring pairing.log to MAX_BYTES or more, the file rotates: .3 is dropped, .2 becomes
// .3, .1 becomes .2 and pairing.log becomes .1. The process's one logger comes from
// database::get_pairing_audit_logger(); a logger on another file serves tests.
#pragma once

#include <QMutex>
#include <QString>

class PairingAuditLogger {
public:
    enum class Level { Debug, Info, Warning, Error, Critical };

    static inline const QString NAME = QStringLiteral("pairing_audit");
    static constexpr qint64 MAX_BYTES = 1'000'000;
    static constexpr int BACKUP_COUNT = 3;

    explicit PairingAuditLogger(const QString& log_path);
    PairingAuditLogger(const PairingAuditLogger&) = delete;
    PairingAuditLogger& operator=(const PairingAuditLogger&) = delete;

    QString name() const { return NAME; }
    QString path() const { return _path; }

    // Writes `text` as one line when `level` is INFO or above. A line that cannot be written is
    // reported on standard error and dropped.
    void log(Level level, const QString& text);
    void info(const QString& text) { log(Level::Info, text); }
    void warning(const QString& text) { log(Level::Warning, text); }
    void error(const QString& text) { log(Level::Error, text); }

private:
    bool _rotate();
    void _write(const QByteArray& line);

    const QString _path;
    QMutex _mutex;
};
