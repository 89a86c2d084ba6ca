// The bulk editor: sets, finds and replaces, numbers or parses the tags of several library
// tracks at once, and renames their files from their tags, in five tabs (bulk_edit_tabs.h).
// The dialog runs what a tab's Apply asks for: every change goes to the file first and then to
// the store, one track at a time, on a BulkOpWorker behind a progress dialog; the dialog reports
// each completed operation through dataChanged().
#pragma once

#include "core/track_details.h"
#include "library/media/bulk_undo.h"
#include "library/media/worker_handle.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class BulkEditTab;
class BulkOpWorker;
class Prompts;
class QLabel;
class QListWidget;
class QPushButton;
class QProgressDialog;
class QTabWidget;
class QTimer;

namespace bulk_edit_tabs {
struct BulkRun;
}

class BulkEditDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int PROGRESS_SHOW_DELAY_MS = 300;
    // A run over more files than this asks first.
    static constexpr int CONFIRM_ABOVE_FILES = 20;

    // `prompts` shows its notices (null: the interactive prompts) and must outlive it. `history`
    // keeps the last run for its undo beyond the dialog (null: the dialog keeps its own).
    explicit BulkEditDialog(const QList<qint64>& track_ids, QWidget* parent = nullptr,
                            Prompts* prompts = nullptr, bulk_undo::History* history = nullptr);
    // Stops a running operation after the item in hand and waits for it; emits dataChanged()
    // when items were done whose end of run was not handled yet.
    ~BulkEditDialog() override;

    // The dialog's tracks as of its opening or its last completed operation.
    const QList<TrackDetails>& tracks() const { return _tracks; }
    // Whether an operation's worker is still running.
    bool is_running() const;
    // Takes back the last run's changes (after asking when it changed many files); nothing when
    // there is none or an operation runs.
    void undo_last();

signals:
    // Emitted once after each completed operation.
    void dataChanged();

private:
    void _add_tab(BulkEditTab* tab, const QString& title);
    // Reads the dialog's tracks from the store and shows them in the tabs.
    void _load_tracks();
    void _apply(const BulkEditTab& tab);
    // Whether the run records its changes for undo, or takes back the last run's.
    enum class Journaling { Record, TakeBack };
    void _run_bulk(const bulk_edit_tabs::BulkRun& run, Journaling journaling);
    bool _confirmed(const bulk_edit_tabs::BulkRun& run);
    void _show_errors();
    void _on_progress(int current, int total);
    void _on_finished_op();
    void _on_worker_ended();
    void _set_running(bool running);
    void _information(const QString& title, const QString& text);

    QList<qint64> _track_ids;
    QList<TrackDetails> _tracks;

    QTabWidget* _tab_widget = nullptr;
    QList<BulkEditTab*> _tabs;
    QLabel* _status = nullptr;
    QListWidget* _error_list = nullptr;
    QPushButton* _undo = nullptr;
    std::unique_ptr<bulk_undo::History> _own_history;
    bulk_undo::History* _history; // never null

    QPointer<BulkOpWorker> _worker;
    QPointer<QProgressDialog> _progress;
    QTimer* _show_timer = nullptr;
    QString _label;
    // "file name: reason" for each item that failed.
    QStringList _errors;
    bool _finished = false;
    bool _cancelled = false;
    Prompts* _prompts; // never null
    // Closing the dialog lets the worker finish the item in hand, whose file and store writes
    // belong together, and waits for it.
    WorkerHandle _workers{this, {.when_owner_goes = OwnerGone::Wait}};
};
