/*
 * Builds the sidebar's rows, fills the value lists and reads back what a row stands for, holding
 * no widget state of its own. A row's meaning lies in two data roles: entries hold a kind and a
 * value, category rows hold a marker and a field in the same roles, and section roots hold
 * neither. Each section is made in the order root, rows, finish_section_root, because the last
 * step looks at the children. A value list is first prepared as plain data by make_value_list and
 * then put into a panel by clear_rows, append_rows and set_up_rail, in that order.
 */
#include "ui/sidebar/sidebar_tree.h"

#include "library/store/database.h"
#include "ui/sidebar/category_panel.h"
#include "ui/sidebar/header_row.h"

#include <QListWidget>
#include <QLoggingCategory>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

Q_LOGGING_CATEGORY(lc_sidebar, "orvella.sidebar")

namespace sidebar {

// The order here is the order of the rows in each section. The field does double duty: it is
// stored in the category row and is also the kind, or the end of the kind, of each Local or
// Favourites value. The list is built on the first call, so other static initialisers may use it.
const QList<Category>& CATEGORIES()
{
    static const QList<Category> categories = {
        {QStringLiteral("Artist"), QStringLiteral("artist")},
        {QStringLiteral("Album"), QStringLiteral("album")},
        {QStringLiteral("Genre"), QStringLiteral("genre")},
        {QStringLiteral("Year"), QStringLiteral("year")},
    };
    return categories;
}

QVariant remote_view_value(const RemoteView& view)
{
    return QVariant::fromValue(view);
}

std::optional<RemoteView> remote_view_of(const QVariant& value)
{
    // value<RemoteView>() gives a default-made object for any other type, which a caller could not
    // tell from a real view, so the type is compared first.
    if (value.metaType() != QMetaType::fromType<RemoteView>())
        return std::nullopt;
    return value.value<RemoteView>();
}

} // namespace sidebar

using namespace sidebar;

