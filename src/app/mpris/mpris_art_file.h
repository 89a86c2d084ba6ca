// The current track's cover as a file the desktop can show by URL. One file at a time in a folder
// of its own: each track's picture replaces the one before, so the folder never grows.
#pragma once

#include "core/track_details.h"

#include <QString>

class MprisArtFile {
public:
    explicit MprisArtFile(QString folder);
    ~MprisArtFile();
    MprisArtFile(const MprisArtFile&) = delete;
    MprisArtFile& operator=(const MprisArtFile&) = delete;

    // A file:// URL of the track's cover, or empty when it has none (or it cannot be written).
    // Reads the track's tags on the calling thread, as the details panel does.
    QString art_url_for(const TrackDetails& track);
    // Removes the last picture written.
    void clear();

private:
    QString _folder;
    QString _current_path;
    quint64 _serial = 0;
};
