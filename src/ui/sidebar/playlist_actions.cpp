/*
 * Runs playlist commands: they ask the user through the prompts, call the store or the file code,
 * and show a failure as a warning. Creating, renaming and deleting happen on the calling thread
 * and answer by return value. Export and import run on a StoreTaskWorker and answer through a
 * callback, which is called on cancel, failure and success alike, so a caller can use it to end
 * what it began. The worker's handlers are tied to _parent and stop with it.
 */
#include "ui/sidebar/playlist_actions.h"

#include "library/media/m3u8_playlist.h"
#include "library/media/playlist_files.h"
#include "library/media/store_task_worker.h"
#include "library/media/track_actions.h"
#include "library/store/database.h"
#include "ui/controls/prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <exception>
#include <memory>

namespace {

using track_actions::tracks_text;

// "3 entries are not in the library and were left out:" and the first few names, one a line.
QString unknown_entries_text(const QStringList& unknown)
{
    const qsizetype count = unknown.size();
    QString text =
        count == 1
            ? QStringLiteral("1 entry is not in the library and was left out:")
            : QStringLiteral("%1 entries are not in the library and were left out:").arg(count);
    // mid stops at the end of a shorter list. With one entry more than the limit, the last line
    // reads "… and 1 more".
    const QStringList listed = unknown.mid(0, PlaylistActions::LISTED_UNKNOWN_ENTRIES);
    for (const QString& name : listed)
        text += QStringLiteral("\n") + name;
    if (count > listed.size())
        text += QStringLiteral("\n… and %1 more").arg(count - listed.size());
    return text;
}

} // namespace

PlaylistActions::PlaylistActions(QWidget* parent, Prompts* prompts)
    : _parent(parent)
    , _prompts(&Prompts::or_interactive(prompts))
    , _workers(parent, {.when_owner_goes = OwnerGone::Wait})
{}

void PlaylistActions::set_prompts(Prompts* prompts)
{
    _prompts = &Prompts::or_interactive(prompts);
}

std::optional<qint64> PlaylistActions::create()
{
    const std::optional<QString> name = _prompts->get_text(
        _parent, QStringLiteral("New Playlist"), QStringLiteral("Playlist name:"), QString());
    // A cancelled prompt and a name of nothing but spaces end alike, without a message.
    if (!name || name->trimmed().isEmpty())
        return std::nullopt;
    try {
        return track_actions::create_playlist_from(name->trimmed(), {});
    } catch (const std::exception& error) {
        _show_error(QStringLiteral("New Playlist"), QStringLiteral("create the playlist"), error);
        return std::nullopt;
    }
}

bool PlaylistActions::rename(qint64 playlist_id, const QString& current_name)
{
    const std::optional<QString> name =
        _prompts->get_text(_parent, QStringLiteral("Rename Playlist"), QStringLiteral("New name:"),
                           current_name.trimmed());
    if (!name || name->trimmed().isEmpty())
        return false;
    try {
        database::rename_playlist(playlist_id, name->trimmed());
    } catch (const std::exception& error) {
        // Most likely another playlist already has that name; nothing has changed.
        _show_error(QStringLiteral("Rename Playlist"), QStringLiteral("rename the playlist"),
                    error);
        return false;
    }
    return true;
}

// False stands for a refusal as well as for a failure; only the failure shows a message.
bool PlaylistActions::remove(qint64 playlist_id, const QString& name)
{
    // The name is shown as plain text.
    if (!_prompts->ask_yes_no(_parent, QStringLiteral("Delete Playlist"),
                              QStringLiteral("Delete playlist '%1'?").arg(name),
                              Prompts::Decline::No))
        return false;
    try {
        database::delete_playlist(playlist_id);
    } catch (const std::exception& error) {
        _show_error(QStringLiteral("Delete Playlist"), QStringLiteral("delete the playlist"),
                    error);
        return false;
    }
    return true;
}

