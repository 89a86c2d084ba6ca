// The bulk editor's frame around its tabs: the tracks, the run of one operation on a worker, its
// delayed progress dialog, the status line and the report to the window.
#include "ui/library/bulk_edit_dialog.h"

#include "library/media/bulk_op_worker.h"
#include "library/store/database.h"
#include "ui/controls/prompts.h"
#include "ui/library/bulk_edit_tabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>
#include <utility>
#include <variant>

namespace {

const QString STATUS_STYLE = QStringLiteral("color: #888;");
const QString BULK_EDIT_TITLE = QStringLiteral("Bulk Edit");
constexpr int ERROR_LIST_MAX_HEIGHT = 120;
constexpr int DIALOG_WIDTH = 760;
constexpr int DIALOG_HEIGHT = 480;

} // namespace

// Uses the caller's undo history when there is one, which must then outlive the dialog; otherwise
// the dialog makes and owns one, and its undo ends with the dialog. `_own_history` has to be
// declared before `_history`, because members are initialised in declaration order and the second
// reads the first.
BulkEditDialog::BulkEditDialog(const QList<qint64>& track_ids, QWidget* parent, Prompts* prompts,
                               bulk_undo::History* history)
    : QDialog(parent)
    , _track_ids(track_ids)
    , _own_history(history ? nullptr : std::make_unique<bulk_undo::History>())
    , _history(history ? history : _own_history.get())
    , _prompts(&Prompts::or_interactive(prompts))
{
    setWindowTitle(QStringLiteral("Bulk Edit — %1 track(s)").arg(track_ids.size()));
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);

    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("status"));
    // Exception messages from the store end up here and must not be read as markup.
    _status->setTextFormat(Qt::PlainText);
    _status->setStyleSheet(STATUS_STYLE);

    // Each failed item with its reason; file names and system messages are plain text in a
    // list item.
    _error_list = new QListWidget(this);
    _error_list->setObjectName(QStringLiteral("errors"));
    _error_list->setMaximumHeight(ERROR_LIST_MAX_HEIGHT);
    _error_list->hide();

    // Started with a run and stopped when the run ends, so a run shorter than the delay never
    // brings up the progress dialog.
    _show_timer = new QTimer(this);
    _show_timer->setObjectName(QStringLiteral("progress_show_timer"));
    _show_timer->setSingleShot(true);
    _show_timer->setInterval(PROGRESS_SHOW_DELAY_MS);
    connect(_show_timer, &QTimer::timeout, this, [this] {
        if (_progress)
            _progress->show();
    });

    _tab_widget = new QTabWidget(this);
    // Comes after `_status`, which takes the message of a failed load, and before the tabs,
    // because EditFieldsTab is given the tracks on construction. `_tabs` is still empty here, so
    // _add_tab shows the tracks to each tab itself.
    _load_tracks();
    _add_tab(new EditFieldsTab(_tracks), QStringLiteral("Edit Fields"));
    _add_tab(new FindReplaceTab, QStringLiteral("Find && Replace"));
    _add_tab(new AutoNumberTab, QStringLiteral("Auto-Number"));
    _add_tab(new TagsFromFilenameTab, QStringLiteral("Tags from Filename"));
    _add_tab(new RenameTab, QStringLiteral("Rename Files from Tags"));

    _undo = new QPushButton(QStringLiteral("Undo Last Bulk Edit"), this);
    _undo->setObjectName(QStringLiteral("undo_last"));
    // Push buttons in a dialog are auto-default, so Enter in an input field could otherwise
    // trigger an undo.
    _undo->setAutoDefault(false);
    connect(_undo, &QPushButton::clicked, this, &BulkEditDialog::undo_last);
    auto* close_button = new QPushButton(QStringLiteral("Close"), this);
    close_button->setAutoDefault(false);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(_status, 1);
    bottom->addWidget(_undo);
    bottom->addWidget(close_button, 0, Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_tab_widget, 1);
    layout->addWidget(_error_list);
    layout->addLayout(bottom);
    // Sets the first state of the Undo button too: a history passed in may already hold a run.
    _set_running(false);
}

