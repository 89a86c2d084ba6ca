// The frameless window's own frame: resize edges, cursors and Windows hit-test codes, the
// hit-test message's coordinates, clamping to the screen, always on top, the minimal view and
// the floating player bar with the controls shelf beneath the dock.
#include "app/app_resources.h"
#include "app/frameless_window.h"
#include "app/title_bar.h"

#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace fw = frameless_window;

namespace {

// This and the next constant are handed to the functions under test as the minimum widths of the
// full and the minimal view.
constexpr int FULL_MIN_WIDTH = 700;
constexpr int MINIMAL_MIN_WIDTH = 600;
// With the dock's 272 pixels the bar needs a window of 640 + 272 = 912 to sit beside it; the
// narrow and wide cases below lie on either side of that.
const QSize BAR_SIZE(640, 120);

// Stands in for the player bar: a widget of the bar's preferred size.
class SizedWidget : public QWidget {
public:
    explicit SizedWidget(QSize hint, QWidget* parent = nullptr)
        : QWidget(parent)
        , _hint(hint)
    {}
    // The bar's needed size is read from here: its height is kept, and its width is the least it
    // may shrink to.
    QSize sizeHint() const override { return _hint; }

private:
    QSize _hint;
};

// The window's parts as the main window arranges them: title bar, central widget, the dock on
// the right with the controls shelf at its foot, and the player bar floating over them.
struct Frame {
    // The one member held by value. The widgets below are its direct or indirect children, so Qt
    // deletes them with it and the raw pointers need no delete.
    QMainWindow window;
    TopBar* top_bar = nullptr;
    QDockWidget* dock = nullptr;
    QWidget* shelf = nullptr;
    SizedWidget* player_bar = nullptr;
    // The last answer of apply_responsive_controls, passed back in on the next call so that it can
    // tell a change from a repeat.
    bool on_shelf = false;

    Frame()
    {
        top_bar = new TopBar(&window, window.menuBar(), new QLabel(QStringLiteral("mini")),
                             QIcon(resource_path(APP_ICON_FILE)));
        window.setMenuWidget(top_bar);
        window.setCentralWidget(new QWidget);
        window.setMinimumWidth(FULL_MIN_WIDTH);

        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        // The stretch takes up the free height and holds the shelf at the foot of the dock, where
        // it starts with no height.
        layout->addStretch();
        shelf = new QWidget(content);
        shelf->setFixedHeight(0);
        layout->addWidget(shelf);
        dock = new QDockWidget(QStringLiteral("Now Playing"), &window);
        dock->setWidget(content);
        // A fixed width keeps the sums in the tests exact.
        dock->setFixedWidth(272);
        window.addDockWidget(Qt::RightDockWidgetArea, dock);

        player_bar = new SizedWidget(BAR_SIZE, &window);
        window.setGeometry(40, 30, 1000, 560);
        window.show();
        // Comes after show, when the layout has given the dock its place.
        fw::position_player_bar(window, *player_bar, dock);
    }

    // Does by hand what a resize of the real window would set off. The bar is placed first, then
    // the shelf is decided for the new width.
    void resize_width(int width)
    {
        window.resize(width, window.height());
        fw::position_player_bar(window, *player_bar, dock);
        on_shelf = fw::apply_responsive_controls(window, *dock, *player_bar, *shelf, on_shelf);
    }
};

} // namespace

// ---- Rules on plain geometry ------------------------------------------------------------------

TEST(ResizeEdges, SixPixelMarginsInclusiveAtEverySideAndCorner)
{
    const QSize size(1200, 700);
    // The pairs test both sides of each border. On the left x 6 still counts and 7 does not; on
    // the right, with pixels up to 1199, 1194 counts and 1193 does not. At a height of 700 the
    // bottom margin starts at 694.
    const std::vector<std::pair<QPoint, Qt::Edges>> cases = {
        {{600, 350}, {}},
        {{0, 350}, Qt::LeftEdge},
        {{6, 350}, Qt::LeftEdge},
        {{7, 350}, {}},
        {{1194, 350}, Qt::RightEdge},
        {{1193, 350}, {}},
        {{1199, 350}, Qt::RightEdge},
        {{600, 0}, Qt::TopEdge},
        {{600, 6}, Qt::TopEdge},
        {{600, 7}, {}},
        {{600, 694}, Qt::BottomEdge},
        {{600, 693}, {}},
        {{0, 0}, Qt::TopEdge | Qt::LeftEdge},
        {{1199, 3}, Qt::TopEdge | Qt::RightEdge},
        {{2, 699}, Qt::BottomEdge | Qt::LeftEdge},
        {{1196, 696}, Qt::BottomEdge | Qt::RightEdge},
    };
    for (const auto& [pos, edges] : cases)
        EXPECT_EQ(fw::resize_edges_at(pos, size, false, false, false), edges)
            << pos.x() << "," << pos.y();
}

