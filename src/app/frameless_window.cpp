/*
 * Gives a window without a system frame its edge resizing, screen clamping, minimal view and
 * player bar placement. The mouse press, the cursor and the Windows hit test all ask the same
 * resize_edges_at, so they agree on where an edge is. Entering the minimal view returns a record
 * of the earlier state, which the caller has to keep and hand back when leaving it.
 */
#include "app/frameless_window.h"

#include "app/title_bar.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace frameless_window {

namespace {

// Same values as the Windows HT constants, defined here so that nchittest_code, and
// cursor_for_edges which builds on it, work on every platform.
constexpr int HTLEFT_CODE = 10;
constexpr int HTRIGHT_CODE = 11;
constexpr int HTTOP_CODE = 12;
constexpr int HTTOPLEFT_CODE = 13;
constexpr int HTTOPRIGHT_CODE = 14;
constexpr int HTBOTTOM_CODE = 15;
constexpr int HTBOTTOMLEFT_CODE = 16;
constexpr int HTBOTTOMRIGHT_CODE = 17;

constexpr qint64 WORD_MASK = 0xFFFF;
constexpr int WORD_BITS = 16;

} // namespace

// ---- Rules on plain geometry ------------------------------------------------------------------

Qt::Edges resize_edges_at(QPoint pos, QSize size, bool width_fixed, bool height_fixed,
                          bool maximized, int margin)
{
    Qt::Edges edges;
    if (maximized)
        return edges;
    // With a margin of 6 and a width of 800, x up to 6 is the left edge and x from 794 the right
    // one; points beyond the window count too. A window at most 12 pixels wide can report both at
    // once, a combination that nchittest_code rejects.
    if (!width_fixed) {
        if (pos.x() <= margin)
            edges |= Qt::LeftEdge;
        if (pos.x() >= size.width() - margin)
            edges |= Qt::RightEdge;
    }
    if (!height_fixed) {
        if (pos.y() <= margin)
            edges |= Qt::TopEdge;
        if (pos.y() >= size.height() - margin)
            edges |= Qt::BottomEdge;
    }
    return edges;
}

std::optional<int> nchittest_code(Qt::Edges edges)
{
    // Plain integer constants, so that the case labels can combine two edges into a corner.
    constexpr int TOP = Qt::TopEdge;
    constexpr int BOTTOM = Qt::BottomEdge;
    constexpr int LEFT = Qt::LeftEdge;
    constexpr int RIGHT = Qt::RightEdge;
    switch (static_cast<int>(edges.toInt())) {
    case TOP:
        return HTTOP_CODE;
    case BOTTOM:
        return HTBOTTOM_CODE;
    case LEFT:
        return HTLEFT_CODE;
    case RIGHT:
        return HTRIGHT_CODE;
    case TOP | LEFT:
        return HTTOPLEFT_CODE;
    case TOP | RIGHT:
        return HTTOPRIGHT_CODE;
    case BOTTOM | LEFT:
        return HTBOTTOMLEFT_CODE;
    case BOTTOM | RIGHT:
        return HTBOTTOMRIGHT_CODE;
    default:
        return std::nullopt;
    }
}

Qt::CursorShape cursor_for_edges(Qt::Edges edges)
{
    // No code becomes 0, which matches no case and so gives the arrow.
    switch (nchittest_code(edges).value_or(0)) {
    case HTTOP_CODE:
    case HTBOTTOM_CODE:
        return Qt::SizeVerCursor;
    case HTLEFT_CODE:
    case HTRIGHT_CODE:
        return Qt::SizeHorCursor;
    case HTTOPLEFT_CODE:
    case HTBOTTOMRIGHT_CODE:
        return Qt::SizeFDiagCursor;
    case HTTOPRIGHT_CODE:
    case HTBOTTOMLEFT_CODE:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::ArrowCursor;
    }
}

QPoint point_from_lparam(qint64 lparam)
{
    // Going through 16 bits restores the sign, which screens left of or above the primary one
    // need: a low word of 0xFF9C is -100, not 65436.
    const auto x = static_cast<qint16>(static_cast<quint16>(lparam & WORD_MASK));
    const auto y = static_cast<qint16>(static_cast<quint16>((lparam >> WORD_BITS) & WORD_MASK));
    return {x, y};
}

