// The sidebar tree on the real store: sections and selection payloads, the animated accordion of
// category panels and its target height, value lists with the A–Z rail, the search filter,
// refresh_categories, and the playlist actions through scripted prompts.
#include "library/store/database.h"
#include "library/store/device_key.h"
#include "remote/network_controller.h"
#include "remote/remote_stream_manager.h"
#include "support/library_fixtures.h"
#include "support/scripted_prompts.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"
#include "ui/sidebar/category_panel.h"
#include "ui/sidebar/header_row.h"
#include "ui/sidebar/sidebar.h"

#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using sidebar::FAV_MARKER;
using sidebar::LOCAL_MARKER;

namespace {

// The polling in settle returns as soon as the condition holds, so a generous limit costs time
// just when an animation fails to end.
constexpr int ANIMATION_WAIT_MS = 5000;

using Kind = ScriptedPrompts::Kind;

using Emission = std::pair<QString, QVariant>;

// Turns one recorded emission of a two-argument signal into a pair that EXPECT_EQ can compare in
// one go. The index must be below spy.count(), so tests assert the count first or pass count() -
// 1.
Emission emission(const QSignalSpy& spy, int i)
{
    return {spy.at(i).at(0).toString(), spy.at(i).at(1)};
}

// Section, category and device rows show their text through a HeaderRow widget, while rows such as
// "All" or a playlist keep it in column 0 of the item. Asking for the widget first lets one helper
// read both kinds.
QString row_label(Sidebar& bar, QTreeWidgetItem* item)
{
    if (HeaderRow* header = bar.header_row(item))
        return header->text();
    return item->text(0);
}

// Reads direct children in tree order, so comparing the result with a literal list checks order as
// well as content.
QStringList child_labels(Sidebar& bar, QTreeWidgetItem* parent)
{
    QStringList labels;
    for (int i = 0; i < parent->childCount(); ++i)
        labels.append(row_label(bar, parent->child(i)));
    return labels;
}

// The texts include the track count, as in "Abba (2)", so a comparison checks grouping, counting
// and sorting together.
QStringList list_texts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// Returns the topmost direct child whose label matches exactly, or nullptr if there is none.
// Callers pass the result straight on, so the label must be the one currently shown: after a
// rename, look up the new name.
QTreeWidgetItem* child_with_label(Sidebar& bar, QTreeWidgetItem* parent, const QString& label)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (row_label(bar, parent->child(i)) == label)
            return parent->child(i);
    return nullptr;
}

