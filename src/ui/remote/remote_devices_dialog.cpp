/*
 * Presents the paired devices as a view of the store: an action changes the store first and the
 * list is then drawn again from it. Removal and the two flag setters look up the selected entry's
 * UUID, act through the controller or the database, show a failure in a warning box and end in
 * `rebuild_list`, which refills the list, restores the selection and refreshes the check boxes. A
 * pairing ends in the same rebuild. The connection line is separate and follows the controller's
 * signal.
 */
#include "ui/remote/remote_devices_dialog.h"

#include "remote/network_controller.h"
#include "remote/remote_stream_manager.h"
#include "ui/controls/dialog_button.h"
#include "ui/controls/prompts.h"
#include "ui/remote/pairing_dialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

namespace {

constexpr double MINUTE_SECONDS = 60;
constexpr double HOUR_SECONDS = 3600;
constexpr double DAY_SECONDS = 86400;

const QString DIALOG_TITLE = QStringLiteral("Remote Devices");
const QString NO_LIBRARY_NOTE = QStringLiteral(" · no library");
const QString MAY_CHANGE_NOTE = QStringLiteral(" · may change favourites and playlists");
const QString NO_LIBRARY_TIP = QStringLiteral(
    "For devices with no library of their own (e.g. the web/mobile clients) - hides the "
    "sidebar's Artist/Album/Genre/Year tree for this device, leaving just its connection "
    "status, and never dials it.");
const QString MAY_CHANGE_TIP =
    QStringLiteral("Lets this device create playlists and mark favourites in your library. "
                   "Without it, the device can browse and play only.");

QString ago_text(double age)
{
    // A clock set back makes the age negative: that is "just now" too.
    if (age < MINUTE_SECONDS)
        return QStringLiteral("Connected just now");
    // Cuts off the fraction of a unit: 119 seconds read as 1 minute, 7199 as 1 hour and 90000 (25
    // hours) as 1 day. Each branch below starts at one full unit, so the count is never 0.
    const auto whole = [age](double unit) { return static_cast<qint64>(age / unit); };
    if (age < HOUR_SECONDS)
        return QStringLiteral("Last connected %1 minute(s) ago").arg(whole(MINUTE_SECONDS));
    if (age < DAY_SECONDS)
        return QStringLiteral("Last connected %1 hour(s) ago").arg(whole(HOUR_SECONDS));
    return QStringLiteral("Last connected %1 day(s) ago").arg(whole(DAY_SECONDS));
}

} // namespace

namespace remote_devices_dialog {

QString last_connected_text(const database::PairedDevice& device, double now)
{
    // A missing time stamp and a stamp of 0 are treated alike, as no connection yet. Taken as a
    // real time, 0 would give an age counted from 1970 and read as thousands of days.
    const double last = device.last_connected_at.value_or(0);
    QString text =
        last == 0 ? QStringLiteral("Never connected since pairing") : ago_text(now - last);
    // The notes are independent: a device may get neither, one or both, on the same line as the
    // time.
    if (device.is_listener_only)
        text += NO_LIBRARY_NOTE;
    if (device.may_change_library)
        text += MAY_CHANGE_NOTE;
    return text;
}

QString connection_text(bool connected, const QString& signaling_url)
{
    // Only the host is shown; the URL's scheme, port and path are left out.
    return connected ? QStringLiteral("Connected to %1").arg(QUrl(signaling_url).host())
                     : QStringLiteral("Not connected — retrying");
}

} // namespace remote_devices_dialog