BulkEditDialog::~BulkEditDialog()
{
    if (!_worker)
        return;
    _workers.stop_all();
    // Closed before the run's end was handled: the window still learns that tracks changed.
    if (!_finished && _worker->processed_count() > 0)
        emit dataChanged();
}

// Stays true after _on_finished_op, until _on_worker_ended clears the pointer; in between,
// `_finished` tells that dataChanged has already gone out.
bool BulkEditDialog::is_running() const
{
    return _worker != nullptr;
}

// The tab widget becomes the tab's parent and owns it; `_tabs` only refers to it, for refreshing
// the tracks and switching Apply.
void BulkEditDialog::_add_tab(BulkEditTab* tab, const QString& title)
{
    tab->show_tracks(_tracks);
    connect(tab, &BulkEditTab::applyClicked, this, [this, tab] { _apply(*tab); });
    _tab_widget->addTab(tab, title);
    _tabs.append(tab);
}

void BulkEditDialog::_load_tracks()
{
    try {
        const TrackDetailsSet found = database::get_tracks_details_bulk(_track_ids);
        QList<TrackDetails> tracks;
        // Puts the tracks in the order of `_track_ids` and skips ids the store did not return: ids
        // 7, 3, 9 with 3 missing give 7, 9.
        for (const qint64 id : std::as_const(_track_ids)) {
            if (const auto it = found.constFind(id); it != found.cend())
                tracks.append(*it);
        }
        // Replaced only after the whole load has succeeded; an exception leaves the earlier tracks
        // in place.
        _tracks = std::move(tracks);
    } catch (const std::exception& failure) {
        _status->setText(QString::fromUtf8(failure.what()));
    }
    for (BulkEditTab* tab : std::as_const(_tabs))
        tab->show_tracks(_tracks);
}

// ---- Running an operation -----------------------------------------------------------------------

void BulkEditDialog::_apply(const BulkEditTab& tab)
{
    // The tab answers with either a notice, shown instead of running anything, or a run to carry
    // out.
    const bulk_edit_tabs::ApplyRequest request = tab.request(_tracks);
    if (const auto* notice = std::get_if<bulk_edit_tabs::Notice>(&request)) {
        _information(notice->title, notice->text);
        return;
    }
    _run_bulk(std::get<bulk_edit_tabs::BulkRun>(request), Journaling::Record);
}

void BulkEditDialog::undo_last()
{
    if (_worker || !_history->can_undo())
        return;
    // The run is built from the last journal before _run_bulk makes the history forget it.
    _run_bulk(bulk_edit_tabs::undo_run(*_history->last()), Journaling::TakeBack);
}

bool BulkEditDialog::_confirmed(const bulk_edit_tabs::BulkRun& run)
{
    const qsizetype count = run.items.size();
    // Exactly CONFIRM_ABOVE_FILES items still start without a question, and a run with no question
    // text starts at any size.
    if (count <= CONFIRM_ABOVE_FILES || run.confirm_question.isEmpty())
        return true;
    return _prompts->ask_yes_no(this, BULK_EDIT_TITLE,
                                run.confirm_question.arg(QLocale().toString(count)),
                                Prompts::Decline::No);
}

