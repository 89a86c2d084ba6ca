// The window's keyboard: one table of commands and their keys, installed as window-wide actions,
// and the "Keyboard Shortcuts" dialog drawn from the same table, so the two never disagree. Keys
// that belong to one widget (Space and Enter on the track table, Delete in the queue and in a
// playlist's table) are listed here and handled by their widgets, and so is the key of the
// window's own "Exit" action.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <functional>

class AudioEngineController;
class PlayerBar;
class QAction;
class QDialog;
class QLineEdit;
class QWidget;

namespace keyboard_shortcuts {

inline constexpr qint64 SEEK_STEP_MS = 5000;
inline constexpr int VOLUME_STEP = 5; // percent
inline const QString DIALOG_TITLE = QStringLiteral("Keyboard Shortcuts");
// Quits from any of the program's windows; the key of the window's "Exit" action.
inline const QKeySequence QUIT_KEY = QKeySequence(Qt::CTRL | Qt::Key_Q);

struct Shortcut {
    QString description;
    QList<QKeySequence> keys;
};

// What the installed actions drive; none of it is owned.
struct Targets {
    QWidget* window = nullptr;
    QLineEdit* search_field = nullptr;
    PlayerBar* player_bar = nullptr;
    AudioEngineController* controller = nullptr;
    std::function<void()> show_shortcuts;
};

// Every shortcut in the order the dialog lists them.
QList<Shortcut> all();

// Adds one window-wide action per command to the window; returns them in the order of all(),
// leaving out the keys handled by their own widgets.
QList<QAction*> install(const Targets& targets);

// A non-modal dialog listing all(); deletes itself when closed.
QDialog* show_dialog(QWidget* parent);

} // namespace keyboard_shortcuts