// Gives each test its own store with the same five tracks, plus helpers that drive the sidebar
// with real mouse events and wait for its two kinds of delayed work: animations (settle) and list
// filling (filled). Expected counts throughout the tests depend on the tracks inserted here.
class SidebarTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, and its members are constructed before
    // SetUp runs, so _data exists by the time the database is initialized.
    void SetUp() override
    {
        database::initialize();
        // Five tracks by four artists on four albums, with four distinct years because Lake and
        // Claw share 2001. Abba and Crab both contain "ab" for the search test, and Claw has an
        // empty genre. A changed row here shifts the expected lists in many tests.
        database::insert_tracks({
            catalogued_track("/m/1.mp3", "Abba", "Gold", "Waterloo", "1974", "Pop"),
            catalogued_track("/m/2.mp3", "Abba", "Gold", "SOS", "1975", "Pop"),
            catalogued_track("/m/3.mp3", "Blondie", "Parallel Lines", "Heart of Glass", "1978",
                             "Rock"),
            catalogued_track("/m/4.mp3", "Cara", "North", "Lake", "2001", "Folk"),
            catalogued_track("/m/5.mp3", "Crab", "Shell", "Claw", "2001", ""),
        });
        // One of Abba's two tracks and Blondie's single track are favourites, so "Abba (2)" in
        // Local becomes "Abba (1)" in Favourites, which shows that the two sections count
        // separately.
        database::set_favourite(track_id_by_title("Waterloo"), true);
        database::set_favourite(track_id_by_title("Heart of Glass"), true);
    }

    // Adds tracks by `count` new artists ("Artist 000", …) with one year each.
    static void add_artists(int first, int count)
    {
        // Calls within one test should use ranges that do not overlap, because the number makes
        // the path: add_artists(0, 20) followed by add_artists(20, 1) adds 000 to 019 and then
        // 020.
        QList<database::ScannedTrack> records;
        for (int i = first; i < first + count; ++i) {
            // Padding to three digits makes text order match numeric order: "Artist 002" sorts
            // before "Artist 010". The rail test relies on this block of names staying together
            // between Abba and Blondie.
            const QString n = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
            records.append(scanned_track(QStringLiteral("/bulk/%1.mp3").arg(n),
                                         QStringLiteral("Artist ") + n, QStringLiteral("Album"),
                                         QStringLiteral("Song"),
                                         {{QStringLiteral("year"), QString::number(1900 + i)}}));
        }
        database::insert_tracks(records);
    }

    std::unique_ptr<Sidebar> make_sidebar()
    {
        // The sidebar receives the address of the fixture's _prompts. The returned pointer lives
        // in the test body, so the sidebar is destroyed before the fixture and its prompts.
        auto bar = std::make_unique<Sidebar>(nullptr, &_prompts);
        // A fixed size keeps panel heights and row positions comparable within a test. The width
        // lies inside the 160 to 300 range that the first test checks, and the height is the
        // starting point for the later resize to 900.
        bar->resize(240, 700);
        bar->show();
        // Item rectangles and mouse positions need a window that has been shown and laid out. This
        // is an EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
        return bar;
    }

    static void click_header(Sidebar& bar, QTreeWidgetItem* item,
                             Qt::MouseButton button = Qt::LeftButton)
    {
        // The click goes to the row's own widget, at its centre, and not to the tree's viewport.
        // The item must therefore have a HeaderRow; playlist rows and "All" rows have none and are
        // clicked through the viewport.
        QTest::mouseClick(bar.header_row(item), button);
    }

    static void settle(const Sidebar& bar)
    {
        // Polls while running the event loop, which the animation needs in order to advance. A
        // plain sleep would leave the panel at the height where it started.
        QTRY_VERIFY_WITH_TIMEOUT(!bar.is_animating(), ANIMATION_WAIT_MS);
    }

    // Waits until every Local and Favourites list asked for has its values.
    static void filled(const Sidebar& bar)
    {
        // List values arrive after the call that asks for them, so reading a list without this
        // wait could see old or missing rows.
        EXPECT_TRUE(wait_until([&] { return !bar.is_filling(); }));
    }

    // Opens a category with a click on its header row and waits for the animation and the
    // list's values.
    static CategoryPanel* open(Sidebar& bar, const QString& marker, const QString& field)
    {
        // The click toggles, so calling this for a category that is already open closes it and
        // returns nullptr. The category must be closed beforehand; another open category of the
        // same section closes as this one opens.
        click_header(bar, bar.category_row(marker, field));
        settle(bar);
        filled(bar);
        return bar.open_panel(marker, field);
    }

    static void search(Sidebar& bar, const QString& text,
                       const QString& category = QStringLiteral("All"))
    {
        // Waiting here lets the caller read the lists on the next line. When the filter is
        // unchanged and nothing refills, the wait ends at once.
        bar.set_search_filter(text, category);
        filled(bar);
    }

    static void refresh_categories(Sidebar& bar)
    {
        // Tests that write to the store directly call this so that open lists read it again, and
        // pointers to open panels stay usable across the call.
        bar.refresh_categories();
        filled(bar);
    }

    static void click_value(CategoryPanel* panel, const QString& text, bool twice = false)
    {
        // The text must be the full row text with its count, such as "Cara (1)". The row must also
        // be scrolled into view, since the click lands at the row's position inside the viewport.
        QListWidget* list = panel->list();
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        // An ASSERT in a helper leaves just the helper, so after a failure here the calling test
        // still runs on to its own checks.
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        // visualItemRect is given in viewport coordinates, which is why the mouse events below are
        // sent to the viewport and not to the list itself.
        const QPoint centre = list->visualItemRect(found.first()).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        // A double click is a click followed by the double-click event.
        if (twice)
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    }

    static QTreeWidgetItem* playlist_row(Sidebar& bar, const QString& name)
    {
        QTreeWidget* tree = bar.tree();
        // Playlists is the last section, so its index is counted from the end; device sections
        // between Local and Favourites would shift a fixed index.
        return child_with_label(bar, tree->topLevelItem(tree->topLevelItemCount() - 1), name);
    }

    // Declared first, so it is constructed before the prompts and destroyed after them, and it
    // outlives any sidebar held by a test body.
    TempDataDir _data;
    ScriptedPrompts _prompts;
};

} // namespace

TEST_F(SidebarTest, TreeHoldsItsSectionsInOrder)
{
    // The names are created out of order: a tree that kept creation order would show beta first
    // instead of Alpha.
    for (const char* name : {"beta", "Alpha", "gamma"})
        database::create_playlist(QString::fromUtf8(name));
    auto bar = make_sidebar();
    QTreeWidget* tree = bar->tree();

    ASSERT_EQ(tree->topLevelItemCount(), 3);
    QTreeWidgetItem* local = tree->topLevelItem(0);
    QTreeWidgetItem* favourites = tree->topLevelItem(1);
    QTreeWidgetItem* playlists = tree->topLevelItem(2);
    EXPECT_EQ(row_label(*bar, local), QStringLiteral("📚 Local"));
    EXPECT_EQ(row_label(*bar, favourites), QStringLiteral("★ Favourites"));
    EXPECT_EQ(row_label(*bar, playlists), QStringLiteral("Playlists"));
    EXPECT_EQ(child_labels(*bar, local), (QStringList{"All", "Recently Added", "Recently Played",
                                                      "Artist", "Album", "Genre", "Year"}));
    EXPECT_EQ(child_labels(*bar, favourites),
              (QStringList{"All", "Artist", "Album", "Genre", "Year"}));
    EXPECT_EQ(child_labels(*bar, playlists), (QStringList{"Alpha", "beta", "gamma"}));
    // Sections start expanded while categories start closed, and the arrow on each header has to
    // agree with the state of its item.
    for (QTreeWidgetItem* root : {local, favourites, playlists}) {
        EXPECT_TRUE(root->isExpanded());
        EXPECT_EQ(bar->header_row(root)->arrow_text(), HeaderRow::ARROW_OPEN);
    }
    EXPECT_EQ(bar->header_row(bar->category_row(LOCAL_MARKER, "album"))->arrow_text(),
              HeaderRow::ARROW_CLOSED);
    EXPECT_EQ(bar->current_selection(), (sidebar::Selection{"library", QVariant()}));
    EXPECT_GE(bar->minimumWidth(), 160);
    EXPECT_LE(bar->maximumWidth(), 300);
    EXPECT_EQ(bar->new_playlist_button()->text(), QStringLiteral("+ New Playlist"));

    // A click on a section's header row collapses it, another expands it again.
    click_header(*bar, local);
    // Read right after the click without settle: collapsing a section takes effect at once, unlike
    // opening or closing a category panel.
    EXPECT_FALSE(local->isExpanded());
    EXPECT_EQ(bar->header_row(local)->arrow_text(), HeaderRow::ARROW_CLOSED);
    click_header(*bar, local);
    EXPECT_TRUE(local->isExpanded());
}

