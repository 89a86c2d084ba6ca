// The sidebar's units on their own: the playlist actions against the real store with scripted
// prompts (what they ask, what they tell their caller, how a store failure shows, and playlist
// files exported and imported with what was left out reported), the panel accordion over a tree
// built by sidebar_tree (when it makes and fills panels, and which open), and the category loader
// reading the real store on its workers (which answer fills a list when answers cross).
#include "library/store/database.h"
#include "support/library_fixtures.h"
#include "support/scripted_prompts.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"
#include "ui/sidebar/category_loader.h"
#include "ui/sidebar/category_panel.h"
#include "ui/sidebar/panel_accordion.h"
#include "ui/sidebar/playlist_actions.h"
#include "ui/sidebar/sidebar_tree.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <tuple>

using sidebar::FAV_MARKER;
using sidebar::LOCAL_MARKER;
using Kind = ScriptedPrompts::Kind;

namespace {

// An upper bound, not a delay: settle() polls and returns as soon as the animation stops, so a
// generous value costs a passing run nothing.
constexpr int ANIMATION_WAIT_MS = 5000;

// Member order matters here: actions is built from the addresses of owner and prompts, so both are
// declared before it and outlive it.
class PlaylistActionsTest : public ::testing::Test {
protected:
    // The members are built before SetUp runs, so the TempDataDir is already in place when the
    // store is initialized.
    void SetUp() override { database::initialize(); }

    // Scans the store's own list, so a test sees what was saved rather than what the action
    // claims. An unknown id gives a null string, which makes the comparison with an expected name
    // fail.
    QString name_of(qint64 playlist_id) const
    {
        for (const auto& [id, name] : database::list_playlists())
            if (id == playlist_id)
                return name;
        return QString();
    }

    TempDataDir data;
    QWidget owner;
    ScriptedPrompts prompts;
    PlaylistActions actions{&owner, &prompts};
};

} // namespace

TEST_F(PlaylistActionsTest, CreateGivesThePlaylistOnlyForANonBlankName)
{
    const qint64 existing = database::create_playlist(QStringLiteral("Existing"));
    // One answer is used up per create() call, in this order: a cancelled prompt, a blank name, a
    // name with spaces around it, and a name already in the store.
    prompts.texts = {std::nullopt, QStringLiteral("   "), QStringLiteral("  Road Trip "),
                     QStringLiteral("Existing")};
    EXPECT_EQ(actions.create(), std::nullopt);
    EXPECT_EQ(actions.create(), std::nullopt);
    const std::optional<qint64> road_trip = actions.create();
    ASSERT_TRUE(road_trip.has_value());
    EXPECT_EQ(name_of(*road_trip), QStringLiteral("Road Trip"));
    EXPECT_EQ(actions.create(), existing); // a name already taken gives that playlist
    // Four calls leave two playlists: the cancelled and the blank one made nothing, and the taken
    // name led back to the existing row.
    EXPECT_EQ(database::list_playlists().size(), 2);
    // A prompt is recorded as title, label and starting text joined by bars; the last part is
    // empty because a new playlist has no name to start from. Four records for four calls also
    // show that a blank name is not asked for again.
    EXPECT_EQ(prompts.lines(), QStringList(4, QStringLiteral("New Playlist|Playlist name:|")));
    EXPECT_EQ(prompts.asked.first().parent, &owner);
}

