#include "app/main_window.h"

#include "app/app_resources.h"
#include "app/exit_watchdog.h"
#include "app/version.h"
#include "library/database.h"
#include "playback/audio_engine.h"
#include "playback/audio_priority.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString CLOSE_BUTTON_ACTION_KEY = QStringLiteral("close_button_action");
const QString CLOSE_TO_TRAY = QStringLiteral("tray");
const QString CLOSE_EXITS = QStringLiteral("exit");

const QString WINDOW_STYLE = QStringLiteral(
    "QMainWindow { background-color: #181818; border: 1px solid #3a3a3a; }");

constexpr int TOOL_ROW_SPACING = 8;
constexpr int SEARCH_FIELD_WIDTH = 300;
constexpr int SEARCH_CATEGORY_WIDTH = 80;
constexpr int TOOL_ROW_GAP = 10;
constexpr int TOOL_BUTTON_HEIGHT = 30;
constexpr int SIDEBAR_INITIAL_WIDTH = 160;
constexpr int TABLE_INITIAL_WIDTH = 840;
constexpr int DOCK_MARGIN = 4;
constexpr int DOCK_SPACING = 4;
constexpr int DOCK_BUTTON_SPACING = 3;
constexpr int DOCK_SWITCH_SIZE = 24;

const QString QUEUE_PAGE_TITLE = QStringLiteral("Now Playing Queue");
const QString DETAILS_PAGE_TITLE = QStringLiteral("Track Details");
constexpr int QUEUE_PAGE = 0;
constexpr int DETAILS_PAGE = 1;

} // namespace

MainWindow::MainWindow()
{
    // library_service, the first member, has already created and migrated the store.
    _build_window_frame();

    _central = new QWidget(this);
    auto* central_layout = new QVBoxLayout(_central);
    setCentralWidget(_central);

    _build_file_and_setup_menus();
    QWidget* tool_row = _build_tool_row();
    _build_library_area();
    _build_view_menu();
    _start_audio_engine();

    // Space the floating player bar will cover, so the table never hides under it.
    _player_reserve = new QWidget(_central);
    _player_reserve->setFixedHeight(0);

    central_layout->addWidget(tool_row);
    central_layout->addWidget(splitter, 1);
    central_layout->addWidget(_player_reserve);

    _build_dock();
    _extend_view_menu();
    _build_tray();

    // Every receiver of trackChanged and queueChanged is connected by now, so the restored track
    // reaches all of them.
    emit audio_controller->restoreStateRequested();
}

MainWindow::~MainWindow()
{
    // The program itself never gets here (it ends with a hard exit); a window destroyed without
    // closing still must not leave its audio thread running.
    _stop_audio_thread();
}

void MainWindow::_build_window_frame()
{
    setWindowTitle(QStringLiteral("Orvella Music Library"));
    _app_icon = QIcon(resource_path(APP_ICON_FILE));
    setWindowIcon(_app_icon);

    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);
    setMinimumWidth(FULL_VIEW_MIN_WIDTH);
    setMouseTracking(true);
    setStyleSheet(WINDOW_STYLE);
}

void MainWindow::_build_file_and_setup_menus()
{
    QMenuBar* bar = menuBar();

    file_menu = bar->addMenu(QStringLiteral("File"));
    scan_folder_action = file_menu->addAction(QStringLiteral("Scan Folder…"));
    rescan_all_action = file_menu->addAction(QStringLiteral("Rescan All Watched Folders"));
    file_menu->addSeparator();
    remove_missing_action = file_menu->addAction(QStringLiteral("Remove Missing Files from Library"));
    file_menu->addSeparator();
    QAction* exit_action = file_menu->addAction(QStringLiteral("Exit"));
    connect(exit_action, &QAction::triggered, this, &MainWindow::quit_app);
    // Scanning arrives with the scan orchestration.
    for (QAction* action : {scan_folder_action, rescan_all_action, remove_missing_action})
        action->setEnabled(false);

    setup_menu = bar->addMenu(QStringLiteral("Setup"));
    preferences_action = setup_menu->addAction(QStringLiteral("Preferences…"));
    preferences_action->setEnabled(false);
    setup_menu->addSeparator();
    remote_devices_action = setup_menu->addAction(QStringLiteral("Remote Devices…"));
    remote_devices_action->setEnabled(false);
    setup_menu->addSeparator();

    QMenu* on_close = setup_menu->addMenu(QStringLiteral("On Close (X)"));
    auto* on_close_group = new QActionGroup(on_close);
    on_close_group->setExclusive(true);
    close_to_tray_action = on_close->addAction(QStringLiteral("Close to Tray"));
    exit_program_action = on_close->addAction(QStringLiteral("Exit Program"));
    for (QAction* action : {close_to_tray_action, exit_program_action}) {
        action->setCheckable(true);
        on_close_group->addAction(action);
    }
    const bool exits =
        database::get_setting(CLOSE_BUTTON_ACTION_KEY, CLOSE_TO_TRAY).toString() == CLOSE_EXITS;
    (exits ? exit_program_action : close_to_tray_action)->setChecked(true);
    connect(close_to_tray_action, &QAction::triggered, this,
            [this] { _set_close_button_action(CLOSE_TO_TRAY); });
    connect(exit_program_action, &QAction::triggered, this,
            [this] { _set_close_button_action(CLOSE_EXITS); });

    setup_menu->addSeparator();
    QAction* about_action = setup_menu->addAction(QStringLiteral("About…"));
    connect(about_action, &QAction::triggered, this, &MainWindow::open_about);
}

