#include "app/main_window.h"

#include "app/app_resources.h"
#include "app/command_line.h"
#include "app/details_panel.h"
#include "app/exit_watchdog.h"
#include "app/keyboard_shortcuts.h"
#include "app/library_view_controller.h"
#include "app/opened_files.h"
#include "app/playback_error_reporter.h"
#include "app/queue_panel.h"
#include "app/remote_library_view.h"
#include "app/scan_orchestrator.h"
#include "app/skipped_files.h"
#include "app/state_saver.h"
#include "app/status_line.h"
#include "app/title_bar.h"
#include "app/track_table_model.h"
#include "app/update_checker.h"
#include "app/version.h"
#include "app/welcome_view.h"
#include "app/window_memory.h"
#include "core/settings.h"
#include "library/store/database.h"
#include "playback/audio_engine.h"
#include "remote/network_controller.h"
#include "remote/remote_stream_manager.h"
#include "remote/remote_transfer.h"
#include "ui/controls/message_timing.h"
#include "ui/controls/prompts.h"
#include "ui/controls/spectrum_widget.h"
#include "ui/library/preferences_dialog.h"
#include "ui/player/minimal_player.h"
#include "ui/player/player_bar.h"
#include "ui/remote/pairing_prompt.h"
#include "ui/remote/remote_devices_dialog.h"
#include "ui/sidebar/sidebar.h"
#ifdef ORVELLA_HAS_MPRIS
#include "app/mpris/mpris_service.h"

#include <QDBusConnection>
#endif

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

namespace {

const QString CLOSE_TO_TRAY = settings::CLOSE_BUTTON_ACTION.default_value;
const QString CLOSE_EXITS = QStringLiteral("exit");

const QString WINDOW_STYLE =
    QStringLiteral("QMainWindow { background-color: #181818; border: 1px solid #3a3a3a; }");

constexpr int TOOL_ROW_SPACING = 8;
constexpr int SEARCH_FIELD_WIDTH = 300;
constexpr int SEARCH_FIELD_MIN_WIDTH = 100;
constexpr int SEARCH_CATEGORY_WIDTH = 80;
constexpr int TOOL_ROW_GAP = 10;
constexpr int TOOL_BUTTON_HEIGHT = 30;
constexpr int SIDEBAR_INITIAL_WIDTH = 160;
constexpr int TABLE_INITIAL_WIDTH = 840;
constexpr int DOCK_MARGIN = 4;
constexpr int DOCK_SPACING = 4;
constexpr int DOCK_BUTTON_SPACING = 3;
constexpr int DOCK_SWITCH_SIZE = 24;
constexpr int STARTUP_UPDATE_CHECK_DELAY_MS = 1500;
// How long a peer's error stays in the status line.
constexpr int REMOTE_ERROR_MS = 4000;
constexpr int DEVICE_MESSAGE_MS = 8000;

const QString DOCK_STYLE = QStringLiteral(
    "QDockWidget { color: #ccc; } QDockWidget > QWidget { background-color: #181818; }");
const QString DOCK_TITLE_STYLE = QStringLiteral("color: #ccc; font-weight: bold;");
const QString QUEUE_PAGE_TITLE = QStringLiteral("Now Playing Queue");
const QString DETAILS_PAGE_TITLE = QStringLiteral("Track Details");
constexpr int QUEUE_PAGE = 0;
constexpr int DETAILS_PAGE = 1;

} // namespace

