// Audio files handed to the player from outside (its command line, or a later launch): each
// becomes a library track, read and stored first when the library does not know it yet.
#pragma once

#include <QList>
#include <QStringList>

namespace opened_files {

struct Result {
    QList<qint64> track_ids; // in the order given
    QStringList refused;     // not a supported audio file, or unreadable
};

// Store access on the calling thread: meant for the handful of files of one launch.
Result to_library_tracks(const QStringList& paths);

} // namespace opened_files
