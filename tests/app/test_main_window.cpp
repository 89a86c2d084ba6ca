// The main window shell: what a first start creates and shows, the menus and their texts, the
// dock switch, and the close and quit sequence.
#include "app/details_panel.h"
#include "app/library_view_controller.h"
#include "app/main_window.h"
#include "app/offline_window.h"
#include "app/queue_panel.h"
#include "app/status_line.h"
#include "app/track_table_model.h"
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "remote/network_controller.h"
#include "support/alsa_capture_sink.h"
#include "support/audio_fixtures.h"
#include "support/qt_printers.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"
#include "support/websocket_test_server.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/marquee_label.h"
#include "ui/player/player_bar.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Arms a watchdog that would show a hung shutdown as a failure instead of a clean exit, and has
// a tray (the offscreen desktop has none) whose notices it keeps.
class TestableMainWindow : public MainWindow {
public:
    // A test with a signalling server of its own passes its options; the others take the offline
    // ones.
    explicit TestableMainWindow(const main_window::Options& options = offline_window::options())
        : MainWindow(options)
    {}

    // Stays 0 when the close button hides or closes the window, and becomes 1 after "Exit" or
    // Ctrl+Q.
    int watchdogs_started = 0;
    // Set to false before a close to act as a desktop without a tray.
    bool has_tray = true;
    QStringList tray_notices;

protected:
    // Only counts. The real watchdog ends the whole process after a delay, with a code given in
    // advance, so it would take the test program with it.
    void start_exit_watchdog() override { ++watchdogs_started; }
    bool tray_available() const override { return has_tray; }
    void notify_from_tray(const QString& message) override { tray_notices << message; }
};

// Separators become dashes, so a comparison covers the grouping of the items as well as their
// order.
QStringList item_texts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

// Searches the entries of the menu bar itself, not their submenus. The text is compared whole, so
// a title with an & mnemonic would not match. Gives null when there is no such title; the menu
// stays the window's.
QMenu* top_menu(MainWindow& window, const QString& title)
{
    for (QAction* action : window.findChild<QMenuBar*>()->actions())
        if (action->text() == title)
            return action->menu();
    return nullptr;
}

// Searches depth first: an item is compared before its submenu is entered, and that submenu is
// finished before the next item. From "Setup" it reaches "Close to Tray" through "On Close (X)".
// Gives null when nothing matches.
QAction* find_action(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu())
            if (QAction* inner = find_action(action->menu(), text))
                return inner;
    }
    return nullptr;
}

} // namespace

TEST(MainWindow, FirstStartCreatesTheStoreAndShowsTheFramelessWindow)
{
    TempDataDir data;
    // Without this the check after the constructor would prove little: the store has to be the
    // window's own work.
    ASSERT_FALSE(QFileInfo::exists(data.data_dir()));

    MainWindow window(offline_window::options());
    EXPECT_TRUE(QFileInfo::exists(data.file(QStringLiteral("library.db"))));
    window.show();
    EXPECT_TRUE(window.isVisible());

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Orvella Music Library"));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.size(), QSize(1200, 700));
    EXPECT_EQ(window.minimumWidth(), FULL_VIEW_MIN_WIDTH);

    auto* dock = window.findChild<QDockWidget*>(QStringLiteral("QueueDock"));
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->windowTitle(), QStringLiteral("Now Playing"));
    EXPECT_EQ(window.dockWidgetArea(dock), Qt::RightDockWidgetArea);

    // The floating player bar sits whole at the bottom-left once the event loop has run.
    QTest::qWait(50);
    // The statistics label is recognised by its text, and one match among all the labels is enough
    // to set the flag for good.
    bool empty_library_shown = false;
    for (auto* label : window.findChildren<QLabel*>())
        empty_library_shown |=
            label->text() ==
            QStringLiteral("Tracks: 0 | Albums: 0\nTotal Time: 0m 0s | Size: 0.0 MB");
    EXPECT_TRUE(empty_library_shown);
    auto* bar = window.findChild<PlayerBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->x(), 0);
    // The bar must end exactly at the window's lower edge: in a window 700 high its top lies at
    // 700 less its own height, so nothing of it is cut off.
    EXPECT_EQ(bar->y() + bar->height(), window.height());
    EXPECT_EQ(bar->height(), PlayerBar::HEIGHT);
}

