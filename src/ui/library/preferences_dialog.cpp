// The preferences dialog: controls take their states from the settings before their change
// notifications are connected, so that opening the dialog writes nothing.
#include "ui/library/preferences_dialog.h"

#include "core/settings.h"
#include "library/store/database.h"
#include "playback/replay_gain.h"
#include "ui/controls/dialog_button.h"
#include "ui/controls/prompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace {

constexpr int DIALOG_WIDTH = 480;
constexpr int DIALOG_HEIGHT = 520;
constexpr double PREAMP_STEP_DB = 0.5;
const QString SYSTEM_DEFAULT_DEVICE = QStringLiteral("System default");

// The stored minutes read as a decimal and truncated.
int stored_minutes()
{
    // The cast drops the fraction, so a stored 7.9 gives 7. An exception from the read passes
    // through to the constructor, which makes this call inside its try block.
    return static_cast<int>(database::read_setting(settings::BACKGROUND_SCAN_MINUTES));
}

// The row is built without a parent; it gets its owner when the caller hands it to addLayout().
// The closing stretch takes the spare width, which keeps the widgets at their natural size on the
// left.
QHBoxLayout* left_aligned_row(const QList<QWidget*>& widgets)
{
    auto* row = new QHBoxLayout;
    for (QWidget* widget : widgets)
        row->addWidget(widget);
    row->addStretch(1);
    return row;
}

} // namespace

