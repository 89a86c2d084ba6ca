// The engine on its own "AudioThread", reached only through the controller's queued requests, as
// the main window wires it; and the priority boost of that thread.
#include "engine_fixture.h"
#include "playback/audio_controller.h"
#include "playback/audio_priority.h"

#include <QSignalSpy>
#include <QThread>
#include <sched.h>

namespace {

// Compared as a whole below, so it has to match the logged warning character for character.
const QString NO_RIGHTS =
    QStringLiteral("no rtprio rights - audio thread left at normal scheduling priority");

// Global because a Qt message handler is a plain function and cannot capture. The boosted thread
// fills it, and the test reads it after that thread has ended.
QStringList priority_warnings;

// Keeps warnings of the one category and drops every other message logged while it is installed.
void collect_priority_warnings(QtMsgType type, const QMessageLogContext& context,
                               const QString& message)
{
    if (type == QtWarningMsg && QLatin1String(context.category) == QLatin1String("audio_priority"))
        priority_warnings.append(message);
}

// The audio thread, engine and controller made and ended in the main window's order.
class AudioThreadTest : public EngineTest {
protected:
    // Replaces the base SetUp without calling it, so the inherited engine stays null and
    // captured(), which uses it, is not for these tests.
    void SetUp() override
    {
        database::initialize();
        threaded_engine = audio_controller::start_audio_thread(audio_thread);
        controller = std::make_unique<AudioEngineController>(threaded_engine);
        // With qApp as the context the slots are queued to the test's thread, so the lists are
        // touched there alone and fill only while it processes events. Just these three signals
        // are recorded; errors and positions stay empty.
        QObject::connect(threaded_engine, &AudioEngine::stateChanged, qApp,
                         [this](PlaybackState s) { states.append(s); });
        QObject::connect(threaded_engine, &AudioEngine::queueChanged, qApp,
                         [this] { ++queue_changes; });
        QObject::connect(threaded_engine, &AudioEngine::trackChanged, qApp,
                         [this](const OptionalTrackDetails& d) { tracks.append(d); });
    }

    // The close sequence: save, close the device, delete the engine on its thread, end the
    // thread within 3000 ms.
    bool shut_down()
    {
        // Saving has to come first: the next call deletes the engine and leaves threaded_engine
        // dangling.
        threaded_engine->save_state();
        return audio_controller::end_audio_thread(*controller, audio_thread, 3000);
    }

    // A test that has already shut down must not do so again on the deleted engine. Otherwise the
    // thread has to end here, since destroying a running QThread aborts the program.
    void TearDown() override
    {
        if (audio_thread.isRunning())
            shut_down();
    }

    QThread audio_thread;
    AudioEngine* threaded_engine = nullptr;
    std::unique_ptr<AudioEngineController> controller;
};

TEST_F(AudioThreadTest, RequestsRunOnTheAudioThreadInTheOrderTheyWereSent)
{
    QString thread_name;
    // Blocks until the lambda has run on the engine's thread, so thread_name can be captured by
    // reference and read straight after.
    QMetaObject::invokeMethod(
        threaded_engine, [&] { thread_name = QThread::currentThread()->objectName(); },
        Qt::BlockingQueuedConnection);
    EXPECT_EQ(thread_name, QStringLiteral("AudioThread"));

    // The volume climbs from 0.012 to 0.6; the last step is 50 / 50.0 * 0.6, exactly 0.6.
    for (int step = 1; step <= 50; ++step)
        emit controller->setVolumeRequested(step / 50.0 * 0.6);
    emit controller->setShuffleRequested(true);
    // Shuffle was sent last, so once its queue change arrives all fifty volume requests have been
    // handled and the volume read next is final.
    ASSERT_TRUE(wait_until([&] { return queue_changes == 1; }));
    EXPECT_EQ(threaded_engine->get_volume(), 0.6);
    // Stored by the engine's store writer, after the engine has moved on.
    EXPECT_TRUE(wait_until([] {
        return database::get_setting(QStringLiteral("volume")).toString() == QStringLiteral("0.6");
    }));
    EXPECT_TRUE(threaded_engine->is_shuffle());
}

TEST_F(AudioThreadTest, QuittingWhileATrackPlaysClosesTheDeviceAndEndsTheThread)
{
    // Thirty seconds keep the track sounding well past the moment of quitting.
    const QString path = tone(QStringLiteral("long.flac"), 440, 30.0);
    const qint64 id = add_track(path);
    emit controller->setRepeatModeRequested(RepeatMode::All);
    emit controller->playQueueRequested(entries({id}), 0);
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));

    QSignalSpy destroyed(threaded_engine, &QObject::destroyed);
    ASSERT_TRUE(shut_down());
    EXPECT_EQ(destroyed.size(), 1);
    EXPECT_EQ(database::get_setting(QStringLiteral("queue_track_ids")).toString(),
              QString::number(id));
    EXPECT_EQ(database::get_setting(QStringLiteral("repeat_mode")).toString(),
              QStringLiteral("all"));
    EXPECT_FALSE(sink.samples().empty()); // the stream was closed and ALSA wrote it out
}

TEST_F(AudioThreadTest, RestoreRequestShowsTheSavedTrackWithoutPlaying)
{
    const qint64 id = add_track(tone(QStringLiteral("saved.wav"), 440, 1.0));
    // Written after the engine has started, so the saved queue can only come in through the
    // restore request. A queue of one is just its id as text.
    database::set_setting(QStringLiteral("queue_track_ids"), QString::number(id));
    emit controller->restoreStateRequested();
    // The track change has to arrive no later than the queue change, as the next assertion does
    // not wait for it.
    ASSERT_TRUE(wait_until([&] { return queue_changes == 1; }));
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_EQ(tracks.first()->id, id);
    EXPECT_TRUE(states.isEmpty());
}

TEST(AudioPriority, RaisesTheThreadToFifoOrWarnsOnce)
{
    priority_warnings.clear();
    int policy = -1;
    sched_param parameters{};
    QThread* thread = QThread::create([&] {
        // The handler is process-wide, so it is swapped in around the boost alone and the previous
        // one put back.
        const QtMessageHandler previous = qInstallMessageHandler(collect_priority_warnings);
        audio_priority::boost_current_thread();
        qInstallMessageHandler(previous);
        // Zero means the calling thread on Linux, so the query has to run inside the thread that
        // was boosted.
        policy = sched_getscheduler(0);
        sched_getparam(0, &parameters);
    });
    thread->start();
    ASSERT_TRUE(thread->wait(10000));
    delete thread;
    // Which branch runs depends on the rights the machine grants, and both outcomes pass.
    if (policy == SCHED_FIFO) {
        EXPECT_EQ(parameters.sched_priority, 1);
        EXPECT_TRUE(priority_warnings.isEmpty());
    } else {
        EXPECT_EQ(priority_warnings.size(), 1);
        EXPECT_TRUE(
            priority_warnings.value(0) == NO_RIGHTS ||
            priority_warnings.value(0).startsWith(QStringLiteral("sched_setscheduler failed (")))
            << priority_warnings.value(0).toStdString();
    }
}

} // namespace
