#include "ui/sidebar/sidebar.h"

#include "library/media/track_actions.h"
#include "library/store/database.h"
#include "ui/controls/plain_message_box.h"
#include "ui/sidebar/category_panel.h"
#include "ui/sidebar/header_row.h"

#include <QInputDialog>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

Q_LOGGING_CATEGORY(lc_sidebar, "orvella.sidebar")

namespace sidebar {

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

SidebarPrompts SidebarPrompts::interactive()
{
    SidebarPrompts prompts;
    prompts.get_text = [](QWidget* parent, const QString& title, const QString& label,
                          const QString& text) -> std::optional<QString> {
        bool accepted = false;
        const QString answer =
            QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &accepted);
        return accepted ? std::optional<QString>(answer) : std::nullopt;
    };
    // Playlist names in the texts are shown as plain text.
    prompts.ask_yes_no = [](QWidget* parent, const QString& title, const QString& text) {
        return plain_message_box::show(parent, QMessageBox::Question, title, text,
                                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    prompts.warn = [](QWidget* parent, const QString& title, const QString& text) {
        plain_message_box::warning(parent, title, text);
    };
    prompts.exec_menu = [](QMenu& menu, const QPoint& global_pos) { return menu.exec(global_pos); };
    return prompts;
}

} // namespace sidebar

using namespace sidebar;

namespace {

// Data of tree items and list rows. An item carries data when its kind is set.
enum Role {
    KIND_ROLE = Qt::UserRole,
    VALUE_ROLE,
    PANEL_ROW_ROLE, // the child row that holds a category panel
    CLOSING_ROLE,   // that panel is animating to height 0 and will be removed
};

const QString LOCAL_ROOT_TEXT = QStringLiteral("📚 Local");
const QString FAVOURITES_ROOT_TEXT = QStringLiteral("★ Favourites");
const QString PLAYLISTS_ROOT_TEXT = QStringLiteral("Playlists");
const QString ALL_TEXT = QStringLiteral("All");
const QString YEAR_FIELD = QStringLiteral("year");

const QString TREE_STYLE = QStringLiteral(
    "QTreeWidget { background-color: #181818; color: #ccc; font-size: 12px; border: none; }"
    "QTreeWidget::item { padding: 4px; }"
    "QTreeWidget::item:selected { background-color: #0058a7; color: white; }"
    "QTreeWidget::branch { image: none; border-image: none; }");

bool has_data(const QTreeWidgetItem* item)
{
    return item && item->data(0, KIND_ROLE).isValid();
}

bool has_data(const QListWidgetItem* item)
{
    return item && item->data(KIND_ROLE).isValid();
}

bool is_local_marker(const QString& marker)
{
    return marker == LOCAL_MARKER || marker == FAV_MARKER;
}

bool is_category_marker(const QString& marker)
{
    return is_local_marker(marker) || marker.startsWith(REMOTE_MARKER_PREFIX);
}

bool is_category_row(const QTreeWidgetItem* item)
{
    return has_data(item) && is_category_marker(item->data(0, KIND_ROLE).toString());
}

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

// The kind of a local value row: the field, or "fav_" + field in Favourites.
QString value_kind(const QString& marker, const QString& field)
{
    return marker == FAV_MARKER ? FAV_KIND_PREFIX + field : field;
}

} // namespace

Sidebar::Sidebar(QWidget* parent, SidebarPrompts prompts)
    : QWidget(parent)
    , _prompts(std::move(prompts))
{
    setMinimumWidth(MIN_WIDTH);
    setMaximumWidth(MAX_WIDTH);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _tree = new QTreeWidget(this);
    _tree->setColumnCount(1);
    _tree->setHeaderHidden(true);
    _tree->setIndentation(0);
    _tree->setRootIsDecorated(false);
    _tree->setUniformRowHeights(false);
    // Header rows expand and collapse their items; the tree's own gestures would bypass them.
    _tree->setItemsExpandable(false);
    _tree->setExpandsOnDoubleClick(false);
    _tree->setFrameShape(QFrame::NoFrame);
    _tree->setContextMenuPolicy(Qt::CustomContextMenu);
    _tree->setStyleSheet(TREE_STYLE);

    connect(_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { _on_tree_current_changed(current); });
    connect(_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (HeaderRow* header = header_row(item))
            header->set_expanded(true);
    });
    connect(_tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (HeaderRow* header = header_row(item))
            header->set_expanded(false);
    });
    connect(_tree, &QTreeWidget::customContextMenuRequested, this, &Sidebar::_on_context_menu);

    _new_playlist_button = new QPushButton(QStringLiteral("+ New Playlist"), this);
    connect(_new_playlist_button, &QPushButton::clicked, this, &Sidebar::new_playlist);

    layout->addWidget(_tree, 1);
    layout->addWidget(_new_playlist_button);

    refresh();
}

