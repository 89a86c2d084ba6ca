// What the system frame would do for the frameless main window: which edges a point may resize
// from (and the cursor or Windows hit-test code for them), keeping the window on its screen,
// the minimal view in which the title bar alone is the window, and keeping the floating player
// bar placed at the bottom-left and clear of the dock. The rules are plain functions of
// geometry; the widget functions below apply them to the window's parts.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QtGlobal>
#include <optional>

class QMainWindow;
class QMouseEvent;
class QWidget;
class TopBar;

namespace frameless_window {

inline constexpr int RESIZE_MARGIN = 6;
// The window's one-pixel border above and below the title bar in the minimal view.
inline constexpr int WINDOW_BORDERS_HEIGHT = 2;
inline constexpr int NATIVE_HIT_TEST_MESSAGE = 0x0084; // WM_NCHITTEST

// ---- Rules on plain geometry ------------------------------------------------------------------

// The edges within `margin` of a point of a window of `size` (inclusive); an axis whose size is
// fixed has none, and a maximised window has none at all.
Qt::Edges resize_edges_at(QPoint pos, QSize size, bool width_fixed, bool height_fixed,
                          bool maximized, int margin = RESIZE_MARGIN);
// The Windows hit-test result for those edges (HTLEFT … HTBOTTOMRIGHT), if they have one.
std::optional<int> nchittest_code(Qt::Edges edges);
// The resize arrow for those edges; Qt::ArrowCursor where they give no resize.
Qt::CursorShape cursor_for_edges(Qt::Edges edges);
// The signed x (low 16 bits) and y (next 16 bits) that a hit-test message packs into lParam.
QPoint point_from_lparam(qint64 lparam);
// A screen point in device pixels, relative to the window's top-left corner in device pixels,
// in the window's own logical pixels.
QPoint window_point_from_device(QPoint screen_device, QPoint window_origin_device,
                                qreal device_pixel_ratio);
// Where the window's top-left goes so that it lies inside `available`; a window larger than the
// area ends flush with its right or bottom side.
QPoint clamped_top_left(const QRect& window, const QRect& available);
// The floating player bar at the window's bottom-left, in its preferred height, as wide as the
// room left of the dock (`room_width`) but never narrower than it prefers.
QRect player_bar_rect(QSize window, QSize bar_preferred, int room_width);
// True when the dock's left edge lies left of the bar's right edge.
bool player_bar_overlaps_dock(int window_width, int dock_width, int bar_left, int bar_width);

// ---- Applied to the window ---------------------------------------------------------------------

Qt::Edges resize_edges_at(const QWidget& window, QPoint pos);
// A left press on an edge of a window that is not maximised starts the system's interactive
// resize from there; returns whether the press was consumed.
bool begin_mouse_resize(QWidget& window, const QMouseEvent& event);
// Shows the resize arrow over an edge and the normal cursor elsewhere.
void update_resize_cursor(QWidget& window, QPoint pos);
// The WM_NCHITTEST branch of nativeEvent (Windows only; elsewhere it never handles anything).
bool native_hit_test(QWidget& window, const QByteArray& event_type, void* message, qintptr* result);
void clamp_to_available_screen(QWidget& window);
void set_always_on_top(QWidget& window, bool on);

// What the minimal view puts aside, to bring back when it ends.
struct MinimalViewMemory {
    QRect normal_geometry;
    bool dock_was_visible = false;
    bool was_maximized = false;
};
// Hides the dock, the central widget and the player bar, switches the top bar to minimal and
// leaves a window 22 pixels high, at least `min_width` wide, resizable only sideways.
MinimalViewMemory enter_minimal_view(QMainWindow& window, TopBar& top_bar, QWidget* dock,
                                     QWidget* player_bar, int min_width);
// Undoes it: full top bar, free height, `min_width`, central widget and placed player bar, the
// dock only when it was visible, and the remembered geometry.
void leave_minimal_view(QMainWindow& window, TopBar& top_bar, QWidget* dock, QWidget* player_bar,
                        int min_width, const MinimalViewMemory& memory);

// The size a widget outside every layout takes: its size hint within its own size limits.
QSize preferred_size(const QWidget& widget);
// Places the bar by player_bar_rect; the room is the window's width less a docked, visible dock.
void position_player_bar(QWidget& window, QWidget& player_bar, const QWidget* dock);
// Raises the controls shelf to the bar's height while the bar reaches under the dock and lowers
// it to 0 otherwise; touches the shelf only when that state changes. Returns the new state.
bool apply_responsive_controls(const QWidget& window, const QWidget& dock,
                               const QWidget& player_bar, QWidget& controls_shelf, bool on_shelf);

} // namespace frameless_window
