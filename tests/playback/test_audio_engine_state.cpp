// What the engine keeps in the settings table: the saved queue with its remote details, the
// volume and the equaliser gains; and how remote entries are fetched and played.
#include "core/byte_reader.h"
#include "engine_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Checks what survives from one engine to the next through the settings table, and how an entry
// held by a peer gets played. A test stores values through an engine or writes the settings
// directly, then builds a second engine with make_engine(). Volume and equaliser gains are there
// as soon as it is built, while queue, position, shuffle and repeat come back with
// restore_state(). Reports of the second engine land in the same lists and counters as those of
// the first, so they are reset before it restores. Remote entries are named by this peer id
// together with a track id.
const QString PEER = QStringLiteral("0b5d7c1e-3f2a-4e69-9d8c-7a6b5c4d3e2f");

// The peer is part of the key, so a remote entry with id 5 is not the same entry as a local track
// with id 5.
QueueEntry remote(qint64 id)
{
    return QueueEntry(RemoteTrackKey{PEER, id});
}

QString setting(const QString& key)
{
    return database::get_setting(key).toString();
}

class EngineStateTest : public EngineTest {};

TEST_F(EngineStateTest, SavedQueueRoundTripsThroughTheSettings)
{
    const qint64 a = add_track(media.filePath(QStringLiteral("a.flac")));
    const qint64 b = add_track(media.filePath(QStringLiteral("b.flac")));
    // Fields not set here, such as the album, are still expected in the saved JSON, as null.
    TrackDetails remote_details;
    remote_details.id = 5;
    remote_details.is_remote = true;
    remote_details.peer_uuid = PEER;
    remote_details.title = QStringLiteral("Café Olé");
    remote_details.artist = QStringLiteral("Ärger");
    remote_details.track_number = 3;
    remote_details.year = QStringLiteral("1999");
    remote_details.duration = 123.5;
    remote_details.filename = QStringLiteral("cafe.flac");
    remote_details.filesize = 1000;
    // Mixes local and remote entries. Only remote(5) is given details, so remote(6) shows what
    // happens to a remote entry nothing is known about.
    const QList<QueueEntry> queue = {QueueEntry(a), remote(5), QueueEntry(b), remote(6)};
    engine->set_queue(queue, 1, {{remote(5), remote_details}});
    engine->set_shuffle(true);
    engine->set_repeat_mode(RepeatMode::All);
    engine->save_state();

    // Local entries are saved as the bare id and remote ones as r:peer:id, joined by commas. Each
    // arg() replaces every occurrence of the lowest marker left, so PEER fills both places marked
    // %2.
    EXPECT_EQ(setting(QStringLiteral("queue_track_ids")),
              QStringLiteral("%1,r:%2:5,%3,r:%2:6").arg(a).arg(PEER).arg(b));
    EXPECT_EQ(setting(QStringLiteral("queue_current_pos")), QStringLiteral("1"));
    EXPECT_EQ(setting(QStringLiteral("shuffle")), QStringLiteral("1"));
    EXPECT_EQ(setting(QStringLiteral("repeat_mode")), QStringLiteral("all"));
    const QString json = setting(QStringLiteral("queue_remote_details"));
    EXPECT_TRUE(json.contains(QStringLiteral("Caf\\u00e9 Ol\\u00e9")));
    EXPECT_TRUE(std::all_of(json.begin(), json.end(), [](QChar c) { return c.unicode() < 0x80; }));
    const QJsonObject saved = QJsonDocument::fromJson(json.toUtf8()).object();
    // Only remote entries with details are saved. The local ones and remote(6) have no key here.
    ASSERT_EQ(saved.keys(), QStringList({PEER + QStringLiteral(":5")}));
    const QJsonObject fields = saved.value(PEER + QStringLiteral(":5")).toObject();
    QStringList expected_fields = REMOTE_DETAIL_PERSIST_FIELDS;
    // QJsonObject::keys() returns its keys sorted, so the expected names have to be sorted too.
    expected_fields.sort();
    EXPECT_EQ(fields.keys(), expected_fields);
    EXPECT_EQ(fields.value(QStringLiteral("title")).toString(), QStringLiteral("Café Olé"));
    // isNull() is false for a key that is absent, so this also shows that the unset album was
    // written out as null.
    EXPECT_TRUE(fields.value(QStringLiteral("album")).isNull());
    EXPECT_EQ(fields.value(QStringLiteral("duration")).toDouble(), 123.5);

    // Marked in the store after the queue was saved. The restored track must show it, so the flag
    // cannot come from the saved details alone.
    database::set_remote_favourite(PEER, 5, true);
    auto restored = make_engine();
    tracks.clear();
    queue_changes = 0;
    restored->restore_state();
    const QueueSnapshot snapshot = restored->get_queue_entries();
    EXPECT_EQ(snapshot.entries, queue);
    EXPECT_EQ(snapshot.current_pos, 1);
    EXPECT_TRUE(restored->is_shuffle());
    EXPECT_EQ(restored->get_repeat_mode(), RepeatMode::All);
    EXPECT_EQ(queue_changes, 1);
    ASSERT_EQ(tracks.size(), 1); // the restored current entry is shown, not played
    const TrackDetails& shown = *tracks.first();
    EXPECT_TRUE(shown.is_remote);
    EXPECT_EQ(shown.peer_uuid, PEER);
    EXPECT_EQ(shown.id, 5);
    EXPECT_EQ(shown.title, QStringLiteral("Café Olé"));
    EXPECT_EQ(shown.artist, QStringLiteral("Ärger"));
    EXPECT_EQ(shown.track_number, 3);
    EXPECT_EQ(shown.duration, 123.5);
    EXPECT_EQ(shown.filesize, 1000);
    EXPECT_FALSE(shown.album.has_value());
    EXPECT_EQ(shown.is_favourite, 1);
    // The local track is not in the saved JSON, yet its details are there after the restore;
    // remote(6), which was saved without any, still has none.
    EXPECT_EQ(restored->get_cached_details(QueueEntry(a))->id, a);
    EXPECT_FALSE(restored->get_cached_details(remote(6)).has_value());
    EXPECT_TRUE(states.isEmpty());

    // An empty queue overwrites what was saved before: no ids, position 0 and an empty JSON
    // object, so nothing of the old queue can come back.
    restored->set_queue({}, 0);
    restored->save_state();
    EXPECT_EQ(setting(QStringLiteral("queue_track_ids")), QString());
    EXPECT_EQ(setting(QStringLiteral("queue_current_pos")), QStringLiteral("0"));
    EXPECT_EQ(setting(QStringLiteral("queue_remote_details")), QStringLiteral("{}"));
}

