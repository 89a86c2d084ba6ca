// What a new user finds without being told: the menu button and the menu keys, the welcome of an
// empty library with its "Add Music Folder…" button, the status line that stays when the dock
// is closed, and category lists that stay usable at the window's first size.
#include "app/main_window.h"
#include "app/offline_window.h"
#include "app/status_line.h"
#include "app/title_bar.h"
#include "app/track_table_model.h"
#include "app/welcome_view.h"
#include "library/store/database.h"
#include "support/scripted_prompts.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"
#include "support/wait_until.h"
#include "ui/player/player_bar.h"
#include "ui/sidebar/az_index_bar.h"
#include "ui/sidebar/category_panel.h"
#include "ui/sidebar/sidebar.h"

#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Bounds the wait for a real folder scan, which has to read a file and bring it into the table;
// the other waits here use the default of wait_until().
constexpr int SCAN_WAIT_MS = 20000;

// Gives each test a shown, active window on an empty library. Members are destroyed in reverse
// order, so the window goes before the prompts and the data folder even when SetUp stops at a
// failed assertion.
class FindableWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindow>(offline_window::options(&prompts));
        ASSERT_TRUE(offline_window::show_active(*window));
        top_bar = window->findChild<TopBar*>();
        ASSERT_NE(top_bar, nullptr);
    }
    // A menu left open by a failed test is closed while its window still exists. The window is
    // then destroyed here, with the prompts and the store still in place for whatever it does on
    // the way out.
    void TearDown() override
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        window.reset();
    }
    // Reads the menu that is open at this moment. The list is empty when no pop-up is open or when
    // it is not a menu, so a comparison with the expected titles fails instead of following a null
    // pointer.
    QStringList popup_titles() const
    {
        QStringList titles;
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            for (const QAction* action : menu->actions())
                titles << action->text();
        return titles;
    }
    // A pop-up must be open, since the pointer is used unchecked. The window is made active again
    // so that the next key press starts from the same state as the first.
    void close_popup()
    {
        QApplication::activePopupWidget()->close();
        ASSERT_TRUE(offline_window::show_active(*window));
    }
    // The keys enter through the track table, not through the button or the menu they are meant to
    // open.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        offline_window::press_key(window->track_table(), key, modifiers);
    }

    // Stands first because the window opens its store here: it must be set up before the window
    // and outlive it.
    TempDataDir data;
    ScriptedPrompts prompts;
    std::unique_ptr<MainWindow> window;
    // Not owned: a child of the window, valid until TearDown resets the window.
    TopBar* top_bar = nullptr;
};

} // namespace

// The button and F10 open the whole menu, while Alt with a letter opens one submenu by itself:
// after Alt+F the pop-up starts with "Scan Folder…", not with "File".
TEST_F(FindableWindowTest, TheMenuButtonAndTheMenuKeysOpenTheMenus)
{
    QToolButton* button = top_bar->menu_button();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("☰ Menu"));
    const QStringList all = {QStringLiteral("File"), QStringLiteral("Setup"),
                             QStringLiteral("View")};

    // The click has to return with the menu still open, because popup_titles() reads it on the
    // next line. A menu that ran its own event loop would block here.
    button->click();
    EXPECT_EQ(popup_titles(), all);
    close_popup();

    press(Qt::Key_F10);
    EXPECT_EQ(popup_titles(), all);
    close_popup();

    struct Case {
        Qt::Key key;
        QString first_item;
    };
    // The first item is enough to tell the three menus apart, as each begins with a different one.
    for (const Case& c : {Case{Qt::Key_F, QStringLiteral("Scan Folder…")},
                          Case{Qt::Key_S, QStringLiteral("Preferences…")},
                          Case{Qt::Key_V, QStringLiteral("Columns")}}) {
        press(c.key, Qt::AltModifier);
        const QStringList items = popup_titles();
        // Stops the test when no menu opened: first() on an empty list and the position of a
        // missing pop-up would both be invalid.
        ASSERT_FALSE(items.isEmpty()) << c.first_item.toStdString();
        EXPECT_EQ(items.first(), c.first_item);
        // Opened below the button, not wherever the mouse is.
        EXPECT_EQ(QApplication::activePopupWidget()->pos().y(),
                  button->mapToGlobal(QPoint(0, button->height())).y());
        close_popup();
    }
}

// No bulk edit has been made in the new library, so there is nothing to undo. The item must still
// be present, only disabled, which is why finding it and checking its state are separate steps.
TEST_F(FindableWindowTest, TheFileMenuOffersUndoLastBulkEditDisabledBeforeAnyEdit)
{
    press(Qt::Key_F, Qt::AltModifier);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* undo = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Undo Last Bulk Edit"))
            undo = action;
    ASSERT_NE(undo, nullptr);
    EXPECT_FALSE(undo->isEnabled());
    close_popup();
}

