/*
 * Paints a square button whose picture depends on its kind. Each repaint looks up the drawing
 * function for the current kind, wraps the painter, the button's size and the current colour in a
 * short-lived helper, and lets the function draw through it. The drawing functions keep no state
 * of their own but share the painter's pen and brush, so the order of their calls matters. Changes
 * of kind or hover only store the new value and request a repaint, and the colour is worked out
 * afresh each time.
 */
#include "ui/controls/icon_button.h"

#include "ui/controls/painted_controls.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace {

// Every glyph is laid out in fractions of the button: f(x, y) is the point at x·w, y·h.
class Glyph {
public:
    Glyph(QPainter& painter, double w, double h, const QColor& color)
        : _painter(painter)
        , _w(w)
        , _h(h)
        , _color(color)
    {}

    // Only scales and adds no origin, so the result serves as an offset between points too, as
    // draw_repeat uses it.
    QPointF f(double x, double y) const { return {x * _w, y * _h}; }
    QRectF rect(double x, double y, double rw, double rh) const
    {
        return {x * _w, y * _h, rw * _w, rh * _h};
    }
    double w() const { return _w; }
    double h() const { return _h; }

    void fill_polygon(std::initializer_list<QPointF> points)
    {
        _painter.setPen(Qt::NoPen);
        _painter.setBrush(_color);
        _painter.drawPolygon(QPolygonF(QList<QPointF>(points)));
    }
    void fill_rect(const QRectF& r)
    {
        _painter.setPen(Qt::NoPen);
        _painter.setBrush(_color);
        _painter.drawRect(r);
    }
    // Pen of the glyph's colour with round ends and no fill, at least `min_width` wide.
    void use_stroke(double min_width, double width_fraction)
    {
        // The width follows the button until the minimum takes over: with 1.3 and 0.05, a 28-pixel
        // button gets 1.4, and one under 26 pixels gets 1.3.
        QPen pen(_color, std::max(min_width, width_fraction * _w));
        pen.setCapStyle(Qt::RoundCap);
        _painter.setPen(pen);
        _painter.setBrush(Qt::NoBrush);
    }
    QPainter& painter() { return _painter; }
    const QColor& color() const { return _color; }

private:
    // Held by reference, so a Glyph must not outlive the painter it was given.
    QPainter& _painter;
    double _w;
    double _h;
    QColor _color;
};

// QPainter::drawArc takes angles in sixteenths of a degree, so a span of 300 degrees is passed as
// 4800.
constexpr int DEGREE_SIXTEENTHS = 16;

void draw_play(Glyph& g)
{
    g.fill_polygon({g.f(0.32, 0.20), g.f(0.32, 0.80), g.f(0.80, 0.50)});
}

void draw_pause(Glyph& g)
{
    g.fill_rect(g.rect(0.28, 0.22, 0.16, 0.56));
    g.fill_rect(g.rect(0.56, 0.22, 0.16, 0.56));
}

void draw_prev(Glyph& g)
{
    g.fill_rect(g.rect(0.22, 0.24, 0.09, 0.52));
    g.fill_polygon({g.f(0.78, 0.24), g.f(0.78, 0.76), g.f(0.34, 0.50)});
}

void draw_next(Glyph& g)
{
    g.fill_polygon({g.f(0.22, 0.24), g.f(0.22, 0.76), g.f(0.66, 0.50)});
    g.fill_rect(g.rect(0.69, 0.24, 0.09, 0.52));
}

void draw_shuffle(Glyph& g)
{
    g.use_stroke(1.3, 0.05);
    QPainterPath rising(g.f(0.16, 0.28));
    rising.cubicTo(g.f(0.46, 0.28), g.f(0.38, 0.70), g.f(0.66, 0.70));
    QPainterPath falling(g.f(0.16, 0.72));
    falling.cubicTo(g.f(0.46, 0.72), g.f(0.38, 0.30), g.f(0.66, 0.30));
    g.painter().drawPath(rising);
    g.painter().drawPath(falling);
    // The arrowheads follow the curves because fill_polygon removes the pen that the curves are
    // drawn with.
    g.fill_polygon({g.f(0.82, 0.70), g.f(0.64, 0.58), g.f(0.64, 0.82)});
    g.fill_polygon({g.f(0.82, 0.30), g.f(0.64, 0.18), g.f(0.64, 0.42)});
}