TEST_F(SidebarTest, RefreshAlwaysAnnouncesItsSelection)
{
    const qint64 mix = database::create_playlist(QStringLiteral("Mix"));
    auto bar = make_sidebar();
    QSignalSpy selections(bar.get(), &Sidebar::selectionChanged);

    // "library" is already selected, yet this call must still announce it. Then come an existing
    // playlist and an id that matches none, which falls back to "library", giving exactly three
    // emissions.
    bar->refresh();
    bar->refresh(mix);
    bar->refresh(987654);
    ASSERT_EQ(selections.count(), 3);
    EXPECT_EQ(emission(selections, 0), (Emission{"library", QVariant()}));
    EXPECT_EQ(emission(selections, 1), (Emission{"playlist", mix}));
    EXPECT_EQ(emission(selections, 2), (Emission{"library", QVariant()}));
    // Checks directly that the payload is an invalid QVariant, so that a receiver can test
    // isValid() to tell "library" from a selection that carries a value.
    EXPECT_FALSE(selections.at(0).at(1).isValid());
}

TEST_F(SidebarTest, AccordionClosesOnlyTheSameSection)
{
    auto bar = make_sidebar();
    QTreeWidgetItem* local_artist = bar->category_row(LOCAL_MARKER, "artist");
    QTreeWidgetItem* local_album = bar->category_row(LOCAL_MARKER, "album");

    CategoryPanel* artists = open(*bar, LOCAL_MARKER, "artist");
    ASSERT_NE(artists, nullptr);
    EXPECT_EQ(artists->height(), bar->target_panel_height());
    EXPECT_EQ(bar->header_row(local_artist)->arrow_text(), HeaderRow::ARROW_OPEN);

    click_header(*bar, local_album);
    // Both animate: Artist towards 0, Album up.
    EXPECT_TRUE(bar->is_animating());
    // During the closing animation the two lookups differ: open_panel gives nullptr as soon as
    // closing begins, while panel_row still finds the row that is shrinking. Code that needs the
    // widget gone must wait for the animation to end.
    EXPECT_EQ(bar->open_panel(LOCAL_MARKER, "artist"), nullptr);
    EXPECT_NE(bar->panel_row(local_artist), nullptr);
    EXPECT_NE(bar->open_panel(LOCAL_MARKER, "album"), nullptr);
    EXPECT_EQ(bar->header_row(local_artist)->arrow_text(), HeaderRow::ARROW_CLOSED);
    settle(*bar);
    EXPECT_EQ(bar->panel_row(local_artist), nullptr);
    EXPECT_FALSE(local_artist->isExpanded());

    // Opening a category in Favourites must leave Local's album panel open, since the accordion
    // works within one section.
    CategoryPanel* fav_albums = open(*bar, FAV_MARKER, "album");
    ASSERT_NE(fav_albums, nullptr);
    EXPECT_NE(bar->open_panel(LOCAL_MARKER, "album"), nullptr);
    // Gold holds two tracks but just Waterloo is a favourite, hence the count of 1 here.
    EXPECT_EQ(list_texts(fav_albums->list()),
              (QStringList{"Gold — Abba (1)", "Parallel Lines — Blondie (1)"}));
}

TEST_F(SidebarTest, TogglingDuringAnAnimationReversesIt)
{
    auto bar = make_sidebar();
    QTreeWidgetItem* genre = bar->category_row(LOCAL_MARKER, "genre");

    click_header(*bar, genre);
    // There is no settle between the two clicks, so the second one meets a panel that is still
    // growing. The end state must be a removed row, not a panel left partly open.
    click_header(*bar, genre); // closes while still opening
    settle(*bar);
    EXPECT_EQ(bar->panel_row(genre), nullptr);

    CategoryPanel* panel = open(*bar, LOCAL_MARKER, "genre");
    ASSERT_NE(panel, nullptr);
    click_header(*bar, genre);
    EXPECT_EQ(bar->open_panel(LOCAL_MARKER, "genre"), nullptr);
    click_header(*bar, genre); // reopens while still closing
    settle(*bar);
    // The same pointer shows that reopening turned the closing panel around instead of building a
    // new one. The height check then shows that the reversed animation reached the full target.
    EXPECT_EQ(bar->open_panel(LOCAL_MARKER, "genre"), panel);
    EXPECT_EQ(panel->height(), bar->target_panel_height());
}

