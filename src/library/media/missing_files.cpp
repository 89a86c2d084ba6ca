/*
 * Sorts tracks into present and missing, asking the file system about a track only once the
 * watched folder holding it has proved usable. check_tracks finds that folder with
 * watched_folder_of, judges it with folder_available and keeps the verdict for the rest of the
 * call. The same verdicts afterwards yield the list of unavailable folders. Nothing is kept
 * between calls, and a stop discards the partial result.
 */
#include "library/media/missing_files.h"

#include "core/path_utils.h"

#include <QDir>
#include <QFileInfo>

namespace missing_files {

namespace {

// The innermost watched folder holding the path, or absent.
std::optional<QString> watched_folder_of(const QString& path, const QStringList& watched_folders)
{
    std::optional<QString> best;
    for (const QString& folder : watched_folders) {
        // The closing separator keeps /music from claiming /music2/a.mp3; a root already ends in
        // one.
        const QString prefix =
            folder.endsWith(QDir::separator()) ? folder : folder + QDir::separator();
        // Matching folders are all prefixes of one path, so the longest is the innermost.
        if (path.startsWith(prefix) && (!best || folder.size() > best->size()))
            best = folder;
    }
    return best;
}

} // namespace

bool folder_available(const QString& folder, const std::optional<QString>& recorded_device)
{
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir())
        return false;
    if (QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return false;
    // When a device is recorded but the current one cannot be told, the two differ and the folder
    // counts as unavailable.
    return !recorded_device || path_utils::device_of(folder) == recorded_device;
}

std::optional<Check> check_tracks(const QList<TrackPath>& tracks,
                                  const QStringList& watched_folders,
                                  const QHash<QString, QString>& devices,
                                  const StopRequested& stop_requested)
{
    QHash<QString, bool> available;
    Check check;
    for (const TrackPath& track : tracks) {
        if (stop_requested && stop_requested())
            return std::nullopt;
        const std::optional<QString> folder = watched_folder_of(track.filepath, watched_folders);
        if (folder) {
            // Each folder is judged once, at its first track.
            auto known = available.constFind(*folder);
            if (known == available.cend()) {
                const auto device = devices.constFind(*folder);
                known = available.insert(*folder,
                                         folder_available(*folder, device == devices.cend()
                                                                       ? std::nullopt
                                                                       : std::optional(*device)));
            }
            // An unavailable folder's files are not looked at: its tracks stay as they are.
            if (!*known)
                continue;
        }
        if (path_utils::exists_or_throw(track.filepath))
            check.present.append(track.id);
        else
            check.missing.append(track);
    }
    // A folder to which no track was matched has no verdict and is not reported.
    for (const QString& folder : watched_folders) {
        if (available.contains(folder) && !available.value(folder))
            check.unavailable_folders.append(folder);
    }
    return check;
}

} // namespace missing_files
