// The paired devices: the list with when each last connected, and the ways to pair a new one,
// forget one, say that one has no library, or let one change this library. It changes only the
// store and its own list; the sidebar and the connection manager read the store afresh on their own
// schedule. A line at the top tells whether the signalling server, through which new pairings go,
// is reachable.
#pragma once

#include "library/store/database.h"

#include <QDialog>
#include <QString>
#include <functional>

class NetworkController;
class Prompts;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace remote_devices_dialog {

inline const QString NO_LIBRARY_TEXT = QStringLiteral("Has no library (a browser or phone)");
inline const QString MAY_CHANGE_TEXT = QStringLiteral("May change my favourites and playlists");

// When a device last connected, in words, with a note for a device that has no library and one
// for a device that may change this library. `now` is in seconds since the epoch, as the store's
// time stamps are.
QString last_connected_text(const database::PairedDevice& device, double now);

// "Connected to {host}" or "Not connected — retrying", the host taken from the server's URL.
QString connection_text(bool connected, const QString& signaling_url);

} // namespace remote_devices_dialog

class RemoteDevicesDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int WIDTH = 420;
    static constexpr int HEIGHT = 340;
    // An entry's data role holding the device's peer UUID.
    static constexpr int PEER_UUID_ROLE = Qt::UserRole;

    // `prompts` asks before a device is removed and must outlive the dialog; null means the
    // interactive prompts. The controller must outlive the dialog.
    RemoteDevicesDialog(NetworkController& controller, QWidget* parent = nullptr,
                        Prompts* prompts = nullptr);

    // Clears the list and fills it from the store.
    void rebuild_list();
    // Opens the pairing dialog as this dialog's modal child; the list is rebuilt once it closes.
    void pair_new_device();
    void remove_selected();
    // Store the selected device's flags as given; nothing happens without a selection or when
    // the device is gone.
    void set_selected_has_no_library(bool has_no_library);
    void set_selected_may_change_library(bool may_change);

    QListWidget* device_list() const { return _list; }
    QLabel* connection_label() const { return _connection; }
    QCheckBox* no_library_box() const { return _no_library; }
    QCheckBox* may_change_box() const { return _may_change; }

private:
    // The selected entry's peer UUID, or empty when nothing is selected.
    QString _selected_uuid() const;
    // The check boxes show the selected device's flags; without a selection they are disabled.
    void _show_selected_flags();
    void _change_selected(const std::function<void(const QString& uuid)>& change);
    void _show_connection_state(bool connected);
    void _report_failure(const std::exception& failure);

    NetworkController& _controller;
    Prompts* _prompts; // never null
    QLabel* _connection = nullptr;
    QListWidget* _list = nullptr;
    QCheckBox* _no_library = nullptr;
    QCheckBox* _may_change = nullptr;
};