MainWindow::MainWindow(main_window::Options options)
    : _prompts(&Prompts::or_interactive(options.prompts))
{
    // library_service, the first member, has already created and migrated the store.
    _build_window_frame();

    _central = new QWidget(this);
    auto* central_layout = new QVBoxLayout(_central);
    _central_layout = central_layout;
    setCentralWidget(_central);

    // First: the library view plays and queues through it.
    _start_audio_engine();

    _build_file_and_setup_menus();
    QWidget* tool_row = _build_tool_row();
    _build_library_area();
    // Before the column menu is built, so its check marks show the remembered columns.
    window_memory::restore_columns(library_controller->model());
    _build_view_menu();

    _build_sidebar();
    details_panel = new DetailsPanel(this); // placed in the dock later
    splitter->setSizes({SIDEBAR_INITIAL_WIDTH, TABLE_INITIAL_WIDTH});

    player_bar = new PlayerBar(audio_engine, audio_controller.get(), this);
    connect(player_bar, &PlayerBar::favouriteToggled, library_controller,
            &LibraryViewController::apply_filter);
    connect(library_controller, &LibraryViewController::favouritesChanged, player_bar,
            &PlayerBar::refresh_favourite);
    connect(audio_engine, &AudioEngine::statusMessage, this,
            [this](const QString& text) { show_status_message(text, DEVICE_MESSAGE_MS); });
    // Edited tags and renamed files reach the queue and every label through the engine.
    connect(library_controller, &LibraryViewController::categoriesChanged, audio_controller.get(),
            &AudioEngineController::refreshDetailsRequested);

    _start_network(options.signaling_url,
                   options.remote_timings.value_or(remote_stream_manager::Timings{}));

    minimal_player = new MinimalPlayer(audio_engine, audio_controller.get(), this);
    minimal_player->hide();
    _follow_spectrum_visibility();

    // Space the floating player bar covers, so the table never lies under it.
    _player_reserve = new QWidget(_central);
    _player_reserve->setFixedHeight(frameless_window::preferred_size(*player_bar).height());

    central_layout->addWidget(tool_row);
    central_layout->addWidget(splitter, 1);
    central_layout->addWidget(_player_reserve);

    queue_panel = new QueuePanel(audio_engine, audio_controller.get(), this, _prompts);
    _build_dock();
    _extend_view_menu();
    connect(audio_engine, &AudioEngine::trackChanged, details_panel, &DetailsPanel::set_track);
    _build_tray();
    _start_media_keys();

    // Every receiver of trackChanged and queueChanged is connected by now, so the restored track
    // reaches all of them.
    emit audio_controller->restoreStateRequested();

    _build_top_bar();
    const QList<QAction*> key_actions = keyboard_shortcuts::install(
        {.window = this,
         .search_field = search_field,
         .player_bar = player_bar,
         .controller = audio_controller.get(),
         .show_shortcuts = [this] { keyboard_shortcuts::show_dialog(this); }});
    _show_keys_in_menus(key_actions);
    // Space and Enter act on the tracks from the first moment, not on the search field.
    table->setFocus(Qt::OtherFocusReason);
    _start_scan_orchestration();
    _start_update_checks();
    _mark_read_only();

    window_memory::restore_layout(_memory_parts());
    _start_state_saves();

    // Once the event loop runs and the window has its real size.
    QTimer::singleShot(0, this, [this] {
        _position_player_bar();
        _apply_responsive_controls();
    });
}

MainWindow::~MainWindow()
{
    // Its children are hidden after this destructor has run; a dock hidden then must not reach a
    // window that is no longer one.
    if (queue_dock) {
        QObject::disconnect(queue_dock, nullptr, this, nullptr);
        queue_dock->removeEventFilter(this);
    }
    // The program itself never gets here (it ends with a hard exit); a window destroyed without
    // closing still must not leave its audio thread running, nor peer sessions whose network
    // loop is about to go with the network controller.
    remote_streams->stop_all();
    _stop_audio_thread();
}

window_memory::Parts MainWindow::_memory_parts()
{
    return {.window = this,
            .splitter = splitter,
            .header = table->horizontalHeader(),
            .model = &library_controller->model(),
            .sidebar = sidebar};
}

