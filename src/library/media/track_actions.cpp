/*
 * Passes favourite and playlist actions to the store as one call for the whole list of tracks, and
 * starts the platform's file manager as a separate process that is not waited for.
 */
#include "library/media/track_actions.h"

#include "library/store/database.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace track_actions {

bool toggle_favourite(const QList<qint64>& track_ids, const std::optional<QString>& peer_uuid)
{
    // first() below needs a non-empty list. The false returned here reads the same as a mark taken
    // off.
    if (track_ids.isEmpty())
        return false;
    if (peer_uuid) {
        // With marks on, off, off the first reads true, so all three go off; a second call turns
        // all three on.
        const bool favourite = !database::get_remote_favourite(*peer_uuid, track_ids.first());
        database::set_remote_favourites(*peer_uuid, track_ids, favourite);
        return favourite;
    }
    const bool favourite = !database::get_favourite(track_ids.first());
    database::set_favourites(track_ids, favourite);
    return favourite;
}

qint64 create_playlist_from(const QString& name, const QList<qint64>& track_ids)
{
    return database::create_playlist(name, track_ids);
}

QString tracks_text(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 track") : QStringLiteral("%1 tracks").arg(count);
}

bool reveal_in_file_manager(const QString& filepath)
{
    if (filepath.isEmpty() || !QFileInfo::exists(filepath))
        return false;
    const QString file = QDir::toNativeSeparators(QFileInfo(filepath).absoluteFilePath());
#if defined(Q_OS_WIN)
    QProcess explorer;
    explorer.setProgram(QStringLiteral("explorer"));
    // Passed through unaltered, so that the quotes stay around the path alone and not around the
    // whole argument.
    explorer.setNativeArguments(QStringLiteral("/select,\"%1\"").arg(file));
    return explorer.startDetached();
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), {QStringLiteral("-R"), file});
#else
    // Given the file itself, xdg-open would open it in its default application.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QFileInfo(file).absolutePath()});
#endif
}

} // namespace track_actions