Sidebar::~Sidebar()
{
    _stop_all_animations();
}

// ---- Building the tree -----------------------------------------------------------------------

void Sidebar::refresh(std::optional<qint64> select_playlist_id)
{
    _stop_all_animations();
    QTreeWidgetItem* selected = nullptr;
    {
        const QSignalBlocker blocker(_tree);
        _tree->clear();
        _local_root = _favourites_root = _local_all = nullptr;
        _build_local_section();
        _add_device_sections();
        _build_favourites_section();
        _build_playlists_section(select_playlist_id, &selected);
        // Whatever the view made current while rows were added, the selection below must be a
        // change, so that it is always announced.
        _tree->setCurrentItem(nullptr);
    }
    _selected = {};
    _tree->setCurrentItem(selected ? selected : _local_all);
}

QTreeWidgetItem* Sidebar::_add_section_root()
{
    return new QTreeWidgetItem(_tree);
}

QTreeWidgetItem* Sidebar::_add_plain_row(QTreeWidgetItem* parent, const QString& text,
                                         const QString& kind, const QVariant& value)
{
    auto* row = new QTreeWidgetItem(parent);
    row->setText(0, text);
    row->setData(0, KIND_ROLE, kind);
    row->setData(0, VALUE_ROLE, value);
    return row;
}

void Sidebar::_add_category_rows(QTreeWidgetItem* root, const QString& marker)
{
    for (const Category& category : CATEGORIES()) {
        auto* row = new QTreeWidgetItem(root);
        row->setData(0, KIND_ROLE, marker);
        row->setData(0, VALUE_ROLE, category.field);
        auto* header = new HeaderRow(
            category.label, false, [this, row] { toggle_category(row); }, LEVEL_BG);
        _tree->setItemWidget(row, 0, header);
    }
}

namespace {

// Gives a section root its bold header row, expanded when it has rows under it.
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
        header->set_expanded(true);
    }
}

} // namespace

void Sidebar::_build_local_section()
{
    _local_root = _add_section_root();
    _local_all = _add_plain_row(_local_root, ALL_TEXT, LIBRARY_KIND, QVariant());
    _add_plain_row(_local_root, QStringLiteral("Recently Added"), RECENT_ADDED_KIND, QVariant());
    _add_plain_row(_local_root, QStringLiteral("Recently Played"), RECENT_PLAYED_KIND, QVariant());
    _add_category_rows(_local_root, LOCAL_MARKER);
    finish_section_root(_tree, _local_root, LOCAL_ROOT_TEXT);
}

void Sidebar::_add_device_sections()
{
    // Paired devices get one section each here, between Local and Favourites. Their category
    // rows carry REMOTE_MARKER_PREFIX + peer UUID; their panels are filled from the device's
    // own answer (see _fill_panel and set_search_filter) rather than from the store.
}

void Sidebar::_build_favourites_section()
{
    _favourites_root = _add_section_root();
    _add_plain_row(_favourites_root, ALL_TEXT, FAVOURITES_KIND, QVariant());
    _add_category_rows(_favourites_root, FAV_MARKER);
    finish_section_root(_tree, _favourites_root, FAVOURITES_ROOT_TEXT);
}

void Sidebar::_build_playlists_section(std::optional<qint64> select_playlist_id,
                                       QTreeWidgetItem** selected)
{
    QTreeWidgetItem* root = _add_section_root();
    QList<std::pair<qint64, QString>> playlists;
    try {
        playlists = database::list_playlists();
    } catch (const std::exception& error) {
        qCWarning(lc_sidebar) << "Could not read the playlists:" << error.what();
    }
    for (const auto& [id, name] : playlists) {
        QTreeWidgetItem* row = _add_plain_row(root, name, PLAYLIST_KIND, QVariant(id));
        if (select_playlist_id && *select_playlist_id == id)
            *selected = row;
    }
    finish_section_root(_tree, root, PLAYLISTS_ROOT_TEXT);
}

