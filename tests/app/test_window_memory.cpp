// A restart brings the window back as it was left: size and place, maximised or not, the dock,
// the splitter, and the track table's columns with their widths and order.
#include "app/library_view_controller.h"
#include "app/main_window.h"
#include "app/offline_window.h"
#include "app/track_table_model.h"
#include "library/store/database.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QDockWidget>
#include <QHeaderView>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString DISC = QStringLiteral("Disc #");
const QString TITLE = QStringLiteral("Title");

class WindowMemoryTest : public ::testing::Test {
protected:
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
    static int column(MainWindow& window, const QString& name)
    {
        return static_cast<int>(window.track_model().shown_columns().indexOf(name));
    }
    // The saved columns arrive with a reload; the header follows them.
    static bool wait_for_column(MainWindow& window, const QString& name)
    {
        return wait_until([&] { return column(window, name) >= 0; });
    }

    TempDataDir data;
};

} // namespace

TEST_F(WindowMemoryTest, ARestartRestoresSizeDockSplitterAndColumns)
{
    QList<int> sizes;
    int title_visual = -1;
    {
        MainWindow window(offline_window::options());
        window.show();
        window.setGeometry(40, 30, 1000, 640);
        dock_of(window)->close();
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
    ASSERT_TRUE(wait_until([&] { return header->sectionSize(column(reopened, TITLE)) == 333; }));
    EXPECT_EQ(header->visualIndex(column(reopened, TITLE)), title_visual);
    EXPECT_EQ(title_visual, 0);
}

TEST_F(WindowMemoryTest, AMaximisedWindowComesBackMaximised)
{
    {
        MainWindow window(offline_window::options());
        window.showMaximized();
        ASSERT_TRUE(wait_until([&] { return window.isMaximized(); }));
        ASSERT_TRUE(window.close());
    }
    MainWindow reopened(offline_window::options());
    reopened.show();
    EXPECT_TRUE(wait_until([&] { return reopened.isMaximized(); }));
    EXPECT_TRUE(dock_of(reopened)->isVisible());
}
