// The bulk editor's five tabs, their previews, and the run of one operation on a worker. Each
// operation is a function of one item that writes the file first and the store second, so a
// file that could not be written never has its new values stored.
#include "ui/library/bulk_edit_dialog.h"

#include "core/path_utils.h"
#include "library/media/bulk_op_worker.h"
#include "library/media/tag_writer.h"
#include "library/store/database.h"
#include "ui/controls/plain_message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>
#include <stdexcept>
#include <utility>

namespace bulk_edit_dialog {

namespace {

const QString FIELD_ARTIST = QStringLiteral("artist");
const QString FIELD_ALBUM = QStringLiteral("album");
const QString FIELD_TITLE = QStringLiteral("title");
const QString FIELD_YEAR = QStringLiteral("year");
const QString FIELD_GENRE = QStringLiteral("genre");
const QString FIELD_TRACK_NUMBER = QStringLiteral("track_number");
const QString FIELD_DISC_NUMBER = QStringLiteral("disc_number");

QString optional_text(const std::optional<QString>& value)
{
    return value.value_or(QString());
}

QVariant optional_number(const std::optional<qint64>& value)
{
    return value ? QVariant(*value) : QVariant(QString());
}

// Find & Replace with its inputs captured once: the expression is compiled a single time for
// all the tracks of an operation.
class TextReplacer {
public:
    TextReplacer(const QString& find, const QString& replace, bool case_sensitive, bool use_regex)
        : _find(find)
        , _replace(replace)
        , _case_sensitive(case_sensitive)
        , _use_regex(use_regex)
    {
        if (!use_regex)
            return;
        QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
        if (!case_sensitive)
            options |= QRegularExpression::CaseInsensitiveOption;
        _expression = QRegularExpression(find, options);
    }

