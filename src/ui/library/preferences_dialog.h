// The preferences: the watched folders, the scan, playback and update options and the signalling
// server.
// Every change is stored
// the moment it is made; there is no OK or Cancel. The window scans a newly added folder through
// folderAdded() and re-reads the background-scan options once the dialog has closed. The folder
// to add and the store's failures go through the prompts.
#pragma once

#include <QDialog>
#include <QString>

class Prompts;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QSpinBox;

class PreferencesDialog : public QDialog {
    Q_OBJECT

public:
    // `prompts` asks for folders and shows failures, and must outlive the dialog; null means
    // the interactive prompts.
    explicit PreferencesDialog(QWidget* parent = nullptr, Prompts* prompts = nullptr);
    ~PreferencesDialog() override;

    // Fills the output device list: "System default", then `names` (PortAudio's output
    // devices). A stored device that is not among them stays listed and chosen.
    void set_output_devices(const QStringList& names);

signals:
    // A folder was added (or was already watched), with the path as the prompt gave it.
    void folderAdded(const QString& folder);
    // A ReplayGain or output device setting was stored; the engine applies it at once.
    void outputSettingsChanged();

private:
    void _add_folder();
    void _remove_selected();
    void _refill_folders();
    void _store_signaling_url();
    void _store_setting(const QString& key, const QVariant& value);
    void _store_output_setting(const QString& key, const QVariant& value);
    void _report_failure(const std::exception& failure);

    QListWidget* _folders = nullptr;
    QCheckBox* _scan_on_startup = nullptr;
    QCheckBox* _background_scan = nullptr;
    QSpinBox* _background_minutes = nullptr;
    QCheckBox* _check_updates = nullptr;
    QCheckBox* _gapless = nullptr;
    QComboBox* _replay_gain_mode = nullptr;
    QDoubleSpinBox* _replay_gain_preamp = nullptr;
    QCheckBox* _prevent_clipping = nullptr;
    QComboBox* _output_device = nullptr;
    QLineEdit* _signaling_url = nullptr;
    Prompts* _prompts; // never null
};
