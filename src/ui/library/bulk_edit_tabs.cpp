/*
 * Builds the input forms and previews of the bulk editor's tabs and turns their inputs into runs.
 * Pressing Apply only emits applyClicked(); request() then reads the widgets and returns either a
 * Notice or a BulkRun whose items and operation hold copies of what they need. The operations
 * therefore touch no widget and can run on the worker while the tab is still being edited. Items
 * travel as QVariants holding a BulkItem, or a TrackChange when the run is an undo. Tabs with a
 * preview keep their own copy of the tracks from show_tracks() and redraw from it whenever an
 * input changes.
 */
#include "ui/library/bulk_edit_tabs.h"

#include "core/path_utils.h"
#include "library/media/tag_writer.h"
#include "library/media/track_edits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <utility>

using bulk_edit_tabs::ApplyRequest;
using bulk_edit_tabs::BulkRun;
using bulk_edit_tabs::Notice;
using bulk_edit_tabs::TOKEN_FIELDS;

namespace {

// Shown only as placeholder text, so the edit's text() stays empty: ticking such a row without
// typing applies an empty value, not this wording.
const QString MULTIPLE_VALUES = QStringLiteral("(multiple values)");
const QString APPLY_TO_SELECTED = QStringLiteral("Apply to Selected");
const QString MATCH_MARK = QStringLiteral("✓");
const QString NO_MATCH = QStringLiteral("no match");
// Key under which AutoNumberTab stores the computed number in an item's fields and reads it back
// in the operation; both ends must use the same one.
const QString TRACK_NUMBER = QStringLiteral("track_number");
constexpr int START_AT_MAX = 9999;
constexpr int START_AT_DEFAULT = 1;
constexpr int PAD_DIGITS_MAX = 4;
// The preview columns before the seven fields': file name and match.
constexpr int FILENAME_PREVIEW_FIELD_COLUMN = 2;

// Label and field key of the fields offered for find and replace: the text fields of TOKEN_FIELDS,
// without track number, disc number and year.
const QList<std::pair<QString, QString>> FIND_FIELDS = {
    {QStringLiteral("Artist"), QStringLiteral("artist")},
    {QStringLiteral("Album"), QStringLiteral("album")},
    {QStringLiteral("Title"), QStringLiteral("title")},
    {QStringLiteral("Genre"), QStringLiteral("genre")}};

const QString WRITE_TAGS_QUESTION = QStringLiteral("Write tags to %1 files?");

// One track of a run with the values computed for it when Apply was pressed.
struct BulkItem {
    // A copy, so the item stays valid when the dialog reloads its own track list.
    TrackDetails track;
    // Filled only where values differ from track to track, as for numbering and parsed file names.
    // It stays empty where the operation itself carries what applies to all tracks.
    QVariantMap fields;
};

QVariant track_item(const TrackDetails& track, const QVariantMap& fields = {})
{
    return QVariant::fromValue(BulkItem{track, fields});
}

// The item must come from track_item(): for a QVariant of another type, such as an undo's
// TrackChange, value() yields a default-constructed BulkItem instead of failing.
BulkItem item_of(const QVariant& item)
{
    return item.value<BulkItem>();
}

// Keeps the order of the tracks and leaves the fields of each item empty.
QList<QVariant> items_of(const QList<TrackDetails>& tracks)
{
    QList<QVariant> items;
    for (const TrackDetails& track : tracks)
        items.append(track_item(track));
    return items;
}

// Starts with no rows; the rebuild functions set the row count. The table only displays: cells can
// be neither edited nor selected, and the columns share the width equally unless
// size_columns_to_content() is called afterwards.
QTableWidget* preview_table(const QStringList& headers, const QString& name, QWidget* parent)
{
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setObjectName(name);
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    return table;
}

// Each column as wide as its content, the last taking what is left: for a preview whose first
// column holds long file names beside many short fields, which equal shares would cut off.
void size_columns_to_content(QTableWidget* table)
{
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
}

// Texts from tags and file names are shown as they are: a table item never reads markup.
void set_preview_cell(QTableWidget* table, int row, int column, const QString& text)
{
    // The table takes ownership of the new item and deletes the one it replaces, so cells can be
    // refilled on every keystroke without clearing the table first.
    table->setItem(row, column, new QTableWidgetItem(text));
}

// The two fixed headers must agree with FILENAME_PREVIEW_FIELD_COLUMN: the field at index 0 of
// TOKEN_FIELDS lands in column 2 and the one at index 6 in column 8.
QStringList filename_preview_headers()
{
    QStringList headers{QStringLiteral("Filename"), QStringLiteral("Match")};
    for (const auto& token : TOKEN_FIELDS)
        headers.append(token.label);
    return headers;
}

// A button per field that inserts its {token} into the pattern at the cursor.
QWidget* token_buttons(QLineEdit* pattern)
{
    // Created without a parent; the layout it is added to hands it to the tab, which then owns it.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const auto& [label, field] : TOKEN_FIELDS) {
        auto* button = new QPushButton(label, row);
        // Built from the pattern box's object name, so that name has to be set before this
        // function is called. For "rename_pattern" and the field "title" it gives
        // "rename_pattern_token_title".
        button->setObjectName(pattern->objectName() + QStringLiteral("_token_") + field);
        // A push button in a dialog is an auto-default button unless told otherwise, and Return in
        // the pattern box could then click it and insert a token.
        button->setAutoDefault(false);
        // The pattern box keeps the focus and with it the cursor the token goes to.
        button->setFocusPolicy(Qt::NoFocus);
        const QString token = QLatin1Char('{') + field + QLatin1Char('}');
        // The pattern box is the context object, so the connection ends with it and the lambda
        // never uses a deleted box.
        QObject::connect(button, &QPushButton::clicked, pattern, [pattern, token] {
            // insert() replaces selected text, if there is any, and emits textChanged, which
            // redraws the preview just as typing does.
            pattern->insert(token);
            pattern->setFocus();
        });
        layout->addWidget(button);
    }
    layout->addStretch(1);
    return row;
}

} // namespace

