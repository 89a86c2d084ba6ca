// The player on the desktop's media-player interface, driven the way media keys and shell
// controls drive it: the real window on a session bus of the test's own, called with the gdbus
// client, its signals watched from a second connection.
#ifdef ORVELLA_HAS_MPRIS

#include "app/main_window.h"
#include "app/mpris/mpris_metadata.h"
#include "app/mpris/mpris_service.h"
#include "app/offline_window.h"
#include "core/queue_entry.h"
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "support/alsa_capture_sink.h"
#include "support/private_session_bus.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/tone_files.h"
#include "support/wait_until.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace {

using session_bus_client::gdbus_call;
using session_bus_client::Reply;

// The standard D-Bus interface for reading and writing properties. Its Get and Set carry the
// property calls below, and its PropertiesChanged signal is what the watcher listens to.
const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");
// Qt keeps connections by name. The same name must be used to open and to drop the watcher's
// connection, and it keeps that connection apart from the process's shared session bus connection.
const QString WATCHER_CONNECTION = QStringLiteral("mpris-test-watcher");
// Used both to make the tone file and as the duration stored in the library. On the bus it is
// 30000000 microseconds, so the positions asked for below, 12 and 25 seconds, lie inside a track.
constexpr double TRACK_SECONDS = 30.0;
// How far playback may move on between a jump and the test's look at it; also more than the
// padding an mp3 encoder adds to a track's length.
constexpr qint64 TOLERANCE_US = 3000000;
// Time for a call that should change nothing to have shown an effect if it had one.
constexpr int SETTLE_MS = 300;

// Quitting must not arm the watchdog that would end the test program.
class TestWindow : public MainWindow {
public:
    TestWindow()
        : MainWindow(offline_window::options())
    {}

protected:
    void start_exit_watchdog() override {}
};

// The number after `key` and "<int64 " in gdbus's text form of a reply; -1 when there is none.
qint64 int64_of(const QString& reply, const QString& key)
{
    // With an empty key this finds the first int64 in the reply, which is how a bare Position is
    // read.
    const QString marker = key + QStringLiteral("<int64 ");
    const qsizetype at = reply.indexOf(marker);
    if (at < 0)
        return -1;
    const qsizetype start = at + marker.size();
    // For "(<int64 12000000>,)" and an empty key the marker is found at 1 and is 7 long, so the
    // number starts at 8 and ends before the '>' at 16.
    return reply.mid(start, reply.indexOf(QLatin1Char('>'), start) - start).toLongLong();
}

// A listener of its own on the bus, as a desktop shell is.
class BusWatcher : public QObject {
    Q_OBJECT

public:
    // A named connection goes through the bus daemon, so the watcher sees only what is really sent
    // out, not the service's in-process state.
    explicit BusWatcher(const QString& address)
        : _bus(QDBusConnection::connectToBus(address, WATCHER_CONNECTION))
    {
        // The empty service name accepts the signal from whichever sender has this object path.
        // The slot is matched by its text signature, so its argument types must stay in step with
        // on_properties_changed and with the signal's interface name, map and list.
        _bus.connect(QString(), mpris_service::OBJECT_PATH, PROPERTIES,
                     QStringLiteral("PropertiesChanged"), this,
                     SLOT(on_properties_changed(QString, QVariantMap, QStringList)));
        _bus.connect(QString(), mpris_service::OBJECT_PATH, mpris_service::PLAYER_INTERFACE,
                     QStringLiteral("Seeked"), this, SLOT(on_seeked(qlonglong)));
    }
    // Asking for a name that is still registered hands back the existing connection, so the name
    // is given up here to let the next case open a fresh one.
    ~BusWatcher() override { QDBusConnection::disconnectFromBus(WATCHER_CONNECTION); }

    bool connected() const { return _bus.isConnected(); }
    // The values a property was announced with, in order.
    QVariantList announced(const QString& property) const
    {
        // One signal can carry several properties, so each recorded map is searched and those
        // without this property are skipped. A property announced twice gives two values, the
        // older first.
        QVariantList values;
        for (const QVariantMap& change : changes)
            if (change.contains(property))
                values << change.value(property);
        return values;
    }

