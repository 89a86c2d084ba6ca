/*
 * Builds a message box on the stack, runs it modally and returns the standard button it ended
 * with.
 */
#include "ui/controls/plain_message_box.h"

namespace plain_message_box {

QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                 const QString& text, QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // Has to be set before exec(): the default, Qt::AutoText, renders text that looks like HTML.
    box.setTextFormat(Qt::PlainText);
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace plain_message_box
