#include "library/media/library_service.h"

#include "core/path_utils.h"
#include "library/media/scanner.h"
#include "library/store/database.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <cmath>

namespace {

struct FilesToProcess {
    QStringList new_files;
    QStringList modified_files;
};

// New: the path is unknown to the store. Modified: its modification time moved by more than
// the tolerance, or none was stored. Files whose status cannot be read are left for next time.
FilesToProcess classify(const QStringList& discovered,
                        const QHash<QString, std::optional<double>>& known)
{
    FilesToProcess files;
    for (const QString& path : discovered) {
        const auto stored = known.constFind(path);
        if (stored == known.cend()) {
            files.new_files.append(path);
            continue;
        }
        const std::optional<path_utils::FileStatus> status = path_utils::file_status(path);
        if (!status)
            continue;
        if (!stored->has_value() ||
            std::abs(status->modified_time - **stored) > LibraryService::MTIME_TOLERANCE_SECONDS)
            files.modified_files.append(path);
    }
    return files;
}

using missing_files::TrackPath;

QList<TrackPath> all_track_paths(const SqliteConnection& connection)
{
    QList<TrackPath> tracks;
    Statement select = connection.prepare(QByteArrayLiteral("SELECT id, filepath FROM tracks"));
    while (select.step())
        tracks.append({select.column_int64(0), select.column_text(1)});
    return tracks;
}

// Deletes the tracks and their playlist memberships in one transaction, polling for a stop
// just before the commit; gives how many rows went.
std::optional<int> delete_track_rows(const SqliteConnection& connection, const QList<qint64>& ids,
                                     const LibraryService::StopRequested& stop_requested)
{
    Transaction transaction(connection);
    Statement delete_memberships =
        connection.prepare(QByteArrayLiteral("DELETE FROM playlist_tracks WHERE track_id = ?"));
    Statement delete_track =
        connection.prepare(QByteArrayLiteral("DELETE FROM tracks WHERE id = ?"));
    int removed = 0;
    for (const qint64 id : ids) {
        delete_memberships.reset();
        delete_memberships.bind_int64(1, id).run();
        delete_track.reset();
        delete_track.bind_int64(1, id).run();
        removed += connection.changes();
    }
    if (stop_requested && stop_requested())
        return std::nullopt; // rolled back: nothing is removed
    transaction.commit();
    return removed;
}

// Gives a missing track's row to each new file with its content: the track whose file has gone
// from its stored path, and which no other file of this scan has taken.
class MovedTrackFinder {
public:
    explicit MovedTrackFinder(bool library_has_tracks)
    {
        if (library_has_tracks)
            _tracks = database::get_track_fingerprints();
    }

    QList<database::ScannedTrack> claim(const QList<database::ScannedTrack>& run,
                                        const QSet<QString>& new_paths)
    {
        QList<database::ScannedTrack> records = run;
        if (_tracks.isEmpty())
            return records;
        for (database::ScannedTrack& record : records) {
            const QString path = record.value(QStringLiteral("filepath")).toString();
            const QString fingerprint = record.value(database::FINGERPRINT_KEY).toString();
            if (fingerprint.isEmpty() || !new_paths.contains(path))
                continue;
            if (const std::optional<qint64> id = _gone_track(fingerprint, path)) {
                record.insert(database::RECLAIMS_TRACK_KEY, *id);
                _claimed.insert(*id);
                _reclaimed_paths.insert(path);
            }
        }
        return records;
    }

    // The new files that took a missing track's row: they are not new to the library.
    bool reclaimed(const QString& path) const { return _reclaimed_paths.contains(path); }

private:
    // Of the unclaimed tracks with this content whose files are gone, the one of the same file
    // name (copies of one file may lie in several folders), else the oldest.
    std::optional<qint64> _gone_track(const QString& fingerprint, const QString& path) const
    {
        const QString name = path_utils::file_name(path);
        std::optional<qint64> first;
        for (auto it = _tracks.constFind(fingerprint);
             it != _tracks.cend() && it.key() == fingerprint; ++it) {
            if (_claimed.contains(it->id) || QFileInfo::exists(it->filepath))
                continue;
            if (path_utils::file_name(it->filepath) == name)
                return it->id;
            if (!first || it->id < *first)
                first = it->id;
        }
        return first;
    }