void MainWindow::_start_state_saves()
{
    QString library_path;
    try {
        library_path = database::get_database_path();
    } catch (const std::exception&) {
        // The store opened a moment ago; a save then finds no file and says so.
    }
    _state_saver = new StateSaver({.save_engine = [engine = audio_engine] { engine->save_state(); },
                                   // The minimal view's size is not the window's own; the full
                                   // view's layout stays as it was last saved.
                                   .capture =
                                       [this] {
                                           return is_minimal_view
                                                      ? window_memory::Texts{}
                                                      : window_memory::capture(_memory_parts());
                                       },
                                   .library_path = library_path},
                                  this);
    StateSaver* saver = _state_saver;
    connect(saver, &StateSaver::saveFailed, this, [this](const QString& reason) {
        const QString text = state_saver::CANNOT_SAVE.arg(reason);
        std::fprintf(stderr, "%s\n", qPrintable(text));
        show_error_message(text);
    });

    // Saving starts once the engine has read back what the last run saved: the request goes to
    // the audio thread after the restore asked for above.
    QMetaObject::invokeMethod(audio_engine, saver->starter(), Qt::QueuedConnection);

    const auto changed = [saver] { saver->changed(); };
    connect(audio_engine, &AudioEngine::queueChanged, saver, changed);
    connect(audio_engine, &AudioEngine::trackChanged, saver, changed);
    connect(audio_engine, &AudioEngine::stateChanged, saver, [saver](PlaybackState state) {
        saver->set_playing(state == PlaybackState::Playing);
        saver->changed();
    });
    AudioEngineController* controls = audio_controller.get();
    connect(controls, &AudioEngineController::setShuffleRequested, saver, changed);
    connect(controls, &AudioEngineController::setRepeatModeRequested, saver, changed);
    connect(controls, &AudioEngineController::seekRequested, saver, changed);
    connect(controls, &AudioEngineController::setVolumeRequested, saver, changed);
    connect(splitter, &QSplitter::splitterMoved, saver, changed);
    connect(table->horizontalHeader(), &QHeaderView::sectionResized, saver, changed);
    connect(table->horizontalHeader(), &QHeaderView::sectionMoved, saver, changed);
    connect(&library_controller->model(), &TrackTableModel::dataLoaded, saver, changed);
    connect(sidebar, &Sidebar::selectionChanged, saver, changed);
    connect(queue_dock, &QDockWidget::visibilityChanged, saver, changed);
    connect(queue_dock, &QDockWidget::dockLocationChanged, saver, changed);
    connect(queue_dock, &QDockWidget::topLevelChanged, saver, changed);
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
    menu_bar = new QMenuBar(this);
    menu_bar->hide();

    file_menu = menu_bar->addMenu(QStringLiteral("File"));
    scan_folder_action = file_menu->addAction(QStringLiteral("Scan Folder…"));
    rescan_all_action = file_menu->addAction(QStringLiteral("Rescan All Watched Folders"));
    file_menu->addSeparator();
    remove_missing_action = file_menu->addAction(QStringLiteral("Remove Missing Tracks"));
    // The library view is built later; the item asks it at each opening whether a run can be
    // taken back.
    QAction* undo_bulk_edit = file_menu->addAction(QStringLiteral("Undo Last Bulk Edit"));
    undo_bulk_edit->setEnabled(false);
    connect(file_menu, &QMenu::aboutToShow, this, [this, undo_bulk_edit] {
        undo_bulk_edit->setEnabled(library_controller && library_controller->can_undo_bulk_edit());
    });
    connect(undo_bulk_edit, &QAction::triggered, this, [this] {
        if (library_controller)
            library_controller->undo_last_bulk_edit();
    });
    file_menu->addSeparator();
    // The sidebar is built later; it lists the imported playlist and selects it.
    import_playlist_action = file_menu->addAction(QStringLiteral("Import Playlist…"));
    connect(import_playlist_action, &QAction::triggered, this,
            [this] { sidebar->import_playlist(); });
    file_menu->addSeparator();
    // One action for the menu and the tray's "Exit". Its key works in every window of the
    // program: the window's own list holds it, since the menu bar itself is never shown.
    exit_action = file_menu->addAction(QStringLiteral("Exit"));
    exit_action->setShortcut(keyboard_shortcuts::QUIT_KEY);
    exit_action->setShortcutContext(Qt::ApplicationShortcut);
    addAction(exit_action);
    connect(exit_action, &QAction::triggered, this, &MainWindow::quit_app);

    setup_menu = menu_bar->addMenu(QStringLiteral("Setup"));
    preferences_action = setup_menu->addAction(QStringLiteral("Preferences…"));
    connect(preferences_action, &QAction::triggered, this, &MainWindow::open_preferences);
    setup_menu->addSeparator();
    remote_devices_action = setup_menu->addAction(QStringLiteral("Remote Devices…"));
    connect(remote_devices_action, &QAction::triggered, this, &MainWindow::open_remote_devices);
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
    const bool exits = database::read_setting(settings::CLOSE_BUTTON_ACTION) == CLOSE_EXITS;
    (exits ? exit_program_action : close_to_tray_action)->setChecked(true);
    connect(close_to_tray_action, &QAction::triggered, this,
            [this] { _set_close_button_action(CLOSE_TO_TRAY); });
    connect(exit_program_action, &QAction::triggered, this,
            [this] { _set_close_button_action(CLOSE_EXITS); });

    setup_menu->addSeparator();
    // Replaced by the window-wide action of the same command once the keys are installed.
    shortcuts_menu_action = setup_menu->addAction(SHORTCUTS_MENU_TEXT);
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
    // Full width when there is room; it gives way first in a narrow window, so that the row's
    // buttons keep their place instead of running over it.
    search_field->setMinimumWidth(SEARCH_FIELD_MIN_WIDTH);
    search_field->setMaximumWidth(SEARCH_FIELD_WIDTH);
    search_field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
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

    _library_stack = new QStackedWidget(splitter);
    table = new QTableView(_library_stack);
    _welcome = new WelcomeView(_library_stack);
    _library_stack->addWidget(table);
    _library_stack->addWidget(_welcome);
    library_controller = new LibraryViewController(
        {.table = table, .search_field = search_field, .search_category = search_category},
        audio_engine, audio_controller.get(), this, _prompts);
    connect(bulk_edit_button, &QPushButton::clicked, library_controller,
            [this] { library_controller->open_bulk_edit(); });

    status_line = new StatusLine(this);
    connect(library_controller, &LibraryViewController::statusTextChanged, status_line,
            &StatusLine::set_permanent_text);
    connect(library_controller, &LibraryViewController::statusMessage, this,
            &MainWindow::show_status_message);
    status_line->set_permanent_text(library_controller->status_text());
    connect(&library_controller->model(), &TrackTableModel::dataLoaded, this,
            &MainWindow::_show_welcome_if_empty);
}

void MainWindow::_show_welcome_if_empty()
{
    const TrackTableModel& model = library_controller->model();
    const bool unfiltered = library_controller->view_kind() == sidebar::LIBRARY_KIND &&
                            search_field->text().trimmed().isEmpty();
    const qint64 tracks = model.stats() ? model.stats()->track_count : 0;
    const bool welcome = WelcomeView::is_for(unfiltered, model.is_remote(), tracks);
    QWidget* shown = welcome ? static_cast<QWidget*>(_welcome) : table;
    QWidget* leaving = _library_stack->currentWidget();
    if (shown == leaving)
        return;
    QWidget* focus = QApplication::focusWidget();
    const bool had_focus = !focus || focus == leaving || leaving->isAncestorOf(focus);
    _library_stack->setCurrentWidget(shown);
    // The keyboard follows: to the welcome's button, and back to the tracks once there are some.
    if (had_focus)
        (welcome ? static_cast<QWidget*>(_welcome->add_folder_button()) : table)->setFocus();
}