TEST(MainWindow, MenusCarryTheirItemsInOrder)
{
    TempDataDir data;
    MainWindow window(offline_window::options());

    const QString sep = QStringLiteral("—");
    EXPECT_EQ(item_texts(top_menu(window, QStringLiteral("File"))),
              (QStringList{
                  QStringLiteral("Scan Folder…"), QStringLiteral("Rescan All Watched Folders"), sep,
                  QStringLiteral("Remove Missing Tracks"), QStringLiteral("Undo Last Bulk Edit"),
                  sep, QStringLiteral("Import Playlist…"), sep, QStringLiteral("Exit")}));
    EXPECT_EQ(item_texts(top_menu(window, QStringLiteral("Setup"))),
              (QStringList{QStringLiteral("Preferences…"), sep, QStringLiteral("Remote Devices…"),
                           sep, QStringLiteral("On Close (X)"), sep,
                           QStringLiteral("Keyboard Shortcuts…"), QStringLiteral("About…")}));
    EXPECT_EQ(item_texts(top_menu(window, QStringLiteral("View"))),
              (QStringList{QStringLiteral("Columns"), sep, QStringLiteral("Now Playing"), sep,
                           QStringLiteral("Always on Top")}));

    QMenu* setup = top_menu(window, QStringLiteral("Setup"));
    // "On Close (X)" is an item of "Setup" that carries a menu, so its choices are reached through
    // the item.
    QMenu* on_close = find_action(setup, QStringLiteral("On Close (X)"))->menu();
    EXPECT_EQ(item_texts(on_close),
              (QStringList{QStringLiteral("Close to Tray"), QStringLiteral("Exit Program")}));
}

// Opens two windows in turn on the same store. The first is destroyed before the second is built,
// so the second can know the choice only from the database.
TEST(MainWindow, OnCloseChoiceIsReadAtStartAndWrittenAtOnce)
{
    TempDataDir data;
    {
        MainWindow window(offline_window::options());
        QMenu* setup = top_menu(window, QStringLiteral("Setup"));
        QAction* to_tray = find_action(setup, QStringLiteral("Close to Tray"));
        QAction* exit_program = find_action(setup, QStringLiteral("Exit Program"));
        // No stored choice counts as closing to the tray.
        EXPECT_TRUE(to_tray->isChecked());
        EXPECT_FALSE(exit_program->isChecked());

        exit_program->trigger();
        // Read while the window is still open, which shows that the choice is stored when it is
        // made and not when the window closes.
        EXPECT_EQ(database::get_setting(QStringLiteral("close_button_action")).toString(),
                  QStringLiteral("exit"));
        // The two choices exclude each other: checking one unchecks the other.
        EXPECT_FALSE(to_tray->isChecked());
    }
    MainWindow reopened(offline_window::options());
    QMenu* setup = top_menu(reopened, QStringLiteral("Setup"));
    EXPECT_TRUE(find_action(setup, QStringLiteral("Exit Program"))->isChecked());
}

TEST(MainWindow, DockSwitchFlipsBetweenQueueAndDetails)
{
    TempDataDir data;
    MainWindow window(offline_window::options());
    auto* dock = window.findChild<QDockWidget*>(QStringLiteral("QueueDock"));
    auto* stack = dock->findChild<QStackedWidget*>();
    QToolButton* toggle = nullptr;
    // The button has no handle of its own here and is found by its symbol.
    for (auto* button : dock->findChildren<QToolButton*>())
        if (button->text() == QStringLiteral("⇄"))
            toggle = button;
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Switch between Queue and Track Details"));

    // Looks at the text alone and not at whether the label is visible, so the page index is
    // checked beside it. Page 0 is the queue and page 1 the track details.
    auto title_shown = [dock](const QString& text) {
        for (auto* label : dock->findChildren<QLabel*>())
            if (label->text() == text)
                return true;
        return false;
    };
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_TRUE(title_shown(QStringLiteral("Now Playing Queue")));
    toggle->click();
    EXPECT_EQ(stack->currentIndex(), 1);
    EXPECT_TRUE(title_shown(QStringLiteral("Track Details")));
    toggle->click();
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_TRUE(title_shown(QStringLiteral("Now Playing Queue")));
}

