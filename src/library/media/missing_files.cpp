/*
 * Sorts the library's tracks whose files are gone into ids that can be deleted at once and
 * removals that are held back. One pass over the tracks groups them by watched folder, testing a
 * folder's availability once, when its first track turns up, and collecting the missing ids. A
 * second pass over the watched folders turns each group into a verdict. Nothing is deleted here:
 * the caller acts on the returned plan.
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
        // The closing separator keeps "/music" from claiming "/music2/a.mp3".
        const QString prefix =
            folder.endsWith(QDir::separator()) ? folder : folder + QDir::separator();
        if (path.startsWith(prefix) && (!best || folder.size() > best->size()))
            best = folder;
    }
    return best;
}

struct Group {
    int track_count = 0;
    QList<qint64> missing;
};

} // namespace

bool folder_available(const QString& folder, const std::optional<QString>& recorded_device)
{
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir())
        return false;
    if (QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return false;
    // A device that cannot be read now compares unequal to a recorded one, so the folder counts as
    // unavailable.
    return !recorded_device || path_utils::device_of(folder) == recorded_device;
}

bool needs_confirmation(int missing, int total)
{
    if (missing == 0)
        return false;
    // Doubling avoids the rounding of a halved total. Of 50 tracks, 25 missing are removed
    // directly and 26 are held; of 49, even 48 are removed directly, but all 49 are held.
    return missing == total || (total >= LARGE_FOLDER_TRACKS && missing * 2 > total);
}

std::optional<Plan> plan_removal(const QList<TrackPath>& tracks, const QStringList& watched_folders,
                                 const QHash<QString, QString>& devices,
                                 const StopRequested& stop_requested)
{
    QHash<QString, Group> groups;
    QHash<QString, bool> available;
    QList<qint64> outside_missing;
    for (const TrackPath& track : tracks) {
        if (stop_requested && stop_requested())
            return std::nullopt;
        const std::optional<QString> folder = watched_folder_of(track.filepath, watched_folders);
        if (!folder) {
            if (!path_utils::exists_or_throw(track.filepath))
                outside_missing.append(track.id);
            continue;
        }
        auto group = groups.find(*folder);
        if (group == groups.end()) {
            group = groups.insert(*folder, Group{});
            const auto device = devices.constFind(*folder);
            available.insert(*folder, folder_available(*folder, device == devices.cend()
                                                                    ? std::nullopt
                                                                    : std::optional(*device)));
        }
        ++group->track_count;
        // An unavailable folder's files are not looked at: its tracks all stay.
        if (available.value(*folder) && !path_utils::exists_or_throw(track.filepath))
            group->missing.append(track.id);
    }

    Plan plan;
    plan.removable = outside_missing;
    for (const QString& folder : watched_folders) {
        const auto group = groups.constFind(folder);
        // A folder without tracks of its own gets no verdict, so it is not reported even when it
        // is unavailable.
        if (group == groups.cend())
            continue;
        if (!available.value(folder))
            plan.unavailable_folders.append(folder);
        else if (needs_confirmation(int(group->missing.size()), group->track_count))
            plan.held.append({folder, group->missing, group->track_count});
        else
            plan.removable.append(group->missing);
    }
    return plan;
}

} // namespace missing_files
