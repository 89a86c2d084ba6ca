/*
 * Builds scanned records from UTF-8 literals and looks up track ids by title through the shared
 * store helpers.
 */
#include "support/library_fixtures.h"

#include "support/store_fixtures.h"

database::ScannedTrack catalogued_track(const char* filepath, const char* artist, const char* album,
                                        const char* title, const char* year, const char* genre)
{
    return scanned_track(QString::fromUtf8(filepath), QString::fromUtf8(artist),
                         QString::fromUtf8(album), QString::fromUtf8(title),
                         {{QStringLiteral("year"), QString::fromUtf8(year)},
                          {QStringLiteral("genre"), QString::fromUtf8(genre)}});
}

qint64 track_id_by_title(const QString& title)
{
    // MIN over no matching rows yields NULL rather than an empty result, and that converts to 0.
    return query_value(QStringLiteral("SELECT MIN(id) FROM tracks WHERE title = ?"), {title})
        .toLongLong();
}
