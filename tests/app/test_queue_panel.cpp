// The queue panel over a real engine, controller and store: row labels (fetched in bulk, only
// once per id), the now-playing row's colour and marquee, re-centring, the information label, a
// track change that moves two rows instead of reloading, double-click and context menu, and the
// "Save as Playlist", "Sort" and "Clear" actions with their questions and messages.
#include "app/queue_panel.h"
#include "app/track_drag.h"
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "playback/engine_fixture.h"
#include "support/scripted_prompts.h"
#include "ui/controls/marquee_label.h"

#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

// No library row stands behind such an entry, so its label can come only from the details handed
// to `set_queue`; without them the row reads "…".
QueueEntry remote(const QString& peer, qint64 id)
{
    return QueueEntry(RemoteTrackKey{peer, id});
}

using Kind = ScriptedPrompts::Kind;

} // namespace

// Each test talks to the panel as a user or the engine would: buttons, events and controller
// signals go in, and rows, spies and the scripted prompts are read back. Nothing is mocked between
// panel and engine, so a queue edit runs from the panel through a controller signal to the engine
// and back into the model.
class QueuePanelTest : public EngineTest {
protected:
    // The base class has to run first, because it provides the engine that both the controller and
    // the panel receive as a raw pointer. The panel is sized and shown since the tests depend on
    // row rectangles, mouse positions and widget visibility, which need a laid-out view.
    void SetUp() override
    {
        EngineTest::SetUp();
        controller = std::make_unique<AudioEngineController>(engine.get());
        panel = std::make_unique<QueuePanel>(engine.get(), controller.get(), nullptr, &prompts);
        panel->resize(272, 400);
        panel->show();
    }
    // Reverse order of creation: the panel was given pointers to the controller and the engine,
    // and the controller one to the engine, so each goes before what it points to.
    void TearDown() override
    {
        panel.reset();
        controller.reset();
        EngineTest::TearDown();
    }
    // A library row without a file; enough for labels, sorting and playlists.
    qint64 library_track(const QString& title, const QString& artist)
    {
        // Static, so paths stay unique for the whole test process. The lookup by path below relies
        // on that to find exactly the row just inserted.
        static int serial = 0;
        const QString path = QStringLiteral("/library/%1.mp3").arg(++serial);
        database::insert_tracks({scanned_track(path, artist, QStringLiteral("Album"), title)});
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    }
    // Asks for the display role, as the view does. That text is deliberately empty for the
    // now-playing row, so use `label_at` or the marquee to check that one.
    QString row_text(int row) const
    {
        return panel->model()->data(panel->model()->index(row)).toString();
    }
    // Handles what is already pending and returns. It does not wait for playback to start, end or
    // fail; those need `wait_until`.
    void deliver() { QCoreApplication::processEvents(); }
    // In viewport coordinates, which is why the mouse events using it are sent to the list's
    // viewport and not to the list itself.
    QPoint row_centre(int row) const
    {
        return panel->list()->visualRect(panel->model()->index(row)).center();
    }
    // Drops `data` on the list as a drag would: entering first, which makes the list the drop's
    // target, then dropping at the same point.
    void drop(const QMimeData& data, const QPoint& at, Qt::DropAction action)
    {
        // A scroll area receives its drag and mouse events through the viewport, so sending them
        // to the list would bypass the normal path.
        QWidget* viewport = panel->list()->viewport();
        QDragEnterEvent enter(at, action, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        // A fatal assertion in a helper leaves only the helper. The calling test carries on with
        // no drop made, so its later checks may fail as well.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(at, action, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &dropped);
        deliver();
    }

    // Declared before the panel, which holds its address, so it is destroyed after it even if
    // `TearDown` did not reset the panel.
    ScriptedPrompts prompts;
    std::unique_ptr<AudioEngineController> controller;
    std::unique_ptr<QueuePanel> panel;
};

TEST_F(QueuePanelTest, RowsAreLabelledAndTheNowPlayingRowCarriesTheMarquee)
{
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("Queue is empty"));
    const qint64 full = library_track(QStringLiteral("Title"), QStringLiteral("Artist"));
    const qint64 no_artist = library_track(QStringLiteral("Lonely"), QString());
    const qint64 nothing = library_track(QString(), QString());
    TrackDetails cached;
    cached.title = QStringLiteral("Far Away");
    cached.artist = QStringLiteral("Peer Band");
    const QueueEntry with_details = remote(QStringLiteral("peer"), 5);
    const QueueEntry without_details = remote(QStringLiteral("peer"), 6);
    // One row for each way a label can turn out: full details, title only, neither, an id with no
    // library row, a remote entry with cached details and one without. The second row is made
    // current so that its label moves to the marquee.
    engine->set_queue({QueueEntry(full), QueueEntry(no_artist), QueueEntry(nothing),
                       QueueEntry(qint64(999'999)), with_details, without_details},
                      1, {{with_details, cached}});

    // Read straight after `set_queue` with no `deliver()` between, so these checks also require
    // the model to be updated within that call.
    QueueModel& model = *panel->model();
    ASSERT_EQ(model.rowCount(), 6);
    // A library row with an empty title and artist is known but blank and reads "Unknown". An
    // entry about which nothing could be found, local or remote, reads "…".
    const QStringList labels = {"Artist - Title",       "Lonely", "Unknown", "…",
                                "Peer Band - Far Away", "…"};
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(model.label_at(row), labels[row]) << row;
    EXPECT_EQ(row_text(0), QStringLiteral("Artist - Title"));
    // The now-playing row shows its label in the marquee, not as text.
    EXPECT_EQ(row_text(1), QString());
    EXPECT_EQ(model.data(model.index(1), Qt::ForegroundRole).value<QColor>(),
              QueueModel::CURRENT_TRACK_COLOR);
    EXPECT_EQ(model.data(model.index(0), Qt::ForegroundRole).value<QColor>(),
              QueueModel::NORMAL_TRACK_COLOR);
    // Only failed rows carry a tooltip; a healthy row returns an invalid variant, not an empty
    // string.
    EXPECT_FALSE(model.data(model.index(0), Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex()).isValid());
    EXPECT_EQ(model.entry_at(4), with_details);
    // 6 is one past the last row and -1 one before the first. Both give no value, so callers may
    // pass an unchecked row.
    EXPECT_FALSE(model.entry_at(6).has_value());
    EXPECT_FALSE(model.entry_at(-1).has_value());

    ASSERT_EQ(panel->marquee_row(), 1);
    auto* marquee = qobject_cast<MarqueeLabel*>(panel->list()->indexWidget(model.index(1)));
    ASSERT_NE(marquee, nullptr);
    EXPECT_EQ(marquee->text(), QStringLiteral("Lonely"));
    EXPECT_EQ(panel->list()->currentIndex().row(), 1);
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("6 track(s) in queue"));
}

TEST_F(QueuePanelTest, LabelsAreFetchedOnceAndKeptForThePanelsLife)
{
    const qint64 a = library_track(QStringLiteral("Old title"), QStringLiteral("Band"));
    const qint64 b = library_track(QStringLiteral("Other"), QStringLiteral("Band"));
    engine->set_queue({QueueEntry(a), QueueEntry(b), QueueEntry(a)});
    // Three entries with two distinct ids cost one fetch. The counter counts bulk rounds, not rows
    // or ids.
    EXPECT_EQ(panel->model()->label_fetches(), 1);
    // Written straight to the database without telling the engine, so nothing prompts the panel to
    // drop the label it holds.
    database::update_track_fields(a, {{QStringLiteral("title"), QStringLiteral("New title")}});
    engine->set_queue({QueueEntry(b), QueueEntry(a)});
    // Both ids are already known, so the new queue needs no further fetch. The old title below
    // proves the label came from what was kept and not from a fresh read.
    EXPECT_EQ(panel->model()->label_fetches(), 1);
    EXPECT_EQ(panel->model()->label_at(1), QStringLiteral("Band - Old title"));
}

TEST_F(QueuePanelTest, ATrackChangeMovesTwoRowsWithoutReloadingAFortyThousandEntryQueue)
{
    // 39,998 rows exist only in the database; the two entries that get played have real audio.
    // Together they make 40,000.
    constexpr int COUNT = 40'000;
    QList<database::ScannedTrack> records;
    for (int i = 0; i < COUNT - 2; ++i)
        records.append(scanned_track(QStringLiteral("/big/%1.mp3").arg(i), QStringLiteral("Band"),
                                     QStringLiteral("Album"), QStringLiteral("Song %1").arg(i)));
    database::insert_tracks(records);
    QList<qint64> ids;
    // Run before the two playable tracks are added. Later it would return their ids too, and
    // inserting them by hand below would queue them twice.
    for (const QVariantList& row : query_rows(QStringLiteral("SELECT id FROM tracks ORDER BY id")))
        ids.append(row.at(0).toLongLong());
    const qint64 middle = add_track(tone(QStringLiteral("middle.wav"), 440, 3.0));
    const qint64 last = add_track(tone(QStringLiteral("last.wav"), 660, 3.0));
    // The first goes to row 20,000 and pushes the rest down, the second is appended as row 39,999,
    // which is where the jump goes.
    ids.insert(COUNT / 2, middle);
    ids.append(last);
    ASSERT_EQ(ids.size(), COUNT);

    engine->set_queue(entries(ids), COUNT / 2);
    QueueModel& model = *panel->model();
    EXPECT_EQ(model.rowCount(), COUNT);
    EXPECT_EQ(model.label_fetches(), 1);
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("40000 track(s) in queue"));
    // Centred on the now-playing row.
    const QRect middle_rect = panel->list()->visualRect(model.index(COUNT / 2));
    // The tolerance is one row height, since a view that scrolls cannot always put a row exactly
    // in the middle.
    EXPECT_NEAR(middle_rect.center().y(), panel->list()->viewport()->height() / 2,
                middle_rect.height());

    // Attached only after the queue was set, so the reset that loading it may cause is not counted
    // and any reset seen belongs to the track change.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // The number of track changes recorded so far. Waiting for it to grow, not for a fixed count,
    // keeps changes from loading the queue from ending the wait early.
    const int tracks_before = tracks.size();
    emit controller->jumpToRequested(COUNT - 1);
    ASSERT_TRUE(wait_until([&] { return tracks.size() > tracks_before; }));
    EXPECT_EQ(resets.count(), 0);
    // One change for the row that stops being current and one for the row that becomes it, in that
    // order. Further signals would mean repainting rows whose content is the same.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), COUNT / 2);
    EXPECT_EQ(changes.at(1).at(0).value<QModelIndex>().row(), COUNT - 1);
    EXPECT_EQ(model.current_pos(), COUNT - 1);
    EXPECT_EQ(panel->marquee_row(), COUNT - 1);
    // The marquee must leave the old row; otherwise it would cover the plain text that the row
    // shows again, as checked at the end.
    EXPECT_EQ(panel->list()->indexWidget(model.index(COUNT / 2)), nullptr);
    EXPECT_EQ(panel->list()->currentIndex().row(), COUNT - 1);
    EXPECT_EQ(row_text(COUNT / 2), QStringLiteral("Artist - middle"));
}

TEST_F(QueuePanelTest, QueuedTracksEditedInTheLibraryAreLabelledAnew)
{
    const qint64 playing = library_track(QStringLiteral("Title"), QStringLiteral("Artist"));
    const qint64 waiting = library_track(QStringLiteral("Old"), QStringLiteral("Band"));
    engine->set_queue({QueueEntry(playing), QueueEntry(waiting)}, 0);
    deliver();
    ASSERT_EQ(row_text(1), QStringLiteral("Band - Old"));

    // One edit touches a row drawn as text and the other the row drawn by the marquee, because the
    // two get their label in different ways and both must be refreshed.
    database::update_track_fields(waiting, {{QStringLiteral("title"), QStringLiteral("New")}});
    database::update_track_fields(playing, {{QStringLiteral("artist"), QStringLiteral("Other")}});
    // This call is what makes the panel read labels again. A database change alone leaves the kept
    // ones in place.
    engine->refresh_details();
    deliver();
    EXPECT_EQ(row_text(1), QStringLiteral("Band - New"));
    // Row 0 is now playing and its display text is empty, so the new label can only be read from
    // the widget.
    auto* marquee =
        qobject_cast<MarqueeLabel*>(panel->list()->indexWidget(panel->model()->index(0)));
    ASSERT_NE(marquee, nullptr);
    EXPECT_EQ(marquee->text(), QStringLiteral("Other - Title"));
}

TEST_F(QueuePanelTest, TheMarqueeSitsOnItsRowInViewAfterTheTrackChangedWhileThePanelWasAway)
{
    constexpr int COUNT = 60;
    QList<qint64> ids;
    for (int i = 0; i < COUNT - 2; ++i)
        ids.append(library_track(QStringLiteral("Song %1").arg(i), QStringLiteral("Band")));
    const qint64 near_end = add_track(tone(QStringLiteral("near_end.wav"), 440, 3.0));
    const qint64 near_start = add_track(tone(QStringLiteral("near_start.wav"), 440, 3.0));
    // The order of the inserts matters. The list has 58 ids; this one goes to row 52, and the
    // insert at row 5 then pushes it to 53, which is `COUNT - 7` below. Only these two rows have
    // audio, so only they are jumped to.
    ids.insert(COUNT - 8, near_end);
    ids.insert(5, near_start);
    engine->set_queue(entries(ids), 2);
    QueueModel& model = *panel->model();
    ASSERT_EQ(model.rowCount(), COUNT);

    // Hidden, as a window closed to the tray, or minimised; brought back smaller than it was.
    struct Away {
        const char* name;
        bool minimised;
        int row;
    };
    // The target rows alternate 53, 5, 53, 5 while the player keeps its position between passes.
    // Each pass is therefore a real track change over a long distance, starting from row 2 for the
    // first.
    for (const Away& away : {Away{"hidden", false, COUNT - 7}, Away{"minimised", true, 5},
                             Away{"minimised", true, COUNT - 7}, Away{"hidden", false, 5}}) {
        SCOPED_TRACE(away.name);
        SCOPED_TRACE(away.row);
        // Back to the large size before each pass, so that the shrink to 250 while the panel is
        // away happens every time and not just in the first.
        panel->resize(272, 500);
        deliver();
        if (away.minimised)
            panel->showMinimized();
        else
            panel->hide();
        const int tracks_before = tracks.size();
        emit controller->jumpToRequested(away.row);
        // The change has to arrive while the panel is still away; showing it earlier would test an
        // ordinary track change in a visible list.
        ASSERT_TRUE(wait_until([&] { return tracks.size() > tracks_before; }));
        deliver();
        panel->resize(272, 250);
        panel->showNormal();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        // Centred once the list paints again, which a loaded machine may take a while to do.
        const auto row_in_view = [&] {
            return panel->list()->viewport()->rect().contains(
                panel->list()->visualRect(model.index(away.row)));
        };
        // The result is ignored on purpose. If the row never comes into view, the expectations at
        // the end of the loop fail and print the positions.
        wait_until(row_in_view);
        deliver();

        ASSERT_EQ(panel->marquee_row(), away.row);
        QWidget* marquee = panel->list()->indexWidget(model.index(away.row));
        ASSERT_NE(marquee, nullptr);
        const QRect row_rect = panel->list()->visualRect(model.index(away.row));
        EXPECT_TRUE(marquee->isVisible());
        // Only the centre of the marquee has to lie in the row, so small margins or a differing
        // height do not matter, while a marquee left at the old scroll position is caught.
        EXPECT_TRUE(row_rect.contains(marquee->geometry().center()))
            << marquee->geometry().top() << " not within " << row_rect.top() << "–"
            << row_rect.bottom();
        EXPECT_TRUE(panel->list()->viewport()->rect().contains(row_rect))
            << row_rect.top() << " outside a viewport of " << panel->list()->viewport()->height();
    }
}

TEST_F(QueuePanelTest, NoRowStaysCurrentAfterTheQueueEnds)
{
    const qint64 first = library_track(QStringLiteral("Before"), QStringLiteral("Band"));
    // Half a second long and last in the queue, so the queue ends by itself soon after it starts.
    const qint64 last = add_track(tone(QStringLiteral("end.wav"), 440, 0.5));
    emit controller->playQueueRequested(entries({first, last}), 1);
    QueueModel& model = *panel->model();
    // Waiting for the start first matters: with no track playing yet, the checks for "no current
    // row" could pass without the queue ever having ended.
    ASSERT_TRUE(wait_until([&] { return model.current_pos() == 1 && panel->marquee_row() == 1; }));
    // A track change without a value is how the end of playback shows up in the recorded list.
    ASSERT_TRUE(wait_until([&] { return !tracks.isEmpty() && !tracks.last().has_value(); }));
    deliver();

    EXPECT_EQ(model.current_pos(), -1);
    EXPECT_FALSE(panel->marquee_row().has_value());
    EXPECT_EQ(panel->list()->indexWidget(model.index(1)), nullptr);
    // With the marquee gone the row must show its own text again, or it would stay blank.
    EXPECT_EQ(row_text(1), QStringLiteral("Artist - end"));
    EXPECT_EQ(model.data(model.index(1), Qt::ForegroundRole).value<QColor>(),
              QueueModel::NORMAL_TRACK_COLOR);
    // Ending playback clears the position, not the queue: both entries remain and can be played
    // again.
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(QueuePanelTest, DoubleClickAndTheContextMenuGoThroughTheController)
{
    engine->set_queue(
        entries({library_track("A", "X"), library_track("B", "X"), library_track("C", "X")}), 0);
    QSignalSpy jumps(controller.get(), &AudioEngineController::jumpToRequested);
    QSignalSpy removals(controller.get(), &AudioEngineController::rearrangeQueueRequested);

    QWidget* viewport = panel->list()->viewport();
    // A full click comes before the double-click, as with a real mouse. The item view takes a
    // double-click as such only on the row pressed last. Exactly one jump afterwards also shows
    // that the single click requested none.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, row_centre(2));
    QTest::mousePress(viewport, Qt::LeftButton, {}, row_centre(2));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, row_centre(2));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, row_centre(2));
    ASSERT_EQ(jumps.count(), 1);
    EXPECT_EQ(jumps.at(0).at(0).toInt(), 2);

