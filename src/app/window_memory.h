// What the window remembers between runs: its geometry (maximised included), the dock and its
// size, the splitter between sidebar and table, and the track table's columns with their widths
// and order. Saved shortly after it changes and at a real shutdown, put back while the window is
// built.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QHeaderView;
class QMainWindow;
class QSplitter;
class Sidebar;
class TrackTableModel;

namespace window_memory {

inline const QString GEOMETRY_KEY = QStringLiteral("window_geometry");
inline const QString LAYOUT_KEY = QStringLiteral("window_layout");
inline const QString SPLITTER_KEY = QStringLiteral("window_splitter");
inline const QString COLUMNS_KEY = QStringLiteral("window_columns");
inline const QString HEADER_KEY = QStringLiteral("window_header");
inline const QString VIEW_KEY = QStringLiteral("window_view");

struct Parts {
    QMainWindow* window = nullptr;
    QSplitter* splitter = nullptr;
    QHeaderView* header = nullptr;
    TrackTableModel* model = nullptr;
    Sidebar* sidebar = nullptr;
};

// Every part's state as the settings' keys and texts, read on the window's thread without
// touching the store; cheap enough for each save. Writing them is the caller's.
using Texts = QList<QPair<QString, QString>>;
Texts capture(const Parts& parts);

// The saved column set goes to the model first (it reloads with them), so that menus built
// afterwards show it.
void restore_columns(TrackTableModel& model);

// Geometry, dock, splitter and the last view (the library's own views and the playlists; a
// device's view starts with its device away); the header's widths and order follow as soon as
// the model shows the saved columns.
void restore_layout(const Parts& parts);

} // namespace window_memory
