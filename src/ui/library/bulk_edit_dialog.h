// The bulk editor: sets, finds and replaces, numbers or parses the tags of several library
// tracks at once, and renames their files from their tags, in five tabs. Every change goes to
// the file first and then to the store, one track at a time, on a BulkOpWorker behind a
// progress dialog; the dialog reports each completed operation through dataChanged().
#pragma once

#include "core/track_details.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

class BulkOpWorker;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class QVBoxLayout;

namespace bulk_edit_dialog {

struct TokenField {
    QString label;
    QString field;
};

// The seven editable fields in the order of rows, buttons and preview columns.
inline const QList<TokenField> TOKEN_FIELDS = {
    {QStringLiteral("Artist"), QStringLiteral("artist")},
    {QStringLiteral("Album"), QStringLiteral("album")},
    {QStringLiteral("Title"), QStringLiteral("title")},
    {QStringLiteral("Track #"), QStringLiteral("track_number")},
    {QStringLiteral("Disc #"), QStringLiteral("disc_number")},
    {QStringLiteral("Year"), QStringLiteral("year")},
    {QStringLiteral("Genre"), QStringLiteral("genre")}};

inline const QString DEFAULT_FILENAME_PATTERN =
    QStringLiteral("{artist} - {album} - {track_number} - {title}");
inline const QString DEFAULT_RENAME_PATTERN = QStringLiteral("{track_number} - {title}");

// The track's value for each of the seven fields: texts become "" when null; track and disc
// numbers keep their number (0 included) and become "" only when null.
QVariantMap _track_tag_dict(const TrackDetails& track);

// The dialog's whole-number rule: absent or "" gives absent; a text is cut at its first "/",
// trimmed and read as a whole number (0 stays 0); anything unreadable gives absent.
std::optional<qint64> _parse_int(const QVariant& value);

// Find & Replace on one text. With `use_regex`, `find` is a regular expression (letter case
// ignored unless `case_sensitive`) and "\1" … in `replace` refer to its groups; without it both
// are literal. Throws std::invalid_argument with the expression's error for an invalid one.
QString replace_text(const QString& text, const QString& find, const QString& replace,
                     bool case_sensitive, bool use_regex);

} // namespace bulk_edit_dialog

class BulkEditDialog : public QDialog {
    Q_OBJECT

public:
    // Shows an information box; replaced in tests so that nothing blocks on a modal box.
    using InformationBox =
        std::function<void(QWidget* parent, const QString& title, const QString& text)>;

    static constexpr int PROGRESS_SHOW_DELAY_MS = 300;

    explicit BulkEditDialog(const QList<qint64>& track_ids, QWidget* parent = nullptr);
    // Stops a running operation after the item in hand and waits for it; emits dataChanged()
    // when items were done whose end of run was not handled yet.
    ~BulkEditDialog() override;

    void set_information_box(InformationBox box);

    // The dialog's tracks as of its opening or its last completed operation.
    const QList<TrackDetails>& tracks() const { return _tracks; }
    // Whether an operation's worker is still running.
    bool is_running() const;

signals:
    // Emitted once after each completed operation.
    void dataChanged();

private:
    struct FieldRow {
        QString field;
        QCheckBox* check = nullptr;
        QLineEdit* edit = nullptr;
    };
    using Operation = std::function<void(const QVariant& item)>;

    QWidget* _build_edit_fields_tab();
    QWidget* _build_find_replace_tab();
    QWidget* _build_auto_number_tab();
    QWidget* _build_tags_from_filename_tab();
    QWidget* _build_rename_tab();
    QWidget* _token_buttons(QLineEdit* pattern_edit);
    void _add_apply_button(QVBoxLayout* layout, const QString& text, const QString& name,
                           void (BulkEditDialog::*apply)());

    void _load_tracks();
    void _fill_common_values();
    void _rebuild_filename_preview();
    void _rebuild_rename_preview();

    void _apply_fields();
    void _apply_find_replace();
    void _apply_auto_number();
    void _apply_tags_from_filename();
    void _apply_rename();

    // Items default to the dialog's tracks.
    void _run_bulk(const Operation& operation, const QString& label,
                   std::optional<QList<QVariant>> items = std::nullopt);
    void _on_progress(int current, int total);
    void _on_finished_op();
    void _on_worker_ended();
    void _set_running(bool running);
    void _information(const QString& title, const QString& text);

    QList<qint64> _track_ids;
    QList<TrackDetails> _tracks;
    // Parse of each track's file name under the current pattern, in track order.
    QList<std::optional<QMap<QString, QString>>> _filename_parses;

    QList<FieldRow> _field_rows;
    QComboBox* _find_field = nullptr;
    QLineEdit* _find_text = nullptr;
    QLineEdit* _replace_text = nullptr;
    QCheckBox* _case_sensitive = nullptr;
    QCheckBox* _use_regex = nullptr;
    QSpinBox* _start_at = nullptr;
    QSpinBox* _pad_digits = nullptr;
    QLineEdit* _filename_pattern = nullptr;
    QTableWidget* _filename_preview = nullptr;
    QLineEdit* _rename_pattern = nullptr;
    QTableWidget* _rename_preview = nullptr;
    QList<QPushButton*> _apply_buttons;
    QLabel* _status = nullptr;

    QPointer<BulkOpWorker> _worker;
    QPointer<QProgressDialog> _progress;
    QTimer* _show_timer = nullptr;
    QString _label;
    QStringList _errors;
    bool _finished = false;
    bool _cancelled = false;
    InformationBox _information_box;
};