    // One map for each change signal of the player interface. It grows for the whole case, so a
    // test that must tell a new announcement from an old one has to clear it first.
    QList<QVariantMap> changes;
    // The reported positions in microseconds. Tests wait on the size, as a second jump is known
    // only by the list growing from 1 to 2.
    QList<qlonglong> seeks;

public slots:
    void on_properties_changed(const QString& interface, const QVariantMap& changed,
                               const QStringList&)
    {
        // The same object also carries the root interface, whose changes arrive through the same
        // signal and are left out here. The list of invalidated names is ignored, so a property
        // counts as announced only when its value was sent along.
        if (interface == mpris_service::PLAYER_INTERFACE)
            changes << changed;
    }
    void on_seeked(qlonglong position) { seeks << position; }

private:
    QDBusConnection _bus;
};

// Gives each case a fresh window, data folder and watcher on the suite's shared bus. Commands go
// in through gdbus, and their effect is checked from two sides: the engine's own signals, kept in
// engine_state and engine_track, and the bus, read with get_player or seen by the watcher.
class Mpris : public ::testing::Test {
protected:
    // Qt joins the session bus once per process, so every case of the suite shares one.
    static void SetUpTestSuite() { bus = std::make_unique<PrivateSessionBus>(); }
    static void TearDownTestSuite() { bus.reset(); }

    void SetUp() override
    {
        // A fatal failure here skips the test body but not TearDown, which copes because resetting
        // an empty pointer does nothing.
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
        window = std::make_unique<TestWindow>();
        // Connected before anything is played, so the first state and track changes are not
        // missed.
        connect_state_probe();
        watcher = std::make_unique<BusWatcher>(bus->address());
        ASSERT_TRUE(watcher->connected());
    }

    void TearDown() override
    {
        // The watcher goes first, so nothing sent while the window closes is recorded. The window
        // goes while the fixture's fields still exist, because the probe's lambdas write to them.
        watcher.reset();
        window.reset();
    }

    static Reply call(const QString& method, const QStringList& arguments = {})
    {
        // The options name the target, and whatever follows the method name is taken by gdbus as
        // the call's arguments, so these must come last and in the method's own order.
        return gdbus_call(QStringList{QStringLiteral("--dest"), mpris_service::SERVICE_NAME,
                                      QStringLiteral("--object-path"), mpris_service::OBJECT_PATH,
                                      QStringLiteral("--method"), method} +
                          arguments);
    }
    static Reply player(const QString& method, const QStringList& arguments = {})
    {
        return call(mpris_service::PLAYER_INTERFACE + QLatin1Char('.') + method, arguments);
    }
    static QString get(const QString& interface, const QString& property)
    {
        // The result is gdbus's text and not a bare value: a true property reads "(<true>,)", a
        // one-element tuple holding a variant.
        return call(PROPERTIES + QStringLiteral(".Get"), {interface, property}).output;
    }
    static QString get_player(const QString& property)
    {
        return get(mpris_service::PLAYER_INTERFACE, property);
    }
    static Reply set_player(const QString& property, const QString& value)
    {
        // Set takes a variant, so the value has to be written with its angle brackets, such as
        // "<0.25>" or "<'Track'>".
        return call(PROPERTIES + QStringLiteral(".Set"),
                    {mpris_service::PLAYER_INTERFACE, property, value});
    }

    // A library track over a real tone file in a folder of its own.
    qint64 add_track(const QString& name, const QString& title)
    {
        // A folder for each track keeps a cover picture placed beside one from counting for
        // another.
        QDir(music.path()).mkpath(name);
        const QString folder = music.filePath(name);
        const QString path = make_tone_file(folder, name + QStringLiteral(".mp3"),
                                            QStringLiteral("mp3"), TRACK_SECONDS);
        // The row is written straight to the database, with no folder scan, so the tags are the
        // ones given here and not read from the file.
        database::insert_tracks(
            {scanned_track(path, QStringLiteral("Band"), QStringLiteral("Record"), title,
                           {{QStringLiteral("duration"), TRACK_SECONDS}})});
        return *database::get_track_id(path);
    }

    void play(const QList<qint64>& ids)
    {
        // Starts playback at the first entry with the signal the controller offers for it, not
        // over the bus.
        emit window->controller().playQueueRequested(queue_entry::from_track_ids(ids), 0);
        // A fatal assertion leaves only this helper, so callers wrap play in
        // ASSERT_NO_FATAL_FAILURE to stop as well. The wait looks for Playing and would pass at
        // once if the engine were already in that state.
        ASSERT_TRUE(wait_until([&] { return engine_state == PlaybackState::Playing; }));
    }

