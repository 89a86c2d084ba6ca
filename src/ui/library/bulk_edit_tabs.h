// The five tabs of the bulk editor, one small widget each: its inputs, its preview and its Apply
// button. A tab runs nothing itself: when Apply is pressed the dialog asks it for the run it
// wants over the dialog's tracks (or the notice that explains why there is none) and runs that
// on its worker.
#pragma once

#include "core/track_details.h"
#include "library/media/bulk_undo.h"
#include "library/media/track_edits.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <variant>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QVBoxLayout;

namespace bulk_edit_tabs {

struct TokenField {
    QString label;
    QString field;
};

// The seven editable fields with their labels, in the order of rows, buttons and preview
// columns.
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

// One run of the bulk worker: what the progress dialog says, one item per track to change, the
// operation applied to each item (recording what it changes in the run's journal) and the
// question that confirms a run over many files ("%1" stands for their number).
struct BulkRun {
    using Operation = std::function<void(const QVariant& item, bulk_undo::Journal& journal)>;

    QString label;
    QList<QVariant> items;
    Operation operation;
    QString confirm_question;
};

// The run that takes back the changes of a journal, the last change first.
BulkRun undo_run(const bulk_undo::Journal& journal);

// The file name an item of a run stands for, as its errors are listed.
QString item_file_name(const QVariant& item);

// Why Apply runs nothing: the title and text of an information box.
struct Notice {
    QString title;
    QString text;
};

using ApplyRequest = std::variant<BulkRun, Notice>;

} // namespace bulk_edit_tabs

class BulkEditTab : public QWidget {
    Q_OBJECT

public:
    // What the tab's Apply asks for over the dialog's tracks.
    virtual bulk_edit_tabs::ApplyRequest request(const QList<TrackDetails>& tracks) const = 0;
    // The dialog's tracks at its opening and after each reload, for the tabs that show them.
    virtual void show_tracks(const QList<TrackDetails>& tracks);
    // One operation runs at a time: Apply is off while one runs.
    void set_apply_enabled(bool enabled);

signals:
    void applyClicked();

protected:
    explicit BulkEditTab(QWidget* parent);
    // Adds the Apply button at the end of the tab's layout.
    void _add_apply_button(QVBoxLayout* layout, const QString& text, const QString& name);

private:
    QPushButton* _apply = nullptr;
};

// Sets the ticked fields to the same value on every track.
class EditFieldsTab final : public BulkEditTab {
    Q_OBJECT

public:
    // The fields start with the value all `tracks` share, or say that they differ.
    explicit EditFieldsTab(const QList<TrackDetails>& tracks, QWidget* parent = nullptr);

    bulk_edit_tabs::ApplyRequest request(const QList<TrackDetails>& tracks) const override;

private:
    struct FieldRow {
        QString field;
        QCheckBox* check = nullptr;
        QLineEdit* edit = nullptr;
    };

    void _fill_common_values(const QList<TrackDetails>& tracks);

    QList<FieldRow> _rows;
};

// Finds and replaces text in one field, with a preview of each track's text before and after.
class FindReplaceTab final : public BulkEditTab {
    Q_OBJECT

public:
    explicit FindReplaceTab(QWidget* parent = nullptr);

    bulk_edit_tabs::ApplyRequest request(const QList<TrackDetails>& tracks) const override;
    void show_tracks(const QList<TrackDetails>& tracks) override;

private:
    track_edits::FindReplace _rule() const;
    void _rebuild_preview();

    QList<TrackDetails> _tracks;
    QTableWidget* _preview = nullptr;
    QComboBox* _field = nullptr;
    QLineEdit* _find = nullptr;
    QLineEdit* _replace = nullptr;
    QCheckBox* _case_sensitive = nullptr;
    QCheckBox* _use_regex = nullptr;
};

// Numbers the tracks in the order the dialog holds them.
class AutoNumberTab final : public BulkEditTab {
    Q_OBJECT

public:
    explicit AutoNumberTab(QWidget* parent = nullptr);

    bulk_edit_tabs::ApplyRequest request(const QList<TrackDetails>& tracks) const override;

private:
    QSpinBox* _start_at = nullptr;
    QSpinBox* _pad_digits = nullptr;
};

// A tab whose pattern is shown applied to each track in a preview table, rebuilt as the pattern
// is typed and when the tracks are reloaded.
class PatternTab : public BulkEditTab {
    Q_OBJECT

public:
    void show_tracks(const QList<TrackDetails>& tracks) override;

protected:
    struct Names {
        QString pattern;
        QString preview;
        QString apply;
    };

    PatternTab(const QString& pattern, const QStringList& headers, const QString& apply_text,
               const Names& names, QWidget* parent);

    QString _pattern_text() const;
    QTableWidget* _preview_table() const;
    // Fills the preview row of one track under the pattern.
    virtual void _show_row(int row, const TrackDetails& track, const QString& pattern) = 0;
    void _set_cell(int row, int column, const QString& text);

private:
    void _rebuild_preview();

    QList<TrackDetails> _tracks;
    QLineEdit* _pattern = nullptr;
    QTableWidget* _preview = nullptr;
};

// Reads tags out of file names under a pattern, with a preview of each track's parse.
class TagsFromFilenameTab final : public PatternTab {
    Q_OBJECT

public:
    explicit TagsFromFilenameTab(QWidget* parent = nullptr);

    bulk_edit_tabs::ApplyRequest request(const QList<TrackDetails>& tracks) const override;

private:
    void _show_row(int row, const TrackDetails& track, const QString& pattern) override;
};

// Renames files from their tags under a pattern, with a preview of each new name.
class RenameTab final : public PatternTab {
    Q_OBJECT

public:
    explicit RenameTab(QWidget* parent = nullptr);

    bulk_edit_tabs::ApplyRequest request(const QList<TrackDetails>& tracks) const override;

private:
    void _show_row(int row, const TrackDetails& track, const QString& pattern) override;
};
