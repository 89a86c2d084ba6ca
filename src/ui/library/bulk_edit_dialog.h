// The bulk editor: sets, finds and replaces, numbers or parses the tags of several library
// tracks at once, and renames their files from their tags, in five tabs (bulk_edit_tabs.h).
// The dialog runs what a tab's Apply asks for: every change goes to the file first and then to
// the store, one track at a time, on a BulkOpWorker behind a progress dialog; the dialog reports
// each completed operation through dataChanged().
#pragma once

#include "core/track_details.h"
#include "library/media/worker_handle.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class BulkEditTab;
class BulkOpWorker;
class Prompts;
class QLabel;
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

    // `prompts` shows its notices (null: the interactive prompts) and must outlive it.
    explicit BulkEditDialog(const QList<qint64>& track_ids, QWidget* parent = nullptr,
                            Prompts* prompts = nullptr);
    // Stops a running operation after the item in hand and waits for it; emits dataChanged()
    // when items were done whose end of run was not handled yet.
    ~BulkEditDialog() override;

    // The dialog's tracks as of its opening or its last completed operation.
    const QList<TrackDetails>& tracks() const { return _tracks; }
    // Whether an operation's worker is still running.
    bool is_running() const;

signals:
    // Emitted once after each completed operation.
    void dataChanged();

private:
    void _add_tab(BulkEditTab* tab, const QString& title);
    // Reads the dialog's tracks from the store and shows them in the tabs.
    void _load_tracks();
    void _apply(const BulkEditTab& tab);
    void _run_bulk(const bulk_edit_tabs::BulkRun& run);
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

    QPointer<BulkOpWorker> _worker;
    QPointer<QProgressDialog> _progress;
    QTimer* _show_timer = nullptr;
    QString _label;
    QStringList _errors;
    bool _finished = false;
    bool _cancelled = false;
    Prompts* _prompts; // never null
    // Closing the dialog lets the worker finish the item in hand, whose file and store writes
    // belong together, and waits for it.
    WorkerHandle _workers{this, {.when_owner_goes = OwnerGone::Wait}};
};
