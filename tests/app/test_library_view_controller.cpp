// The library-view controller over a real table, search row, engine and store, driven like a user
// would: header clicks, typing, Space, Delete, the context menu and the column menu, and the track
// actions behind them (queueing, playing next, playlists, dragging rows), over a small library.
#include "app/library_view_controller.h"
#include "app/library_view_fixture.h"
#include "app/track_drag.h"
#include "app/track_table_model.h"
#include "library/media/store_task_worker.h"
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "playback/engine_fixture.h"
#include "support/modal.h"
#include "support/native_tags.h"
#include "support/scripted_prompts.h"
#include "support/store_fixtures.h"
#include "support/tone_files.h"
#include "support/wait_until.h"
#include "ui/library/bulk_edit_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Drives a LibraryViewController through real Qt widgets and checks four outlets: the model's rows
// and last query, the signals of the view and the audio controller, the rows in the store, and the
// prompts that were asked. The fixture puts four tracks in the store before it builds the view, so
// each test starts with those rows loaded. Loads end later than the call that starts them, so
// tests wait for a row count or a condition before they read cells. Menu choices and typed texts
// must be queued in `prompts` before the call that opens the prompt, because that call consumes
// them.
class LibraryViewControllerTest : public EngineTest {
protected:
    // The order matters: the base class provides the engine, and the tracks must be stored before
    // the view is built, because the view's first load is the one waited for at the end. A track
    // inserted later shows up only after another load, which is why later tests call
    // apply_filter() or show_view() after inserting.
    void SetUp() override
    {
        EngineTest::SetUp();
        library_view_fixture::insert_small_library();
        // The search row and the table share one window, as they do in the program.
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        search_field = new QLineEdit(host.get());
        search_category = new QComboBox(host.get());
        search_category->addItems({QStringLiteral("All"), QStringLiteral("Artist"),
                                   QStringLiteral("Album"), QStringLiteral("Title")});
        table_view = new QTableView(host.get());
        layout->addWidget(search_field);
        layout->addWidget(search_category);
        layout->addWidget(table_view);
        audio = std::make_unique<AudioEngineController>(engine.get());
        view = std::make_unique<LibraryViewController>(
            LibraryViewController::Widgets{.table = table_view,
                                           .search_field = search_field,
                                           .search_category = search_category},
            engine.get(), audio.get(), nullptr, &prompts);
        host->resize(900, 400);
        host->show();
        wait_for_rows(4);
    }

    void TearDown() override
    {
        // A load still running when the view goes finishes on its own; waited for here so that
        // it does not outlive the test (and show as a leak at exit).
        EXPECT_TRUE(wait_until([this] {
            // Both conditions are needed: no load may be pending, and each worker object still
            // parented to the model must report that it finished. With no workers left, all_of is
            // true for the empty list, so an idle model passes at once.
            const QList<TrackQueryWorker*> workers = model().findChildren<TrackQueryWorker*>();
            return model().pending_load_count() == 0 &&
                   std::all_of(workers.cbegin(), workers.cend(),
                               [](const TrackQueryWorker* worker) { return worker->isFinished(); });
        }));
        // The view was given plain pointers to the widgets, the audio controller and the engine,
        // so it goes first, while all of them still exist. The audio controller in turn was built
        // on the engine, which is left to the base class.
        view.reset();
        host.reset();
        audio.reset();
        EngineTest::TearDown();
    }

    void wait_for_rows(int rows) { library_view_fixture::wait_for_rows(model(), rows); }

    TrackTableModel& model() { return view->model(); }
    QTableView& table() { return view->table(); }

    // Looks the column up on each call, since the tests add, hide and sort columns. The text is
    // the displayed one, so for the playing track it begins with the now-playing mark.
    QString title_at(int row)
    {
        const int column = model().shown_columns().indexOf(QStringLiteral("Title"));
        return model().index(row, column).data().toString();
    }