TEST(MainWindow, CloseButtonHidesToTrayByDefault)
{
    TempDataDir data;
    TestableMainWindow window;
    window.show();
    auto* tray = window.findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);

    // QWidget::close() returns false when the window refuses the close event. Here the window
    // hides itself instead and goes on running behind the tray icon.
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(window.watchdogs_started, 0);
    // Playback state is saved only by a real shutdown.
    EXPECT_FALSE(database::get_setting(QStringLiteral("repeat_mode")).isValid());

    window.restore_from_tray();
    EXPECT_TRUE(window.isVisible());

    // Said the first time only.
    EXPECT_FALSE(window.close());
    // Two closes have happened by now, but the list holds a single notice.
    EXPECT_EQ(window.tray_notices, QStringList{MainWindow::STILL_IN_TRAY_NOTICE});
    EXPECT_EQ(MainWindow::STILL_IN_TRAY_NOTICE,
              QStringLiteral("Orvella Music Library is still playing in the tray"));
}

// A desktop without a tray (GNOME's default) would leave no way back to a hidden window.
TEST(MainWindow, CloseButtonQuitsWhenThereIsNoTrayWhateverTheChoice)
{
    TempDataDir data;
    TestableMainWindow window;
    // The stored choice keeps its default, closing to the tray, which the assertion below
    // confirms. The quit can therefore come only from the missing tray.
    window.has_tray = false;
    window.show();
    ASSERT_TRUE(
        find_action(top_menu(window, QStringLiteral("Setup")), QStringLiteral("Close to Tray"))
            ->isChecked());

    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    // The state was saved as on any quit, and nothing was said from a tray that is not there.
    EXPECT_EQ(database::get_setting(QStringLiteral("repeat_mode")).toString(),
              QStringLiteral("off"));
    EXPECT_TRUE(window.tray_notices.isEmpty());
}

// Ctrl+Q works in any window of the program, a dialog of its own included, and the menus show
// the keys that work.
TEST(MainWindow, CtrlQQuitsFromADialogAndTheMenusShowTheKeys)
{
    TempDataDir data;
    TestableMainWindow window;
    // Shortcuts reach only an active window, so the test starts from one.
    ASSERT_TRUE(offline_window::show_active(window));

    QMenu* file = top_menu(window, QStringLiteral("File"));
    QMenu* setup = top_menu(window, QStringLiteral("Setup"));
    QAction* exit_action = find_action(file, QStringLiteral("Exit"));
    QAction* shortcuts = find_action(setup, QStringLiteral("Keyboard Shortcuts…"));
    // The tray's menu is taken from the icon, to compare its actions with those of the menu bar.
    QMenu* tray_menu = window.findChild<QSystemTrayIcon*>()->contextMenu();
    const QList<QAction*> tray_actions = tray_menu->actions();
    struct Shown {
        QAction* action;
        QKeySequence key;
    };
    for (const Shown& shown : {Shown{exit_action, QKeySequence(QStringLiteral("Ctrl+Q"))},
                               Shown{shortcuts, QKeySequence(Qt::Key_F1)}}) {
        SCOPED_TRACE(shown.action->text().toStdString());
        EXPECT_EQ(shown.action->shortcut(), shown.key);
        // The menus open as pop-ups, where a key is shown only when asked for.
        EXPECT_TRUE(shown.action->isShortcutVisibleInContextMenu());
    }
    // Both menus hold the same action object, so its key and its state cannot differ between them.
    EXPECT_TRUE(tray_actions.contains(exit_action));

    // The menu's item opens the dialog, and so does its key: one action, not two competing.
    shortcuts->trigger();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(wait_until([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QDialog*>(widget); found && found->isVisible())
                dialog = found;
        return dialog != nullptr;
    }));
    // The key is sent only once the dialog is the active window. Otherwise the test could pass on
    // the main window's own handling of Ctrl+Q.
    dialog->activateWindow();
    ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == dialog; }));
    QTest::keyClick(dialog, Qt::Key_Q, Qt::ControlModifier);
    // One key press runs "Exit" once, although the action appears in two menus.
    EXPECT_EQ(window.watchdogs_started, 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, CloseButtonShutsDownWhenSetToExit)
{
    TempDataDir data;
    database::initialize();
    // Stored before the window is built, because the window reads the choice when it starts.
    database::set_setting(QStringLiteral("close_button_action"), QStringLiteral("exit"));
    TestableMainWindow window;
    window.show();
    auto* tray = window.findChild<QSystemTrayIcon*>();

    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    // The icon has to go along with the window; after a mere hide it would still be visible.
    EXPECT_FALSE(tray->isVisible());
    // The engine's state was saved on the way out.
    EXPECT_EQ(database::get_setting(QStringLiteral("repeat_mode")).toString(),
              QStringLiteral("off"));
    // The store keeps the switch as text, so "0" stands for shuffle being off.
    EXPECT_EQ(database::get_setting(QStringLiteral("shuffle")).toString(), QStringLiteral("0"));
    // Only "Exit" arms the watchdog.
    EXPECT_EQ(window.watchdogs_started, 0);
}

