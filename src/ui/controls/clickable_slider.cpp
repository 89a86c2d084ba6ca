#include "ui/controls/clickable_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

ClickableSlider::ClickableSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{}

ClickableSlider::ClickableSlider(QWidget* parent)
    : QSlider(parent)
{}

void ClickableSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    setValue(_value_at(event->position().toPoint()));

    // The handle now lies under the pointer, so the normal handling grabs it. Where the value
    // grid is coarser than a pixel, the handle can land a pixel beside the click; the press is
    // then handed on at the nearest point of the handle, so it is grabbed all the same.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QPoint pos = event->position().toPoint();
    if (handle.isEmpty() || handle.contains(pos)) {
        QSlider::mousePressEvent(event);
        return;
    }
    const QPoint on_handle(std::clamp(pos.x(), handle.left(), handle.right()),
                           std::clamp(pos.y(), handle.top(), handle.bottom()));
    QMouseEvent moved(event->type(), QPointF(on_handle),
                      event->globalPosition() + QPointF(on_handle - pos), event->button(),
                      event->buttons(), event->modifiers(), event->pointingDevice());
    QSlider::mousePressEvent(&moved);
    event->setAccepted(moved.isAccepted());
}

int ClickableSlider::_value_at(const QPoint& pos) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);

    const bool horizontal = orientation() == Qt::Horizontal;
    const int position = horizontal ? pos.x() - groove.x() : pos.y() - groove.y();
    const int span = std::max(1, horizontal ? groove.width() - handle.width()
                                            : groove.height() - handle.height());
    // The slider's own appearance decides which end is the minimum (the bottom of a plain
    // vertical slider), so the handle ends up where the user clicked.
    return QStyle::sliderValueFromPosition(minimum(), maximum(), position, span, option.upsideDown);
}