TEST_F(PlaylistActionsTest, RenameStartsFromTheTrimmedNameAndWarnsWhenTheStoreRefuses)
{
    const qint64 mix = database::create_playlist(QStringLiteral("Mix"));
    database::create_playlist(QStringLiteral("Other"));
    // Cancel, blank, a name the second playlist holds, and a good name with spaces around it,
    // taken one per rename() below.
    prompts.texts = {std::nullopt, QStringLiteral(" "), QStringLiteral("Other"),
                     QStringLiteral(" Mix Two ")};
    EXPECT_FALSE(actions.rename(mix, QStringLiteral(" Mix ")));
    EXPECT_FALSE(actions.rename(mix, QStringLiteral(" Mix ")));
    // Checked before the next call, because cancelling and a blank name must stay silent while the
    // refused name adds the first warning.
    EXPECT_TRUE(prompts.lines(Kind::Warning).isEmpty());

    EXPECT_FALSE(actions.rename(mix, QStringLiteral("Mix")));
    ASSERT_EQ(prompts.count(Kind::Warning), 1);
    // Just the title and the fixed lead-in are compared, so the reason that follows the colon can
    // change without breaking the test.
    EXPECT_TRUE(prompts.lines(Kind::Warning)
                    .first()
                    .startsWith(QStringLiteral("Rename Playlist|Could not rename the playlist: ")));
    EXPECT_EQ(name_of(mix), QStringLiteral("Mix"));

    // The answer " Mix Two " is trimmed before it is saved, as the name read back on the next line
    // shows.
    EXPECT_TRUE(actions.rename(mix, QStringLiteral("Mix")));
    EXPECT_EQ(name_of(mix), QStringLiteral("Mix Two"));
    // The first two calls passed " Mix " and the last two "Mix", yet all four prompts start from
    // "Mix": the current name is trimmed before it is offered.
    EXPECT_EQ(prompts.lines(Kind::Text),
              QStringList(4, QStringLiteral("Rename Playlist|New name:|Mix")));
}

TEST_F(PlaylistActionsTest, RemoveDeletesOnlyAfterYes)
{
    // The name holds markup so that the recorded question below can show it reaching the prompt
    // letter for letter.
    const qint64 mix = database::create_playlist(QStringLiteral("<i>Mix</i>"));
    // The first removal is declined and must leave the playlist in the store; the second is
    // confirmed and must empty the list.
    prompts.yes_no = {false, true};
    EXPECT_FALSE(actions.remove(mix, QStringLiteral("<i>Mix</i>")));
    EXPECT_EQ(database::list_playlists().size(), 1);
    EXPECT_TRUE(actions.remove(mix, QStringLiteral("<i>Mix</i>")));
    EXPECT_TRUE(database::list_playlists().isEmpty());
    EXPECT_EQ(prompts.lines(),
              QStringList(2, QStringLiteral("Delete Playlist|Delete playlist '<i>Mix</i>'?")));
    EXPECT_EQ(prompts.asked.first().decline, Prompts::Decline::No);
}

TEST_F(PlaylistActionsTest, MenuOffersRenameAndDelete)
{
    // Choices are given by item text. The empty string stands for a menu closed without a choice
    // and must come back as MenuChoice::None.
    prompts.menu_choices = {QStringLiteral("Rename"), QStringLiteral("Delete"), QString(),
                            PlaylistActions::EXPORT_ITEM};
    EXPECT_EQ(actions.exec_menu(QPoint(5, 5)), PlaylistActions::MenuChoice::Rename);
    EXPECT_EQ(actions.exec_menu(QPoint(5, 5)), PlaylistActions::MenuChoice::Delete);
    EXPECT_EQ(actions.exec_menu(QPoint(5, 5)), PlaylistActions::MenuChoice::None);
    EXPECT_EQ(actions.exec_menu(QPoint(5, 5)), PlaylistActions::MenuChoice::Export);
    // The same three items are offered each time, in this order, whatever was chosen before; this
    // line also pins the wording behind EXPORT_ITEM.
    EXPECT_EQ(prompts.lines(), QStringList(4, QStringLiteral("Rename|Delete|Export as M3U8…")));
    EXPECT_EQ(prompts.asked.first().parent, &owner);
}

namespace {

// Playlist files next to a small library whose files lie in a temporary folder.
class PlaylistFileActionsTest : public PlaylistActionsTest {
protected:
    // Puts a track in the store under a path in the temporary folder and gives its id, found again
    // by that path. No audio file is written: the tests need the row and its path, not the sound.
    qint64 track(const QString& name, const QString& title)
    {
        const QString path = folder.filePath(name);
        database::insert_tracks(
            {scanned_track(path, QStringLiteral("Artist"), QStringLiteral("Album"), title)});
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    }
    // Writes the text as UTF-8 and without newline translation, so the bytes are the same on each
    // platform. The file is flushed and closed when the local QFile goes out of scope, before the
    // caller uses the path.
    QString write_file(const QString& name, const QString& text)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        return path;
    }

