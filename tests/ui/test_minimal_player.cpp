// The minimal player over a real engine and controller: the seek bar's width rule, the time and
// handle at a track's middle, seeks while dragging (and on a plain click, this player's choice),
// nothing before a duration is known, the track line's fallbacks, play state and volume.
#include "playback/audio_controller.h"
#include "playback/engine_fixture.h"
#include "ui/controls/clickable_slider.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/marquee_label.h"
#include "ui/controls/spectrum_widget.h"
#include "ui/player/minimal_player.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>

namespace {

// Builds the mouse move by hand because the held left button has to appear in the event's buttons
// state; the button argument is NoButton, as a move is not caused by a button changing. sendEvent
// delivers synchronously, so the slider has already reacted when this returns and callers can
// check values at once.
void move_pressed(QWidget& widget, QPointF to)
{
    QMouseEvent move(QEvent::MouseMove, to, widget.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
}

// An absent title or artist (nullopt) and a present but empty one (QString()) stay distinct here,
// which the fallback test relies on. Duration is in seconds, and leaving it out means the record
// knows none. Every track gets id 1.
TrackDetails track(std::optional<QString> title, std::optional<QString> artist,
                   QString filename = {}, std::optional<double> duration = {})
{
    TrackDetails details;
    details.id = 1;
    details.title = std::move(title);
    details.artist = std::move(artist);
    details.filename = std::move(filename);
    details.duration = duration;
    return details;
}

} // namespace

// Puts a shown player on top of the base fixture's engine. Tests emit the engine's signals
// directly to play its part, and spy on the controller's request signals to see what the player
// asks for.
class MinimalPlayerTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The base must run first: the controller and the player are both built from the engine
        // pointer.
        EngineTest::SetUp();
        controller = std::make_unique<AudioEngineController>(engine.get());
        player = std::make_unique<MinimalPlayer>(engine.get(), controller.get());
        player->resize(800, MinimalPlayer::HEIGHT);
        player->show();
    }
    void TearDown() override
    {
        // Teardown reverses the construction order, because the player was given raw pointers to
        // both the controller and the engine.
        player.reset();
        controller.reset();
        EngineTest::TearDown();
    }
    // Maps a fraction of the bar to a point at mid-height. Multiplying by width - 1 keeps 1.0 on
    // the last pixel inside the widget: at 140 wide, 1.0 gives x = 139 and 0.5 gives int(69.5) =
    // 69.
    QPoint on_seek(double fraction) const
    {
        const ClickableSlider& seek = *player->seek_bar();
        return {int(fraction * (seek.width() - 1)), seek.height() / 2};
    }

    std::unique_ptr<AudioEngineController> controller;
    std::unique_ptr<MinimalPlayer> player;
};

TEST_F(MinimalPlayerTest, StartsWithItsPartsAndTexts)
{
    EXPECT_EQ(player->height(), 18);
    EXPECT_EQ(player->spectrum()->size(), QSize(60, 14));
    EXPECT_EQ(player->time_label()->text(), QStringLiteral("0:00/0:00"));
    // A fixed-pitch face: narrow and wide letters take the same room.
    const QFontMetrics metrics(player->time_label()->font());
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')),
              metrics.horizontalAdvance(QLatin1Char('W')));
    EXPECT_EQ(player->track_line()->text(), QStringLiteral("Nothing playing"));
    EXPECT_EQ(player->seek_bar()->maximum(), 1000);
    EXPECT_EQ(player->volume_slider()->value(), 80);
    EXPECT_EQ(player->volume_slider()->width(), 50);
    for (const auto& [button, kind, tip] :
         std::vector<std::tuple<IconButton*, IconButton::Kind, QString>>{
             {player->prev_button(), IconButton::Kind::Prev, "Previous"},
             {player->play_button(), IconButton::Kind::Play, "Play"},
             {player->next_button(), IconButton::Kind::Next, "Next"}}) {
        EXPECT_EQ(button->kind(), kind);
        EXPECT_EQ(button->toolTip(), tip);
        EXPECT_EQ(button->size(), QSize(16, 16));
    }
}

