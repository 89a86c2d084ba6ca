// The paired devices' sections of the sidebar tree, between Local and Favourites: one per device,
// its header coloured by whether the device is connected, with "All" and the four categories for
// a device that shares its library, and a header row alone for a listener-only device. A device
// category's values come from the device itself: opening the list (or a new search text) asks
// the remote connection manager, and the answer fills the list when it arrives. The device's
// playlists follow its categories, asked for whenever it connects.
#pragma once

#include "remote/remote_stream_manager.h"
#include "ui/sidebar/sidebar_tree.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <optional>
#include <utility>

class CategoryPanel;
class HeaderRow;
class QObject;
class QTreeWidget;
class QTreeWidgetItem;
class RemoteStreamManager;

namespace device_sections {

inline const QString CONNECTED_COLOUR = QStringLiteral("#4caf50");
inline const QString DISCONNECTED_COLOUR = QStringLiteral("#e05a4e");
inline const QString LOADING_TEXT = QStringLiteral("Loading…");
inline const QString DEVICE_ROOT_PREFIX = QStringLiteral("🌐 ");
inline const QString RECONNECT_NOW_TEXT = QStringLiteral("Reconnect now");

} // namespace device_sections

class DeviceSections {
public:
    // Connections to the manager live as long as `context` (the sidebar).
    explicit DeviceSections(QObject* context);

    // Attaches the manager once; before that a device panel shows "Loading…" and asks nothing.
    void set_remote_stream_manager(RemoteStreamManager* manager);

    // Adds one section per paired device at the end of the tree: those sharing their library
    // first, then the listener-only ones, each group by name. Forgets the panels still waiting
    // and the header rows of the previous tree.
    void add_sections(QTreeWidget* tree, const sidebar_tree::ToggleCategory& toggle);
    // Asks the device for the values of a category panel (`marker` starts with
    // REMOTE_MARKER_PREFIX), narrowed to `filter`. A panel still empty shows "Loading…" until
    // the answer arrives; one with rows keeps them meanwhile.
    void fill_panel(CategoryPanel* panel, const QString& marker, const QString& field,
                    const QString& filter);

    // The header row of a device's section, or null when the tree has none.
    HeaderRow* header_row(const QString& peer_uuid) const;
    // The device whose section root or "All" row `item` is, when the device shares a library
    // (those are dialled; the others dial this installation).
    std::optional<QString> dialled_peer_of(const QTreeWidgetItem* item) const;
    // Dials the device at once ("Reconnect now"); nothing before a manager is attached.
    void reconnect_now(const QString& peer_uuid);

private:
    void _set_connected(const QString& peer_uuid, bool connected);
    void _on_playlists(const QString& peer_uuid,
                       const QList<remote_stream_manager::RemotePlaylist>& playlists);
    void _on_values(const QString& peer_uuid, const QString& field,
                    const QList<std::pair<QString, qint64>>& values);

    QObject* _context;
    RemoteStreamManager* _manager = nullptr;
    // Panels waiting for a device's answer, by (peer UUID, field); the newest request wins.
    QHash<std::pair<QString, QString>, QPointer<CategoryPanel>> _waiting;
    QHash<QString, QPointer<HeaderRow>> _headers;
    // The section roots of devices sharing a library, by item and by device.
    QHash<const QTreeWidgetItem*, QString> _dialled_roots;
    QHash<QString, QTreeWidgetItem*> _roots_by_peer;
};
