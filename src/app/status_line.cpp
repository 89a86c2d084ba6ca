/*
 * Keeps a permanent text and lays passing messages over it, one at a time. A new message is
 * displayed at once unless it is an info message and a fresh error is up; it then waits in a
 * single slot until the error has had its readable time or is dismissed. Two single-shot timers
 * drive this: one ends the message shown, the other brings on the waiting one. A timeout or a
 * click ends a message through dismiss_message, which falls back to the permanent text when
 * nothing waits.
 */
#include "app/status_line.h"

#include "ui/controls/message_timing.h"

#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

const QString STATUS_STYLE = QStringLiteral("color: #888888; font-size: 10px;");
const QString ERROR_STYLE = QStringLiteral("color: #e0a040; font-size: 10px;");

} // namespace

StatusLine::StatusLine(QWidget* parent)
    : QLabel(parent)
    , _message_timer(new QTimer(this))
    , _waiting_timer(new QTimer(this))
{
    // Messages quote file names, peers and servers: never read as markup.
    setTextFormat(Qt::PlainText);
    setStyleSheet(STATUS_STYLE);
    // Coarse timers may fire up to 5 % early, which would cut an error's readable time short.
    for (QTimer* timer : {_message_timer, _waiting_timer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(_message_timer, &QTimer::timeout, this, &StatusLine::dismiss_message);
    connect(_waiting_timer, &QTimer::timeout, this, &StatusLine::_show_waiting);
}

void StatusLine::set_permanent_text(const QString& text)
{
    _permanent_text = text;
    if (!_message)
        setText(_permanent_text);
}

void StatusLine::show_message(const Message& message)
{
    if (message.kind == Kind::Info && _error_still_fresh()) {
        // There is one slot: a second info message arriving meanwhile replaces the first, and the
        // timer restarts with what is left of the error's time.
        _waiting = message;
        _waiting_timer->start(
            std::max(0, message_timing::ERROR_READABLE_MS - int(_shown_since.elapsed())));
        return;
    }
    // A message shown now drops the one still waiting, which would otherwise replace it later
    // although it is older.
    _waiting.reset();
    _waiting_timer->stop();
    _display(message);
}

void StatusLine::dismiss_message()
{
    _message_timer->stop();
    _waiting_timer->stop();
    _message.reset();
    if (_show_waiting())
        return;
    setStyleSheet(STATUS_STYLE);
    setToolTip(QString());
    setCursor(Qt::ArrowCursor);
    setText(_permanent_text);
}

void StatusLine::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    if (!_message || event->button() != Qt::LeftButton)
        return;
    // Copied first: the action may show a new message.
    const std::function<void()> action = _message->on_click;
    _waiting.reset(); // the user has seen the line and acted on it
    dismiss_message();
    if (action)
        action();
}

void StatusLine::_display(const Message& message)
{
    _message = message;
    _shown_since.start();
    setStyleSheet(message.kind == Kind::Error ? ERROR_STYLE : STATUS_STYLE);
    setToolTip(message.tool_tip);
    setCursor(message.on_click ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setText(message.text);
    // An error's own timeout can lengthen the readable time but not shorten it; 0 stays 0, so the
    // timer is stopped below.
    const int timeout = message.kind == Kind::Error && message.timeout_ms > 0
                            ? std::max(message.timeout_ms, message_timing::ERROR_READABLE_MS)
                            : message.timeout_ms;
    if (timeout > 0)
        _message_timer->start(timeout);
    else
        _message_timer->stop();
}

bool StatusLine::_show_waiting()
{
    if (!_waiting)
        return false;
    // The slot is emptied before the display, so a waiting message is shown once, whether a timer
    // or a dismissal gets here first.
    const Message next = *std::exchange(_waiting, std::nullopt);
    _display(next);
    return true;
}

bool StatusLine::_error_still_fresh() const
{
    return _message && _message->kind == Kind::Error &&
           _shown_since.elapsed() < message_timing::ERROR_READABLE_MS;
}
