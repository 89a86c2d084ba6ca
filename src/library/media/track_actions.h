// What the window, the sidebar, the queue panel and the player bar do to tracks, written once:
// the favourite mark, a new playlist from tracks, and showing a file in the file manager.
// Store failures propagate as the store's exceptions; callers show them.
#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace track_actions {

// Gives every track the opposite of the first one's favourite mark, in one transaction, and
// returns the new mark. Tracks of a paired peer (`peer_uuid` set) are marked in this library's
// own list of the peer's favourites.
bool toggle_favourite(const QList<qint64>& track_ids,
                      const std::optional<QString>& peer_uuid = std::nullopt);

// Creates the playlist `name` (or finds the one of that name) holding the tracks, in one
// transaction, and returns its id.
qint64 create_playlist_from(const QString& name, const QList<qint64>& track_ids);

// "1 track", "12 tracks": how a message counts tracks.
QString tracks_text(qsizetype count);

// Opens the system's file manager on the file's folder (selecting the file where the system
// can). The program is started directly with the path as one argument, never through a shell.
// False when the file does not exist or no file manager could be started.
bool reveal_in_file_manager(const QString& filepath);

} // namespace track_actions