    // Has to match what mpris_metadata::track_id_path builds for a library track, since
    // SetPosition compares the path with the current track.
    static QString track_path(qint64 id) { return QStringLiteral("/org/orvella/track/%1").arg(id); }

    static std::unique_ptr<PrivateSessionBus> bus;

    // The data folder, sound sink and music folder are built before SetUp makes the window and
    // destroyed after TearDown has removed it, so the window has them for its whole life.
    TempDataDir data;
    AlsaCaptureSink sound;
    QTemporaryDir music;
    std::unique_ptr<TestWindow> window;
    std::unique_ptr<BusWatcher> watcher;
    // The last state the engine signalled. It is not read from the engine, so it stays Stopped
    // until the first signal arrives.
    PlaybackState engine_state = PlaybackState::Stopped;
    // Empty until the first track change and whenever the engine signals no track, so it must be
    // tested before its id is read.
    OptionalTrackDetails engine_track;

private:
    void connect_state_probe()
    {
        AudioEngine* engine = &window->engine();
        // The window is the context object, so the connection ends with it and the lambda cannot
        // run for a window that is gone.
        QObject::connect(engine, &AudioEngine::stateChanged, window.get(),
                         [this](PlaybackState state) { engine_state = state; });
        QObject::connect(engine, &AudioEngine::trackChanged, window.get(),
                         [this](const OptionalTrackDetails& track) { engine_track = track; });
    }
};

std::unique_ptr<PrivateSessionBus> Mpris::bus;

} // namespace

TEST_F(Mpris, ThePlayerIsOnTheBusWithItsIdentity)
{
    const QString root = mpris_service::ROOT_INTERFACE;
    EXPECT_EQ(get(root, QStringLiteral("Identity")),
              QStringLiteral("(<'Orvella Music Library'>,)"));
    EXPECT_EQ(get(root, QStringLiteral("DesktopEntry")),
              QStringLiteral("(<'app.orvella.OrvellaMusicLibrary'>,)"));
    EXPECT_EQ(get(root, QStringLiteral("CanQuit")), QStringLiteral("(<true>,)"));
    EXPECT_EQ(get(root, QStringLiteral("CanRaise")), QStringLiteral("(<true>,)"));
    EXPECT_EQ(get(root, QStringLiteral("HasTrackList")), QStringLiteral("(<false>,)"));
    EXPECT_EQ(get(root, QStringLiteral("SupportedUriSchemes")), QStringLiteral("(<['file']>,)"));
    const QString mime_types = get(root, QStringLiteral("SupportedMimeTypes"));
    for (const char* type : {"'audio/mpeg'", "'audio/flac'", "'audio/mp4'"})
        EXPECT_TRUE(mime_types.contains(QLatin1String(type))) << mime_types.toStdString();

    // Nothing queued yet: stopped, nothing to show, nothing to play.
    EXPECT_EQ(get_player(QStringLiteral("PlaybackStatus")), QStringLiteral("(<'Stopped'>,)"));
    // An empty map gives no hint of its types, so gdbus prints the type "@a{sv}" in front of the
    // braces.
    EXPECT_EQ(get_player(QStringLiteral("Metadata")), QStringLiteral("(<@a{sv} {}>,)"));
    EXPECT_EQ(get_player(QStringLiteral("CanPlay")), QStringLiteral("(<false>,)"));
    EXPECT_EQ(get_player(QStringLiteral("CanControl")), QStringLiteral("(<true>,)"));
    EXPECT_EQ(get_player(QStringLiteral("Rate")), QStringLiteral("(<1.0>,)"));
}