    // The actions run on a worker; these wait for their one outcome.
    std::optional<QString> export_to_file(qint64 playlist_id, const QString& name)
    {
        // The outer optional says whether the callback has come, the inner one what it reported.
        // With a single level, a cancelled export, which reports nullopt, would look like one
        // still running.
        std::optional<std::optional<QString>> outcome;
        actions.export_to_file(playlist_id, name,
                               [&](const std::optional<QString>& report) { outcome = report; });
        EXPECT_TRUE(wait_until([&] { return outcome.has_value(); }));
        // Folds both levels into one for the caller. If the wait ran out the result is nullopt
        // too, but the expectation above has already failed the test.
        return outcome.value_or(std::nullopt);
    }
    std::optional<qint64> import_from_file()
    {
        // Two levels for the same reason as in export_to_file: an import that makes no playlist
        // still has to count as an answer.
        std::optional<std::optional<qint64>> outcome;
        actions.import_from_file([&](std::optional<qint64> playlist_id) { outcome = playlist_id; });
        EXPECT_TRUE(wait_until([&] { return outcome.has_value(); }));
        return outcome.value_or(std::nullopt);
    }

    QTemporaryDir folder;
};

} // namespace

TEST_F(PlaylistFileActionsTest, ExportAsksForAFileAndReportsWhatItWrote)
{
    const qint64 playlist = database::create_playlist(
        QStringLiteral("Road/Trip"),
        {track("a.mp3", QStringLiteral("A")), track("b.mp3", QStringLiteral("B"))});
    const QString chosen = folder.filePath(QStringLiteral("trip"));
    // The empty path stands for a cancelled file dialog; the second answer leaves out the suffix
    // on purpose.
    prompts.files = {QString(), chosen};
    EXPECT_EQ(export_to_file(playlist, QStringLiteral("Road/Trip")), std::nullopt);
    const std::optional<QString> report = export_to_file(playlist, QStringLiteral("Road/Trip"));
    // No suffix given: the file gets the playlist one.
    EXPECT_EQ(report, QStringLiteral("Exported 2 tracks to %1.m3u8").arg(chosen));
    EXPECT_TRUE(QFile::exists(chosen + QStringLiteral(".m3u8")));
    // The playlist's name, made safe for a file name, is offered in the home folder.
    EXPECT_EQ(prompts.lines(Kind::File),
              QStringList(2, QStringLiteral("Export Playlist|M3U8 playlists (*.m3u8 *.m3u)|") +
                                 QDir::home().filePath(QStringLiteral("Road_Trip.m3u8"))));

    // The folders in this path do not exist, so the file cannot be opened for writing.
    prompts.files = {folder.filePath(QStringLiteral("no/such/folder/x.m3u8"))};
    // A failed export reports nullopt just as a cancelled one does; what sets it apart is the
    // warning. The count of one below also shows that the cancelled and the successful export gave
    // none.
    EXPECT_EQ(export_to_file(playlist, QStringLiteral("Road/Trip")), std::nullopt);
    ASSERT_EQ(prompts.count(Kind::Warning), 1);
    EXPECT_TRUE(prompts.lines(Kind::Warning)
                    .first()
                    .startsWith(QStringLiteral("Export Playlist|Could not export the playlist: ")));
}

