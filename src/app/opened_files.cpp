/*
 * Turns each path into a library track id, looking it up by absolute path and scanning and storing
 * the file when it is unknown; a path that still has no id is refused under the spelling it came
 * in.
 */
#include "opened_files.h"

#include "library/media/scanner.h"
#include "library/store/database.h"

#include <QFileInfo>

namespace opened_files {

Result to_library_tracks(const QStringList& paths)
{
    Result result;
    for (const QString& given : paths) {
        const QString path = QFileInfo(given).absoluteFilePath();
        std::optional<qint64> id = database::get_track_id(path);
        if (!id && scanner::has_supported_extension(path)) {
            if (const std::optional<scanner::ScannedTrack> record =
                    scanner::extract_metadata(path)) {
                database::insert_tracks({*record});
                // Asked again after the insert, so a record the store did not take ends up among
                // the refused.
                id = database::get_track_id(path);
            }
        }
        if (id)
            result.track_ids << *id;
        else
            result.refused << given;
    }
    return result;
}

} // namespace opened_files
