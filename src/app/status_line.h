// The window's status line: the statistics of the rows shown, with passing messages on top of
// them. A message ends only by its own timer, by a newer message or by a click on it, so a
// statistics refresh (which follows every table reload) never cuts one short; an error stays at
// least message_timing::ERROR_READABLE_MS even when something less important follows it. A
// message may carry an action that a click on it runs (a list one click away).
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <functional>
#include <optional>

class QTimer;

class StatusLine : public QLabel {
    Q_OBJECT

public:
    enum class Kind { Info, Error };

    struct Message {
        QString text;
        // 0 keeps the message until a newer one or a click.
        int timeout_ms = 0;
        Kind kind = Kind::Info;
        // Run by a click on the message, which also ends it.
        std::function<void()> on_click = {};
        QString tool_tip = {};
    };

    explicit StatusLine(QWidget* parent = nullptr);

    // The statistics text; shown at once only while no message is up.
    void set_permanent_text(const QString& text);
    const QString& permanent_text() const { return _permanent_text; }

    void show_message(const Message& message);
    // Ends the message shown (and brings on one that waited for it).
    void dismiss_message();
    bool is_showing_message() const { return _message.has_value(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _display(const Message& message);
    bool _show_waiting();
    bool _error_still_fresh() const;

    QString _permanent_text;
    std::optional<Message> _message;
    // An info message that arrived while an error was still fresh.
    std::optional<Message> _waiting;
    QElapsedTimer _shown_since;
    QTimer* _message_timer;
    QTimer* _waiting_timer;
};