    // Replaces the selection. The rows are added one by one with Select, so earlier ones stay
    // selected, and the Rows flag widens column 0 to the full row, which selectedRows() needs in
    // order to report it.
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
        // The empty string stands for a menu that was closed. It has to be queued before the menu
        // opens, since the scripted prompt answers from this list.
        prompts.menu_choices.push_back(QString());
        const QRect cell = table().visualRect(model().index(row, 1));
        view->table_context_menu(cell.center());
    }

    // Sorted because the selection model promises no order; the tests can then compare with a
    // plain ascending list.
    QList<int> selected_rows()
    {
        QList<int> rows;
        for (const QModelIndex& index : table().selectionModel()->selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::unique_ptr<QWidget> host;
    QLineEdit* search_field = nullptr;
    QComboBox* search_category = nullptr;
    QTableView* table_view = nullptr;
    std::unique_ptr<AudioEngineController> audio;
    ScriptedPrompts prompts;
    std::unique_ptr<LibraryViewController> view;
};

} // namespace

TEST_F(LibraryViewControllerTest, StartsInArtistOrderWithTheIndicatorOnArtistAndOneLoad)
{
    EXPECT_EQ(table_view->model(), &model());
    const QHeaderView* header = table().horizontalHeader();
    // value() gives an empty string for a section out of range, so a missing indicator fails the
    // comparison instead of stopping the program.
    EXPECT_EQ(model().shown_columns().value(header->sortIndicatorSection()),
              QStringLiteral("Artist"));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // Placing the arrow on Artist at the start must not count as a sort request: the first load is
    // the only one, and column_sort() below stays empty although an arrow is shown.
    EXPECT_EQ(model().request_seq(), 1);
    EXPECT_EQ(title_at(3), QStringLiteral("Gamma")); // Charlie comes last
    EXPECT_FALSE(view->column_sort().has_value());
    // Only the start of the text is compared, so the test does not depend on the summed duration.
    EXPECT_TRUE(
        view->status_text().startsWith(QStringLiteral("Tracks: 4 | Albums: 3\nTotal Time: ")));
}

TEST_F(LibraryViewControllerTest, AHeaderSortLastsUntilTheNextFilter)
{
    QHeaderView* header = table().horizontalHeader();
    const int title_column = model().shown_columns().indexOf(QStringLiteral("Title"));
    // Changing the indicator makes the header emit the same signal as a click on that section, so
    // this takes the path of a user's sort. The new query is checked at once, before its rows have
    // arrived.
    header->setSortIndicator(title_column, Qt::AscendingOrder);
    ASSERT_EQ(model().last_query().order_by, std::optional<QString>(QStringLiteral("t.title")));
    ASSERT_TRUE(view->column_sort().has_value());
    EXPECT_EQ(view->column_sort()->column_name, QStringLiteral("Title"));
    // The table has four rows before and after the sort, so the row count alone cannot tell that
    // the sorted rows are in. The pause gives the load time to finish before row 0 is read.
    QTest::qWait(200);
    wait_for_rows(4);
    EXPECT_EQ(title_at(0), QStringLiteral("Alpha tune"));

    // One keystroke brings the view's own order back; the indicator stays on Title.
    search_field->setFocus();
    QTest::keyClick(search_field, Qt::Key_A);
    // No wait is needed here: the keystroke has already replaced the query when keyClick returns.
    // An empty order_by means the view's own order, so the arrow left on Title no longer describes
    // the rows.
    EXPECT_EQ(model().last_query().order_by, std::nullopt);
    EXPECT_EQ(model().last_query().filter_text, QStringLiteral("a"));
    EXPECT_EQ(header->sortIndicatorSection(), title_column);
    EXPECT_FALSE(view->column_sort().has_value());
}

TEST_F(LibraryViewControllerTest, ASidebarViewKeepsTheSearchRowAndAnnouncesItsText)
{
    QSignalSpy applied(view.get(), &LibraryViewController::searchFilterApplied);
    // The blanks around the word check the trimming: both the query and the announced filter must
    // carry "song", while the field itself was given " song ".
    search_field->setText(QStringLiteral(" song "));
    view->show_view(QStringLiteral("artist"), QStringLiteral("Alpha"));
    EXPECT_EQ(view->view_kind(), QStringLiteral("artist"));
    EXPECT_EQ(view->view_value().toString(), QStringLiteral("Alpha"));
    wait_for_rows(2);
    // Alpha has two tracks with an empty search as well, so the row count does not prove that the
    // filter was kept when the view changed. The query text does.
    EXPECT_EQ(model().last_query().filter_text, QStringLiteral("song"));
    ASSERT_FALSE(applied.isEmpty());
    EXPECT_EQ(applied.last().at(0).toString(), QStringLiteral("song"));
}

