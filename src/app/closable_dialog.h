// A small non-modal window around one widget with a "Close" button, for lists the user opens
// from the window (skipped files, keyboard shortcuts); it deletes itself when closed.
#pragma once

#include <QSize>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace closable_dialog {

// `make_content` builds the widget to show, parented to the new dialog.
QDialog* show(QWidget* parent, const QString& title, const QSize& size,
              const std::function<QWidget*(QDialog* dialog)>& make_content);

} // namespace closable_dialog
