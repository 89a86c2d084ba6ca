/*
 * Stacks the caller's widget above a Close button in a new dialog and shows it without blocking,
 * so the returned pointer is valid only until the user closes the window.
 */
#include "app/closable_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace closable_dialog {

QDialog* show(QWidget* parent, const QString& title, const QSize& size,
              const std::function<QWidget*(QDialog* dialog)>& make_content)
{
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(make_content(dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // Close has the reject role, so the button box reports it as rejected().
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->resize(size);
    dialog->show();
    return dialog;
}

} // namespace closable_dialog