QWidget* MainWindow::_build_tool_row()
{
    auto* row = new QWidget(_central);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(TOOL_ROW_SPACING);

    search_field = new QLineEdit(row);
    search_field->setFixedWidth(SEARCH_FIELD_WIDTH);
    search_field->setPlaceholderText(QStringLiteral("🔍 Search by Artist, Album, or Title..."));
    search_field->setClearButtonEnabled(true);

    search_category = new QComboBox(row);
    search_category->setFixedWidth(SEARCH_CATEGORY_WIDTH);
    search_category->addItems({QStringLiteral("All"), QStringLiteral("Artist"),
                               QStringLiteral("Album"), QStringLiteral("Title")});

    rescan_button = new QPushButton(QStringLiteral("⟳ Rescan Folders"), row);
    rescan_button->setToolTip(
        QStringLiteral("Rescan all watched folders. Add new folders via Setup > Preferences."));
    bulk_edit_button = new QPushButton(QStringLiteral("Bulk Edit"), row);
    for (QPushButton* button : {rescan_button, bulk_edit_button}) {
        button->setFixedHeight(TOOL_BUTTON_HEIGHT);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The search filters the track table and the buttons start scans and the bulk editor; they
    // come alive with those parts of the window.
    for (QWidget* widget : std::initializer_list<QWidget*>{search_field, search_category,
                                                           rescan_button, bulk_edit_button})
        widget->setEnabled(false);

    layout->addWidget(search_field);
    layout->addWidget(search_category);
    layout->addSpacing(TOOL_ROW_GAP);
    layout->addWidget(rescan_button);
    layout->addWidget(bulk_edit_button);
    layout->addStretch();
    return row;
}

void MainWindow::_build_library_area()
{
    splitter = new QSplitter(Qt::Horizontal, _central);

    // The table's model, first load and column layout come with the track table; the sidebar
    // goes into the splitter before it.
    table = new QTableView(splitter);
    table->setSortingEnabled(true);
    splitter->addWidget(table);
    splitter->setSizes({SIDEBAR_INITIAL_WIDTH, TABLE_INITIAL_WIDTH});

    status_label = new QLabel(this);
    status_label->setTextFormat(Qt::PlainText);
    status_label->setStyleSheet(QStringLiteral("color: #888888; font-size: 10px;"));
}

void MainWindow::_start_audio_engine()
{
    audio_thread = new QThread(this);
    audio_thread->setObjectName(QStringLiteral("AudioThread"));
    connect(audio_thread, &QThread::started, audio_thread,
            [] { audio_priority::boost_current_thread(); }, Qt::DirectConnection);
    audio_engine = new AudioEngine();
    audio_engine->moveToThread(audio_thread);
    audio_thread->start();
    audio_controller = std::make_unique<AudioEngineController>(audio_engine);
}

void MainWindow::_build_view_menu()
{
    view_menu = menuBar()->addMenu(QStringLiteral("View"));
    columns_menu = view_menu->addMenu(QStringLiteral("Columns"));
    columns_menu->setEnabled(false);
}

void MainWindow::_build_dock()
{
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(DOCK_MARGIN, DOCK_MARGIN, DOCK_MARGIN, DOCK_MARGIN);
    layout->setSpacing(DOCK_SPACING);

    auto* header = new QHBoxLayout();
    _dock_title = new QLabel(QUEUE_PAGE_TITLE, content);
    _dock_switch = new QToolButton(content);
    _dock_switch->setText(QStringLiteral("⇄"));
    _dock_switch->setFixedSize(DOCK_SWITCH_SIZE, DOCK_SWITCH_SIZE);
    _dock_switch->setToolTip(QStringLiteral("Switch between Queue and Track Details"));
    connect(_dock_switch, &QToolButton::clicked, this, &MainWindow::_toggle_dock_page);
    header->addWidget(_dock_title);
    header->addStretch();
    header->addWidget(_dock_switch);
    layout->addLayout(header);

    // Page 0 takes the queue panel and page 1 the track details panel.
    _dock_stack = new QStackedWidget(content);
    _dock_stack->addWidget(new QWidget(_dock_stack));
    _dock_stack->addWidget(new QWidget(_dock_stack));
    layout->addWidget(_dock_stack, 1);

    auto* queue_buttons = new QHBoxLayout();
    queue_buttons->setSpacing(DOCK_BUTTON_SPACING);
    layout->addLayout(queue_buttons);

    layout->addWidget(status_label);

    _controls_shelf = new QWidget(content);
    _controls_shelf->setFixedHeight(0);
    layout->addWidget(_controls_shelf);

    queue_dock = new QDockWidget(QStringLiteral("Now Playing"), this);
    queue_dock->setObjectName(QStringLiteral("QueueDock"));
    queue_dock->setWidget(content);
    addDockWidget(Qt::RightDockWidgetArea, queue_dock);
    resizeDocks({queue_dock}, {DOCK_WIDTH}, Qt::Horizontal);
    queue_dock->installEventFilter(this);
}

void MainWindow::_extend_view_menu()
{
    view_menu->addSeparator();
    QAction* dock_toggle = queue_dock->toggleViewAction();
    dock_toggle->setText(QStringLiteral("Now Playing"));
    view_menu->addAction(dock_toggle);
    view_menu->addSeparator();
    always_on_top_action = view_menu->addAction(QStringLiteral("Always on Top"));
    always_on_top_action->setCheckable(true);
    // Staying on top needs the frameless window's own geometry handling.
    always_on_top_action->setEnabled(false);
}

void MainWindow::_build_tray()
{
    tray_icon = new QSystemTrayIcon(_app_icon, this);
    tray_icon->setToolTip(QStringLiteral("Orvella Music Library"));

    auto* menu = new QMenu(this);
    QAction* restore = menu->addAction(QStringLiteral("Restore"));
    connect(restore, &QAction::triggered, this, &MainWindow::restore_from_tray);
    menu->addSeparator();
    tray_stop_action = menu->addAction(QStringLiteral("Stop Playback"));
    connect(tray_stop_action, &QAction::triggered, audio_controller.get(),
            &AudioEngineController::stopRequested);
    menu->addSeparator();
    QAction* exit_action = menu->addAction(QStringLiteral("Exit"));
    connect(exit_action, &QAction::triggered, this, &MainWindow::quit_app);
    tray_icon->setContextMenu(menu);

    connect(tray_icon, &QSystemTrayIcon::activated, this, &MainWindow::_on_tray_activated);
    tray_icon->show();
}

void MainWindow::_toggle_dock_page()
{
    const bool to_details = _dock_stack->currentIndex() == QUEUE_PAGE;
    _dock_stack->setCurrentIndex(to_details ? DETAILS_PAGE : QUEUE_PAGE);
    _dock_title->setText(to_details ? DETAILS_PAGE_TITLE : QUEUE_PAGE_TITLE);
}

void MainWindow::_set_close_button_action(const QString& action)
{
    database::set_setting(CLOSE_BUTTON_ACTION_KEY, action);
}

void MainWindow::_on_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        restore_from_tray();
}