    QMultiHash<QString, database::TrackFile> _tracks;
    QSet<qint64> _claimed;
    QSet<QString> _reclaimed_paths;
};

// The tracks marked missing whose files the scan has found again at their paths.
void clear_found_marks(const QStringList& discovered)
{
    const QList<database::TrackFile> marked = database::get_missing_tracks();
    if (marked.isEmpty())
        return;
    const QSet<QString> found(discovered.cbegin(), discovered.cend());
    QList<qint64> back;
    for (const database::TrackFile& track : marked)
        if (found.contains(track.filepath))
            back.append(track.id);
    database::set_missing({}, back);
}

// Reads the fingerprints of some of the tracks stored without one whose files the check has just
// found; a stop keeps those read so far.
void fill_in_fingerprints(const QList<qint64>& present,
                          const LibraryService::StopRequested& stop_requested)
{
    const QSet<qint64> found(present.cbegin(), present.cend());
    QHash<qint64, QString> read;
    for (const database::TrackFile& track : database::get_tracks_without_fingerprint()) {
        if (read.size() >= LibraryService::FINGERPRINTS_PER_CHECK ||
            (stop_requested && stop_requested()))
            break;
        if (found.contains(track.id))
            read.insert(track.id, scanner::audio_fingerprint(track.filepath).value_or(QString()));
    }
    database::set_fingerprints(read);
}

// The folder's device is remembered when the scan shows the folder holds its tracks: files were
// found and either some of them are already known or no device was remembered yet. An empty
// mount point, or another disk mounted in the folder's place, leaves the remembered device be.
void remember_folder_device(const QString& folder_path, const QStringList& discovered,
                            const FilesToProcess& files)
{
    if (discovered.isEmpty())
        return;
    const std::optional<QString> device = path_utils::device_of(folder_path);
    if (!device)
        return;
    const bool holds_known_tracks = discovered.size() > files.new_files.size();
    if (holds_known_tracks)
        database::set_folder_device(folder_path, *device);
    else
        database::add_folder_device(folder_path, *device);
}

// Scans and removals change the library, so they do not start on one that must stay as a newer
// release wrote it.
void refuse_when_read_only()
{
    if (database::is_read_only())
        throw StoreError(database::NEWER_LIBRARY_MESSAGE.toStdString());
}

} // namespace

LibraryService::LibraryService()
{
    database::initialize();
}

LibraryService::LibraryService(int defer_indexes_from)
    : LibraryService()
{
    _defer_indexes_from = defer_indexes_from;
}

std::optional<std::pair<int, int>>
LibraryService::rescan_folder(const QString& folder_path, const ProgressCallback& progress,
                              bool remember, const StopRequested& stop_requested)
{
    const std::optional<RescanReport> report =
        rescan_folder_reporting(folder_path, progress, remember, stop_requested);
    if (!report)
        return std::nullopt;
    return std::pair{report->new_count, report->updated_count};
}

