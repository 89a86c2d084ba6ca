// The actions on tracks that several parts of the window share: a favourite toggle over a
// selection, a playlist made from tracks, and the file manager for a file that is gone.
#include "library/media/track_actions.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"

#include <gtest/gtest.h>

namespace {

// Runs the shared track actions against a real store and checks their effect through the store's
// own getters. SetUp() stores three tracks and collects their ids, so the tests name tracks by
// position in ids instead of assuming fixed numbers. _data is constructed before SetUp() runs, so
// it is in place when database::initialize() is called.
class TrackActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        QList<database::ScannedTrack> records;
        for (int i = 1; i <= 3; ++i)
            records << scanned_track(QStringLiteral("/music/%1.mp3").arg(i), QStringLiteral("A"),
                                     QStringLiteral("B"), QStringLiteral("T%1").arg(i));
        database::insert_tracks(records);
        for (const QVariantList& row :
             query_rows(QStringLiteral("SELECT id FROM tracks ORDER BY id")))
            ids << row.first().toLongLong();
    }

    QList<qint64> favourites() const { return database::get_favourite_ids(); }

    TempDataDir _data;
    QList<qint64> ids;
};

TEST_F(TrackActionsTest, AFavouriteToggleGivesTheWholeSelectionTheFirstTracksOppositeMark)
{
    // ids[1] is marked and ids[0] is not. The first track decides for the selection, so both end
    // up marked and the call returns the new mark, true. Starting from ids[1] next clears it, and
    // ids[2] stays unmarked.
    database::set_favourite(ids[1], true);
    EXPECT_TRUE(track_actions::toggle_favourite({ids[0], ids[1]}));
    EXPECT_EQ(favourites(), (QList<qint64>{ids[0], ids[1]}));
    EXPECT_FALSE(track_actions::toggle_favourite({ids[1], ids[2]}));
    EXPECT_EQ(favourites(), QList<qint64>{ids[0]});
    EXPECT_FALSE(track_actions::toggle_favourite({}));

    // With a peer, the marks go into a set kept for that peer. 7 and 8 are plain numbers, not
    // taken from ids.
    const QString peer = QStringLiteral("8f2b6a4e-0000-4000-8000-000000000001");
    EXPECT_TRUE(track_actions::toggle_favourite({7, 8}, peer));
    EXPECT_EQ(database::get_remote_favourite_ids(peer), (QSet<qint64>{7, 8}));
    EXPECT_FALSE(track_actions::toggle_favourite({8}, peer));
    EXPECT_EQ(database::get_remote_favourite_ids(peer), QSet<qint64>{7});
    EXPECT_EQ(favourites(), QList<qint64>{ids[0]}) << "local marks untouched";
}

TEST_F(TrackActionsTest, APlaylistIsMadeWithItsTracksAndANameInUseGainsTheNewOnes)
{
    // The second call with the same name returns the same playlist. ids[0] is already in it, so
    // two tracks grow to three, not four.
    const qint64 first =
        track_actions::create_playlist_from(QStringLiteral("Mix"), {ids[2], ids[0]});
    EXPECT_EQ(database::get_playlist_track_ids(first).size(), 2);
    const qint64 again =
        track_actions::create_playlist_from(QStringLiteral("Mix"), {ids[1], ids[0]});
    EXPECT_EQ(again, first);
    EXPECT_EQ(database::get_playlist_track_ids(first).size(), 3);
    const qint64 empty = track_actions::create_playlist_from(QStringLiteral("Empty"), {});
    EXPECT_NE(empty, first);
    EXPECT_TRUE(database::get_playlist_track_ids(empty).isEmpty());
}

TEST_F(TrackActionsTest, AMissingFileIsNotRevealed)
{
    EXPECT_FALSE(track_actions::reveal_in_file_manager(QStringLiteral("/no/such/file.mp3")));
    EXPECT_FALSE(track_actions::reveal_in_file_manager(QString()));
}

} // namespace