// Follows a user's first folder all the way: the button asks for a folder, the scripted answer
// names one with a single file, the scan adds one row, and the table replaces the welcome and
// takes over the focus.
TEST_F(FindableWindowTest, AnEmptyLibraryWelcomesAndItsButtonAddsAndScansAFolder)
{
    auto* welcome = window->findChild<WelcomeView*>();
    ASSERT_NE(welcome, nullptr);
    ASSERT_TRUE(wait_until([&] { return welcome->isVisible(); }));
    EXPECT_FALSE(window->track_table().isVisible());
    EXPECT_EQ(welcome->add_folder_button()->text(), QStringLiteral("Add Music Folder…"));
    EXPECT_EQ(QApplication::focusWidget(), welcome->add_folder_button());
    // For looking at a first start by eye: ORVELLA_SCREENSHOT_DIR=<folder> keeps a picture of it.
    if (const QString shots = qEnvironmentVariable("ORVELLA_SCREENSHOT_DIR"); !shots.isEmpty())
        window->grab().save(shots + QStringLiteral("/first_start.png"));

    // The folder and its file have to exist before the click, because the click starts the scan.
    QTemporaryDir music;
    make_tone_file(music.path(), QStringLiteral("first.flac"), QStringLiteral("flac"));
    // The answer to the folder question must be ready before the click that raises it.
    prompts.folders = {music.path()};
    welcome->add_folder_button()->click();

    ASSERT_TRUE(wait_until([&] { return window->track_model().rowCount() == 1; }, SCAN_WAIT_MS));
    // Waited for separately, since the model can have its row before the views are swapped.
    ASSERT_TRUE(wait_until([&] { return window->track_table().isVisible(); }));
    EXPECT_FALSE(welcome->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), &window->track_table());
    // The folder is also remembered as a watched one, not just scanned once. The size is asserted
    // first because first() needs a non-empty list.
    ASSERT_EQ(database::list_watch_folders().size(), 1);
    EXPECT_EQ(database::list_watch_folders().first().second, music.path());
}

// Sorts the visible parts of the row by their left edge and compares each with its neighbour.
// QRect::right() is x + width - 1, so a part at 10 that is 20 wide ends at 29, and a neighbour at
// 30 touches it without overlapping.
TEST_F(FindableWindowTest, TheToolRowKeepsItsPartsApartAtTheMinimumWidth)
{
    window->resize(FULL_VIEW_MIN_WIDTH, 700);
    // Lets the event loop lay the row out; the positions read below could otherwise belong to the
    // earlier width.
    QTest::qWait(50);
    auto* search = window->findChild<QLineEdit*>();
    ASSERT_NE(search, nullptr);
    QWidget* row = search->parentWidget();
    QList<QWidget*> parts;
    // Direct children share one coordinate system, so their positions can be compared. Hidden ones
    // are left out, as their geometry need not fit the current layout.
    for (QWidget* part : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (part->isVisible())
            parts.append(part);
    // Keeps the loop below from passing because it had almost nothing to compare, and last() from
    // being called on an empty list.
    ASSERT_GE(parts.size(), 4);
    std::sort(parts.begin(), parts.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    for (int i = 1; i < parts.size(); ++i)
        EXPECT_LE(parts[i - 1]->geometry().right(), parts[i]->x())
            << parts[i - 1]->metaObject()->className() << " runs into "
            << parts[i]->metaObject()->className();
    EXPECT_LE(parts.last()->geometry().right(), row->width());
}

TEST(WelcomeView, IsOnlyForAnUnfilteredLocalLibraryWithoutTracks)
{
    struct Case {
        bool unfiltered;
        bool remote;
        qint64 tracks;
        bool welcome;
    };
    // The first case meets all three conditions and each other case breaks exactly one, so a
    // condition that is dropped fails a case of its own.
    for (const Case& c : {Case{true, false, 0, true}, Case{false, false, 0, false},
                          Case{true, true, 0, false}, Case{true, false, 3, false}})
        EXPECT_EQ(WelcomeView::is_for(c.unfiltered, c.remote, c.tracks), c.welcome)
            << c.unfiltered << c.remote << c.tracks;
}

// The status line is one widget that changes its place: inside the dock while that is open,
// elsewhere in the window once it is closed, and back again. isAncestorOf() tells the two places
// apart.
TEST_F(FindableWindowTest, ClosingTheDockKeepsTheStatusLineInView)
{
    auto* dock = window->findChild<QDockWidget*>(QStringLiteral("QueueDock"));
    StatusLine& status = window->status();
    ASSERT_TRUE(wait_until([&] { return status.isVisible(); }));
    EXPECT_TRUE(dock->isAncestorOf(&status));

    dock->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dock->isVisible());
    EXPECT_TRUE(status.isVisible());
    EXPECT_FALSE(dock->isAncestorOf(&status));
    // Above the player bar, not under it.
    QTest::qWait(20); // the player bar is placed once the window has its size
    // The point just below the line may at most reach the bar's top: a line at 600 that is 20 high
    // gives 620, so the bar must start at 620 or lower.
    EXPECT_LE(status.mapTo(window.get(), QPoint(0, status.height())).y(),
              window->findChild<PlayerBar*>()->y());

    dock->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dock->isAncestorOf(&status));
    EXPECT_TRUE(status.isVisible());
}

