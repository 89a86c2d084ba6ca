// Building the sidebar's tree: the section and category header rows, the plain rows, the value
// rows of the category panels, and the (kind, value) pair each of them carries. Also the names
// of that vocabulary (section markers, kinds, categories) that the window and the views share.
//
// Every row that can be chosen carries its kind in KIND_ROLE and its value in VALUE_ROLE; a
// category header row carries its section's marker as the kind and the store field as the value.
// The row that holds an open category panel is a child of its category row with PANEL_ROW_ROLE.
// Nothing here keeps state: the Sidebar composes these functions with the panel accordion, the
// playlist actions and the device sections.
#pragma once

#include "ui/sidebar/az_index_bar.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <utility>

namespace database {
struct CategoryValue;
}

class CategoryPanel;
class HeaderRow;
class QListWidgetItem;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace sidebar {

inline const QString LEVEL_BG = QStringLiteral("#1e1e1e");

// Section markers: the kind carried by each section's category header rows.
inline const QString LOCAL_MARKER = QStringLiteral("__category__");
inline const QString FAV_MARKER = QStringLiteral("__fav_category__");
inline const QString REMOTE_MARKER_PREFIX = QStringLiteral("__remote_category__");

// Kinds of the selection payloads (the value kinds of category lists are the store's fields,
// "artist", "album", "genre", "year", with FAV_KIND_PREFIX in Favourites).
inline const QString LIBRARY_KIND = QStringLiteral("library");
inline const QString RECENT_ADDED_KIND = QStringLiteral("recent_added");
inline const QString RECENT_PLAYED_KIND = QStringLiteral("recent_played");
inline const QString FAVOURITES_KIND = QStringLiteral("favourites");
inline const QString PLAYLIST_KIND = QStringLiteral("playlist");
inline const QString REMOTE_DEVICE_KIND = QStringLiteral("remote_device");
inline const QString FAV_KIND_PREFIX = QStringLiteral("fav_");

struct Category {
    QString label;
    QString field;
};
// "Artist", "Album", "Genre", "Year" with their store fields, in tree order.
const QList<Category>& CATEGORIES();

// The (kind, value) pair that selectionChanged and playRequested carry.
using Selection = std::pair<QString, QVariant>;

// The value of a REMOTE_DEVICE_KIND entry: a paired device, and for a value of one of its
// category lists the field and that value (both empty for the device's "All").
// The RemoteView field of a device's playlist, whose value is the playlist's id on the device.
inline const QString REMOTE_PLAYLIST_FIELD = QStringLiteral("playlist");
inline const QString REMOTE_PLAYLIST_PREFIX = QStringLiteral("♫ ");

struct RemoteView {
    QString peer_uuid;
    QString field;
    QString value;

    bool has_category() const { return !field.isEmpty() && !is_playlist(); }
    bool is_playlist() const { return field == REMOTE_PLAYLIST_FIELD; }
    friend bool operator==(const RemoteView&, const RemoteView&) = default;
};

QVariant remote_view_value(const RemoteView& view);
// The device view a REMOTE_DEVICE_KIND value names; absent for any other value.
std::optional<RemoteView> remote_view_of(const QVariant& value);

} // namespace sidebar

Q_DECLARE_METATYPE(sidebar::RemoteView)

