// The window driven from the keyboard and the tray: where the focus starts, each window-wide
// shortcut and what it sends, the "Keyboard Shortcuts" dialog that lists them, and the tray
// menu's transport items.
#include "app/keyboard_shortcuts.h"
#include "app/main_window.h"
#include "app/offline_window.h"
#include "app/track_table_model.h"
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"
#include "ui/controls/clickable_slider.h"
#include "ui/player/player_bar.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each test gets its own data folder, a store holding one track and a real window shown on it. The
// window is built after the track is inserted, since what it shows depends on the store's contents
// at that point. Tests act through press and then look at the controller's signals, the player
// bar's widgets or the top-level dialogs.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A library with a track, so the table (not the welcome) is what the window shows.
        database::initialize();
        database::insert_tracks({scanned_track(QStringLiteral("/m/a.mp3"), QStringLiteral("A"),
                                               QStringLiteral("B"), QStringLiteral("C"))});
        window = std::make_unique<MainWindow>(offline_window::options());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use window
        // and bar without checking them for null. TearDown still runs then, and resetting an empty
        // or half-prepared window does no harm.
        ASSERT_TRUE(offline_window::show_active(*window));
        bar = window->findChild<PlayerBar*>();
        ASSERT_NE(bar, nullptr);
    }
    // The window goes here, while the data folder member still exists. From this point bar
    // dangles, so nothing may use it after the reset.
    void TearDown() override
    {
        // Dialogs the shortcuts opened belong to the window.
        window.reset();
    }
    // The key goes to the track table whatever widget has the focus. A shortcut that passes here
    // therefore works from the table, which is where TransportShortcutsSendTheirRequests and the
    // others need it to work.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        offline_window::press_key(window->track_table(), key, modifiers);
    }

    // Declared first so that it is constructed before SetUp touches the database and destroyed
    // after the window. Members are destroyed in reverse order, so moving it below window would
    // remove the folder first if TearDown did not reset the window.
    TempDataDir data;
    std::unique_ptr<MainWindow> window;
    // Not owned: it points at a child of window and lives as long as the window does.
    PlayerBar* bar = nullptr;
};

// Searches the application's top-level widgets, because a dialog is a window of its own even when
// it has a parent. Hidden dialogs and other titles are passed over, and null means no match. It
// looks once without waiting, so the dialog has to be visible by the time of the call.
QDialog* open_dialog(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->isVisible() && dialog->windowTitle() == title)
            return dialog;
    return nullptr;
}

} // namespace

TEST_F(KeyboardTest, FocusStartsOnTheTableAndCtrlFGoesToTheSearchField)
{
    // Polls for the single inserted track, so rows that reach the model some time after the window
    // is shown are accepted too.
    ASSERT_TRUE(wait_until([&] { return window->track_model().rowCount() == 1; }));
    EXPECT_EQ(QApplication::focusWidget(), &window->track_table());
    press(Qt::Key_F, Qt::ControlModifier);
    // The cast gives null both when nothing has the focus and when the focused widget is not a
    // line edit, so the next check covers both before the pointer is used.
    auto* search = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), QStringLiteral("🔍 Search by Artist, Album, or Title..."));
}

// Checks the requests the controller emits, not any playback that follows from them. The spies are
// connected before the first key press, as a spy records only what is emitted after it was made.
TEST_F(KeyboardTest, TransportShortcutsSendTheirRequests)
{
    AudioEngineController& controller = window->controller();
    QSignalSpy toggles(&controller, &AudioEngineController::toggleRequested);
    QSignalSpy nexts(&controller, &AudioEngineController::nextRequested);
    QSignalSpy previouses(&controller, &AudioEngineController::previousRequested);
    QSignalSpy stops(&controller, &AudioEngineController::stopRequested);

    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QSignalSpy* spy;
    };
    // Next, previous and toggle can each be reached by two keys, so several rows point at the same
    // spy. The spies are locals declared earlier and outlive this list of pointers.
    const QList<Case> cases = {
        {Qt::Key_Right, Qt::ControlModifier, &nexts},
        {Qt::Key_MediaNext, Qt::NoModifier, &nexts},
        {Qt::Key_Left, Qt::ControlModifier, &previouses},
        {Qt::Key_MediaPrevious, Qt::NoModifier, &previouses},
        {Qt::Key_MediaTogglePlayPause, Qt::NoModifier, &toggles},
        {Qt::Key_MediaPlay, Qt::NoModifier, &toggles},
        {Qt::Key_MediaStop, Qt::NoModifier, &stops},
    };
    for (const Case& c : cases) {
        // The count is taken anew for each row because the spies are shared: Ctrl+Right takes
        // nexts from 0 to 1, then the media key takes it from 1 to 2.
        const qsizetype before = c.spy->size();
        press(c.key, c.modifiers);
        EXPECT_EQ(c.spy->size(), before + 1) << QKeySequence(c.key).toString().toStdString();
    }
    // The loop watches just the spy of the current row. These totals would also reveal a next or
    // previous request sent by some other row's key.
    EXPECT_EQ(nexts.size(), 2);
    EXPECT_EQ(previouses.size(), 2);
}