TEST_F(Mpris, TransportCallsDriveTheEngineAndItsStateFollows)
{
    const qint64 first = add_track(QStringLiteral("first"), QStringLiteral("Opening"));
    const qint64 second = add_track(QStringLiteral("second"), QStringLiteral("Closing"));
    ASSERT_NO_FATAL_FAILURE(play({first, second}));
    const auto near = [](qint64 us, qint64 target_us) {
        // The range starts at the target and excludes its upper end: for 12000000 it accepts
        // 12000000 up to 14999999. A position even slightly before the target fails.
        return us >= target_us && us < target_us + TOLERANCE_US;
    };

    // The bus is polled although play has already seen Playing, as the property may follow the
    // engine's signal a little later.
    ASSERT_TRUE(wait_until([&] {
        return get_player(QStringLiteral("PlaybackStatus")) == QStringLiteral("(<'Playing'>,)");
    }));
    const QString metadata = get_player(QStringLiteral("Metadata"));
    for (const QString& part :
         {QStringLiteral("'mpris:trackid': <objectpath '%1'>").arg(track_path(first)),
          QStringLiteral("'xesam:title': <'Opening'>"),
          QStringLiteral("'xesam:artist': <['Band']>"),
          QStringLiteral("'xesam:album': <'Record'>")})
        EXPECT_TRUE(metadata.contains(part)) << metadata.toStdString();
    // The decoder's length, which an encoder's padding makes a little longer than the tone.
    EXPECT_PRED2(near, int64_of(metadata, QStringLiteral("'mpris:length': ")), 30000000)
        << metadata.toStdString();
    // True here because a second track is queued behind the first.
    EXPECT_EQ(get_player(QStringLiteral("CanGoNext")), QStringLiteral("(<true>,)"));
    EXPECT_EQ(get_player(QStringLiteral("CanSeek")), QStringLiteral("(<true>,)"));

    // The play/pause key pauses and resumes.
    ASSERT_EQ(player(QStringLiteral("PlayPause")).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return engine_state == PlaybackState::Paused; }));
    ASSERT_TRUE(wait_until([&] {
        return watcher->announced(QStringLiteral("PlaybackStatus"))
            .contains(QStringLiteral("Paused"));
    }));
    EXPECT_EQ(get_player(QStringLiteral("PlaybackStatus")), QStringLiteral("(<'Paused'>,)"));

    ASSERT_EQ(player(QStringLiteral("Play")).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return engine_state == PlaybackState::Playing; }));

    // Jumps are made while paused: the test sink does not play in real time, so a playing track
    // could run on past any tolerance while the bus calls are under way.
    ASSERT_EQ(player(QStringLiteral("Pause")).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return engine_state == PlaybackState::Paused; }));
    // A jump is reported with the new place.
    ASSERT_EQ(player(QStringLiteral("SetPosition"), {track_path(first), QStringLiteral("12000000")})
                  .exit_code,
              0);
    ASSERT_TRUE(wait_until([&] { return watcher->seeks.size() == 1; }));
    EXPECT_PRED2(near, watcher->seeks.last(), 12000000);
    // A seek goes on playing; paused again, the position stays put for the next jump and check.
    const auto pause_again = [&] {
        // Playing has to be seen first. Otherwise engine_state could still hold Paused from before
        // the seek, and the last wait would pass before the new pause took effect.
        ASSERT_TRUE(wait_until([&] { return engine_state == PlaybackState::Playing; }));
        ASSERT_EQ(player(QStringLiteral("Pause")).exit_code, 0);
        ASSERT_TRUE(wait_until([&] { return engine_state == PlaybackState::Paused; }));
    };
    ASSERT_NO_FATAL_FAILURE(pause_again());
    // A relative jump goes back from where the track is.
    const qint64 before_us = int64_of(get_player(QStringLiteral("Position")), QString());
    // Makes sure the jump back by 5 seconds lands at 7 seconds or later, so it cannot be cut short
    // at the start of the track.
    ASSERT_GE(before_us, 12000000);
    // The "--" ends gdbus's options. Without it the leading minus of the offset would be read as
    // an option.
    ASSERT_EQ(player(QStringLiteral("Seek"), {QStringLiteral("--"), QStringLiteral("-5000000")})
                  .exit_code,
              0);
    ASSERT_TRUE(wait_until([&] { return watcher->seeks.size() == 2; }));
    // From 12400000, for example, the reported place must be at least 7400000 and below 10400000.
    EXPECT_PRED2(near, watcher->seeks.last(), before_us - 5000000);
    ASSERT_NO_FATAL_FAILURE(pause_again());
    // Kept as the reply's text, so the later comparison demands exactly the same position. That
    // works only because the track is paused.
    const QString paused_at = get_player(QStringLiteral("Position"));
    // A position meant for another track leaves this one where it is.
    ASSERT_EQ(
        player(QStringLiteral("SetPosition"), {track_path(second), QStringLiteral("25000000")})
            .exit_code,
        0);
    // A call that is ignored sends no signal to wait for, so a fixed time has to pass before the
    // absence of one means anything.
    QTest::qWait(SETTLE_MS);
    EXPECT_EQ(watcher->seeks.size(), 2);
    EXPECT_EQ(get_player(QStringLiteral("Position")), paused_at);
    // Shows that the track was not already at the requested 25 seconds, where a wrongly obeyed
    // call might have gone unnoticed.
    EXPECT_LT(int64_of(paused_at, QString()), 25000000) << paused_at.toStdString();

    // Next: the metadata and its announcement follow the new track.
    ASSERT_EQ(player(QStringLiteral("Next")).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return engine_track && engine_track->id == second; }));
    ASSERT_TRUE(wait_until([&] {
        return get_player(QStringLiteral("Metadata")).contains(QStringLiteral("'Closing'"));
    }));
    // Only shows that metadata was announced at some time in this case. That it is the new track's
    // is proved by the read just before.
    EXPECT_FALSE(watcher->announced(QStringLiteral("Metadata")).isEmpty());

    ASSERT_EQ(player(QStringLiteral("Stop")).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return engine_state == PlaybackState::Stopped; }));
    ASSERT_TRUE(wait_until([&] {
        return get_player(QStringLiteral("PlaybackStatus")) == QStringLiteral("(<'Stopped'>,)");
    }));
}