TEST_F(SidebarTest, OpenPanelFillsTheRoomTheOtherRowsLeave)
{
    add_artists(0, 300);
    auto bar = make_sidebar();
    CategoryPanel* panel = open(*bar, LOCAL_MARKER, "artist");
    ASSERT_NE(panel, nullptr);
    // The 300 added artists plus the fixture's Abba, Blondie, Cara and Crab make 304.
    EXPECT_EQ(panel->list()->count(), 304);

    QTreeWidget* tree = bar->tree();
    const int target = bar->target_panel_height();
    EXPECT_EQ(panel->height(), target);
    // Guards the next checks: a panel squeezed to almost nothing would also keep Playlists in
    // view.
    EXPECT_GT(target, 100);
    // Thousands of values never push Playlists off the bottom.
    QTreeWidgetItem* playlists = tree->topLevelItem(tree->topLevelItemCount() - 1);
    EXPECT_LE(tree->visualItemRect(playlists).bottom(), tree->viewport()->height());

    bar->resize(240, 900);
    // Lets pending layout work from the resize run before heights are read.
    QCoreApplication::processEvents();
    EXPECT_GT(bar->target_panel_height(), target);
    // The open panel has to follow the new target without being closed and reopened, and without a
    // wait for an animation.
    EXPECT_EQ(panel->height(), bar->target_panel_height());
    EXPECT_LE(tree->visualItemRect(playlists).bottom(), tree->viewport()->height());
}

TEST_F(SidebarTest, RailNeedsTwentyFiveValuesAndNeverShowsForYears)
{
    add_artists(0, 20); // 24 artists with the fixture's four
    auto bar = make_sidebar();
    CategoryPanel* artists = open(*bar, LOCAL_MARKER, "artist");
    ASSERT_EQ(artists->list()->count(), 24);
    // 24 values is the last count without a rail; the single artist added next reaches 25 and must
    // turn it on in the panel that is already open.
    EXPECT_FALSE(artists->index_visible());

    add_artists(20, 1);
    refresh_categories(*bar);
    EXPECT_EQ(artists->list()->count(), 25);
    EXPECT_TRUE(artists->index_visible());
    // Each letter maps to the first row that starts with it. Abba is row 0, Artist 000 to 020 fill
    // rows 1 to 21, Blondie is row 22 and Cara row 23; Crab in row 24 adds no entry because C is
    // already taken.
    EXPECT_EQ(artists->rail()->available_letters(),
              (LetterIndex{{u'A', 0}, {u'B', 22}, {u'C', 23}}));

    // Brings the added years to 1900 through 1950, which is 51, plus the fixture's 1974, 1975,
    // 1978 and 2001. That makes 55 values, well past 25, so a hidden rail must be due to the field
    // and not to the count.
    add_artists(21, 30);
    CategoryPanel* years = open(*bar, LOCAL_MARKER, "year");
    EXPECT_GE(years->list()->count(), 50);
    EXPECT_FALSE(years->index_visible());
}

TEST_F(SidebarTest, YearListFilesAFullDateUnderItsYear)
{
    database::insert_tracks({
        catalogued_track("/m/6.mp3", "Dido", "Life", "Here", "1995-03-12", "Pop"),
        catalogued_track("/m/7.mp3", "Dido", "Life", "There", "1995", "Pop"),
        catalogued_track("/m/8.mp3", "Dido", "Life", "Later", "2001-07", "Pop"),
        // Not a year followed by more of a date: kept as it is stored.
        catalogued_track("/m/9.mp3", "Dido", "Life", "Odd", "19950312", "Pop"),
    });
    // A favourite stored with a full date checks that Favourites shortens dates in the same way as
    // Local.
    database::set_favourite(track_id_by_title("Here"), true);
    auto bar = make_sidebar();

    CategoryPanel* years = open(*bar, LOCAL_MARKER, "year");
    // "1995-03-12" and "1995" merge into 1995 (2), and "2001-07" joins Lake and Claw for 2001 (3).
    // "19950312" keeps its own row, sorted as text between 1995 and 2001.
    EXPECT_EQ(list_texts(years->list()), (QStringList{"1974 (1)", "1975 (1)", "1978 (1)",
                                                      "1995 (2)", "19950312 (1)", "2001 (3)"}));
    CategoryPanel* fav_years = open(*bar, FAV_MARKER, "year");
    EXPECT_EQ(list_texts(fav_years->list()), (QStringList{"1974 (1)", "1978 (1)", "1995 (1)"}));
}

TEST_F(SidebarTest, ValuesCarryTheirPairsAndAnnounceChoices)
{
    auto bar = make_sidebar();
    QSignalSpy selections(bar.get(), &Sidebar::selectionChanged);
    QSignalSpy plays(bar.get(), &Sidebar::playRequested);

    CategoryPanel* artists = open(*bar, LOCAL_MARKER, "artist");
    EXPECT_EQ(list_texts(artists->list()),
              (QStringList{"Abba (2)", "Blondie (1)", "Cara (1)", "Crab (1)"}));
    click_value(artists, "Cara (1)");
    // The spy was attached before the panel was opened, so a count of 1 also shows that opening a
    // category with a left click announces nothing. The payload is the bare value, without the
    // count shown in the row.
    ASSERT_EQ(selections.count(), 1);
    EXPECT_EQ(emission(selections, 0), (Emission{"artist", "Cara"}));
    EXPECT_EQ(bar->current_selection(), (sidebar::Selection{"artist", "Cara"}));

    CategoryPanel* fav_years = open(*bar, FAV_MARKER, "year");
    EXPECT_EQ(list_texts(fav_years->list()), (QStringList{"1974 (1)", "1978 (1)"}));
    QTreeWidget* tree = bar->tree();
    // With panels open in both sections the Favourites list may lie below the visible part of the
    // tree, and a click at a position out of view would miss it.
    tree->scrollToItem(bar->panel_row(bar->category_row(FAV_MARKER, "year")));
    click_value(fav_years, "1978 (1)", true);
    ASSERT_EQ(plays.count(), 1);
    EXPECT_EQ(emission(plays, 0), (Emission{"fav_year", "1978"}));
    // The click that begins the double click selects the value, so a double click announces a
    // selection as well as asking for playback.
    EXPECT_EQ(emission(selections, selections.count() - 1), (Emission{"fav_year", "1978"}));
    // Only one entry is chosen at a time.
    EXPECT_EQ(artists->list()->currentRow(), -1);

    // Local "All" was current when the sidebar was built; choosing it again still counts.
    QTreeWidgetItem* all = tree->topLevelItem(0)->child(0);
    // Scrolls back up, because showing the Favourites panel may have moved the top of the tree out
    // of view.
    tree->scrollToItem(all);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(all).center());
    EXPECT_EQ(emission(selections, selections.count() - 1), (Emission{"library", QVariant()}));
    EXPECT_EQ(fav_years->list()->currentRow(), -1);
}

