// The left-hand navigation panel of the main window: a tree with the local library, the paired
// devices, the favourites and the playlists, and a "+ New Playlist" button below it. Choosing an
// entry emits selectionChanged(kind, value), which the window turns into a view of the track
// table; double-clicking a category value emits playRequested. The Artist, Album, Genre and Year
// rows open in place as animated, independently scrolling value lists with an A–Z rail (one per
// section at a time), so the tree itself never grows by thousands of rows.
//
// The sidebar lives on the GUI thread and reads the store directly: the value lists, the
// playlists and the playlist edits are short queries.
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class CategoryPanel;
class HeaderRow;
class QAction;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVariantAnimation;

namespace sidebar {

inline constexpr int PANEL_ANIM_MS = 260;
inline const QString LEVEL_BG = QStringLiteral("#1e1e1e");
inline constexpr int FALLBACK_ROW_HEIGHT = 24;
inline constexpr int MIN_WIDTH = 160;
inline constexpr int MAX_WIDTH = 300;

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

// The sidebar's modal questions, replaceable so that tests never block on a dialog or a menu.
struct SidebarPrompts {
    // A line of text, or absent when the prompt is cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& title,
                                         const QString& label, const QString& text)>
        get_text;
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes_no;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;
    // Shows the menu and gives the chosen action, or none.
    std::function<QAction*(QMenu& menu, const QPoint& global_pos)> exec_menu;

    static SidebarPrompts interactive();
};

} // namespace sidebar

class Sidebar : public QWidget {
    Q_OBJECT

public:
    explicit Sidebar(QWidget* parent = nullptr,
                     sidebar::SidebarPrompts prompts = sidebar::SidebarPrompts::interactive());
    ~Sidebar() override;

    // Rebuilds the whole tree, closing every category panel, and makes the playlist with that id
    // current (Local "All" when none is given or found); this always emits selectionChanged.
    void refresh(std::optional<qint64> select_playlist_id = std::nullopt);
    // Narrows the open category lists to values containing `text`; the same text again does
    // nothing.
    void set_search_filter(const QString& text);
    QString search_filter() const { return _search_filter; }
    // Refills the open Local and Favourites lists from the store (after a rescan or a bulk edit).
    void refresh_categories();
    // The chosen entry: the current tree item's pair, else the chosen category value, else
    // ("library", absent).
    sidebar::Selection current_selection() const;

    // Playlist actions behind "+ New Playlist" and the playlist rows' "Rename" and "Delete".
    void new_playlist();
    void rename_playlist(qint64 playlist_id);
    void delete_playlist(qint64 playlist_id);

    void set_prompts(sidebar::SidebarPrompts prompts) { _prompts = std::move(prompts); }

    // Opens or closes a category header row's panel, as a left click on it does.
    void toggle_category(QTreeWidgetItem* category_row);
    // Height an open panel takes: the room the other visible rows leave, at least one row.
    int target_panel_height() const;

    QTreeWidget* tree() const { return _tree; }
    QPushButton* new_playlist_button() const { return _new_playlist_button; }
    QTreeWidgetItem* category_row(const QString& marker, const QString& field) const;
    // The category's panel while it is open or opening (not while it closes); else null.
    CategoryPanel* open_panel(const QString& marker, const QString& field) const;
    // The panel row under a category row, whatever its state; else null.
    QTreeWidgetItem* panel_row(QTreeWidgetItem* category_row) const;
    HeaderRow* header_row(QTreeWidgetItem* item) const;
    bool is_animating() const { return !_animations.isEmpty(); }

signals:
    void selectionChanged(const QString& kind, const QVariant& value);
    void playRequested(const QString& kind, const QVariant& value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    using FinishAction = std::function<void()>;

    void _build_local_section();
    void _add_device_sections();
    void _build_favourites_section();
    void _build_playlists_section(std::optional<qint64> select_playlist_id,
                                  QTreeWidgetItem** selected);
    QTreeWidgetItem* _add_section_root();
    QTreeWidgetItem* _add_plain_row(QTreeWidgetItem* parent, const QString& text,
                                    const QString& kind, const QVariant& value);
    void _add_category_rows(QTreeWidgetItem* root, const QString& marker);

    void _open_category(QTreeWidgetItem* category_row);
    void _reopen_category(QTreeWidgetItem* category_row, QTreeWidgetItem* panel_row);
    void _close_category(QTreeWidgetItem* category_row);
    void _close_siblings(QTreeWidgetItem* category_row);
    void _fill_panel(CategoryPanel* panel, const QString& marker, const QString& field);
    void _fill_local_panel(CategoryPanel* panel, const QString& marker, const QString& field);
    void _animate_panel(CategoryPanel* panel, int target, FinishAction on_finished = {});
    void _stop_all_animations();
    QList<QTreeWidgetItem*> _open_category_rows() const;
    int _visible_row_count(const QTreeWidgetItem* item) const;

    void _on_tree_current_changed(QTreeWidgetItem* current);
    void _on_value_row_changed(CategoryPanel* panel, int row);
    void _on_value_double_clicked(CategoryPanel* panel, int row);
    void _emit_selection(const QString& kind, const QVariant& value);
    void _clear_value_rows(const CategoryPanel* except);
    void _restore_value_row(CategoryPanel* panel);
    void _fall_back_if_selection_vanished();
    void _on_context_menu(const QPoint& pos);
    void _show_error(const QString& title, const QString& action, const std::exception& error);

    QTreeWidget* _tree = nullptr;
    QPushButton* _new_playlist_button = nullptr;
    QTreeWidgetItem* _local_root = nullptr;
    QTreeWidgetItem* _favourites_root = nullptr;
    QTreeWidgetItem* _local_all = nullptr;
    QString _search_filter;
    // The pair last emitted by selectionChanged.
    sidebar::Selection _selected;
    QHash<CategoryPanel*, QPointer<QVariantAnimation>> _animations;
    sidebar::SidebarPrompts _prompts;
};