TEST_F(EngineStateTest, PlayResumesTheRestoredTrackWhereTheLastRunEnded)
{
    // Long enough to be paused before its end: the test sink takes a device buffer every push
    // interval, many times faster than real time.
    const QString path = noise(QStringLiteral("long.flac"), 12.0);
    // The length is stored with the track, so that the restored engine can announce 12000 ms
    // before it has decoded anything.
    database::insert_tracks(
        {scanned_track(path, QStringLiteral("Artist"), QStringLiteral("Album"),
                       QStringLiteral("Long"), {{QStringLiteral("duration"), 12.0}})});
    const qint64 id = *database::get_track_id(path);
    // Full volume leaves the samples unscaled for the exact comparison with the reference; the
    // restored engine is set the same way below.
    engine->set_volume(1.0);
    engine->play_queue(entries({id}));
    ASSERT_TRUE(wait_until([&] { return !positions.isEmpty() && positions.last() >= 1000; }));
    engine->pause();
    const qint64 shown = positions.last();
    engine->save_state();
    EXPECT_EQ(setting(QStringLiteral("queue_track_position_ms")).toLongLong(), shown);
    // A whole number of frames, so that the reference decode starts on the same frame.
    const qint64 resume_ms = shown / 10 * 10;
    database::set_setting(QStringLiteral("queue_track_position_ms"), QString::number(resume_ms));

    auto restored = make_engine();
    positions.clear();
    durations.clear();
    restored->restore_state();
    // Shown where it ended, before anything plays.
    EXPECT_EQ(positions, QList<qint64>{resume_ms});
    EXPECT_EQ(durations, QList<qint64>{12000});
    restored->set_volume(1.0);
    restored->play();
    ASSERT_TRUE(wait_for_queue_end());
    restored->close_output_device();
    const std::vector<float> output = sink.samples();
    // The reference starts at resume_ms, so a match from the first sample shows that playback
    // began exactly there and not at the start of the track.
    const std::vector<float> reference =
        audio_fixtures::decode_reference(path, audio_fixtures::DEFAULT_RATE, resume_ms);
    ASSERT_GE(output.size(), reference.size());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), output.begin()));

    // A track that played to its end leaves nothing to resume.
    restored->save_state();
    EXPECT_EQ(setting(QStringLiteral("queue_track_position_ms")), QStringLiteral("0"));
}