// ---- Runs --------------------------------------------------------------------------------------

BulkRun bulk_edit_tabs::undo_run(const bulk_undo::Journal& journal)
{
    QList<QVariant> items;
    const QList<bulk_undo::TrackChange> changes = journal.changes();
    // Backwards, because a later change may build on an earlier one. If one track went from A to B
    // and then from B to C, restoring B first and A second ends at A; the other order would end at
    // B. Likewise a file name freed by one rename may have been taken by the next.
    for (auto it = changes.crbegin(); it != changes.crend(); ++it)
        items.append(QVariant::fromValue(*it));
    return BulkRun{
        .label = QStringLiteral("Undoing last bulk edit"),
        .items = items,
        .operation =
            [](const QVariant& item, bulk_undo::Journal&) {
                // The run's journal is left unnamed and unused: taking changes back records
                // nothing in it.
                bulk_undo::restore(item.value<bulk_undo::TrackChange>());
            },
        .confirm_question = QStringLiteral("Undo the last bulk edit of %1 files?"),
    };
}

QString bulk_edit_tabs::item_file_name(const QVariant& item)
{
    // Undo items hold a TrackChange and the tabs' items a BulkItem, so the type is checked before
    // unpacking. A new kind of item needs its own case here, or its errors are listed under the
    // name of a default-constructed track.
    if (item.metaType() == QMetaType::fromType<bulk_undo::TrackChange>())
        return path_utils::file_name(item.value<bulk_undo::TrackChange>().path);
    return item_of(item).track.filename;
}

// ---- Every tab ---------------------------------------------------------------------------------

BulkEditTab::BulkEditTab(QWidget* parent)
    : QWidget(parent)
{}

// Does nothing by default. Edit Fields and Auto-Number keep this version, so a reload leaves what
// was typed or ticked in Edit Fields as it is.
void BulkEditTab::show_tracks(const QList<TrackDetails>&) {}

void BulkEditTab::set_apply_enabled(bool enabled)
{
    // Null until the subclass's constructor has called _add_apply_button().
    if (_apply)
        _apply->setEnabled(enabled);
}

void BulkEditTab::_add_apply_button(QVBoxLayout* layout, const QString& text, const QString& name)
{
    _apply = new QPushButton(text, this);
    _apply->setObjectName(name);
    // Return in a text box must not start an operation or close the dialog.
    _apply->setAutoDefault(false);
    // Forwards the click as the tab's own signal, without any data; the inputs are read only when
    // request() is called.
    connect(_apply, &QPushButton::clicked, this, &BulkEditTab::applyClicked);
    layout->addWidget(_apply, 0, Qt::AlignLeft);
}

// ---- Edit Fields -------------------------------------------------------------------------------

