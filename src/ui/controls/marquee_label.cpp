/*
 * Draws one line of text shifted left by an offset, and uses a timer to advance that offset while
 * the text is wider than the widget. A new text or a resize puts the offset back to 0 and lets
 * _evaluate start or stop the timer. A tick then either counts down a pause or moves the offset
 * and state on, and paintEvent draws from the result.
 */
#include "ui/controls/marquee_label.h"

#include "ui/controls/painted_controls.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace {

constexpr int HEIGHT_PADDING_PX = 2;

} // namespace

MarqueeLabel::MarqueeLabel(const QColor& color, bool bold, int point_size, QWidget* parent)
    : QWidget(parent)
    , _font(painted_controls::ui_font(point_size, bold))
    , _color(color)
{
    setMinimumHeight(QFontMetrics(_font).height() + HEIGHT_PADDING_PX);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _timer.setInterval(TICK_INTERVAL_MS);
    connect(&_timer, &QTimer::timeout, this, &MarqueeLabel::tick);
}

void MarqueeLabel::setText(const QString& text)
{
    const QString new_text = text.isNull() ? QString(QLatin1String("")) : text;
    if (new_text == _text)
        return;
    _text = new_text;
    _offset = 0;
    _state = State::pause_start;
    _pause_remaining = START_PAUSE_TICKS;
    update();
    _evaluate();
}

void MarqueeLabel::tick()
{
    // A 200 px text in a 150 px widget gives 200 - 150 + 4 = 54, so the text comes to rest with
    // its end 4 px inside the right edge.
    const int max_offset = std::max(0, _text_width() - width() + END_OVERSHOOT_PX);
    if (max_offset == 0) {
        _timer.stop();
        return;
    }
    if (_pause_remaining > 0) {
        --_pause_remaining;
        return;
    }
    if (_state == State::pause_end) {
        _offset = 0;
        _state = State::pause_start;
        _pause_remaining = START_PAUSE_TICKS;
    } else {
        _state = State::scrolling;
        ++_offset;
        if (_offset >= max_offset) {
            _offset = max_offset;
            _state = State::pause_end;
            _pause_remaining = END_PAUSE_TICKS;
        }
    }
    update();
}

void MarqueeLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(_font);
    painter.setPen(_color);
    const QRect text_rect(-_offset, 0, _text_width() + width() + END_OVERSHOOT_PX, height());
    painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _text);
}

void MarqueeLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _offset = 0;
    _evaluate();
}

void MarqueeLabel::_evaluate()
{
    if (_text_width() > width()) {
        // Starting a running timer again would restart its interval, so a stream of resize events
        // could keep putting off the next tick.
        if (!_timer.isActive())
            _timer.start();
        return;
    }
    _timer.stop();
    _offset = 0;
    update();
}

int MarqueeLabel::_text_width() const
{
    return QFontMetrics(_font).horizontalAdvance(_text);
}