void PlaylistActions::export_to_file(qint64 playlist_id, const QString& name, Exported done)
{
    // A name can hold characters no file name may; they become underscores.
    QString file_name = name;
    // Each forbidden character is replaced on its own: "Rock/Pop: 80s?" becomes "Rock_Pop_ 80s_".
    // This comes before filePath, which would take a slash for a directory.
    file_name.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]")),
                      QStringLiteral("_"));
    const QString suggested =
        QDir::home().filePath(file_name + QLatin1Char('.') + m3u8_playlist::FILE_SUFFIX);
    QString path = _prompts->choose_save_file(_parent, EXPORT_TITLE, suggested, FILE_FILTER);
    if (path.isEmpty()) {
        done(std::nullopt);
        return;
    }
    // A name typed without a suffix gets one, while "mix.txt" is kept as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + m3u8_playlist::FILE_SUFFIX;
    // Shared by the task and the done handler, so it outlives this call. The task writes it on the
    // worker and the handler reads it after done, which keeps the two from touching it at once.
    auto result = std::make_shared<playlist_files::ExportResult>();
    auto* worker = new StoreTaskWorker(
        [playlist_id, path, result] {
            *result = playlist_files::export_playlist(playlist_id, path);
        },
        _parent);
    // The handlers use this object as well as _parent, so it has to live as long as _parent can
    // receive signals.
    QObject::connect(worker, &StoreTaskWorker::done, _parent, [this, path, result, done] {
        // Skipped tracks do not fail the export: the user is warned, and the callback still gets
        // the text with the written count.
        if (!result->skipped.isEmpty())
            _prompts->warn(_parent, EXPORT_TITLE,
                           QStringLiteral("%1 track(s) were left out: their file names contain a "
                                          "line break, which a playlist file cannot hold.")
                               .arg(result->skipped.size()));
        done(QStringLiteral("Exported %1 to %2").arg(tracks_text(result->written), path));
    });
    QObject::connect(worker, &StoreTaskWorker::error, _parent,
                     [this, done](const QString& message) {
                         _show_error(EXPORT_TITLE, QStringLiteral("export the playlist"), message);
                         done(std::nullopt);
                     });
    // Started last, with both handlers connected, so a quick end is not missed.
    _workers.start(worker);
}

void PlaylistActions::import_from_file(Imported done)
{
    const QString path = _prompts->choose_open_file(_parent, IMPORT_TITLE, FILE_FILTER);
    if (path.isEmpty()) {
        done(std::nullopt);
        return;
    }
    auto result = std::make_shared<playlist_files::ImportResult>();
    auto* worker = new StoreTaskWorker(
        [path, result] { *result = playlist_files::import_playlist(path); }, _parent);
    QObject::connect(worker, &StoreTaskWorker::done, _parent, [this, path, result, done] {
        _report_import(path, *result);
        // The callback gets nothing for a file without entries, and also when none of the entries
        // is in the library, as playlist_id itself is empty then.
        done(result->entries == 0 ? std::nullopt : result->playlist_id);
    });
    QObject::connect(worker, &StoreTaskWorker::error, _parent,
                     [this, done](const QString& message) {
                         _show_error(IMPORT_TITLE, QStringLiteral("import the playlist"), message);
                         done(std::nullopt);
                     });
    _workers.start(worker);
}

void PlaylistActions::_report_import(const QString& path,
                                     const playlist_files::ImportResult& result)
{
    const QString file_name = QFileInfo(path).fileName();
    // Tested first, because a file without entries has nothing unknown to list either and would
    // otherwise end silently at the next check.
    if (result.entries == 0) {
        _prompts->inform(_parent, IMPORT_TITLE,
                         QStringLiteral("%1 lists no tracks.").arg(file_name));
        return;
    }
    if (result.unknown.isEmpty())
        return;
    const QString opening =
        result.playlist_id
            ? QStringLiteral("Imported %1 into \"%2\".").arg(tracks_text(result.added), result.name)
            : QStringLiteral("No playlist was made: none of the tracks %1 lists is in "
                             "the library.")
                  .arg(file_name);
    _prompts->warn(_parent, IMPORT_TITLE,
                   opening + QStringLiteral("\n\n") + unknown_entries_text(result.unknown));
}

PlaylistActions::MenuChoice PlaylistActions::exec_menu(const QPoint& global_pos)
{
    QMenu menu(_parent);
    QAction* rename = menu.addAction(QStringLiteral("Rename"));
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    menu.addSeparator();
    QAction* export_item = menu.addAction(EXPORT_ITEM);
    // The actions belong to the menu on this stack frame, so the choice is turned into a
    // MenuChoice before they go. A dismissed menu gives null, which matches none of them.
    QAction* chosen = _prompts->exec_menu(menu, global_pos);
    if (chosen == rename)
        return MenuChoice::Rename;
    if (chosen == remove)
        return MenuChoice::Delete;
    if (chosen == export_item)
        return MenuChoice::Export;
    return MenuChoice::None;
}

// Serves the exceptions caught on the calling thread; the worker's error signal brings a QString
// and goes straight to the other overload.
void PlaylistActions::_show_error(const QString& title, const QString& action,
                                  const std::exception& error)
{
    _show_error(title, action, QString::fromUtf8(error.what()));
}

void PlaylistActions::_show_error(const QString& title, const QString& action,
                                  const QString& message)
{
    // The action has to read on after "Could not", as in "Could not rename the playlist: …". Both
    // texts go in with one arg call, so a "%1" inside the action is not taken for a placeholder.
    _prompts->warn(_parent, title, QStringLiteral("Could not %1: %2").arg(action, message));
}