    // Two pixels above the lower edge of the viewport, far below the three rows. There is no row
    // to act on, so no menu may open.
    const QPoint below_rows(10, panel->list()->viewport()->height() - 2);
    emit panel->list()->customContextMenuRequested(below_rows);
    EXPECT_FALSE(panel->context_menu()->isVisible());

    emit panel->list()->customContextMenuRequested(row_centre(1));
    QMenu& menu = *panel->context_menu();
    EXPECT_TRUE(menu.isVisible());
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions().at(0)->text(), QStringLiteral("▶ Play"));
    EXPECT_EQ(menu.actions().at(1)->text(), QStringLiteral("Remove from Queue"));
    // Triggered directly, which does not close the menu, hence the `hide()` after it.
    menu.actions().at(1)->trigger();
    menu.hide();
    // Removal is sent as a rearrangement whose second argument lists the old rows that stay, in
    // their new order. Removing row 1 of three leaves 0 and 2.
    ASSERT_EQ(removals.count(), 1);
    // The right-clicked row, unselected before, is what goes.
    EXPECT_EQ(removals.at(0).at(1).value<QList<int>>(), (QList<int>{0, 2}));
    // The action still refers to row 1 from the last right-click, although the menu is hidden by
    // now.
    menu.actions().at(0)->trigger();
    EXPECT_EQ(jumps.last().at(0).toInt(), 1);

    deliver();
    EXPECT_EQ(panel->model()->rowCount(), 2);
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("2 track(s) in queue"));
}

