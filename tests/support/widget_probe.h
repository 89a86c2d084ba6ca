// Looking at and poking painted widgets the way a user's screen and mouse would.
#pragma once

#include <QImage>

class QWidget;

// The widget and its children drawn into a transparent image of the widget's size.
QImage render_image(QWidget& widget);
// Sends the mouse entering (inside) or leaving the widget.
void hover(QWidget& widget, bool inside);