TEST_F(PlaylistFileActionsTest, ImportReportsTheEntriesLeftOutByCountAndFirstNames)
{
    const qint64 known = track("known.mp3", QStringLiteral("Known"));
    // The entry is a bare file name, while the library holds the full path in the temporary
    // folder, so it matches only when resolved against the folder of the playlist file.
    QString text = QStringLiteral("#EXTM3U\nknown.mp3\n");
    // Six lost entries are one more than the message names, so the list stops after five and ends
    // in "… and 1 more". The Ü shows that the titles are read as UTF-8.
    for (int i = 1; i <= 6; ++i)
        text += QStringLiteral("#EXTINF:1,Lost Ünicode %1\nlost%1.mp3\n").arg(i);
    const QString path = write_file(QStringLiteral("Holiday.m3u8"), text);

    prompts.files = {QString(), path};
    EXPECT_EQ(import_from_file(), std::nullopt); // cancelled
    const std::optional<qint64> imported = import_from_file();
    ASSERT_TRUE(imported.has_value());
    // The playlist takes its name from the file, without the suffix: Holiday.m3u8 gives "Holiday".
    EXPECT_EQ(name_of(*imported), QStringLiteral("Holiday"));
    EXPECT_EQ(database::get_playlist_track_ids(*imported), QList<qint64>{known});
    // One warning covers the whole import, with 1 track brought in and 6 left out. Lost entries
    // are named by their #EXTINF title; x.flac further down has none and is named by its file
    // name.
    EXPECT_EQ(prompts.lines(Kind::Warning),
              QStringList{QStringLiteral("Import Playlist|Imported 1 track into \"Holiday\".\n\n"
                                         "6 entries are not in the library and were left out:\n"
                                         "Lost Ünicode 1\nLost Ünicode 2\nLost Ünicode 3\n"
                                         "Lost Ünicode 4\nLost Ünicode 5\n… and 1 more")});

    // Nothing in the library: no playlist, and the one entry is named.
    prompts.files = {write_file(QStringLiteral("Strange.m3u8"), QStringLiteral("x.flac\n"))};
    EXPECT_EQ(import_from_file(), std::nullopt);
    EXPECT_EQ(prompts.lines(Kind::Warning).last(),
              QStringLiteral("Import Playlist|No playlist was made: none of the tracks "
                             "Strange.m3u8 lists is in the library.\n\n"
                             "1 entry is not in the library and was left out:\nx.flac"));
    // Still just "Holiday": an import with no match must not leave an empty playlist behind.
    EXPECT_EQ(database::list_playlists().size(), 1);

    // An empty file says so; an unreadable one warns.
    prompts.files = {write_file(QStringLiteral("Empty.m3u8"), QStringLiteral("#EXTM3U\n")),
                     folder.filePath(QStringLiteral("missing.m3u8"))};
    EXPECT_EQ(import_from_file(), std::nullopt);
    EXPECT_EQ(prompts.lines(Kind::Information),
              QStringList{QStringLiteral("Import Playlist|Empty.m3u8 lists no tracks.")});
    EXPECT_EQ(import_from_file(), std::nullopt);
    EXPECT_TRUE(prompts.lines(Kind::Warning)
                    .last()
                    .startsWith(QStringLiteral("Import Playlist|Could not import the playlist: ")));
    // No scripted answer may be left over, which would mean that an import ended without asking
    // for its file.
    EXPECT_TRUE(prompts.all_answered());
}

namespace {

// Drives the accordion over a real, visible tree. Its two callbacks only record what they are
// given: the first the field of the row to fill, the second the panel just made.
class PanelAccordionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        tree = sidebar_tree::make_tree(nullptr);
        // A fixed starting size, because the height that panels open to follows the height of the
        // tree.
        tree->resize(240, 600);
        accordion = std::make_unique<PanelAccordion>(
            tree,
            [this](CategoryPanel*, QTreeWidgetItem* category_row) {
                fills.append(sidebar_tree::field_of(category_row));
            },
            [this](CategoryPanel* panel) { made.append(panel); });
        // The accordion is looked up through the fixture at the time of the call, so the sections
        // built below can share this one callback.
        const sidebar_tree::ToggleCategory toggle = [this](QTreeWidgetItem* row) {
            accordion->toggle(row);
        };
        local_all = sidebar_tree::add_local_section(tree, toggle);
        sidebar_tree::add_favourites_section(tree, toggle);
        sidebar_tree::add_playlists_section(tree, std::nullopt);
        tree->show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs its
        // animations on a window that was not shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tree));
    }
    void TearDown() override
    {
        // The accordion works on the tree, so it goes first. The tree was made without a parent
        // and has to be deleted by hand.
        accordion.reset();
        delete tree;
    }

    // The marker is needed beside the field because sections share field names: "artist" is found
    // under both the local and the Favourites marker.
    QTreeWidgetItem* row(const QString& marker, const QString& field) const
    {
        return sidebar_tree::find_category_row(tree, marker, field);
    }
    // Waiting this way keeps the event loop turning, which the animation needs in order to
    // advance.
    void settle() const { QTRY_VERIFY_WITH_TIMEOUT(!accordion->is_animating(), ANIMATION_WAIT_MS); }

    TempDataDir data;
    QTreeWidget* tree = nullptr;
    QTreeWidgetItem* local_all = nullptr;
    QList<CategoryPanel*> made;
    // "field" of each fill, in order.
    QStringList fills;
    std::unique_ptr<PanelAccordion> accordion;
};

} // namespace

