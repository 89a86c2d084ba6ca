// The play queue and transport: failures in a row, previous, shuffle cycles and history, removal,
// play and skip counting in the real store, repeat, and appending while a track plays.
#include "engine_fixture.h"

#include <QFile>
#include <algorithm>
#include <set>

namespace {

// Drives the engine through a play queue and checks what it reports. Each test puts library ids
// into the queue, calls a transport or editing method, then reads the lists and counters that fill
// up as the engine runs (errors, tracks, states, positions, durations, queue_changes), the queue
// snapshot, or the play and skip counts in the store. Ids of files that were never created serve
// where only order or failure matters; generated tones and noise serve where audio has to flow.
// Results that arrive later are polled for, so a list is cleared or its size noted before the step
// whose effect is to be seen.
class EngineQueueTest : public EngineTest {
protected:
    // `count` library tracks, each a copy of one tone of `seconds`.
    QList<qint64> library_of(int count, double seconds = 4.0)
    {
        // One generated source is copied for every track, so the tracks differ only in path and
        // id. The ids come back in creation order: queued through entries(ids), ids[i] sits at
        // queue position i.
        const QString source = tone(QStringLiteral("source.flac"), 440, seconds);
        QList<qint64> ids;
        for (int i = 0; i < count; ++i) {
            const QString copy = media.filePath(QStringLiteral("track%1.flac").arg(i));
            // QFile::copy never overwrites: if the target exists, it stays as it is. A test that
            // calls this helper again has to remove the earlier copy first.
            QFile::copy(source, copy);
            ids.append(add_track(copy));
        }
        return ids;
    }

    // Registers paths at which no file is created. The id is known to the library, so playing it
    // gets as far as opening the file and fails there, unlike an unknown id, which gives "Track
    // not found".
    QList<qint64> missing_tracks(const QStringList& names)
    {
        QList<qint64> ids;
        for (const QString& name : names)
            ids.append(add_track(media.filePath(name)));
        return ids;
    }

    int current_pos() const { return engine->get_queue_entries().current_pos; }

    static QString missing_message(const QString& name)
    {
        // The message names the file without its folder, followed by the system's text for a file
        // that does not exist.
        return QStringLiteral("Could not play %1: No such file or directory").arg(name);
    }
};

TEST_F(EngineQueueTest, ThreeFailuresInARowStopWithTheLimitMessage)
{
    // With repeat "all" the queue has no end to stop at, so only the failure limit can end this
    // run. Without the limit, a.flac would be tried again after c.flac.
    engine->set_repeat_mode(RepeatMode::All);
    engine->play_queue(entries(missing_tracks({"a.flac", "b.flac", "c.flac"})));
    // Four messages are three failures plus the limit message. A fourth attempt at a file would
    // put another "Could not play" in the last place and fail the comparison below.
    ASSERT_TRUE(wait_until([&] { return errors.size() == 4; }));
    EXPECT_EQ(errors, QStringList({missing_message("a.flac"), missing_message("b.flac"),
                                   missing_message("c.flac"), MULTIPLE_FAILURES_MESSAGE}));
    // An empty optional as the last announcement means that no track is shown any more.
    EXPECT_FALSE(tracks.last().has_value());
    EXPECT_EQ(states.last(), PlaybackState::Stopped);
}

TEST_F(EngineQueueTest, FailuresThatReachTheQueueEndStopWithoutTheLimitMessage)
{
    // Two failures stay one below the limit, so the run ends because the queue is used up, and
    // exactly two messages are left.
    engine->play_queue(entries(missing_tracks({"a.flac", "b.flac"})));
    ASSERT_TRUE(wait_for_queue_end());
    EXPECT_EQ(errors, QStringList({missing_message("a.flac"), missing_message("b.flac")}));

    errors.clear();
    // This id has no track in the library. Nothing is waited for here: the error has to be
    // reported by the time play_queue returns.
    engine->play_queue(entries({987654}));
    EXPECT_EQ(errors, QStringList({QStringLiteral("Track not found")}));
    EXPECT_FALSE(tracks.last().has_value());
}

// The limit counts attempts, not different entries: a.flac fails three times by itself. The second
// entry is there to show that a failure under repeat "one" does not move on to b.flac.
TEST_F(EngineQueueTest, RepeatOneRetriesAFailingEntryUntilTheLimit)
{
    engine->set_repeat_mode(RepeatMode::One);
    engine->play_queue(entries(missing_tracks({"a.flac", "b.flac"})));
    ASSERT_TRUE(wait_until([&] { return errors.size() == 4; }));
    EXPECT_EQ(errors, QStringList({missing_message("a.flac"), missing_message("a.flac"),
                                   missing_message("a.flac"), MULTIPLE_FAILURES_MESSAGE}));
}

TEST_F(EngineQueueTest, PreviousRestartsAfterThreeSecondsAndGoesBackBefore)
{
    const QList<qint64> ids = library_of(2, 10.0);
    // Starts on the second entry, so that there is one before it to go back to.
    engine->play_queue(entries(ids), 1);
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));

    engine->seek(3500);
    // The Playing state from before the seek is still in the list and would satisfy a plain check
    // of the last state. Asking for at least two states makes the wait cover the seek as well.
    ASSERT_TRUE(
        wait_until([&] { return states.size() >= 2 && states.last() == PlaybackState::Playing; }));
    // A restart within the track must not announce it again, so the number of announcements has to
    // stay the same across previous().
    const int tracks_before = int(tracks.size());
    engine->previous(); // at 3.5 s: back to the start of the same track
    EXPECT_EQ(positions.last(), 0);
    EXPECT_EQ(tracks.size(), tracks_before);
    EXPECT_EQ(current_pos(), 1);

    // Dropping the old states makes the next wait depend on a Playing reported after the restart.
    states.clear();
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    // From the start: the test sink takes half a second of audio at every push, so a later
    // target could pass three seconds before the call below is made.
    engine->seek(0);
    states.clear();
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    engine->previous(); // under three seconds: the entry before
    EXPECT_EQ(current_pos(), 0);
    EXPECT_EQ(tracks.last()->id, ids[0]);

    engine->previous(); // the first entry is loaded again
    EXPECT_EQ(current_pos(), 0);
    EXPECT_EQ(tracks.last()->id, ids[0]);
}

