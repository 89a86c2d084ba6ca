// The custom title bar: its parts and texts, the menu bar it keeps alive and hidden, the logo's
// menu popup, the window buttons' glyphs, fills and actions, maximise by button and by
// double-click, and the switch between full and minimal view.
#include "app/app_resources.h"
#include "app/frameless_window.h"
#include "app/title_bar.h"
#include "support/widget_probe.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A main window with the three menus, built the way the program builds its own.
struct Shell {
    // The window is declared first and so destroyed last, after the guarded pointers below. Those
    // turn null when their object is deleted, which lets a test ask whether a menu is still alive
    // instead of touching freed memory.
    QMainWindow window;
    QPointer<QMenu> file;
    QPointer<QMenu> setup;
    QPointer<QMenu> view;
    QPointer<QMenuBar> menu_bar;
    QPointer<QWidget> minimal_player;
    TopBar* bar = nullptr;

    Shell()
    {
        menu_bar = window.menuBar();
        file = menu_bar->addMenu(QStringLiteral("File"));
        file->addAction(QStringLiteral("Exit"));
        setup = menu_bar->addMenu(QStringLiteral("Setup"));
        view = menu_bar->addMenu(QStringLiteral("View"));
        minimal_player = new QLabel(QStringLiteral("minimal player"));
        // The bar must take over the menu bar before it becomes the window's menu widget:
        // QMainWindow schedules the menu bar it replaces for deletion.
        bar = new TopBar(&window, menu_bar, minimal_player, QIcon(resource_path(APP_ICON_FILE)));
        window.setMenuWidget(bar);
        window.setCentralWidget(new QWidget);
        window.resize(900, 500);
        window.show();
        // Carries out pending deletions now, so a menu bar the window had dropped would already be
        // gone when a test looks at it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

QStringList texts_of(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* action : actions)
        texts << action->text();
    return texts;
}

// Hands the events of one type that reach the watched object to a callback, and lets them pass.
class EventRecorder : public QObject {
public:
    EventRecorder(QEvent::Type type, std::function<void(QEvent*)> seen)
        : _type(type)
        , _seen(std::move(seen))
    {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == _type)
            _seen(event);
        return false;
    }

private:
    QEvent::Type _type;
    std::function<void(QEvent*)> _seen;
};

} // namespace

TEST(TopBar, HoldsItsPartsInOrderWithTheirTexts)
{
    Shell shell;
    TopBar& bar = *shell.bar;
    EXPECT_EQ(shell.window.menuWidget(), &bar);
    EXPECT_EQ(bar.height(), TopBar::FULL_HEIGHT);
    EXPECT_EQ(bar.title_label()->text(), QStringLiteral("Orvella Music Library"));
    EXPECT_EQ(bar.logo()->toolTip(), QStringLiteral("Right-click for menu"));
    EXPECT_EQ(bar.logo()->pixmap().size(), QSize(20, 20));

    const std::vector<std::tuple<WindowButton*, WindowButton::Kind, QString>> buttons = {
        {bar.shade_button(), WindowButton::Kind::ShadeDown, "Toggle Minimal View"},
        {bar.minimize_button(), WindowButton::Kind::Minimize, "Minimize"},
        {bar.maximize_button(), WindowButton::Kind::Maximize, "Maximize"},
        {bar.close_button(), WindowButton::Kind::Close, "Close"},
    };
    // Starts at the right edge of the spacer and moves along with each button, so the loop proves
    // the order from left to right as well as the texts.
    int previous_x = bar.spacer()->geometry().right();
    for (const auto& [button, kind, tip] : buttons) {
        EXPECT_EQ(button->kind(), kind);
        EXPECT_EQ(button->toolTip(), tip);
        EXPECT_EQ(button->size(), QSize(26, 20));
        EXPECT_GT(button->x(), previous_x);
        previous_x = button->x();
    }
    EXPECT_LT(bar.logo()->x(), bar.title_label()->x());
    EXPECT_LT(bar.title_label()->geometry().right(), bar.spacer()->x());
    // The right edge of a QRect is x + width - 1, so this means the close button touches the
    // window's last pixel column, with no gap.
    EXPECT_EQ(bar.close_button()->geometry().right(), bar.width() - 1);
    // Samples the empty stretch between title and buttons, where only the bar's own background is
    // painted.
    EXPECT_EQ(render_image(bar).pixel(bar.spacer()->x() + 5, 10), TopBar::BACKGROUND.rgb());
}