void MainWindow::restore_from_tray()
{
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    activateWindow();
    raise();
}

void MainWindow::open_about()
{
    QMessageBox::about(this, QStringLiteral("About Orvella Music Library"),
                       QStringLiteral("<h3>Orvella Music Library</h3><p>Version %1</p>")
                           .arg(version::VERSION));
}

bool MainWindow::eventFilter(QObject* source, QEvent* event)
{
    return QMainWindow::eventFilter(source, event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
}

// ---- Quit and close --------------------------------------------------------------------------

void MainWindow::quit_app()
{
    _really_quit = true;
    _start_exit_watchdog();
    close();
}

void MainWindow::_start_exit_watchdog()
{
    exit_watchdog::start();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    const bool to_tray =
        database::get_setting(CLOSE_BUTTON_ACTION_KEY, CLOSE_TO_TRAY).toString() == CLOSE_TO_TRAY;
    if (!_really_quit && to_tray) {
        event->ignore();
        hide();
        return;
    }
    _shut_down();
    event->accept();
    // The window may already be hidden in the tray, and closing a hidden window does not count
    // as the last window closing: end the event loop explicitly.
    QCoreApplication::quit();
}

void MainWindow::_shut_down()
{
    if (_shut_down_done)
        return;
    _shut_down_done = true;
    tray_icon->hide();
    // One consistent snapshot under the engine's lock while the audio thread still plays.
    audio_engine->save_state();
    _stop_audio_thread();
}

void MainWindow::_stop_audio_thread()
{
    if (!audio_engine)
        return;
    // Queued ahead of the thread's quit, so the device closes on the audio thread; the engine's
    // deletion runs there too, as the thread's loop ends.
    emit audio_controller->closeOutputDeviceRequested();
    audio_engine->deleteLater();
    audio_engine = nullptr;
    audio_thread->quit();
    audio_thread->wait(AUDIO_THREAD_STOP_WAIT_MS);
}