TEST_F(EngineQueueTest, ShuffleDrawsEveryPositionOncePerCycle)
{
    constexpr int length = 5;
    // The files do not exist, which does no harm while the engine is stopped: next() opens
    // nothing, and the check that errors is empty after all trials confirms it.
    const QList<qint64> ids = missing_tracks({"a.flac", "b.flac", "c.flac", "d.flac", "e.flac"});
    // The draws are random, so a single pass could succeed by luck; twenty trials make a wrong
    // draw much more likely to show.
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        // The second half of the loop body leaves repeat on "all", so each trial has to switch it
        // off again before testing a cycle that ends.
        engine->set_repeat_mode(RepeatMode::Off);
        engine->set_queue(entries(ids), 2);
        engine->set_shuffle(true);
        // Stopped: each next only makes the drawn entry current.
        std::multiset<int> drawn;
        int previous = 2;
        for (int draw = 0; draw < length; ++draw) {
            engine->next();
            // Only the first draw is compared with the starting position 2: shuffle must not begin
            // by repeating the current entry. Position 2 still belongs to the cycle and turns up
            // in one of the later four draws.
            if (draw == 0) {
                EXPECT_NE(current_pos(), previous);
            }
            drawn.insert(current_pos());
            previous = current_pos();
        }
        // The multiset keeps duplicates, so a draw such as 0, 0, 1, 3, 4 does not match. Equality
        // means that every position came exactly once.
        EXPECT_EQ(drawn, std::multiset<int>({0, 1, 2, 3, 4}));
        // Cleared so that the one announcement expected below can only come from the next() after
        // the cycle.
        tracks.clear();
        engine->next(); // the cycle is used up and repeat is off
        ASSERT_EQ(tracks.size(), 1);
        EXPECT_FALSE(tracks.last().has_value());

        engine->set_repeat_mode(RepeatMode::All);
        engine->set_queue(entries(ids), 0);
        std::vector<int> order;
        // Fifteen draws are cut into three cycles: indices 0 to 4, 5 to 9 and 10 to 14. Each slice
        // must hold five different positions.
        for (int draw = 0; draw < 3 * length; ++draw) {
            engine->next();
            order.push_back(current_pos());
        }
        for (int cycle = 0; cycle < 3; ++cycle) {
            const std::set<int> positions(order.begin() + cycle * length,
                                          order.begin() + (cycle + 1) * length);
            EXPECT_EQ(positions.size(), size_t(length));
            if (cycle > 0) {
                // Checks the seam between two cycles, for example order[5] against order[4]. Each
                // cycle could be a correct permutation and still play the same entry twice in a
                // row where they meet.
                EXPECT_NE(order[cycle * length], order[cycle * length - 1]);
            }
        }
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(EngineQueueTest, ShuffleHistoryWalksBackAndForthAndJumpingDiscardsTheForwardChain)
{
    const QList<qint64> ids = missing_tracks({"a.flac", "b.flac", "c.flac", "d.flac", "e.flac"});
    engine->set_queue(entries(ids), 0);
    engine->set_shuffle(true);
    QList<int> walked;
    // Three draws give a history of 0, walked[0], walked[1], walked[2], with the current entry at
    // its end. The steps back and forward below move along that chain.
    for (int i = 0; i < 3; ++i) {
        engine->next();
        walked.append(current_pos());
    }
    engine->previous();
    EXPECT_EQ(current_pos(), walked[1]);
    engine->previous();
    EXPECT_EQ(current_pos(), walked[0]);
    engine->previous();
    EXPECT_EQ(current_pos(), 0);
    engine->previous(); // nothing further back: stays on the first entry of the history
    EXPECT_EQ(current_pos(), 0);
    // With history ahead, next() retraces it instead of drawing a new position.
    engine->next();
    EXPECT_EQ(current_pos(), walked[0]);
    engine->next();
    EXPECT_EQ(current_pos(), walked[1]);

    // Jumping plays the entry and forgets what lay ahead in the history: each missing file
    // fails, and the failures advance through the rest of the cycle, never to walked[2].
    engine->set_repeat_mode(RepeatMode::All);
    const int target = walked[0];
    // Remembers how many announcements there were, so that the loop below looks only at those made
    // from the jump on.
    const qsizetype shown = tracks.size();
    engine->jump_to(target);
    // The jump target fails first and two more entries follow, which reaches the limit of three.
    // Of the five positions three were drawn already, so the two that follow must be exactly the
    // two left over.
    ASSERT_TRUE(wait_until([&] { return errors.contains(MULTIPLE_FAILURES_MESSAGE); }));
    QList<int> loaded;
    // Turns the announced tracks back into queue positions through their place in ids. Empty
    // announcements carry no track and are passed over.
    for (qsizetype i = shown; i < tracks.size(); ++i) {
        if (tracks[i])
            loaded.append(int(ids.indexOf(tracks[i]->id)));
    }
    ASSERT_EQ(loaded.size(), 3);
    EXPECT_EQ(loaded[0], target);
    for (const int position : {loaded[1], loaded[2]})
        EXPECT_FALSE(walked.contains(position)) << position;
    EXPECT_NE(loaded[1], loaded[2]);
}

TEST_F(EngineQueueTest, RemovingEntriesKeepsOrReplacesTheCurrentOne)
{
    // The queue by index into ids: 0,1,2,3 with 2 current; removing position 0 leaves 1,2,3 with 2
    // still current at position 1; removing position 1 leaves 1,3 with 3 current; removing
    // position 1 again leaves 1 alone; the last removal empties it.
    const QList<qint64> ids = library_of(4);
    engine->play_queue(entries(ids), 2);
    ASSERT_EQ(tracks.last()->id, ids[2]);

    const int changes = queue_changes;
    engine->remove_from_queue(7); // outside the queue: ignored
    EXPECT_EQ(queue_changes, changes);

    const qsizetype shown = tracks.size();
    engine->remove_from_queue(0); // before the current entry
    EXPECT_EQ(current_pos(), 1);
    // The current entry only moved to another position, so the track is not announced again, while
    // the queue is announced once.
    EXPECT_EQ(tracks.size(), shown);
    EXPECT_EQ(queue_changes, changes + 1);

    engine->remove_from_queue(1); // the current entry: the next one slides in and plays
    EXPECT_EQ(current_pos(), 1);
    EXPECT_EQ(tracks.last()->id, ids[3]);

    engine->remove_from_queue(1); // the current and last entry: the new last one plays
    EXPECT_EQ(current_pos(), 0);
    EXPECT_EQ(tracks.last()->id, ids[1]);

    engine->remove_from_queue(0); // the only entry left
    EXPECT_TRUE(engine->get_queue_entries().entries.isEmpty());
    EXPECT_FALSE(tracks.last().has_value());
    EXPECT_EQ(states.last(), PlaybackState::Stopped);
}

TEST_F(EngineQueueTest, LeavingATrackCountsASkipBeforeHalfAndAPlayFromHalf)
{
    // The track lasts 10 s, so half is 5000 ms. Leaving from 4000 counts a skip, and the second up
    // to the half leaves room for audio taken before stop(). Starting from exactly 5000 already
    // counts as a play.
    struct Case {
        qint64 seek_ms;
        bool played;
    };
    for (const Case c : {Case{4000, false}, Case{5000, true}}) {
        SCOPED_TRACE(c.seek_ms);
        const qint64 id = library_of(1, 10.0).first();
        engine->play_queue(entries({id}));
        ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
        engine->seek(c.seek_ms);
        states.clear();
        ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
        engine->stop();
        // Waits for either counter, so that a wrong choice shows up in the two checks below and
        // not as a timeout.
        ASSERT_TRUE(wait_until([&] { return play_count(id) + skip_count(id) == 1; }));
        EXPECT_EQ(play_count(id), c.played ? 1 : 0);
        QFile::remove(database::get_track_details(id)->filepath); // the next copy reuses the name
        // The next round adds the same path again, and its wait needs counts that start from zero,
        // so this round's row goes together with its file.
        execute_sql(QStringLiteral("DELETE FROM tracks WHERE id = ?"), {id});
    }
}

TEST_F(EngineQueueTest, ANaturalFinishCountsAPlayEvenWithoutADuration)
{
    // Without a known length there is no half to compare a position with, so it is reaching the
    // end that must count as the play.
    const qint64 id = add_track(tone(QStringLiteral("undated.nut"), 440, 1.0));
    engine->play_queue(entries({id}));
    ASSERT_TRUE(wait_for_queue_end());
    EXPECT_TRUE(wait_until([&] { return play_count(id) == 1; }));
    EXPECT_EQ(skip_count(id), 0);
    ASSERT_EQ(durations.size(), 1); // the length decoded, reported once decoding ended
    EXPECT_EQ(durations.first(), 1000);
}

TEST_F(EngineQueueTest, RepeatOneReplaysAndCountsEachPlayUntilTheUserMovesOn)
{
    const qint64 id = add_track(tone(QStringLiteral("loop.wav"), 440, 0.3));
    engine->set_repeat_mode(RepeatMode::One);
    engine->play_queue(entries({id}));
    // Tested with >= because the 0.3 s loop goes on while the count is polled: it may pass two
    // between looks.
    ASSERT_TRUE(wait_until([&] { return play_count(id) >= 2; }));
    engine->next(); // past the end of a one-entry queue without repeat "all"
    ASSERT_TRUE(wait_for_queue_end());
}

TEST_F(EngineQueueTest, AppendingWhileATrackPlaysDoesNotInterruptIt)
{
    // Noise does not repeat itself the way a tone does, so a dropped, doubled or shifted block
    // cannot match the reference by chance.
    const QString path = noise(QStringLiteral("long.flac"), 3.0);
    const qint64 id = add_track(path);
    const QList<qint64> more = library_of(2, 1.0);
    // At full volume the samples come through unscaled, which the exact comparison at the end
    // needs.
    engine->set_volume(1.0);
    engine->play_queue(entries({id}));
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    const qsizetype shown = tracks.size();
    engine->append_to_queue(entries({more[0], more[1]}));
    EXPECT_EQ(engine->get_queue_entries().entries, entries({id, more[0], more[1]}));
    EXPECT_EQ(current_pos(), 0);
    EXPECT_EQ(tracks.size(), shown);
    EXPECT_EQ(states.last(), PlaybackState::Playing);
    ASSERT_TRUE(wait_until([&] { return tracks.size() > shown; })); // the next entry begins
    EXPECT_EQ(tracks.last()->id, more[0]);
    engine->stop();
    const std::vector<float> output = captured();
    const std::vector<float> reference = audio_fixtures::decode_reference(path);
    // The capture may be longer than the reference, because the next track has begun by the time
    // stop() is called. Only the part that belongs to the first track is compared.
    ASSERT_GE(output.size(), reference.size());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), output.begin()));
}

