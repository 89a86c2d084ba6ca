// The whole window playing through the real-time sink: what the window's thread does, laying
// out and painting the table, the queue and the player bar as the window is resized, never
// reaches what is heard.
#include "app/main_window.h"
#include "app/offline_window.h"
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "support/mixed_album.h"
#include "support/pulse_sink.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QFileInfo>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Plays an album through a complete window into a recording sound sink and checks that resizing
// the window leaves no gap in what was heard. The fixture sets up the store and then the window;
// the test stores the tracks, asks for playback through the controller's signals and resizes until
// the engine reports no current track. Start, deadline and end are read from the sink's clock, so
// they can mark ranges in its recording.
constexpr double TRACK_SECONDS = 5;
constexpr int RESIZE_MS = 20;

class TestWindow : public MainWindow {
public:
    TestWindow()
        : MainWindow(offline_window::options())
    {}

protected:
    void start_exit_watchdog() override {}
};

class RealTimeWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        window = std::make_unique<TestWindow>();
        window->show();
    }
    void TearDown() override { window.reset(); }

    TempDataDir data;
    PulseSink sink;
    QTemporaryDir media;
    std::unique_ptr<TestWindow> window;
};

TEST_F(RealTimeWindowTest, AnAlbumPlaysWithoutASilenceWhileTheWindowIsResizedUnderLoad)
{
    QList<qint64> ids;
    for (const QString& path :
         mixed_album::make(media.path(), mixed_album::tone_source(440, 0.4), TRACK_SECONDS)) {
        database::insert_tracks(
            {scanned_track(path, QStringLiteral("Artist"), QStringLiteral("Album"),
                           QFileInfo(path).completeBaseName())});
        ids.append(*database::get_track_id(path));
    }
    bool started = false, ended = false;
    QObject::connect(&window->engine(), &AudioEngine::trackChanged, window.get(),
                     [&](const OptionalTrackDetails& details) {
                         started = started || details.has_value();
                         // An empty report counts as the end once some track has been current, so
                         // one that arrives before the first track is ignored.
                         ended = started && !details;
                     });
    emit window->controller().setEqGainsRequested(mixed_album::EQUALISER_ON);

    const BusyCores busy(2);
    const double asked = sink.now_ms();
    emit window->controller().playQueueRequested(queue_entry::from_track_ids(ids), 0);
    const QSize sizes[] = {{900, 600}, {1400, 950}, {1100, 700}, {700, 500}};
    int resizes = 0;
    // The deadline is the album's length plus 30 s, in milliseconds: four tracks of 5 s would give
    // 50000.
    const double limit = asked + (mixed_album::TRACKS * TRACK_SECONDS + 30) * 1000;
    while (!ended && sink.now_ms() < limit) {
        window->resize(sizes[resizes++ % std::size(sizes)]);
        // The wait runs the event loop, which handles the new size and lets queued track changes
        // arrive.
        QTest::qWait(RESIZE_MS);
    }
    ASSERT_TRUE(ended) << "the album did not play to its end";
    const double finished = sink.now_ms();
    // The recording has to reach past the end of the checked range before it is copied, or its
    // tail would be missing.
    ASSERT_TRUE(wait_until([&] { return sink.recording().duration_ms() >= finished + 500; }));
    const Recording recording = sink.recording();

    EXPECT_GT(resizes, 100);
    EXPECT_THAT(recording.dropouts(asked, finished + 500), testing::IsEmpty());
    EXPECT_NEAR(recording.heard_ms(asked, finished + 500),
                mixed_album::TRACKS * TRACK_SECONDS * 1000, 100);
}

} // namespace