// A queue that is missing or cannot be read restores nothing of itself, but the shuffle and
// repeat modes are settings of their own and come back whatever the queue was.
TEST_F(EngineStateTest, ASavedQueueIsReadStrictlyAndTheModesStandOnTheirOwn)
{
    // The first four fields are the raw texts put into the settings, the others what
    // restore_state() must make of them. A current_pos of -1 stands for no queue.
    struct Case {
        QString ids;
        QString position;
        QString repeat;
        QString shuffle;
        QList<QueueEntry> queue; // empty: no queue is restored
        int current_pos;
        RepeatMode expected_repeat;
        bool expected_shuffle;
    };
    // One unreadable id ("x") or position ("abc") discards the whole queue, while the empty piece
    // in "1,,2" is skipped. A position out of range is brought to the nearest entry: 9 becomes 1
    // in a queue of two, and -2 becomes 0. An unknown repeat mode gives Off.
    const Case cases[] = {
        {QString(),
         QStringLiteral("0"),
         QStringLiteral("all"),
         QStringLiteral("1"),
         {},
         -1,
         RepeatMode::All,
         true},
        {QString(),
         QStringLiteral("0"),
         QStringLiteral("one"),
         QStringLiteral("0"),
         {},
         -1,
         RepeatMode::One,
         false},
        {QStringLiteral("1,x,2"),
         QStringLiteral("0"),
         QStringLiteral("all"),
         QStringLiteral("1"),
         {},
         -1,
         RepeatMode::All,
         true},
        {QStringLiteral("1,2"),
         QStringLiteral("abc"),
         QStringLiteral("sometimes"),
         QStringLiteral("1"),
         {},
         -1,
         RepeatMode::Off,
         true},
        {QStringLiteral("1,,2"),
         QStringLiteral("9"),
         QStringLiteral("sometimes"),
         QStringLiteral("1"),
         {QueueEntry(1), QueueEntry(2)},
         1,
         RepeatMode::Off,
         true},
        {QStringLiteral("r:") + PEER + QStringLiteral(":4"),
         QStringLiteral("-2"),
         QStringLiteral("one"),
         QStringLiteral("0"),
         {remote(4)},
         0,
         RepeatMode::One,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.toStdString() + " / " + c.repeat.toStdString());
        database::set_setting(QStringLiteral("queue_track_ids"), c.ids);
        database::set_setting(QStringLiteral("queue_current_pos"), c.position);
        database::set_setting(QStringLiteral("repeat_mode"), c.repeat);
        database::set_setting(QStringLiteral("shuffle"), c.shuffle);
        // A new engine for each case, so that no queue or mode restored earlier can pass for a
        // result of this one.
        auto fresh = make_engine();
        queue_changes = 0;
        fresh->restore_state();
        const QueueSnapshot snapshot = fresh->get_queue_entries();
        EXPECT_EQ(snapshot.entries, c.queue);
        EXPECT_EQ(snapshot.current_pos, c.current_pos);
        EXPECT_EQ(fresh->get_repeat_mode(), c.expected_repeat);
        EXPECT_EQ(fresh->is_shuffle(), c.expected_shuffle);
        // Modes that come back without a queue do not announce the queue.
        EXPECT_EQ(queue_changes, c.queue.isEmpty() ? 0 : 1);
    }
}

