// Message boxes whose text is always shown as plain text: their messages may quote file names,
// tags or the store's errors, which must never be read as markup.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace plain_message_box {

// Shows a modal box with the given icon, title, text and buttons; gives the button pressed.
// `default_button` NoButton leaves the choice of the default button to the box.
QMessageBox::StandardButton
show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
     QMessageBox::StandardButton default_button = QMessageBox::NoButton);

inline void information(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, QMessageBox::Information, title, text);
}

inline void warning(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, QMessageBox::Warning, title, text);
}

} // namespace plain_message_box