TEST_F(SidebarTest, RightClickOnCategoryHeaderChoosesItWithoutAMenu)
{
    auto bar = make_sidebar();
    QSignalSpy selections(bar.get(), &Sidebar::selectionChanged);
    QTreeWidgetItem* album = bar->category_row(FAV_MARKER, "album");
    HeaderRow* header = bar->header_row(album);

    click_header(*bar, album, Qt::RightButton);
    // QTest::mouseClick on a widget sends press and release but no context-menu event, so that
    // event is built by hand. sendEvent handles it before returning, so the checks below need no
    // wait.
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                 header->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(header, &menu_event);

    EXPECT_EQ(bar->tree()->currentItem(), album);
    ASSERT_EQ(selections.count(), 1);
    // Choosing a category header announces a marker kind with the field name as payload, not a
    // value of that field.
    EXPECT_EQ(emission(selections, 0), (Emission{"__fav_category__", "album"}));
    EXPECT_EQ(_prompts.count(Kind::Menu), 0);
    EXPECT_EQ(bar->panel_row(album), nullptr); // a right click does not open it
}

TEST_F(SidebarTest, SearchFilterRefillsOpenListsOnlyWhenItChanges)
{
    auto bar = make_sidebar();
    CategoryPanel* artists = open(*bar, LOCAL_MARKER, "artist");
    CategoryPanel* fav_artists = open(*bar, FAV_MARKER, "artist");

    search(*bar, "ab");
    // The match ignores case and position: "ab" is found at the start of Abba and at the end of
    // Crab, while Blondie and Cara drop out. Both sections are refilled by one call.
    EXPECT_EQ(list_texts(artists->list()), (QStringList{"Abba (2)", "Crab (1)"}));
    EXPECT_EQ(list_texts(fav_artists->list()), QStringList{"Abba (1)"});

    // Kept just for comparing addresses. Setting the same filter again must leave the existing
    // items alone, whereas a changed filter rebuilds the list.
    const QListWidgetItem* before = artists->list()->item(0);
    search(*bar, "ab");
    EXPECT_EQ(artists->list()->item(0), before);

    search(*bar, "abb");
    EXPECT_EQ(list_texts(artists->list()), QStringList{"Abba (2)"});
    EXPECT_EQ(bar->search_filter(), QStringLiteral("abb"));

    // A list opened later uses the filter as well: the albums of the tracks it matches.
    CategoryPanel* albums = open(*bar, LOCAL_MARKER, "album");
    // The filter matches Abba's artist name, not an album name, so an album is listed when its
    // tracks match, even though "Gold" does not contain "abb".
    EXPECT_EQ(list_texts(albums->list()), QStringList{"Gold — Abba (2)"});
    // An empty text lifts the filter, and the open list returns to all four albums of the fixture.
    search(*bar, "");
    EXPECT_EQ(albums->list()->count(), 4);
}

TEST_F(SidebarTest, AlbumListsShowEachArtistsAlbumAndBlankNamesAsUnknown)
{
    // A second album called "Gold" by another artist shows that rows are grouped by album and
    // artist together. The artist made of two spaces must be treated as blank, not as a name.
    database::insert_tracks({
        catalogued_track("/m/6.mp3", "Cara", "Gold", "Shine", "2003", "Folk"),
        catalogued_track("/m/7.mp3", "  ", "Demos", "Take", "2004", "Folk"),
    });
    auto bar = make_sidebar();
    QSignalSpy selections(bar.get(), &Sidebar::selectionChanged);
    CategoryPanel* albums = open(*bar, LOCAL_MARKER, "album");
    EXPECT_EQ(
        list_texts(albums->list()),
        (QStringList{"Demos — Unknown Artist (1)", "Gold — Abba (2)", "Gold — Cara (1)",
                     "North — Cara (1)", "Parallel Lines — Blondie (1)", "Shell — Crab (1)"}));
    CategoryPanel* artists = open(*bar, FAV_MARKER, "artist");
    EXPECT_EQ(list_texts(artists->list()), (QStringList{"Abba (1)", "Blondie (1)"}));

    click_value(albums, "Gold — Cara (1)");
    ASSERT_EQ(selections.count(), 1);
    // The payload holds both album and artist; the title alone could not tell Cara's "Gold" from
    // Abba's.
    EXPECT_EQ(emission(selections, 0),
              (Emission{"album", QVariant::fromValue(database::ArtistAlbum{"Gold", "Cara"})}));

    // The lists follow the table's search category: "cara" as a title matches nothing, as an
    // artist's name it matches Cara's albums.
    search(*bar, "cara", "Title");
    EXPECT_EQ(albums->list()->count(), 0);
    search(*bar, "cara", "Artist");
    // Cara has two albums once Shine is added, and the earlier choice of one of them does not
    // narrow the list.
    EXPECT_EQ(list_texts(albums->list()), (QStringList{"Gold — Cara (1)", "North — Cara (1)"}));
    EXPECT_EQ(bar->search_category(), QStringLiteral("Artist"));
}

