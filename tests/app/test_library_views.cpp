// The window's library views driven like a user would: header clicks, typing, Space, the
// context menu and the column menu, over a small library in the real store.
#include "app/main_window.h"
#include "app/track_table_model.h"
#include "library/media/library_service.h"
#include "library/store/database.h"
#include "support/alsa_capture_sink.h"
#include "support/library_fixtures.h"
#include "support/temp_data_dir.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

constexpr int LOAD_WAIT_MS = 5000;

class LibraryViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LibraryService store;
        database::insert_tracks({
            catalogued_track("/m/a1.mp3", "Alpha", "First", "Zeta song", "1999", "Rock"),
            catalogued_track("/m/a2.mp3", "Alpha", "First", "Beta song", "1999", "Rock"),
            catalogued_track("/m/b1.mp3", "Bravo", "Second", "Alpha tune", "2001", "Jazz"),
            catalogued_track("/m/c1.mp3", "Charlie", "Third", "Gamma", "2005", "Pop"),
        });
        window = std::make_unique<MainWindow>();
        window->show();
        wait_for_rows(4);
    }

    void wait_for_rows(int rows)
    {
        for (int waited = 0; model().rowCount() != rows && waited < LOAD_WAIT_MS; waited += 10)
            QTest::qWait(10);
        ASSERT_EQ(model().rowCount(), rows);
    }

    TrackTableModel& model() { return window->track_model(); }
    QTableView& table() { return window->track_table(); }
    QLineEdit* search() { return window->findChild<QLineEdit*>(); }

    QString title_at(int row)
    {
        const int column = model().shown_columns().indexOf(QStringLiteral("Title"));
        return model().index(row, column).data().toString();
    }

    void select_rows(const QList<int>& rows)
    {
        table().clearSelection();
        for (int row : rows)
            table().selectionModel()->select(model().index(row, 0), QItemSelectionModel::Select |
                                                                        QItemSelectionModel::Rows);
    }

    // Right-clicks a row and closes the menu without choosing.
    void right_click_row(int row)
    {
        QTimer::singleShot(50, [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
        const QRect cell = table().visualRect(model().index(row, 1));
        window->table_context_menu(cell.center());
    }

    QList<int> selected_rows()
    {
        QList<int> rows;
        for (const QModelIndex& index : table().selectionModel()->selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    TempDataDir data;
    AlsaCaptureSink sound; // playback goes to a file, never to a sound card
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(LibraryViewsTest, StartsInArtistOrderWithTheIndicatorOnArtistAndOneLoad)
{
    const QHeaderView* header = table().horizontalHeader();
    EXPECT_EQ(model().shown_columns().value(header->sortIndicatorSection()),
              QStringLiteral("Artist"));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(model().request_seq(), 1);
    EXPECT_EQ(title_at(3), QStringLiteral("Gamma")); // Charlie comes last

    bool found = false;
    for (auto* label : window->findChildren<QLabel*>())
        found |= label->text().startsWith(QStringLiteral("Tracks: 4 | Albums: 3\nTotal Time: "));
    EXPECT_TRUE(found);
}

TEST_F(LibraryViewsTest, AHeaderSortLastsUntilTheNextFilter)
{
    QHeaderView* header = table().horizontalHeader();
    const int title_column = model().shown_columns().indexOf(QStringLiteral("Title"));
    header->setSortIndicator(title_column, Qt::AscendingOrder);
    ASSERT_EQ(model().last_query().order_by, std::optional<QString>(QStringLiteral("t.title")));
    QTest::qWait(200);
    wait_for_rows(4);
    EXPECT_EQ(title_at(0), QStringLiteral("Alpha tune"));

    // One keystroke brings the view's own order back; the indicator stays on Title.
    search()->setFocus();
    QTest::keyClick(search(), Qt::Key_A);
    EXPECT_EQ(model().last_query().order_by, std::nullopt);
    EXPECT_EQ(model().last_query().filter_text, QStringLiteral("a"));
    EXPECT_EQ(header->sortIndicatorSection(), title_column);
}

TEST_F(LibraryViewsTest, SpaceTypesInTheSearchFieldAndPlaysElsewhere)
{
    QSignalSpy play(&window->controller(), &AudioEngineController::playQueueRequested);
    QSignalSpy toggle(&window->controller(), &AudioEngineController::toggleRequested);

    search()->setFocus();
    QTest::keyClick(search(), Qt::Key_Space);
    EXPECT_EQ(search()->text(), QStringLiteral(" "));
    EXPECT_TRUE(play.isEmpty());
    EXPECT_TRUE(toggle.isEmpty());
    search()->clear();
    wait_for_rows(4);

    table().setFocus();
    table().clearSelection();
    QTest::keyClick(&table(), Qt::Key_Space);
    EXPECT_EQ(toggle.size(), 1); // nothing selected: play/pause

    select_rows({2});
    QTest::keyClick(&table(), Qt::Key_Space);
    ASSERT_EQ(play.size(), 1);
    EXPECT_EQ(play[0][0].value<QList<QueueEntry>>().size(), 4); // the whole view is the queue
    EXPECT_EQ(play[0][1].toInt(), 2);
}

TEST_F(LibraryViewsTest, RightClickSelectsTheClickedRowUnlessItIsAlreadySelected)
{
    select_rows({0, 1, 2});
    right_click_row(1);
    EXPECT_EQ(selected_rows(), (QList<int>{0, 1, 2}));

    right_click_row(3);
    EXPECT_EQ(selected_rows(), (QList<int>{3}));
}

TEST_F(LibraryViewsTest, ToggleFavouriteFollowsTheFirstSelectedRow)
{
    const qint64 first = model().track_id_at(0);
    const qint64 second = model().track_id_at(1);
    database::set_favourite(first, true);
    select_rows({0, 1});
    window->toggle_favourite_selected();
    EXPECT_FALSE(database::get_favourite(first));
    EXPECT_FALSE(database::get_favourite(second));
}

TEST_F(LibraryViewsTest, ColumnsMenuInsertsInLibraryOrderAndKeepsMandatoryColumns)
{
    QMenu* columns = nullptr;
    for (QAction* top : window->findChild<QMenuBar*>()->actions())
        if (top->text() == QStringLiteral("View"))
            for (QAction* item : top->menu()->actions())
                if (item->text() == QStringLiteral("Columns"))
                    columns = item->menu();
    ASSERT_NE(columns, nullptr);
    QAction* disc = nullptr;
    for (QAction* item : columns->actions()) {
        if (item->text() == QStringLiteral("Title") || item->text() == QStringLiteral("Fav")) {
            EXPECT_TRUE(item->isChecked());
            EXPECT_FALSE(item->isEnabled());
        }
        if (item->text() == QStringLiteral("Disc #"))
            disc = item;
    }
    ASSERT_NE(disc, nullptr);
    disc->trigger();
    const QStringList shown = model().visible_columns();
    EXPECT_EQ(shown.indexOf(QStringLiteral("Disc #")) + 1, shown.indexOf(QStringLiteral("Year")));
}

TEST_F(LibraryViewsTest, AddToQueueAppendsWithoutPlaying)
{
    QSignalSpy set_queue(&window->controller(), &AudioEngineController::setQueueRequested);
    QSignalSpy play(&window->controller(), &AudioEngineController::playQueueRequested);
    window->add_selected_to_queue({model().track_id_at(0), model().track_id_at(1)});
    ASSERT_EQ(set_queue.size(), 1);
    EXPECT_EQ(set_queue[0][0].value<QList<QueueEntry>>().size(), 2);
    EXPECT_TRUE(play.isEmpty());
    bool shown = false;
    for (auto* label : window->findChildren<QLabel*>())
        shown |= label->text() == QStringLiteral("Added 2 track(s) to queue");
    EXPECT_TRUE(shown);
}
