/*
 * Lays out one row from two labels, the text stretched over the free width and the arrow at its
 * right, and decides for each click whether the row or its parent widget gets it. Whether _toggle
 * holds a function settles both: the constructor shows the arrow by it, and _keeps, shared by
 * press and release, reads it. A click merely runs _toggle; the arrow turns when set_expanded is
 * called.
 */
#include "ui/sidebar/header_row.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

HeaderRow::HeaderRow(const QString& text, bool bold, std::function<void()> toggle,
                     const QString& background, QWidget* parent)
    : QWidget(parent)
    , _toggle(std::move(toggle))
    , _bold(bold)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(SIDE_MARGIN, 0, SIDE_MARGIN, 0);
    layout->setSpacing(0);

    _label = new QLabel(text, this);
    _label->setTextFormat(Qt::PlainText);
    _apply_label_style();

    _arrow = new QLabel(this);
    _arrow->setTextFormat(Qt::PlainText);
    _arrow->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent;")
                              .arg(ARROW_COLOUR)
                              .arg(ARROW_PIXEL_SIZE));
    // Asks the member, because the toggle parameter has been moved from by now.
    _arrow->setVisible(is_expandable());
    set_expanded(false);

    layout->addWidget(_label, 1);
    layout->addWidget(_arrow);

    if (!background.isEmpty()) {
        // A plain QWidget subclass paints no style sheet background without this attribute. The
        // #HeaderRow selector keeps the rule off the two child labels.
        setAttribute(Qt::WA_StyledBackground);
        setObjectName(QStringLiteral("HeaderRow"));
        setStyleSheet(QStringLiteral("#HeaderRow { background-color: %1; }").arg(background));
    }
}

QString HeaderRow::text() const
{
    return _label->text();
}

QString HeaderRow::arrow_text() const
{
    // The hidden arrow of a row that cannot expand still holds ARROW_CLOSED, so its text is not
    // passed on.
    return is_expandable() ? _arrow->text() : QString();
}

void HeaderRow::set_expanded(bool expanded)
{
    _expanded = expanded;
    _arrow->setText(expanded ? ARROW_OPEN : ARROW_CLOSED);
}

void HeaderRow::set_label_colour(const QString& colour)
{
    _label_colour = colour;
    _apply_label_style();
}

void HeaderRow::_apply_label_style()
{
    _label->setStyleSheet(
        QStringLiteral("color: %1; font-weight: %2; background: transparent;")
            .arg(_label_colour, _bold ? QStringLiteral("bold") : QStringLiteral("normal")));
}

bool HeaderRow::_keeps(const QMouseEvent* event) const
{
    return !is_expandable() || event->button() == Qt::LeftButton;
}

void HeaderRow::mousePressEvent(QMouseEvent* event)
{
    if (!_keeps(event)) {
        event->ignore();
        return;
    }
    event->accept();
    // A row without a toggle gets here too, and calling an empty std::function throws.
    if (is_expandable())
        _toggle();
}

void HeaderRow::mouseReleaseEvent(QMouseEvent* event)
{
    event->setAccepted(_keeps(event));
}

void HeaderRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second click of a double click is a click of its own.
    mousePressEvent(event);
}

void HeaderRow::contextMenuEvent(QContextMenuEvent* event)
{
    event->setAccepted(!is_expandable());
}
