/*
 * Runs library scans folder by folder and follows them with a check for files that have gone
 * missing. Each starting point ends in run_scan, which resets the run's totals and lists; a
 * worker's finished or error signal then leads back to _scan_next_folder until the queue is empty.
 * _finish_scan either ends the run there or starts the missing-files check, whose report or error
 * closes the run through _show_result. One flag, _run_under_way, keeps runs from overlapping, and
 * a null _scan_progress is how later steps recognise a run without a panel. The stand-alone
 * removal has its own worker and dialog, and deletes tracks after the user has agreed.
 */
#include "app/scan_orchestrator.h"

#include "app/skipped_files.h"
#include "core/settings.h"
#include "library/media/workers.h"
#include "library/store/database.h"
#include "ui/controls/prompts.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace {

const QString PANEL_STYLE = QStringLiteral(
    "QProgressDialog { background-color: #181818; color: #ddd; border: 1px solid #3a3a3a; }"
    "QLabel { color: #ddd; }");
const QString REMOVE_MISSING_TITLE = QStringLiteral("Remove Missing Tracks");
constexpr int MS_PER_MINUTE = 60 * 1000;
// The question names this many missing files at most, then says how many more there are.
constexpr int NAMES_SHOWN = 25;

QStringList unavailable_notes(const QStringList& folders)
{
    QStringList notes;
    for (const QString& folder : folders)
        notes << QStringLiteral("Folder not available: %1").arg(folder);
    return notes;
}

QString check_summary(int new_count, int missing)
{
    return QStringLiteral("Rescan complete - %1 new track(s) added, %2 track(s) missing.")
        .arg(new_count)
        .arg(missing);
}

