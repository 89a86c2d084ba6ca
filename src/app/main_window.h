// The one main window: it creates the top object of every subsystem, lays them out, wires
// them together and runs the orderly shutdown. Each component's own behaviour lives in its
// own unit; this class only places, owns and connects.
#pragma once

#include "app/frameless_window.h"
#include "app/window_memory.h"
#include "library/media/library_service.h"
#include "playback/audio_controller.h"
#include "playback/audio_engine.h"
#include "remote/remote_stream_manager.h"

#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

class NetworkController;
class RemoteLibraryView;
class RemoteStreamManager;
class Prompts;

class QAction;
class QActionGroup;
class QComboBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableView;
class QToolButton;
class QWidget;
class QThread;
class AudioEngine;
class ScanOrchestrator;
class DetailsPanel;
class MinimalPlayer;
class PlayerBar;
class QMenuBar;
class QueuePanel;
class TopBar;
class UpdateChecker;
class Sidebar;
class LibraryViewController;
class TrackTableModel;
class StatusLine;
class WelcomeView;
class QVBoxLayout;
class MprisService;
class StateSaver;

inline constexpr int FULL_VIEW_MIN_WIDTH = 700;
inline constexpr int MINIMAL_VIEW_MIN_WIDTH = 600;

namespace main_window {

struct Options {
    // Asks every modal question of the window and the units it builds, and must outlive it; null
    // means the interactive prompts.
    Prompts* prompts = nullptr;
    // The signalling server; absent means the setting `signaling_server_url`, then the built-in
    // server.
    std::optional<QString> signaling_url;
    // The peer sessions' time-outs and retries; absent means the program's own.
    std::optional<remote_stream_manager::Timings> remote_timings;
};

} // namespace main_window

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int INITIAL_WIDTH = 1200;
    static constexpr int INITIAL_HEIGHT = 700;
    static constexpr int DOCK_WIDTH = 272;
    static constexpr int AUDIO_THREAD_STOP_WAIT_MS = 3000;
    inline static const QString READ_ONLY_TITLE =
        QStringLiteral("Orvella Music Library (read-only)");
    inline static const QString READ_ONLY_REASON =
        QStringLiteral("This library is open read-only: it was written by a newer version.");
    // Shown once a run, the first time the close button leaves the player in the tray.
    inline static const QString STILL_IN_TRAY_NOTICE =
        QStringLiteral("Orvella Music Library is still playing in the tray");
    inline static const QString SHORTCUTS_MENU_TEXT = QStringLiteral("Keyboard Shortcuts…");

    explicit MainWindow(main_window::Options options = {});
    ~MainWindow() override;

    // The only way to really end the program (File > "Exit" and the tray's "Exit").
    void quit_app();
    void restore_from_tray();
    // Audio files from outside (the command line, a later launch) go to the end of the queue;
    // files the library does not know yet are read into it first. Returns those that could not
    // be played, which the window has reported.
    QStringList open_files(const QStringList& paths);

    bool eventFilter(QObject* source, QEvent* event) override;

    // ---- Frame, title bar and minimal view -----------------------------------------------------
    void toggle_minimal_view();

    // A temporary status-line message; `timeout_ms` 0 keeps it until the next one.
    void show_status_message(const QString& text, int timeout_ms);
    // A failure, kept readable in the status line whatever follows it.
    void show_error_message(const QString& text);
    StatusLine& status() const { return *status_line; }

    void open_preferences();
    // The paired devices, from which a new pairing starts; modal.
    void open_remote_devices();

    // Read-only handles for code that drives the window the way a user would (tests, tools).
    AudioEngineController& controller() const { return *audio_controller; }
    LibraryViewController& library_view_controller() const { return *library_controller; }
    TrackTableModel& track_model() const;
    QTableView& track_table() const { return *table; }
    NetworkController& network() const { return *network_controller; }
    RemoteStreamManager& remote_streams_manager() const { return *remote_streams; }
    RemoteLibraryView& remote_library_view() const { return *remote_library; }
    AudioEngine& engine() const { return *audio_engine; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool nativeEvent(const QByteArray& event_type, void* message, qintptr* result) override;
    // Arms the watchdog that ends a hung shutdown; overridable so tests can make a hang visible.
    virtual void start_exit_watchdog();
    // Whether the desktop shows tray icons now, and a notice from the tray icon; overridable so
    // tests can give the window a tray where the test's desktop has none.
    virtual bool tray_available() const;
    virtual void notify_from_tray(const QString& message);

private:
    void _build_window_frame();
    void _build_file_and_setup_menus();
    QWidget* _build_tool_row();
    void _build_library_area();
    void _build_sidebar();
    void _build_view_menu();
    void _build_dock();
    void _extend_view_menu();
    void _build_tray();
    void _show_keys_in_menus(const QList<QAction*>& key_actions);
    void _build_top_bar();
    void _mark_read_only();
    // Media keys and the shell's player controls, where the desktop offers them.
    void _start_media_keys();
    void _start_update_checks();
    void _on_track_changed_for_tray(const OptionalTrackDetails& details);
    void _start_audio_engine();
    void _start_network(const std::optional<QString>& signaling_url,
                        const remote_stream_manager::Timings& remote_timings);
    void _on_pairing_request(const QString& requester_uuid, const QString& requester_name,
                             const QString& confirmation);
    void _start_scan_orchestration();

    void _set_always_on_top(bool on);
    void _position_player_bar();
    void _apply_responsive_controls();
    void _show_skipped_files(const QStringList& paths);
    void _show_welcome_if_empty();
    void _follow_dock_with_status_line();
    // Tells the engine whether either spectrum display is on screen, whenever that changes.
    void _follow_spectrum_visibility();
    window_memory::Parts _memory_parts();
    // Saves the queue, position, modes and layout shortly after they change (see StateSaver).
    void _start_state_saves();
    // Whether the close button hides the window (the setting), false when it cannot be read.
    bool _closes_to_tray();
    void _toggle_dock_page();
    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void _set_close_button_action(const QString& action);
    void open_about();
    void _shut_down();
    void _stop_audio_thread();

private:
    // First member: constructing it creates and migrates the store before anything reads a
    // setting.
    LibraryService library_service;
    Prompts* _prompts; // never null

public:
    bool is_minimal_view = false;

private:
    bool _really_quit = false;
    bool _told_still_in_tray = false;
    bool _shut_down_done = false;
    QIcon _app_icon;

    QWidget* _central = nullptr;
    QLineEdit* search_field = nullptr;
    QComboBox* search_category = nullptr;
    QPushButton* rescan_button = nullptr;
    QPushButton* bulk_edit_button = nullptr;
    QSplitter* splitter = nullptr;
    QTableView* table = nullptr;
    // The table, or the welcome in its place while the library is empty.
    QStackedWidget* _library_stack = nullptr;
    WelcomeView* _welcome = nullptr;
    LibraryViewController* library_controller = nullptr;
    Sidebar* sidebar = nullptr;
    StatusLine* status_line = nullptr;
    QWidget* _player_reserve = nullptr;

    // The menus' home; the top bar holds it hidden and opens its menus from the logo.
    QMenuBar* menu_bar = nullptr;
    QMenu* file_menu = nullptr;
    QMenu* setup_menu = nullptr;
    QMenu* view_menu = nullptr;
    QMenu* columns_menu = nullptr;
    QAction* scan_folder_action = nullptr;
    QAction* rescan_all_action = nullptr;
    QAction* remove_missing_action = nullptr;
    QAction* import_playlist_action = nullptr;
    QAction* preferences_action = nullptr;
    QAction* remote_devices_action = nullptr;
    QAction* close_to_tray_action = nullptr;
    QAction* exit_program_action = nullptr;
    QAction* exit_action = nullptr;
    QAction* shortcuts_menu_action = nullptr;
    QAction* always_on_top_action = nullptr;

    QDockWidget* queue_dock = nullptr;
    QLabel* _dock_title = nullptr;
    QToolButton* _dock_switch = nullptr;
    QStackedWidget* _dock_stack = nullptr;
    QWidget* _controls_shelf = nullptr;
    QVBoxLayout* _dock_layout = nullptr;
    QVBoxLayout* _central_layout = nullptr;

    // The engine lives on audio_thread; the window reaches it only through audio_controller's
    // queued requests, its signals and its lock-guarded getters.
    QThread* audio_thread = nullptr;
    AudioEngine* audio_engine = nullptr;
    std::unique_ptr<AudioEngineController> audio_controller;
    // Owns the network thread; stopped last at close, after the audio thread.
    NetworkController* network_controller = nullptr;
    RemoteStreamManager* remote_streams = nullptr;
    // The paired devices' libraries in the table, and their tracks in the queue.
    RemoteLibraryView* remote_library = nullptr;

    ScanOrchestrator* scans = nullptr;
    DetailsPanel* details_panel = nullptr;
    PlayerBar* player_bar = nullptr;
    MinimalPlayer* minimal_player = nullptr;
    QueuePanel* queue_panel = nullptr;
    TopBar* top_bar = nullptr;
    UpdateChecker* update_checker = nullptr;
    bool _controls_on_shelf = false;
    frameless_window::MinimalViewMemory _minimal_view_memory;

    QSystemTrayIcon* tray_icon = nullptr;
    QAction* tray_stop_action = nullptr;
    MprisService* media_keys = nullptr; // Linux only; null elsewhere
    StateSaver* _state_saver = nullptr;
};