EditFieldsTab::EditFieldsTab(const QList<TrackDetails>& tracks, QWidget* parent)
    : BulkEditTab(parent)
{
    auto* form = new QFormLayout;
    for (const auto& [label, field] : TOKEN_FIELDS) {
        FieldRow row;
        row.field = field;
        row.check = new QCheckBox(this);
        row.check->setObjectName(QStringLiteral("check_") + field);
        row.edit = new QLineEdit(this);
        row.edit->setObjectName(QStringLiteral("edit_") + field);
        // Matches the unticked box beside it. The connection below keeps the two in step, so a
        // field can be typed into only while it is ticked to be applied.
        row.edit->setEnabled(false);
        connect(row.check, &QCheckBox::toggled, row.edit, &QLineEdit::setEnabled);
        auto* line = new QHBoxLayout;
        line->addWidget(row.check);
        line->addWidget(row.edit, 1);
        form->addRow(label + QLatin1Char(':'), line);
        // The row holds plain pointers; the widgets belong to the tab, so copying a row into the
        // list is harmless to them.
        _rows.append(row);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch(1);
    _add_apply_button(layout, APPLY_TO_SELECTED, QStringLiteral("apply_fields"));
    // Needs the finished _rows, since it fills the edits it finds there. It runs only here, with
    // the tracks given at construction.
    _fill_common_values(tracks);
}

ApplyRequest EditFieldsTab::request(const QList<TrackDetails>& tracks) const
{
    QVariantMap fields;
    for (const FieldRow& row : _rows) {
        // The tick alone decides, not the text: a ticked field with an empty edit is part of the
        // run, while an unticked one is left out even when it shows a common value.
        if (row.check->isChecked())
            fields.insert(row.field,
                          track_edits::field_value(row.field, row.edit->text().trimmed()));
    }
    // Tests for ticked fields, not for filled ones, so the notice appears only when no box is
    // ticked.
    if (fields.isEmpty())
        return Notice{QStringLiteral("Bulk Edit"), QStringLiteral("No fields selected to apply.")};
    return BulkRun{
        .label = QStringLiteral("Applying fields"),
        .items = items_of(tracks),
        .operation =
            [fields](const QVariant& item, bulk_undo::Journal& journal) {
                // The same captured map serves every item; the item contributes only its track.
                track_edits::apply_fields(item_of(item).track, fields, &journal);
            },
        .confirm_question = WRITE_TAGS_QUESTION,
    };
}

void EditFieldsTab::_fill_common_values(const QList<TrackDetails>& tracks)
{
    // The tags of each track are read once here and then compared field by field in the loop
    // below.
    QList<QVariantMap> tags;
    for (const TrackDetails& track : tracks)
        tags.append(track_edits::tag_values(track));
    for (const FieldRow& row : std::as_const(_rows)) {
        // Unset means that no track has been looked at yet, which differs from a first track whose
        // text is empty. With the genres "Rock", "Rock", "Jazz", common becomes "Rock", the second
        // agrees, and the third clears all_same, so the edit gets the placeholder.
        std::optional<QString> common;
        // False from the start when there are no tracks, which leads to the placeholder branch.
        bool all_same = !tags.isEmpty();
        for (const QVariantMap& tag : std::as_const(tags)) {
            const QString text = tag.value(row.field).toString();
            if (!common)
                common = text;
            else if (*common != text)
                all_same = false;
        }
        if (all_same && common && !common->isEmpty()) {
            row.edit->setText(*common);
            row.edit->setPlaceholderText(QString());
        } else {
            row.edit->clear();
            row.edit->setPlaceholderText(MULTIPLE_VALUES);
        }
    }
}

// ---- Find & Replace ----------------------------------------------------------------------------

FindReplaceTab::FindReplaceTab(QWidget* parent)
    : BulkEditTab(parent)
{
    _field = new QComboBox(this);
    _field->setObjectName(QStringLiteral("find_field"));
    // The label is what the user sees; the field key goes along as item data and is what
    // currentData() returns in request() and in the preview.
    for (const auto& [label, field] : FIND_FIELDS)
        _field->addItem(label, field);
    _find = new QLineEdit(this);
    _find->setObjectName(QStringLiteral("find_text"));
    _replace = new QLineEdit(this);
    _replace->setObjectName(QStringLiteral("replace_text"));
    _case_sensitive = new QCheckBox(QStringLiteral("Case-sensitive"), this);
    _case_sensitive->setObjectName(QStringLiteral("case_sensitive"));
    _use_regex = new QCheckBox(QStringLiteral("Regex"), this);
    _use_regex->setObjectName(QStringLiteral("use_regex"));
    _preview = preview_table(
        {QStringLiteral("Filename"), QStringLiteral("Before"), QStringLiteral("After")},
        QStringLiteral("find_replace_preview"), this);

    // Connected only after the combo box is filled and the preview exists: adding the first item
    // already changes the current index, and _rebuild_preview() uses the preview table and all the
    // inputs.
    connect(_field, &QComboBox::currentIndexChanged, this, &FindReplaceTab::_rebuild_preview);
    for (QLineEdit* edit : {_find, _replace})
        connect(edit, &QLineEdit::textChanged, this, &FindReplaceTab::_rebuild_preview);
    for (QCheckBox* box : {_case_sensitive, _use_regex})
        connect(box, &QCheckBox::toggled, this, &FindReplaceTab::_rebuild_preview);

    auto* options = new QHBoxLayout;
    options->addWidget(_case_sensitive);
    options->addWidget(_use_regex);
    options->addStretch(1);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Field:"), _field);
    form->addRow(QStringLiteral("Find:"), _find);
    form->addRow(QStringLiteral("Replace with:"), _replace);
    form->addRow(options);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(_preview, 1);
    _add_apply_button(layout, APPLY_TO_SELECTED, QStringLiteral("apply_find_replace"));
}

ApplyRequest FindReplaceTab::request(const QList<TrackDetails>& tracks) const
{
    const track_edits::FindReplace rule = _rule();
    // Checked before any track is looked at; the preview treats an empty search text as no change
    // in the same way.
    if (rule.find.isEmpty())
        return Notice{QStringLiteral("Find & Replace"), QStringLiteral("Enter text to find.")};
    const QString field = _field->currentData().toString();
    // Shared because a std::function may be copied: all its copies use this one replacer, which is
    // const and so stays as it was when Apply was pressed.
    const auto replacer = std::make_shared<const track_edits::TextReplacer>(rule);
    // Only the tracks whose text changes are run (and counted for the confirmation); with an
    // invalid expression every track is, so that each reports the expression's error.
    QList<QVariant> items;
    for (const TrackDetails& track : tracks) {
        const QString current = track_edits::tag_values(track).value(field).toString();
        // Stays true when apply() throws, which is what keeps the track in the run.
        bool changes = true;
        try {
            // Compares the result, not whether something was found: replacing "Rock" with "Rock"
            // finds a match but leaves the text equal, so the track is skipped.
            changes = replacer->apply(current) != current;
        } catch (const std::exception&) {
            // The run reports the expression's error for this track.
        }
        if (changes)
            items.append(track_item(track));
    }
    return BulkRun{
        .label = QStringLiteral("Applying find & replace"),
        .items = items,
        .operation =
            [field, replacer](const QVariant& item, bulk_undo::Journal& journal) {
                track_edits::find_replace(item_of(item).track, field, *replacer, &journal);
            },
        .confirm_question = WRITE_TAGS_QUESTION,
    };
}

void FindReplaceTab::show_tracks(const QList<TrackDetails>& tracks)
{
    // Kept because the preview is also rebuilt when an input changes, at which point no track list
    // is passed in.
    _tracks = tracks;
    _rebuild_preview();
}

// The one place where the inputs become a rule. Both request() and the preview go through it, so
// the preview shows the rule that Apply would use.
track_edits::FindReplace FindReplaceTab::_rule() const
{
    return track_edits::FindReplace{
        .find = _find->text(),
        .replace = _replace->text(),
        .case_sensitive = _case_sensitive->isChecked(),
        .use_regex = _use_regex->isChecked(),
    };
}

void FindReplaceTab::_rebuild_preview()
{
    const track_edits::FindReplace rule = _rule();
    const track_edits::TextReplacer replacer(rule);
    const QString field = _field->currentData().toString();
    _preview->setRowCount(static_cast<int>(_tracks.size()));
    for (int row = 0; row < _tracks.size(); ++row) {
        const QString current = track_edits::tag_values(_tracks[row]).value(field).toString();
        // With nothing to find, the After column simply repeats Before.
        QString after = current;
        if (!rule.find.isEmpty()) {
            try {
                after = replacer.apply(current);
            } catch (const std::exception& failure) {
                // An expression that cannot be applied shows its error in the After column of each
                // affected row, so a half-typed expression does not interrupt the typing.
                after = QString::fromUtf8(failure.what());
            }
        }
        set_preview_cell(_preview, row, 0, _tracks[row].filename);
        set_preview_cell(_preview, row, 1, current);
        set_preview_cell(_preview, row, 2, after);
    }
}

// ---- Auto-Number -------------------------------------------------------------------------------

AutoNumberTab::AutoNumberTab(QWidget* parent)
    : BulkEditTab(parent)
{
    _start_at = new QSpinBox(this);
    _start_at->setObjectName(QStringLiteral("start_at"));
    _start_at->setRange(0, START_AT_MAX);
    _start_at->setValue(START_AT_DEFAULT);
    _pad_digits = new QSpinBox(this);
    _pad_digits->setObjectName(QStringLiteral("pad_digits"));
    _pad_digits->setRange(0, PAD_DIGITS_MAX);
    _pad_digits->setValue(0);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Start at:"), _start_at);
    form->addRow(QStringLiteral("Zero-pad digits (0 = none):"), _pad_digits);
    auto* note = new QLabel(
        QStringLiteral(
            "Numbers tracks sequentially in the order they're currently selected/sorted."),
        this);
    note->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addStretch(1);
    _add_apply_button(layout, APPLY_TO_SELECTED, QStringLiteral("apply_auto_number"));
}

ApplyRequest AutoNumberTab::request(const QList<TrackDetails>& tracks) const
{
    const track_edits::AutoNumber numbering{.start_at = _start_at->value(),
                                            .pad_digits = _pad_digits->value()};
    QList<QVariant> items;
    // The position in the list, counted from 0, decides the number. All numbers are fixed here,
    // before the run, so a track that fails does not shift the numbers of those after it.
    for (int i = 0; i < tracks.size(); ++i) {
        items.append(
            track_item(tracks[i], {{TRACK_NUMBER, track_edits::auto_number_text(numbering, i)}}));
    }
    return BulkRun{
        .label = QStringLiteral("Auto-numbering tracks"),
        .items = items,
        .operation =
            [numbering](const QVariant& item, bulk_undo::Journal& journal) {
                // Unpacked once, since both the track and its precomputed number are needed.
                const BulkItem numbered = item_of(item);
                track_edits::set_track_number(numbered.track,
                                              numbered.fields.value(TRACK_NUMBER).toString(),
                                              numbering, &journal);
            },
        .confirm_question = WRITE_TAGS_QUESTION,
    };
}

// ---- Tabs with a pattern -----------------------------------------------------------------------

PatternTab::PatternTab(const QString& pattern, const QStringList& headers,
                       const QString& apply_text, const Names& names, QWidget* parent)
    : BulkEditTab(parent)
{
    _pattern = new QLineEdit(pattern, this);
    // Has to come before token_buttons() below, which derives the buttons' names from it.
    _pattern->setObjectName(names.pattern);
    _preview = preview_table(headers, names.preview, this);
    // Connected after the box has its first text, so nothing is rebuilt during construction. That
    // matters because the rebuild calls _show_row(), which is pure virtual here and has no
    // override in place until the subclass is constructed. The first rows appear with
    // show_tracks().
    connect(_pattern, &QLineEdit::textChanged, this, &PatternTab::_rebuild_preview);

    auto* pattern_row = new QHBoxLayout;
    pattern_row->addWidget(new QLabel(QStringLiteral("Pattern:")));
    pattern_row->addWidget(_pattern, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pattern_row);
    layout->addWidget(token_buttons(_pattern));
    layout->addWidget(_preview, 1);
    _add_apply_button(layout, apply_text, names.apply);
}

void PatternTab::show_tracks(const QList<TrackDetails>& tracks)
{
    _tracks = tracks;
    _rebuild_preview();
}

QString PatternTab::_pattern_text() const
{
    return _pattern->text();
}

QTableWidget* PatternTab::_preview_table() const
{
    return _preview;
}

void PatternTab::_set_cell(int row, int column, const QString& text)
{
    set_preview_cell(_preview, row, column, text);
}

void PatternTab::_rebuild_preview()
{
    const QString pattern = _pattern->text();
    // The rows must exist before _show_row() fills them, as a table ignores items set outside its
    // rows. A shorter list also drops the surplus rows here.
    _preview->setRowCount(static_cast<int>(_tracks.size()));
    for (int row = 0; row < _tracks.size(); ++row)
        _show_row(row, _tracks[row], pattern);
}

// ---- Tags from Filename ------------------------------------------------------------------------

TagsFromFilenameTab::TagsFromFilenameTab(QWidget* parent)
    : PatternTab(bulk_edit_tabs::DEFAULT_FILENAME_PATTERN, filename_preview_headers(),
                 APPLY_TO_SELECTED,
                 {.pattern = QStringLiteral("filename_pattern"),
                  .preview = QStringLiteral("filename_preview"),
                  .apply = QStringLiteral("apply_tags_from_filename")},
                 parent)
{
    // Replaces the equal shares that preview_table() set for this table.
    size_columns_to_content(_preview_table());
}

ApplyRequest TagsFromFilenameTab::request(const QList<TrackDetails>& tracks) const
{
    const QString pattern = _pattern_text();
    QList<QVariant> items;
    for (const TrackDetails& track : tracks) {
        // Tracks whose file name does not fit the pattern are left out of the run and stay
        // unchanged. The parsed values travel in the item, so the operation does not parse again.
        if (const auto parsed = track_edits::parse_filename(track.filename, pattern))
            items.append(track_item(track, track_edits::fields_of_parse(*parsed)));
    }
    // Unlike a partial match, which runs for the tracks that fit, no match at all gives a notice.
    if (items.isEmpty()) {
        return Notice{QStringLiteral("Tags from Filename"),
                      QStringLiteral("No filenames matched the pattern.")};
    }
    // The label counts the matches against all tracks: 3 fitting names out of 5 read "(3/5
    // matched)". The confirmation question, by contrast, concerns only the items of the run.
    return BulkRun{
        .label = QStringLiteral("Applying tags from filename (%1/%2 matched)")
                     .arg(items.size())
                     .arg(tracks.size()),
        .items = items,
        .operation =
            [](const QVariant& item, bulk_undo::Journal& journal) {
                const BulkItem parsed = item_of(item);
                track_edits::apply_fields(parsed.track, parsed.fields, &journal);
            },
        .confirm_question = WRITE_TAGS_QUESTION,
    };
}

void TagsFromFilenameTab::_show_row(int row, const TrackDetails& track, const QString& pattern)
{
    const auto parsed = track_edits::parse_filename(track.filename, pattern);
    _set_cell(row, 0, track.filename);
    _set_cell(row, 1, parsed ? MATCH_MARK : NO_MATCH);
    for (int column = 0; column < TOKEN_FIELDS.size(); ++column) {
        // Empty text is written for a name that does not match, so that values parsed under the
        // previous pattern do not linger in the reused row.
        const QString text = parsed ? parsed->value(TOKEN_FIELDS[column].field) : QString();
        _set_cell(row, column + FILENAME_PREVIEW_FIELD_COLUMN, text);
    }
}

// ---- Rename Files from Tags --------------------------------------------------------------------

RenameTab::RenameTab(QWidget* parent)
    : PatternTab(bulk_edit_tabs::DEFAULT_RENAME_PATTERN,
                 {QStringLiteral("Current Filename"), QStringLiteral("New Filename")},
                 QStringLiteral("Rename Selected Files"),
                 {.pattern = QStringLiteral("rename_pattern"),
                  .preview = QStringLiteral("rename_preview"),
                  .apply = QStringLiteral("apply_rename")},
                 parent)
{}

ApplyRequest RenameTab::request(const QList<TrackDetails>& tracks) const
{
    const QString pattern = _pattern_text();
    // Trimmed only for this test; the run gets the pattern as typed, including spaces at either
    // end.
    if (pattern.trimmed().isEmpty())
        return Notice{QStringLiteral("Rename Files"), QStringLiteral("Enter a filename pattern.")};
    return BulkRun{
        .label = QStringLiteral("Renaming files"),
        .items = items_of(tracks),
        .operation =
            [pattern](const QVariant& item, bulk_undo::Journal& journal) {
                // The new name is worked out per item during the run, from the captured pattern
                // and the item's copy of the track.
                track_edits::rename_from_tags(item_of(item).track, pattern, &journal);
            },
        .confirm_question = QStringLiteral("Rename %1 files?"),
    };
}

void RenameTab::_show_row(int row, const TrackDetails& track, const QString& pattern)
{
    // Computed from the tags the tab holds for the track, so changed tags show up here once
    // show_tracks() delivers the reloaded tracks.
    const QString target =
        tag_writer::preview_rename(track.filepath, pattern, track_edits::tag_values(track));
    _set_cell(row, 0, track.filename);
    // The target is a path; only its last part is shown, to line up with the current file name
    // beside it.
    _set_cell(row, 1, path_utils::file_name(target));
}
