// The left-hand navigation panel of the main window: a tree with the local library, the paired
// devices, the favourites and the playlists, and a "+ New Playlist" button below it. Choosing an
// entry emits selectionChanged(kind, value), which the window turns into a view of the track
// table; double-clicking a category value emits playRequested. The Artist, Album, Genre and Year
// rows open in place as animated, independently scrolling value lists with an A–Z rail (one per
// section at a time), so the tree itself never grows by thousands of rows.
//
// The widget composes small units, one per job: sidebar_tree builds the rows and their
// (kind, value) data, PanelAccordion opens and closes the category panels, PlaylistActions asks
// and acts for the playlists, and DeviceSections builds the paired devices' sections. What
// stays here is the selection: which entry is chosen, and what is announced.
//
// The sidebar lives on the GUI thread. Its Local and Favourites value lists grow with the
// library, so they are read on a worker (CategoryLoader) and filled when the answer arrives, and
// playlist files are written and read on a worker too; the playlists and the playlist edits are
// short queries on small tables and run here.
#pragma once

#include "ui/sidebar/category_loader.h"
#include "ui/sidebar/device_sections.h"
#include "ui/sidebar/panel_accordion.h"
#include "ui/sidebar/playlist_actions.h"
#include "ui/sidebar/sidebar_tree.h"

#include <QString>
#include <QVariant>
#include <QWidget>
#include <optional>

class CategoryPanel;
class HeaderRow;
class Prompts;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class RemoteStreamManager;

namespace sidebar {

inline constexpr int MIN_WIDTH = 160;
inline constexpr int MAX_WIDTH = 300;
inline constexpr int EXPORT_MESSAGE_MS = 4000;

} // namespace sidebar

class Sidebar : public QWidget {
    Q_OBJECT

public:
    // `prompts` asks the playlist actions' questions and must outlive the sidebar; null means
    // the interactive prompts.
    explicit Sidebar(QWidget* parent = nullptr, Prompts* prompts = nullptr);
    ~Sidebar() override;

    // Rebuilds the whole tree, closing every category panel, and makes the playlist with that id
    // current (Local "All" when none is given or found); this always emits selectionChanged.
    void refresh(std::optional<qint64> select_playlist_id = std::nullopt);
    // Narrows the open category lists to the values of the tracks that the table's search (`text`
    // in `search_category`) matches, each list once its values arrive (meanwhile it keeps its
    // rows); the same search again does nothing. A device's lists are asked again with the text
    // alone.
    void set_search_filter(const QString& text,
                           const QString& search_category = QStringLiteral("All"));
    QString search_filter() const { return _search_filter; }
    QString search_category() const { return _search_category; }
    // Refills the open Local and Favourites lists from the store (after a rescan or a bulk edit)
    // as their values arrive; a chosen value gone from its refilled list gives way to Local "All".
    void refresh_categories();
    // The chosen entry: the current tree item's pair, else the chosen category value, else
    // ("library", absent).
    sidebar::Selection current_selection() const;
    // Makes the tree entry that carries this pair current, as a click does; false when there is
    // none (a playlist deleted since, a category value).
    bool select_entry(const sidebar::Selection& selection);

    // Playlist actions behind "+ New Playlist" and the playlist rows' "Rename" and "Delete".
    void new_playlist();
    void rename_playlist(qint64 playlist_id);
    void delete_playlist(qint64 playlist_id);
    // Writes a playlist to an M3U8 file the user chooses, on a worker; statusMessage reports it.
    void export_playlist(qint64 playlist_id);
    // Reads an M3U8 file the user chooses as a new playlist on a worker, and selects it once it
    // is stored.
    void import_playlist();
    // Whether a playlist file is still being written or read.
    bool is_busy_with_playlist_file() const { return _playlists.is_busy(); }

    void set_prompts(Prompts* prompts) { _playlists.set_prompts(prompts); }
    // Once, right after the window made it: device lists ask it for their values, and device
    // headers follow its connections.
    void set_remote_stream_manager(RemoteStreamManager* manager)
    {
        _devices.set_remote_stream_manager(manager);
    }
    const DeviceSections& device_sections() const { return _devices; }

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
    bool is_animating() const { return _accordion->is_animating(); }
    // Whether a Local or Favourites list is still waiting for its values.
    bool is_filling() const { return _loader->is_loading(); }

signals:
    void selectionChanged(const QString& kind, const QVariant& value);
    void playRequested(const QString& kind, const QVariant& value);
    // A passing report for the status line (a playlist exported).
    void statusMessage(const QString& text, int timeout_ms);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _connect_panel(CategoryPanel* panel);
    void _fill_panel(CategoryPanel* panel, QTreeWidgetItem* category_row);
    void _fill_local_panel(CategoryPanel* panel, QTreeWidgetItem* category_row,
                           bool recheck_selection = false);
    void _on_local_panel_filled(CategoryPanel* panel, bool recheck_selection);

    void _on_tree_current_changed(QTreeWidgetItem* current);
    void _on_value_row_changed(CategoryPanel* panel, int row);
    void _on_value_double_clicked(CategoryPanel* panel, int row);
    void _emit_selection(const sidebar::Selection& selection);
    void _clear_value_rows(const CategoryPanel* except);
    void _restore_value_row(CategoryPanel* panel);
    void _fall_back_if_selection_vanished(const CategoryPanel* refilled);
    void _on_context_menu(const QPoint& pos);

    QTreeWidget* _tree = nullptr;
    QPushButton* _new_playlist_button = nullptr;
    PanelAccordion* _accordion = nullptr;
    CategoryLoader* _loader = nullptr;
    PlaylistActions _playlists;
    DeviceSections _devices;
    QTreeWidgetItem* _local_all = nullptr;
    QString _search_filter;
    QString _search_category = QStringLiteral("All");
    // The pair last emitted by selectionChanged.
    sidebar::Selection _selected;
};