TEST_F(QueuePanelTest, SaveAsPlaylistExplainsEmptyAndRemoteOnlyQueues)
{
    // Clicked once with an empty queue and once with a queue of remote entries only. Both end in a
    // message, and the name question is never reached.
    panel->new_playlist_button()->click();
    engine->set_queue({remote(QStringLiteral("p"), 1), remote(QStringLiteral("p"), 2)});
    panel->new_playlist_button()->click();
    EXPECT_EQ(prompts.lines(),
              (QStringList{"New Playlist|Queue is empty.",
                           "New Playlist|Queue only contains remote tracks - playlists can't "
                           "include those."}));
    EXPECT_EQ(prompts.count(Kind::Information), 2);
    EXPECT_EQ(prompts.asked.first().parent, panel.get());
    EXPECT_TRUE(database::list_playlists().isEmpty());
}

TEST_F(QueuePanelTest, SaveAsPlaylistStoresTheLocalEntries)
{
    const qint64 a = library_track("A", "X");
    const qint64 b = library_track("B", "X");
    engine->set_queue({QueueEntry(b), remote(QStringLiteral("p"), 1), QueueEntry(a)});
    QSignalSpy created(panel.get(), &QueuePanel::playlistCreated);

    // Cancelled, then left blank: nothing is stored.
    prompts.texts = {std::nullopt, QStringLiteral("   ")};
    panel->new_playlist_button()->click();
    panel->new_playlist_button()->click();
    EXPECT_EQ(created.count(), 0);
    EXPECT_TRUE(database::list_playlists().isEmpty());

    prompts.texts = {QStringLiteral("  Road Trip  ")};
    panel->new_playlist_button()->click();
    // Three identical questions in total: the two that led nowhere and the one just answered. A
    // rejected name therefore brings no extra message.
    EXPECT_EQ(prompts.lines(), QStringList(3, QStringLiteral("New Playlist|Playlist name:|")));
    ASSERT_EQ(created.count(), 1);
    const auto playlists = database::list_playlists();
    ASSERT_EQ(playlists.size(), 1);
    // The name is stored without the spaces around it, which is also why the blank answer above
    // counted as no name.
    EXPECT_EQ(playlists.first().second, QStringLiteral("Road Trip"));
    EXPECT_EQ(created.at(0).at(0).toLongLong(), playlists.first().first);
    // Playlists keep no order of their own.
    QList<qint64> stored = database::get_playlist_track_ids(playlists.first().first);
    std::sort(stored.begin(), stored.end());
    // Two ids for a queue of three: the remote entry is left out silently when there are local
    // ones to store.
    EXPECT_EQ(stored, (QList<qint64>{std::min(a, b), std::max(a, b)}));
}