TEST_F(LibraryViewControllerTest, SpaceTypesInTheSearchFieldAndPlaysElsewhere)
{
    QSignalSpy play(audio.get(), &AudioEngineController::playQueueRequested);
    QSignalSpy toggle(audio.get(), &AudioEngineController::toggleRequested);

    // With the focus in the field, Space must arrive as text and start nothing. The two empty
    // spies show that the view's key handling leaves the search field alone.
    search_field->setFocus();
    QTest::keyClick(search_field, Qt::Key_Space);
    EXPECT_EQ(search_field->text(), QStringLiteral(" "));
    EXPECT_TRUE(play.isEmpty());
    EXPECT_TRUE(toggle.isEmpty());
    // Removes the typed blank again, so that the table part starts from the full list of four
    // rows.
    search_field->clear();
    wait_for_rows(4);

    table().setFocus();
    table().clearSelection();
    QTest::keyClick(&table(), Qt::Key_Space);
    EXPECT_EQ(toggle.size(), 1); // nothing selected: play/pause

    select_rows({2});
    QTest::keyClick(&table(), Qt::Key_Space);
    ASSERT_EQ(play.size(), 1);
    // The request carries the whole list plus a start position, not just the selected track: four
    // entries, starting at index 2. Playback can then go on to row 3 and back to row 1.
    EXPECT_EQ(play[0][0].value<QList<QueueEntry>>().size(), 4); // the whole view is the queue
    EXPECT_EQ(play[0][1].toInt(), 2);
}

TEST_F(LibraryViewControllerTest, RightClickSelectsTheClickedRowUnlessItIsAlreadySelected)
{
    select_rows({0, 1, 2});
    // Row 1 lies inside the selection, so a menu action would apply to all three rows. Row 3 below
    // lies outside it, so the click first makes it the sole selected row.
    right_click_row(1);
    EXPECT_EQ(selected_rows(), (QList<int>{0, 1, 2}));

    right_click_row(3);
    EXPECT_EQ(selected_rows(), (QList<int>{3}));
}

// The first selected row decides the new state for the whole selection. Row 0 starts as a
// favourite, so the action means "unmark" and both end unmarked; flipping each row by itself would
// have marked row 1.
TEST_F(LibraryViewControllerTest, ToggleFavouriteFollowsTheFirstSelectedRow)
{
    const qint64 first = model().track_id_at(0);
    const qint64 second = model().track_id_at(1);
    database::set_favourite(first, true);
    select_rows({0, 1});
    view->toggle_favourite_selected();
    EXPECT_FALSE(database::get_favourite(first));
    EXPECT_FALSE(database::get_favourite(second));
}

TEST_F(LibraryViewControllerTest, ALargeSelectionIsMarkedOnAWorkerThreadAndThenReloaded)
{
    // Must be large enough for the view to hand the marking to a worker instead of doing it in the
    // call. With the fixture's four tracks, 5004 rows are selected.
    constexpr int EXTRA_TRACKS = 5000;
    QList<database::ScannedTrack> records;
    for (int i = 0; i < EXTRA_TRACKS; ++i)
        records << scanned_track(QStringLiteral("/m/many/%1.mp3").arg(i), QStringLiteral("Many"),
                                 QStringLiteral("Many"), QStringLiteral("T%1").arg(i));
    database::insert_tracks(records);
    // The tracks went straight into the store, which the view does not notice here, so a new load
    // is started by hand. All rows have to be in before selectAll(), or the selection would miss
    // some.
    view->apply_filter();
    wait_for_rows(EXTRA_TRACKS + 4);
    table().selectAll();

    view->toggle_favourite_selected();
    // The window goes on at once; the worker marks every track, then the view reloads.
    EXPECT_EQ(view->findChildren<StoreTaskWorker*>().size(), 1);
    // The three waits follow the order of the work: the store holds all 5004 marks, the worker
    // object is gone from the view, and only then does the reloaded model show the mark in row 0.
    ASSERT_TRUE(::wait_until(
        [] { return database::get_favourite_ids().size() == EXTRA_TRACKS + 4; }, 30000));
    ASSERT_TRUE(::wait_until([this] { return view->findChildren<StoreTaskWorker*>().isEmpty(); }));
    const int fav = model().shown_columns().indexOf(QStringLiteral("Fav"));
    ASSERT_TRUE(::wait_until([&] {
        return model().index(0, fav).data() == track_table_model::FAVOURITE_MARK;
    })) << model().index(0, fav).data().toString().toStdString();
}

