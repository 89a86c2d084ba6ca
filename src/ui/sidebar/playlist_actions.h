// The sidebar's playlist actions: "+ New Playlist" and the playlist rows' context menu with
// "Rename" and "Delete". Each asks through the prompts, changes the store, and tells its caller
// whether anything changed, so that the caller rebuilds its tree; a store failure becomes a
// warning naming the action, and then nothing has changed.
#pragma once

#include <QString>
#include <QtGlobal>
#include <exception>
#include <optional>

class Prompts;
class QPoint;
class QWidget;

class PlaylistActions {
public:
    enum class MenuChoice { None, Rename, Delete };

    // `parent` parents the prompts and the menu; `prompts` null means the interactive ones.
    PlaylistActions(QWidget* parent, Prompts* prompts);

    void set_prompts(Prompts* prompts);

    // Asks for a name and creates the playlist (a name already taken gives that playlist).
    // Gives the playlist's id, or absent when cancelled, left blank or refused by the store.
    std::optional<qint64> create();
    // Asks for a new name, starting from `current_name`; true when the playlist was renamed.
    bool rename(qint64 playlist_id, const QString& current_name);
    // Asks whether to delete the playlist `name`; true when it was deleted.
    bool remove(qint64 playlist_id, const QString& name);
    // Shows a playlist row's menu at a global position and gives what was chosen.
    MenuChoice exec_menu(const QPoint& global_pos);

private:
    void _show_error(const QString& title, const QString& action, const std::exception& error);

    QWidget* _parent;
    Prompts* _prompts; // never null
};