TEST_F(QueuePanelTest, SortByArtistAndTitleIsStableAndFollowsThePlayingOccurrence)
{
    // Upper and lower case are mixed on purpose. "alpha" and "Alpha" must count as one artist,
    // with "a side" ahead of "B side"; a plain comparison of character codes would put all
    // capitals first.
    const qint64 zed = library_track(QStringLiteral("song"), QStringLiteral("zed"));
    const qint64 alpha_b = library_track(QStringLiteral("B side"), QStringLiteral("Alpha"));
    const qint64 alpha_a = library_track(QStringLiteral("a side"), QStringLiteral("alpha"));
    const qint64 no_artist_x = library_track(QStringLiteral("x-ray"), QString());
    const qint64 no_artist_b = library_track(QStringLiteral("Bravo"), QString());
    TrackDetails peer_details;
    peer_details.title = QStringLiteral("Mid");
    peer_details.artist = QStringLiteral("Mm");
    const QueueEntry peer = remote(QStringLiteral("p"), 9);
    const QueueEntry unknown_peer = remote(QStringLiteral("p"), 10);
    // The playing entry (alpha_a) is queued twice; the second occurrence is current.
    const QList<QueueEntry> queue = {
        QueueEntry(zed),     QueueEntry(alpha_a), QueueEntry(no_artist_x), peer,
        QueueEntry(alpha_b), unknown_peer,        QueueEntry(no_artist_b), QueueEntry(alpha_a)};
    engine->set_queue(queue, 7, {{peer, peer_details}});

    QSignalSpy requests(controller.get(), &AudioEngineController::rearrangeQueueRequested);
    prompts.menu_choices = {QueuePanel::SORT_BY_ARTIST_TITLE};
    panel->sort_button()->click();
    EXPECT_EQ(prompts.lines(Kind::Menu),
              QStringList{QueuePanel::SORT_BY_ALBUM + "|" + QueuePanel::SORT_BY_ARTIST_TITLE});
    ASSERT_EQ(requests.count(), 1);
    // The request carries the queue the sort was worked out from, along with the new order, so the
    // two can be matched by whoever applies it.
    EXPECT_EQ(requests.at(0).at(0).value<QList<QueueEntry>>(), queue);

    deliver();
    // Entries without a known artist land together between "Mm" and "zed", and among themselves
    // run Bravo, the peer without details, x-ray. That is where they fall if a missing artist or
    // title counts as "Unknown".
    const QList<QueueEntry> expected = {
        QueueEntry(alpha_a),     QueueEntry(alpha_a), QueueEntry(alpha_b),     peer,
        QueueEntry(no_artist_b), unknown_peer,        QueueEntry(no_artist_x), QueueEntry(zed)};
    EXPECT_EQ(engine->get_queue_entries().entries, expected);
    // The occurrence that was current stays current: the second of the two, after a stable sort.
    EXPECT_EQ(engine->get_queue_entries().current_pos, 1);
    // Remote entries keep their cached details.
    EXPECT_EQ(panel->model()->label_at(3), QStringLiteral("Mm - Mid"));

    // Closing the menu sorts nothing; an empty queue is explained before any menu.
    prompts.menu_choices = {QString()};
    panel->sort_button()->click();
    EXPECT_EQ(requests.count(), 1);
    engine->set_queue({});
    panel->sort_button()->click();
    EXPECT_EQ(prompts.lines(Kind::Information), QStringList{"Sort Queue|Queue is empty."});
    EXPECT_TRUE(prompts.all_answered());
}