TEST_F(PanelAccordionTest, PanelsAreMadeOnceAndFilledOnEveryOpening)
{
    QTreeWidgetItem* artist = row(LOCAL_MARKER, "artist");

    accordion->toggle(local_all); // not a category row
    EXPECT_TRUE(fills.isEmpty());

    accordion->toggle(artist);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(accordion->open_panel(artist), made.first());
    EXPECT_EQ(accordion->open_category_rows(), QList<QTreeWidgetItem*>{artist});
    settle();
    // The height is compared only after settle(), since a panel grows to its target step by step.
    EXPECT_EQ(made.first()->height(), accordion->target_height());

    accordion->toggle(artist);
    // A panel counts as closed from the moment of the toggle, while its row stays in the tree
    // until the animation ends.
    EXPECT_EQ(accordion->open_panel(artist), nullptr);
    EXPECT_NE(sidebar_tree::panel_row(artist), nullptr); // still shrinking
    EXPECT_TRUE(accordion->open_category_rows().isEmpty());
    EXPECT_EQ(fills, QStringList{"artist"}); // closing fills nothing
    accordion->toggle(artist);               // reopened while closing: the same panel, filled again
    EXPECT_EQ(made.size(), 1);
    EXPECT_EQ(accordion->open_panel(artist), made.first());
    EXPECT_EQ(fills, (QStringList{"artist", "artist"}));

    // Another category of the same section closes this one; one of another section does not.
    accordion->toggle(row(LOCAL_MARKER, "genre"));
    accordion->toggle(row(FAV_MARKER, "year"));
    settle();
    EXPECT_EQ(sidebar_tree::panel_row(artist), nullptr);
    // The open rows come in tree order, the local section before Favourites, with at most one per
    // section.
    EXPECT_EQ(accordion->open_category_rows(),
              (QList<QTreeWidgetItem*>{row(LOCAL_MARKER, "genre"), row(FAV_MARKER, "year")}));
    EXPECT_EQ(fills, (QStringList{"artist", "artist", "genre", "year"}));

    // A taller tree: fitting brings the open panels to the new target at once, and stops an
    // opening animation that would carry on towards the old height.
    const int before = accordion->target_height();
    tree->resize(240, 800);
    // Lets the resize and its layout work through before heights are read again.
    QCoreApplication::processEvents();
    // Opens a second Favourites category, so the year panel starts to close while this one starts
    // to grow. Both are in motion when the panels are fitted.
    accordion->toggle(row(FAV_MARKER, "artist"));
    accordion->fit_open_panels();
    const int target = accordion->target_height();
    EXPECT_GT(target, before);
    // Two rows are open here, local genre and Favourites artist. Genre had come to rest at the old
    // height and artist had barely begun, yet both must be at the target without any settling.
    for (QTreeWidgetItem* open : accordion->open_category_rows())
        EXPECT_EQ(accordion->open_panel(open)->height(), target);
    settle(); // the Favourites year panel, on its way out, ends as before
    EXPECT_EQ(sidebar_tree::panel_row(row(FAV_MARKER, "year")), nullptr);
}