TEST_F(LibraryViewControllerTest, ColumnsMenuInsertsInLibraryOrderAndKeepsMandatoryColumns)
{
    // Built without a parent, so the test owns the menu and deletes it.
    std::unique_ptr<QMenu> columns(view->build_columns_menu(nullptr));
    QAction* disc = nullptr;
    for (QAction* item : columns->actions()) {
        // Title and Fav cannot be hidden: their entries are ticked but disabled. Other tests rely
        // on this when they look up these two columns by name.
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
    // The new column goes directly before Year, its place in the library's column order, and not
    // to the end of the visible ones.
    EXPECT_EQ(shown.indexOf(QStringLiteral("Disc #")) + 1, shown.indexOf(QStringLiteral("Year")));
}

// A header stores its arrow as a section number, not as a column name. When a column before Title
// comes or goes, that number would point at a neighbour, so the view has to move the arrow, and do
// so without setting off another sort.
TEST_F(LibraryViewControllerTest, TheSortArrowStaysOnItsColumnWhenColumnsComeAndGo)
{
    QHeaderView* header = table().horizontalHeader();
    // Translates the section number back to a name on each call, using the columns shown at that
    // moment.
    const auto indicated = [&] {
        return model().shown_columns().value(header->sortIndicatorSection());
    };
    header->setSortIndicator(model().shown_columns().indexOf(QStringLiteral("Title")),
                             Qt::DescendingOrder);
    wait_for_rows(4);
    ASSERT_EQ(indicated(), QStringLiteral("Title"));
    const qint64 loads = model().request_seq();

    for (const auto& [column, shown] :
         std::vector<std::pair<QString, bool>>{{QStringLiteral("Album"), false},
                                               {QStringLiteral("Album"), true},
                                               {QStringLiteral("Filename"), true}}) {
        view->toggle_column(column, shown);
        wait_for_rows(4);
        // All rounds have four rows, so the row count says nothing about the columns. This polls
        // until the toggled column has really appeared or gone.
        QTRY_COMPARE(model().shown_columns().contains(column), shown);
        EXPECT_EQ(indicated(), QStringLiteral("Title")) << column.toStdString();
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // order_by names only the column; the direction is checked on the header above. Both must
        // outlast the change of columns.
        EXPECT_EQ(model().last_query().order_by, std::optional<QString>(QStringLiteral("t.title")));
    }
    // Moving the arrow back started no sorted load of its own.
    EXPECT_EQ(model().request_seq(), loads + 3);
}

TEST_F(LibraryViewControllerTest, AddToQueueAppendsWithoutPlaying)
{
    QSignalSpy set_queue(audio.get(), &AudioEngineController::appendToQueueRequested);
    QSignalSpy play(audio.get(), &AudioEngineController::playQueueRequested);
    QSignalSpy message(view.get(), &LibraryViewController::statusMessage);
    view->add_to_queue({model().track_id_at(0), model().track_id_at(1)});
    ASSERT_EQ(set_queue.size(), 1);
    // The entries must match the given ids in their order, with nothing else from the view added,
    // unlike playing a row, which sends the whole list.
    EXPECT_EQ(set_queue[0][0].value<QList<QueueEntry>>(),
              queue_entry::from_track_ids({model().track_id_at(0), model().track_id_at(1)}));
    EXPECT_TRUE(play.isEmpty());
    ASSERT_EQ(message.size(), 1);
    EXPECT_EQ(message[0][0].toString(), QStringLiteral("Added 2 track(s) to queue"));

    // Once the engine is ending, nothing reads it any more.
    view->release_engine();
    view->add_to_queue({model().track_id_at(0)});
    EXPECT_EQ(set_queue.size(), 1);
}

TEST_F(LibraryViewControllerTest, BulkEditWithoutASelectionAsksForOne)
{
    table().clearSelection();
    view->open_bulk_edit();
    // Each recorded line is the box's title and its text joined by "|". Comparing the whole list
    // also shows that exactly one such box came up.
    EXPECT_EQ(prompts.lines(ScriptedPrompts::Kind::Information),
              QStringList{QStringLiteral("Bulk Edit|Select one or more tracks first.")});
}

TEST_F(LibraryViewControllerTest, SpacePausesTheCurrentTrackAndEnterPlaysTheSelectedRow)
{
    wait_for_rows(4);
    QSignalSpy play(audio.get(), &AudioEngineController::playQueueRequested);
    QSignalSpy toggle(audio.get(), &AudioEngineController::toggleRequested);
    // Row 2's track is the engine's current one, as after a double-click on it.
    engine->set_queue(queue_entry::from_track_ids(view->model().track_ids()), 2);
    table().setFocus();

    select_rows({2});
    // Space depends on what is current: on the row of the engine's current track it toggles
    // play/pause, and restarting the queue here would lose the position in the track.
    QTest::keyClick(&table(), Qt::Key_Space);
    EXPECT_EQ(toggle.size(), 1);
    EXPECT_TRUE(play.isEmpty());

    // Another row: Space plays it.
    select_rows({1});
    QTest::keyClick(&table(), Qt::Key_Space);
    ASSERT_EQ(play.size(), 1);
    EXPECT_EQ(play[0][1].toInt(), 1);

    // Enter always plays the selection, the current track included, and never toggles.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        select_rows({2});
        QTest::keyClick(&table(), Qt::Key(key));
    }
    ASSERT_EQ(play.size(), 3);
    EXPECT_EQ(play[2][1].toInt(), 2);
    table().clearSelection();
    // With nothing selected, Enter does nothing at all, whereas Space would toggle play/pause.
    QTest::keyClick(&table(), Qt::Key_Return);
    EXPECT_EQ(play.size(), 3);
    EXPECT_EQ(toggle.size(), 1);
}

