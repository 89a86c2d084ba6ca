#include "ui/sidebar/playlist_actions.h"

#include "library/media/track_actions.h"
#include "library/store/database.h"
#include "ui/controls/prompts.h"

#include <QMenu>
#include <exception>

PlaylistActions::PlaylistActions(QWidget* parent, Prompts* prompts)
    : _parent(parent)
    , _prompts(&Prompts::or_interactive(prompts))
{}

void PlaylistActions::set_prompts(Prompts* prompts)
{
    _prompts = &Prompts::or_interactive(prompts);
}

std::optional<qint64> PlaylistActions::create()
{
    const std::optional<QString> name = _prompts->get_text(
        _parent, QStringLiteral("New Playlist"), QStringLiteral("Playlist name:"), QString());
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

PlaylistActions::MenuChoice PlaylistActions::exec_menu(const QPoint& global_pos)
{
    QMenu menu(_parent);
    QAction* rename = menu.addAction(QStringLiteral("Rename"));
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    QAction* chosen = _prompts->exec_menu(menu, global_pos);
    if (chosen == rename)
        return MenuChoice::Rename;
    if (chosen == remove)
        return MenuChoice::Delete;
    return MenuChoice::None;
}

void PlaylistActions::_show_error(const QString& title, const QString& action,
                                  const std::exception& error)
{
    _prompts->warn(_parent, title,
                   QStringLiteral("Could not %1: %2").arg(action, QString::fromUtf8(error.what())));
}