// The audio thread is shut down before the network is stopped: each thread reports its own end
// as it happens, and when the audio thread's comes, the network thread still runs and the
// signalling server has not yet seen the window's close.
TEST(MainWindow, CloseStopsTheNetworkOnlyAfterTheAudioThreadHasEnded)
{
    TempDataDir data;
    database::initialize();
    database::set_setting(QStringLiteral("close_button_action"), QStringLiteral("exit"));
    // Declared before the window, so it is still there to receive the close when the window goes.
    WebSocketTestServer server;
    TestableMainWindow window({.prompts = nullptr, .signaling_url = server.url()});
    window.show();
    // Without an established connection there would be no close for the server to see, and the
    // count of 0 below would mean nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.network().is_connected(); }, 10000));
    auto* audio_thread = window.findChild<QThread*>(audio_controller::AUDIO_THREAD_NAME);
    ASSERT_NE(audio_thread, nullptr);
    NetworkThread& network_thread = window.network().network_thread();

    // Filled in by the two ending threads and read by the test, hence the mutex. The -1 marks that
    // the audio thread's end was never seen, since a real count cannot be negative.
    struct Ends {
        std::mutex mutex;
        QStringList order;
        bool network_ran_at_audio_end = false;
        qsizetype closes_seen_at_audio_end = -1;
    } ends;
    // The direct connection runs the handler in the ending thread, at the moment of its end. A
    // queued one would run later in the test's thread, when both threads may be gone and
    // isRunning() would say nothing about the order.
    QObject::connect(
        audio_thread, &QThread::finished, audio_thread,
        [&] {
            const std::lock_guard lock(ends.mutex);
            ends.order << QStringLiteral("audio");
            ends.network_ran_at_audio_end = network_thread.isRunning();
            ends.closes_seen_at_audio_end = server.close_codes().size();
        },
        Qt::DirectConnection);
    QObject::connect(
        &network_thread, &QThread::finished, &network_thread,
        [&] {
            const std::lock_guard lock(ends.mutex);
            ends.order << QStringLiteral("network");
        },
        Qt::DirectConnection);

    // close() has to wait for both threads, since their order is read right after it returns.
    EXPECT_TRUE(window.close());
    const std::lock_guard lock(ends.mutex);
    EXPECT_EQ(ends.order, (QStringList{QStringLiteral("audio"), QStringLiteral("network")}));
    EXPECT_TRUE(ends.network_ran_at_audio_end);
    // A value of 0 says two things: the audio handler ran, and the server had seen no close by
    // then.
    EXPECT_EQ(ends.closes_seen_at_audio_end, 0);
    // The network's stop then closed the signalling connection normally.
    EXPECT_TRUE(server.wait_for_closes(1, std::chrono::milliseconds(10000)));
    // 1000 is the WebSocket code for a normal closure, and a single entry means that the
    // connection was closed once.
    EXPECT_EQ(server.close_codes(), QList<int>{1000});
}