// ---- Category panels -------------------------------------------------------------------------

void Sidebar::toggle_category(QTreeWidgetItem* category_row)
{
    if (!is_category_row(category_row))
        return;
    QTreeWidgetItem* existing = panel_row(category_row);
    if (existing && !is_closing(existing)) {
        _close_category(category_row);
        return;
    }
    _close_siblings(category_row);
    if (existing)
        _reopen_category(category_row, existing);
    else
        _open_category(category_row);
}

void Sidebar::_close_siblings(QTreeWidgetItem* category_row)
{
    QTreeWidgetItem* parent = category_row->parent();
    if (!parent)
        return;
    const QString marker = marker_of(category_row);
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* sibling = parent->child(i);
        if (sibling == category_row || !has_data(sibling) || marker_of(sibling) != marker)
            continue;
        QTreeWidgetItem* sibling_panel = panel_row(sibling);
        if (sibling_panel && !is_closing(sibling_panel))
            _close_category(sibling);
    }
}

void Sidebar::_open_category(QTreeWidgetItem* category_row)
{
    auto* panel = new CategoryPanel();
    panel->setMaximumHeight(0);
    connect(panel->list(), &QListWidget::currentRowChanged, this,
            [this, panel](int row) { _on_value_row_changed(panel, row); });
    connect(panel->list(), &QListWidget::itemDoubleClicked, this,
            [this, panel](QListWidgetItem* item) {
                _on_value_double_clicked(panel, panel->list()->row(item));
            });
    _fill_panel(panel, marker_of(category_row), field_of(category_row));

    auto* row = new QTreeWidgetItem(category_row);
    row->setFlags(Qt::NoItemFlags);
    row->setData(0, PANEL_ROW_ROLE, true);
    _tree->setItemWidget(row, 0, panel);
    category_row->setExpanded(true);

    _animate_panel(panel, target_panel_height());
}

void Sidebar::_reopen_category(QTreeWidgetItem* category_row, QTreeWidgetItem* row)
{
    row->setData(0, CLOSING_ROLE, false);
    if (HeaderRow* header = header_row(category_row))
        header->set_expanded(true);
    auto* panel = qobject_cast<CategoryPanel*>(_tree->itemWidget(row, 0));
    if (!panel)
        return;
    // Closing panels are skipped by search changes and refreshes, so bring this one up to date.
    _fill_panel(panel, marker_of(category_row), field_of(category_row));
    _animate_panel(panel, target_panel_height());
}

void Sidebar::_close_category(QTreeWidgetItem* category_row)
{
    QTreeWidgetItem* row = panel_row(category_row);
    if (!row)
        return;
    if (HeaderRow* header = header_row(category_row))
        header->set_expanded(false);
    auto* panel = qobject_cast<CategoryPanel*>(_tree->itemWidget(row, 0));
    auto remove_row = [category_row, row] {
        delete row;
        category_row->setExpanded(false);
    };
    if (!panel) {
        remove_row();
        return;
    }
    row->setData(0, CLOSING_ROLE, true);
    _animate_panel(panel, 0, remove_row);
}

void Sidebar::_fill_panel(CategoryPanel* panel, const QString& marker, const QString& field)
{
    if (is_local_marker(marker))
        _fill_local_panel(panel, marker, field);
    // A device's panel is filled when the device answers its request, which the device sections
    // send.
}

void Sidebar::_fill_local_panel(CategoryPanel* panel, const QString& marker, const QString& field)
{
    const QString kind = value_kind(marker, field);
    QList<database::CategoryValue> values;
    try {
        values = database::get_distinct_values(field, marker == FAV_MARKER, _search_filter);
    } catch (const std::exception& error) {
        qCWarning(lc_sidebar) << "Could not read the" << field << "values:" << error.what();
    }

    QListWidget* list = panel->list();
    const QSignalBlocker blocker(list);
    list->setUpdatesEnabled(false);
    list->clear();
    QStringList texts;
    texts.reserve(values.size());
    for (const database::CategoryValue& value : values)
        texts.append(value.value);
    for (const database::CategoryValue& value : values) {
        auto* item = new QListWidgetItem(
            QStringLiteral("%1 (%2)").arg(value.value, QString::number(value.count)));
        item->setData(KIND_ROLE, kind);
        item->setData(VALUE_ROLE, value.value);
        list->addItem(item);
    }
    list->setUpdatesEnabled(true);

    if (field == YEAR_FIELD) {
        panel->set_index_visible(false);
    } else {
        panel->rail()->set_available_letters(az_index::build_letter_index(texts));
        panel->set_index_visible(list->count() >= az_index::AZ_INDEX_MIN_ITEMS);
    }
    _restore_value_row(panel);
}

