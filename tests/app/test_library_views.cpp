// The window's wiring of the library view over a small library in the real store: the table,
// search row, status line, sidebar and View menu reach the library-view controller and back.
// What the view itself does is in test_library_view_controller.cpp.
#include "app/library_view_controller.h"
#include "app/library_view_fixture.h"
#include "app/main_window.h"
#include "app/offline_window.h"
#include "app/track_table_model.h"
#include "library/media/library_service.h"
#include "library/store/database.h"
#include "support/alsa_capture_sink.h"
#include "support/temp_data_dir.h"
#include "ui/sidebar/sidebar.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Builds a whole MainWindow over the small library and checks that its parts are connected to the
// library-view controller. Input enters at the window's edge, through the search field, the View
// menu or the sidebar's signal, and the result is read from the controller, the table model, the
// sidebar or the window's labels. Rows arrive after the call that asks for them, so the tests wait
// for a row count. The window is declared last in the fixture and so is destroyed first, before
// the sound sink and the data directory.
class LibraryViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stays alive until SetUp() returns, so it covers both the inserting of the tracks and the
        // building of the window, which loads them.
        LibraryService store;
        library_view_fixture::insert_small_library();
        window = std::make_unique<MainWindow>(offline_window::options());
        window->show();
        wait_for_rows(4);
    }

    void wait_for_rows(int rows) { library_view_fixture::wait_for_rows(model(), rows); }

    TrackTableModel& model() { return window->track_model(); }
    QTableView& table() { return window->track_table(); }
    // Takes the first line edit found in the window, so the tests depend on that being the search
    // field.
    QLineEdit* search() { return window->findChild<QLineEdit*>(); }
    LibraryViewController& view() { return window->library_view_controller(); }

    // Looks through all labels for one with exactly this text, so the test need not know which
    // label is the status line.
    bool status_line_shows(const QString& text)
    {
        for (auto* label : window->findChildren<QLabel*>())
            if (label->text() == text)
                return true;
        return false;
    }

    TempDataDir data;
    AlsaCaptureSink sound; // playback goes to a file, never to a sound card
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(LibraryViewsTest, TheTableAndTheSearchRowAreTheViewsOwn)
{
    EXPECT_EQ(table().model(), &model());
    EXPECT_EQ(&view().table(), &table());
    EXPECT_EQ(model().request_seq(), 1); // the window starts no load of its own

    search()->setFocus();
    QTest::keyClick(search(), Qt::Key_A);
    EXPECT_EQ(model().last_query().filter_text, QStringLiteral("a"));
}

TEST_F(LibraryViewsTest, TheStatusLineShowsTheViewsStatisticsAndItsMessages)
{
    bool found = false;
    // The statistics end in a duration that is not fixed here, so this compares the beginning only
    // and cannot use status_line_shows().
    for (auto* label : window->findChildren<QLabel*>())
        found |= label->text().startsWith(QStringLiteral("Tracks: 4 | Albums: 3\nTotal Time: "));
    EXPECT_TRUE(found);

    view().add_to_queue({model().track_id_at(0), model().track_id_at(1)});
    EXPECT_TRUE(status_line_shows(QStringLiteral("Added 2 track(s) to queue")));
}

TEST_F(LibraryViewsTest, ColumnsMenuOfTheViewMenuDrivesTheTable)
{
    QMenu* columns = nullptr;
    for (QAction* top : window->findChild<QMenuBar*>()->actions())
        if (top->text() == QStringLiteral("View"))
            for (QAction* item : top->menu()->actions())
                if (item->text() == QStringLiteral("Columns"))
                    columns = item->menu();
    // Stays null if either menu title is not found, and the loop below would then follow a null
    // pointer.
    ASSERT_NE(columns, nullptr);
    for (QAction* item : columns->actions())
        if (item->text() == QStringLiteral("Disc #"))
            item->trigger();
    EXPECT_TRUE(model().visible_columns().contains(QStringLiteral("Disc #")));
}

TEST_F(LibraryViewsTest, TheSidebarChoosesTheViewAndFollowsTheSearch)
{
    auto* sidebar = window->findChild<Sidebar*>();
    ASSERT_NE(sidebar, nullptr);
    // Emitted directly in place of a click on a sidebar entry, so only the connection to the view
    // is tested.
    emit sidebar->selectionChanged(QStringLiteral("artist"), QStringLiteral("Alpha"));
    EXPECT_EQ(view().view_kind(), QStringLiteral("artist"));
    wait_for_rows(2);

    search()->setText(QStringLiteral(" zeta "));
    // The sidebar gets the trimmed text at once, while the rows follow later: 4 at the start, 2
    // for Alpha, then 1 that also matches "zeta".
    EXPECT_EQ(sidebar->search_filter(), QStringLiteral("zeta"));
    wait_for_rows(1);
}