TEST_F(QueuePanelTest, SortByAlbumRestoresAlbumTrackOrderKeepingTrackAndShuffle)
{
    // Two albums of one artist, queued out of order; a track without a number goes last in
    // its album.
    const auto album_track = [this](const QString& album, int disc, std::optional<int> number) {
        static int serial = 0;
        const QString path = QStringLiteral("/albums/%1.mp3").arg(++serial);
        QVariantMap extra{{QStringLiteral("disc_number"), disc}};
        // Left out of the map entirely when there is no number, so the row has no track number at
        // all and not a zero, which could sort first.
        if (number)
            extra.insert(QStringLiteral("track_number"), *number);
        database::insert_tracks({scanned_track(path, QStringLiteral("Band"), album,
                                               QStringLiteral("T%1").arg(serial), extra)});
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    };
    const qint64 b2 = album_track(QStringLiteral("Beta"), 1, 2);
    const qint64 a_d2_1 = album_track(QStringLiteral("Alpha"), 2, 1);
    const qint64 a_none = album_track(QStringLiteral("Alpha"), 1, std::nullopt);
    const qint64 a3 = album_track(QStringLiteral("Alpha"), 1, 3);
    const qint64 b1 = album_track(QStringLiteral("Beta"), 1, 1);
    const qint64 a1 = album_track(QStringLiteral("Alpha"), 1, 1);
    // The ids are queued so that neither the insertion order nor the title order equals the
    // expected result.
    engine->set_queue(entries({b2, a_d2_1, a_none, a3, b1, a1}), 3); // a3 current
    engine->set_shuffle(true);

    prompts.menu_choices = {QueuePanel::SORT_BY_ALBUM};
    panel->sort_button()->click();
    deliver();
    // Album first, then disc, then number: Alpha disc 1 gives a1, a3 and the unnumbered track,
    // then Alpha disc 2, then Beta 1 and 2. The unnumbered track is last on its disc but still
    // ahead of disc 2. The current a3 moves from row 3 to row 1.
    EXPECT_EQ(engine->get_queue_entries().entries, entries({a1, a3, a_none, a_d2_1, b1, b2}));
    EXPECT_EQ(engine->get_queue_entries().current_pos, 1);
    EXPECT_TRUE(engine->is_shuffle());
    EXPECT_EQ(panel->model()->current_pos(), 1);
}