void Sidebar::_animate_panel(CategoryPanel* panel, int target, FinishAction on_finished)
{
    if (QPointer<QVariantAnimation> running = _animations.take(panel)) {
        // Its finishing action never runs.
        running->disconnect();
        running->stop();
        running->deleteLater();
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(PANEL_ANIM_MS);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(panel->maximumHeight());
    animation->setEndValue(target);

    const QPointer<CategoryPanel> guard(panel);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, guard](const QVariant& h) {
        if (!guard)
            return;
        guard->setFixedHeight(h.toInt());
        _tree->doItemsLayout();
    });
    connect(animation, &QAbstractAnimation::finished, this,
            [this, panel, animation, on_finished = std::move(on_finished)] {
                if (_animations.value(panel) == animation)
                    _animations.remove(panel);
                animation->deleteLater();
                if (on_finished)
                    on_finished();
            });
    _animations.insert(panel, animation);
    animation->start();
}

void Sidebar::_stop_all_animations()
{
    const auto animations = _animations;
    _animations.clear();
    for (const QPointer<QVariantAnimation>& animation : animations) {
        if (!animation)
            continue;
        animation->disconnect();
        animation->stop();
        animation->deleteLater();
    }
}

int Sidebar::target_panel_height() const
{
    int row_height = _tree->sizeHintForRow(0);
    if (row_height <= 0)
        row_height = FALLBACK_ROW_HEIGHT;
    int visible_rows = 0;
    for (int i = 0; i < _tree->topLevelItemCount(); ++i)
        visible_rows += _visible_row_count(_tree->topLevelItem(i));
    return std::max(row_height, _tree->viewport()->height() - (visible_rows - 1) * row_height);
}

int Sidebar::_visible_row_count(const QTreeWidgetItem* item) const
{
    // A closing panel is on its way out; the room it frees belongs to the panel that opens.
    if (item->data(0, PANEL_ROW_ROLE).toBool() && is_closing(item))
        return 0;
    int count = 1;
    if (item->isExpanded())
        for (int i = 0; i < item->childCount(); ++i)
            count += _visible_row_count(item->child(i));
    return count;
}

void Sidebar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QList<QTreeWidgetItem*> rows = _open_category_rows();
    if (rows.isEmpty())
        return;
    const int target = target_panel_height();
    for (QTreeWidgetItem* row : rows) {
        auto* panel = qobject_cast<CategoryPanel*>(_tree->itemWidget(panel_row(row), 0));
        if (!panel)
            continue;
        // An opening animation would carry on towards the old height.
        if (QPointer<QVariantAnimation> running = _animations.take(panel)) {
            running->disconnect();
            running->stop();
            running->deleteLater();
        }
        panel->setFixedHeight(target);
    }
    _tree->doItemsLayout();
}

QList<QTreeWidgetItem*> Sidebar::_open_category_rows() const
{
    QList<QTreeWidgetItem*> rows;
    for (QTreeWidgetItemIterator it(_tree); *it; ++it) {
        if (!is_category_row(*it))
            continue;
        const QTreeWidgetItem* row = panel_row(*it);
        if (row && !is_closing(row))
            rows.append(*it);
    }
    return rows;
}

// ---- Lookups ---------------------------------------------------------------------------------

QTreeWidgetItem* Sidebar::category_row(const QString& marker, const QString& field) const
{
    for (QTreeWidgetItemIterator it(_tree); *it; ++it)
        if (is_category_row(*it) && marker_of(*it) == marker && field_of(*it) == field)
            return *it;
    return nullptr;
}

QTreeWidgetItem* Sidebar::panel_row(QTreeWidgetItem* category_row) const
{
    if (!category_row)
        return nullptr;
    for (int i = 0; i < category_row->childCount(); ++i)
        if (category_row->child(i)->data(0, PANEL_ROW_ROLE).toBool())
            return category_row->child(i);
    return nullptr;
}