QPoint window_point_from_device(QPoint screen_device, QPoint window_origin_device,
                                qreal device_pixel_ratio)
{
    // A ratio of zero or less counts as 1, which avoids dividing by zero.
    const qreal ratio = device_pixel_ratio > 0 ? device_pixel_ratio : 1.0;
    const QPoint relative = screen_device - window_origin_device;
    // Rounds down, not towards zero: at a ratio of 1.5, a point one pixel left of the corner gives
    // -0.67 and becomes -1, so it stays outside the window.
    return {static_cast<int>(std::floor(relative.x() / ratio)),
            static_cast<int>(std::floor(relative.y() / ratio))};
}

QPoint clamped_top_left(const QRect& window, const QRect& available)
{
    // The upper limit is applied last and therefore wins. A window 800 wide at x 1500 on an area
    // from 0 to 1920 moves to 1120; one 2000 wide ends at -80.
    const int x = std::min(std::max(window.x(), available.x()),
                           available.x() + available.width() - window.width());
    const int y = std::min(std::max(window.y(), available.y()),
                           available.y() + available.height() - window.height());
    return {x, y};
}

QRect player_bar_rect(QSize window, QSize bar_preferred, int room_width)
{
    // In a 1000 by 700 window, a bar preferring 600 by 80 with 650 of room sits at y 620 and is
    // 650 wide; with only 500 of room it stays 600 wide and reaches under the dock.
    return {0, window.height() - bar_preferred.height(),
            std::max(bar_preferred.width(), room_width), bar_preferred.height()};
}

bool player_bar_overlaps_dock(int window_width, int dock_width, int bar_left, int bar_width)
{
    // Touching is not overlapping: with a window of 1000 and a dock of 300, a bar ending at 700 is
    // still clear.
    return window_width - dock_width < bar_left + bar_width;
}

// ---- Applied to the window ---------------------------------------------------------------------

Qt::Edges resize_edges_at(const QWidget& window, QPoint pos)
{
    // Equal minimum and maximum sizes mark a fixed axis; setFixedHeight in the minimal view
    // produces just that, leaving only the left and right edges.
    return resize_edges_at(pos, window.size(), window.minimumWidth() == window.maximumWidth(),
                           window.minimumHeight() == window.maximumHeight(),
                           window.isMaximized() || window.isFullScreen());
}

bool begin_mouse_resize(QWidget& window, const QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton)
        return false;
    // The position is relative to the widget that received the event, so the event must be one
    // delivered to the window itself, not to a child.
    const Qt::Edges edges = resize_edges_at(window, event.position().toPoint());
    if (!edges)
        return false;
    // A window manager that refuses the request leaves the press without effect.
    if (QWindow* handle = window.windowHandle())
        handle->startSystemResize(edges);
    return true;
}

void update_resize_cursor(QWidget& window, QPoint pos)
{
    const Qt::CursorShape shape = cursor_for_edges(resize_edges_at(window, pos));
    // Unsetting (rather than forcing an arrow) lets children keep their own cursors.
    if (shape == Qt::ArrowCursor)
        window.unsetCursor();
    else
        window.setCursor(shape);
}

bool native_hit_test(QWidget& window, const QByteArray& event_type, void* message, qintptr* result)
{
#ifdef Q_OS_WIN
    // The cast to MSG below depends on this check, as Qt passes that structure under this event
    // type.
    if (event_type != "windows_generic_MSG" || message == nullptr || result == nullptr)
        return false;
    if (window.isMaximized())
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != NATIVE_HIT_TEST_MESSAGE)
        return false;
    // The message carries device pixels; measuring from the window's own native corner and
    // dividing by its ratio gives logical window coordinates on any monitor layout.
    RECT native_rect;
    if (!GetWindowRect(msg->hwnd, &native_rect))
        return false;
    const QPoint local = window_point_from_device(
        point_from_lparam(static_cast<qint64>(msg->lParam)),
        QPoint(native_rect.left, native_rect.top), window.devicePixelRatioF());
    const std::optional<int> code = nchittest_code(resize_edges_at(window, local));
    // Away from the edges the message is left to the default handling and the result stays
    // unwritten.
    if (!code)
        return false;
    *result = *code;
    return true;
#else
    Q_UNUSED(window);
    Q_UNUSED(event_type);
    Q_UNUSED(message);
    Q_UNUSED(result);
    return false;
#endif
}