TEST(MainWindow, ExitEndsTheEventLoopWithCodeZeroEvenFromTheTray)
{
    TempDataDir data;
    TestableMainWindow window;
    window.show();
    // The hidden window is the harder case: the event loop must end although there is no visible
    // window left to close.
    ASSERT_FALSE(window.close()); // hidden to the tray first

    QMenu* file = top_menu(window, QStringLiteral("File"));
    // Runs as soon as exec() turns the event loop. Triggered before exec(), the quit would come
    // when no loop is running yet and would have nothing to end.
    QTimer::singleShot(0, find_action(file, QStringLiteral("Exit")), &QAction::trigger);
    // A hang would leave exec() running; the guard turns it into a failure, not a silent pass.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(window.watchdogs_started, 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, MinimalViewShrinksToTheTitleBarAndComesBack)
{
    TempDataDir data;
    MainWindow window(offline_window::options());
    window.show();
    QTest::qWait(50);
    auto* dock = window.findChild<QDockWidget*>(QStringLiteral("QueueDock"));
    // Taken after the wait, when the window has settled, because the return from the minimal view
    // is compared with it in both position and size.
    const QRect before = window.geometry();

    window.toggle_minimal_view();
    EXPECT_TRUE(window.is_minimal_view);
    EXPECT_EQ(window.height(), 22);
    // The minimum width changes with the view; the one of the full view would keep the strip from
    // getting narrower.
    EXPECT_EQ(window.minimumWidth(), MINIMAL_VIEW_MIN_WIDTH);
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(window.findChild<PlayerBar*>()->isVisible());

    window.toggle_minimal_view();
    // The player bar is placed by the event loop, so its position is read only after it has run.
    QTest::qWait(50);
    EXPECT_FALSE(window.is_minimal_view);
    EXPECT_EQ(window.geometry(), before);
    EXPECT_EQ(window.minimumWidth(), FULL_VIEW_MIN_WIDTH);
    EXPECT_TRUE(dock->isVisible());
    auto* bar = window.findChild<PlayerBar*>();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->y() + bar->height(), window.height());
}

TEST(MainWindow, RestoredTrackShowsEverywhereWithoutPlaying)
{
    TempDataDir data;
    AlsaCaptureSink sound;
    database::initialize();
    database::insert_tracks({scanned_track(QStringLiteral("/music/a.flac"), QStringLiteral("Band"),
                                           QStringLiteral("Record"), QStringLiteral("Opening"))});
    // The database assigns the id, so it is read back and not assumed.
    const qint64 id = query_value(QStringLiteral("SELECT id FROM tracks")).toLongLong();
    // Together with the position below, this is what an earlier session would have left: a queue
    // of one track, with that track as the current one.
    database::set_setting(QStringLiteral("queue_track_ids"), QString::number(id));
    database::set_setting(QStringLiteral("queue_current_pos"), 0);

    MainWindow window(offline_window::options());
    window.show();
    auto* tray = window.findChild<QSystemTrayIcon*>();
    auto* queue = window.findChild<QueuePanel*>();
    // The track and the queue are announced one after the other from the engine's thread.
    for (int waited = 0;
         (tray->toolTip() != QStringLiteral("Opening - Band") || queue->model()->rowCount() == 0) &&
         waited < 5000;
         waited += 10)
        QTest::qWait(10);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Opening - Band"));

    auto* bar = window.findChild<PlayerBar*>();
    EXPECT_EQ(bar->title_label()->text(), QStringLiteral("Opening"));
    auto* details = window.findChild<DetailsPanel*>();
    EXPECT_EQ(details->value_label(QStringLiteral("Title:"))->text(), QStringLiteral("Opening"));
    EXPECT_EQ(queue->model()->rowCount(), 1);
    EXPECT_EQ(queue->model()->current_pos(), 0);
    // Restoring never starts playback.
    EXPECT_EQ(bar->play_button()->kind(), IconButton::Kind::Play);
}

