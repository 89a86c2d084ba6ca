// The paired devices: the list with when each last connected, and the ways to pair a new one,
// forget one, or mark one browse-only. It changes only the store and its own list; the sidebar
// and the connection manager read the store afresh on their own schedule. A line at the top
// tells whether the signalling server, through which new pairings go, is reachable.
#pragma once

#include "library/store/database.h"

#include <QDialog>
#include <QString>

class NetworkController;
class Prompts;
class QLabel;
class QListWidget;
class QPushButton;

namespace remote_devices_dialog {

// When a device last connected, in words, with the browse-only note for a listener-only device.
// `now` is in seconds since the epoch, as the store's time stamps are.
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
    void toggle_browse_only();

    QListWidget* device_list() const { return _list; }
    QLabel* connection_label() const { return _connection; }

private:
    // The selected entry's peer UUID, or empty when nothing is selected.
    QString _selected_uuid() const;
    void _show_connection_state(bool connected);
    void _report_failure(const std::exception& failure);

    NetworkController& _controller;
    Prompts* _prompts; // never null
    QLabel* _connection = nullptr;
    QListWidget* _list = nullptr;
};