TEST_F(SidebarTest, RefreshCategoriesFallsBackWhenTheChosenValueIsGone)
{
    auto bar = make_sidebar();
    QSignalSpy selections(bar.get(), &Sidebar::selectionChanged);
    CategoryPanel* artists = open(*bar, LOCAL_MARKER, "artist");
    click_value(artists, "Blondie (1)");
    ASSERT_EQ(selections.count(), 1);

    // Still there after a rescan: stays chosen, nothing announced.
    add_artists(0, 1);
    // The new "Artist 000" sorts between Abba and Blondie and moves Blondie from row 1 to row 2.
    // The choice therefore has to be restored by value; restoring the row number would choose the
    // wrong artist.
    refresh_categories(*bar);
    EXPECT_EQ(selections.count(), 1);
    EXPECT_EQ(artists->list()->currentItem()->text(), QStringLiteral("Blondie (1)"));

    // This is Blondie's one track, so the value itself vanishes from the list, and the selection
    // falls back to "library" with an announcement.
    database::delete_tracks({track_id_by_title("Heart of Glass")});
    refresh_categories(*bar);
    ASSERT_EQ(selections.count(), 2);
    EXPECT_EQ(emission(selections, 1), (Emission{"library", QVariant()}));
    EXPECT_TRUE(artists->list()->findItems("Blondie (1)", Qt::MatchExactly).isEmpty());
}

TEST_F(SidebarTest, NewPlaylistIsCreatedTrimmedAndSelected)
{
    database::create_playlist(QStringLiteral("Existing"));
    auto bar = make_sidebar();
    QSignalSpy selections(bar.get(), &Sidebar::selectionChanged);

    // The three answers are a dismissed prompt, a blank name and a name with spaces around it. The
    // first two must create and select nothing, which the count of 0 after two clicks confirms.
    _prompts.texts = {std::nullopt, QStringLiteral("   "), QStringLiteral("  Road Trip ")};
    bar->new_playlist_button()->click();
    bar->new_playlist_button()->click();
    EXPECT_EQ(selections.count(), 0);
    bar->new_playlist_button()->click();

    // The same prompt was shown three times, with an empty initial text after the last bar.
    // QStringList(3, text) builds a list of three equal entries.
    EXPECT_EQ(_prompts.lines(), QStringList(3, QStringLiteral("New Playlist|Playlist name:|")));
    const auto playlists = database::list_playlists();
    ASSERT_EQ(playlists.size(), 2);
    // The id is read from the store, in whose list "Road Trip" comes after "Existing", and then
    // compared with the announced payload.
    const qint64 road_trip = playlists.at(1).first;
    EXPECT_EQ(playlists.at(1).second, QStringLiteral("Road Trip"));
    ASSERT_EQ(selections.count(), 1);
    EXPECT_EQ(emission(selections, 0), (Emission{"playlist", road_trip}));
    EXPECT_EQ(bar->tree()->currentItem(), playlist_row(*bar, "Road Trip"));

    // An existing name selects that playlist.
    _prompts.texts = {QStringLiteral("Existing")};
    bar->new_playlist();
    EXPECT_EQ(database::list_playlists().size(), 2);
    // The store still holds two playlists, and the announced id belongs to the older "Existing"
    // one, so entering a taken name acts as a way to select it.
    EXPECT_EQ(emission(selections, 1), (Emission{"playlist", playlists.at(0).first}));
}