TEST_F(LibraryViewControllerTest, ClickingTheStarCellTogglesThatTrackInTheStore)
{
    QSignalSpy favourites(view.get(), &LibraryViewController::favouritesChanged);
    // Three rows are selected on purpose: the click on row 2's star must change that one track,
    // not the selection as toggle_favourite_selected() does.
    select_rows({0, 1, 2});
    const int fav = model().shown_columns().indexOf(QStringLiteral("Fav"));
    const qint64 id = model().track_id_at(2);
    const QPoint star = table().visualRect(model().index(2, fav)).center();

    QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, star);
    EXPECT_TRUE(database::get_favourite(id));
    EXPECT_FALSE(database::get_favourite(model().track_id_at(0))) << "only the clicked track";
    EXPECT_EQ(favourites.count(), 1) << "the player bar hears of it";
    // The store has the mark as soon as the click returns, but the cell shows it only later, so
    // the model is polled.
    ASSERT_TRUE(::wait_until(
        [&] { return model().index(2, fav).data() == track_table_model::FAVOURITE_MARK; }));

    QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, star);
    EXPECT_FALSE(database::get_favourite(id));
    EXPECT_EQ(favourites.count(), 2);

    // Any other cell only selects.
    const int title = model().shown_columns().indexOf(QStringLiteral("Title"));
    // Uses the same row, so only the column differs from the clicks before. An unchanged signal
    // count shows that nothing was toggled, not even twice.
    QTest::mouseClick(table().viewport(), Qt::LeftButton, {},
                      table().visualRect(model().index(2, title)).center());
    EXPECT_FALSE(database::get_favourite(id));
    EXPECT_EQ(favourites.count(), 2);
}

TEST_F(LibraryViewControllerTest, TheRowOfTheLocalTrackPlayingIsMarked)
{
    const qint64 id = model().track_id_at(1);
    TrackDetails details;
    details.id = id;
    // Emitting the engine's signal directly stands in for real playback. The model hears of it
    // through the view, possibly after the call, hence the wait.
    emit engine->trackChanged(details);
    ASSERT_TRUE(::wait_until([&] { return model().playing_track() == id; }));
    EXPECT_TRUE(title_at(1).startsWith(track_table_model::NOW_PLAYING_MARK));

    // The mark survives a reload, and leaves with the track.
    view->apply_filter();
    // The fixture's load was number 1 and apply_filter() starts number 2. Checking the number as
    // well as the empty backlog makes sure the title is read from the reloaded rows.
    ASSERT_TRUE(::wait_until(
        [&] { return model().request_seq() == 2 && model().pending_load_count() == 0; }));
    EXPECT_TRUE(title_at(1).startsWith(track_table_model::NOW_PLAYING_MARK));
    emit engine->trackChanged(std::nullopt);
    ASSERT_TRUE(::wait_until([&] { return !model().playing_track().has_value(); }));
    EXPECT_FALSE(title_at(1).startsWith(track_table_model::NOW_PLAYING_MARK));

    // A peer's track has no local row, even when its id is a local one.
    details.is_remote = true;
    details.peer_uuid = QStringLiteral("peer");
    emit engine->trackChanged(details);
    // Nothing is expected to happen, so there is no condition to wait for. The short pause lets a
    // late delivery show itself before the check.
    QTest::qWait(50);
    EXPECT_FALSE(model().playing_track().has_value());
}