TEST(ResizeEdges, FixedAxesAndMaximisedWindowsHaveNone)
{
    // At 22 pixels high, (0, 0) would be a corner, but with the height fixed just its left side
    // remains. The flags after the size stand for fixed width, fixed height and maximised.
    const QSize size(800, 22);
    // The minimal view: the height is fixed, so only the sides resize.
    EXPECT_EQ(fw::resize_edges_at({0, 0}, size, false, true, false), Qt::Edges(Qt::LeftEdge));
    EXPECT_EQ(fw::resize_edges_at({799, 21}, size, false, true, false), Qt::Edges(Qt::RightEdge));
    EXPECT_EQ(fw::resize_edges_at({400, 0}, size, false, true, false), Qt::Edges());
    EXPECT_EQ(fw::resize_edges_at({0, 3}, size, true, false, false), Qt::Edges(Qt::TopEdge));
    // Two corners and a point on the left side alone: maximised, none of them resizes.
    for (QPoint corner : {QPoint(0, 0), QPoint(799, 21), QPoint(3, 10)})
        EXPECT_EQ(fw::resize_edges_at(corner, size, false, false, true), Qt::Edges());
}

TEST(ResizeEdges, HitTestCodesAndCursors)
{
    // Opposite corners share a diagonal cursor, top left with bottom right and top right with
    // bottom left. No edge, or two opposite ones, form no place to resize from, so they give no
    // code and the plain arrow.
    const std::vector<std::tuple<Qt::Edges, std::optional<int>, Qt::CursorShape>> cases = {
        {Qt::TopEdge, 12, Qt::SizeVerCursor},
        {Qt::BottomEdge, 15, Qt::SizeVerCursor},
        {Qt::LeftEdge, 10, Qt::SizeHorCursor},
        {Qt::RightEdge, 11, Qt::SizeHorCursor},
        {Qt::TopEdge | Qt::LeftEdge, 13, Qt::SizeFDiagCursor},
        {Qt::TopEdge | Qt::RightEdge, 14, Qt::SizeBDiagCursor},
        {Qt::BottomEdge | Qt::LeftEdge, 16, Qt::SizeBDiagCursor},
        {Qt::BottomEdge | Qt::RightEdge, 17, Qt::SizeFDiagCursor},
        {{}, std::nullopt, Qt::ArrowCursor},
        {Qt::LeftEdge | Qt::RightEdge, std::nullopt, Qt::ArrowCursor},
    };
    for (const auto& [edges, code, cursor] : cases) {
        EXPECT_EQ(fw::nchittest_code(edges), code) << edges.toInt();
        EXPECT_EQ(fw::cursor_for_edges(edges), cursor) << edges.toInt();
    }
}

TEST(NativeHitTest, CoordinatesAreSignedWordsScaledFromTheWindowsCorner)
{
    // Puts y into the high word and x into the low one. The casts to 16 bits without sign matter:
    // a negative x widened directly would fill the bits of y with ones. (-10, -20) becomes
    // 0xFFECFFF6.
    auto pack = [](int x, int y) {
        return (qint64(quint16(qint16(y))) << 16) | qint64(quint16(qint16(x)));
    };
    EXPECT_EQ(fw::point_from_lparam(pack(100, 200)), QPoint(100, 200));
    // Monitors left of or above the primary one give negative positions.
    EXPECT_EQ(fw::point_from_lparam(pack(-10, -20)), QPoint(-10, -20));
    // The two ends of what a signed 16-bit word can hold.
    EXPECT_EQ(fw::point_from_lparam(pack(-32768, 32767)), QPoint(-32768, 32767));
    // A sign-extended 64-bit lParam carries the same words.
    EXPECT_EQ(fw::point_from_lparam(qint64(0xFFFFFFFFFFECFFF6LL)), QPoint(-10, -20));

    // The window's corner is subtracted first and the result divided by the scale: (1150 - 1000) /
    // 1.5 = 100 and (300 - 150) / 1.5 = 100.
    EXPECT_EQ(fw::window_point_from_device({1150, 300}, {1000, 150}, 1.5), QPoint(100, 100));
    EXPECT_EQ(fw::window_point_from_device({-1900, 20}, {-1920, 0}, 1.0), QPoint(20, 20));
    // (995 - 1000) / 2 is -2.5, which has to become -3; plain truncation would give -2.
    EXPECT_EQ(fw::window_point_from_device({995, 150}, {1000, 150}, 2.0), QPoint(-3, 0));

    // Off Windows the native branch never claims a message.
    QWidget window;
    qintptr result = 0;
    EXPECT_FALSE(fw::native_hit_test(window, "windows_generic_MSG", nullptr, &result));
}

