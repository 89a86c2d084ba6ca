#include "ui/controls/spectrum_widget.h"

#include <QPainter>
#include <algorithm>

namespace {

constexpr double MIN_BAR_HEIGHT = 1.0;
constexpr int BAR_GAP_PX = 1;
constexpr int MIN_BAR_WIDTH = 1;

} // namespace

SpectrumWidget::SpectrumWidget(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    setMaximumHeight(MAX_HEIGHT);
}

void SpectrumWidget::set_bars(const QList<float>& values)
{
    _bars = values;
    update();
}

// A minimised window sends its widgets spontaneous hide events without clearing isVisible(), so
// the events themselves tell whether the display can be seen.
void SpectrumWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _set_on_screen(true);
}

void SpectrumWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    _set_on_screen(false);
}

void SpectrumWidget::_set_on_screen(bool on_screen)
{
    if (on_screen == _on_screen)
        return;
    _on_screen = on_screen;
    emit onScreenChanged(on_screen);
}

void SpectrumWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), BACKGROUND);
    if (_bars.isEmpty())
        return;

    const double w = width();
    const double h = height();
    const double pitch = w / _bars.size();
    const int bar_width = std::max(MIN_BAR_WIDTH, static_cast<int>(pitch) - BAR_GAP_PX);
    for (qsizetype i = 0; i < _bars.size(); ++i) {
        const float value = _bars[i];
        // std::max keeps a NaN report at the minimum height; a value above 1.0 would only be
        // clipped at the top edge, so it is cut there before it becomes an integer.
        const double bar_height =
            std::min(std::max(MIN_BAR_HEIGHT, double(value) * h), std::max(h, 1.0));
        const int x = static_cast<int>(i * pitch);
        const int y = static_cast<int>(h - bar_height);
        painter.fillRect(x, y, bar_width, static_cast<int>(bar_height),
                         value > HOT_LEVEL ? HOT_BAR_COLOR : BAR_COLOR);
    }
}