TrackTableModel& MainWindow::track_model() const
{
    return library_controller->model();
}

void MainWindow::_build_sidebar()
{
    sidebar = new Sidebar(splitter, _prompts);
    connect(sidebar, &Sidebar::selectionChanged, library_controller,
            &LibraryViewController::show_view);
    connect(sidebar, &Sidebar::playRequested, library_controller,
            &LibraryViewController::play_category);
    connect(library_controller, &LibraryViewController::searchFilterApplied, sidebar,
            &Sidebar::set_search_filter);
    connect(library_controller, &LibraryViewController::categoriesChanged, sidebar,
            &Sidebar::refresh_categories);
    connect(library_controller, &LibraryViewController::playlistCreated, sidebar,
            [this](qint64 playlist_id) { sidebar->refresh(playlist_id); });
    connect(sidebar, &Sidebar::statusMessage, this, &MainWindow::show_status_message);
    splitter->insertWidget(0, sidebar);
}

void MainWindow::_start_audio_engine()
{
    audio_thread = new QThread(this);
    audio_engine = audio_controller::start_audio_thread(*audio_thread);
    audio_controller = std::make_unique<AudioEngineController>(audio_engine);
}

void MainWindow::_start_network(const std::optional<QString>& signaling_url,
                                const remote_stream_manager::Timings& remote_timings)
{
    network_controller = new NetworkController(signaling_url, {}, this);
    connect(network_controller, &NetworkController::pairingRequestReceived, this,
            &MainWindow::_on_pairing_request);
    // The new device gets its own section; an open remote-devices dialog refreshes itself.
    connect(network_controller, &NetworkController::pairingApproved, sidebar,
            [this] { sidebar->refresh(); });
    network_controller->start();

    // No transfer of this run exists yet: whatever is in the folder was left by a crash.
    remote_transfer::remove_stale_temp_files();
    remote_streams = new RemoteStreamManager(*network_controller, remote_timings, this);
    connect(remote_streams, &RemoteStreamManager::errorOccurred, this,
            [this](const QString& message) { show_status_message(message, REMOTE_ERROR_MS); });
    sidebar->set_remote_stream_manager(remote_streams);
    // A device that unpaired this one loses its section once its row is gone.
    connect(remote_streams, &RemoteStreamManager::pairedDeviceDeleted, sidebar,
            [this] { sidebar->refresh(); });
    remote_library = new RemoteLibraryView(*remote_streams, *library_controller, *audio_engine,
                                           *audio_controller, this);
    connect(remote_library, &RemoteLibraryView::statusMessage, this,
            &MainWindow::show_status_message);
    connect(remote_library, &RemoteLibraryView::albumArtReady, player_bar,
            &PlayerBar::show_remote_art);
    // The table shows no pictures: the details panel shows the selected remote row's.
    connect(remote_library, &RemoteLibraryView::selectedArtReady, details_panel,
            &DetailsPanel::show_picture);
    connect(remote_library, &RemoteLibraryView::selectedArtCleared, details_panel,
            &DetailsPanel::show_track_art);
    connect(library_controller, &LibraryViewController::remoteFilterRequested, remote_library,
            &RemoteLibraryView::apply_filter);
    connect(library_controller, &LibraryViewController::remoteRowPlayRequested, remote_library,
            &RemoteLibraryView::play_row);
    connect(library_controller, &LibraryViewController::remoteAddToQueueRequested, remote_library,
            &RemoteLibraryView::add_to_queue);
    connect(library_controller, &LibraryViewController::remotePlayNextRequested, remote_library,
            &RemoteLibraryView::play_next);
    remote_streams->start_auto_connect();
}

void MainWindow::_on_pairing_request(const QString& requester_uuid, const QString& requester_name,
                                     const QString& confirmation)
{
    // Asked here, not in a pairing dialog: the request may come while no dialog is open.
    const bool approved = pairing_prompt::ask(*_prompts, this, requester_name, confirmation);
    network_controller->respond_to_pairing_request(requester_uuid, approved);
}

void MainWindow::open_remote_devices()
{
    const auto devices_shown = [] {
        QStringList shown;
        try {
            for (const database::PairedDevice& device : database::get_paired_devices())
                shown << device.peer_device_uuid + device.peer_device_name.value_or(QString()) +
                             QString::number(device.is_listener_only);
        } catch (const std::exception&) {
            // Unreadable now: the sidebar keeps what it shows.
        }
        return shown;
    };
    const auto paired_uuids = [] {
        QSet<QString> uuids;
        try {
            for (const database::PairedDevice& device : database::get_paired_devices())
                uuids.insert(device.peer_device_uuid);
        } catch (const std::exception&) {
            // Unreadable now: no device counts as removed.
        }
        return uuids;
    };
    const QStringList before = devices_shown();
    const QSet<QString> paired_before = paired_uuids();
    RemoteDevicesDialog dialog(*network_controller, this, _prompts);
    dialog.exec();
    // A removed device's session ends with it, and its view says so.
    if (!paired_before.isEmpty()) {
        const QSet<QString> paired_after = paired_uuids();
        for (const QString& uuid : paired_before)
            if (!paired_after.contains(uuid))
                remote_streams->forget_peer(uuid);
    }
    // A removed, renamed or now listener-only device changes its section.
    if (devices_shown() != before)
        sidebar->refresh();
}

