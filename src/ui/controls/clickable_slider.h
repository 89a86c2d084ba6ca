// The seek slider: a left click on the groove moves the handle to the click at once and grabs
// it, so the user can keep dragging and the usual pressed/released signals follow.
#pragma once

#include <QSlider>

class ClickableSlider : public QSlider {
    Q_OBJECT

public:
    explicit ClickableSlider(Qt::Orientation orientation, QWidget* parent = nullptr);
    explicit ClickableSlider(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    int _value_at(const QPoint& pos) const;
};