TEST_F(KeyboardTest, SeekShortcutsMoveFiveSecondsWithinTheTrack)
{
    QSignalSpy seeks(&window->controller(), &AudioEngineController::seekRequested);
    // Nothing with a known length: nothing to seek in.
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(seeks.isEmpty());

    // Setting the range by hand stands for a loaded track of known length. Positions are in
    // milliseconds, so the range is one minute and a five second step is 5'000.
    bar->seek_bar()->setRange(0, 60'000);
    // From 10'000 a forward step asks for 15'000. From 2'000 a backward step would give -3'000 and
    // is held at 0, and from 58'000 a forward step would give 63'000 and is held at 60'000. The
    // value is set before each press so that no case depends on the one before.
    bar->seek_bar()->setValue(10'000);
    press(Qt::Key_Right, Qt::ShiftModifier);
    bar->seek_bar()->setValue(2'000);
    press(Qt::Key_Left, Qt::ShiftModifier);
    bar->seek_bar()->setValue(58'000);
    press(Qt::Key_Right, Qt::ShiftModifier);
    // Fatal, because the lines below index into the recorded signals. Exactly three also shows
    // that setValue on the bar sends no seek request of its own.
    ASSERT_EQ(seeks.size(), 3);
    EXPECT_EQ(seeks[0][0].toLongLong(), 15'000);
    EXPECT_EQ(seeks[1][0].toLongLong(), 0);
    EXPECT_EQ(seeks[2][0].toLongLong(), 60'000);
}

TEST_F(KeyboardTest, VolumeAndMuteShortcutsMoveThePlayerBarsControls)
{
    QSignalSpy volumes(&window->controller(), &AudioEngineController::setVolumeRequested);
    QSignalSpy mutes(&window->controller(), &AudioEngineController::setMutedRequested);
    QSlider* slider = bar->volume_slider();
    slider->setValue(50);
    // Moving the slider to its starting value may itself send a volume request, so the spy is
    // emptied to count the key presses alone.
    volumes.clear();

    press(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(slider->value(), 55);
    press(Qt::Key_Down, Qt::ControlModifier);
    press(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(slider->value(), 45);
    // One request per press, for 55, 50 and 45. The slider runs in percent while the request
    // carries a fraction, so the last one is 0.45.
    ASSERT_EQ(volumes.size(), 3);
    EXPECT_DOUBLE_EQ(volumes[2][0].toDouble(), 0.45);
    // A step from 98 would reach 103, so this shows that the slider stops at 100.
    slider->setValue(98);
    press(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(slider->value(), 100);

    press(Qt::Key_M, Qt::ControlModifier);
    ASSERT_EQ(mutes.size(), 1);
    EXPECT_TRUE(mutes[0][0].toBool());
}

TEST_F(KeyboardTest, F1ListsEveryShortcutInTheKeyboardShortcutsDialog)
{
    press(Qt::Key_F1);
    QDialog* dialog = open_dialog(QStringLiteral("Keyboard Shortcuts"));
    ASSERT_NE(dialog, nullptr);
    auto* table = dialog->findChild<QTableWidget*>();
    ASSERT_NE(table, nullptr);
    // The dialog is measured against the same list the program keeps, so a shortcut added there
    // must also get a row here.
    const QList<keyboard_shortcuts::Shortcut> all = keyboard_shortcuts::all();
    ASSERT_EQ(table->rowCount(), all.size());
    // Filled in row order, so a position in this list is also the row number in the table. The
    // lookup of the Space row below relies on that.
    QStringList descriptions;
    for (int row = 0; row < table->rowCount(); ++row)
        descriptions << table->item(row, 0)->text();
    for (const QString& expected :
         {QStringLiteral("Play the selected track"),
          QStringLiteral("Remove the selected tracks from the queue"),
          QStringLiteral("Seek forward 5 seconds"), QStringLiteral("Mute / unmute")})
        EXPECT_TRUE(descriptions.contains(expected)) << expected.toStdString();
    const int space_row = static_cast<int>(
        descriptions.indexOf(QStringLiteral("Play / pause (or play the selected track)")));
    // indexOf gives -1 for a missing text, and item() would then return null, so this has to stop
    // the test before the next line dereferences it.
    ASSERT_GE(space_row, 0);
    EXPECT_TRUE(table->item(space_row, 1)->text().startsWith(QStringLiteral("Space")));
    dialog->close();
}

TEST_F(KeyboardTest, TheTrayMenuCarriesTheTransport)
{
    auto* tray = window->findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    QStringList texts;
    // Separators have no text to compare, so a dash takes their place. The comparison then covers
    // the grouping of the menu as well as its order.
    for (const QAction* action : tray->contextMenu()->actions())
        texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    const QString sep = QStringLiteral("—");
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Restore"), sep, QStringLiteral("Play/Pause"),
                                  QStringLiteral("Next"), QStringLiteral("Previous"),
                                  QStringLiteral("Stop Playback"), sep, QStringLiteral("Exit")}));

    AudioEngineController& controller = window->controller();
    QSignalSpy toggles(&controller, &AudioEngineController::toggleRequested);
    QSignalSpy nexts(&controller, &AudioEngineController::nextRequested);
    QSignalSpy previouses(&controller, &AudioEngineController::previousRequested);
    // Positions in texts select what is triggered: 2 to 4 are Play/Pause, Next and Previous.
    // Restore at 0, Stop Playback at 5 and Exit at 7 are left alone. A new menu entry above these
    // would shift the positions, so the bounds must change with the menu.
    for (QAction* action : tray->contextMenu()->actions())
        if (!action->isSeparator() && texts.indexOf(action->text()) >= 2 &&
            texts.indexOf(action->text()) <= 4)
            action->trigger();
    EXPECT_EQ(toggles.size(), 1);
    EXPECT_EQ(nexts.size(), 1);
    EXPECT_EQ(previouses.size(), 1);
}