void MainWindow::_start_scan_orchestration()
{
    scans = new ScanOrchestrator(this, _prompts);
    connect(scans, &ScanOrchestrator::statusMessage, this, &MainWindow::show_status_message);
    connect(scans, &ScanOrchestrator::errorMessage, this, &MainWindow::show_error_message);
    connect(scans, &ScanOrchestrator::filesSkipped, this, &MainWindow::_show_skipped_files);
    connect(scans, &ScanOrchestrator::scanRunFinished, this, [this] {
        library_controller->apply_filter();
        sidebar->refresh_categories();
    });
    connect(scans, &ScanOrchestrator::missingFilesRemoved, library_controller,
            &LibraryViewController::apply_filter);
    // Rescans and removals change what the queued tracks are and where their files lie.
    for (const auto finished :
         {&ScanOrchestrator::scanRunFinished, &ScanOrchestrator::missingFilesRemoved})
        connect(scans, finished, audio_controller.get(),
                &AudioEngineController::refreshDetailsRequested);
    connect(scan_folder_action, &QAction::triggered, scans, &ScanOrchestrator::scan_folder);
    connect(rescan_all_action, &QAction::triggered, scans,
            &ScanOrchestrator::rescan_all_watched_folders);
    connect(rescan_button, &QPushButton::clicked, scans,
            &ScanOrchestrator::rescan_all_watched_folders);
    connect(_welcome, &WelcomeView::addFolderRequested, scans, &ScanOrchestrator::scan_folder);
    connect(remove_missing_action, &QAction::triggered, scans,
            &ScanOrchestrator::remove_missing_files);
    // Queued, so that it starts once the window is up; the scan runs on its own worker.
    QTimer::singleShot(0, scans, &ScanOrchestrator::maybe_startup_scan);
}

void MainWindow::open_preferences()
{
    PreferencesDialog dialog(this, _prompts);
    dialog.set_output_devices(audio_engine->output_device_names());
    // Playback options apply at once, while the dialog is still open.
    connect(&dialog, &PreferencesDialog::outputSettingsChanged, audio_controller.get(),
            &AudioEngineController::applyOutputSettingsRequested);
    // Each added folder is scanned while the dialog is still open.
    connect(&dialog, &PreferencesDialog::folderAdded, scans, &ScanOrchestrator::scan_added_folder);
    // Its progress shows in the dialog, where the user is looking; a run still going when the
    // dialog closes takes its panel back into the window.
    scans->set_panel_host(&dialog);
    dialog.exec();
    scans->set_panel_host(nullptr);
    scans->refresh_background_timer();
}

void MainWindow::show_status_message(const QString& text, int timeout_ms)
{
    status_line->show_message({.text = text, .timeout_ms = timeout_ms});
}

void MainWindow::show_error_message(const QString& text)
{
    status_line->show_message({.text = text,
                               .timeout_ms = message_timing::ERROR_READABLE_MS,
                               .kind = StatusLine::Kind::Error,
                               .tool_tip = text});
}

void MainWindow::_show_skipped_files(const QStringList& paths)
{
    // Stays until read: the list is one click away.
    status_line->show_message(
        {.text = skipped_files::summary(paths) + QStringLiteral(" (click for the list)"),
         .kind = StatusLine::Kind::Error,
         .on_click = [this, paths] { skipped_files::show_list(this, paths); },
         .tool_tip = QStringLiteral("Show the skipped files")});
}

void MainWindow::_build_view_menu()
{
    view_menu = menu_bar->addMenu(QStringLiteral("View"));
    columns_menu = library_controller->build_columns_menu(view_menu);
    columns_menu->setTitle(QStringLiteral("Columns"));
    view_menu->addMenu(columns_menu);
}

void MainWindow::_follow_spectrum_visibility()
{
    const auto report = [this] {
        emit audio_controller->setSpectrumVisibleRequested(
            player_bar->spectrum()->is_on_screen() || minimal_player->spectrum()->is_on_screen());
    };
    // The controller is the context: the window's members, the controller among them, are gone
    // before its children are hidden on destruction.
    for (SpectrumWidget* spectrum : {player_bar->spectrum(), minimal_player->spectrum()})
        connect(spectrum, &SpectrumWidget::onScreenChanged, audio_controller.get(), report);
    report();
}