namespace sidebar_tree {

namespace {

const QString LOCAL_ROOT_TEXT = QStringLiteral("📚 Local");
const QString FAVOURITES_ROOT_TEXT = QStringLiteral("★ Favourites");
const QString PLAYLISTS_ROOT_TEXT = QStringLiteral("Playlists");
const QString ALL_TEXT = QStringLiteral("All");
// These two must equal the fields in CATEGORIES(). If they drifted apart nothing would fail to
// compile, but years would get a letter rail and albums would lose their artist from the stored
// value.
const QString YEAR_FIELD = QStringLiteral("year");
const QString ALBUM_FIELD = QStringLiteral("album");
// Between an album and its artist in the Album lists.
const QString DETAIL_SEPARATOR = QStringLiteral(" — ");

const QString TREE_STYLE = QStringLiteral(
    "QTreeWidget { background-color: #181818; color: #ccc; font-size: 12px; border: none; }"
    "QTreeWidget::item { padding: 4px; }"
    "QTreeWidget::item:selected { background-color: #0058a7; color: white; }"
    "QTreeWidget::branch { image: none; border-image: none; }");

} // namespace

QTreeWidget* make_tree(QWidget* parent)
{
    auto* tree = new QTreeWidget(parent);
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    tree->setIndentation(0);
    tree->setRootIsDecorated(false);
    // An open panel's row is far taller than a text row; uniform heights would let the view give
    // every row the same one.
    tree->setUniformRowHeights(false);
    // Header rows expand and collapse their items; the tree's own gestures would bypass them.
    tree->setItemsExpandable(false);
    tree->setExpandsOnDoubleClick(false);
    tree->setFrameShape(QFrame::NoFrame);
    // Makes the view emit customContextMenuRequested, which Sidebar answers, instead of handling
    // the event itself.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->setStyleSheet(TREE_STYLE);
    return tree;
}

// ---- Sections --------------------------------------------------------------------------------

QTreeWidgetItem* add_section_root(QTreeWidget* tree)
{
    return new QTreeWidgetItem(tree);
}

// Rows such as "All" pass an invalid QVariant as value. They still count as entries, because
// has_data looks at the kind alone.
QTreeWidgetItem* add_plain_row(QTreeWidgetItem* parent, const QString& text, const QString& kind,
                               const QVariant& value)
{
    auto* row = new QTreeWidgetItem(parent);
    row->setText(0, text);
    row->setData(0, KIND_ROLE, kind);
    row->setData(0, VALUE_ROLE, value);
    return row;
}

void add_category_rows(QTreeWidget* tree, QTreeWidgetItem* root, const QString& marker,
                       const ToggleCategory& toggle)
{
    for (const Category& category : CATEGORIES()) {
        auto* row = new QTreeWidgetItem(root);
        row->setData(0, KIND_ROLE, marker);
        row->setData(0, VALUE_ROLE, category.field);
        // The callback holds its own copy of `toggle`, since the one passed in is a local of
        // Sidebar::refresh() and is gone by the time of a click. The row is already in the tree
        // here, as setItemWidget needs.
        auto* header = new HeaderRow(
            category.label, false, [toggle, row] { toggle(row); }, LEVEL_BG);
        tree->setItemWidget(row, 0, header);
    }
}

// Call it after the section's rows are added. A root without children gets an empty callback and
// stays unexpanded, as happens to Playlists when there are none.
void finish_section_root(QTreeWidget* tree, QTreeWidgetItem* root, const QString& text)
{
    const bool expandable = root->childCount() > 0;
    std::function<void()> toggle;
    if (expandable)
        toggle = [root] { root->setExpanded(!root->isExpanded()); };
    auto* header = new HeaderRow(text, true, std::move(toggle), QString());
    tree->setItemWidget(root, 0, header);
    if (expandable) {
        root->setExpanded(true);
        // Set by hand because refresh() builds with the tree's signals blocked, so the
        // itemExpanded handler that normally updates the header does not run.
        header->set_expanded(true);
    }
}

// Gives the "All" row and not the root, unlike the Favourites section, since Sidebar keeps that
// row as its fallback selection.
QTreeWidgetItem* add_local_section(QTreeWidget* tree, const ToggleCategory& toggle)
{
    QTreeWidgetItem* root = add_section_root(tree);
    QTreeWidgetItem* all = add_plain_row(root, ALL_TEXT, LIBRARY_KIND, QVariant());
    add_plain_row(root, QStringLiteral("Recently Added"), RECENT_ADDED_KIND, QVariant());
    add_plain_row(root, QStringLiteral("Recently Played"), RECENT_PLAYED_KIND, QVariant());
    add_category_rows(tree, root, LOCAL_MARKER, toggle);
    finish_section_root(tree, root, LOCAL_ROOT_TEXT);
    return all;
}

QTreeWidgetItem* add_favourites_section(QTreeWidget* tree, const ToggleCategory& toggle)
{
    QTreeWidgetItem* root = add_section_root(tree);
    // The text is the same as in the Local section; just the kind tells the two rows apart.
    add_plain_row(root, ALL_TEXT, FAVOURITES_KIND, QVariant());
    add_category_rows(tree, root, FAV_MARKER, toggle);
    finish_section_root(tree, root, FAVOURITES_ROOT_TEXT);
    return root;
}

QTreeWidgetItem* add_playlists_section(QTreeWidget* tree, std::optional<qint64> select_playlist_id)
{
    QTreeWidgetItem* root = add_section_root(tree);
    QList<std::pair<qint64, QString>> playlists;
    try {
        playlists = database::list_playlists();
    } catch (const std::exception& error) {
        // A failed read is logged and leaves the list empty, so the section still appears and the
        // rest of the sidebar stays usable. No row can then match the wanted id, and the null
        // result makes refresh() choose Local "All".
        qCWarning(lc_sidebar) << "Could not read the playlists:" << error.what();
    }
    QTreeWidgetItem* selected = nullptr;
    for (const auto& [id, name] : playlists) {
        QTreeWidgetItem* row = add_plain_row(root, name, PLAYLIST_KIND, QVariant(id));
        if (select_playlist_id && *select_playlist_id == id)
            selected = row;
    }
    finish_section_root(tree, root, PLAYLISTS_ROOT_TEXT);
    return selected;
}

// ---- Value lists -----------------------------------------------------------------------------

ValueList make_value_list(QList<ValueRow> rows)
{
    // Kept apart from the shown texts so that the letter index is built from the bare values. The
    // three results stay parallel: position n means the same entry in the rows, the texts and the
    // values.
    QStringList values;
    QStringList shown;
    values.reserve(rows.size());
    shown.reserve(rows.size());
    for (const ValueRow& row : rows) {
        values.append(row.value);
        const QString text =
            row.detail.isEmpty() ? row.value : row.value + DETAIL_SEPARATOR + row.detail;
        // Both arguments go in at once, so a "%2" inside a name is left as it is. An album "50%2"
        // with 3 tracks gives "50%2 (3)"; two chained arg() calls would give "503 (3)". With the
        // detail "Band" and the value "Hits" the text is "Hits — Band (3)".
        shown.append(QStringLiteral("%1 (%2)").arg(text, QString::number(row.count)));
    }
    return {std::move(rows), std::move(shown), az_index::build_letter_index(values)};
}

ValueList local_value_list(const QString& marker, const QString& field,
                           const QList<database::CategoryValue>& values)
{
    const QString kind = value_kind(marker, field);
    const bool albums = field == ALBUM_FIELD;
    QList<ValueRow> rows;
    rows.reserve(values.size());
    for (const database::CategoryValue& value : values) {
        // Two artists can have albums of the same title, so an album's value holds the artist as
        // well; the other fields are identified by their text alone.
        const QVariant data =
            albums ? QVariant::fromValue(database::ArtistAlbum{value.value, value.artist})
                   : QVariant(value.value);
        rows.append({value.value, value.artist, value.count, Selection{kind, data}});
    }
    return make_value_list(std::move(rows));
}

// For callers that have just names and counts: `payload` supplies the pair each row stands for,
// and the empty detail makes the text "value (count)".
void fill_value_rows(CategoryPanel* panel, const QString& field,
                     const QList<std::pair<QString, qint64>>& values, const ValuePayload& payload)
{
    QList<ValueRow> rows;
    rows.reserve(values.size());
    for (const auto& [value, count] : values)
        rows.append({value, QString(), count, payload(value)});
    fill_rows(panel, field, make_value_list(std::move(rows)));
}

// append_rows adds at the end, so old rows must go first, and the rail comes last because it
// counts the rows in the list.
void fill_rows(CategoryPanel* panel, const QString& field, const ValueList& values)
{
    clear_rows(panel);
    append_rows(panel, values, 0, values.rows.size());
    set_up_rail(panel, field, values);
}

void clear_rows(CategoryPanel* panel)
{
    QListWidget* list = panel->list();
    // Emptying the list is not a choice by the user, so no row change is passed on. Sidebar keeps
    // the chosen pair meanwhile.
    const QSignalBlocker blocker(list);
    list->clear();
}

// Adds the half-open range [from, to) behind the rows already there, so a long list can be filled
// in several calls. The range must lie within `values`. With 200 rows present, from 200 and to 400
// take 200 texts and set the data of items 200 to 399.
void append_rows(CategoryPanel* panel, const ValueList& values, qsizetype from, qsizetype to)
{
    QListWidget* list = panel->list();
    const QSignalBlocker blocker(list);
    list->setUpdatesEnabled(false);
    // Taken before the insertion, when the count is still the position of the first new row.
    const int first = list->count();
    // The rows in one insertion; their data is no part of what the view shows, so the model's
    // per-row change notices are held back rather than sent once for every row.
    list->addItems(values.shown.mid(from, to - from));
    {
        // Blocking the list does not silence its model, a separate object. This starts after
        // addItems because the view must hear of the insertion itself.
        const QSignalBlocker model_blocker(list->model());
        for (qsizetype row = from; row < to; ++row) {
            QListWidgetItem* item = list->item(first + static_cast<int>(row - from));
            item->setData(KIND_ROLE, values.rows.at(row).selection.first);
            item->setData(VALUE_ROLE, values.rows.at(row).selection.second);
        }
    }
    list->setUpdatesEnabled(true);
}

// Needs the rows in place, since the rail is shown from AZ_INDEX_MIN_ITEMS rows on, that number
// included. Years are told apart by digits, so letters would not help there.
void set_up_rail(CategoryPanel* panel, const QString& field, const ValueList& values)
{
    if (field == YEAR_FIELD) {
        panel->set_index_visible(false);
    } else {
        panel->rail()->set_available_letters(values.letters);
        panel->set_index_visible(panel->list()->count() >= az_index::AZ_INDEX_MIN_ITEMS);
    }
}

// ---- Reading rows ----------------------------------------------------------------------------

bool has_data(const QTreeWidgetItem* item)
{
    // A role that was not set reads as an invalid QVariant, so null and section roots both give
    // false.
    return item && item->data(0, KIND_ROLE).isValid();
}

bool has_data(const QListWidgetItem* item)
{
    return item && item->data(KIND_ROLE).isValid();
}

// The item must not be null; callers test has_data first where it may be.
Selection pair_of(const QTreeWidgetItem* item)
{
    return {item->data(0, KIND_ROLE).toString(), item->data(0, VALUE_ROLE)};
}

Selection pair_of(const QListWidgetItem* item)
{
    return {item->data(KIND_ROLE).toString(), item->data(VALUE_ROLE)};
}

// Favourites count as local here, because both sections get their values through the same loader.
bool is_local_marker(const QString& marker)
{
    return marker == LOCAL_MARKER || marker == FAV_MARKER;
}

bool is_category_marker(const QString& marker)
{
    // Device markers vary behind a common prefix, so they are recognised by it and not by
    // equality.
    return is_local_marker(marker) || marker.startsWith(REMOTE_MARKER_PREFIX);
}

bool is_category_row(const QTreeWidgetItem* item)
{
    return has_data(item) && is_category_marker(item->data(0, KIND_ROLE).toString());
}

bool is_panel_row(const QTreeWidgetItem* item)
{
    return item && item->data(0, PANEL_ROW_ROLE).toBool();
}

// Unlike is_panel_row this does not accept null.
bool is_closing(const QTreeWidgetItem* panel_row)
{
    return panel_row->data(0, CLOSING_ROLE).toBool();
}

QString marker_of(const QTreeWidgetItem* category_row)
{
    return category_row->data(0, KIND_ROLE).toString();
}

QString field_of(const QTreeWidgetItem* category_row)
{
    return category_row->data(0, VALUE_ROLE).toString();
}

// Under Favourites "genre" becomes the prefix followed by "genre", and any other marker leaves it
// plain. Sidebar strips the same prefix again when it looks for a vanished value, so the two must
// change together.
QString value_kind(const QString& marker, const QString& field)
{
    return marker == FAV_MARKER ? FAV_KIND_PREFIX + field : field;
}

// ---- Finding rows ----------------------------------------------------------------------------

QTreeWidgetItem* find_category_row(QTreeWidget* tree, const QString& marker, const QString& field)
{
    // The iterator also visits rows inside collapsed sections, so a category is found whether or
    // not it can be seen.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (is_category_row(*it) && marker_of(*it) == marker && field_of(*it) == field)
            return *it;
    return nullptr;
}

QTreeWidgetItem* panel_row(const QTreeWidgetItem* category_row)
{
    // Null is accepted so that the result of a failed find_category_row can be passed straight on.
    if (!category_row)
        return nullptr;
    for (int i = 0; i < category_row->childCount(); ++i)
        if (is_panel_row(category_row->child(i)))
            return category_row->child(i);
    return nullptr;
}

CategoryPanel* panel_in(const QTreeWidget* tree, QTreeWidgetItem* panel_row)
{
    // Null comes back for a missing row, for a row without a widget and for a widget of another
    // class, so one test at the caller covers all three.
    return panel_row ? qobject_cast<CategoryPanel*>(tree->itemWidget(panel_row, 0)) : nullptr;
}

HeaderRow* header_row(const QTreeWidget* tree, QTreeWidgetItem* item)
{
    return item ? qobject_cast<HeaderRow*>(tree->itemWidget(item, 0)) : nullptr;
}

std::optional<QString> playlist_name(QTreeWidget* tree, qint64 playlist_id)
{
    // The kind has to match as well, since toLongLong() turns text that is no number into 0. The
    // name is the one shown since the last rebuild, not a fresh read from the store.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, KIND_ROLE).toString() == PLAYLIST_KIND &&
            (*it)->data(0, VALUE_ROLE).toLongLong() == playlist_id)
            return (*it)->text(0);
    return std::nullopt;
}

} // namespace sidebar_tree