    QString apply(const QString& text) const
    {
        QString result = text;
        if (!_use_regex)
            return result.replace(_find, _replace,
                                  _case_sensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
        if (!_expression.isValid())
            throw std::invalid_argument(QStringLiteral("%1 at position %2")
                                            .arg(_expression.errorString())
                                            .arg(_expression.patternErrorOffset())
                                            .toStdString());
        return result.replace(_expression, _replace);
    }

private:
    QString _find;
    QString _replace;
    bool _case_sensitive = false;
    bool _use_regex = false;
    QRegularExpression _expression;
};

} // namespace

QVariantMap _track_tag_dict(const TrackDetails& track)
{
    return {{FIELD_ARTIST, optional_text(track.artist)},
            {FIELD_ALBUM, optional_text(track.album)},
            {FIELD_TITLE, optional_text(track.title)},
            {FIELD_TRACK_NUMBER, optional_number(track.track_number)},
            {FIELD_DISC_NUMBER, optional_number(track.disc_number)},
            {FIELD_YEAR, optional_text(track.year)},
            {FIELD_GENRE, optional_text(track.genre)}};
}

std::optional<qint64> _parse_int(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.typeId() != QMetaType::QString) {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    const QString text = value.toString();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 number = text.section(QLatin1Char('/'), 0, 0).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

QString replace_text(const QString& text, const QString& find, const QString& replace,
                     bool case_sensitive, bool use_regex)
{
    return TextReplacer(find, replace, case_sensitive, use_regex).apply(text);
}

} // namespace bulk_edit_dialog

namespace {

using bulk_edit_dialog::_parse_int;
using bulk_edit_dialog::_track_tag_dict;
using bulk_edit_dialog::TOKEN_FIELDS;

const QString NUMBER_FIELDS[] = {QStringLiteral("track_number"), QStringLiteral("disc_number")};
const QString MULTIPLE_VALUES = QStringLiteral("(multiple values)");
const QString APPLY_TO_SELECTED = QStringLiteral("Apply to Selected");
const QString STATUS_STYLE = QStringLiteral("color: #888;");
const QString MATCH_MARK = QStringLiteral("✓");
const QString NO_MATCH = QStringLiteral("no match");
constexpr int DIALOG_WIDTH = 760;
constexpr int DIALOG_HEIGHT = 480;
constexpr int START_AT_MAX = 9999;
constexpr int START_AT_DEFAULT = 1;
constexpr int PAD_DIGITS_MAX = 4;

const QList<std::pair<QString, QString>> FIND_FIELDS = {
    {QStringLiteral("Artist"), QStringLiteral("artist")},
    {QStringLiteral("Album"), QStringLiteral("album")},
    {QStringLiteral("Title"), QStringLiteral("title")},
    {QStringLiteral("Genre"), QStringLiteral("genre")}};

bool is_number_field(const QString& field)
{
    return field == NUMBER_FIELDS[0] || field == NUMBER_FIELDS[1];
}

// A number field's value under the dialog's whole-number rule; null when it does not read.
QVariant number_value(const QVariant& text)
{
    const std::optional<qint64> number = _parse_int(text);
    return number ? QVariant(*number) : QVariant();
}

// One track of an operation with the values computed for it when Apply was pressed.
struct BulkItem {
    TrackDetails track;
    QVariantMap fields;
};

QVariant track_item(const TrackDetails& track, const QVariantMap& fields = {})
{
    return QVariant::fromValue(BulkItem{track, fields});
}

BulkItem item_of(const QVariant& item)
{
    return item.value<BulkItem>();
}

// The file first: a file that refuses the write leaves the store as it was.
void write_file_then_store(const TrackDetails& track, const QVariantMap& file_fields,
                           const QVariantMap& store_fields)
{
    tag_writer::write_tags(track.filepath, file_fields);
    database::update_track_fields(track.id, store_fields);
}

void rename_file_then_store(const TrackDetails& track, const QString& pattern)
{
    const QString new_path =
        tag_writer::rename_file_from_pattern(track.filepath, pattern, _track_tag_dict(track));
    if (new_path == track.filepath)
        return;
    try {
        database::update_filepath(track.id, new_path, path_utils::file_name(new_path));
    } catch (...) {
        // The store still names the old path: put the file back there so that the track keeps
        // its file (and its plays, favourite and playlists) rather than turning up missing.
        QFile::rename(new_path, track.filepath);
        throw;
    }
}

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

void set_cell(QTableWidget* table, int row, int column, const QString& text)
{
    table->setItem(row, column, new QTableWidgetItem(text));
}

QLineEdit* pattern_edit(const QString& text, const QString& name, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    return edit;
}

QHBoxLayout* pattern_row(QLineEdit* edit)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Pattern:")));
    row->addWidget(edit, 1);
    return row;
}

} // namespace

BulkEditDialog::BulkEditDialog(const QList<qint64>& track_ids, QWidget* parent)
    : QDialog(parent)
    , _track_ids(track_ids)
    , _information_box([](QWidget* owner, const QString& title, const QString& text) {
        plain_message_box::information(owner, title, text);
    })
{
    setWindowTitle(QStringLiteral("Bulk Edit — %1 track(s)").arg(track_ids.size()));
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);

    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("status"));
    _status->setTextFormat(Qt::PlainText);
    _status->setStyleSheet(STATUS_STYLE);

    _show_timer = new QTimer(this);
    _show_timer->setObjectName(QStringLiteral("progress_show_timer"));
    _show_timer->setSingleShot(true);
    _show_timer->setInterval(PROGRESS_SHOW_DELAY_MS);
    connect(_show_timer, &QTimer::timeout, this, [this] {
        if (_progress)
            _progress->show();
    });

    _load_tracks();

    auto* tabs = new QTabWidget(this);
    tabs->addTab(_build_edit_fields_tab(), QStringLiteral("Edit Fields"));
    tabs->addTab(_build_find_replace_tab(), QStringLiteral("Find && Replace"));
    tabs->addTab(_build_auto_number_tab(), QStringLiteral("Auto-Number"));
    tabs->addTab(_build_tags_from_filename_tab(), QStringLiteral("Tags from Filename"));
    tabs->addTab(_build_rename_tab(), QStringLiteral("Rename Files from Tags"));

    auto* close_button = new QPushButton(QStringLiteral("Close"), this);
    close_button->setAutoDefault(false);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(_status, 1);
    bottom->addWidget(close_button, 0, Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addLayout(bottom);

    _fill_common_values();
    _rebuild_filename_preview();
    _rebuild_rename_preview();
}