TEST_F(MinimalPlayerTest, ShowingItPicksUpAVolumeSetElsewhere)
{
    player->hide();
    // 0.29 * 100 lands just below 29 in double arithmetic, so a conversion that truncates would
    // show 28 instead of 29.
    engine->set_volume(0.29); // the main view's slider, while this one was hidden
    player->show();
    EXPECT_EQ(player->volume_slider()->value(), 29);
    // The first nudge starts from there, and showing alone sent nothing.
    QSignalSpy volumes(controller.get(), &AudioEngineController::setVolumeRequested);
    player->volume_slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_EQ(volumes.count(), 1);
    EXPECT_NEAR(volumes.at(0).at(0).toDouble(), 0.30, 1e-9);
}

TEST_F(MinimalPlayerTest, SeekBarIsSixtyUpTo480AndOneFortyFrom680)
{
    // Between the two limits the bar gains 80 pixels over 200, and fractions are dropped: 481
    // gives 60.4, so 60; 580 gives 100; 679 gives 139.6, so 139, where rounding would already
    // reach 140.
    const std::vector<std::pair<int, int>> widths = {{300, 60},  {480, 60},  {481, 60},  {580, 100},
                                                     {679, 139}, {680, 140}, {1200, 140}};
    for (const auto& [widget, seek] : widths) {
        EXPECT_EQ(MinimalPlayer::seek_width_for(widget), seek) << widget;
        player->resize(widget, MinimalPlayer::HEIGHT);
        EXPECT_EQ(player->seek_bar()->width(), seek) << widget;
    }
}

