/*
 * Answers each prompt by opening a Qt dialog, waiting for it to close and turning its result into
 * the value the interface promises. Yes-or-no questions and notices go through plain_message_box,
 * while ask_choice builds its own box because its button labels come from the caller. The class
 * keeps no state between calls, so a single shared instance is enough.
 */
#include "ui/controls/prompts.h"

#include "ui/controls/plain_message_box.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

Prompts& Prompts::interactive()
{
    // Created on the first call and kept until the program exits, so a reference to it can be held
    // by widgets.
    static InteractivePrompts prompts;
    return prompts;
}

std::optional<QString> InteractivePrompts::get_text(QWidget* parent, const QString& title,
                                                    const QString& label, const QString& text)
{
    bool accepted = false;
    const QString answer =
        QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &accepted);
    // The flag tells an accepted empty line, returned as an empty string, from a cancelled prompt,
    // where `answer` is empty too.
    return accepted ? std::optional<QString>(answer) : std::nullopt;
}

bool InteractivePrompts::ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                                    Decline decline)
{
    // The declining button is the default, so a stray Enter never deletes or discards anything.
    const QMessageBox::StandardButton declining =
        decline == Decline::Cancel ? QMessageBox::Cancel : QMessageBox::No;
    const QMessageBox::StandardButton answer = plain_message_box::show(
        parent, QMessageBox::Question, title, text, QMessageBox::Yes | declining, declining);
    // Closing the box with Escape reports the declining button, so it counts as a no.
    return answer == QMessageBox::Yes;
}

bool InteractivePrompts::ask_choice(QWidget* parent, const QString& title, const QString& text,
                                    const Choice& buttons)
{
    // Starts without standard buttons. The two added below belong to the box, so `accept` may be
    // compared only while `box` is alive.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* accept = box.addButton(buttons.accept, QMessageBox::AcceptRole);
    box.addButton(buttons.reject, QMessageBox::RejectRole);
    box.exec();
    // Escape and the window's close button count as the reject button; nothing counts as accept.
    return box.clickedButton() == accept;
}

void InteractivePrompts::inform(QWidget* parent, const QString& title, const QString& text)
{
    plain_message_box::information(parent, title, text);
}

void InteractivePrompts::warn(QWidget* parent, const QString& title, const QString& text)
{
    plain_message_box::warning(parent, title, text);
}

QString InteractivePrompts::choose_folder(QWidget* parent, const QString& title)
{
    return QFileDialog::getExistingDirectory(parent, title);
}

QString InteractivePrompts::choose_open_file(QWidget* parent, const QString& title,
                                             const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString InteractivePrompts::choose_save_file(QWidget* parent, const QString& title,
                                             const QString& suggested_path, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, title, suggested_path, filter);
}

QAction* InteractivePrompts::exec_menu(QMenu& menu, const QPoint& global_pos)
{
    // Runs the menu's own event loop until it closes, so other events are handled before this
    // returns.
    return menu.exec(global_pos);
}
