// The peer's command lines, read from stdin without blocking the event loop: the controller's
// queued signals keep arriving while no command comes. Linux only, like the tests that run it.
#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

class StdinLines : public QObject {
    Q_OBJECT

public:
    explicit StdinLines(QObject* parent = nullptr);

signals:
    // One line, without its newline.
    void lineReceived(const QByteArray& line);
    // The other end closed stdin (the driver went away); a last unterminated line came before.
    void ended();

private:
    void _read();

    QSocketNotifier* _notifier;
    QByteArray _pending;
};