TEST_F(QueuePanelTest, ClearAsksWithTheCountAndCancelKeepsTheQueue)
{
    // With nothing to remove there is only a message; the yes-or-no question is not asked.
    panel->clear_button()->click();
    EXPECT_EQ(prompts.lines(Kind::Information), QStringList{"Clear Queue|Queue is empty."});

    engine->set_queue(
        entries({library_track("A", "X"), library_track("B", "X"), library_track("C", "X")}));
    // Used up in order: the first click is declined, the second confirmed.
    prompts.yes_no = {false, true};
    panel->clear_button()->click();
    EXPECT_EQ(prompts.lines(Kind::YesNo),
              QStringList{"Clear Queue|Remove all 3 track(s) from the queue?"});
    // "Cancel", the default, says no.
    EXPECT_EQ(prompts.asked.last().decline, Prompts::Decline::Cancel);
    deliver();
    EXPECT_EQ(engine->get_queue_entries().entries.size(), 3);

    panel->clear_button()->click();
    deliver();
    EXPECT_TRUE(engine->get_queue_entries().entries.isEmpty());
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("Queue is empty"));
    EXPECT_FALSE(panel->marquee_row().has_value());
}

TEST_F(QueuePanelTest, AnEntryThatFailedShowsItsReasonUntilItLeavesTheQueue)
{
    // A library row whose file is never written, so playing it must fail.
    const qint64 gone = add_track(media.filePath(QStringLiteral("gone.wav")));
    const qint64 good = add_track(tone(QStringLiteral("good.wav"), 440, 2.0));
    engine->play_queue(entries({gone, good}), 0);
    // The failure comes from the engine some time after `play_queue` returns, so it has to be
    // waited for.
    ASSERT_TRUE(wait_until([&] { return panel->model()->failure_at(0).has_value(); }));
    const QString reason = *panel->model()->failure_at(0);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Could not play"))) << reason.toStdString();

    // The engine moves on; the failed row keeps its mark and its reason.
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    deliver();
    const QModelIndex failed = panel->model()->index(0);
    EXPECT_EQ(panel->model()->current_pos(), 1);
    // The mark is put in front of the normal label and does not replace it, so the track can still
    // be recognised.
    EXPECT_EQ(row_text(0), QueueModel::FAILED_MARK + QStringLiteral("Artist - gone"));
    EXPECT_EQ(failed.data(Qt::ToolTipRole).toString(), reason);
    EXPECT_EQ(failed.data(Qt::ForegroundRole).value<QColor>(), QueueModel::FAILED_TRACK_COLOR);
    EXPECT_FALSE(panel->model()->failure_at(1).has_value());
    EXPECT_FALSE(panel->model()->index(1).data(Qt::ToolTipRole).isValid());

    // Once it has left the queue, the same track queued again starts unmarked.
    engine->set_queue(entries({good}), 0);
    deliver();
    engine->set_queue(entries({good, gone}), 0);
    deliver();
    EXPECT_FALSE(panel->model()->failure_at(1).has_value());
    EXPECT_EQ(row_text(1), QStringLiteral("Artist - gone"));
}

