// The library's entry point for scanning: constructing it makes sure the store exists and is
// migrated; it holds no state of its own between calls. It brings a folder's new and changed
// files into the store, marks the tracks whose files have gone as missing, and removes them when
// the user asks. A file found under a new path that has a missing track's content takes that
// track's row back.
#pragma once

#include "library/media/missing_files.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

class LibraryService {
public:
    // A stored modification time this close to the file's counts as unchanged.
    static constexpr double MTIME_TOLERANCE_SECONDS = 1.0;

    using ProgressCallback = std::function<void(int current, int total)>;
    // Polled between steps; true stops the operation.
    using StopRequested = std::function<bool()>;

    // What one folder scan did: the counts, and the files that were read but could not be stored
    // because they are not readable audio (they are tried again by the next scan).
    struct RescanReport {
        int new_count = 0;
        int updated_count = 0;
        QStringList skipped_files;
        // Files and folders left out because their names are not valid UTF-8 (shown lossily).
        QStringList undecodable_names;
    };

    // A first scan into an empty library of at least this many files builds the tracks' indexes
    // at its end (database::DeferredTrackIndexes): with fewer, keeping them up to date while
    // the pool reads costs less than building them afterwards.
    static constexpr int DEFER_INDEXES_FROM = 20000;

    LibraryService();
    // The same with another threshold for building the indexes at the end.
    explicit LibraryService(int defer_indexes_from);

    // Reads the folder's new and modified files and stores them, in runs while they are read;
    // gives (new count, updated count). When `remember` is true the folder becomes a watched
    // folder first. Absent when a stop was requested: then the runs stored before it stay and
    // nothing more is stored. Store failures propagate.
    std::optional<std::pair<int, int>> rescan_folder(const QString& folder_path,
                                                     const ProgressCallback& progress = {},
                                                     bool remember = true,
                                                     const StopRequested& stop_requested = {});
    // The same scan, also naming the files it had to skip.
    std::optional<RescanReport> rescan_folder_reporting(const QString& folder_path,
                                                        const ProgressCallback& progress = {},
                                                        bool remember = true,
                                                        const StopRequested& stop_requested = {});

    // A check also reads the fingerprints of up to this many tracks stored without one, so that
    // a library of an earlier release can find its moved files again, a little at each check.
    static constexpr int FINGERPRINTS_PER_CHECK = 500;

    // Marks missing the tracks whose files are gone from folders that are there, and clears the
    // mark of those whose files are back, in one commit; removes nothing (see missing_files.h).
    // Absent when a stop was requested: then nothing is marked. A path whose existence cannot
    // be checked fails the whole call before its commit.
    std::optional<MissingFilesReport> check_missing_files(const StopRequested& stop_requested = {});

    // Deletes those of `track_ids` whose files are still missing, with their playlist entries,
    // once the user has asked for it; gives how many. Absent when a stop was requested.
    std::optional<int> remove_confirmed_missing(const QList<qint64>& track_ids,
                                                const StopRequested& stop_requested = {});

private:
    int _defer_indexes_from = DEFER_INDEXES_FROM;
};
