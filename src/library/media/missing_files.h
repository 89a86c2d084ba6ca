// Finds the tracks whose files are missing. A track belongs to the innermost watched folder that
// holds it. A watched folder that is not there as it was scanned (gone, not a folder, empty, or
// on another device than the one its tracks were found on) is an unplugged disk or an unmounted
// share, not deleted music: its tracks are not looked at and keep their marks. A track outside
// every watched folder is looked at on its own. Nothing here removes a track: a missing one is
// only marked, and goes only when the user removes it.
#pragma once

#include "library/store/database.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace missing_files {

using TrackPath = database::TrackFile;

struct Check {
    QList<TrackPath> missing; // in the order of the tracks given
    QList<qint64> present;
    QStringList unavailable_folders; // in the order of the watched folders
};

using StopRequested = std::function<bool()>;

// Checks every track's file (polling `stop_requested` before each). `devices` maps a folder to
// the device its tracks were found on. Absent when stopped. Throws path_utils::StatusError when
// a file's existence cannot be told.
std::optional<Check> check_tracks(const QList<TrackPath>& tracks,
                                  const QStringList& watched_folders,
                                  const QHash<QString, QString>& devices,
                                  const StopRequested& stop_requested = {});

// The folder exists, is a folder, holds at least one entry and, when one is known, sits on
// `recorded_device`.
bool folder_available(const QString& folder, const std::optional<QString>& recorded_device);

} // namespace missing_files

// What a missing-file check found: the tracks it marked missing (their files gone while their
// folders are there) and the folders it could not check.
struct MissingFilesReport {
    QList<missing_files::TrackPath> missing;
    QStringList unavailable_folders;
};
Q_DECLARE_METATYPE(MissingFilesReport)