BulkEditDialog::~BulkEditDialog()
{
    if (!_worker)
        return;
    _worker->requestInterruption();
    _worker->wait();
    // Closed before the run's end was handled: the window still learns that tracks changed.
    if (!_finished && _worker->processed_count() > 0)
        emit dataChanged();
}

void BulkEditDialog::set_information_box(InformationBox box)
{
    _information_box = std::move(box);
}

bool BulkEditDialog::is_running() const
{
    return _worker != nullptr;
}

// ---- Tabs -------------------------------------------------------------------------------------

QWidget* BulkEditDialog::_build_edit_fields_tab()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout;
    for (const auto& [label, field] : TOKEN_FIELDS) {
        FieldRow row;
        row.field = field;
        row.check = new QCheckBox(page);
        row.check->setObjectName(QStringLiteral("check_") + field);
        row.edit = new QLineEdit(page);
        row.edit->setObjectName(QStringLiteral("edit_") + field);
        row.edit->setEnabled(false);
        connect(row.check, &QCheckBox::toggled, row.edit, &QLineEdit::setEnabled);
        auto* line = new QHBoxLayout;
        line->addWidget(row.check);
        line->addWidget(row.edit, 1);
        form->addRow(label + QLatin1Char(':'), line);
        _field_rows.append(row);
    }
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addStretch(1);
    _add_apply_button(layout, APPLY_TO_SELECTED, QStringLiteral("apply_fields"),
                      &BulkEditDialog::_apply_fields);
    return page;
}

QWidget* BulkEditDialog::_build_find_replace_tab()
{
    auto* page = new QWidget;
    _find_field = new QComboBox(page);
    _find_field->setObjectName(QStringLiteral("find_field"));
    for (const auto& [label, field] : FIND_FIELDS)
        _find_field->addItem(label, field);
    _find_text = new QLineEdit(page);
    _find_text->setObjectName(QStringLiteral("find_text"));
    _replace_text = new QLineEdit(page);
    _replace_text->setObjectName(QStringLiteral("replace_text"));
    _case_sensitive = new QCheckBox(QStringLiteral("Case-sensitive"), page);
    _case_sensitive->setObjectName(QStringLiteral("case_sensitive"));
    _use_regex = new QCheckBox(QStringLiteral("Regex"), page);
    _use_regex->setObjectName(QStringLiteral("use_regex"));

    auto* options = new QHBoxLayout;
    options->addWidget(_case_sensitive);
    options->addWidget(_use_regex);
    options->addStretch(1);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Field:"), _find_field);
    form->addRow(QStringLiteral("Find:"), _find_text);
    form->addRow(QStringLiteral("Replace with:"), _replace_text);
    form->addRow(options);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addStretch(1);
    _add_apply_button(layout, APPLY_TO_SELECTED, QStringLiteral("apply_find_replace"),
                      &BulkEditDialog::_apply_find_replace);
    return page;
}

QWidget* BulkEditDialog::_build_auto_number_tab()
{
    auto* page = new QWidget;
    _start_at = new QSpinBox(page);
    _start_at->setObjectName(QStringLiteral("start_at"));
    _start_at->setRange(0, START_AT_MAX);
    _start_at->setValue(START_AT_DEFAULT);
    _pad_digits = new QSpinBox(page);
    _pad_digits->setObjectName(QStringLiteral("pad_digits"));
    _pad_digits->setRange(0, PAD_DIGITS_MAX);
    _pad_digits->setValue(0);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Start at:"), _start_at);
    form->addRow(QStringLiteral("Zero-pad digits (0 = none):"), _pad_digits);
    auto* note = new QLabel(
        QStringLiteral(
            "Numbers tracks sequentially in the order they're currently selected/sorted."),
        page);
    note->setWordWrap(true);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addStretch(1);
    _add_apply_button(layout, APPLY_TO_SELECTED, QStringLiteral("apply_auto_number"),
                      &BulkEditDialog::_apply_auto_number);
    return page;
}