CategoryPanel* Sidebar::open_panel(const QString& marker, const QString& field) const
{
    QTreeWidgetItem* row = panel_row(category_row(marker, field));
    if (!row || is_closing(row))
        return nullptr;
    return qobject_cast<CategoryPanel*>(_tree->itemWidget(row, 0));
}

HeaderRow* Sidebar::header_row(QTreeWidgetItem* item) const
{
    return item ? qobject_cast<HeaderRow*>(_tree->itemWidget(item, 0)) : nullptr;
}

// ---- Selection -------------------------------------------------------------------------------

void Sidebar::_on_tree_current_changed(QTreeWidgetItem* current)
{
    if (!has_data(current))
        return;
    _clear_value_rows(nullptr);
    _emit_selection(current->data(0, KIND_ROLE).toString(), current->data(0, VALUE_ROLE));
}

void Sidebar::_on_value_row_changed(CategoryPanel* panel, int row)
{
    const QListWidgetItem* item = panel->list()->item(row);
    if (!has_data(item))
        return;
    // Only one entry is chosen at a time, so choosing any other entry afterwards (the same
    // tree row included) is a change that gets announced.
    {
        const QSignalBlocker blocker(_tree);
        _tree->setCurrentItem(nullptr);
    }
    _clear_value_rows(panel);
    _emit_selection(item->data(KIND_ROLE).toString(), item->data(VALUE_ROLE));
}

void Sidebar::_on_value_double_clicked(CategoryPanel* panel, int row)
{
    const QListWidgetItem* item = panel->list()->item(row);
    if (has_data(item))
        emit playRequested(item->data(KIND_ROLE).toString(), item->data(VALUE_ROLE));
}

void Sidebar::_emit_selection(const QString& kind, const QVariant& value)
{
    _selected = {kind, value};
    emit selectionChanged(kind, value);
}

void Sidebar::_clear_value_rows(const CategoryPanel* except)
{
    for (QTreeWidgetItemIterator it(_tree); *it; ++it) {
        if (!(*it)->data(0, PANEL_ROW_ROLE).toBool())
            continue;
        auto* panel = qobject_cast<CategoryPanel*>(_tree->itemWidget(*it, 0));
        if (!panel || panel == except)
            continue;
        const QSignalBlocker blocker(panel->list());
        panel->list()->setCurrentRow(-1);
    }
}

void Sidebar::_restore_value_row(CategoryPanel* panel)
{
    QListWidget* list = panel->list();
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        if (item->data(KIND_ROLE).toString() == _selected.first &&
            item->data(VALUE_ROLE) == _selected.second) {
            const QSignalBlocker blocker(list);
            list->setCurrentRow(row);
            return;
        }
    }
}

Selection Sidebar::current_selection() const
{
    const QTreeWidgetItem* current = _tree->currentItem();
    if (has_data(current))
        return {current->data(0, KIND_ROLE).toString(), current->data(0, VALUE_ROLE)};
    for (QTreeWidgetItemIterator it(_tree); *it; ++it) {
        if (!(*it)->data(0, PANEL_ROW_ROLE).toBool())
            continue;
        const auto* panel = qobject_cast<CategoryPanel*>(_tree->itemWidget(*it, 0));
        const QListWidgetItem* item = panel ? panel->list()->currentItem() : nullptr;
        if (has_data(item))
            return {item->data(KIND_ROLE).toString(), item->data(VALUE_ROLE)};
    }
    return {LIBRARY_KIND, QVariant()};
}

// ---- Search filter and refresh ---------------------------------------------------------------

void Sidebar::set_search_filter(const QString& text)
{
    if (text == _search_filter)
        return;
    _search_filter = text;
    for (QTreeWidgetItem* row : _open_category_rows()) {
        auto* panel = qobject_cast<CategoryPanel*>(_tree->itemWidget(panel_row(row), 0));
        if (panel)
            _fill_panel(panel, marker_of(row), field_of(row));
    }
}

void Sidebar::refresh_categories()
{
    for (QTreeWidgetItem* row : _open_category_rows()) {
        if (!is_local_marker(marker_of(row)))
            continue;
        if (auto* panel = qobject_cast<CategoryPanel*>(_tree->itemWidget(panel_row(row), 0)))
            _fill_local_panel(panel, marker_of(row), field_of(row));
    }
    _fall_back_if_selection_vanished();
}