TEST_F(LibraryViewControllerTest, RecentlyAddedSaysItShowsOnlyTheNewest200)
{
    const QLocale before;
    // The expected "1,204" has a comma because of the default locale, so it is fixed for this test
    // and the previous one is put back at the end. The plain library text below writes 1204
    // without grouping.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QList<database::ScannedTrack> records;
    for (int i = 0; i < 1200; ++i)
        records << scanned_track(QStringLiteral("/m/new/%1.mp3").arg(i), QStringLiteral("New"),
                                 QStringLiteral("New"), QStringLiteral("N%1").arg(i));
    database::insert_tracks(records);
    QSignalSpy status(view.get(), &LibraryViewController::statusTextChanged);
    view->show_view(QStringLiteral("recent_added"), QVariant());
    // The view is cut to 200 rows, while the status counts the whole library: 1200 new tracks and
    // the 4 of the fixture make 1,204, and the album "New" is the fourth.
    wait_for_rows(200);
    ASSERT_TRUE(::wait_until([&] { return !status.isEmpty(); }));
    EXPECT_TRUE(status.last()[0].toString().startsWith(
        QStringLiteral("Showing the 200 most recent of 1,204 | Albums: 4\n")))
        << status.last()[0].toString().toStdString();
    view->show_view(QStringLiteral("library"), QVariant());
    wait_for_rows(1204);
    EXPECT_TRUE(view->status_text().startsWith(QStringLiteral("Tracks: 1204 | Albums: 4\n")));
    QLocale::setDefault(before);
}

TEST_F(LibraryViewControllerTest, UndoLastBulkEditInTheMenuDoesNothingBeforeAnyEdit)
{
    prompts.menu_choices.push_back(QString());
    const QRect cell = table().visualRect(model().index(0, 1));
    view->table_context_menu(cell.center());
    ASSERT_EQ(prompts.count(ScriptedPrompts::Kind::Menu), 1);
    // The item is offered even when there is nothing to undo, so the action itself has to cope
    // with that case.
    EXPECT_TRUE(prompts.asked.last().menu_items.contains(QStringLiteral("Undo Last Bulk Edit")));
    EXPECT_FALSE(view->can_undo_bulk_edit());
    // Choosing it while there is nothing to undo opens nothing.
    prompts.menu_choices.push_back(QStringLiteral("Undo Last Bulk Edit"));
    view->table_context_menu(cell.center());
    // Two menus were opened and the second choice was taken, with no scripted answer left over.
    EXPECT_EQ(prompts.count(ScriptedPrompts::Kind::Menu), 2);
    EXPECT_TRUE(prompts.all_answered());
}