// Returns as soon as the worker is started. The rest happens in the slots connected here: progress
// and item errors during the run, _on_finished_op for its result, and _on_worker_ended for the
// clean-up.
void BulkEditDialog::_run_bulk(const bulk_edit_tabs::BulkRun& run, Journaling journaling)
{
    // One operation at a time: Apply stays disabled until the running one has ended.
    if (_worker || run.items.isEmpty() || !_confirmed(run))
        return;

    // A new run replaces the last one's journal; taking a run back is not itself undone, and a
    // run is taken back at most once.
    std::shared_ptr<bulk_undo::Journal> journal;
    if (journaling == Journaling::Record) {
        journal = _history->start_run();
    } else {
        _history->forget_last();
        // The operation needs a journal to write to in both cases; this one is never handed to the
        // history.
        journal = std::make_shared<bulk_undo::Journal>();
    }
    // Copied, because the status line is written after this function has returned and `run`
    // belongs to the caller.
    _label = run.label;
    _errors.clear();
    _error_list->clear();
    _error_list->hide();
    _finished = false;
    _cancelled = false;

    _progress = new QProgressDialog(run.label, QStringLiteral("Cancel"), 0,
                                    static_cast<int>(run.items.size()), this);
    _progress->setWindowModality(Qt::WindowModal);
    _progress->setAutoClose(true);
    _progress->setAutoReset(true);
    // Shown by our own timer only: the dialog's estimate would otherwise show it earlier.
    _progress->setMinimumDuration(std::numeric_limits<int>::max());
    _progress->setValue(0);
    connect(_progress, &QProgressDialog::canceled, this, [this] {
        _cancelled = true;
        _show_timer->stop();
        WorkerHandle::interrupt(_worker);
    });

    // The callback holds its own copy of the operation and a share in the journal, so both outlive
    // this call while the worker uses them.
    _worker = new BulkOpWorker(
        run.items,
        [operation = run.operation, journal](const QVariant& item) { operation(item, *journal); },
        this);
    connect(_worker, &BulkOpWorker::progress, this, &BulkEditDialog::_on_progress);
    connect(_worker, &BulkOpWorker::itemError, this,
            [this](const QVariant& item, const QString& message) {
                _errors.append(
                    QStringLiteral("%1: %2").arg(bulk_edit_tabs::item_file_name(item), message));
            });
    connect(_worker, &BulkOpWorker::finished_op, this, &BulkEditDialog::_on_finished_op);
    connect(_worker, &QThread::finished, this, &BulkEditDialog::_on_worker_ended);
    _set_running(true);
    _show_timer->start();
    _workers.start(_worker);
}

void BulkEditDialog::_on_progress(int current, int total)
{
    // Reports already queued when the user cancels still arrive and must not move the bar of a
    // dismissed dialog.
    if (_progress && !_cancelled)
        _progress->setValue(current);
}

void BulkEditDialog::_on_finished_op()
{
    _finished = true;
    _show_timer->stop();
    // Reaching the maximum makes the dialog reset and hide itself, through the autoReset and
    // autoClose set in _run_bulk.
    if (_progress)
        _progress->setValue(_progress->maximum());
    _status->setText(
        _errors.isEmpty()
            ? QStringLiteral("%1: done.").arg(_label)
            : QStringLiteral("%1: done with %2 error(s).").arg(_label).arg(_errors.size()));
    _show_errors();
    emit dataChanged();
    // Follows the status text, so that a failed reload replaces "done" with its own message.
    _load_tracks();
}

void BulkEditDialog::_on_worker_ended()
{
    _show_timer->stop();
    // Worked out before `_worker` is cleared below. After _on_finished_op it is false, so a
    // completed run is not reported twice.
    const bool stopped_with_changes = !_finished && _worker && _worker->processed_count() > 0;
    if (_progress) {
        // Hidden at once, since deleteLater waits for the event loop.
        _progress->hide();
        _progress->deleteLater();
    }
    // The worker deletes itself.
    _worker = nullptr;
    // Done before dataChanged is emitted below, so its receivers already find is_running() false.
    _set_running(false);
    _show_errors();
    if (stopped_with_changes) {
        // The items done before the stop are changed in their files and the store; the dialog and
        // the window must not go on showing (and acting on) the old values and paths.
        emit dataChanged();
        _load_tracks();
    }
}

void BulkEditDialog::_set_running(bool running)
{
    for (BulkEditTab* tab : std::as_const(_tabs))
        tab->set_apply_enabled(!running);
    // The history is asked again at each change, because starting a run or taking one back alters
    // what can be undone.
    _undo->setEnabled(!running && _history->can_undo());
}

void BulkEditDialog::_show_errors()
{
    // Both end-of-run slots call this; a list already filled is left alone, so no error appears
    // twice. _run_bulk empties it for the next run.
    if (_errors.isEmpty() || _error_list->count() > 0)
        return;
    _error_list->addItems(_errors);
    _error_list->show();
}

void BulkEditDialog::_information(const QString& title, const QString& text)
{
    _prompts->inform(this, title, text);
}
