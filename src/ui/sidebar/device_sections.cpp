/*
 * Builds a sidebar section for each paired device and keeps it in step with the remote stream
 * manager. add_sections fills lookup tables by device UUID, and the manager's signals find their
 * header or root through them, so news of a device without a row changes nothing. Values make a
 * round trip: fill_panel notes the panel under (peer, field) and asks the device, and _on_values
 * takes that note back to know which list to fill. Manager and sections can come in either order,
 * as both paths apply the current connection state.
 */
#include "ui/sidebar/device_sections.h"

#include "library/store/database.h"
#include "remote/remote_stream_manager.h"
#include "ui/sidebar/category_panel.h"
#include "ui/sidebar/header_row.h"

#include <QListWidget>
#include <QLoggingCategory>
#include <QTreeWidget>
#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lc_sidebar)

using namespace device_sections;
using sidebar::RemoteView;

namespace {

QString device_name(const database::PairedDevice& device)
{
    return device.peer_device_name.value_or(device.peer_device_uuid);
}

// Devices sharing their library first, then the listener-only ones; each group by name.
QList<database::PairedDevice> devices_in_tree_order()
{
    QList<database::PairedDevice> devices;
    // If the store throws, the list stays empty and the sidebar is built without device sections,
    // instead of the exception leaving add_sections.
    try {
        devices = database::get_paired_devices();
    } catch (const std::exception& error) {
        qCWarning(lc_sidebar) << "Could not read the paired devices:" << error.what();
    }
    // The flag decides before the name: sharing devices "Zoe" and "anna" and a listener-only "Bob"
    // come out as anna, Zoe, Bob. Names differing only in case keep the store's order, as the sort
    // is stable.
    std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        if ((a.is_listener_only != 0) != (b.is_listener_only != 0))
            return a.is_listener_only == 0;
        return device_name(a).compare(device_name(b), Qt::CaseInsensitive) < 0;
    });
    return devices;
}

// Reverses the REMOTE_MARKER_PREFIX + peer that add_sections builds. It cuts by length without
// looking at the text, so the marker has to start with that prefix.
QString peer_of_marker(const QString& marker)
{
    return marker.mid(sidebar::REMOTE_MARKER_PREFIX.size());
}

} // namespace

DeviceSections::DeviceSections(QObject* context)
    : _context(context)
{}

void DeviceSections::set_remote_stream_manager(RemoteStreamManager* manager)
{
    if (_manager != nullptr || manager == nullptr)
        return;
    _manager = manager;
    // The handlers use this object but are tied to _context, since this class is no QObject; it
    // therefore has to stay alive as long as _context can receive signals.
    QObject::connect(manager, &RemoteStreamManager::connected, _context,
                     [this](const QString& peer) {
                         // A listener-only device has a header to colour but no entry in
                         // _roots_by_peer, so it is not asked for playlists.
                         _set_connected(peer, true);
                         if (_roots_by_peer.contains(peer))
                             _manager->request_playlists(peer);
                     });
    QObject::connect(
        manager, &RemoteStreamManager::playlistsReceived, _context,
        [this](const QString& peer, const QList<remote_stream_manager::RemotePlaylist>& playlists) {
            _on_playlists(peer, playlists);
        });
    QObject::connect(manager, &RemoteStreamManager::disconnected, _context,
                     [this](const QString& peer) { _set_connected(peer, false); });
    QObject::connect(manager, &RemoteStreamManager::distinctValuesReceived, _context,
                     [this](const QString& peer, const QString& field,
                            const QList<remote_stream_manager::DistinctValue>& values) {
                         QList<std::pair<QString, qint64>> pairs;
                         pairs.reserve(values.size());
                         for (const auto& value : values)
                             pairs.append({value.value, value.count});
                         _on_values(peer, field, pairs);
                     });
    // Headers made before the manager came get their colour here, because a device already
    // connected may send no further signal.
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        _set_connected(it.key(), manager->is_connected(it.key()));
}

