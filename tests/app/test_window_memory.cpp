// A restart brings the window back as it was left: size and place, maximised or not, the dock,
// the splitter, the track table's columns with their widths and order, the view, and the place
// within the current track.
#include "app/library_view_controller.h"
#include "app/main_window.h"
#include "app/offline_window.h"
#include "app/track_table_model.h"
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"
#include "ui/player/player_bar.h"
#include "ui/sidebar/sidebar.h"

#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString DISC = QStringLiteral("Disc #");
const QString TITLE = QStringLiteral("Title");

class WindowMemoryTest : public ::testing::Test {
protected:
    // Runs before any window exists, so the first window already finds the close action and one
    // track in the store.
    void SetUp() override
    {
        database::initialize();
        database::set_setting(QStringLiteral("close_button_action"), QStringLiteral("exit"));
        database::insert_tracks({scanned_track(QStringLiteral("/m/a.mp3"), QStringLiteral("A"),
                                               QStringLiteral("B"), QStringLiteral("C"))});
    }
    static QSplitter* splitter_of(MainWindow& window) { return window.findChild<QSplitter*>(); }
    static QDockWidget* dock_of(MainWindow& window)
    {
        return window.findChild<QDockWidget*>(QStringLiteral("QueueDock"));
    }
    // The model's position of a column, which is the header's logical index. It is -1 while the
    // column is not shown, and wait_for_column() waits for that to change.
    static int column(MainWindow& window, const QString& name)
    {
        return static_cast<int>(window.track_model().shown_columns().indexOf(name));
    }
    // The saved columns arrive with a reload; the header follows them.
    static bool wait_for_column(MainWindow& window, const QString& name)
    {
        return wait_until([&] { return column(window, name) >= 0; });
    }

    // Shared by both windows of a test, since it outlives the locals of the test body. That is
    // what makes the second window a restart on the same store.
    TempDataDir data;
};

} // namespace

TEST_F(WindowMemoryTest, ARestartRestoresSizeDockSplitterAndColumns)
{
    // Kept outside the block because they are compared after the first window is gone.
    QList<int> sizes;
    int title_visual = -1;
    {
        MainWindow window(offline_window::options());
        window.show();
        window.setGeometry(40, 30, 1000, 640);
        dock_of(window)->close();
        // Lets the closed dock's space be given away before the splitter is sized; a later layout
        // pass could otherwise move the panes again.
        QCoreApplication::processEvents();
        splitter_of(window)->setSizes({300, 500});
        QTableView& table = window.track_table();
        QHeaderView* header = table.horizontalHeader();
        window.library_view_controller().toggle_column(DISC, true);
        ASSERT_TRUE(wait_for_column(window, DISC));
        header->resizeSection(column(window, TITLE), 333);
        // Title dragged to the front.
        header->moveSection(header->visualIndex(column(window, TITLE)), 0);
        title_visual = header->visualIndex(column(window, TITLE));
        // Read back and not assumed: QSplitter fits the requested sizes to the width it has, so
        // the second pane need not be 500. The check below makes sure the first one did get its
        // 300.
        sizes = splitter_of(window)->sizes();
        ASSERT_EQ(sizes.first(), 300);
        ASSERT_TRUE(window.close());
    }

    MainWindow reopened(offline_window::options());
    reopened.show();
    EXPECT_EQ(reopened.size(), QSize(1000, 640));
    EXPECT_FALSE(dock_of(reopened)->isVisible());
    EXPECT_EQ(splitter_of(reopened)->sizes(), sizes);
    ASSERT_TRUE(wait_for_column(reopened, DISC));
    QHeaderView* header = reopened.track_table().horizontalHeader();
    // The width is waited for as well, and the column is looked up again on each pass because its
    // index may change with a reload.
    ASSERT_TRUE(wait_until([&] { return header->sectionSize(column(reopened, TITLE)) == 333; }));
    EXPECT_EQ(header->visualIndex(column(reopened, TITLE)), title_visual);
    // Guards the comparison above, which would also hold if the drag had never worked and both
    // windows showed the same unmoved column.
    EXPECT_EQ(title_visual, 0);
}

TEST_F(WindowMemoryTest, AMaximisedWindowComesBackMaximised)
{
    {
        MainWindow window(offline_window::options());
        window.showMaximized();
        // A window system may apply the state later, so the window is closed only once it is
        // really maximised.
        ASSERT_TRUE(wait_until([&] { return window.isMaximized(); }));
        ASSERT_TRUE(window.close());
    }
    MainWindow reopened(offline_window::options());
    // Plain show(), so the maximised state can only come from what was stored.
    reopened.show();
    EXPECT_TRUE(wait_until([&] { return reopened.isMaximized(); }));
    // This run did not close the dock, so it has to come back visible; the first test covers the
    // closed one.
    EXPECT_TRUE(dock_of(reopened)->isVisible());
}

TEST_F(WindowMemoryTest, ARestartReturnsToTheLastViewAndThePlaceInTheTrack)
{
    const qint64 track = *database::get_track_id(QStringLiteral("/m/a.mp3"));
    // Gives the track 180 seconds, the "3:00" expected from the right-hand label at the end.
    execute_sql(QStringLiteral("UPDATE tracks SET duration = 180 WHERE id = ?"), {track});
    const qint64 playlist = database::create_playlist(QStringLiteral("Road Trip"), {track});
    {
        MainWindow window(offline_window::options());
        window.show();
        Sidebar* sidebar = window.findChild<Sidebar*>();
        ASSERT_TRUE(sidebar->select_entry({QStringLiteral("playlist"), playlist}));
        ASSERT_TRUE(window.close());
    }
    // Where the last run's track was when it ended, as the engine saves it.
    database::set_setting(QStringLiteral("queue_track_ids"), QString::number(track));
    // Written after the first window has closed, so nothing that window saves can replace it.
    // 42000 ms is the "0:42" expected below.
    database::set_setting(QStringLiteral("queue_track_position_ms"), QStringLiteral("42000"));

    MainWindow reopened(offline_window::options());
    reopened.show();
    const sidebar::Selection view = reopened.findChild<Sidebar*>()->current_selection();
    EXPECT_EQ(view.first, QStringLiteral("playlist"));
    EXPECT_EQ(view.second.toLongLong(), playlist);
    const PlayerBar* bar = reopened.findChild<PlayerBar*>();
    // The right-hand label is searched for the total and not compared whole, so other text around
    // it does not matter.
    EXPECT_TRUE(wait_until([&] {
        return bar->elapsed_label()->text() == QStringLiteral("0:42") &&
               bar->right_time_label()->text().contains(QStringLiteral("3:00"));
    })) << bar->elapsed_label()->text().toStdString()
        << " " << bar->right_time_label()->text().toStdString();
}