void MainWindow::_build_dock()
{
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    _dock_layout = layout;
    layout->setContentsMargins(DOCK_MARGIN, DOCK_MARGIN, DOCK_MARGIN, DOCK_MARGIN);
    layout->setSpacing(DOCK_SPACING);

    auto* header = new QHBoxLayout();
    _dock_title = new QLabel(QUEUE_PAGE_TITLE, content);
    _dock_title->setStyleSheet(DOCK_TITLE_STYLE);
    _dock_switch = new QToolButton(content);
    _dock_switch->setText(QStringLiteral("⇄"));
    _dock_switch->setFixedSize(DOCK_SWITCH_SIZE, DOCK_SWITCH_SIZE);
    _dock_switch->setToolTip(QStringLiteral("Switch between Queue and Track Details"));
    connect(_dock_switch, &QToolButton::clicked, this, &MainWindow::_toggle_dock_page);
    header->addWidget(_dock_title);
    header->addStretch();
    header->addWidget(_dock_switch);
    layout->addLayout(header);

    _dock_stack = new QStackedWidget(content);
    _dock_stack->addWidget(queue_panel);
    // Scrolls rather than giving the dock (and so the window) the details' full height as its
    // minimum: at the narrowest window the controls shelf sits below it too.
    auto* details_scroll = new QScrollArea(_dock_stack);
    details_scroll->setWidget(details_panel);
    details_scroll->setWidgetResizable(true);
    details_scroll->setFrameShape(QFrame::NoFrame);
    details_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The dock's own background shows through, as it did before the panel could scroll.
    details_scroll->viewport()->setAutoFillBackground(false);
    details_panel->setAutoFillBackground(false);
    _dock_stack->addWidget(details_scroll);
    layout->addWidget(_dock_stack, 1);
    layout->addWidget(queue_panel->info_label());

    auto* queue_buttons = new QHBoxLayout();
    queue_buttons->setSpacing(DOCK_BUTTON_SPACING);
    queue_buttons->addWidget(queue_panel->new_playlist_button());
    queue_buttons->addWidget(queue_panel->sort_button());
    queue_buttons->addWidget(queue_panel->clear_button());
    layout->addLayout(queue_buttons);
    connect(queue_panel, &QueuePanel::playlistCreated, sidebar,
            [this](qint64 playlist_id) { sidebar->refresh(playlist_id); });

    layout->addWidget(status_line);

    _controls_shelf = new QWidget(content);
    _controls_shelf->setFixedHeight(0);
    layout->addWidget(_controls_shelf);

    queue_dock = new QDockWidget(QStringLiteral("Now Playing"), this);
    queue_dock->setObjectName(QStringLiteral("QueueDock"));
    queue_dock->setStyleSheet(DOCK_STYLE);
    queue_dock->setWidget(content);
    addDockWidget(Qt::RightDockWidgetArea, queue_dock);
    resizeDocks({queue_dock}, {DOCK_WIDTH}, Qt::Horizontal);
    queue_dock->installEventFilter(this);
    connect(queue_dock, &QDockWidget::visibilityChanged, this,
            &MainWindow::_follow_dock_with_status_line);
    // The bar takes the room the dock leaves or gives back.
    connect(queue_dock, &QDockWidget::visibilityChanged, this, [this] {
        if (player_bar)
            _position_player_bar();
    });
}

void MainWindow::_follow_dock_with_status_line()
{
    // Closing the dock must not take the status line (and its messages) with it: it moves under
    // the library while the dock is closed. A dock hidden only with its window stays as it is.
    const bool dock_closed = queue_dock->isHidden();
    QVBoxLayout* home = dock_closed ? _central_layout : _dock_layout;
    if (home->indexOf(status_line) >= 0)
        return;
    // In the dock it sits just above the controls shelf; under the library, above the player's
    // reserve strip.
    home->insertWidget(home->indexOf(dock_closed ? _player_reserve : _controls_shelf), status_line);
    status_line->show();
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
    connect(always_on_top_action, &QAction::toggled, this, &MainWindow::_set_always_on_top);
}

void MainWindow::_build_tray()
{
    tray_icon = new QSystemTrayIcon(_app_icon, this);
    tray_icon->setToolTip(QStringLiteral("Orvella Music Library"));

    auto* menu = new QMenu(this);
    QAction* restore = menu->addAction(QStringLiteral("Restore"));
    connect(restore, &QAction::triggered, this, &MainWindow::restore_from_tray);
    menu->addSeparator();
    QAction* play_pause = menu->addAction(QStringLiteral("Play/Pause"));
    connect(play_pause, &QAction::triggered, audio_controller.get(),
            &AudioEngineController::toggleRequested);
    QAction* next = menu->addAction(QStringLiteral("Next"));
    connect(next, &QAction::triggered, audio_controller.get(),
            &AudioEngineController::nextRequested);
    QAction* previous = menu->addAction(QStringLiteral("Previous"));
    connect(previous, &QAction::triggered, audio_controller.get(),
            &AudioEngineController::previousRequested);
    tray_stop_action = menu->addAction(QStringLiteral("Stop Playback"));
    connect(tray_stop_action, &QAction::triggered, audio_controller.get(),
            &AudioEngineController::stopRequested);
    menu->addSeparator();
    menu->addAction(exit_action);
    tray_icon->setContextMenu(menu);

    connect(tray_icon, &QSystemTrayIcon::activated, this, &MainWindow::_on_tray_activated);
    tray_icon->show();
    playback_error_reporter::connect_to(
        *audio_engine, *status_line, [this](const QString& title, const QString& message) {
            tray_icon->showMessage(title, message, QSystemTrayIcon::Warning);
        });
    connect(audio_engine, &AudioEngine::trackChanged, this,
            &MainWindow::_on_track_changed_for_tray);
}

