// Small libraries for tests that browse the store: scanned records with the fields views filter
// on, and a way back from a title to its track id.
#pragma once

#include "library/store/database.h"

#include <QString>

// A scanned record (see scanned_track) that also carries a year and a genre.
database::ScannedTrack catalogued_track(const char* filepath, const char* artist, const char* album,
                                        const char* title, const char* year, const char* genre);

// The id of the track with this exact title (the lowest when several share it), or 0.
qint64 track_id_by_title(const QString& title);