void Sidebar::_fall_back_if_selection_vanished()
{
    // Only a category value chosen in a Local or Favourites list can vanish, and only an open
    // list of its kind can tell; a closed one is left alone rather than guessed at.
    const bool favourite = _selected.first.startsWith(FAV_KIND_PREFIX);
    const QString field = favourite ? _selected.first.mid(FAV_KIND_PREFIX.size()) : _selected.first;
    const bool is_category_value = std::any_of(CATEGORIES().begin(), CATEGORIES().end(),
                                               [&](const Category& c) { return c.field == field; });
    if (!is_category_value)
        return;
    const CategoryPanel* panel = open_panel(favourite ? FAV_MARKER : LOCAL_MARKER, field);
    if (!panel)
        return;
    const QListWidget* list = panel->list();
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->data(VALUE_ROLE) == _selected.second)
            return;
    _tree->setCurrentItem(_local_all);
}

// ---- Playlists -------------------------------------------------------------------------------

void Sidebar::_on_context_menu(const QPoint& pos)
{
    const QTreeWidgetItem* item = _tree->itemAt(pos);
    if (!has_data(item) || item->data(0, KIND_ROLE).toString() != PLAYLIST_KIND)
        return;
    const qint64 playlist_id = item->data(0, VALUE_ROLE).toLongLong();

    QMenu menu(this);
    QAction* rename = menu.addAction(QStringLiteral("Rename"));
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    QAction* chosen = _prompts.exec_menu(menu, _tree->viewport()->mapToGlobal(pos));
    if (chosen == rename)
        rename_playlist(playlist_id);
    else if (chosen == remove)
        delete_playlist(playlist_id);
}

namespace {

std::optional<QString> playlist_name(QTreeWidget* tree, qint64 playlist_id)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, KIND_ROLE).toString() == PLAYLIST_KIND &&
            (*it)->data(0, VALUE_ROLE).toLongLong() == playlist_id)
            return (*it)->text(0);
    return std::nullopt;
}

} // namespace

void Sidebar::new_playlist()
{
    const std::optional<QString> name = _prompts.get_text(
        this, QStringLiteral("New Playlist"), QStringLiteral("Playlist name:"), QString());
    if (!name || name->trimmed().isEmpty())
        return;
    qint64 playlist_id = 0;
    try {
        playlist_id = track_actions::create_playlist_from(name->trimmed(), {});
    } catch (const std::exception& error) {
        _show_error(QStringLiteral("New Playlist"), QStringLiteral("create the playlist"), error);
        return;
    }
    refresh(playlist_id);
}

void Sidebar::rename_playlist(qint64 playlist_id)
{
    const std::optional<QString> current = playlist_name(_tree, playlist_id);
    if (!current)
        return;
    const std::optional<QString> name = _prompts.get_text(
        this, QStringLiteral("Rename Playlist"), QStringLiteral("New name:"), current->trimmed());
    if (!name || name->trimmed().isEmpty())
        return;
    try {
        database::rename_playlist(playlist_id, name->trimmed());
    } catch (const std::exception& error) {
        // Most likely another playlist already has that name; nothing has changed.
        _show_error(QStringLiteral("Rename Playlist"), QStringLiteral("rename the playlist"),
                    error);
        return;
    }
    refresh(playlist_id);
}

void Sidebar::delete_playlist(qint64 playlist_id)
{
    const std::optional<QString> name = playlist_name(_tree, playlist_id);
    if (!name)
        return;
    if (!_prompts.ask_yes_no(this, QStringLiteral("Delete Playlist"),
                             QStringLiteral("Delete playlist '%1'?").arg(*name)))
        return;
    try {
        database::delete_playlist(playlist_id);
    } catch (const std::exception& error) {
        _show_error(QStringLiteral("Delete Playlist"), QStringLiteral("delete the playlist"),
                    error);
        return;
    }
    refresh();
}

void Sidebar::_show_error(const QString& title, const QString& action, const std::exception& error)
{
    _prompts.warn(this, title,
                  QStringLiteral("Could not %1: %2").arg(action, QString::fromUtf8(error.what())));
}
