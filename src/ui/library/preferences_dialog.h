// The preferences: the watched folders and the scan and update options. Every change is stored
// the moment it is made; there is no OK or Cancel. The window scans a newly added folder through
// folderAdded() and re-reads the background-scan options once the dialog has closed.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QListWidget;
class QSpinBox;

class PreferencesDialog : public QDialog {
    Q_OBJECT

public:
    // Asks the user for a folder; an empty text when nothing was chosen. Replaced in tests so
    // that no system dialog opens.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& title)>;

    explicit PreferencesDialog(QWidget* parent = nullptr);

    void set_folder_chooser(FolderChooser chooser);

signals:
    // A folder was added (or was already watched), with the path as the chooser gave it.
    void folderAdded(const QString& folder);

private:
    void _add_folder();
    void _remove_selected();
    void _refill_folders();
    void _store_setting(const QString& key, const QVariant& value);
    void _report_failure(const std::exception& failure);

    QListWidget* _folders = nullptr;
    QCheckBox* _scan_on_startup = nullptr;
    QCheckBox* _background_scan = nullptr;
    QSpinBox* _background_minutes = nullptr;
    QCheckBox* _check_updates = nullptr;
    FolderChooser _folder_chooser;
};