TEST_F(QueuePanelTest, DeleteRemovesTheSelectedEntriesKeepingTheCurrentOne)
{
    QList<qint64> ids;
    for (const QString& title :
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")})
        ids << library_track(title, QStringLiteral("Band"));
    engine->set_queue(entries(ids), 2);
    engine->set_shuffle(true);
    deliver();
    QSignalSpy removals(controller.get(), &AudioEngineController::rearrangeQueueRequested);
    QSignalSpy old_removals(controller.get(), &AudioEngineController::removeFromQueueRequested);

    // Rows 1 and 3 are selected through the selection model, leaving a gap between them, so a
    // removal that assumes one continuous range would fail.
    QItemSelectionModel* selection = panel->list()->selectionModel();
    selection->select(panel->model()->index(1), QItemSelectionModel::ClearAndSelect);
    selection->select(panel->model()->index(3), QItemSelectionModel::Select);
    // The list gets the focus first, as it would have when a user presses the key.
    panel->list()->setFocus();
    QTest::keyClick(panel->list(), Qt::Key_Delete);
    // One request for both rows. Two separate removals would shift the rows in between, so the
    // second could hit the wrong entry.
    ASSERT_EQ(removals.size(), 1); // one edit for the whole selection
    EXPECT_EQ(old_removals.size(), 0);
    deliver();
    EXPECT_EQ(panel->model()->entries(), entries({ids[0], ids[2]}));
    // C was current at row 2. Losing B above it moves it to row 1, and losing D below changes
    // nothing.
    EXPECT_EQ(engine->get_queue_entries().current_pos, 1);
    EXPECT_TRUE(engine->is_shuffle());
    EXPECT_EQ(panel->model()->current_pos(), 1);
}

TEST_F(QueuePanelTest, DraggingRowsMovesThemAsABlockAndKeepsTheCurrentTrackAndShuffle)
{
    QMap<QChar, qint64> ids;
    for (const QChar letter : QStringLiteral("ABCDEF"))
        ids.insert(letter, library_track(letter, QStringLiteral("Band")));
    const auto queue_of = [&](const QString& letters) {
        QList<qint64> queue;
        for (const QChar letter : letters)
            queue.append(ids.value(letter));
        return entries(queue);
    };
    engine->set_queue(queue_of(QStringLiteral("ABCDEF")), 3); // D current
    engine->set_shuffle(true);
    deliver();
    QueueModel& model = *panel->model();

    struct Case {
        QList<int> dragged;
        int onto_row; // dropped on the upper edge of this row; rowCount for below the last
        QString expected;
        QList<int> selected; // the moved rows, selected where they landed
    };
    // Each case starts from the queue the one before left.
    const QList<Case> cases = {
        {{4}, 1, QStringLiteral("AEBCDF"), {1}},             // one row up
        {{0, 1}, 6, QStringLiteral("BCDFAE"), {4, 5}},       // a block to the end
        {{1, 2, 4}, 0, QStringLiteral("CDABFE"), {0, 1, 2}}, // a split block with the current
        {{3}, 4, QStringLiteral("CDABFE"), {3}},             // dropped onto itself: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        QModelIndexList dragged;
        for (const int row : c.dragged)
            dragged.append(model.index(row));
        // `mimeData` hands a new object to its caller, which has to delete it. The drop events
        // only borrow it.
        std::unique_ptr<QMimeData> data(model.mimeData(dragged));
        const bool below_last = c.onto_row >= model.rowCount();
        const QRect target =
            panel->list()->visualRect(model.index(below_last ? model.rowCount() - 1 : c.onto_row));
        // Dropping on the upper edge means inserting before that row. Three pixels below the last
        // row is empty space, which means appending.
        const QPoint at(target.center().x(), below_last ? target.bottom() + 3 : target.top());
        drop(*data, at, Qt::MoveAction);

        EXPECT_EQ(model.entries(), queue_of(c.expected));
        const int current = engine->get_queue_entries().current_pos;
        // Fatal, because the position is used as an index on the next line.
        ASSERT_GE(current, 0);
        // Looked up by content, since the position changes with each case: D is at row 4, then 2,
        // then 1, and stays at 1.
        EXPECT_EQ(model.entries()[current], QueueEntry(ids.value(QLatin1Char('D'))));
        EXPECT_EQ(model.current_pos(), current);
        EXPECT_TRUE(engine->is_shuffle());
        QList<int> selected;
        for (const QModelIndex& index : panel->list()->selectionModel()->selectedIndexes())
            selected.append(index.row());
        // The selection model promises no particular order for its indexes.
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, c.selected);
    }
}

