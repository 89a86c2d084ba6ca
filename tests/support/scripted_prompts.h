// Prompts for tests: every question is answered at once from the answers queued for its kind and
// recorded, so a test reads what was asked and never waits on a dialog. A question whose kind has
// no queued answer fails the test and is answered as a cancelled dialog would be.
#pragma once

#include "ui/controls/prompts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

class ScriptedPrompts : public Prompts {
public:
    enum class Kind { Text, YesNo, Choice, Information, Warning, Folder, File, Menu };

    struct Question {
        Kind kind = Kind::Text;
        QWidget* parent = nullptr;
        QString title; // empty for a menu
        // The label of a text prompt or the message of a box; empty for a folder or a menu.
        QString text;
        QString initial_text;   // a text prompt's starting text
        Decline decline{};      // a yes-or-no question's button that says no
        Choice buttons;         // a choice's two buttons
        QStringList menu_items; // a menu's action texts, separators left out

        // "title|label|initial text" for a text prompt, "title|text" for a box or a yes-or-no
        // question, "title|text|accept|reject" for a choice, the title for a folder,
        // "title|filter|suggested path" for a file, and the items joined by '|' for a menu.
        QString line() const;
    };

    // Answers, one per question of the kind, taken in order.
    std::deque<std::optional<QString>> texts;
    std::deque<bool> yes_no;
    // True presses a choice's accept button, false closes the box without it.
    std::deque<bool> choices;
    std::deque<QString> folders;
    // Files chosen in open and save dialogs, in order.
    std::deque<QString> files;
    // The text of the action to choose, "Submenu > Item" for one inside a submenu; one that
    // matches no action chooses nothing.
    std::deque<QString> menu_choices;

    // Every question and box, in order.
    QList<Question> asked;

    // The questions of one kind, as Question::line() gives them.
    QStringList lines(Kind kind) const;
    // Every question's line, in order.
    QStringList lines() const;
    int count(Kind kind) const;
    // Whether every queued answer has been used.
    bool all_answered() const;

    std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                    const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                    Decline decline) override;
    bool ask_choice(QWidget* parent, const QString& title, const QString& text,
                    const Choice& buttons) override;
    void inform(QWidget* parent, const QString& title, const QString& text) override;
    void warn(QWidget* parent, const QString& title, const QString& text) override;
    QString choose_folder(QWidget* parent, const QString& title) override;
    QString choose_open_file(QWidget* parent, const QString& title, const QString& filter) override;
    QString choose_save_file(QWidget* parent, const QString& title, const QString& suggested_path,
                             const QString& filter) override;
    QAction* exec_menu(QMenu& menu, const QPoint& global_pos) override;
};