TEST_F(MinimalPlayerTest, AThreeMinuteTrackAtItsMiddle)
{
    // The record's 180.0 seconds must come out as 180000 milliseconds, the unit of the position
    // and duration signals.
    emit engine->trackChanged(track(QStringLiteral("Song"), QStringLiteral("Band"), {}, 180.0));
    EXPECT_EQ(player->duration_ms(), 180'000);
    emit engine->positionChanged(90'000);
    EXPECT_EQ(player->time_label()->text(), QStringLiteral("1:30/3:00"));
    // The slider runs from 0 to 1000 whatever the track's length: 90000 * 1000 / 180000 = 500.
    EXPECT_EQ(player->seek_bar()->value(), 500);
    // The decoder's duration replaces the record's.
    emit engine->durationChanged(120'000);
    // The same position is reported again so that label and handle are checked against the new
    // length: 90000 * 1000 / 120000 = 750.
    emit engine->positionChanged(90'000);
    EXPECT_EQ(player->time_label()->text(), QStringLiteral("1:30/2:00"));
    EXPECT_EQ(player->seek_bar()->value(), 750);
}

TEST_F(MinimalPlayerTest, DraggingSendsASeekPerMovementAndNothingBeforeADuration)
{
    QSignalSpy seeks(controller.get(), &AudioEngineController::seekRequested);
    ClickableSlider& seek = *player->seek_bar();
    // With no track announced yet, a whole press, drag and release must request nothing.
    QTest::mousePress(&seek, Qt::LeftButton, {}, on_seek(0.1));
    move_pressed(seek, on_seek(0.5));
    QTest::mouseRelease(&seek, Qt::LeftButton, {}, on_seek(0.5));
    EXPECT_EQ(seeks.count(), 0);

    emit engine->trackChanged(track(QStringLiteral("Song"), {}, {}, 200.0));
    emit engine->positionChanged(0);
    // The expected two seeks come from the two moves; neither the press nor the release after a
    // drag adds one.
    QTest::mousePress(&seek, Qt::LeftButton, {}, on_seek(0.1));
    move_pressed(seek, on_seek(0.3));
    move_pressed(seek, on_seek(0.6));
    // Held: position reports leave the handle alone.
    emit engine->positionChanged(0);
    EXPECT_GT(seek.value(), 500);
    QTest::mouseRelease(&seek, Qt::LeftButton, {}, on_seek(0.6));
    ASSERT_EQ(seeks.count(), 2);
    // Compared with the slider's own value, not a fixed time, since the pixel under the mouse
    // decides the exact step. Each of the 1000 steps is worth 200 ms here.
    EXPECT_EQ(seeks.last().at(0).toLongLong(), qint64(seek.value()) * 200'000 / 1000);
}

TEST_F(MinimalPlayerTest, APlainClickSeeksOnRelease)
{
    QSignalSpy seeks(controller.get(), &AudioEngineController::seekRequested);
    emit engine->trackChanged(track(QStringLiteral("Song"), {}, {}, 100.0));
    ClickableSlider& seek = *player->seek_bar();
    // The last pixel has to map to the slider's maximum of 1000, which makes the seek below
    // exactly the full 100000 ms.
    QTest::mousePress(&seek, Qt::LeftButton, {}, on_seek(1.0));
    EXPECT_EQ(seeks.count(), 0);
    QTest::mouseRelease(&seek, Qt::LeftButton, {}, on_seek(1.0));
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.at(0).at(0).toLongLong(), 100'000);
}

TEST_F(MinimalPlayerTest, TrackLineFallsBackToTheFileNameThenUnknown)
{
    // Null and empty strings must act alike: an empty artist leaves no stray " - ", and an empty
    // title gives way to the file name.
    const std::vector<std::pair<TrackDetails, QString>> cases = {
        {track(QStringLiteral("Title"), QStringLiteral("Artist")), "Artist - Title"},
        {track(QStringLiteral("Title"), std::nullopt), "Title"},
        {track(QStringLiteral("Title"), QString()), "Title"},
        {track(std::nullopt, QStringLiteral("Artist"), "f.mp3"), "Artist - f.mp3"},
        {track(QString(), std::nullopt, "f.mp3"), "f.mp3"},
        {track(std::nullopt, std::nullopt), "Unknown"},
    };
    for (const auto& [details, line] : cases) {
        emit engine->trackChanged(details);
        EXPECT_EQ(player->track_line()->text(), line);
    }
    // Gives the label and duration non-zero values first, so the zeros expected below prove that
    // losing the track resets them.
    emit engine->trackChanged(track(QStringLiteral("T"), {}, {}, 60.0));
    emit engine->positionChanged(30'000);
    emit engine->trackChanged(std::nullopt);
    EXPECT_EQ(player->track_line()->text(), QStringLiteral("Nothing playing"));
    EXPECT_EQ(player->time_label()->text(), QStringLiteral("0:00/0:00"));
    EXPECT_EQ(player->duration_ms(), 0);
}

TEST_F(MinimalPlayerTest, ButtonsAndVolumeGoThroughTheController)
{
    QSignalSpy toggles(controller.get(), &AudioEngineController::toggleRequested);
    QSignalSpy previous(controller.get(), &AudioEngineController::previousRequested);
    QSignalSpy next(controller.get(), &AudioEngineController::nextRequested);
    QSignalSpy volumes(controller.get(), &AudioEngineController::setVolumeRequested);
    player->play_button()->click();
    player->prev_button()->click();
    player->next_button()->click();
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_EQ(previous.count(), 1);
    EXPECT_EQ(next.count(), 1);

    player->volume_slider()->setValue(25);
    ASSERT_EQ(volumes.count(), 1);
    EXPECT_DOUBLE_EQ(volumes.at(0).at(0).toDouble(), 0.25);
    // The spy sees the request at once, but the engine's volume is read only after pending events
    // have run, which leaves room for queued delivery.
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(engine->get_volume(), 0.25);

    // The button shows what a click would do next, so Playing brings up Pause and Paused brings
    // back Play.
    emit engine->stateChanged(PlaybackState::Playing);
    EXPECT_EQ(player->play_button()->kind(), IconButton::Kind::Pause);
    EXPECT_EQ(player->play_button()->toolTip(), QStringLiteral("Pause"));
    emit engine->stateChanged(PlaybackState::Paused);
    EXPECT_EQ(player->play_button()->kind(), IconButton::Kind::Play);

    emit engine->spectrumUpdated(QList<float>(28, 0.4F));
    EXPECT_EQ(player->spectrum()->bars().size(), 28);
}
