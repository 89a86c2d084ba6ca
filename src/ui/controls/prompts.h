// The one seam for modal questions: every widget that asks the user something (a line of text, a
// yes or no, a folder, a choice from a menu) or tells something in a box does it through a
// Prompts. The program uses InteractivePrompts, which opens the real dialogs; tests pass a scripted
// one (tests/support/scripted_prompts.h) that answers at once and records what was asked, so that
// no test blocks on a dialog's own event loop or answers it by timers.
//
// Widgets take a non-owning pointer that must outlive them; null means Prompts::interactive().
#pragma once

#include <QString>
#include <optional>

class QAction;
class QMenu;
class QPoint;
class QWidget;

class Prompts {
public:
    // The button that says no in a yes-or-no question.
    enum class Decline {
        No,     // "Yes" and "No", with "No" the default button
        Cancel, // "Yes" and "Cancel", with "Cancel" the default button
    };

    // The two buttons of a question that names its own answers.
    struct Choice {
        QString accept; // the only button that says yes
        QString reject;
    };

    virtual ~Prompts() = default;

    // A line of text, starting from `text`; absent when the prompt is cancelled.
    virtual std::optional<QString> get_text(QWidget* parent, const QString& title,
                                            const QString& label, const QString& text) = 0;
    // True only for "Yes".
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                            Decline decline) = 0;
    // True only when the `accept` button was pressed: closing the box in any other way says no.
    virtual bool ask_choice(QWidget* parent, const QString& title, const QString& text,
                            const Choice& buttons) = 0;
    virtual void inform(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warn(QWidget* parent, const QString& title, const QString& text) = 0;
    // An existing folder; an empty text when nothing was chosen.
    virtual QString choose_folder(QWidget* parent, const QString& title) = 0;
    // An existing file to open, offered through `filter` ("Playlists (*.m3u8 *.m3u)"); an empty
    // text when nothing was chosen.
    virtual QString choose_open_file(QWidget* parent, const QString& title,
                                     const QString& filter) = 0;
    // A file to save to, starting from `suggested_path`; an empty text when nothing was chosen.
    // The dialog itself asks before an existing file is replaced.
    virtual QString choose_save_file(QWidget* parent, const QString& title,
                                     const QString& suggested_path, const QString& filter) = 0;
    // Shows the menu at a global position and gives the chosen action, or null.
    virtual QAction* exec_menu(QMenu& menu, const QPoint& global_pos) = 0;

    // The program-wide interactive prompts.
    static Prompts& interactive();
    // `prompts`, or the interactive prompts when it is null.
    static Prompts& or_interactive(Prompts* prompts) { return prompts ? *prompts : interactive(); }
};

// The real dialogs: message boxes through plain_message_box (their texts may quote names from
// tags, files or the store, and are never read as markup), QInputDialog, QFileDialog and
// QMenu::exec.
class InteractivePrompts : public Prompts {
public:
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