TEST(Clamp, KeepsTheWindowInsideTheAvailableArea)
{
    const QRect area(0, 0, 1920, 1040);
    // The furthest allowed corner is the area's size less the window's: 1920 - 800 = 1120 and 1040
    // - 600 = 440. For a window larger than the area this turns negative, 1920 - 2000 = -80, and
    // that limit wins over the left and top sides.
    const std::vector<std::tuple<QRect, QPoint>> cases = {
        {{100, 100, 800, 600}, {100, 100}},
        {{1500, 700, 800, 600}, {1120, 440}},
        {{-50, -30, 800, 600}, {0, 0}},
        // Wider and taller than the area: flush with its right and bottom sides.
        {{10, 10, 2000, 1100}, {-80, -60}},
    };
    for (const auto& [window, expected] : cases)
        EXPECT_EQ(fw::clamped_top_left(window, area), expected) << window.x();
    // The area need not start at zero. On a screen to the left, -3000 is brought to -1920, while y
    // is inside and stays.
    EXPECT_EQ(fw::clamped_top_left({-3000, 50, 800, 600}, {-1920, 0, 1920, 1080}),
              QPoint(-1920, 50));
}

TEST(PlayerBarRules, PlacedAtTheBottomLeftAndOverlappingTheDockWhenNarrow)
{
    // The bar sits on the bottom, 700 - 120 = 580. The 500 pixels beside the dock are fewer than
    // the 640 it needs, so it keeps 640 and reaches over the dock.
    EXPECT_EQ(fw::player_bar_rect({1200, 700}, {640, 120}, 500), QRect(0, 580, 640, 120));
    // A wide window gives the bar (and its seek bar) all the room left of the dock.
    EXPECT_EQ(fw::player_bar_rect({1920, 1000}, {640, 120}, 1648), QRect(0, 880, 1648, 120));
    // At 900 the dock starts at 900 - 272 = 628, under the bar's end at 640. At 912 it starts
    // exactly at 640, and touching is not overlapping; one pixel less is.
    EXPECT_TRUE(fw::player_bar_overlaps_dock(900, 272, 0, 640));
    EXPECT_FALSE(fw::player_bar_overlaps_dock(912, 272, 0, 640));
    EXPECT_TRUE(fw::player_bar_overlaps_dock(911, 272, 0, 640));
}

// ---- Applied to a window -----------------------------------------------------------------------

TEST(FramelessWindow, EdgesCursorsAndResizePressesFollowTheWindowState)
{
    Frame frame;
    QMainWindow& window = frame.window;
    const int w = window.width();
    const int h = window.height();
    // This overload takes the window itself and works out from its state which sides can resize,
    // so the tests below change the window rather than pass flags.
    EXPECT_EQ(fw::resize_edges_at(window, {w - 3, h / 2}), Qt::Edges(Qt::RightEdge));

    fw::update_resize_cursor(window, {w - 3, h / 2});
    EXPECT_EQ(window.cursor().shape(), Qt::SizeHorCursor);
    fw::update_resize_cursor(window, {w - 1, h - 1});
    EXPECT_EQ(window.cursor().shape(), Qt::SizeFDiagCursor);
    // Moving back inside must restore the arrow, or the resize cursor would stick.
    fw::update_resize_cursor(window, {w / 2, h / 2});
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);

    // Sends a made-up press to begin_mouse_resize and returns whether it was taken as the start of
    // a resize. That needs both the left button and a place on an edge.
    auto press = [&window](QPoint at, Qt::MouseButton button) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), window.mapToGlobal(QPointF(at)),
                          button, button, Qt::NoModifier);
        return fw::begin_mouse_resize(window, event);
    };
    EXPECT_TRUE(press({w - 3, h / 2}, Qt::LeftButton));
    EXPECT_FALSE(press({w / 2, h / 2}, Qt::LeftButton));
    EXPECT_FALSE(press({w - 3, h / 2}, Qt::RightButton));

    // Maximising takes away the edges, so the same kind of press is refused and the cursor stays
    // an arrow.
    window.showMaximized();
    EXPECT_EQ(fw::resize_edges_at(window, {0, 0}), Qt::Edges());
    EXPECT_FALSE(press({0, 0}, Qt::LeftButton));
    fw::update_resize_cursor(window, {0, 0});
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