TEST_F(LibraryViewControllerTest, TheContextMenuTakesTheLastBulkEditBackAfterItsDialogClosed)
{
    QTemporaryDir music;
    const QString path =
        make_tone_file(music.path(), QStringLiteral("edit.mp3"), QStringLiteral("mp3"), 0.2);
    const QString artist = QStringLiteral("artist");
    // The file's own tag has to say "Before" too, since the edit writes to the file as well as the
    // store and the undo is checked in both.
    write_native_fields(path, {{artist, QStringLiteral("Before")}});
    database::insert_tracks({scanned_track(path, QStringLiteral("Before"), QStringLiteral("Album"),
                                           QStringLiteral("Edited"))});
    view->apply_filter();
    wait_for_rows(5);
    const qint64 id =
        query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    // The row depends on the sort order, so it is found through the track's id. indexOf() gives -1
    // if the track is not listed, which the next check catches.
    const int row = int(model().track_ids().indexOf(id));
    ASSERT_GE(row, 0);
    select_rows({row});

    // Closes the dialog once its run has ended with `done` in the status line.
    const auto close_when = [](const QString& done) {
        // `done` is captured by value because the handler runs after close_when() has returned,
        // when the string passed in may be gone.
        on_next_modal<BulkEditDialog>([done](BulkEditDialog& dialog) {
            const auto* status = dialog.findChild<QLabel*>(QStringLiteral("status"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == done; }, 30000))
                << status->text().toStdString();
            dialog.close();
        });
    };
    // Both handlers are registered before open_bulk_edit(), which returns only after the dialog
    // has closed. This one fills in the artist and starts the run; the one from close_when() then
    // waits for its end and closes the dialog.
    on_next_modal<BulkEditDialog>([](BulkEditDialog& dialog) {
        dialog.findChild<QCheckBox*>(QStringLiteral("check_artist"))->setChecked(true);
        dialog.findChild<QLineEdit*>(QStringLiteral("edit_artist"))
            ->setText(QStringLiteral("After"));
        dialog.findChild<QPushButton*>(QStringLiteral("apply_fields"))->click();
    });
    close_when(QStringLiteral("Applying fields: done."));
    view->open_bulk_edit();
    EXPECT_EQ(read_native_field(path, artist), QStringLiteral("After"));
    EXPECT_EQ(database::get_track_details(id)->artist, QStringLiteral("After"));
    ASSERT_TRUE(view->can_undo_bulk_edit()) << "kept after its dialog closed";

    close_when(QStringLiteral("Undoing last bulk edit: done."));
    prompts.menu_choices.push_back(QStringLiteral("Undo Last Bulk Edit"));
    const int title = model().shown_columns().indexOf(QStringLiteral("Title"));
    view->table_context_menu(table().visualRect(model().index(row, title)).center());
    EXPECT_EQ(read_native_field(path, artist), QStringLiteral("Before"));
    EXPECT_EQ(database::get_track_details(id)->artist, QStringLiteral("Before"));
    // The undo uses up the remembered edit, so it cannot be taken back a second time.
    EXPECT_FALSE(view->can_undo_bulk_edit());
}

TEST_F(LibraryViewControllerTest, PlayNextPutsTheSelectionRightAfterTheCurrentTrack)
{
    const QList<qint64> ids = model().track_ids();
    // A queue of two with the first one current gives "next" a visible place: the selected tracks
    // must land between them, making 0, 2, 3, 1 by row, with the position still 0.
    engine->set_queue(queue_entry::from_track_ids({ids[0], ids[1]}), 0);
    QSignalSpy message(view.get(), &LibraryViewController::statusMessage);
    QSignalSpy play(audio.get(), &AudioEngineController::playQueueRequested);

    select_rows({2, 3});
    prompts.menu_choices.push_back(QStringLiteral("Play Next"));
    // The click is on row 3, which is already selected, so the selection of two rows stays as it
    // is.
    view->table_context_menu(table().visualRect(model().index(3, 1)).center());
    ASSERT_EQ(prompts.asked.size(), 1);
    EXPECT_TRUE(prompts.asked.first().menu_items.join('|').startsWith(
        QStringLiteral("▶ Play|Play Next|+ Add to Queue|")));
    // Lets deliveries still waiting in the event loop reach the engine before its queue is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->get_queue_entries().entries,
              queue_entry::from_track_ids({ids[0], ids[2], ids[3], ids[1]}));
    EXPECT_EQ(engine->get_queue_entries().current_pos, 0);
    EXPECT_TRUE(play.isEmpty());
    ASSERT_EQ(message.size(), 1);
    EXPECT_EQ(message[0][0].toString(), QStringLiteral("2 tracks will play next"));
}