namespace {

QStringList list_texts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// The store's read, held back for the search text `held` until the test lets it go, so that the
// answers of two requests arrive in the order the test chooses.
class CategoryLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        // Two artists whose names hold "ab", only one of them "abb".
        using Track = std::tuple<const char*, const char*, const char*>;
        // Abba has two tracks and Crab one, which gives the "(2)" and "(1)" in the expected rows.
        // The search ignores case, or "ab" would not find "Abba".
        QList<database::ScannedTrack> tracks;
        for (const auto& [path, artist, title] :
             {Track{"/m/1.mp3", "Abba", "Waterloo"}, Track{"/m/2.mp3", "Abba", "SOS"},
              Track{"/m/3.mp3", "Crab", "Claw"}})
            tracks.append(catalogued_track(path, artist, "Album", title, "2001", "Pop"));
        database::insert_tracks(tracks);
        panel = std::make_unique<CategoryPanel>();
        loader = std::make_unique<CategoryLoader>(
            [this](CategoryPanel* filled_panel, bool recheck) {
                fills.append({filled_panel, recheck});
            },
            nullptr,
            [this](const category_loader::Request& request) {
                // Blocks the worker alone; the test thread carries on. The worker reads held
                // without a lock, so a test may change it only while no read is under way.
                if (request.filter == held)
                    gate.acquire();
                return category_loader::read_from_store(request);
            });
    }
    void TearDown() override
    {
        gate.release(LOTS); // never leave a worker waiting
        // Reset here rather than left to the destructor: fills is declared after the loader and
        // would be destroyed before it, although the loader's callback appends to it.
        loader.reset();
    }

    static category_loader::Request artists(const QString& filter, const QString& field = "artist")
    {
        return {.marker = LOCAL_MARKER, .field = field, .filter = filter, .search_category = "All"};
    }

    // Lets the held read go and waits until every answer has been handled, stale ones included.
    void release_and_drain()
    {
        // Permits that no read takes stay in the semaphore, so after this call a later held read
        // in the same test would pass straight through.
        gate.release(LOTS);
        ASSERT_TRUE(wait_until([&] { return !loader->is_loading(); }));
        QCoreApplication::processEvents();
    }

    static constexpr int LOTS = 100;
    TempDataDir data;
    QSemaphore gate;
    // Compared for equality, not as a prefix: while this is "ab", a request for "abb" is not held.
    QString held = QStringLiteral("ab");
    std::unique_ptr<CategoryPanel> panel;
    std::unique_ptr<CategoryLoader> loader;
    // One entry per finished fill: the panel and the recheck flag the loader passed on.
    QList<std::pair<CategoryPanel*, bool>> fills;
};

} // namespace

TEST_F(CategoryLoaderTest, ALaterRequestAnsweredFirstWinsAndTheOvertakenAnswerIsDropped)
{
    loader->request(panel.get(), artists("ab"), true); // held back
    // Asked second but free to run, so its answer arrives while the first read still waits at the
    // gate.
    loader->request(panel.get(), artists("abb"));
    ASSERT_TRUE(wait_until([&] { return !fills.isEmpty(); }));
    // The answer for "ab" would also list "Crab (1)", so a lone Abba row proves which request
    // filled the list.
    EXPECT_EQ(list_texts(panel->list()), QStringList{"Abba (2)"});
    // The overtaken request asked for the chosen value to be looked for again; its fill says so.
    EXPECT_EQ(fills, (QList<std::pair<CategoryPanel*, bool>>{{panel.get(), true}}));
    EXPECT_TRUE(loader->is_loading()); // the held read still runs

    release_and_drain();
    // Had the late answer been applied, Crab would have appeared here and a second fill would have
    // been recorded.
    EXPECT_EQ(list_texts(panel->list()), QStringList{"Abba (2)"});
    EXPECT_EQ(fills.size(), 1);
}