TEST(FramelessWindow, MinimalViewIsOneBarHighAndComesBackWhole)
{
    Frame frame;
    QMainWindow& window = frame.window;
    const QRect before = window.geometry();

    // The returned memory is what leave_minimal_view needs to undo this, so a caller has to keep
    // it for as long as the view is minimal.
    const fw::MinimalViewMemory memory = fw::enter_minimal_view(
        window, *frame.top_bar, frame.dock, frame.player_bar, MINIMAL_MIN_WIDTH);
    EXPECT_EQ(memory.normal_geometry, before);
    EXPECT_TRUE(memory.dock_was_visible);
    EXPECT_EQ(window.height(), 22);
    EXPECT_EQ(window.width(), before.width());
    EXPECT_EQ(window.minimumWidth(), MINIMAL_MIN_WIDTH);
    EXPECT_TRUE(frame.top_bar->is_minimal());
    EXPECT_FALSE(frame.dock->isVisible());
    EXPECT_FALSE(window.centralWidget()->isVisible());
    EXPECT_FALSE(frame.player_bar->isVisible());

    // Only the sides resize, and not below 600.
    EXPECT_EQ(fw::resize_edges_at(window, {window.width() / 2, 0}), Qt::Edges());
    EXPECT_EQ(fw::resize_edges_at(window, {window.width() / 2, 21}), Qt::Edges());
    EXPECT_EQ(fw::resize_edges_at(window, {0, 10}), Qt::Edges(Qt::LeftEdge));
    EXPECT_EQ(fw::resize_edges_at(window, {window.width() - 1, 0}), Qt::Edges(Qt::RightEdge));
    // Both wishes are overruled: 400 is raised to the minimum of 600, and 300 is held at the fixed
    // 22.
    window.resize(400, 300);
    EXPECT_EQ(window.size(), QSize(600, 22));

    fw::leave_minimal_view(window, *frame.top_bar, frame.dock, frame.player_bar, FULL_MIN_WIDTH,
                           memory);
    EXPECT_EQ(window.geometry(), before);
    EXPECT_EQ(window.minimumWidth(), FULL_MIN_WIDTH);
    // Zero and QWIDGETSIZE_MAX are Qt's defaults. Both must return, or the window would keep the
    // fixed height of the minimal view.
    EXPECT_EQ(window.minimumHeight(), 0);
    EXPECT_EQ(window.maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_FALSE(frame.top_bar->is_minimal());
    EXPECT_TRUE(frame.dock->isVisible());
    EXPECT_TRUE(window.centralWidget()->isVisible());
    EXPECT_TRUE(frame.player_bar->isVisible());
    // In the frame's 1000 by 560 window the bar starts at 560 - 120 = 440 and gets 1000 - 272 =
    // 728 pixels of width.
    EXPECT_EQ(frame.player_bar->geometry(),
              QRect(0, before.height() - BAR_SIZE.height(),
                    std::max(BAR_SIZE.width(), before.width() - frame.dock->width()),
                    BAR_SIZE.height()));
}

TEST(FramelessWindow, LeavingMinimalViewKeepsAHiddenDockHidden)
{
    Frame frame;
    // Hidden before the switch, so the memory has to record it; showing the dock on return
    // regardless would fail at the end.
    frame.dock->hide();
    const auto memory = fw::enter_minimal_view(frame.window, *frame.top_bar, frame.dock,
                                               frame.player_bar, MINIMAL_MIN_WIDTH);
    EXPECT_FALSE(memory.dock_was_visible);
    fw::leave_minimal_view(frame.window, *frame.top_bar, frame.dock, frame.player_bar,
                           FULL_MIN_WIDTH, memory);
    EXPECT_FALSE(frame.dock->isVisible());
}

TEST(FramelessWindow, MinimalViewFromAMaximisedWindowReturnsMaximised)
{
    Frame frame;
    // Taken before maximising, as geometry() would afterwards give the maximised size.
    const QRect normal = frame.window.geometry();
    frame.window.showMaximized();
    const auto memory = fw::enter_minimal_view(frame.window, *frame.top_bar, frame.dock,
                                               frame.player_bar, MINIMAL_MIN_WIDTH);
    // One bar's height and a maximised window exclude each other, so entering has to leave that
    // state first.
    EXPECT_FALSE(frame.window.isMaximized());
    EXPECT_EQ(frame.window.height(), 22);
    fw::leave_minimal_view(frame.window, *frame.top_bar, frame.dock, frame.player_bar,
                           FULL_MIN_WIDTH, memory);
    EXPECT_TRUE(frame.window.isMaximized());
    // The normal size must have survived both switches, and not been replaced by that of the
    // minimal bar.
    frame.window.showNormal();
    EXPECT_EQ(frame.window.geometry(), normal);
}

TEST(FramelessWindow, AlwaysOnTopOffMovesAWindowPartlyOutsideTheScreenInside)
{
    Frame frame;
    QMainWindow& window = frame.window;
    // Read from the screen at hand, so the test assumes no particular resolution.
    const QRect area = window.screen()->availableGeometry();
    window.resize(700, 400);

    fw::set_always_on_top(window, true);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a window when its flags change, so the function has to show it again. The same
    // holds for switching the flag off below.
    EXPECT_TRUE(window.isVisible());

    // Leaves about 100 by 50 pixels of the window on the screen, with the rest beyond the right
    // and bottom sides.
    window.move(area.right() - 100, area.bottom() - 50);
    fw::set_always_on_top(window, false);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(area.contains(window.frameGeometry())) << window.x() << "," << window.y();
    // The window moves no further than needed, which puts it flush into the corner it hung over.
    EXPECT_EQ(window.frameGeometry().bottomRight(), area.bottomRight());

    // A window already inside stays where it is.
    window.move(area.topLeft() + QPoint(10, 10));
    fw::clamp_to_available_screen(window);
    EXPECT_EQ(window.pos(), area.topLeft() + QPoint(10, 10));
}

TEST(FramelessWindow, PlayerBarGrowsWithTheWindowUpToTheDock)
{
    Frame frame;
    const int dock_width = frame.dock->width();
    // The first width is 640 + 272 + 300 = 1212, which leaves 940 for the bar; 1900 leaves 1628.
    // Both are more than it needs.
    for (const int width : {BAR_SIZE.width() + dock_width + 300, 1900}) {
        frame.resize_width(width);
        EXPECT_EQ(frame.player_bar->width(), frame.window.width() - dock_width) << width;
        EXPECT_EQ(frame.player_bar->x(), 0);
    }
    // Without the dock the bar spans the window.
    frame.dock->hide();
    // The dock is still passed in but hidden, and so takes no room from the bar.
    frame.resize_width(1400);
    EXPECT_EQ(frame.player_bar->width(), frame.window.width());
    // Never narrower than it needs.
    frame.dock->show();
    // A window of 812 leaves 540 beside the dock, so the bar stays at 640 and lies partly over it.
    frame.resize_width(BAR_SIZE.width() + dock_width - 100);
    EXPECT_EQ(frame.player_bar->width(), BAR_SIZE.width());
}

TEST(FramelessWindow, ShelfRisesAndFallsWithTheOverlap)
{
    Frame frame;
    const int dock_width = frame.dock->width();
    // The widths below are built on this number, so a different dock ends the test here.
    ASSERT_EQ(dock_width, 272);

    // 1012 is 100 more than the 912 needed: the shelf stays down and the bar grows to 740.
    frame.resize_width(BAR_SIZE.width() + dock_width + 100);
    EXPECT_FALSE(frame.on_shelf);
    EXPECT_EQ(frame.shelf->height(), 0);
    EXPECT_EQ(frame.player_bar->geometry(),
              QRect(0, frame.window.height() - 120, BAR_SIZE.width() + 100, 120));

    // At 812 the bar would cover part of the dock, so the shelf rises to the bar's full 120
    // pixels.
    frame.resize_width(BAR_SIZE.width() + dock_width - 100);
    EXPECT_TRUE(frame.on_shelf);
    EXPECT_EQ(frame.shelf->height(), BAR_SIZE.height());

    // A repeated check in the same state leaves the shelf alone.
    frame.shelf->setFixedHeight(7);
    // 822 is still below 912, so the state does not change. The odd height of 7 is a marker: if
    // the shelf were set again it would read 120.
    frame.resize_width(BAR_SIZE.width() + dock_width - 90);
    EXPECT_EQ(frame.shelf->height(), 7);

    // The way back must lower the shelf to nothing, even from the marker height.
    frame.resize_width(BAR_SIZE.width() + dock_width + 100);
    EXPECT_FALSE(frame.on_shelf);
    EXPECT_EQ(frame.shelf->height(), 0);
}