TEST_F(LibraryViewControllerTest, RowsDragAsTheirTrackIdsInRowOrder)
{
    // Selected in reverse on purpose: the dragged ids must follow the rows, 0 before 2.
    // selectedIndexes() holds an index for each cell, so the result also shows that a row gives
    // its id only once.
    select_rows({2, 0});
    std::unique_ptr<QMimeData> data(model().mimeData(table().selectionModel()->selectedIndexes()));
    EXPECT_EQ(track_drag::decode(data.get(), track_drag::TRACK_IDS_MIME),
              (QList<qint64>{model().track_id_at(0), model().track_id_at(2)}));
    EXPECT_TRUE(model().flags(model().index(0, 0)) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(table().dragEnabled());
}

TEST_F(LibraryViewControllerTest, AddToPlaylistSaysHowManyTracksWentIn)
{
    const qint64 road_trip =
        database::create_playlist(QStringLiteral("Road Trip"), {model().track_id_at(0)});
    QSignalSpy message(view.get(), &LibraryViewController::statusMessage);
    struct Case {
        QList<int> rows;
        QString said;
    };
    // The playlist starts with row 0's track. The first case adds one and the second two, making
    // four; the third finds both its tracks there and adds none, which the size check after the
    // loop confirms.
    const QList<Case> cases = {
        {{1}, QStringLiteral("Added 1 track to Road Trip")},
        {{2, 3}, QStringLiteral("Added 2 tracks to Road Trip")},
        {{0, 1}, QStringLiteral("The 2 tracks are already in Road Trip")},
    };
    for (const Case& c : cases) {
        select_rows(c.rows);
        prompts.menu_choices.push_back(QStringLiteral("+ Add to Playlist > Road Trip"));
        view->table_context_menu(table().visualRect(model().index(c.rows.first(), 1)).center());
        ASSERT_FALSE(message.isEmpty());
        EXPECT_EQ(message.last()[0].toString(), c.said);
    }
    EXPECT_EQ(database::get_playlist_track_ids(road_trip).size(), 4);

    // A new playlist from the menu says so too.
    database::remove_track_from_playlist(road_trip, model().track_id_at(3));
    select_rows({3});
    // " > " leads from a submenu to its entry. This choice also asks for a name, which is answered
    // from `texts`, so both lists must be filled first.
    prompts.menu_choices.push_back(QStringLiteral("+ Add to Playlist > New Playlist…"));
    prompts.texts.push_back(QStringLiteral("Night Drive"));
    view->table_context_menu(table().visualRect(model().index(3, 1)).center());
    EXPECT_EQ(message.last()[0].toString(), QStringLiteral("Added 1 track to Night Drive"));
}

TEST_F(LibraryViewControllerTest, RemoveFromPlaylistTakesTheSelectionOutOfTheShownPlaylist)
{
    QList<qint64> ids = model().track_ids();
    const qint64 road_trip =
        database::create_playlist(QStringLiteral("Road Trip"), {ids[0], ids[1], ids[2]});
    QSignalSpy message(view.get(), &LibraryViewController::statusMessage);

    // Outside a playlist, neither the menu item nor Delete does anything to the library.
    right_click_row(0);
    EXPECT_FALSE(prompts.asked.last().menu_items.contains(QStringLiteral("Remove from Playlist")));
    // Delete is the risky key here: outside a playlist it must leave both the playlist's three
    // entries and the library's four tracks alone.
    select_rows({0});
    table().setFocus();
    QTest::keyClick(&table(), Qt::Key_Delete);
    EXPECT_EQ(database::get_playlist_track_ids(road_trip).size(), 3);
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")).toInt(), 4);

    view->show_view(sidebar::PLAYLIST_KIND, road_trip);
    wait_for_rows(3);
    // Noted before the removal, because afterwards row 0 holds a different track.
    const qint64 first = model().track_id_at(0);
    prompts.menu_choices.push_back(QStringLiteral("Remove from Playlist"));
    view->table_context_menu(table().visualRect(model().index(0, 1)).center());
    wait_for_rows(2);
    EXPECT_FALSE(database::get_playlist_track_ids(road_trip).contains(first));
    EXPECT_EQ(message.last()[0].toString(), QStringLiteral("Removed 1 track from Road Trip"));

    // The two remaining rows go through the Delete key this time, so both ways of removing are
    // covered: 3 rows, then 2, then 0.
    select_rows({0, 1});
    table().setFocus();
    QTest::keyClick(&table(), Qt::Key_Delete);
    wait_for_rows(0);
    EXPECT_TRUE(database::get_playlist_track_ids(road_trip).isEmpty());
    EXPECT_EQ(message.last()[0].toString(), QStringLiteral("Removed 2 tracks from Road Trip"));
    // Only memberships went: the tracks stay in the library.
    EXPECT_EQ(query_value(QStringLiteral("SELECT COUNT(*) FROM tracks")).toInt(), 4);
}