TEST_F(SidebarTest, PlaylistMenuRenamesAndDeletes)
{
    const qint64 mix = database::create_playlist(QStringLiteral("Mix"));
    database::create_playlist(QStringLiteral("Other"));
    auto bar = make_sidebar();
    bar->refresh(mix);
    QSignalSpy selections(bar.get(), &Sidebar::selectionChanged);
    QTreeWidget* tree = bar->tree();

    // Sets the scripted menu answer before sending the event, because the menu is asked for while
    // sendEvent runs. The row is looked up by name on each call, so callers must pass the name
    // after any rename.
    auto open_menu_on = [&](const QString& name, const QString& choice) {
        _prompts.menu_choices = {choice};
        const QPoint centre = tree->visualItemRect(playlist_row(*bar, name)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, centre,
                                tree->viewport()->mapToGlobal(centre));
        QApplication::sendEvent(tree->viewport(), &event);
    };

    _prompts.texts = {QStringLiteral(" Mix Two ")};
    open_menu_on("Mix", "Rename");
    // Two prompts in order: the menu with its entries, then the name prompt, which starts from the
    // present name "Mix".
    EXPECT_EQ(_prompts.lines(),
              (QStringList{"Rename|Delete|Export as M3U8…", "Rename Playlist|New name:|Mix"}));
    EXPECT_EQ(_prompts.asked.first().parent, bar.get());
    EXPECT_EQ(child_labels(*bar, tree->topLevelItem(2)), (QStringList{"Mix Two", "Other"}));
    // Renaming announces the same playlist id again, so listeners learn of the change although the
    // selection has not moved.
    EXPECT_EQ(emission(selections, selections.count() - 1), (Emission{"playlist", mix}));

    // Another playlist's name is refused by the store: a warning, nothing changed.
    _prompts.texts = {QStringLiteral("Other")};
    open_menu_on("Mix Two", "Rename");
    ASSERT_EQ(_prompts.count(Kind::Warning), 1);
    EXPECT_TRUE(_prompts.lines(Kind::Warning)
                    .first()
                    .startsWith(QStringLiteral("Rename Playlist|Could not rename the playlist: ")));
    EXPECT_EQ(child_labels(*bar, tree->topLevelItem(2)), (QStringList{"Mix Two", "Other"}));

    // Answering no leaves both playlists in place. The check on decline pins No as the answer that
    // stands for declining in this question.
    _prompts.yes_no = {false};
    open_menu_on("Mix Two", "Delete");
    EXPECT_EQ(_prompts.lines().last(),
              QStringLiteral("Delete Playlist|Delete playlist 'Mix Two'?"));
    EXPECT_EQ(_prompts.asked.last().decline, Prompts::Decline::No);
    EXPECT_EQ(database::list_playlists().size(), 2);

    // Deleting the selected playlist selects Local "All".
    selections.clear();
    // The spy was cleared just above, so the last emission read below must come from this deletion
    // and not from the earlier rename.
    _prompts.yes_no = {true};
    open_menu_on("Mix Two", "Delete");
    EXPECT_EQ(child_labels(*bar, tree->topLevelItem(2)), QStringList{"Other"});
    EXPECT_EQ(emission(selections, selections.count() - 1), (Emission{"library", QVariant()}));
    EXPECT_EQ(bar->current_selection(), (sidebar::Selection{"library", QVariant()}));

    // Elsewhere a right click opens no menu.
    const int shown = _prompts.count(Kind::Menu);
    const QPoint on_all = tree->visualItemRect(tree->topLevelItem(0)->child(0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, on_all,
                            tree->viewport()->mapToGlobal(on_all));
    QApplication::sendEvent(tree->viewport(), &event);
    EXPECT_EQ(_prompts.count(Kind::Menu), shown);
    EXPECT_TRUE(_prompts.all_answered());
}

TEST_F(SidebarTest, DeviceSectionsStandInStoreOrderAndWaitForTheirDevice)
{
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    database::add_paired_device(QStringLiteral("u-z"), QStringLiteral("Zeta"), token);
    // Added after Zeta but expected before it, which shows ordering by name without regard to
    // case: by character code, "Z" would come before "a".
    database::add_paired_device(QStringLiteral("u-a"), QStringLiteral("alpha"), token);
    database::add_paired_device(QStringLiteral("u-l"), QStringLiteral("Aardvark <b>"), token);
    // "Aardvark" would be first by name, so its place after Zeta shows that listener-only devices
    // are put behind the sharing ones. The characters "<b>" in its name must also come through
    // unchanged.
    database::set_device_listener_only(QStringLiteral("u-l"), true);
    auto bar = make_sidebar();
    QTreeWidget* tree = bar->tree();

    // Between Local and Favourites: sharing devices by name, then the listener-only one.
    QStringList roots;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        roots.append(row_label(*bar, tree->topLevelItem(i)));
    EXPECT_EQ(roots, (QStringList{"📚 Local", "🌐 alpha", "🌐 Zeta", "🌐 Aardvark <b>", "★ Favourites",
                                  "Playlists"}));
    QTreeWidgetItem* alpha = tree->topLevelItem(1);
    // A device offers no "Recently Added" or "Recently Played", so it has the same five rows as
    // Favourites.
    EXPECT_EQ(child_labels(*bar, alpha), (QStringList{"All", "Artist", "Album", "Genre", "Year"}));
    EXPECT_EQ(bar->current_selection(), (sidebar::Selection{"library", QVariant()}));

    // A listener-only device is its header alone, which ignores clicks.
    QTreeWidgetItem* listener = tree->topLevelItem(3);
    EXPECT_EQ(listener->childCount(), 0);
    EXPECT_FALSE(bar->header_row(listener)->is_expandable());
    click_header(*bar, listener);
    EXPECT_EQ(bar->current_selection(), (sidebar::Selection{"library", QVariant()}));

    // No manager attached: every device shows as not connected.
    for (const char* peer : {"u-z", "u-a", "u-l"})
        EXPECT_EQ(bar->device_sections().header_row(QString::fromLatin1(peer))->label_colour(),
                  device_sections::DISCONNECTED_COLOUR);

    // The device's "All" carries its view; a category shows "Loading…" until the device answers,
    // and that row chooses nothing.
    QSignalSpy chosen(bar.get(), &Sidebar::selectionChanged);
    // Making the row current from code announces the selection just as a user's choice would.
    tree->setCurrentItem(alpha->child(0));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(emission(chosen, 0).first, sidebar::REMOTE_DEVICE_KIND);
    const auto view = sidebar::remote_view_of(emission(chosen, 0).second);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->peer_uuid, QStringLiteral("u-a"));
    EXPECT_FALSE(view->has_category());
    CategoryPanel* panel = open(*bar, sidebar::REMOTE_MARKER_PREFIX + "u-a", "artist");
    ASSERT_NE(panel, nullptr);
    // The helper's wait covers Local and Favourites lists, so it returns although this list still
    // has no answer from the device and shows its placeholder.
    EXPECT_EQ(list_texts(panel->list()), QStringList{device_sections::LOADING_TEXT});
    click_value(panel, device_sections::LOADING_TEXT);
    // Still the one emission from "All": neither opening the category nor clicking the placeholder
    // row announced anything.
    EXPECT_EQ(chosen.count(), 1);
}

