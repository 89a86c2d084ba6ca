/*
 * Chooses the title to show; a stored but empty title counts as none.
 */
#include "core/track_details.h"

QString display_title(const TrackDetails& details)
{
    if (details.title && !details.title->isEmpty())
        return *details.title;
    return details.filename.isEmpty() ? UNKNOWN_TITLE : details.filename;
}