namespace sidebar_tree {

// Data of tree items and list rows. An item carries data when its kind is set.
enum Role {
    KIND_ROLE = Qt::UserRole,
    VALUE_ROLE,
    PANEL_ROW_ROLE, // the child row that holds a category panel
    CLOSING_ROLE,   // that panel is animating to height 0 and will be removed
};

// What a left click on a category header row does.
using ToggleCategory = std::function<void(QTreeWidgetItem* category_row)>;

// The empty tree, styled, with the header rows' gestures in place of its own.
QTreeWidget* make_tree(QWidget* parent);

// ---- Sections, in tree order ---------------------------------------------------------------
// Each adds a section root with its rows at the end of the tree. The roots' header rows expand
// and collapse them.

// "📚 Local": All, Recently Added, Recently Played and the four categories. Gives the "All" row.
QTreeWidgetItem* add_local_section(QTreeWidget* tree, const ToggleCategory& toggle);
// "★ Favourites": All and the four categories. Gives the root.
QTreeWidgetItem* add_favourites_section(QTreeWidget* tree, const ToggleCategory& toggle);
// "Playlists": one row per stored playlist, by the store's order. Gives the row of the playlist
// `select_playlist_id`, or null when none is given or found.
QTreeWidgetItem* add_playlists_section(QTreeWidget* tree, std::optional<qint64> select_playlist_id);

// The parts sections are made of (device sections use them too).
QTreeWidgetItem* add_section_root(QTreeWidget* tree);
QTreeWidgetItem* add_plain_row(QTreeWidgetItem* parent, const QString& text, const QString& kind,
                               const QVariant& value);
// The four category header rows under `root`, carrying `marker` and their fields.
void add_category_rows(QTreeWidget* tree, QTreeWidgetItem* root, const QString& marker,
                       const ToggleCategory& toggle);
// Gives a section root its bold header row, expanded when it has rows under it.
void finish_section_root(QTreeWidget* tree, QTreeWidgetItem* root, const QString& text);

// ---- Value lists -----------------------------------------------------------------------------

// What choosing a value row selects for a value.
using ValuePayload = std::function<sidebar::Selection(const QString& value)>;

// One row of a category list: the value (which also places it on the A–Z rail), a detail shown
// after it (an album's artist; may be empty), its track count and what choosing it selects.
struct ValueRow {
    QString value;
    QString detail;
    qint64 count = 0;
    sidebar::Selection selection;
};

// The rows of a category list, in the given order, with the texts they show and their A–Z rail
// letters. Made without widgets, so that it can be made on a worker thread.
struct ValueList {
    QList<ValueRow> rows;
    QStringList shown;
    LetterIndex letters;
};

ValueList make_value_list(QList<ValueRow> rows);
// A Local or Favourites list from the store's values: "Value (count)" rows carrying
// (value_kind, value), albums as "Album — Artist (count)" carrying a database::ArtistAlbum.
ValueList local_value_list(const QString& marker, const QString& field,
                           const QList<database::CategoryValue>& values);

// Replaces a panel's rows with these, shown as "Value (count)" or "Value — Detail (count)", and
// sets up the A–Z rail. Signals of the list are blocked meanwhile, and no row is made current.
void fill_rows(CategoryPanel* panel, const QString& field, const ValueList& list);
// The same for plain values, each row carrying `payload(value)`.
void fill_value_rows(CategoryPanel* panel, const QString& field,
                     const QList<std::pair<QString, qint64>>& values, const ValuePayload& payload);
// fill_rows in steps, for a long list filled a part at a time: the rows go, the rows
// [from, to) of `list` are added after those already there, and the rail is set up for the list
// (none for years; shown from AZ_INDEX_MIN_ITEMS rows on).
void clear_rows(CategoryPanel* panel);
void append_rows(CategoryPanel* panel, const ValueList& list, qsizetype from, qsizetype to);
void set_up_rail(CategoryPanel* panel, const QString& field, const ValueList& list);

// ---- Reading rows ----------------------------------------------------------------------------

bool has_data(const QTreeWidgetItem* item);
bool has_data(const QListWidgetItem* item);
// The (kind, value) pair an item carries.
sidebar::Selection pair_of(const QTreeWidgetItem* item);
sidebar::Selection pair_of(const QListWidgetItem* item);
bool is_local_marker(const QString& marker);
bool is_category_marker(const QString& marker);
bool is_category_row(const QTreeWidgetItem* item);
bool is_panel_row(const QTreeWidgetItem* item);
bool is_closing(const QTreeWidgetItem* panel_row);
QString marker_of(const QTreeWidgetItem* category_row);
QString field_of(const QTreeWidgetItem* category_row);
// The kind of a local value row: the field, or "fav_" + field in Favourites.
QString value_kind(const QString& marker, const QString& field);

// ---- Finding rows ----------------------------------------------------------------------------

QTreeWidgetItem* find_category_row(QTreeWidget* tree, const QString& marker, const QString& field);
// The panel row under a category row, whatever its state; else null.
QTreeWidgetItem* panel_row(const QTreeWidgetItem* category_row);
// The panel a panel row holds; null for a null row.
CategoryPanel* panel_in(const QTreeWidget* tree, QTreeWidgetItem* panel_row);
HeaderRow* header_row(const QTreeWidget* tree, QTreeWidgetItem* item);
// The name a playlist row shows, or absent when the tree has no row for it.
std::optional<QString> playlist_name(QTreeWidget* tree, qint64 playlist_id);

} // namespace sidebar_tree