void DeviceSections::add_sections(QTreeWidget* tree, const sidebar_tree::ToggleCategory& toggle)
{
    // The two root tables hold raw item pointers that do not notice a deletion, so entries of an
    // earlier tree must go. With _waiting empty, a late answer to an earlier panel finds nothing
    // to fill.
    _waiting.clear();
    _headers.clear();
    _dialled_roots.clear();
    _roots_by_peer.clear();
    for (const database::PairedDevice& device : devices_in_tree_order()) {
        const QString& peer = device.peer_device_uuid;
        QTreeWidgetItem* root = sidebar_tree::add_section_root(tree);
        if (device.is_listener_only == 0) {
            _dialled_roots.insert(root, peer);
            _roots_by_peer.insert(peer, root);
            sidebar_tree::add_plain_row(root, QStringLiteral("All"), sidebar::REMOTE_DEVICE_KIND,
                                        sidebar::remote_view_value(RemoteView{.peer_uuid = peer}));
            sidebar_tree::add_category_rows(tree, root, sidebar::REMOTE_MARKER_PREFIX + peer,
                                            toggle);
        }
        sidebar_tree::finish_section_root(tree, root, DEVICE_ROOT_PREFIX + device_name(device));
        if (HeaderRow* header = sidebar_tree::header_row(tree, root)) {
            _headers.insert(peer, header);
            _set_connected(peer, _manager != nullptr && _manager->is_connected(peer));
        }
        // A device connected before this rebuild need not emit connected again, so its playlists
        // are asked for here.
        if (device.is_listener_only == 0 && _manager != nullptr && _manager->is_connected(peer))
            _manager->request_playlists(peer);
    }
}

void DeviceSections::fill_panel(CategoryPanel* panel, const QString& marker, const QString& field,
                                const QString& filter)
{
    QListWidget* list = panel->list();
    if (list->count() == 0) {
        // A row without data: choosing it selects nothing.
        list->addItem(LOADING_TEXT);
        panel->set_index_visible(false);
    }
    const QString peer = peer_of_marker(marker);
    // Noted before asking, so that the entry is there however soon the answer comes.
    _waiting.insert({peer, field}, panel);
    if (_manager != nullptr)
        _manager->request_distinct_values(peer, field, filter);
}

HeaderRow* DeviceSections::header_row(const QString& peer_uuid) const
{
    return _headers.value(peer_uuid);
}

std::optional<QString> DeviceSections::dialled_peer_of(const QTreeWidgetItem* item) const
{
    if (item == nullptr)
        return std::nullopt;
    if (const auto root = _dialled_roots.constFind(item); root != _dialled_roots.cend())
        return *root;
    // Rows below the root are recognised by their data. Playlist rows match as well as "All",
    // because _on_playlists gives them the same kind.
    if (sidebar_tree::has_data(item) &&
        sidebar_tree::pair_of(item).first == sidebar::REMOTE_DEVICE_KIND)
        if (const auto view = sidebar::remote_view_of(sidebar_tree::pair_of(item).second))
            return view->peer_uuid;
    return std::nullopt;
}

void DeviceSections::reconnect_now(const QString& peer_uuid)
{
    if (_manager != nullptr)
        _manager->reconnect_now(peer_uuid);
}

void DeviceSections::_set_connected(const QString& peer_uuid, bool connected)
{
    if (HeaderRow* header = _headers.value(peer_uuid))
        header->set_label_colour(connected ? CONNECTED_COLOUR : DISCONNECTED_COLOUR);
}

void DeviceSections::_on_playlists(const QString& peer_uuid,
                                   const QList<remote_stream_manager::RemotePlaylist>& playlists)
{
    QTreeWidgetItem* root = _roots_by_peer.value(peer_uuid);
    if (root == nullptr)
        return;
    // The rows of the last answer give way to this one's.
    for (int i = root->childCount() - 1; i >= 0; --i) {
        // Going from the last child down keeps the remaining indexes right, as removing child i
        // shifts only those after it.
        QTreeWidgetItem* child = root->child(i);
        const auto view = sidebar_tree::has_data(child)
                              ? sidebar::remote_view_of(sidebar_tree::pair_of(child).second)
                              : std::nullopt;
        // takeChild only detaches the item, so it has to be deleted here as well.
        if (view && view->is_playlist())
            delete root->takeChild(i);
    }
    for (const auto& playlist : playlists)
        sidebar_tree::add_plain_row(
            root, sidebar::REMOTE_PLAYLIST_PREFIX + playlist.name, sidebar::REMOTE_DEVICE_KIND,
            sidebar::remote_view_value(RemoteView{.peer_uuid = peer_uuid,
                                                  .field = sidebar::REMOTE_PLAYLIST_FIELD,
                                                  .value = QString::number(playlist.id)}));
}

void DeviceSections::_on_values(const QString& peer_uuid, const QString& field,
                                const QList<std::pair<QString, qint64>>& values)
{
    // take also removes the entry, so one request fills a panel once; a further answer for the
    // same key finds null.
    const QPointer<CategoryPanel> panel = _waiting.take({peer_uuid, field});
    if (panel.isNull())
        return; // never asked, or closed or rebuilt away meanwhile
    sidebar_tree::fill_value_rows(panel, field, values, [&](const QString& value) {
        return sidebar::Selection{sidebar::REMOTE_DEVICE_KIND,
                                  sidebar::remote_view_value(RemoteView{
                                      .peer_uuid = peer_uuid, .field = field, .value = value})};
    });
}