// A null `prompts` is replaced in the initialiser list because the body may already need it: a
// setting that cannot be read while the controls are loaded is reported through _prompts.
PreferencesDialog::PreferencesDialog(QWidget* parent, Prompts* prompts)
    : QDialog(parent)
    , _prompts(&Prompts::or_interactive(prompts))
{
    setWindowTitle(QStringLiteral("Preferences"));
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);

    _folders = new QListWidget(this);
    _folders->setObjectName(QStringLiteral("watched_folders"));
    auto* add_button = dialog_button::make(QStringLiteral("Add Folder…"), this);
    auto* remove_button = dialog_button::make(QStringLiteral("Remove Selected"), this);
    _scan_on_startup = new QCheckBox(QStringLiteral("Scan watched folders on startup"), this);
    _background_scan = new QCheckBox(QStringLiteral("Background rescan every"), this);
    _background_minutes = new QSpinBox(this);
    // The range has to come before the stored value is loaded. A spin box starts with 0 to 99 and
    // setValue() clamps to the range in force, so a larger stored interval would otherwise be cut
    // to 99.
    _background_minutes->setRange(static_cast<int>(settings::BACKGROUND_SCAN_MINUTES.min),
                                  static_cast<int>(settings::BACKGROUND_SCAN_MINUTES.max));
    _check_updates = new QCheckBox(QStringLiteral("Check for updates on startup"), this);
    // Read by the engine at each track's end, so a change applies from the next join on.
    _gapless = new QCheckBox(QStringLiteral("Play consecutive tracks without gaps"), this);
    _replay_gain_mode = new QComboBox(this);
    _replay_gain_mode->setObjectName(QStringLiteral("replaygain_mode"));
    for (const ReplayGainMode mode :
         {ReplayGainMode::Off, ReplayGainMode::Track, ReplayGainMode::Album}) {
        // The mode's text is kept unchanged as the item's data and capitalised only for display.
        // The data is what gets stored and what findData() compares, so the label can change
        // without touching saved settings.
        const QString text = replay_gain::mode_text(mode);
        _replay_gain_mode->addItem(text.left(1).toUpper() + text.mid(1), text);
    }
    _replay_gain_preamp = new QDoubleSpinBox(this);
    _replay_gain_preamp->setObjectName(QStringLiteral("replaygain_preamp_db"));
    _replay_gain_preamp->setRange(settings::REPLAYGAIN_PREAMP_DB.min,
                                  settings::REPLAYGAIN_PREAMP_DB.max);
    _replay_gain_preamp->setSingleStep(PREAMP_STEP_DB);
    // Values are rounded to one decimal, so a stored 1.26 is shown as 1.3. That rounding happens
    // before the change signal is connected and is not written back.
    _replay_gain_preamp->setDecimals(1);
    _replay_gain_preamp->setSuffix(QStringLiteral(" dB"));
    _prevent_clipping = new QCheckBox(QStringLiteral("Prevent clipping"), this);
    _output_device = new QComboBox(this);
    _output_device->setObjectName(QStringLiteral("output_device"));
    // Empty means the built-in server; the network connects once, at start.
    _signaling_url = new QLineEdit(this);
    _signaling_url->setObjectName(QStringLiteral("signaling_server_url"));
    auto* close_button = dialog_button::make(QStringLiteral("Close"), this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Watched Folders:"), this));
    layout->addWidget(_folders);
    layout->addLayout(left_aligned_row({add_button, remove_button}));
    layout->addWidget(_scan_on_startup);
    layout->addLayout(left_aligned_row(
        {_background_scan, _background_minutes, new QLabel(QStringLiteral("minutes"), this)}));
    layout->addWidget(new QLabel(QStringLiteral("Playback:"), this));
    layout->addWidget(_gapless);
    layout->addLayout(left_aligned_row(
        {new QLabel(QStringLiteral("ReplayGain:"), this), _replay_gain_mode,
         new QLabel(QStringLiteral("Pre-amp:"), this), _replay_gain_preamp, _prevent_clipping}));
    layout->addLayout(
        left_aligned_row({new QLabel(QStringLiteral("Output device:"), this), _output_device}));
    layout->addWidget(new QLabel(QStringLiteral("Updates:"), this));
    layout->addWidget(_check_updates);
    layout->addLayout(
        left_aligned_row({new QLabel(QStringLiteral("Signalling server:"), this), _signaling_url,
                          new QLabel(QStringLiteral("Applies at the next start."), this)}));
    layout->addStretch(1);
    layout->addWidget(close_button, 0, Qt::AlignRight);

    // The reads share one try block, so the first failure skips those after it. The controls not
    // reached keep the state they were built with, for instance an unchecked box or the first
    // mode, Off, and the dialog still opens.
    try {
        _scan_on_startup->setChecked(database::read_setting(settings::SCAN_ON_STARTUP));
        _background_scan->setChecked(database::read_setting(settings::BACKGROUND_SCAN_ENABLED));
        _background_minutes->setValue(stored_minutes());
        _check_updates->setChecked(database::read_setting(settings::CHECK_UPDATES_ON_STARTUP));
        _gapless->setChecked(database::read_setting(settings::GAPLESS));
        const ReplayGainOptions replay_gain = replay_gain::read_options();
        // Both sides of the lookup come from mode_text(), so the three modes added above are
        // found. A mode missing from that list would give -1, which leaves the box with no
        // selection.
        _replay_gain_mode->setCurrentIndex(
            _replay_gain_mode->findData(replay_gain::mode_text(replay_gain.mode)));
        _replay_gain_preamp->setValue(replay_gain.preamp_db);
        _prevent_clipping->setChecked(replay_gain.prevent_clipping);
        _signaling_url->setText(database::read_setting(settings::SIGNALING_SERVER_URL));
    } catch (const std::exception& failure) {
        _report_failure(failure);
    }
    // Kept outside the try block, so the folders are listed even when a setting above could not be
    // read.
    _refill_folders();

    connect(add_button, &QPushButton::clicked, this, &PreferencesDialog::_add_folder);
    connect(remove_button, &QPushButton::clicked, this, &PreferencesDialog::_remove_selected);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    // The inner lambda holds its own copy of the key, since it runs long after this helper's
    // reference parameter has gone. The box state is stored in the text form that settings::Flag
    // defines.
    const auto store_check = [this](QCheckBox* box, const QString& key) {
        connect(box, &QCheckBox::toggled, this,
                [this, key](bool on) { _store_setting(key, settings::Flag::text(on)); });
    };
    store_check(_scan_on_startup, settings::SCAN_ON_STARTUP.key);
    store_check(_background_scan, settings::BACKGROUND_SCAN_ENABLED.key);
    store_check(_check_updates, settings::CHECK_UPDATES_ON_STARTUP.key);
    store_check(_gapless, settings::GAPLESS.key);
    // A spin box reports while the user is typing, so each intermediate number that lies in the
    // range is stored too, and the last one stands.
    connect(_background_minutes, &QSpinBox::valueChanged, this, [this](int minutes) {
        _store_setting(settings::BACKGROUND_SCAN_MINUTES.key, minutes);
    });
    // Waits for Return or the loss of focus instead of following each keystroke, so a half-typed
    // address is not stored.
    connect(_signaling_url, &QLineEdit::editingFinished, this,
            &PreferencesDialog::_store_signaling_url);
    connect(_replay_gain_mode, &QComboBox::currentIndexChanged, this, [this] {
        _store_output_setting(settings::REPLAYGAIN_MODE.key, _replay_gain_mode->currentData());
    });
    connect(_replay_gain_preamp, &QDoubleSpinBox::valueChanged, this, [this](double db) {
        _store_output_setting(settings::REPLAYGAIN_PREAMP_DB.key, settings::shortest_decimal(db));
    });
    connect(_prevent_clipping, &QCheckBox::toggled, this, [this](bool on) {
        _store_output_setting(settings::REPLAYGAIN_PREVENT_CLIPPING.key, settings::Flag::text(on));
    });
    // Until a caller supplies device names, the list holds the system default and, if one is
    // stored, the chosen device. The call precedes the connection below, and later calls are kept
    // quiet by the blocker inside the method.
    set_output_devices({});
    connect(_output_device, &QComboBox::currentIndexChanged, this, [this] {
        _store_output_setting(settings::OUTPUT_DEVICE.key, _output_device->currentData());
    });
}

