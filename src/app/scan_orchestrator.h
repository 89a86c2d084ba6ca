// Starts and follows the scans of music folders for the main window: one run at a time, its
// folders scanned one after another on ScanWorker threads, progress in a panel inside the window,
// and for most runs a missing-files check (which marks, never removes) with a summary at the end.
// Also the periodic background rescan, the startup scan and the user's own removal of the tracks
// whose files are missing.
#pragma once

#include "library/media/missing_files.h"
#include "library/media/worker_handle.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QStringList>

class Prompts;
class QTimer;
class QWidget;
class RemoveMissingWorker;
class ScanWorker;

// How a run behaves; each starting point fills in its own.
struct ScanRunOptions {
    bool remember = false;     // the folders become watched folders
    bool show_progress = true; // the in-window panel with Cancel
    bool low_priority = false; // workers below normal priority (background runs)
    bool show_summary = true;  // missing-files check and a summary at the end
};

class ScanOrchestrator : public QObject {
    Q_OBJECT

public:
    static constexpr int SCAN_COMPLETE_MESSAGE_MS = 4000;
    static constexpr int PANEL_MIN_WIDTH = 420;
    static constexpr int REMOVAL_DIALOG_DELAY_MS = 300;
    // A background run that could not check a folder says so this long.
    static constexpr int KEPT_TRACKS_MESSAGE_MS = 15000;

    // The window hosts the progress panel and parents the workers and the prompts. `prompts`
    // asks for folders and shows the messages, and must outlive this object; null means the
    // interactive prompts.
    explicit ScanOrchestrator(QWidget* window, Prompts* prompts = nullptr);

    // File > "Scan Folder…": asks for a folder and scans it, remembering it.
    void scan_folder();
    // File > "Rescan All Watched Folders" and the tool row's button.
    void rescan_all_watched_folders();
    // A folder just added in the preferences.
    void scan_added_folder(const QString& folder);
    // File > "Remove Missing Tracks", outside the one-run rule: checks, then names the missing
    // tracks and removes them if the user says so.
    void remove_missing_files();
    // Once, shortly after the window is built.
    void maybe_startup_scan();
    // Restarts the background timer from the settings.
    void refresh_background_timer();
    // One tick of the background timer: a silent, low-priority rescan unless a run is under way.
    void background_scan_tick();

    void run_scan(const QStringList& folders, const ScanRunOptions& options);
    bool is_run_under_way() const;

    QProgressDialog* progress_panel() const { return _scan_progress; }
    // Where the progress panel shows: a modal dialog over the window while it is open (a panel
    // behind it would go unseen), null for the window itself. A panel showing moves along.
    void set_panel_host(QWidget* host);
    QTimer* background_timer() const { return _bg_timer; }

signals:
    // A run ended with the library changed: the table and the sidebar's category lists reload.
    void scanRunFinished();
    // The stand-alone check or removal changed the library: the table reloads.
    void missingFilesRemoved();
    // A temporary status-line message.
    void statusMessage(const QString& text, int timeout_ms);
    // A failure the user must get to read.
    void errorMessage(const QString& text);
    // A run that shows its end left these files out of the library (sent once, after the run).
    void filesSkipped(const QStringList& paths);

private:
    void _scan_next_folder();
    void _finish_scan();
    // A run's missing-files check has reported what it marked: the result shows.
    void _on_run_checked(const MissingFilesReport& report);
    // Names the tracks the stand-alone check found missing and, when the user chooses to remove
    // them, starts their removal and gives its worker.
    RemoveMissingWorker* _offer_removal(const MissingFilesReport& report);
    void _show_result(const QString& text);
    void _report_skipped();
    void _cancel_run();
    void _end_run();
    void _on_progress(int current, int total);
    void _open_panel();
    void _set_panel_label(const QString& text);
    void _centre_soon(QPointer<QProgressDialog> panel);
    QWidget* _panel_parent() const;
    QStringList _watched_folders() const;

    QWidget* _window;
    Prompts* _prompts; // never null
    QTimer* _bg_timer;

    QStringList _scan_queue;
    bool _run_under_way = false;
    bool _scan_remember = false;
    bool _scan_low_priority = false;
    bool _scan_show_summary = true;
    int _scan_new_total = 0;
    int _scan_updated_total = 0;
    QStringList _scan_skipped;
    QStringList _scan_undecodable;
    QPointer<ScanWorker> _scan_worker;
    QPointer<RemoveMissingWorker> _scan_missing_worker;
    QPointer<QProgressDialog> _scan_progress;
    QPointer<QWidget> _panel_host;
    QPointer<RemoveMissingWorker> _standalone_removal;
    // Workers are children of the window, destroyed after this object; a worker may be in the
    // middle of a store write, so when this object goes it is asked to stop and allowed to finish.
    WorkerHandle _workers{this, {.when_owner_goes = OwnerGone::Wait}};
};