TEST_F(EngineQueueTest, AQueuedTrackRenamedThroughTheStorePlaysFromItsNewPath)
{
    const QList<qint64> ids = library_of(2, 1.0);
    engine->set_queue(entries(ids), 0);
    const QString old_path = database::get_track_details(ids[1])->filepath;
    const QString new_path = media.filePath(QStringLiteral("renamed.flac"));
    // The file moves on disk and in the store, but the engine is not told: the check on the cached
    // details below proves that the queue still holds the old path when playback starts.
    ASSERT_TRUE(QFile::rename(old_path, new_path));
    database::update_filepath(ids[1], new_path, QStringLiteral("renamed.flac"));
    ASSERT_EQ(engine->get_cached_details(QueueEntry(ids[1]))->filepath, old_path);

    engine->play();
    ASSERT_TRUE(wait_for_queue_end());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(tracks.size(), 3);
    EXPECT_EQ(tracks[1]->filepath, new_path);
    // Playing the entry also renewed its cached details, without a call to refresh_details().
    EXPECT_EQ(engine->get_cached_details(QueueEntry(ids[1]))->filename,
              QStringLiteral("renamed.flac"));
    EXPECT_TRUE(wait_until([&] { return play_count(ids[1]) == 1; }));
}

TEST_F(EngineQueueTest, EditsInTheLibraryReachTheQueueAndTheShownTrack)
{
    const QList<qint64> ids = library_of(3, 3.0);
    const QString old_path = database::get_track_details(ids[1])->filepath;
    const QString new_path = media.filePath(QStringLiteral("renamed.flac"));
    engine->play_queue(entries(ids));
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    engine->pause(); // the edits land while the first track is current

    // A retag of the playing track, a rename of the next one (with another file now where it
    // was) and the removal of the last one from the library.
    database::update_track_fields(ids[0], {{QStringLiteral("title"), QStringLiteral("Retitled")}});
    ASSERT_TRUE(QFile::rename(old_path, new_path));
    database::update_filepath(ids[1], new_path, QStringLiteral("renamed.flac"));
    // With a playable file at the old path, a stale path would cause no error. Only the announced
    // path compared further down can tell that the right file was played.
    ASSERT_TRUE(QFile::copy(tone(QStringLiteral("other.flac"), 1000, 0.5), old_path));
    // The id stays in the queue although its track is gone from the library. It loses its cached
    // details on refresh and fails with "Track not found" when its turn comes.
    database::delete_tracks({ids[2]});
    const qsizetype announced = tracks.size();
    const int queue_changes_before = queue_changes;
    engine->refresh_details();

    // Three edits and one refresh give one queue announcement and one track announcement, the
    // latter because the current track was retitled.
    EXPECT_EQ(queue_changes, queue_changes_before + 1);
    ASSERT_EQ(tracks.size(), announced + 1);
    EXPECT_EQ(tracks.last()->id, ids[0]);
    EXPECT_EQ(tracks.last()->title, QStringLiteral("Retitled"));
    EXPECT_EQ(engine->get_cached_details(QueueEntry(ids[0]))->title, QStringLiteral("Retitled"));
    EXPECT_EQ(engine->get_cached_details(QueueEntry(ids[1]))->filepath, new_path);
    EXPECT_FALSE(engine->get_cached_details(QueueEntry(ids[2])).has_value());
    engine->refresh_details(); // nothing changed since: nothing announced
    EXPECT_EQ(tracks.size(), announced + 1);
    EXPECT_EQ(queue_changes, queue_changes_before + 1);

    engine->play();
    ASSERT_TRUE(wait_for_queue_end());
    EXPECT_EQ(errors, QStringList{QStringLiteral("Track not found")});
    // The list also holds empty announcements, so the search tests each one before reading its id.
    const auto renamed = std::find_if(tracks.begin(), tracks.end(),
                                      [&](const auto& t) { return t && t->id == ids[1]; });
    ASSERT_NE(renamed, tracks.end());
    EXPECT_EQ((*renamed)->filepath, new_path);
    EXPECT_TRUE(wait_until([&] { return play_count(ids[1]) == 1; }));
}