// Rebuilds the list and selects the stored device again. With A and B as `names` and C stored, the
// entries become the default, A, B and C, and index 3 is selected. If the setting cannot be read,
// `chosen` stays empty and the default is selected.
void PreferencesDialog::set_output_devices(const QStringList& names)
{
    const QSignalBlocker quiet(_output_device); // filling the list changes no setting
    _output_device->clear();
    // The default entry carries an empty string as its data, so picking it stores an empty device
    // name and not the visible label.
    _output_device->addItem(SYSTEM_DEFAULT_DEVICE, QString());
    for (const QString& name : names)
        _output_device->addItem(name, name);
    QString chosen;
    try {
        chosen = database::read_setting(settings::OUTPUT_DEVICE);
    } catch (const std::exception& failure) {
        _report_failure(failure);
    }
    // A device that has gone is still shown as the choice; playback falls back meanwhile.
    if (!chosen.isEmpty() && _output_device->findData(chosen) < 0)
        _output_device->addItem(chosen, chosen);
    // findData() gives -1 when nothing matches; the lower bound of 0 then selects the default
    // entry instead of leaving the box blank.
    _output_device->setCurrentIndex(std::max(_output_device->findData(chosen), 0));
}

void PreferencesDialog::_store_output_setting(const QString& key, const QVariant& value)
{
    // The write goes before the signal, so a slot that reads the settings back after a successful
    // write gets the new value and not the previous one.
    _store_setting(key, value);
    emit outputSettingsChanged();
}

// Closing the dialog with the server field focused would finish the edit inside QDialog's own
// destructor, when this object's slots can no longer run: it is finished here instead.
PreferencesDialog::~PreferencesDialog()
{
    // Cut before the store call below, because that call can end in a warning, and a focus change
    // caused by it must not enter the slot a second time.
    disconnect(_signaling_url, nullptr, this, nullptr);
    if (_signaling_url->hasFocus())
        _store_signaling_url();
}

void PreferencesDialog::_store_signaling_url()
{
    // Surrounding spaces are removed before the comparison, so adding a blank to the stored
    // address counts as no change. Return followed by a loss of focus can report the same edit
    // twice; the comparison makes the second report harmless.
    const QString url = _signaling_url->text().trimmed();
    try {
        // Leaving the field untouched stores nothing, not even an empty text.
        if (url != database::read_setting(settings::SIGNALING_SERVER_URL))
            database::set_setting(settings::SIGNALING_SERVER_URL.key, url);
    } catch (const std::exception& failure) {
        _report_failure(failure);
    }
}

void PreferencesDialog::_add_folder()
{
    // An empty path ends the method with nothing stored and no signal sent.
    const QString folder = _prompts->choose_folder(this, QStringLiteral("Select Folder to Watch"));
    if (folder.isEmpty())
        return;
    try {
        database::add_watch_folder(folder);
    } catch (const std::exception& failure) {
        _report_failure(failure);
        // Leaving here keeps folderAdded() from announcing a folder the store did not accept.
        return;
    }
    // The list is read again instead of appending the path, because a row also needs the id that
    // the store gave the folder.
    _refill_folders();
    emit folderAdded(folder);
}

void PreferencesDialog::_remove_selected()
{
    // This pointer is good only until _refill_folders() clears the list, which deletes the item;
    // the id is taken from it before that.
    const QListWidgetItem* current = _folders->currentItem();
    if (!current)
        return;
    try {
        database::remove_watch_folder(current->data(Qt::UserRole).toLongLong());
    } catch (const std::exception& failure) {
        _report_failure(failure);
    }
    // Runs after a failed removal as well, so the list goes back to what the store holds.
    _refill_folders();
}

void PreferencesDialog::_refill_folders()
{
    _folders->clear();
    try {
        for (const auto& [id, path] : database::list_watch_folders()) {
            // Passing the list as parent appends the item and gives the list ownership. The id
            // goes under UserRole, where _remove_selected() reads it, so removal does not depend
            // on the displayed path.
            auto* item = new QListWidgetItem(path, _folders);
            item->setData(Qt::UserRole, id);
        }
    } catch (const std::exception& failure) {
        _report_failure(failure);
    }
}

void PreferencesDialog::_store_setting(const QString& key, const QVariant& value)
{
    // The change handlers call this from Qt's signal delivery, which exceptions must not cross, so
    // a failed write ends here as a warning.
    try {
        database::set_setting(key, value);
    } catch (const std::exception& failure) {
        _report_failure(failure);
    }
}

void PreferencesDialog::_report_failure(const std::exception& failure)
{
    // The store's message may quote paths: shown as plain text.
    _prompts->warn(this, QStringLiteral("Preferences"), QString::fromUtf8(failure.what()));
}