// The count and the files, for the user to decide on.
QString removal_question(const QList<missing_files::TrackPath>& missing)
{
    QStringList lines{
        QStringLiteral("%1 track(s) in the library have no file any more:").arg(missing.size())};
    for (qsizetype i = 0; i < missing.size() && i < NAMES_SHOWN; ++i)
        lines << missing[i].filepath;
    // With 30 missing files the loop lists the first 25 and this line adds "…and 5 more."; with
    // exactly 25 nothing is added.
    if (missing.size() > NAMES_SHOWN)
        lines << QStringLiteral("…and %1 more.").arg(missing.size() - NAMES_SHOWN);
    lines << QString()
          << QStringLiteral("Remove them from the library? Their favourites, play counts and "
                            "playlist entries go with them. Keep them if their files may come "
                            "back: a track whose file returns plays again as it was.");
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The window is both the QObject parent and the widget the prompts appear over. The timer is set
// from the stored settings straight away, so background scans need no further call to begin.
ScanOrchestrator::ScanOrchestrator(QWidget* window, Prompts* prompts)
    : QObject(window)
    , _window(window)
    , _prompts(&Prompts::or_interactive(prompts))
    , _bg_timer(new QTimer(this))
{
    connect(_bg_timer, &QTimer::timeout, this, &ScanOrchestrator::background_scan_tick);
    refresh_background_timer();
}

// ---- Starting points -------------------------------------------------------------------------

void ScanOrchestrator::scan_folder()
{
    const QString folder = _prompts->choose_folder(_window, QStringLiteral("Select Music Folder"));
    // An empty folder name means nothing was chosen, and no run starts.
    if (!folder.isEmpty())
        run_scan({folder}, {.remember = true});
}

void ScanOrchestrator::rescan_all_watched_folders()
{
    const QStringList folders = _watched_folders();
    if (folders.isEmpty()) {
        _prompts->inform(_window, QStringLiteral("Rescan"),
                         QStringLiteral("No watched folders yet. Use File > Scan Folder first."));
        return;
    }
    run_scan(folders, {});
}

void ScanOrchestrator::scan_added_folder(const QString& folder)
{
    run_scan({folder}, {});
}

// A startup run leaves out the summary, so it also leaves out the missing-files check:
// _finish_scan ends it with a passing status message instead.
void ScanOrchestrator::maybe_startup_scan()
{
    if (!database::read_setting(settings::SCAN_ON_STARTUP))
        return;
    const QStringList folders = _watched_folders();
    if (!folders.isEmpty())
        run_scan(folders, {.show_summary = false});
}

// Call again after the background settings change. The timer is stopped first, so switching the
// setting off takes effect at once; when it is on, the countdown starts afresh.
void ScanOrchestrator::refresh_background_timer()
{
    _bg_timer->stop();
    if (!database::read_setting(settings::BACKGROUND_SCAN_ENABLED))
        return;
    const auto whole_minutes =
        static_cast<int>(database::read_setting(settings::BACKGROUND_SCAN_MINUTES));
    // The timer wants milliseconds: 30 minutes become 30 * 60,000 = 1,800,000. The product stays
    // within an int up to 35,791 minutes.
    _bg_timer->start(whole_minutes * MS_PER_MINUTE);
}

// A tick that falls into another run is skipped rather than queued; the timer keeps repeating, so
// the next interval tries again.
void ScanOrchestrator::background_scan_tick()
{
    if (_run_under_way)
        return;
    const QStringList folders = _watched_folders();
    if (!folders.isEmpty())
        run_scan(folders, {.show_progress = false, .low_priority = true});
}

QStringList ScanOrchestrator::_watched_folders() const
{
    QStringList folders;
    for (const auto& [id, path] : database::list_watch_folders())
        folders << path;
    return folders;
}

// True from run_scan until _end_run, the closing missing-files check included. A stand-alone
// removal does not count.
bool ScanOrchestrator::is_run_under_way() const
{
    return _run_under_way;
}

// ---- A run -----------------------------------------------------------------------------------

void ScanOrchestrator::run_scan(const QStringList& folders, const ScanRunOptions& options)
{
    // A request made during a run is dropped, not queued behind it, so the fields set below belong
    // to one run at a time.
    if (folders.isEmpty() || _run_under_way)
        return;
    _run_under_way = true;
    _scan_queue = folders;
    _scan_remember = options.remember;
    _scan_low_priority = options.low_priority;
    _scan_show_summary = options.show_summary;
    // The totals and lists grow with every folder's worker signals, so they must start empty here
    // or the last run's results would show up in this one's summary.
    _scan_new_total = 0;
    _scan_updated_total = 0;
    _scan_skipped.clear();
    _scan_undecodable.clear();
    if (options.show_progress)
        _open_panel();
    _scan_next_folder();
}

// One step of the run: takes the next folder and starts a worker for it, or finishes when none is
// left. The worker's ending calls this again, so folders are scanned one after another, in the
// order given.
void ScanOrchestrator::_scan_next_folder()
{
    if (_scan_queue.isEmpty()) {
        _finish_scan();
        return;
    }
    const QString folder = _scan_queue.takeFirst();
    _set_panel_label(QStringLiteral("Scanning: %1").arg(folder));

    auto* worker = new ScanWorker(folder, _scan_remember, _window);
    connect(worker, &ScanWorker::progress, this, &ScanOrchestrator::_on_progress);
    connect(worker, &ScanWorker::skipped_files, this,
            [this](const QStringList& paths) { _scan_skipped += paths; });
    connect(worker, &ScanWorker::undecodable_names, this,
            [this](const QStringList& paths) { _scan_undecodable += paths; });
    connect(worker, &ScanWorker::finished_scan, this, [this](int new_count, int updated_count) {
        _scan_new_total += new_count;
        _scan_updated_total += updated_count;
        // Cleared before the next step, which stores the new worker here; the other way round
        // would wipe out the new worker's pointer.
        _scan_worker = nullptr;
        _scan_next_folder();
    });
    // A failed folder does not hold the run: the message shows and the next folder follows.
    connect(worker, &ScanWorker::error, this, [this](const QString& message) {
        emit errorMessage(QStringLiteral("Scan error: %1").arg(message));
        _scan_worker = nullptr;
        _scan_next_folder();
    });
    // Kept so that _cancel_run can release the worker while it is still scanning.
    _scan_worker = worker;
    _workers.start(worker, _scan_low_priority ? QThread::LowPriority : QThread::InheritPriority);
}

void ScanOrchestrator::_on_progress(int current, int total)
{
    if (!_scan_progress)
        return;
    // Total and current count within one folder, so the bar starts over with each. A total of 0
    // gives the range 0 to 0, which Qt draws as a busy bar.
    _scan_progress->setRange(0, total);
    _scan_progress->setValue(current);
}

void ScanOrchestrator::_finish_scan()
{
    if (!_scan_show_summary) {
        // _end_run forgets the panel, hence the copy. The run has to be over before the panel
        // closes: closing emits canceled(), which during a run would lead to _cancel_run.
        QPointer<QProgressDialog> panel = _scan_progress;
        _end_run();
        if (panel)
            panel->close();
        emit scanRunFinished();
        emit statusMessage(QStringLiteral("Scan complete"), SCAN_COMPLETE_MESSAGE_MS);
        _report_skipped();
        return;
    }

    // No progress signal is connected for the check, so the bar turns to busy instead of standing
    // full from the last folder.
    if (_scan_progress)
        _scan_progress->setRange(0, 0);
    _set_panel_label(QStringLiteral("Checking for missing files…"));
    auto* worker = new RemoveMissingWorker(_window);
    connect(worker, &RemoveMissingWorker::finished_check, this, &ScanOrchestrator::_on_run_checked);
    // A failed check still ends the run. Its message takes the place of the whole summary,
    // new-track count included.
    connect(worker, &RemoveMissingWorker::error, this, [this](const QString& message) {
        _show_result(QStringLiteral("Error checking for missing files: %1").arg(message));
    });
    _scan_missing_worker = worker;
    _workers.start(worker, _scan_low_priority ? QThread::LowPriority : QThread::InheritPriority);
}

void ScanOrchestrator::_on_run_checked(const MissingFilesReport& report)
{
    // A check only marks the tracks whose files are gone; removing them is the user's own act.
    const QStringList notes = unavailable_notes(report.unavailable_folders);
    // The summary is put together before _show_result, which hands the skipped list on and leaves
    // it empty.
    QStringList lines{check_summary(_scan_new_total, int(report.missing.size()))};
    if (!_scan_skipped.isEmpty())
        lines << skipped_files::summary(_scan_skipped) + QLatin1Char('.');
    if (!_scan_undecodable.isEmpty())
        lines << skipped_files::undecodable_summary(_scan_undecodable) + QLatin1Char('.');
    // Read before _show_result, because that clears _scan_progress and each run would then look
    // like one without a panel.
    const bool watched = !_scan_progress.isNull();
    _show_result((lines + notes).join(QLatin1Char('\n')));
    // Without a panel the summary is not shown, but folders that could not be reached are still
    // named in the status line.
    if (!watched && !notes.isEmpty())
        emit statusMessage(notes.join(QLatin1Char(' ')), KEPT_TRACKS_MESSAGE_MS);
}

void ScanOrchestrator::_show_result(const QString& text)
{
    // The panel outlives its run: it keeps the result until "OK" closes it.
    QPointer<QProgressDialog> panel = _scan_progress;
    // The run is ended before the signal goes out, so a receiver that asks is_run_under_way gets
    // false and may start another run.
    _end_run();
    emit scanRunFinished();
    if (!panel)
        return; // a background run shows nothing
    _report_skipped();
    // Leaves the busy state: 1 of 1 shows as a full bar, and with auto-reset off it stays full.
    panel->setRange(0, 1);
    panel->setValue(1);
    // The same button that cancelled the run now only closes the panel, since canceled() finds no
    // run under way.
    panel->setCancelButtonText(QStringLiteral("OK"));
    panel->setLabelText(text);
    _centre_soon(panel);
}

void ScanOrchestrator::_report_skipped()
{
    // The list is emptied as it is handed over, so the same files are not reported twice.
    if (!_scan_skipped.isEmpty())
        emit filesSkipped(std::exchange(_scan_skipped, {}));
}

// Ends the run at the user's wish, with no summary. The queue is emptied and both workers are
// released before _end_run drops the pointers to them.
void ScanOrchestrator::_cancel_run()
{
    _scan_queue.clear();
    // The stopped workers finish on their own; nothing they still emit reaches the window.
    _workers.release(_scan_worker);
    _workers.release(_scan_missing_worker);
    QPointer<QProgressDialog> panel = _scan_progress;
    _end_run();
    if (panel)
        panel->close();
}

// Resets the run's state but does not close the panel. A caller that still needs the panel must
// copy the pointer beforehand.
void ScanOrchestrator::_end_run()
{
    _run_under_way = false;
    _scan_worker = nullptr;
    _scan_missing_worker = nullptr;
    _scan_progress = nullptr;
}

// ---- The progress panel ----------------------------------------------------------------------

void ScanOrchestrator::_open_panel()
{
    auto* panel = new QProgressDialog(QStringLiteral("Scanning…"), QStringLiteral("Cancel"), 0, 0,
                                      _panel_parent());
    // A frameless child: it shows inside the window and blocks nothing.
    panel->setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
    // Folder names come from the disk: never read as markup.
    auto* label = new QLabel(panel);
    label->setTextFormat(Qt::PlainText);
    panel->setLabel(label);
    panel->setLabelText(QStringLiteral("Scanning…"));
    // The panel deletes itself on closing. Pointers kept beyond that moment must be QPointers,
    // which turn null, and are tested before use.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Each folder can bring the bar to its maximum. Without these two settings the dialog would
    // reset or close itself there, in the middle of a run.
    panel->setAutoClose(false);
    panel->setAutoReset(false);
    panel->setMinimumWidth(PANEL_MIN_WIDTH);
    panel->setStyleSheet(PANEL_STYLE);
    // QProgressDialog resets and hides itself on its button; here the run decides instead.
    // canceled() also fires when the panel closes, so a panel closed by its run finds the run
    // already over.
    disconnect(panel, &QProgressDialog::canceled, panel, nullptr);
    connect(panel, &QProgressDialog::canceled, this, [this, panel] {
        // A finished panel may still be open when a new run opens its own. Comparing the two keeps
        // the old panel's button from cancelling the new run.
        if (panel == _scan_progress && _run_under_way)
            _cancel_run();
        else
            panel->close(); // "OK" of a finished run only closes its own panel
    });
    _scan_progress = panel;
    panel->show();
    panel->raise();
    _centre_soon(panel);
}

void ScanOrchestrator::_set_panel_label(const QString& text)
{
    if (!_scan_progress)
        return;
    _scan_progress->setLabelText(text);
    // A longer or shorter text changes the panel's size, so it is centred anew.
    _centre_soon(_scan_progress);
}

// Waits for the next pass of the event loop, so that the new text or parent has been taken in
// before the size is measured. The panel may be gone by then, hence the QPointer. In a host of 800
// by 600 a panel of 360 by 120 lands at (220, 240).
void ScanOrchestrator::_centre_soon(QPointer<QProgressDialog> panel)
{
    QTimer::singleShot(0, this, [panel] {
        if (!panel || !panel->parentWidget())
            return;
        panel->adjustSize();
        const QWidget* host = panel->parentWidget();
        panel->move((host->width() - panel->width()) / 2, (host->height() - panel->height()) / 2);
    });
}

// The window stands in when no host is set or the host has been destroyed.
QWidget* ScanOrchestrator::_panel_parent() const
{
    return _panel_host ? _panel_host.data() : _window;
}

// Takes null to go back to the window. A panel of the run under way moves along at once; one that
// already shows its result stays where it is, because _scan_progress no longer points to it.
void ScanOrchestrator::set_panel_host(QWidget* host)
{
    _panel_host = host;
    if (!_scan_progress || _scan_progress->parentWidget() == _panel_parent())
        return;
    // Reparenting hides a widget and drops its flags; the panel stays a frameless child.
    _scan_progress->setParent(_panel_parent(), Qt::Widget | Qt::FramelessWindowHint);
    _scan_progress->show();
    _scan_progress->raise();
    _centre_soon(_scan_progress);
}

// ---- Stand-alone removal ---------------------------------------------------------------------

void ScanOrchestrator::remove_missing_files()
{
    if (_standalone_removal)
        return; // one check at a time; the running one will report
    auto* dialog = new QProgressDialog(QStringLiteral("Checking for missing files…"), QString(), 0,
                                       0, _window);
    dialog->setCancelButton(nullptr);
    dialog->setWindowModality(Qt::WindowModal);
    // A check that ends within this delay finishes without the dialog appearing.
    dialog->setMinimumDuration(REMOVAL_DIALOG_DELAY_MS);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setValue(0); // starts the delay after which it shows

    auto* worker = new RemoveMissingWorker(_window);
    connect(worker, &RemoveMissingWorker::finished_check, this,
            [this, dialog](const MissingFilesReport& report) {
                // Closed first, so the window-modal dialog is gone before the question comes up.
                // What _offer_removal returns then takes the check's place as the running worker,
                // or null if nothing is to be removed.
                dialog->close();
                _standalone_removal = _offer_removal(report);
            });
    connect(worker, &RemoveMissingWorker::error, this, [this, dialog](const QString& message) {
        dialog->close();
        _prompts->warn(_window, REMOVE_MISSING_TITLE, QStringLiteral("Error: %1").arg(message));
    });
    _standalone_removal = worker;
    _workers.start(worker);
}

// Reports the check and, if the user agrees, starts a second worker that removes the tracks.
// Returns that worker, or null when nothing is missing or the user keeps the tracks.
RemoveMissingWorker* ScanOrchestrator::_offer_removal(const MissingFilesReport& report)
{
    // The check has marked the missing tracks: the table shows them as they now are.
    emit missingFilesRemoved();
    const QStringList notes = unavailable_notes(report.unavailable_folders);
    if (report.missing.isEmpty()) {
        _prompts->inform(_window, REMOVE_MISSING_TITLE,
                         (QStringList{QStringLiteral("No missing files found.")} + notes)
                             .join(QLatin1Char('\n')));
        return nullptr;
    }
    if (!_prompts->ask_choice(
            _window, REMOVE_MISSING_TITLE, removal_question(report.missing),
            {.accept = QStringLiteral("Remove"), .reject = QStringLiteral("Keep")}))
        return nullptr;
    // The worker gets the ids from the very report the question was built on, so tracks found
    // missing later are not removed without being asked about.
    QList<qint64> chosen;
    for (const missing_files::TrackPath& track : report.missing)
        chosen.append(track.id);
    auto* worker = new RemoveMissingWorker(chosen, _window);
    // The notes are captured by value: the report is only a reference and may be gone when the
    // removal finishes. The signal goes out a second time because the tracks have now left the
    // library.
    connect(worker, &RemoveMissingWorker::finished_removal, this, [this, notes](int removed) {
        emit missingFilesRemoved();
        _prompts->inform(
            _window, REMOVE_MISSING_TITLE,
            (QStringList{
                 QStringLiteral("Removed %1 missing track(s) from the library.").arg(removed)} +
             notes)
                .join(QLatin1Char('\n')));
    });
    connect(worker, &RemoveMissingWorker::error, this, [this](const QString& message) {
        _prompts->warn(_window, REMOVE_MISSING_TITLE, QStringLiteral("Error: %1").arg(message));
    });
    _workers.start(worker);
    return worker;
}