TEST_F(Mpris, SettingsWrittenOnTheBusReachTheEngineAndOthersAreAnnounced)
{
    const AudioEngine& engine = window->engine();

    ASSERT_EQ(set_player(QStringLiteral("Volume"), QStringLiteral("<0.25>")).exit_code, 0);
    // Exact comparison is sound here because 0.25 has an exact binary form and comes back from
    // text unchanged.
    ASSERT_TRUE(wait_until([&] { return engine.get_volume() == 0.25; }));
    ASSERT_TRUE(wait_until(
        [&] { return watcher->announced(QStringLiteral("Volume")).contains(QVariant(0.25)); }));
    // Out of range is held to the range.
    ASSERT_EQ(set_player(QStringLiteral("Volume"), QStringLiteral("<1.5>")).exit_code, 0);
    // The volume was 0.25 a moment ago, so reaching 1.0 shows the 1.5 was taken and cut to the top
    // of the range, not dropped.
    ASSERT_TRUE(wait_until([&] { return engine.get_volume() == 1.0; }));

    ASSERT_EQ(set_player(QStringLiteral("Shuffle"), QStringLiteral("<true>")).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return engine.is_shuffle(); }));
    ASSERT_TRUE(wait_until(
        [&] { return watcher->announced(QStringLiteral("Shuffle")).contains(QVariant(true)); }));

    // The status keeps its single quotes because the same text goes into the value written,
    // "<'Track'>", and into the reply expected, "(<'Track'>,)".
    struct Case {
        const char* loop_status;
        RepeatMode mode;
    };
    // 'None' comes last and leaves the mode at Off, which the check after the unknown status
    // relies on.
    for (const Case& c : {Case{"'Track'", RepeatMode::One}, Case{"'Playlist'", RepeatMode::All},
                          Case{"'None'", RepeatMode::Off}}) {
        SCOPED_TRACE(c.loop_status);
        ASSERT_EQ(set_player(QStringLiteral("LoopStatus"),
                             QStringLiteral("<%1>").arg(QLatin1String(c.loop_status)))
                      .exit_code,
                  0);
        ASSERT_TRUE(wait_until([&] { return engine.get_repeat_mode() == c.mode; }));
        ASSERT_TRUE(wait_until([&] {
            return get_player(QStringLiteral("LoopStatus")) ==
                   QStringLiteral("(<%1>,)").arg(QLatin1String(c.loop_status));
        }));
    }
    // A status the interface does not know changes nothing.
    set_player(QStringLiteral("LoopStatus"), QStringLiteral("<'Sometimes'>"));
    // The call's exit code is not looked at. What counts is that the mode is still Off once an
    // effect would have had time to show.
    QTest::qWait(SETTLE_MS);
    EXPECT_EQ(engine.get_repeat_mode(), RepeatMode::Off);

    // A change made in the window (the player bar's repeat button) is announced too.
    watcher->changes.clear();
    // The loop above has already set Playlist once, so without the cleared list its old
    // announcement would satisfy the wait below.
    emit window->controller().setRepeatModeRequested(RepeatMode::All);
    ASSERT_TRUE(wait_until([&] {
        return watcher->announced(QStringLiteral("LoopStatus"))
            .contains(QStringLiteral("Playlist"));
    }));
}

