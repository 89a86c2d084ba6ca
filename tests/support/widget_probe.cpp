/*
 * Draws a widget into an image without needing the screen, and delivers enter and leave events
 * directly, so their handlers have run when hover returns.
 */
#include "support/widget_probe.h"

#include <QApplication>
#include <QEnterEvent>
#include <QWidget>

QImage render_image(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, and the flags below leave out the window background.
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void hover(QWidget& widget, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&widget, &leave);
    }
}
