// The sidebar's units on their own: the playlist actions against the real store with scripted
// prompts (what they ask, what they tell their caller, how a store failure shows), and the panel
// accordion over a tree built by sidebar_tree (when it makes and fills panels, and which open).
#include "library/store/database.h"
#include "support/scripted_prompts.h"
#include "support/temp_data_dir.h"
#include "ui/sidebar/category_panel.h"
#include "ui/sidebar/panel_accordion.h"
#include "ui/sidebar/playlist_actions.h"
#include "ui/sidebar/sidebar_tree.h"

#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using sidebar::FAV_MARKER;
using sidebar::LOCAL_MARKER;
using Kind = ScriptedPrompts::Kind;

namespace {

constexpr int ANIMATION_WAIT_MS = 5000;

class PlaylistActionsTest : public ::testing::Test {
protected:
    void SetUp() override { database::initialize(); }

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
    prompts.texts = {std::nullopt, QStringLiteral("   "), QStringLiteral("  Road Trip "),
                     QStringLiteral("Existing")};
    EXPECT_EQ(actions.create(), std::nullopt);
    EXPECT_EQ(actions.create(), std::nullopt);
    const std::optional<qint64> road_trip = actions.create();
    ASSERT_TRUE(road_trip.has_value());
    EXPECT_EQ(name_of(*road_trip), QStringLiteral("Road Trip"));
    EXPECT_EQ(actions.create(), existing); // a name already taken gives that playlist
    EXPECT_EQ(database::list_playlists().size(), 2);
    EXPECT_EQ(prompts.lines(), QStringList(4, QStringLiteral("New Playlist|Playlist name:|")));
    EXPECT_EQ(prompts.asked.first().parent, &owner);
}

TEST_F(PlaylistActionsTest, RenameStartsFromTheTrimmedNameAndWarnsWhenTheStoreRefuses)
{
    const qint64 mix = database::create_playlist(QStringLiteral("Mix"));
    database::create_playlist(QStringLiteral("Other"));
    prompts.texts = {std::nullopt, QStringLiteral(" "), QStringLiteral("Other"),
                     QStringLiteral(" Mix Two ")};
    EXPECT_FALSE(actions.rename(mix, QStringLiteral(" Mix ")));
    EXPECT_FALSE(actions.rename(mix, QStringLiteral(" Mix ")));
    EXPECT_TRUE(prompts.lines(Kind::Warning).isEmpty());

    EXPECT_FALSE(actions.rename(mix, QStringLiteral("Mix")));
    ASSERT_EQ(prompts.count(Kind::Warning), 1);
    EXPECT_TRUE(prompts.lines(Kind::Warning)
                    .first()
                    .startsWith(QStringLiteral("Rename Playlist|Could not rename the playlist: ")));
    EXPECT_EQ(name_of(mix), QStringLiteral("Mix"));

    EXPECT_TRUE(actions.rename(mix, QStringLiteral("Mix")));
    EXPECT_EQ(name_of(mix), QStringLiteral("Mix Two"));
    EXPECT_EQ(prompts.lines(Kind::Text),
              QStringList(4, QStringLiteral("Rename Playlist|New name:|Mix")));
}

TEST_F(PlaylistActionsTest, RemoveDeletesOnlyAfterYes)
{
    const qint64 mix = database::create_playlist(QStringLiteral("<i>Mix</i>"));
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
    prompts.menu_choices = {QStringLiteral("Rename"), QStringLiteral("Delete"), QString()};
    EXPECT_EQ(actions.exec_menu(QPoint(5, 5)), PlaylistActions::MenuChoice::Rename);
    EXPECT_EQ(actions.exec_menu(QPoint(5, 5)), PlaylistActions::MenuChoice::Delete);
    EXPECT_EQ(actions.exec_menu(QPoint(5, 5)), PlaylistActions::MenuChoice::None);
    EXPECT_EQ(prompts.lines(), QStringList(3, QStringLiteral("Rename|Delete|Export as M3U8…")));
    EXPECT_EQ(prompts.asked.first().parent, &owner);
}

namespace {

class PanelAccordionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        tree = sidebar_tree::make_tree(nullptr);
        tree->resize(240, 600);
        accordion = std::make_unique<PanelAccordion>(
            tree,
            [this](CategoryPanel*, QTreeWidgetItem* category_row) {
                fills.append(sidebar_tree::field_of(category_row));
            },
            [this](CategoryPanel* panel) { made.append(panel); });
        const sidebar_tree::ToggleCategory toggle = [this](QTreeWidgetItem* row) {
            accordion->toggle(row);
        };
        local_all = sidebar_tree::add_local_section(tree, toggle);
        sidebar_tree::add_favourites_section(tree, toggle);
        sidebar_tree::add_playlists_section(tree, std::nullopt);
        tree->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tree));
    }
    void TearDown() override
    {
        accordion.reset();
        delete tree;
    }

    QTreeWidgetItem* row(const QString& marker, const QString& field) const
    {
        return sidebar_tree::find_category_row(tree, marker, field);
    }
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
    EXPECT_EQ(made.first()->height(), accordion->target_height());

    accordion->toggle(artist);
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
    EXPECT_EQ(accordion->open_category_rows(),
              (QList<QTreeWidgetItem*>{row(LOCAL_MARKER, "genre"), row(FAV_MARKER, "year")}));
    EXPECT_EQ(fills, (QStringList{"artist", "artist", "genre", "year"}));

    // A taller tree: fitting brings the open panels to the new target at once, and stops an
    // opening animation that would carry on towards the old height.
    const int before = accordion->target_height();
    tree->resize(240, 800);
    QCoreApplication::processEvents();
    accordion->toggle(row(FAV_MARKER, "artist"));
    accordion->fit_open_panels();
    const int target = accordion->target_height();
    EXPECT_GT(target, before);
    for (QTreeWidgetItem* open : accordion->open_category_rows())
        EXPECT_EQ(accordion->open_panel(open)->height(), target);
    settle(); // the Favourites year panel, on its way out, ends as before
    EXPECT_EQ(sidebar_tree::panel_row(row(FAV_MARKER, "year")), nullptr);
}
