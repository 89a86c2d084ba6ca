// Decides which tracks the missing-file check may remove by itself. A track belongs to the
// innermost watched folder that holds it; a track outside every watched folder is removed when
// its file is gone, as there is no folder to vouch for it. A watched folder that is not there as it
// was scanned (gone, not a folder, empty, or on another device than the one its tracks were found
// on) is an unplugged disk or an unmounted share, not deleted music: it keeps all its tracks. A
// removal that would empty a folder, or take more than half of a large one, is held back for the
// user to confirm.
#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace missing_files {

// From this many tracks on, losing more than half of a folder needs the user's word.
inline constexpr int LARGE_FOLDER_TRACKS = 50;

struct TrackPath {
    qint64 id = 0;
    QString filepath;
};

// The missing tracks of one folder, held back because removing them needs confirmation.
struct HeldFolder {
    QString folder;
    QList<qint64> missing_ids;
    int track_count = 0; // the folder's tracks in the library
};

struct Plan {
    QList<qint64> removable;
    QList<HeldFolder> held;
    // Both in the order of the watched folders.
    QStringList unavailable_folders;
};

using StopRequested = std::function<bool()>;

// Checks every track's file (polling `stop_requested` before each) and sorts the missing ones.
// `devices` maps a folder to the device its tracks were found on. Absent when stopped. Throws
// path_utils::StatusError when a file's existence cannot be told.
std::optional<Plan> plan_removal(const QList<TrackPath>& tracks, const QStringList& watched_folders,
                                 const QHash<QString, QString>& devices,
                                 const StopRequested& stop_requested = {});

// The folder exists, is a folder, holds at least one entry and, when one is known, sits on
// `recorded_device`.
bool folder_available(const QString& folder, const std::optional<QString>& recorded_device);

// Whether removing `missing` of a folder's `total` tracks needs confirmation.
bool needs_confirmation(int missing, int total);

} // namespace missing_files

// What a missing-file check did: the tracks it removed, the folders it could not check, and the
// removals it held back for confirmation.
struct MissingFilesReport {
    int removed = 0;
    QStringList unavailable_folders;
    QList<missing_files::HeldFolder> held;
};
Q_DECLARE_METATYPE(MissingFilesReport)