QWidget* BulkEditDialog::_build_tags_from_filename_tab()
{
    auto* page = new QWidget;
    _filename_pattern = pattern_edit(bulk_edit_dialog::DEFAULT_FILENAME_PATTERN,
                                     QStringLiteral("filename_pattern"), page);
    QStringList headers{QStringLiteral("Filename"), QStringLiteral("Match")};
    for (const auto& token : TOKEN_FIELDS)
        headers.append(token.label);
    _filename_preview = preview_table(headers, QStringLiteral("filename_preview"), page);
    connect(_filename_pattern, &QLineEdit::textChanged, this,
            &BulkEditDialog::_rebuild_filename_preview);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(pattern_row(_filename_pattern));
    layout->addWidget(_token_buttons(_filename_pattern));
    layout->addWidget(_filename_preview, 1);
    _add_apply_button(layout, APPLY_TO_SELECTED, QStringLiteral("apply_tags_from_filename"),
                      &BulkEditDialog::_apply_tags_from_filename);
    return page;
}

QWidget* BulkEditDialog::_build_rename_tab()
{
    auto* page = new QWidget;
    _rename_pattern = pattern_edit(bulk_edit_dialog::DEFAULT_RENAME_PATTERN,
                                   QStringLiteral("rename_pattern"), page);
    _rename_preview =
        preview_table({QStringLiteral("Current Filename"), QStringLiteral("New Filename")},
                      QStringLiteral("rename_preview"), page);
    connect(_rename_pattern, &QLineEdit::textChanged, this,
            &BulkEditDialog::_rebuild_rename_preview);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(pattern_row(_rename_pattern));
    layout->addWidget(_token_buttons(_rename_pattern));
    layout->addWidget(_rename_preview, 1);
    _add_apply_button(layout, QStringLiteral("Rename Selected Files"),
                      QStringLiteral("apply_rename"), &BulkEditDialog::_apply_rename);
    return page;
}

QWidget* BulkEditDialog::_token_buttons(QLineEdit* pattern)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const auto& [label, field] : TOKEN_FIELDS) {
        auto* button = new QPushButton(label, row);
        button->setObjectName(pattern->objectName() + QStringLiteral("_token_") + field);
        button->setAutoDefault(false);
        // The pattern box keeps the focus and with it the cursor the token goes to.
        button->setFocusPolicy(Qt::NoFocus);
        const QString token = QLatin1Char('{') + field + QLatin1Char('}');
        connect(button, &QPushButton::clicked, pattern, [pattern, token] {
            pattern->insert(token);
            pattern->setFocus();
        });
        layout->addWidget(button);
    }
    layout->addStretch(1);
    return row;
}

void BulkEditDialog::_add_apply_button(QVBoxLayout* layout, const QString& text,
                                       const QString& name, void (BulkEditDialog::*apply)())
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    // Return in a text box must not start an operation or close the dialog.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, apply);
    _apply_buttons.append(button);
    layout->addWidget(button, 0, Qt::AlignLeft);
}

// ---- Tracks and previews ------------------------------------------------------------------------

void BulkEditDialog::_load_tracks()
{
    try {
        const QHash<qint64, TrackDetails> found = database::get_tracks_details_bulk(_track_ids);
        QList<TrackDetails> tracks;
        for (const qint64 id : std::as_const(_track_ids)) {
            if (const auto it = found.constFind(id); it != found.cend())
                tracks.append(*it);
        }
        _tracks = std::move(tracks);
    } catch (const std::exception& failure) {
        _status->setText(QString::fromUtf8(failure.what()));
    }
}