TEST_F(EngineQueueTest, OnlyEditsToQueuedTracksAnnounceTheQueueAgain)
{
    const QList<qint64> ids = library_of(3, 1.0);
    // ids[2] is left out of the queue on purpose: it is the track whose edit must go unannounced.
    engine->set_queue(entries({ids[0], ids[1]}), 0);
    engine->play();
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    engine->pause();
    const qsizetype shown = tracks.size();
    struct Case {
        const char* what;
        qint64 id;
        bool announced;
    };
    const Case cases[] = {
        {"a track outside the queue", ids[2], false},
        {"a queued track that is not playing", ids[1], true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = queue_changes;
        // The description of the case doubles as the new title, so the stored title really
        // changes, and the check after the loop can look for that text.
        database::update_track_fields(c.id, {{QStringLiteral("title"), QString::fromUtf8(c.what)}});
        engine->refresh_details();
        EXPECT_EQ(queue_changes, before + (c.announced ? 1 : 0));
        EXPECT_EQ(tracks.size(), shown); // the current track reads as before
    }
    EXPECT_EQ(engine->get_cached_details(QueueEntry(ids[1]))->title,
              QString::fromUtf8("a queued track that is not playing"));
}

TEST_F(EngineQueueTest, PlayResumesAPausedTrackAndStartsTheCurrentEntryWhenStopped)
{
    const QList<qint64> ids = library_of(3);
    engine->set_queue(entries(ids), 1);
    engine->pause(); // nothing fed: nothing happens
    EXPECT_TRUE(states.isEmpty());
    engine->play();
    EXPECT_EQ(tracks.last()->id, ids[1]);
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    // Pause and resume are checked with no wait: the state has to be reported before
    // toggle_play_pause returns.
    engine->toggle_play_pause();
    EXPECT_EQ(states.last(), PlaybackState::Paused);
    engine->toggle_play_pause();
    EXPECT_EQ(states.last(), PlaybackState::Playing);

    engine->stop();
    EXPECT_EQ(states.last(), PlaybackState::Stopped);
    EXPECT_EQ(tracks.last()->id, ids[1]); // still shown
    engine->next();                       // stopped: only shows the next entry
    EXPECT_EQ(tracks.last()->id, ids[2]);
    EXPECT_EQ(states.last(), PlaybackState::Stopped);
    engine->play(); // and Play starts it
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    EXPECT_EQ(current_pos(), 2);
}

TEST_F(EngineQueueTest, RearrangingWhileATrackPlaysKeepsItPlayingAndShuffleOn)
{
    const QList<qint64> ids = library_of(5, 6.0);
    engine->play_queue(entries(ids), 2);
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    engine->set_shuffle(true);
    const qsizetype shown = tracks.size();
    const int changes = queue_changes;

    // A block holding the playing entry moves to the front, and another entry goes.
    engine->rearrange_queue(entries(ids), {2, 3, 0, 1});
    EXPECT_EQ(engine->get_queue_entries().entries, entries({ids[2], ids[3], ids[0], ids[1]}));
    EXPECT_EQ(current_pos(), 0);
    EXPECT_EQ(queue_changes, changes + 1);
    EXPECT_EQ(tracks.size(), shown); // nothing reloaded
    EXPECT_EQ(states.last(), PlaybackState::Playing);
    EXPECT_TRUE(engine->is_shuffle());

    // An order worked out from a queue that has changed since is left alone.
    engine->rearrange_queue(entries(ids), {4, 3, 2, 1, 0});
    EXPECT_EQ(engine->get_queue_entries().entries, entries({ids[2], ids[3], ids[0], ids[1]}));
    EXPECT_EQ(queue_changes, changes + 1);

    // Dropping the playing entry plays the one that took its place.
    engine->rearrange_queue(entries({ids[2], ids[3], ids[0], ids[1]}), {1, 2, 3});
    ASSERT_TRUE(wait_until([&] { return tracks.size() > shown; }));
    EXPECT_EQ(tracks.last()->id, ids[3]);
    EXPECT_EQ(current_pos(), 0);
    EXPECT_TRUE(engine->is_shuffle());
}

TEST_F(EngineQueueTest, TracksInsertedAfterTheCurrentOnePlayNext)
{
    const QList<qint64> ids = library_of(4, 0.4);
    engine->set_queue(entries({ids[0], ids[1]}), 0);
    // The new entries go in as a block behind position 0 and keep their own order, pushing ids[1]
    // to the end.
    engine->insert_into_queue(entries({ids[2], ids[3]}), PlayQueue::AFTER_CURRENT);
    EXPECT_EQ(engine->get_queue_entries().entries, entries({ids[0], ids[2], ids[3], ids[1]}));
    EXPECT_EQ(current_pos(), 0);
    EXPECT_TRUE(states.isEmpty()); // queued, not started
    // Labels come from the engine's details of the new entries.
    ASSERT_TRUE(engine->get_cached_details(QueueEntry(ids[3])).has_value());

    engine->play();
    ASSERT_TRUE(wait_for_queue_end());
    QList<qint64> played;
    // std::as_const keeps the range-for from detaching the shared QList. Empty announcements are
    // left out of the played order.
    for (const OptionalTrackDetails& track : std::as_const(tracks))
        if (track)
            played.append(track->id);
    // The parentheses keep the commas of the braced list from being read as separate macro
    // arguments.
    EXPECT_EQ(played, (QList<qint64>{ids[0], ids[2], ids[3], ids[1]}));
}

} // namespace