void clamp_to_available_screen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    // Both frameGeometry() and move() include any system frame, so the target needs no correction.
    const QRect frame = window.frameGeometry();
    const QPoint target = clamped_top_left(frame, screen->availableGeometry());
    if (target != frame.topLeft())
        window.move(target);
}

void set_always_on_top(QWidget& window, bool on)
{
    if (!on)
        clamp_to_available_screen(window);
    // Changing the flag hides the window; it comes back on top of the others.
    window.setWindowFlag(Qt::WindowStaysOnTopHint, on);
    window.show();
    window.raise();
    window.activateWindow();
}

MinimalViewMemory enter_minimal_view(QMainWindow& window, TopBar& top_bar, QWidget* dock,
                                     QWidget* player_bar, int min_width)
{
    MinimalViewMemory memory;
    // The state is read before showNormal() and the hide() calls change it. For a maximised window
    // geometry() would be the maximised size, so the normal one is taken instead.
    memory.was_maximized = window.isMaximized();
    memory.normal_geometry = memory.was_maximized ? window.normalGeometry() : window.geometry();
    memory.dock_was_visible = dock && dock->isVisible();
    // A maximised window cannot also be one bar high.
    if (memory.was_maximized)
        window.showNormal();

    if (dock)
        dock->hide();
    if (QWidget* central = window.centralWidget())
        central->hide();
    if (player_bar)
        player_bar->hide();
    top_bar.set_minimal(true);
    window.setFixedHeight(TopBar::MINIMAL_HEIGHT + WINDOW_BORDERS_HEIGHT);
    window.setMinimumWidth(min_width);
    return memory;
}

void leave_minimal_view(QMainWindow& window, TopBar& top_bar, QWidget* dock, QWidget* player_bar,
                        int min_width, const MinimalViewMemory& memory)
{
    top_bar.set_minimal(false);
    // The fixed height has to be lifted before setGeometry below, or the restored height would be
    // limited to that of the single bar.
    window.setMinimumHeight(0);
    window.setMaximumHeight(QWIDGETSIZE_MAX);
    window.setMinimumWidth(min_width);
    if (QWidget* central = window.centralWidget())
        central->show();
    if (player_bar)
        player_bar->show();
    if (dock && memory.dock_was_visible)
        dock->show();
    // The normal geometry goes back before maximising, so that a later un-maximise returns to it.
    // An invalid rectangle, as in a default-constructed record, leaves the window where it is.
    if (memory.normal_geometry.isValid())
        window.setGeometry(memory.normal_geometry);
    if (memory.was_maximized)
        window.showMaximized();
    // Placed for the restored size, not for the one-bar window it was a moment ago.
    if (player_bar)
        position_player_bar(window, *player_bar, dock);
}

// A hint of 500 by 60 on a widget with a fixed height of 80 gives 500 by 80.
QSize preferred_size(const QWidget& widget)
{
    // A layout's size hint ignores the widget's own fixed or minimum size.
    return widget.sizeHint().expandedTo(widget.minimumSize()).boundedTo(widget.maximumSize());
}

void position_player_bar(QWidget& window, QWidget& player_bar, const QWidget* dock)
{
    const auto* dock_widget = qobject_cast<const QDockWidget*>(dock);
    // A floating dock takes no room from the window. A dock widget of another class cannot float
    // here and counts whenever it is visible.
    const bool beside = dock && dock->isVisible() && !(dock_widget && dock_widget->isFloating());
    const int room_width = window.width() - (beside ? dock->width() : 0);
    player_bar.setGeometry(player_bar_rect(window.size(), preferred_size(player_bar), room_width));
    player_bar.raise();
}

bool apply_responsive_controls(const QWidget& window, const QWidget& dock,
                               const QWidget& player_bar, QWidget& controls_shelf, bool on_shelf)
{
    // The preferred width is measured because the bar's current one may still be stretched to an
    // earlier, wider room.
    const QSize bar = preferred_size(player_bar);
    const bool overlapping =
        player_bar_overlaps_dock(window.width(), dock.width(), player_bar.x(), bar.width());
    // The caller must pass in the state returned last time; with a wrong one, a needed height
    // change is skipped.
    if (overlapping != on_shelf)
        controls_shelf.setFixedHeight(overlapping ? bar.height() : 0);
    return overlapping;
}

} // namespace frameless_window
