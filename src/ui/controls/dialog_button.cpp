/*
 * Makes a parent-owned push button with autoDefault off, which Qt otherwise enables inside a
 * QDialog.
 */
#include "ui/controls/dialog_button.h"

#include <QPushButton>

namespace dialog_button {

QPushButton* make(const QString& text, QWidget* parent)
{
    auto* created = new QPushButton(text, parent);
    created->setAutoDefault(false);
    return created;
}

} // namespace dialog_button