std::optional<LibraryService::RescanReport>
LibraryService::rescan_folder_reporting(const QString& folder_path,
                                        const ProgressCallback& progress, bool remember,
                                        const StopRequested& stop_requested)
{
    refuse_when_read_only();
    const auto stopped = [&stop_requested] { return stop_requested && stop_requested(); };
    if (remember)
        database::add_watch_folder(folder_path);

    const scanner::Discovery discovery = scanner::discover(folder_path);
    const QStringList& discovered = discovery.files;
    const QHash<QString, std::optional<double>> known = database::get_known_mtimes();
    const FilesToProcess files = classify(discovered, known);
    remember_folder_device(folder_path, discovered, files);
    clear_found_marks(discovered);
    const QStringList to_process = files.new_files + files.modified_files;
    if (stopped())
        return std::nullopt;
    RescanReport report;
    report.undecodable_names = discovery.undecodable_names;
    if (to_process.isEmpty())
        return report;

    // Full runs of records are stored while the pool reads on; a stop keeps the runs already
    // stored (as a storing step under way runs to its commit) and stores nothing more.
    database::DeferredTrackIndexes indexes(int(to_process.size()), _defer_indexes_from);
    const QSet<QString> new_paths(files.new_files.cbegin(), files.new_files.cend());
    MovedTrackFinder moved(!known.isEmpty() && !files.new_files.isEmpty());
    QSet<QString> stored_paths;
    const auto note_paths = [&stored_paths](const QList<database::ScannedTrack>& run) {
        for (const database::ScannedTrack& record : run)
            stored_paths.insert(record.value(QStringLiteral("filepath")).toString());
    };
    const QList<database::ScannedTrack> rest = scanner::extract_files(
        to_process, progress, stop_requested, [&](const QList<database::ScannedTrack>& run) {
            database::insert_tracks(moved.claim(run, new_paths));
            note_paths(run);
        });
    if (stopped())
        return std::nullopt;
    note_paths(rest);

    for (const QString& path : to_process)
        if (!stored_paths.contains(path))
            report.skipped_files.append(path);
    if (stored_paths.isEmpty())
        return report;

    const QList<database::ScannedTrack> rest_claimed = moved.claim(rest, new_paths);
    for (const QString& path : std::as_const(stored_paths))
        if (new_paths.contains(path) && !moved.reclaimed(path))
            ++report.new_count;
    if (!rest.isEmpty())
        database::insert_tracks(rest_claimed, progress);
    indexes.build();
    if (stopped())
        return std::nullopt; // stored all the same: the store's commit is not interrupted
    report.updated_count = static_cast<int>(stored_paths.size()) - report.new_count;
    return report;
}

std::optional<MissingFilesReport>
LibraryService::check_missing_files(const StopRequested& stop_requested)
{
    refuse_when_read_only();
    QStringList watched_folders;
    for (const auto& [id, path] : database::list_watch_folders())
        watched_folders.append(path);
    const QHash<QString, QString> devices = database::get_folder_devices();
    const std::optional<missing_files::Check> check = missing_files::check_tracks(
        all_track_paths(database::get_connection()), watched_folders, devices, stop_requested);
    if (!check || (stop_requested && stop_requested()))
        return std::nullopt;
    // Only the marks that change are written: most tracks were there before and still are.
    QSet<qint64> marked;
    for (const database::TrackFile& track : database::get_missing_tracks())
        marked.insert(track.id);
    QList<qint64> newly_missing;
    for (const TrackPath& track : check->missing)
        if (!marked.contains(track.id))
            newly_missing.append(track.id);
    QList<qint64> back;
    for (const qint64 id : check->present)
        if (marked.contains(id))
            back.append(id);
    database::set_missing(newly_missing, back);
    fill_in_fingerprints(check->present, stop_requested);
    return MissingFilesReport{check->missing, check->unavailable_folders};
}

std::optional<int> LibraryService::remove_confirmed_missing(const QList<qint64>& track_ids,
                                                            const StopRequested& stop_requested)
{
    refuse_when_read_only();
    const QSet<qint64> confirmed(track_ids.cbegin(), track_ids.cend());
    const SqliteConnection connection = database::get_connection();
    QList<qint64> still_missing;
    for (const TrackPath& track : all_track_paths(connection)) {
        if (stop_requested && stop_requested())
            return std::nullopt;
        if (confirmed.contains(track.id) && !path_utils::exists_or_throw(track.filepath))
            still_missing.append(track.id);
    }
    return delete_track_rows(connection, still_missing, stop_requested);
}
