// Push buttons for dialogs whose text fields finish an edit on Return: such a button never becomes
// the dialog's default of its own accord, so Return in a field never presses it.
#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace dialog_button {

QPushButton* make(const QString& text, QWidget* parent);

} // namespace dialog_button