TEST_F(Mpris, OpenUriQueuesALocalFileAndRefusesOtherSchemes)
{
    QDir(music.path()).mkpath(QStringLiteral("new"));
    // The file is not added to the library here, so any track id found for it later must come from
    // OpenUri.
    const QString path = make_tone_file(music.filePath(QStringLiteral("new")),
                                        QStringLiteral("opened.flac"), QStringLiteral("flac"));

    const Reply remote =
        player(QStringLiteral("OpenUri"), {QStringLiteral("http://127.0.0.1:1/song.mp3")});
    // A refusal reaches the caller as a D-Bus error, which gdbus turns into a non-zero exit code
    // and a message on its error output.
    EXPECT_NE(remote.exit_code, 0);
    EXPECT_TRUE(remote.error.contains(QStringLiteral("InvalidArgs"))) << remote.error.toStdString();

    // OpenUri wants a URI and not a path; fromLocalFile adds the file scheme.
    ASSERT_EQ(player(QStringLiteral("OpenUri"), {QUrl::fromLocalFile(path).toString()}).exit_code,
              0);
    // Exactly one entry is expected, so the refused address must not have left one in the queue.
    ASSERT_TRUE(
        wait_until([&] { return window->engine().get_queue_entries().entries.size() == 1; }));
    // Looked up only after the queue has filled, since by then the file must have been given its
    // library id.
    const std::optional<qint64> id = database::get_track_id(path);
    ASSERT_TRUE(id);
    EXPECT_EQ(window->engine().get_queue_entries().entries.first(), QueueEntry(*id));
    ASSERT_TRUE(wait_until(
        [&] { return get_player(QStringLiteral("CanGoNext")) == QStringLiteral("(<true>,)"); }));
}

TEST_F(Mpris, CoverIsOfferedAsOneFileThatFollowsTheTrack)
{
    const qint64 covered = add_track(QStringLiteral("covered"), QStringLiteral("With Cover"));
    const qint64 bare = add_track(QStringLiteral("bare"), QStringLiteral("Without"));
    // The space after \xe0 matters: a hex digit there would be read as part of the escape. The
    // bytes are compared unchanged further down, so nothing in the test needs them to decode as an
    // image.
    const QByteArray picture("\xff\xd8\xff\xe0 not a real picture, only its bytes matter");
    // Written before playback starts, so that the cover is in place when the track's metadata is
    // put together.
    write_bytes_file(music.filePath(QStringLiteral("covered")), QStringLiteral("cover.jpg"),
                     picture);
    ASSERT_NO_FATAL_FAILURE(play({covered, bare}));

    QString art_url;
    // The metadata may be readable before the picture is ready, so a reply without the key means
    // try again. The address is taken from the same reply that passed, not from a second read.
    ASSERT_TRUE(wait_until([&] {
        const QString metadata = get_player(QStringLiteral("Metadata"));
        const qsizetype at = metadata.indexOf(QStringLiteral("'mpris:artUrl': <'"));
        if (at < 0)
            return false;
        const qsizetype start = at + qsizetype(strlen("'mpris:artUrl': <'"));
        art_url = metadata.mid(start, metadata.indexOf(QLatin1Char('\''), start) - start);
        return true;
    }));
    const QString art_path = QUrl(art_url).toLocalFile();
    // The offered file is a copy under the application's data folder, not the cover.jpg beside the
    // music.
    EXPECT_TRUE(art_path.startsWith(data.data_dir())) << art_path.toStdString();
    QFile art(art_path);
    ASSERT_TRUE(art.open(QIODevice::ReadOnly));
    EXPECT_EQ(art.readAll(), picture);

    // A track without a cover takes the picture away, file and all.
    ASSERT_EQ(player(QStringLiteral("Next")).exit_code, 0);
    // Waiting for the new title first gives the missing picture a meaning: it is the new track's
    // metadata that lacks it. The next two checks do not wait, so the key and the file must be
    // gone by the time the title has changed.
    ASSERT_TRUE(wait_until([&] {
        return get_player(QStringLiteral("Metadata")).contains(QStringLiteral("'Without'"));
    }));
    EXPECT_FALSE(get_player(QStringLiteral("Metadata")).contains(QStringLiteral("mpris:artUrl")));
    EXPECT_FALSE(QFile::exists(art_path));
}