void BulkEditDialog::_fill_common_values()
{
    QList<QVariantMap> tags;
    for (const TrackDetails& track : std::as_const(_tracks))
        tags.append(_track_tag_dict(track));
    for (const FieldRow& row : std::as_const(_field_rows)) {
        std::optional<QString> common;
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

void BulkEditDialog::_rebuild_filename_preview()
{
    const QString pattern = _filename_pattern->text();
    _filename_parses.clear();
    _filename_preview->setRowCount(static_cast<int>(_tracks.size()));
    for (int row = 0; row < _tracks.size(); ++row) {
        const TrackDetails& track = _tracks[row];
        const auto parsed = tag_writer::parse_filename_to_tags(track.filename, pattern);
        const bool matched = parsed && !parsed->isEmpty();
        _filename_parses.append(parsed);
        set_cell(_filename_preview, row, 0, track.filename);
        set_cell(_filename_preview, row, 1, matched ? MATCH_MARK : NO_MATCH);
        for (int column = 0; column < TOKEN_FIELDS.size(); ++column) {
            const QString text = matched ? parsed->value(TOKEN_FIELDS[column].field) : QString();
            set_cell(_filename_preview, row, column + 2, text);
        }
    }
}

void BulkEditDialog::_rebuild_rename_preview()
{
    const QString pattern = _rename_pattern->text();
    _rename_preview->setRowCount(static_cast<int>(_tracks.size()));
    for (int row = 0; row < _tracks.size(); ++row) {
        const TrackDetails& track = _tracks[row];
        const QString target =
            tag_writer::preview_rename(track.filepath, pattern, _track_tag_dict(track));
        set_cell(_rename_preview, row, 0, track.filename);
        set_cell(_rename_preview, row, 1, path_utils::file_name(target));
    }
}

// ---- Operations ---------------------------------------------------------------------------------

void BulkEditDialog::_apply_fields()
{
    QVariantMap fields;
    for (const FieldRow& row : std::as_const(_field_rows)) {
        if (!row.check->isChecked())
            continue;
        const QString text = row.edit->text().trimmed();
        fields.insert(row.field, is_number_field(row.field) ? number_value(text) : QVariant(text));
    }
    if (fields.isEmpty()) {
        _information(QStringLiteral("Bulk Edit"), QStringLiteral("No fields selected to apply."));
        return;
    }
    _run_bulk(
        [fields](const QVariant& item) {
            write_file_then_store(item_of(item).track, fields, fields);
        },
        QStringLiteral("Applying fields"));
}

void BulkEditDialog::_apply_find_replace()
{
    const QString find = _find_text->text();
    if (find.isEmpty()) {
        _information(QStringLiteral("Find & Replace"), QStringLiteral("Enter text to find."));
        return;
    }
    const QString field = _find_field->currentData().toString();
    const auto replacer = std::make_shared<const bulk_edit_dialog::TextReplacer>(
        find, _replace_text->text(), _case_sensitive->isChecked(), _use_regex->isChecked());
    _run_bulk(
        [field, replacer](const QVariant& item) {
            const TrackDetails track = item_of(item).track;
            const QString current = _track_tag_dict(track).value(field).toString();
            const QString replaced = replacer->apply(current);
            if (replaced == current)
                return;
            const QVariantMap fields{{field, replaced}};
            write_file_then_store(track, fields, fields);
        },
        QStringLiteral("Applying find & replace"));
}

void BulkEditDialog::_apply_auto_number()
{
    const int start = _start_at->value();
    const int width = _pad_digits->value();
    QList<QVariant> items;
    for (int i = 0; i < _tracks.size(); ++i) {
        QString text = QString::number(start + i);
        if (width > 0)
            text = text.rightJustified(width, QLatin1Char('0'));
        items.append(track_item(_tracks[i], {{QStringLiteral("track_number"), text}}));
    }
    _run_bulk(
        [](const QVariant& item) {
            const BulkItem numbered = item_of(item);
            const QString key = QStringLiteral("track_number");
            write_file_then_store(numbered.track, numbered.fields,
                                  {{key, number_value(numbered.fields.value(key))}});
        },
        QStringLiteral("Auto-numbering tracks"), items);
}

void BulkEditDialog::_apply_tags_from_filename()
{
    QList<QVariant> items;
    for (int i = 0; i < _tracks.size() && i < _filename_parses.size(); ++i) {
        const auto& parsed = _filename_parses[i];
        if (!parsed || parsed->isEmpty())
            continue;
        QVariantMap fields;
        for (const auto& token : TOKEN_FIELDS) {
            const QString text = parsed->value(token.field);
            if (text.isEmpty())
                continue;
            fields.insert(token.field,
                          is_number_field(token.field) ? number_value(text) : QVariant(text));
        }
        items.append(track_item(_tracks[i], fields));
    }
    if (items.isEmpty()) {
        _information(QStringLiteral("Tags from Filename"),
                     QStringLiteral("No filenames matched the pattern."));
        return;
    }
    const QString label = QStringLiteral("Applying tags from filename (%1/%2 matched)")
                              .arg(items.size())
                              .arg(_tracks.size());
    _run_bulk(
        [](const QVariant& item) {
            const BulkItem parsed = item_of(item);
            write_file_then_store(parsed.track, parsed.fields, parsed.fields);
        },
        label, items);
}

void BulkEditDialog::_apply_rename()
{
    const QString pattern = _rename_pattern->text();
    if (pattern.trimmed().isEmpty()) {
        _information(QStringLiteral("Rename Files"), QStringLiteral("Enter a filename pattern."));
        return;
    }
    _run_bulk(
        [pattern](const QVariant& item) { rename_file_then_store(item_of(item).track, pattern); },
        QStringLiteral("Renaming files"));
}

// ---- Running an operation -----------------------------------------------------------------------

void BulkEditDialog::_run_bulk(const Operation& operation, const QString& label,
                               std::optional<QList<QVariant>> items)
{
    // One operation at a time: Apply stays disabled until the running one has ended.
    if (_worker)
        return;
    if (!items) {
        items.emplace();
        for (const TrackDetails& track : std::as_const(_tracks))
            items->append(track_item(track));
    }
    if (items->isEmpty())
        return;

    _label = label;
    _errors.clear();
    _finished = false;
    _cancelled = false;

    _progress = new QProgressDialog(label, QStringLiteral("Cancel"), 0,
                                    static_cast<int>(items->size()), this);
    _progress->setWindowModality(Qt::WindowModal);
    _progress->setAutoClose(true);
    _progress->setAutoReset(true);
    // Shown by our own timer only: the dialog's estimate would otherwise show it earlier.
    _progress->setMinimumDuration(std::numeric_limits<int>::max());
    _progress->setValue(0);
    connect(_progress, &QProgressDialog::canceled, this, [this] {
        _cancelled = true;
        _show_timer->stop();
        if (_worker)
            _worker->requestInterruption();
    });

    _worker = new BulkOpWorker(*items, operation, this);
    connect(_worker, &BulkOpWorker::progress, this, &BulkEditDialog::_on_progress);
    connect(_worker, &BulkOpWorker::itemError, this,
            [this](const QVariant&, const QString& message) { _errors.append(message); });
    connect(_worker, &BulkOpWorker::finished_op, this, &BulkEditDialog::_on_finished_op);
    connect(_worker, &QThread::finished, this, &BulkEditDialog::_on_worker_ended);
    _set_running(true);
    _show_timer->start();
    _worker->start();
}

void BulkEditDialog::_on_progress(int current, int total)
{
    if (_progress && !_cancelled)
        _progress->setValue(current);
}

void BulkEditDialog::_on_finished_op()
{
    _finished = true;
    _show_timer->stop();
    if (_progress)
        _progress->setValue(_progress->maximum());
    _status->setText(
        _errors.isEmpty()
            ? QStringLiteral("%1: done.").arg(_label)
            : QStringLiteral("%1: done with %2 error(s).").arg(_label).arg(_errors.size()));
    emit dataChanged();
    _load_tracks();
    _rebuild_filename_preview();
    _rebuild_rename_preview();
}

void BulkEditDialog::_on_worker_ended()
{
    _show_timer->stop();
    const bool stopped_with_changes = !_finished && _worker && _worker->processed_count() > 0;
    if (_progress) {
        _progress->hide();
        _progress->deleteLater();
    }
    if (_worker)
        _worker->deleteLater();
    _worker = nullptr;
    _set_running(false);
    if (stopped_with_changes) {
        // The items done before the stop are changed in their files and the store; the dialog and
        // the window must not go on showing (and acting on) the old values and paths.
        emit dataChanged();
        _load_tracks();
        _rebuild_filename_preview();
        _rebuild_rename_preview();
    }
}

void BulkEditDialog::_set_running(bool running)
{
    for (QPushButton* button : std::as_const(_apply_buttons))
        button->setEnabled(!running);
}

void BulkEditDialog::_information(const QString& title, const QString& text)
{
    if (_information_box)
        _information_box(this, title, text);
}
