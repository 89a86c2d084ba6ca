/*
 * Runs folder scans and missing-file work off the calling thread, turning what LibraryService
 * returns into signals. Both workers pass the service a callback that reads the thread's
 * interruption flag, and a call that comes back without a result ends the run with no result
 * signal. A std::exception is turned into the error signal, since it must not escape run().
 */
#include "library/media/workers.h"

#include "library/media/library_service.h"

#include <exception>

ScanWorker::ScanWorker(const QString& folder_path, bool remember, QObject* parent)
    : QThread(parent)
    , _folder_path(folder_path)
    , _remember(remember)
{}

void ScanWorker::run()
{
    const auto stop_requested = [this] { return isInterruptionRequested(); };
    // One throttle across extraction and storing: storing counts from 1 again, so only its
    // last value gets through.
    int last_emitted = 0;
    const auto throttled = [this, &last_emitted](int current, int total) {
        // For 120 files counted one by one, this lets 50, 100 and 120 through.
        if (current - last_emitted >= PROGRESS_STEP || current >= total) {
            last_emitted = current;
            emit progress(current, total);
        }
    };
    try {
        LibraryService service;
        const auto report =
            service.rescan_folder_reporting(_folder_path, throttled, _remember, stop_requested);
        // The flag is checked again because a stop may arrive after the service has finished; the
        // report is then dropped.
        if (!report || isInterruptionRequested())
            return;
        if (!report->skipped_files.isEmpty())
            emit skipped_files(report->skipped_files);
        if (!report->undecodable_names.isEmpty())
            emit undecodable_names(report->undecodable_names);
        emit finished_scan(report->new_count, report->updated_count);
    } catch (const std::exception& failure) {
        if (!isInterruptionRequested())
            emit error(QString::fromUtf8(failure.what()));
    }
}

RemoveMissingWorker::RemoveMissingWorker(QObject* parent)
    : QThread(parent)
{
    qRegisterMetaType<MissingFilesReport>();
}

RemoveMissingWorker::RemoveMissingWorker(const QList<qint64>& confirmed_track_ids, QObject* parent)
    : RemoveMissingWorker(parent)
{
    _confirmed_track_ids = confirmed_track_ids;
}

void RemoveMissingWorker::run()
{
    const auto stop_requested = [this] { return isInterruptionRequested(); };
    try {
        LibraryService service;
        // Having a list selects removal, even when that list is empty; only the constructor
        // without ids leads to a check.
        if (_confirmed_track_ids) {
            if (const auto removed =
                    service.remove_confirmed_missing(*_confirmed_track_ids, stop_requested))
                emit finished_removal(*removed);
        } else if (const auto report = service.check_missing_files(stop_requested)) {
            emit finished_check(*report);
        }
    } catch (const std::exception& failure) {
        emit error(QString::fromUtf8(failure.what()));
    }
}