TEST(TopBar, KeepsTheWindowsMenuBarAliveAndHidden)
{
    Shell shell;
    ASSERT_FALSE(shell.menu_bar.isNull());
    EXPECT_FALSE(shell.file.isNull());
    EXPECT_FALSE(shell.setup.isNull());
    EXPECT_FALSE(shell.view.isNull());
    // Being a child of the bar is what ties the menu bar's lifetime to it, and the menus live on
    // with the menu bar.
    EXPECT_EQ(shell.menu_bar->parentWidget(), shell.bar);
    EXPECT_FALSE(shell.menu_bar->isVisible());
}

TEST(TopBar, RightClickOnTheLogoOpensTheMenusAtTheClick)
{
    Shell shell;
    QMenu* popup = shell.bar->logo_menu();
    QTest::mousePress(shell.bar->logo(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(popup->isVisible());

    // The press returns with the menu still open, so the popup must not be shown by a blocking
    // call, which would hold the test here.
    QTest::mousePress(shell.bar->logo(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(
        texts_of(popup->actions()),
        (QStringList{QStringLiteral("File"), QStringLiteral("Setup"), QStringLiteral("View")}));
    // The entries lead to the very same menu objects the window was given, not to copies, so later
    // changes to those menus show here too.
    EXPECT_EQ(popup->actions().at(0)->menu(), shell.file.data());
    EXPECT_EQ(popup->actions().at(2)->menu(), shell.view.data());
    popup->hide();

    // Opening it again neither duplicates the entries nor loses the menus.
    QTest::mousePress(shell.bar->logo(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(popup->actions().size(), 3);
    popup->hide();
    // Runs any deletion that closing the popup may have scheduled, so the checks that follow see
    // the final state of the menus.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shell.file.isNull());
    EXPECT_EQ(texts_of(shell.file->actions()), QStringList{QStringLiteral("Exit")});
}

TEST(TopBar, APressOnTheTopEdgeIsLeftToTheWindowToResize)
{
    Shell shell;
    QList<QPoint> window_presses;
    EventRecorder recorder(QEvent::MouseButtonPress, [&](QEvent* event) {
        // A press the bar does not accept is passed on to its parent with the position mapped to
        // the parent, so this point is in window coordinates, as the edge check needs.
        window_presses.append(static_cast<QMouseEvent*>(event)->position().toPoint());
    });
    shell.window.installEventFilter(&recorder);
    const int middle = shell.bar->width() / 2;

    // Rows 0 and 6 are the first and last of the resize margin; row 7, tried below, is the first
    // that belongs to the bar. The x is in the middle, so no side edge joins in.
    for (const int y : {0, 6}) {
        window_presses.clear();
        QTest::mousePress(shell.bar, Qt::LeftButton, {}, QPoint(middle, y));
        ASSERT_EQ(window_presses.size(), 1) << y;
        EXPECT_EQ(frameless_window::resize_edges_at(shell.window, window_presses.first()),
                  Qt::Edges(Qt::TopEdge))
            << y;
        // Each press is released so that the next one does not begin with the button still down.
        QTest::mouseRelease(shell.bar, Qt::LeftButton, {}, QPoint(middle, y));
    }
    // Below the margin the bar keeps the press: it moves the window.
    window_presses.clear();
    QTest::mousePress(shell.bar, Qt::LeftButton, {}, QPoint(middle, 7));
    EXPECT_TRUE(window_presses.isEmpty());
    QTest::mouseRelease(shell.bar, Qt::LeftButton, {}, QPoint(middle, 7));
}

TEST(TopBar, MaximiseButtonAndDoubleClickToggleMaximise)
{
    Shell shell;
    TopBar& bar = *shell.bar;
    bar.maximize_button()->click();
    EXPECT_TRUE(shell.window.isMaximized());
    EXPECT_EQ(bar.maximize_button()->kind(), WindowButton::Kind::Restore);
    // Only the glyph changes with the window state; the tip stays the same.
    EXPECT_EQ(bar.maximize_button()->toolTip(), QStringLiteral("Maximize"));
    bar.maximize_button()->click();
    EXPECT_FALSE(shell.window.isMaximized());
    EXPECT_EQ(bar.maximize_button()->kind(), WindowButton::Kind::Maximize);

    // The middle of the spacer is a point with no label or button on it.
    const QPoint on_bar(bar.spacer()->geometry().center());
    QTest::mouseDClick(&bar, Qt::LeftButton, {}, on_bar);
    EXPECT_TRUE(shell.window.isMaximized());
    EXPECT_EQ(bar.maximize_button()->kind(), WindowButton::Kind::Restore);
    QTest::mouseDClick(&bar, Qt::LeftButton, {}, on_bar);
    EXPECT_FALSE(shell.window.isMaximized());

    // Maximised by other means, the glyph follows.
    shell.window.showMaximized();
    EXPECT_EQ(bar.maximize_button()->kind(), WindowButton::Kind::Restore);
    shell.window.showNormal();
    EXPECT_EQ(bar.maximize_button()->kind(), WindowButton::Kind::Maximize);
}

TEST(TopBar, MinimalViewShowsOnlyThePlayerAndIgnoresDoubleClicks)
{
    Shell shell;
    TopBar& bar = *shell.bar;
    // Asks for the widget's own hidden flag rather than its visibility on screen, so the answer
    // does not depend on its parents being shown.
    EXPECT_TRUE(shell.minimal_player->isHidden());

    bar.set_minimal(true);
    EXPECT_TRUE(bar.is_minimal());
    EXPECT_TRUE(bar.title_label()->isHidden());
    EXPECT_TRUE(bar.spacer()->isHidden());
    EXPECT_TRUE(bar.maximize_button()->isHidden());
    EXPECT_FALSE(shell.minimal_player->isHidden());
    EXPECT_EQ(bar.shade_button()->kind(), WindowButton::Kind::ShadeUp);
    EXPECT_EQ(bar.height(), TopBar::MINIMAL_HEIGHT);
    EXPECT_EQ(bar.logo()->pixmap().size(), QSize(20, 20));

    // Row 10 of the minimal bar: the same gesture that maximises in full view must do nothing
    // here.
    QTest::mouseDClick(&bar, Qt::LeftButton, {}, QPoint(bar.width() / 2, 10));
    EXPECT_FALSE(shell.window.isMaximized());

    bar.set_minimal(false);
    EXPECT_FALSE(bar.title_label()->isHidden());
    EXPECT_FALSE(bar.spacer()->isHidden());
    EXPECT_FALSE(bar.maximize_button()->isHidden());
    EXPECT_TRUE(shell.minimal_player->isHidden());
    EXPECT_EQ(bar.shade_button()->kind(), WindowButton::Kind::ShadeDown);
}

TEST(TopBar, ButtonsActOnTheWindow)
{
    Shell shell;
    TopBar& bar = *shell.bar;
    QSignalSpy toggled(&bar, &TopBar::toggleMinimalView);
    bar.shade_button()->click();
    EXPECT_EQ(toggled.count(), 1);
    // The bar only asks; the window decides and calls set_minimal.
    EXPECT_FALSE(bar.is_minimal());

    bar.minimize_button()->click();
    EXPECT_TRUE(shell.window.isMinimized());
    // The window is brought back before the close button is tried, so that the last check starts
    // from a shown window.
    shell.window.showNormal();

    bar.close_button()->click();
    EXPECT_FALSE(shell.window.isVisible());
}

TEST(TopBar, WorksWithoutAMinimalPlayer)
{
    QMainWindow window;
    // The bar is a child of the window but lives on the stack. Declared after the window, it is
    // destroyed first and takes itself off the window's list of children, so it is not deleted
    // twice. Both view switches must cope with the null player.
    TopBar bar(&window, window.menuBar(), nullptr, QIcon());
    bar.set_minimal(true);
    bar.set_minimal(false);
    EXPECT_FALSE(bar.is_minimal());
}

// ---- WindowButton ------------------------------------------------------------------------------

namespace {

// Points are in the button's own pixels: inked ones lie on a stroke, blank ones in a gap or
// outside the glyph, so together they tell the kinds apart.
struct WindowGlyphProbe {
    WindowButton::Kind kind;
    std::vector<QPoint> inked;
    std::vector<QPoint> blank;
};

bool inked(const QImage& image, QPoint at)
{
    // Reads opacity, not colour, because a button at rest has a transparent background. The limit
    // of 100 out of 255 leaves out the faint pixels that smoothing puts beside a stroke.
    return qAlpha(image.pixel(at)) > 100;
}

} // namespace

// A half size of 4.5 around the centre spans 8.5 to 17.5 across and 5.5 to 14.5 down. Minimize is
// therefore probed at x 9, 13 and 17 on row 10, and must be blank at x 5, which lies outside.
TEST(WindowButton, EveryKindPaintsItsGlyphAroundTheCentre)
{
    // Centre (13, 10), half size 4.5, pen 1.2.
    const std::vector<WindowGlyphProbe> probes = {
        {WindowButton::Kind::Minimize, {{9, 10}, {13, 10}, {17, 10}}, {{13, 7}, {13, 13}, {5, 10}}},
        {WindowButton::Kind::Maximize, {{8, 10}, {17, 10}, {13, 5}, {13, 14}}, {{13, 10}, {11, 8}}},
        {WindowButton::Kind::Restore, {{8, 12}, {11, 5}, {17, 8}, {15, 12}}, {{12, 11}, {6, 6}}},
        {WindowButton::Kind::Close, {{13, 10}, {9, 6}, {17, 14}, {9, 13}}, {{13, 6}, {13, 14}}},
        {WindowButton::Kind::ShadeDown,
         {{13, 9}, {10, 8}, {13, 11}},
         {{13, 6}, {13, 14}, {10, 11}}},
        {WindowButton::Kind::ShadeUp, {{13, 11}, {10, 11}, {13, 8}}, {{13, 6}, {13, 14}, {10, 8}}},
    };
    for (const WindowGlyphProbe& probe : probes) {
        WindowButton button(probe.kind);
        const QImage image = render_image(button);
        for (QPoint at : probe.inked)
            EXPECT_TRUE(inked(image, at))
                << static_cast<int>(probe.kind) << " ink at " << at.x() << "," << at.y();
        for (QPoint at : probe.blank)
            EXPECT_FALSE(inked(image, at))
                << static_cast<int>(probe.kind) << " blank at " << at.x() << "," << at.y();
    }
}

// Both kinds have ink at the centre pixel (13, 10), so one point serves for the glyph in either,
// while the corner pixel (1, 1) shows only the fill.
TEST(WindowButton, HoverFillsRedForCloseAndGreyOtherwiseAndWhitensTheGlyph)
{
    for (const WindowButton::Kind kind :
         {WindowButton::Kind::Close, WindowButton::Kind::Minimize}) {
        WindowButton button(kind);
        const QRgb fill = (kind == WindowButton::Kind::Close ? WindowButton::CLOSE_HOVER_FILL
                                                             : WindowButton::HOVER_FILL)
                              .rgb();
        const QImage rest = render_image(button);
        EXPECT_EQ(qAlpha(rest.pixel(1, 1)), 0);
        EXPECT_EQ(qGray(rest.pixel(13, 10)) <= qGray(WindowButton::GLYPH_COLOR.rgb()), true);

        hover(button, true);
        EXPECT_TRUE(button.is_hovered());
        const QImage hovered = render_image(button);
        EXPECT_EQ(hovered.pixel(1, 1), fill);
        // The glyph must stand out from the fill by more than 60 grey levels, which holds for
        // either fill without naming an exact colour that smoothing could alter.
        EXPECT_GT(qGray(hovered.pixel(13, 10)), qGray(fill) + 60);

        hover(button, false);
        EXPECT_EQ(qAlpha(render_image(button).pixel(1, 1)), 0);
    }
}

TEST(WindowButton, SetKindRepaintsTheNewGlyph)
{
    WindowButton button(WindowButton::Kind::Maximize);
    // The centre tells these two kinds apart: Maximize is an outline and hollow there, while the
    // strokes of Close cross at that point.
    EXPECT_FALSE(inked(render_image(button), {13, 10}));
    button.set_kind(WindowButton::Kind::Close);
    EXPECT_TRUE(inked(render_image(button), {13, 10}));
}
