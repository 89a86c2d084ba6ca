/*
 * Keeps the program's shortcuts in one table, entries(), and derives both the window's actions and
 * the help dialog from it. install() walks the table, skips the rows handled elsewhere and
 * connects each remaining action to the function that action_for() builds for its command.
 * Playback commands and seeking go out as request signals of the controller, while volume and mute
 * operate the player bar's own widgets. all() strips the table down to descriptions and keys for
 * show_dialog().
 */
#include "app/keyboard_shortcuts.h"

#include "app/closable_dialog.h"
#include "playback/audio_controller.h"
#include "ui/controls/clickable_slider.h"
#include "ui/controls/icon_button.h"
#include "ui/player/player_bar.h"

#include <QAction>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <algorithm>

namespace keyboard_shortcuts {

namespace {

constexpr int DIALOG_WIDTH = 420;
constexpr int DIALOG_HEIGHT = 420;

// A new command needs a row in entries() and, unless that row is marked own_widget, a case in
// action_for() that returns a function.
enum class Command {
    Search,
    PlayPause,
    PlaySelected,
    Next,
    Previous,
    Stop,
    SeekForward,
    SeekBack,
    VolumeUp,
    VolumeDown,
    Mute,
    RemoveFromQueue,
    RemoveFromPlaylist,
    ShowShortcuts,
    Quit,
};

struct Entry {
    Command command;
    Shortcut shortcut;
    // Handled by a widget of its own (the table, the queue) or by the window's "Exit" action, so
    // no window action is made here.
    bool own_widget = false;
};

QList<Entry> entries()
{
    using K = QKeySequence;
    // The order of these rows is the order of the dialog and of the installed actions. Delete can
    // stand in two rows because both are marked own_widget; two enabled window actions on the same
    // key would be ambiguous in Qt, and neither would trigger.
    return {
        {Command::Search, {QStringLiteral("Search the library"), {K(Qt::CTRL | Qt::Key_F)}}},
        {Command::PlayPause,
         {QStringLiteral("Play / pause (or play the selected track)"),
          {K(Qt::Key_Space), K(Qt::Key_MediaTogglePlayPause), K(Qt::Key_MediaPlay),
           K(Qt::Key_MediaPause)}}},
        {Command::PlaySelected,
         {QStringLiteral("Play the selected track"), {K(Qt::Key_Return), K(Qt::Key_Enter)}},
         true},
        {Command::Next,
         {QStringLiteral("Next track"), {K(Qt::CTRL | Qt::Key_Right), K(Qt::Key_MediaNext)}}},
        {Command::Previous,
         {QStringLiteral("Previous track"),
          {K(Qt::CTRL | Qt::Key_Left), K(Qt::Key_MediaPrevious)}}},
        {Command::Stop, {QStringLiteral("Stop"), {K(Qt::Key_MediaStop)}}},
        {Command::SeekForward,
         {QStringLiteral("Seek forward 5 seconds"), {K(Qt::SHIFT | Qt::Key_Right)}}},
        {Command::SeekBack, {QStringLiteral("Seek back 5 seconds"), {K(Qt::SHIFT | Qt::Key_Left)}}},
        {Command::VolumeUp, {QStringLiteral("Volume up"), {K(Qt::CTRL | Qt::Key_Up)}}},
        {Command::VolumeDown, {QStringLiteral("Volume down"), {K(Qt::CTRL | Qt::Key_Down)}}},
        {Command::Mute, {QStringLiteral("Mute / unmute"), {K(Qt::CTRL | Qt::Key_M)}}},
        {Command::RemoveFromQueue,
         {QStringLiteral("Remove the selected tracks from the queue"), {K(Qt::Key_Delete)}},
         true},
        {Command::RemoveFromPlaylist,
         {QStringLiteral("Remove the selected tracks from the playlist shown"),
          {K(Qt::Key_Delete)}},
         true},
        {Command::ShowShortcuts, {DIALOG_TITLE, {K(Qt::Key_F1)}}},
        {Command::Quit, {QStringLiteral("Quit"), {QUIT_KEY}}, true},
    };
}

// The seek bar supplies both the current position and the length, in milliseconds. The result is
// held within the track: 3000 with a step of -5000 gives 0, and 200000 with +5000 in a track of
// 203000 gives 203000. Only a request is sent; the bar is not moved here.
void seek_by(const Targets& targets, qint64 delta_ms)
{
    const ClickableSlider* bar = targets.player_bar->seek_bar();
    if (bar->maximum() <= 0)
        return; // nothing with a known length is loaded
    const qint64 target = std::clamp<qint64>(bar->value() + delta_ms, 0, bar->maximum());
    emit targets.controller->seekRequested(target);
}

// Moves the player bar's own slider, so the bar shows the new volume and sends it.
void nudge_volume(const Targets& targets, int delta)
{
    // The limits come from the slider itself. On a range of 0 to 100, a step of 5 from 98 ends at
    // 100. At the limit the value does not change, so the slider reports nothing.
    QSlider* slider = targets.player_bar->volume_slider();
    slider->setValue(std::clamp(slider->value() + delta, slider->minimum(), slider->maximum()));
}

// The returned functions run long after install() has returned, so they capture the pointers or
// the whole Targets by value, never the reference. The objects pointed to must still exist when a
// key is pressed.
std::function<void()> action_for(Command command, const Targets& targets)
{
    AudioEngineController* controller = targets.controller;
    switch (command) {
    case Command::Search:
        return [field = targets.search_field] {
            field->setFocus(Qt::ShortcutFocusReason);
            // With the old search text selected, the first key typed replaces it.
            field->selectAll();
        };
    case Command::PlayPause:
        return [controller] { emit controller->toggleRequested(); };
    case Command::Next:
        return [controller] { emit controller->nextRequested(); };
    case Command::Previous:
        return [controller] { emit controller->previousRequested(); };
    case Command::Stop:
        return [controller] { emit controller->stopRequested(); };
    case Command::SeekForward:
        return [targets] { seek_by(targets, SEEK_STEP_MS); };
    case Command::SeekBack:
        return [targets] { seek_by(targets, -SEEK_STEP_MS); };
    case Command::VolumeUp:
        return [targets] { nudge_volume(targets, VOLUME_STEP); };
    case Command::VolumeDown:
        return [targets] { nudge_volume(targets, -VOLUME_STEP); };
    case Command::Mute:
        // Clicking the button takes the same path as the mouse, so its state and the sound can't
        // drift apart through this key. A disabled button ignores the click.
        return [bar = targets.player_bar] { bar->mute_button()->click(); };
    case Command::ShowShortcuts:
        // Handed on as it is, so the caller must have set it to something callable before
        // install().
        return targets.show_shortcuts;
    case Command::PlaySelected:
    case Command::RemoveFromQueue:
    case Command::RemoveFromPlaylist:
    case Command::Quit:
        break;
    }
    // The commands with a handler elsewhere end here with an empty function. install() skips their
    // rows before asking for one, which matters because calling an empty std::function throws.
    return {};
}

} // namespace

QList<Shortcut> all()
{
    QList<Shortcut> shortcuts;
    // Rows marked own_widget are included, and so is Space, because the dialog lists keys wherever
    // they are handled.
    for (const Entry& entry : entries())
        shortcuts.append(entry.shortcut);
    return shortcuts;
}

QList<QAction*> install(const Targets& targets)
{
    QList<QAction*> actions;
    for (const Entry& entry : entries()) {
        if (entry.own_widget)
            continue;
        // Works on a copy of the row's keys, so play/pause loses Space as a window shortcut and
        // keeps its three media keys, while the dialog still shows all four.
        QList<QKeySequence> keys = entry.shortcut.keys;
        // Space stays with the track table, which decides between pausing and playing a row.
        keys.removeAll(QKeySequence(Qt::Key_Space));
        auto* action = new QAction(entry.shortcut.description, targets.window);
        action->setShortcuts(keys);
        // The keys work whichever widget of the window has the focus, but not while another
        // top-level window is active.
        action->setShortcutContext(Qt::WindowShortcut);
        // The window is both the action's parent and the context of the connection, so both end
        // with it.
        QObject::connect(action, &QAction::triggered, targets.window,
                         action_for(entry.command, targets));
        // Being a child of the window is not enough: Qt acts on an action's shortcut only once the
        // action has been added to a widget.
        targets.window->addAction(action);
        actions.append(action);
    }
    return actions;
}

QDialog* show_dialog(QWidget* parent)
{
    // The function passed here builds the dialog's content. The table gets the dialog as its
    // parent and is destroyed with it.
    return closable_dialog::show(
        parent, DIALOG_TITLE, QSize(DIALOG_WIDTH, DIALOG_HEIGHT), [](QDialog* dialog) {
            const QList<Shortcut> shortcuts = all();
            auto* table = new QTableWidget(static_cast<int>(shortcuts.size()), 2, dialog);
            table->setHorizontalHeaderLabels({QStringLiteral("Action"), QStringLiteral("Keys")});
            table->verticalHeader()->hide();
            table->horizontalHeader()->setStretchLastSection(true);
            table->setEditTriggers(QAbstractItemView::NoEditTriggers);
            table->setSelectionMode(QAbstractItemView::NoSelection);
            for (int row = 0; row < shortcuts.size(); ++row) {
                QStringList keys;
                // Native text gives the key names in the platform's own form, and a command with
                // several keys shows them in one cell, separated by commas.
                for (const QKeySequence& key : shortcuts[row].keys)
                    keys << key.toString(QKeySequence::NativeText);
                table->setItem(row, 0, new QTableWidgetItem(shortcuts[row].description));
                table->setItem(row, 1, new QTableWidgetItem(keys.join(QStringLiteral(", "))));
            }
            // Must come after the rows are filled, since the width is measured from the cells. The
            // stretched last column takes the room that is left.
            table->resizeColumnToContents(0);
            return table;
        });
}

} // namespace keyboard_shortcuts
