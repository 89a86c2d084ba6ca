// The sidebar's playlist actions: "+ New Playlist", the playlist rows' context menu with "Rename",
// "Delete" and "Export as M3U8…", and importing a playlist file. Each asks through the prompts,
// changes the store (or writes the file), and tells its caller whether anything changed, so that
// the caller rebuilds its tree; a store or file failure becomes a warning naming the action, and
// then nothing has changed. Playlist files grow with their playlists, so they are written and
// read on a worker, and the caller hears of the outcome when it is done.
#pragma once

#include "library/media/worker_handle.h"

#include <QString>
#include <QtGlobal>
#include <exception>
#include <functional>
#include <optional>

namespace playlist_files {
struct ImportResult;
}

class Prompts;
class QPoint;
class QWidget;

class PlaylistActions {
public:
    enum class MenuChoice { None, Rename, Delete, Export };

    inline static const QString EXPORT_ITEM = QStringLiteral("Export as M3U8…");
    inline static const QString EXPORT_TITLE = QStringLiteral("Export Playlist");
    inline static const QString IMPORT_TITLE = QStringLiteral("Import Playlist");
    inline static const QString FILE_FILTER = QStringLiteral("M3U8 playlists (*.m3u8 *.m3u)");
    // How many names of entries left out of an import are listed.
    static constexpr int LISTED_UNKNOWN_ENTRIES = 5;

    // `parent` parents the prompts and the menu; `prompts` null means the interactive ones.
    PlaylistActions(QWidget* parent, Prompts* prompts);

    void set_prompts(Prompts* prompts);
    Prompts* prompts() const { return _prompts; }

    // Asks for a name and creates the playlist (a name already taken gives that playlist).
    // Gives the playlist's id, or absent when cancelled, left blank or refused by the store.
    std::optional<qint64> create();
    // Asks for a new name, starting from `current_name`; true when the playlist was renamed.
    bool rename(qint64 playlist_id, const QString& current_name);
    // Asks whether to delete the playlist `name`; true when it was deleted.
    bool remove(qint64 playlist_id, const QString& name);
    // Told once how an export ended: the status line's report, or absent when cancelled or
    // failed (a failure is shown as a warning first).
    using Exported = std::function<void(const std::optional<QString>& report)>;
    // Told once how an import ended: the new playlist's id, or absent when cancelled, failed or
    // when none of the file's entries is in the library.
    using Imported = std::function<void(std::optional<qint64> playlist_id)>;

    // Asks for a file and writes the playlist to it on a worker.
    void export_to_file(qint64 playlist_id, const QString& name, Exported done);
    // Asks for a playlist file and stores it as a new playlist on a worker. Entries left out are
    // reported by count and first names.
    void import_from_file(Imported done);
    // Whether a playlist file is still being written or read.
    bool is_busy() const { return _workers.running_count() > 0; }
    // Shows a playlist row's menu at a global position and gives what was chosen.
    MenuChoice exec_menu(const QPoint& global_pos);

private:
    void _show_error(const QString& title, const QString& action, const std::exception& error);
    void _show_error(const QString& title, const QString& action, const QString& message);
    void _report_import(const QString& path, const playlist_files::ImportResult& result);

    QWidget* _parent;
    Prompts* _prompts; // never null
    // A file the user asked for is finished, even when the sidebar goes meanwhile.
    WorkerHandle _workers;
};