void draw_repeat(Glyph& g)
{
    constexpr double ARC_START_DEG = 20.0;
    constexpr double ARC_SPAN_DEG = 300.0;
    g.use_stroke(1.4, 0.07);
    const QRectF arc = g.rect(0.18, 0.22, 0.62, 0.56);
    g.painter().drawArc(arc, static_cast<int>(ARC_START_DEG * DEGREE_SIXTEENTHS),
                        static_cast<int>(ARC_SPAN_DEG * DEGREE_SIXTEENTHS));

    // Arrowhead at the arc's end; y grows downwards, hence the minus before the sine.
    const double end_rad = (ARC_START_DEG + ARC_SPAN_DEG) * std::numbers::pi / 180.0;
    // The arc ends at 320 degrees, where the cosine is about 0.77 and the sine about -0.64, so the
    // point lies right of and below the centre, near f(0.73, 0.68).
    const QPointF a(arc.center().x() + arc.width() / 2 * std::cos(end_rad),
                    arc.center().y() - arc.height() / 2 * std::sin(end_rad));
    g.fill_polygon({a, a + g.f(-0.16, -0.03), a + g.f(-0.03, 0.17)});
}

void draw_repeat_one(Glyph& g)
{
    constexpr int MIN_DIGIT_POINTS = 6;
    constexpr double DIGIT_HEIGHT_FRACTION = 0.34;
    draw_repeat(g);
    // A 28-pixel button gives 9.52, cut to 9 points; at 17 pixels and below the minimum of 6
    // decides.
    const int points = std::max(MIN_DIGIT_POINTS, static_cast<int>(DIGIT_HEIGHT_FRACTION * g.h()));
    g.painter().setFont(painted_controls::ui_font(points, true));
    // draw_repeat ends with a filled arrowhead and so leaves no pen; without a new one the digit
    // would not show.
    g.painter().setPen(g.color());
    g.painter().drawText(QRectF(0, 0.06 * g.h(), g.w(), 0.88 * g.h()), Qt::AlignCenter,
                         QStringLiteral("1"));
}

void draw_speaker(Glyph& g)
{
    g.fill_polygon({g.f(0.16, 0.38), g.f(0.30, 0.38), g.f(0.48, 0.20), g.f(0.48, 0.80),
                    g.f(0.30, 0.62), g.f(0.16, 0.62)});
    // Set after the body, whose fill clears the pen: draw_volume and draw_mute draw their lines
    // with the pen left here.
    g.use_stroke(1.2, 0.055);
}

void draw_volume(Glyph& g)
{
    // From -55 to +55 degrees the arc is centred on three o'clock, so the waves bulge to the
    // right, away from the speaker.
    constexpr int WAVE_START_DEG = -55;
    constexpr int WAVE_SPAN_DEG = 110;
    draw_speaker(g);
    for (const QRectF& wave : {g.rect(0.53, 0.33, 0.18, 0.34), g.rect(0.60, 0.23, 0.28, 0.54)})
        g.painter().drawArc(wave, WAVE_START_DEG * DEGREE_SIXTEENTHS,
                            WAVE_SPAN_DEG * DEGREE_SIXTEENTHS);
}

void draw_mute(Glyph& g)
{
    draw_speaker(g);
    g.painter().drawLine(g.f(0.58, 0.36), g.f(0.80, 0.64));
    g.painter().drawLine(g.f(0.80, 0.36), g.f(0.58, 0.64));
}

std::function<void(Glyph&)> drawing_of(IconButton::Kind kind)
{
    using Kind = IconButton::Kind;
    switch (kind) {
    case Kind::Play:
        return draw_play;
    case Kind::Pause:
        return draw_pause;
    case Kind::Prev:
        return draw_prev;
    case Kind::Next:
        return draw_next;
    case Kind::Shuffle:
        return draw_shuffle;
    case Kind::Repeat:
        return draw_repeat;
    case Kind::RepeatOne:
        return draw_repeat_one;
    case Kind::Volume:
        return draw_volume;
    case Kind::Mute:
        return draw_mute;
    }
    // Reached only by a value outside the enumerators; paintEvent tests for the empty function,
    // since calling it would throw.
    return {};
}

} // namespace

IconButton::IconButton(Kind kind, int size, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent)
    , _kind(kind)
    , _accent(accent)
{
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
}

void IconButton::set_kind(Kind kind)
{
    _kind = kind;
    update();
}

QColor IconButton::glyph_color() const
{
    // Being checked wins over hovering, so a checked button keeps its accent colour under the
    // pointer.
    if (isCheckable() && isChecked())
        return _accent;
    return _hovered ? HOVER_COLOR : NORMAL_COLOR;
}

void IconButton::paintEvent(QPaintEvent*)
{
    const auto drawing = drawing_of(_kind);
    if (!drawing)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Glyph glyph(painter, width(), height(), glyph_color());
    drawing(glyph);
}

void IconButton::enterEvent(QEnterEvent* event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