void MainWindow::_show_keys_in_menus(const QList<QAction*>& key_actions)
{
    // The menu item of a command with a key is that command's own window-wide action, so the
    // menu shows the key that works, and no second action competes for it.
    for (QAction* action : key_actions) {
        if (action->text() != keyboard_shortcuts::DIALOG_TITLE)
            continue;
        action->setText(SHORTCUTS_MENU_TEXT);
        setup_menu->insertAction(shortcuts_menu_action, action);
        setup_menu->removeAction(shortcuts_menu_action);
        shortcuts_menu_action->deleteLater();
        shortcuts_menu_action = action;
    }
    // The menus open as pop-ups, which by default leave the keys out on some desktops.
    QList<QMenu*> menus = menu_bar->findChildren<QMenu*>();
    menus << tray_icon->contextMenu();
    for (QMenu* menu : menus) {
        for (QAction* action : menu->actions())
            action->setShortcutVisibleInContextMenu(true);
    }
}

void MainWindow::_start_media_keys()
{
#ifdef ORVELLA_HAS_MPRIS
    media_keys = new MprisService(
        *audio_engine, *audio_controller,
        QDir(database::get_app_data_dir()).filePath(mpris_service::ART_FOLDER_NAME), this);
    connect(media_keys, &MprisService::raiseRequested, this, &MainWindow::restore_from_tray);
    // Queued, so that the caller gets its answer before the window goes.
    connect(media_keys, &MprisService::quitRequested, this, &MainWindow::quit_app,
            Qt::QueuedConnection);
    connect(media_keys, &MprisService::openFilesRequested, this, &MainWindow::open_files);
    media_keys->register_on(QDBusConnection::sessionBus());
#endif
}

void MainWindow::_on_track_changed_for_tray(const OptionalTrackDetails& details)
{
    tray_icon->setToolTip(details_panel::tray_tool_tip(details));
}

void MainWindow::_mark_read_only()
{
    // Actions that can only be refused are not offered, and the title says why.
    if (!database::is_read_only())
        return;
    setWindowTitle(READ_ONLY_TITLE);
    for (QAction* action :
         {scan_folder_action, rescan_all_action, remove_missing_action, import_playlist_action}) {
        action->setEnabled(false);
        action->setToolTip(READ_ONLY_REASON);
    }
    QList<QPushButton*> buttons = {rescan_button, bulk_edit_button};
    if (_welcome)
        buttons.append(_welcome->add_folder_button());
    for (QPushButton* button : buttons) {
        button->setEnabled(false);
        button->setToolTip(READ_ONLY_REASON);
    }
}

void MainWindow::_build_top_bar()
{
    top_bar = new TopBar(this, menu_bar, minimal_player, _app_icon, this);
    connect(top_bar, &TopBar::toggleMinimalView, this, &MainWindow::toggle_minimal_view);
    setMenuWidget(top_bar);
}

void MainWindow::_start_update_checks()
{
    update_checker = new UpdateChecker(this);
    connect(update_checker, &UpdateChecker::updateAvailable, this,
            [this](const QString& version, const QString& download_url, const QString& notes) {
                update_checker::show_update_notice(this, version, download_url, notes);
            });
    if (database::read_setting(settings::CHECK_UPDATES_ON_STARTUP))
        QTimer::singleShot(STARTUP_UPDATE_CHECK_DELAY_MS, update_checker, &UpdateChecker::check);
}

void MainWindow::_toggle_dock_page()
{
    const bool to_details = _dock_stack->currentIndex() == QUEUE_PAGE;
    _dock_stack->setCurrentIndex(to_details ? DETAILS_PAGE : QUEUE_PAGE);
    _dock_title->setText(to_details ? DETAILS_PAGE_TITLE : QUEUE_PAGE_TITLE);
}