TEST_F(SidebarTest, PlaylistsExportFromTheirMenuAndImportAsANewSelectedPlaylist)
{
    // Two tracks in a known order, so the last check can compare the id lists of the original and
    // the imported playlist element by element.
    const qint64 gold = database::create_playlist(
        QStringLiteral("Gold"), {track_id_by_title("Waterloo"), track_id_by_title("SOS")});
    auto bar = make_sidebar();
    QSignalSpy selections(bar.get(), &Sidebar::selectionChanged);
    QSignalSpy messages(bar.get(), &Sidebar::statusMessage);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Gold.m3u8"));

    _prompts.menu_choices = {PlaylistActions::EXPORT_ITEM};
    _prompts.files = {file};
    QTreeWidget* tree = bar->tree();
    const QPoint centre = tree->visualItemRect(playlist_row(*bar, "Gold")).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, centre,
                            tree->viewport()->mapToGlobal(centre));
    QApplication::sendEvent(tree->viewport(), &event);
    // The export goes on after the menu event has returned, so the test waits for the busy flag to
    // clear and then runs the event loop once more before counting messages.
    ASSERT_TRUE(wait_until([&] { return !bar->is_busy_with_playlist_file(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("Exported 2 tracks to ") + file);

    _prompts.files = {file};
    bar->import_playlist();
    ASSERT_TRUE(wait_until([&] { return !bar->is_busy_with_playlist_file(); }));
    QCoreApplication::processEvents();
    const auto playlists = database::list_playlists();
    ASSERT_EQ(playlists.size(), 2);
    // The name comes from "Gold", which is already in use, so the import adds a number instead of
    // merging into the existing playlist or replacing it.
    EXPECT_EQ(playlists.at(1).second, QStringLiteral("Gold (2)"));
    EXPECT_EQ(emission(selections, selections.count() - 1),
              (Emission{"playlist", playlists.at(1).first}));
    // Equal id lists mean that the file's entries were matched to the library's own tracks, in the
    // same order, and not added as new ones.
    EXPECT_EQ(database::get_playlist_track_ids(playlists.at(1).first),
              database::get_playlist_track_ids(gold));
    EXPECT_TRUE(_prompts.all_answered());
}

TEST_F(SidebarTest, ADevicesMenuReconnectsItAtOnce)
{
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Only devices paired with their keys are dialled.
    const QString key = device_key::to_base64url(device_key::generate().public_key);
    // Both devices get a key, so a missing key cannot be the reason why the listener-only one is
    // not dialled later.
    database::add_paired_device(QStringLiteral("u-a"), QStringLiteral("alpha"), token, key);
    database::add_paired_device(QStringLiteral("u-l"), QStringLiteral("Listener"), token, key);
    database::set_device_listener_only(QStringLiteral("u-l"), true);
    // No server listens there: dialling records the session, and nothing leaves the machine.
    NetworkController controller(QStringLiteral("ws://127.0.0.1:9/ws"));
    // The declaration order matters: the sidebar is created after the manager, and the manager
    // after the controller it refers to, so they are destroyed in the reverse order.
    controller.start();
    RemoteStreamManager manager(controller);
    auto bar = make_sidebar();
    bar->set_remote_stream_manager(&manager);
    QTreeWidget* tree = bar->tree();
    // Index 1 is the first place after Local, and the listener-only device follows at index 2,
    // ahead of Favourites.
    QTreeWidgetItem* alpha = tree->topLevelItem(1);
    QTreeWidgetItem* listener = tree->topLevelItem(2);

    auto open_menu_on = [&](QTreeWidgetItem* item, const QString& choice) {
        _prompts.menu_choices = {choice};
        const QPoint centre = tree->visualItemRect(item).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, centre,
                                tree->viewport()->mapToGlobal(centre));
        QApplication::sendEvent(tree->viewport(), &event);
    };

    open_menu_on(alpha, QString()); // dismissed
    EXPECT_EQ(_prompts.count(Kind::Menu), 1);
    // Showing and dismissing the menu must not dial; the session has to come from the choice made
    // next.
    EXPECT_FALSE(manager.is_session_active(QStringLiteral("u-a")));
    open_menu_on(alpha, device_sections::RECONNECT_NOW_TEXT);
    // Checked directly after sendEvent with no wait, so the session must be recorded while the
    // menu choice is being handled.
    EXPECT_TRUE(manager.is_session_active(QStringLiteral("u-a")));
    EXPECT_EQ(_prompts.lines().last(), device_sections::RECONNECT_NOW_TEXT);

    // The device's "All" row has the same menu; a listener-only device, never dialled, none.
    manager.disconnect_from_host(QStringLiteral("u-a"));
    // The session was ended just above, so an active one afterwards can have come only from this
    // second menu, opened on the "All" row.
    open_menu_on(alpha->child(0), device_sections::RECONNECT_NOW_TEXT);
    EXPECT_TRUE(manager.is_session_active(QStringLiteral("u-a")));
    const int shown = _prompts.count(Kind::Menu);
    open_menu_on(listener, device_sections::RECONNECT_NOW_TEXT);
    // The menu count does not grow, so the answer scripted for the listener-only device is never
    // asked for, and no session starts.
    EXPECT_EQ(_prompts.count(Kind::Menu), shown);
    EXPECT_FALSE(manager.is_session_active(QStringLiteral("u-l")));
    // Sessions are ended while the controller is still running; the controller they depend on is
    // stopped last.
    manager.stop_all();
    controller.stop();
}