TEST_F(QueuePanelTest, TracksDroppedFromTheLibraryAreInsertedWhereTheyLand)
{
    const qint64 a = library_track("A", "X");
    const qint64 b = library_track("B", "X");
    const qint64 c = library_track("C", "X");
    const qint64 d = library_track("D", "X");
    engine->set_queue(entries({a, b}), 1);
    deliver();

    // The same encoding the library uses for its drags, carrying track ids instead of queue rows.
    // So this takes the insert path, and nothing is removed from the queue.
    std::unique_ptr<QMimeData> data(track_drag::encode(track_drag::TRACK_IDS_MIME, {c, d}));
    const QRect second = panel->list()->visualRect(panel->model()->index(1));
    // The top left corner of row 1 lies on its upper edge, so both tracks go in before B, in the
    // order given. B moves from row 1 to row 3 and stays current.
    drop(*data, second.topLeft(), Qt::CopyAction);
    EXPECT_EQ(panel->model()->entries(), entries({a, c, d, b}));
    EXPECT_EQ(engine->get_queue_entries().current_pos, 3); // still B
    // C was in no earlier queue, so its label has to be fetched as part of the insert.
    EXPECT_EQ(panel->model()->label_at(1), QStringLiteral("X - C"));
    QList<int> selected;
    for (const QModelIndex& index : panel->list()->selectionModel()->selectedIndexes())
        selected.append(index.row());
    std::sort(selected.begin(), selected.end());
    // The inserted rows end up selected, just as moved rows do after a drag within the list.
    EXPECT_EQ(selected, (QList<int>{1, 2}));

    // What is not ours is refused.
    QMimeData text;
    // Looks like a list of ids but comes as plain text. Only the format decides, so it must be
    // turned down both when asked and when dropped.
    text.setText(QStringLiteral("1,2"));
    EXPECT_FALSE(panel->model()->canDropMimeData(&text, Qt::CopyAction, 0, 0, {}));
    EXPECT_FALSE(panel->model()->dropMimeData(&text, Qt::CopyAction, 0, 0, {}));
}