void MainWindow::_set_close_button_action(const QString& action)
{
    // A library that cannot be written (a newer release's, a full disk) refuses the setting.
    try {
        database::set_setting(settings::CLOSE_BUTTON_ACTION.key, action);
    } catch (const std::exception& error) {
        _prompts->warn(this, windowTitle(), QString::fromUtf8(error.what()));
    }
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

QStringList MainWindow::open_files(const QStringList& paths)
{
    if (paths.isEmpty())
        return {};
    opened_files::Result opened;
    try {
        opened = opened_files::to_library_tracks(paths);
    } catch (const std::exception& error) {
        show_error_message(
            QStringLiteral("Could not open the files: %1").arg(QString::fromUtf8(error.what())));
        return paths;
    }
    library_controller->queue_local_tracks(opened.track_ids);
    if (!opened.refused.isEmpty())
        show_error_message(
            command_line::NOT_PLAYABLE_MESSAGE.arg(QFileInfo(opened.refused.first()).fileName()));
    return opened.refused;
}

void MainWindow::open_about()
{
    QMessageBox::about(
        this, QStringLiteral("About Orvella Music Library"),
        QStringLiteral("<h3>Orvella Music Library</h3><p>Version %1</p>").arg(version::VERSION));
    update_checker->check();
}

bool MainWindow::eventFilter(QObject* source, QEvent* event)
{
    // The details panel rescales its art and re-elides its texts on its own resizes.
    if (event->type() == QEvent::Resize && source == queue_dock)
        _apply_responsive_controls();
    return QMainWindow::eventFilter(source, event); // never consumes
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (!details_panel || !player_bar)
        return; // still under construction
    if (_state_saver)
        _state_saver->changed();
    details_panel->refresh_art_display();
    details_panel->update_elided_texts();
    _position_player_bar();
    _apply_responsive_controls();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (_state_saver)
        _state_saver->changed();
}

// ---- Frame, title bar and minimal view ---------------------------------------------------------

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    if (!frameless_window::begin_mouse_resize(*this, *event))
        QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    frameless_window::update_resize_cursor(*this, event->position().toPoint());
    QMainWindow::mouseMoveEvent(event);
}

bool MainWindow::nativeEvent(const QByteArray& event_type, void* message, qintptr* result)
{
    if (frameless_window::native_hit_test(*this, event_type, message, result))
        return true;
    return QMainWindow::nativeEvent(event_type, message, result);
}

void MainWindow::toggle_minimal_view()
{
    is_minimal_view = !is_minimal_view;
    if (is_minimal_view) {
        _minimal_view_memory = frameless_window::enter_minimal_view(
            *this, *top_bar, queue_dock, player_bar, MINIMAL_VIEW_MIN_WIDTH);
    } else {
        frameless_window::leave_minimal_view(*this, *top_bar, queue_dock, player_bar,
                                             FULL_VIEW_MIN_WIDTH, _minimal_view_memory);
        _position_player_bar();
    }
}

void MainWindow::_set_always_on_top(bool on)
{
    frameless_window::set_always_on_top(*this, on);
}

void MainWindow::_position_player_bar()
{
    frameless_window::position_player_bar(*this, *player_bar, queue_dock);
}

void MainWindow::_apply_responsive_controls()
{
    _controls_on_shelf = frameless_window::apply_responsive_controls(
        *this, *queue_dock, *player_bar, *_controls_shelf, _controls_on_shelf);
}

// ---- Quit and close --------------------------------------------------------------------------

void MainWindow::quit_app()
{
    _really_quit = true;
    start_exit_watchdog();
    close();
}

bool MainWindow::tray_available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::notify_from_tray(const QString& message)
{
    tray_icon->showMessage(windowTitle(), message, QSystemTrayIcon::Information);
}

void MainWindow::start_exit_watchdog()
{
    exit_watchdog::start();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Without a tray to come back from, a hidden window could only be found again by launching
    // the program anew: closing then quits, as "Exit" does.
    if (!_really_quit && tray_available() && _closes_to_tray()) {
        event->ignore();
        hide();
        if (!_told_still_in_tray) {
            _told_still_in_tray = true;
            notify_from_tray(STILL_IN_TRAY_NOTICE);
        }
        return;
    }
    _shut_down();
    event->accept();
    // The window may already be hidden in the tray, and closing a hidden window does not count
    // as the last window closing: end the event loop explicitly.
    QCoreApplication::quit();
}

bool MainWindow::_closes_to_tray()
{
    // A store that cannot be read must not keep the window from closing.
    try {
        return database::read_setting(settings::CLOSE_BUTTON_ACTION) == CLOSE_TO_TRAY;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Could not read the close button's setting: %s\n", error.what());
        return false;
    }
}

void MainWindow::_shut_down()
{
    if (_shut_down_done)
        return;
    _shut_down_done = true;
    // First, so that no peer keeps sending while everything else stops.
    remote_streams->stop_all();
    tray_icon->hide();
    // The last save, a consistent snapshot while the audio thread still plays. A store that
    // cannot take it is reported and the shutdown goes on.
    if (const std::optional<QString> problem = _state_saver->save_last()) {
        const QString text = state_saver::CANNOT_SAVE.arg(*problem);
        std::fprintf(stderr, "%s\n", qPrintable(text));
        show_error_message(text);
    }
    _stop_audio_thread();
    // Last: its wait for the server to acknowledge the close is bounded.
    network_controller->stop();
}

void MainWindow::_stop_audio_thread()
{
    if (!audio_engine)
        return;
    audio_engine = nullptr;
    // The saver's worker must not reach an engine that is about to go.
    if (_state_saver)
        _state_saver->release_engine();
    library_controller->release_engine();
#ifdef ORVELLA_HAS_MPRIS
    media_keys->shut_down();
#endif
    // A thread that does not end in time is left behind; the hard exit follows anyway.
    audio_controller::end_audio_thread(*audio_controller, *audio_thread, AUDIO_THREAD_STOP_WAIT_MS);
}
