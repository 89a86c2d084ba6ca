// A one-line text that scrolls sideways when it is wider than its place: it rests at the start,
// creeps left one pixel per tick until its end shows, rests there, then jumps back. A text that
// fits stands still and costs no timer.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>

class MarqueeLabel : public QWidget {
    Q_OBJECT

public:
    enum class State { idle, pause_start, scrolling, pause_end };

    static constexpr int TICK_INTERVAL_MS = 40;
    static constexpr int START_PAUSE_TICKS = 15; // 600 ms
    static constexpr int END_PAUSE_TICKS = 20;   // 800 ms
    static constexpr int END_OVERSHOOT_PX = 4;
    static constexpr int DEFAULT_POINT_SIZE = 10;
    inline static const QColor DEFAULT_COLOR = QColor(0xdd, 0xdd, 0xdd);

    explicit MarqueeLabel(const QColor& color = DEFAULT_COLOR, bool bold = false,
                          int point_size = DEFAULT_POINT_SIZE, QWidget* parent = nullptr);

    // A null text counts as empty; the text shown now changes nothing.
    void setText(const QString& text);
    QString text() const { return _text; }

    int offset() const { return _offset; }
    State state() const { return _state; }
    bool is_scrolling() const { return _timer.isActive(); }

    // One step of the scroll; the timer runs it every TICK_INTERVAL_MS while the text overflows.
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _evaluate();
    int _text_width() const;

    QString _text;
    int _offset = 0;
    State _state = State::idle;
    int _pause_remaining = 0;
    QFont _font;
    QColor _color;
    QTimer _timer;
};