TEST_F(CategoryLoaderTest, AListKeepsItsRowsUntilItsAnswerAndOnAFailedRead)
{
    loader->request(panel.get(), artists(""));
    ASSERT_TRUE(wait_until([&] { return fills.size() == 1; }));
    EXPECT_EQ(list_texts(panel->list()), (QStringList{"Abba (2)", "Crab (1)"}));

    // The first answer is in, so no read is looking at this value while it changes.
    held = QStringLiteral("abb");
    loader->request(panel.get(), artists("abb"));
    // Gives the event loop time to show a list that is wrongly cleared at the request instead of
    // at the answer.
    QTest::qWait(50);
    EXPECT_EQ(list_texts(panel->list()), (QStringList{"Abba (2)", "Crab (1)"}));
    release_and_drain();
    EXPECT_EQ(list_texts(panel->list()), QStringList{"Abba (2)"});
    EXPECT_EQ(fills.size(), 2);

    // The store refuses a field it does not know: nothing is filled, the rows stay.
    loader->request(panel.get(), artists("", "mood"));
    // A failed read records no fill to wait for, so the end of loading is the signal here.
    ASSERT_TRUE(wait_until([&] { return !loader->is_loading(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(list_texts(panel->list()), QStringList{"Abba (2)"});
    EXPECT_EQ(fills.size(), 2);
}

TEST_F(CategoryLoaderTest, AnAnswerForAPanelThatHasGoneIsDropped)
{
    loader->request(panel.get(), artists("ab"));
    // The panel is destroyed while its read is still held, so the answer is certain to come after
    // it has gone.
    panel.reset();
    release_and_drain();
    EXPECT_TRUE(fills.isEmpty());
    EXPECT_FALSE(loader->is_loading());
}

TEST_F(CategoryLoaderTest, ALongListIsFilledAPartAtATimeAndWhole)
{
    // With the two artists from SetUp the list has two full steps and three rows more, so it takes
    // three parts. If a step were 100 rows, 203 would go in as 100, 100 and 3.
    const qsizetype artist_count = 2 * category_loader::FILL_STEP_ROWS + 1;
    QList<database::ScannedTrack> tracks;
    // The numbers in the names are padded to five digits so that sorting by text keeps them in
    // counting order: "Band 00002" comes before "Band 00010".
    for (qsizetype i = 0; i < artist_count; ++i)
        tracks.append(scanned_track(QStringLiteral("/bulk/%1.mp3").arg(i),
                                    QStringLiteral("Band %1").arg(i, 5, 10, QLatin1Char('0')),
                                    QStringLiteral("Album"), QStringLiteral("Song")));
    database::insert_tracks(tracks);
    // Counts batches, not rows: the model sends rowsInserted once for each run of rows added
    // together. The connection is made before the request so that the first part is counted too.
    int insertions = 0;
    QObject::connect(panel->list()->model(), &QAbstractItemModel::rowsInserted,
                     [&] { ++insertions; });

    loader->request(panel.get(), artists(""));
    ASSERT_TRUE(wait_until([&] { return !loader->is_loading(); }));
    // Each part went in on its own pass of the event loop.
    EXPECT_EQ(insertions, 3);
    QListWidget* list = panel->list();
    // The two extra rows are Abba and Crab, which sort before and after all the bands.
    ASSERT_EQ(list->count(), artist_count + 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Abba (2)"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Band 00000 (1)"));
    EXPECT_EQ(list->item(list->count() - 1)->text(), QStringLiteral("Crab (1)"));
    EXPECT_EQ(sidebar_tree::pair_of(list->item(list->count() - 2)),
              (sidebar::Selection{"artist", QStringLiteral("Band %1").arg(artist_count - 1)}));
    // Each letter points to the first row that starts with it. Abba is row 0 and the bands begin
    // at row 1, so with 201 bands Crab would be at row 202, which is artist_count + 1.
    EXPECT_EQ(panel->rail()->available_letters(),
              (LetterIndex{{u'A', 0}, {u'B', 1}, {u'C', static_cast<int>(artist_count) + 1}}));
    // The callback reports the finished list once, not once for each part.
    EXPECT_EQ(fills.size(), 1);
}