TEST(MainWindow, StartupUpdateCheckFollowsItsSettingAndAboutAlwaysChecks)
{
    TempDataDir data;
    // A local manifest server that only counts the requests reaching it.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int requests = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // A connection counts as one request; what it asks for is not read.
            ++requests;
            socket->write(
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // The socket sends what is still in its buffer before it closes, so the reply goes out
            // whole.
            socket->disconnectFromHost();
        }
    });
    database::initialize();
    // The system picks the port when the server starts to listen, so the address can be put
    // together only afterwards.
    database::set_setting(
        QStringLiteral("update_manifest_url"),
        QStringLiteral("http://127.0.0.1:%1/manifest.json").arg(server.serverPort()));
    // Must be in the store before the window is built, as it concerns a check made at start-up.
    database::set_setting(QStringLiteral("check_updates_on_startup"), QStringLiteral("0"));

    MainWindow window(offline_window::options());
    window.show();
    QTest::qWait(2000); // past the start-up check's delay
    EXPECT_EQ(requests, 0);

    // Set up before the item is triggered, because a modal box can hold trigger() in an event loop
    // of its own until it is closed. The timer then fires inside that loop and closes the box.
    QTimer::singleShot(100, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    QMenu* setup = top_menu(window, QStringLiteral("Setup"));
    find_action(setup, QStringLiteral("About…"))->trigger();
    // The request may reach the server only after the box is gone, so it is waited for here, for
    // about 5 seconds at most.
    for (int waited = 0; requests == 0 && waited < 5000; waited += 20)
        QTest::qWait(20);
    // The setting still forbids the check at start-up, so this one request comes from "About…".
    EXPECT_EQ(requests, 1);
}

// The status line keeps two texts: a message and the permanent statistics. A reload may renew the
// statistics but must not push out a message that the user may not have read yet.
TEST(MainWindow, AMessageSurvivesTheStatisticsRefreshOfAReload)
{
    TempDataDir data;
    MainWindow window(offline_window::options());
    const QString stats = QStringLiteral("Tracks: 0 | Albums: 0\nTotal Time: 0m 0s | Size: 0.0 MB");
    // The first load has to be over before the message is shown. Its statistics could otherwise
    // arrive later and be taken for those of the reload under test.
    ASSERT_TRUE(wait_until([&] { return window.status().text() == stats; }));

    window.show_error_message(QStringLiteral("Scan error: the disk went away"));
    // Created before the reload is started, so that the signal cannot be missed.
    QSignalSpy loaded(&window.track_model(), &TrackTableModel::dataLoaded);
    window.library_view_controller().apply_filter();
    ASSERT_TRUE(loaded.wait(5000));
    // Lets everything queued by the load run, the refresh of the statistics included, before the
    // texts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.status().text(), QStringLiteral("Scan error: the disk went away"));
    // The statistics are still held behind the message and not lost.
    EXPECT_EQ(window.status().permanent_text(), stats);
}

// Files from outside (the command line, a later launch, the media-player interface).
TEST(MainWindow, OpenedFilesGoToTheLibraryAndThoseThatCannotPlayAreNamed)
{
    TempDataDir data;
    MainWindow window(offline_window::options());
    const QString good =
        audio_fixtures::make_tone(data.root(), QStringLiteral("good.flac"), 440.0, 1.0);
    const QString missing = data.root() + QStringLiteral("/missing.flac");
    // Files that can be played are taken, and the rest come back with their full paths. One bad
    // file does not stop the good one beside it.
    EXPECT_EQ(window.open_files({good, missing}), QStringList{missing});
    EXPECT_TRUE(database::get_track_id(good).has_value());
    // A refused file leaves no row in the library.
    EXPECT_FALSE(database::get_track_id(missing).has_value());
    // The user sees the bare file name, while the caller gets the whole path.
    EXPECT_EQ(window.status().text(), QStringLiteral("Not a playable audio file: missing.flac"));
}