RemoteDevicesDialog::RemoteDevicesDialog(NetworkController& controller, QWidget* parent,
                                         Prompts* prompts)
    : QDialog(parent)
    , _controller(controller)
    , _prompts(&Prompts::or_interactive(prompts))
{
    setWindowTitle(DIALOG_TITLE);
    resize(WIDTH, HEIGHT);

    _connection = new QLabel(this);
    _connection->setTextFormat(Qt::PlainText);
    _list = new QListWidget(this);
    auto* pair_button = dialog_button::make(QStringLiteral("Pair New Device…"), this);
    auto* remove_button = dialog_button::make(QStringLiteral("Remove Selected"), this);
    _no_library = new QCheckBox(remote_devices_dialog::NO_LIBRARY_TEXT, this);
    _no_library->setToolTip(NO_LIBRARY_TIP);
    _may_change = new QCheckBox(remote_devices_dialog::MAY_CHANGE_TEXT, this);
    _may_change->setToolTip(MAY_CHANGE_TIP);
    auto* close_button = dialog_button::make(QStringLiteral("Close"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(pair_button);
    buttons->addWidget(remove_button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_connection);
    layout->addWidget(new QLabel(QStringLiteral("Paired Devices:"), this));
    layout->addWidget(_list, 1);
    layout->addWidget(_no_library);
    layout->addWidget(_may_change);
    layout->addLayout(buttons);
    layout->addWidget(close_button, 0, Qt::AlignRight);

    connect(pair_button, &QPushButton::clicked, this, &RemoteDevicesDialog::pair_new_device);
    connect(remove_button, &QPushButton::clicked, this, &RemoteDevicesDialog::remove_selected);
    // clicked, not toggled: showing another device's flags is no change.
    connect(_no_library, &QCheckBox::clicked, this,
            &RemoteDevicesDialog::set_selected_has_no_library);
    connect(_may_change, &QCheckBox::clicked, this,
            &RemoteDevicesDialog::set_selected_may_change_library);
    connect(_list, &QListWidget::itemSelectionChanged, this,
            &RemoteDevicesDialog::_show_selected_flags);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    // An approval refreshes the list even when the pairing was not started from this dialog.
    connect(&_controller, &NetworkController::pairingApproved, this,
            &RemoteDevicesDialog::rebuild_list);
    connect(&_controller, &NetworkController::connectionStateChanged, this,
            &RemoteDevicesDialog::_show_connection_state);

    // The signal brings only later changes, so the present state is asked for once. Both calls
    // write to the widgets made above and must stay after them.
    _show_connection_state(_controller.is_connected());
    rebuild_list();
}

void RemoteDevicesDialog::rebuild_list()
{
    // Kept as a UUID because `clear()` deletes the entries, and a pointer to the old item would
    // dangle. If the device is gone from the store, no new entry matches and no selection is
    // restored.
    const QString selected = _selected_uuid();
    _list->clear();
    try {
        // Read once, so that all entries are dated from the same moment.
        const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
        for (const database::PairedDevice& device : database::get_paired_devices()) {
            // List entries never read markup: the name is the other device's own.
            const QString name = device.peer_device_name.value_or(device.peer_device_uuid);
            QString text =
                name + QLatin1Char('\n') + remote_devices_dialog::last_connected_text(device, now);
            // A device stored without a public key gets a further line under its name and time.
            if (!device.peer_public_key)
                text += QLatin1Char('\n') + remote_stream_manager::pair_again_text(name);
            // Constructing the item with the list as its parent appends it and gives the list
            // ownership.
            auto* item = new QListWidgetItem(text, _list);
            item->setData(PEER_UUID_ROLE, device.peer_device_uuid);
            if (device.peer_device_uuid == selected)
                _list->setCurrentItem(item);
        }
    } catch (const std::exception& failure) {
        _report_failure(failure);
    }
    // Needed for the case where no entry was selected again: the loop then causes no selection
    // signal, and the boxes would go on showing the previous device's flags.
    _show_selected_flags();
}

void RemoteDevicesDialog::pair_new_device()
{
    // `exec()` runs its own event loop and returns when the dialog closes, so a local object lives
    // long enough. Its result is not looked at: the list is read again whether or not a pairing
    // came about.
    PairingDialog pairing(_controller, this, _prompts);
    pairing.exec();
    rebuild_list();
}

void RemoteDevicesDialog::remove_selected()
{
    // Copied before the question is put, so the answer applies to this device even if the list is
    // rebuilt while the box is open.
    const QString uuid = _selected_uuid();
    if (uuid.isEmpty())
        return;
    if (!_prompts->ask_yes_no(
            this, QStringLiteral("Remove Device"),
            QStringLiteral("Remove this paired device? You'll need to pair again to reconnect."),
            Prompts::Decline::Cancel))
        return;
    try {
        _controller.remove_paired_device(uuid);
    } catch (const std::exception& failure) {
        _report_failure(failure);
    }
    // Runs after a failure too, so that the list shows what the store holds and not what was asked
    // for.
    rebuild_list();
}

void RemoteDevicesDialog::set_selected_has_no_library(bool has_no_library)
{
    // The flag is captured by value; `_change_selected` supplies the UUID and handles a missing
    // selection, a vanished device and a failed write for both setters.
    _change_selected([has_no_library](const QString& uuid) {
        database::set_device_listener_only(uuid, has_no_library);
    });
}

void RemoteDevicesDialog::set_selected_may_change_library(bool may_change)
{
    _change_selected([may_change](const QString& uuid) {
        database::set_device_may_change_library(uuid, may_change);
    });
}

void RemoteDevicesDialog::_change_selected(const std::function<void(const QString& uuid)>& change)
{
    const QString uuid = _selected_uuid();
    if (uuid.isEmpty())
        return;
    try {
        // The device may have been removed meanwhile (another window, another dialog).
        if (database::get_paired_device(uuid))
            change(uuid);
    } catch (const std::exception& failure) {
        _report_failure(failure);
    }
    // The click has flipped the box before anything is written. Reading the store again puts it
    // back when the write failed, and drops the entry of a device that was removed meanwhile.
    rebuild_list();
}

void RemoteDevicesDialog::_show_selected_flags()
{
    // Filled from the store and not from the list entry, which carries only the UUID and the
    // finished text.
    std::optional<database::PairedDevice> device;
    const QString uuid = _selected_uuid();
    try {
        if (!uuid.isEmpty())
            device = database::get_paired_device(uuid);
    } catch (const std::exception&) {
        // Unreadable now: the boxes stay disabled, as for no selection.
    }
    _no_library->setEnabled(device.has_value());
    _may_change->setEnabled(device.has_value());
    // Without a device both boxes are cleared as well as disabled, so the flags of the one
    // selected before do not linger.
    _no_library->setChecked(device && device->is_listener_only != 0);
    _may_change->setChecked(device && device->may_change_library != 0);
}

QString RemoteDevicesDialog::_selected_uuid() const
{
    const QListWidgetItem* current = _list->currentItem();
    // An entry can stay current after it has been deselected, so being current is not enough:
    // acting on it would change a device that is not highlighted.
    return current && current->isSelected() ? current->data(PEER_UUID_ROLE).toString() : QString();
}

void RemoteDevicesDialog::_show_connection_state(bool connected)
{
    _connection->setText(
        remote_devices_dialog::connection_text(connected, _controller.signaling_url()));
}

void RemoteDevicesDialog::_report_failure(const std::exception& failure)
{
    // The exception's text is decoded as UTF-8, so that characters outside ASCII, as in a file
    // path, stay readable.
    _prompts->warn(this, DIALOG_TITLE, QString::fromUtf8(failure.what()));
}