// Builds its own window instead of using the fixture, because the tracks have to be stored before
// the window opens.
TEST(BrowsingAtTheFirstSize, AnOpenListShowsTenRowsAndItsRailKeepsLettersApart)
{
    TempDataDir data;
    database::initialize();
    QList<database::ScannedTrack> tracks;
    // Each track has its own artist, and the first letters run through the alphabet: 0 gives "A
    // Artist 0", 27 gives "B Artist 27". With 300 artists, A to N get 12 each and O to Z get 11,
    // so the list is long and the rail has many letters to place.
    for (int i = 0; i < 300; ++i)
        tracks << scanned_track(QStringLiteral("/m/%1.mp3").arg(i),
                                QStringLiteral("%1 Artist %2").arg(QChar(u'A' + i % 26)).arg(i),
                                QStringLiteral("Album"), QStringLiteral("Title"));
    database::insert_tracks(tracks);
    MainWindow window(offline_window::options());
    window.resize(MainWindow::INITIAL_WIDTH, MainWindow::INITIAL_HEIGHT);
    ASSERT_TRUE(offline_window::show_active(window));

    auto* sidebar = window.findChild<Sidebar*>();
    sidebar->toggle_category(
        sidebar->category_row(sidebar::LOCAL_MARKER, QStringLiteral("artist")));
    // The list has its final height only when the opening animation and the filling have both
    // ended.
    ASSERT_TRUE(wait_until([&] { return !sidebar->is_animating() && !sidebar->is_filling(); }));
    CategoryPanel* panel = sidebar->open_panel(sidebar::LOCAL_MARKER, QStringLiteral("artist"));
    ASSERT_NE(panel, nullptr);
    QListWidget* list = panel->list();
    // Whole rows are counted, as the division drops a partial one: with rows of 20 px, a viewport
    // of 219 px shows 10 and one of 199 px shows 9.
    EXPECT_GE(list->viewport()->height() / list->sizeHintForRow(0), 10)
        << "list height " << list->viewport()->height();
    // The whole list is in view: the tree scrolled to it when it needed to.
    QTreeWidget* tree = sidebar->tree();
    // The rectangle is relative to the viewport, so a negative top would mean that the panel
    // begins above the visible part.
    const QRect shown = tree->visualItemRect(
        sidebar->panel_row(sidebar->category_row(sidebar::LOCAL_MARKER, QStringLiteral("artist"))));
    EXPECT_GE(shown.top(), 0);
    EXPECT_LE(shown.bottom(), tree->viewport()->height());

    const AZIndexBar* rail = panel->rail();
    ASSERT_TRUE(rail->isVisible());
    const QList<QChar> letters = rail->shown_letters();
    // The number of letters is the divisor below, so it must not be zero.
    ASSERT_FALSE(letters.isEmpty());
    EXPECT_GE(rail->height() / letters.size(), az_index::MIN_LETTER_ROW_PX);
}

TEST_F(FindableWindowTest, TheWindowKeepsItsFirstHeightAtTheMinimumWidth)
{
    // At the narrowest width the player's controls sit on a shelf in the dock, below the queue
    // or the track details; neither page may push the window past its first height.
    window->resize(FULL_VIEW_MIN_WIDTH, 700);
    QTest::qWait(50);
    auto* dock = window->findChild<QDockWidget*>(QStringLiteral("QueueDock"));
    auto* pages = dock->findChild<QStackedWidget*>();
    ASSERT_NE(pages, nullptr);
    for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        // Asked for again on each page: a page with a larger minimum height would keep the window
        // above 700, and the size check would show it.
        window->resize(FULL_VIEW_MIN_WIDTH, 700);
        QCoreApplication::processEvents();
        EXPECT_LE(window->minimumSizeHint().height(), 700) << "page " << page;
        EXPECT_EQ(window->size(), QSize(FULL_VIEW_MIN_WIDTH, 700)) << "page " << page;
    }
    // The welcome of the empty library wraps its texts instead of cutting them off.
    auto* welcome = window->findChild<WelcomeView*>();
    ASSERT_NE(welcome, nullptr);
    ASSERT_TRUE(wait_until([&] { return welcome->isVisible(); }));
    QCoreApplication::processEvents();
    for (QLabel* label : welcome->findChildren<QLabel*>()) {
        EXPECT_LE(label->geometry().right(), welcome->width()) << label->text().toStdString();
        // A wrapped label needs more height the narrower it is. One lower than heightForWidth() at
        // its actual width would lose its last lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << label->text().toStdString();
    }
}