TEST_F(EngineStateTest, ARemoteEntryIsFetchedThenPlayedFromTheGivenReader)
{
    // Only the id is stored, without details, so the restored entry has no title to show.
    database::set_setting(QStringLiteral("queue_track_ids"), remote(9).to_text());
    engine->restore_state();
    EXPECT_TRUE(tracks.isEmpty()); // no saved details: nothing to show yet

    engine->play();
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_EQ(tracks.first()->title, REMOTE_LOADING_TITLE);
    EXPECT_EQ(tracks.first()->id, 9);
    EXPECT_TRUE(tracks.first()->is_remote);
    EXPECT_EQ(tracks.first()->peer_uuid, PEER);
    // While the file is being fetched the engine shows the loading title and stays stopped. The
    // request carries the peer and the track id, and playback waits for play_remote_file().
    EXPECT_EQ(states.last(), PlaybackState::Stopped);
    EXPECT_EQ(remote_requests, (QList<QPair<QString, qint64>>{{PEER, 9}}));

    // The window's answer: the downloaded file, with a way to reopen it for seeking.
    const QString path = tone(QStringLiteral("remote.flac"), 440, 3.0);
    int reopened = 0;
    // Copying the placeholder keeps the id, the peer and the remote flag, so the answer belongs to
    // the entry that asked for it.
    TrackDetails details = *tracks.first();
    details.title = QStringLiteral("Remote tone");
    details.filepath = path;
    // The path is captured by value, so the function does not depend on the local string, while
    // the counter is captured by reference and has to outlive every call.
    details.remote_reopen = [&reopened, path]() -> ByteReaderPtr {
        ++reopened;
        return std::make_shared<FileByteReader>(path);
    };
    engine->play_remote_file(details, std::make_shared<FileByteReader>(path));
    EXPECT_EQ(tracks.last()->title, QStringLiteral("Remote tone"));
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    engine->seek(1000);
    // The first reader was handed over directly and does not count. The seek asks for exactly one
    // new reader, before seek() returns.
    EXPECT_EQ(reopened, 1);
    ASSERT_TRUE(wait_for_queue_end());
    EXPECT_EQ(engine->get_queue_entries().current_pos, 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EngineStateTest, VolumeIsClampedStoredAndReadBackAndMuteIsNot)
{
    struct Case {
        double volume;
        double expected;
        QString stored;
    };
    // Values outside 0 to 1 are clamped before they are stored: 2.0 becomes 1.0 and -0.5 becomes
    // 0.0. Whole numbers keep one decimal in the text.
    const Case cases[] = {{0.75, 0.75, QStringLiteral("0.75")},
                          {1.0, 1.0, QStringLiteral("1.0")},
                          {2.0, 1.0, QStringLiteral("1.0")},
                          {-0.5, 0.0, QStringLiteral("0.0")},
                          {0.1, 0.1, QStringLiteral("0.1")}};
    for (const Case& c : cases) {
        engine->set_volume(c.volume);
        EXPECT_EQ(engine->get_volume(), c.expected);
        // Stored off the audio thread.
        EXPECT_TRUE(wait_until([&] { return setting(QStringLiteral("volume")) == c.stored; }))
            << c.stored.toStdString();
    }
    engine->set_muted(true);
    EXPECT_TRUE(engine->is_muted());
    // Setting a volume lifts the mute. It is switched on again below, so that the new engine has a
    // muted predecessor and must still start unmuted with 0.3.
    engine->set_volume(0.3);
    EXPECT_FALSE(engine->is_muted());
    engine->set_muted(true);
    ASSERT_TRUE(wait_until([&] { return setting(QStringLiteral("volume")) == "0.3"; }));
    EXPECT_EQ(make_engine()->get_volume(), 0.3);
    EXPECT_FALSE(make_engine()->is_muted());

    // Stored text is treated more strictly than a call to set_volume(): -1 is not clamped to 0 but
    // gives the default, as do text, nan and a number far out of range.
    for (const QString& stored : {QStringLiteral("loud"), QStringLiteral("nan"),
                                  QStringLiteral("1e308"), QStringLiteral("-1")}) {
        database::set_setting(QStringLiteral("volume"), stored);
        EXPECT_EQ(make_engine()->get_volume(), DEFAULT_VOLUME) << stored.toStdString();
    }
}

TEST_F(EngineStateTest, EqualiserGainsAreStoredAndAnUnreadableValueLeavesItFlat)
{
    // Whole gains are stored without decimals, unlike the volume: 5 is written as "5", not "5.0".
    const QList<double> gains = {5, 5, 3, 0, 0, 0, -2};
    engine->set_eq_gains(gains);
    EXPECT_EQ(engine->get_eq_gains(), gains);
    EXPECT_TRUE(wait_until(
        [&] { return setting(QStringLiteral("eq_gains")) == QStringLiteral("5,5,3,0,0,0,-2"); }));
    EXPECT_EQ(make_engine()->get_eq_gains(), gains);

    // One bad value discards the whole list, so the readable gains beside it are not applied
    // either. Nan and 1e308 are refused although they can be read as numbers.
    for (const QString& stored : {QStringLiteral("1,2,x"), QStringLiteral("1,nan,0,0,0,0,0"),
                                  QStringLiteral("1e308,0,0,0,0,0,0")}) {
        database::set_setting(QStringLiteral("eq_gains"), stored);
        // Flat means one zero for each band, not an empty list.
        EXPECT_EQ(make_engine()->get_eq_gains(), QList<double>(EQ_BANDS_HZ.size(), 0.0))
            << stored.toStdString();
    }
}

TEST_F(EngineStateTest, RepeatModeIsKeptAndShuffleAnnouncesTheQueue)
{
    engine->set_repeat_mode(RepeatMode::One);
    EXPECT_EQ(engine->get_repeat_mode(), RepeatMode::One);
    engine->set_shuffle(true);
    EXPECT_TRUE(engine->is_shuffle());
    // The count covers both calls: the change of repeat mode announces nothing, and switching
    // shuffle on announces the queue once.
    EXPECT_EQ(queue_changes, 1);
}

} // namespace