TEST_F(Mpris, RaiseShowsTheWindowAndQuitEndsItAndLeavesTheBus)
{
    // Hidden first, so that being visible afterwards can only come from Raise.
    window->hide();
    ASSERT_EQ(call(mpris_service::ROOT_INTERFACE + QStringLiteral(".Raise")).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));

    ASSERT_EQ(call(mpris_service::ROOT_INTERFACE + QStringLiteral(".Quit")).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }));
    // The question goes to the bus daemon itself, as the player should no longer answer. The
    // window object still exists at this point, so the name has to be given up by quitting and not
    // by the destructor.
    const Reply owner =
        gdbus_call({QStringLiteral("--dest"), QStringLiteral("org.freedesktop.DBus"),
                    QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                    mpris_service::SERVICE_NAME});
    // NameHasOwner returns a plain boolean and not a variant, hence no angle brackets in the
    // reply.
    EXPECT_EQ(owner.output, QStringLiteral("(false,)"));
}

TEST_F(Mpris, WithoutABusThePlayerGoesOn)
{
    // A second service beside the window's own, on the same engine and controller, so a failed
    // registration can be tried without touching the one in use.
    MprisService service(window->engine(), window->controller(),
                         data.file(mpris_service::ART_FOLDER_NAME));
    // There is no socket at this path, so Qt returns a connection that is not connected. It has
    // its own name and must be dropped by that name afterwards.
    const QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=%1").arg(music.filePath(QStringLiteral("no-bus"))),
        QStringLiteral("mpris-test-nowhere"));
    EXPECT_FALSE(service.register_on(nowhere));
    EXPECT_TRUE(service.service_name().isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("mpris-test-nowhere"));

    // The window's own registration is untouched, and playback still works.
    EXPECT_EQ(get_player(QStringLiteral("CanControl")), QStringLiteral("(<true>,)"));
    const qint64 id = add_track(QStringLiteral("still"), QStringLiteral("Still Plays"));
    ASSERT_NO_FATAL_FAILURE(play({id}));
}

// Plain conversions that need neither bus nor window, so this case does without the fixture.
TEST(MprisNames, TrackIdsAreValidObjectPathsAndLoopStatusesMapBothWays)
{
    TrackDetails local;
    local.id = 42;
    EXPECT_EQ(mpris_metadata::track_id_path(local), QStringLiteral("/org/orvella/track/42"));

    // A peer's UUID carries hyphens, which an object path may not hold; its own id is kept
    // apart from the library's ids.
    TrackDetails remote;
    // The same number as the local track on purpose of the comparison: the two paths must still
    // differ. The hyphen, slash and dot of the peer's id each become an underscore, and the
    // track's number follows after one more.
    remote.id = 42;
    remote.is_remote = true;
    remote.peer_uuid = QStringLiteral("3f2a-9c/x.y");
    EXPECT_EQ(mpris_metadata::track_id_path(remote),
              QStringLiteral("/org/orvella/remote/3f2a_9c_x_y_42"));

    // Each mode is turned into its status and back, so a status shared by two modes or missing
    // from one direction would show up here.
    for (const RepeatMode mode : {RepeatMode::Off, RepeatMode::All, RepeatMode::One})
        EXPECT_EQ(mpris_metadata::repeat_mode_from_loop_status(mpris_metadata::loop_status(mode)),
                  mode);
    // The names are case-sensitive: "None" is a status, while "none" gives an empty result and not
    // Off.
    EXPECT_FALSE(mpris_metadata::repeat_mode_from_loop_status(QStringLiteral("none")));
}

#include "test_mpris.moc"

#endif // ORVELLA_HAS_MPRIS
