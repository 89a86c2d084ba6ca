// The player bar over a real engine and controller: times and the remaining-time toggle, seeking
// on release, the track and error lines, the favourite star for local and remote tracks, volume
// and mute, the repeat cycle, shuffle, synchronisation on queue changes, and the equaliser with
// its clamping of saved gains, tooltips and presets.
#include "playback/audio_controller.h"
#include "playback/engine_fixture.h"
#include "playback/equalizer.h"
#include "ui/controls/clickable_slider.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/marquee_label.h"
#include "ui/controls/spectrum_widget.h"
#include "ui/player/player_bar.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>

namespace {

// Presses, moves in five even steps and releases. From x = 100 to x = 200 the moves land on 120,
// 140, 160, 180 and 200, so the last one is already at the release point. The cast to double
// matters: an integer division would give 0 for every step but the last.
void drag(QWidget& widget, QPoint from, QPoint to)
{
    QTest::mousePress(&widget, Qt::LeftButton, {}, from);
    constexpr int STEPS = 5;
    for (int step = 1; step <= STEPS; ++step) {
        const QPointF at = QPointF(from) + QPointF(to - from) * (double(step) / STEPS);
        QMouseEvent move(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &move);
    }
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, to);
}

// Maps 0.0 to the first and 1.0 to the last pixel of the widget, hence width() - 1. It ignores the
// style's margins around the groove, so values reached through it need a tolerance.
QPoint groove_point(const QSlider& slider, double fraction)
{
    return {int(fraction * (slider.width() - 1)), slider.height() / 2};
}

} // namespace

class PlayerBarTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because make_bar() hands the fixture's engine to the
        // controller and the bar.
        EngineTest::SetUp();
        make_bar();
    }
    void TearDown() override
    {
        // Takes things down in the reverse order: the bar was given raw pointers to the controller
        // and the engine, and the controller one to the engine.
        bar.reset();
        controller.reset();
        EngineTest::TearDown();
    }
    void make_bar()
    {
        // The old bar goes first, since it was given a pointer to the controller that the next
        // line replaces. Tests can call this again for a fresh pair on the same engine.
        bar.reset();
        controller = std::make_unique<AudioEngineController>(engine.get());
        bar = std::make_unique<PlayerBar>(engine.get(), controller.get());
        bar->resize(1000, PlayerBar::HEIGHT);
        bar->show();
    }
    // Runs the controller's queued requests on the engine.
    void deliver() { QCoreApplication::processEvents(); }

    // Describes a peer's track without adding it to the local library. The path is empty by
    // default, as for a track with no local file; tests pass one to stand for a finished download.
    TrackDetails remote_track(const QString& peer, qint64 id, const QString& path = {})
    {
        TrackDetails track;
        track.id = id;
        track.title = QStringLiteral("Remote song");
        track.filepath = path;
        track.is_remote = true;
        track.peer_uuid = peer;
        return track;
    }

    // Declared before the bar, so that it also outlives it if the members are destroyed without a
    // reset.
    std::unique_ptr<AudioEngineController> controller;
    std::unique_ptr<PlayerBar> bar;
};

TEST_F(PlayerBarTest, StartsEmptyWithItsControlsInPlace)
{
    EXPECT_EQ(bar->height(), 120);
    EXPECT_EQ(bar->title_label()->text(), QStringLiteral("Nothing playing"));
    EXPECT_EQ(bar->elapsed_label()->text(), QStringLiteral("0:00"));
    EXPECT_EQ(bar->right_time_label()->text(), QStringLiteral("0:00"));
    EXPECT_EQ(bar->seek_bar()->maximum(), 0);
    EXPECT_EQ(bar->art_label()->size(), QSize(76, 76));
    EXPECT_EQ(bar->spectrum()->size(), QSize(178, 20));
    EXPECT_EQ(bar->star_label()->toolTip(), QStringLiteral("Toggle favourite"));
    // The state with nothing loaded: the play button offers Play, repeat is off and the mute
    // button shows Volume. The last number is the button's width in pixels.
    const std::vector<std::tuple<IconButton*, IconButton::Kind, QString, int>> buttons = {
        {bar->shuffle_button(), IconButton::Kind::Shuffle, "Shuffle", 22},
        {bar->prev_button(), IconButton::Kind::Prev, "Previous", 22},
        {bar->play_button(), IconButton::Kind::Play, "Play", 26},
        {bar->next_button(), IconButton::Kind::Next, "Next", 22},
        {bar->repeat_button(), IconButton::Kind::Repeat, "Repeat: off", 22},
        {bar->mute_button(), IconButton::Kind::Volume, "Mute", 18},
    };
    for (const auto& [button, kind, tip, size] : buttons) {
        EXPECT_EQ(button->kind(), kind);
        EXPECT_EQ(button->toolTip(), tip);
        EXPECT_EQ(button->width(), size);
    }
    EXPECT_EQ(bar->eq_preset_button()->toolTip(), QStringLiteral("EQ presets"));
    EXPECT_EQ(bar->eq_sliders().size(), 7);
    EXPECT_EQ(bar->volume_slider()->orientation(), Qt::Vertical);
    EXPECT_EQ(bar->volume_slider()->size(), QSize(20, 52));
}

TEST_F(PlayerBarTest, RemainingTimePastTheDurationShowsMinusZero)
{
    // Emits the engine's signals directly, so exact times can be set without playing anything. The
    // labels are read straight afterwards, without running the event loop.
    emit engine->durationChanged(180'000);
    emit engine->positionChanged(60'000);
    EXPECT_EQ(bar->elapsed_label()->text(), QStringLiteral("1:00"));
    EXPECT_EQ(bar->right_time_label()->text(), QStringLiteral("3:00"));

    // The press alone switches between total and remaining time. 180 s minus 60 s leaves 120 s,
    // shown as -2:00.
    QTest::mousePress(bar->right_time_label(), Qt::LeftButton);
    EXPECT_TRUE(bar->shows_remaining());
    EXPECT_EQ(bar->right_time_label()->text(), QStringLiteral("-2:00"));

    // Position can run past the duration: 180 s minus 190 s is negative, which the time text shows
    // as 0:00 behind the minus sign. The elapsed time is not limited and reads 3:10.
    emit engine->positionChanged(190'000);
    EXPECT_EQ(bar->elapsed_label()->text(), QStringLiteral("3:10"));
    EXPECT_EQ(bar->right_time_label()->text(), QStringLiteral("-0:00"));

    QTest::mousePress(bar->right_time_label(), Qt::LeftButton);
    EXPECT_EQ(bar->right_time_label()->text(), QStringLiteral("3:00"));

    // A negative duration must not reach the slider as a negative maximum; it becomes 0.
    emit engine->durationChanged(-5);
    EXPECT_EQ(bar->seek_bar()->maximum(), 0);
}

TEST_F(PlayerBarTest, AClickOnTheGrooveSeeksOnReleaseAndADragSendsOneSeek)
{
    QSignalSpy seeks(controller.get(), &AudioEngineController::seekRequested);
    emit engine->durationChanged(180'000);
    emit engine->positionChanged(0);
    ClickableSlider& seek = *bar->seek_bar();

    // The press moves the handle and marks the bar as seeking, but the request has to wait for the
    // release.
    QTest::mousePress(&seek, Qt::LeftButton, {}, groove_point(seek, 0.75));
    EXPECT_TRUE(bar->is_seeking());
    EXPECT_EQ(seeks.count(), 0);
    // Position reports do not move the held handle.
    const int held = seek.value();
    emit engine->positionChanged(1'000);
    EXPECT_EQ(seek.value(), held);
    QTest::mouseRelease(&seek, Qt::LeftButton, {}, groove_point(seek, 0.75));
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.at(0).at(0).toLongLong(), held);
    // 0.75 of 180'000 ms is 135'000 ms. The 6'000 ms allowed are one thirtieth of the track,
    // enough for the groove's margins that groove_point() ignores.
    EXPECT_NEAR(held, 135'000, 6'000);
    EXPECT_FALSE(bar->is_seeking());

    // With the seek over, position reports move the handle again. This one keeps it at the place
    // where the drag is about to begin.
    emit engine->positionChanged(held);
    drag(seek, groove_point(seek, 0.75), groove_point(seek, 0.25));
    // The drag contains five moves but adds a single request, at its end point: 0.25 of 180'000 ms
    // is 45'000 ms.
    ASSERT_EQ(seeks.count(), 2);
    EXPECT_NEAR(seeks.at(1).at(0).toLongLong(), 45'000, 6'000);

    // The request reaches the engine through the controller.
    deliver();
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PlayerBarTest, TrackLinesArtTechnicalInfoAndTheStarFollowThePlayingTrack)
{
    const QString path = tone(QStringLiteral("song.wav"), 440, 3.0);
    const qint64 id = add_track(path);
    // Marked before playback starts, so the star has to come from the database when the track is
    // announced.
    database::set_favourite(id, true);
    emit controller->playQueueRequested(entries({id}), 0);
    // The request is queued and the file is opened by the engine, so the title arrives later and
    // has to be waited for.
    ASSERT_TRUE(wait_until([&] { return bar->title_label()->text() == QStringLiteral("song"); }));
    EXPECT_EQ(bar->artist_label()->text(), QStringLiteral("Artist"));
    EXPECT_EQ(bar->album_label()->text(), QStringLiteral("Album"));
    // Only the format at the start is compared; the rest of the line describes the generated file.
    EXPECT_TRUE(bar->tech_label()->text().startsWith(QStringLiteral("WAV · ")))
        << bar->tech_label()->text().toStdString();
    EXPECT_EQ(bar->star_label()->text(), PlayerBar::STAR_ON);
    ASSERT_TRUE(wait_for_state(PlaybackState::Playing));
    EXPECT_EQ(bar->play_button()->kind(), IconButton::Kind::Pause);
    EXPECT_EQ(bar->play_button()->toolTip(), QStringLiteral("Pause"));

    QSignalSpy toggled(bar.get(), &PlayerBar::favouriteToggled);
    QTest::mousePress(bar->star_label(), Qt::LeftButton);
    // One press has to do three things: emit the signal once, write the mark to the database and
    // redraw the star.
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_FALSE(database::get_favourite(id));
    EXPECT_EQ(bar->star_label()->text(), PlayerBar::STAR_OFF);

    emit controller->stopRequested();
    // Carries out the queued stop before the empty track is announced, so the lines are cleared
    // with the playback already told to end.
    deliver();
    emit engine->trackChanged(std::nullopt);
    EXPECT_EQ(bar->title_label()->text(), QStringLiteral("Nothing playing"));
    EXPECT_EQ(bar->artist_label()->text(), QString());
    EXPECT_EQ(bar->tech_label()->text(), QString());
    EXPECT_TRUE(bar->spectrum()->bars().isEmpty());
    EXPECT_TRUE(bar->art_label()->pixmap().isNull());
    // With nothing current the star does nothing.
    QTest::mousePress(bar->star_label(), Qt::LeftButton);
    EXPECT_EQ(toggled.count(), 1);
}

TEST_F(PlayerBarTest, TheSeekBarAndTimesResetWhenTheQueueEnds)
{
    const qint64 id = add_track(tone(QStringLiteral("short.wav"), 440, 0.6));
    emit controller->playQueueRequested(entries({id}), 0);
    // Both waits see values above 0 first, so the zeros at the end prove a reset and not just the
    // initial state. The tone of 0.6 s is long enough to report a position and short enough to run
    // out by itself.
    ASSERT_TRUE(wait_until([&] { return bar->seek_bar()->maximum() > 0; }));
    ASSERT_TRUE(wait_until([&] { return bar->seek_bar()->value() > 0; }));
    ASSERT_TRUE(wait_until(
        [&] { return bar->title_label()->text() == QStringLiteral("Nothing playing"); }));
    deliver();
    EXPECT_EQ(bar->seek_bar()->maximum(), 0);
    EXPECT_EQ(bar->seek_bar()->value(), 0);
    EXPECT_EQ(bar->elapsed_label()->text(), QStringLiteral("0:00"));
    EXPECT_EQ(bar->right_time_label()->text(), QStringLiteral("0:00"));
}

TEST_F(PlayerBarTest, TitleFallsBackToTheFileNameAndArtIsScaledIntoItsFrame)
{
    const QString dir = media.path();
    // The cover lies next to the audio file. At 300 by 150 it is twice as wide as high, so keeping
    // its shape inside the 76 px frame gives 76 by 38.
    QImage cover(300, 150, QImage::Format_RGB32);
    cover.fill(Qt::red);
    ASSERT_TRUE(cover.save(dir + QStringLiteral("/cover.jpg")));
    TrackDetails track;
    track.id = 4;
    // The title is left empty, so the file name stands in for it, extension included.
    track.filename = QStringLiteral("04 untitled.wav");
    track.filepath = tone(QStringLiteral("04 untitled.wav"), 330, 0.5);
    emit engine->trackChanged(track);
    EXPECT_EQ(bar->title_label()->text(), QStringLiteral("04 untitled.wav"));
    EXPECT_EQ(bar->artist_label()->text(), QString());
    ASSERT_FALSE(bar->art_label()->pixmap().isNull());
    EXPECT_EQ(bar->art_label()->pixmap().size(), QSize(76, 38));
}

TEST_F(PlayerBarTest, ARemoteStarChangesOnlyThatPeersRemoteFavourites)
{
    const QString peer = QStringLiteral("peer-a");
    const QString other = QStringLiteral("peer-b");
    // The peer's track gets the same id as this local one. If the bar mixed up the two kinds of
    // favourites, the local mark or the other peer's would change as well.
    const qint64 id = add_track(tone(QStringLiteral("local.wav"), 440, 0.3));
    emit engine->trackChanged(remote_track(peer, id));
    EXPECT_EQ(bar->tech_label()->text(), QString());
    EXPECT_EQ(bar->star_label()->text(), PlayerBar::STAR_OFF);

    QTest::mousePress(bar->star_label(), Qt::LeftButton);
    EXPECT_TRUE(database::get_remote_favourite(peer, id));
    EXPECT_FALSE(database::get_remote_favourite(other, id));
    EXPECT_FALSE(database::get_favourite(id));
    EXPECT_EQ(bar->star_label()->text(), PlayerBar::STAR_ON);
    QTest::mousePress(bar->star_label(), Qt::LeftButton);
    EXPECT_FALSE(database::get_remote_favourite(peer, id));
}

TEST_F(PlayerBarTest, TheStarFollowsAMarkChangedElsewhere)
{
    const qint64 id = add_track(tone(QStringLiteral("marked.wav"), 440, 0.3));
    const qint64 other = add_track(tone(QStringLiteral("other.wav"), 440, 0.3));
    TrackDetails track;
    track.id = id;
    track.filepath = media.path() + QStringLiteral("/marked.wav");
    emit engine->trackChanged(track);
    EXPECT_EQ(bar->star_label()->text(), PlayerBar::STAR_OFF);

    // Writes to the database behind the bar's back; the bar is told to read the mark again by
    // refresh_favourite().
    database::set_favourite(id, true);
    bar->refresh_favourite();
    EXPECT_EQ(bar->star_label()->text(), PlayerBar::STAR_ON);
    database::set_favourite(other, false);
    bar->refresh_favourite();
    EXPECT_EQ(bar->star_label()->text(), PlayerBar::STAR_ON) << "another track's mark";

    // A peer's track reads this device's marks for that peer.
    const QString peer = QStringLiteral("peer-a");
    // Same id as the local favourite, yet the star goes off, because a remote track is looked up
    // by peer and id together.
    emit engine->trackChanged(remote_track(peer, id));
    EXPECT_EQ(bar->star_label()->text(), PlayerBar::STAR_OFF);
    database::set_remote_favourite(peer, id, true);
    bar->refresh_favourite();
    EXPECT_EQ(bar->star_label()->text(), PlayerBar::STAR_ON);
}

TEST_F(PlayerBarTest, RemoteTechnicalInfoWaitsForItsOwnDownload)
{
    const QString path = tone(QStringLiteral("arrived.wav"), 440, 0.3);
    // The path is already set here, but for a remote track that is not enough: the line stays
    // empty until the download is reported.
    emit engine->trackChanged(remote_track(QStringLiteral("peer"), 12, path));
    EXPECT_EQ(bar->tech_label()->text(), QString());
    // First the right peer with a wrong id, then the right id with a wrong peer. Both have to
    // match the current track before its file is read.
    bar->refresh_tech_info(QStringLiteral("peer"), 13);
    bar->refresh_tech_info(QStringLiteral("other"), 12);
    EXPECT_EQ(bar->tech_label()->text(), QString());
    bar->refresh_tech_info(QStringLiteral("peer"), 12);
    EXPECT_TRUE(bar->tech_label()->text().startsWith(QStringLiteral("WAV")));
}

TEST_F(PlayerBarTest, AnErrorShowsItsFirstSixtyCharacters)
{
    // 59 letters plus "XYZ" make 62, so a cut at 60 keeps the X and drops YZ; a cut one place off
    // would show.
    const QString message = QString(59, QLatin1Char('e')) + QStringLiteral("XYZ");
    emit engine->errorOccurred(message);
    EXPECT_EQ(bar->title_label()->text(), QStringLiteral("Playback error"));
    EXPECT_EQ(bar->artist_label()->text(), message.left(60));
    EXPECT_EQ(bar->artist_label()->text().size(), 60);
    EXPECT_EQ(bar->album_label()->text(), QString());
}

TEST_F(PlayerBarTest, RepeatCyclesWithTooltipsAndCheckState)
{
    IconButton& repeat = *bar->repeat_button();
    QSignalSpy requests(controller.get(), &AudioEngineController::setRepeatModeRequested);
    // Starting from Off, each click goes one row down and the third returns to Off. All and One
    // both show the button as checked and differ by glyph and tooltip.
    const std::vector<std::tuple<RepeatMode, IconButton::Kind, QString, bool>> cycle = {
        {RepeatMode::All, IconButton::Kind::Repeat, "Repeat: all", true},
        {RepeatMode::One, IconButton::Kind::RepeatOne, "Repeat: one track", true},
        {RepeatMode::Off, IconButton::Kind::Repeat, "Repeat: off", false},
    };
    for (const auto& [mode, kind, tip, checked] : cycle) {
        repeat.click();
        EXPECT_EQ(requests.last().at(0).value<RepeatMode>(), mode);
        // Glyph, tooltip and check state change with the click itself. The engine follows only
        // after deliver() has run the queued request.
        EXPECT_EQ(repeat.kind(), kind);
        EXPECT_EQ(repeat.toolTip(), tip);
        EXPECT_EQ(repeat.isChecked(), checked);
        deliver();
        EXPECT_EQ(engine->get_repeat_mode(), mode);
    }
    // Two quick clicks before the engine has answered still step twice.
    repeat.click();
    repeat.click();
    deliver();
    EXPECT_EQ(engine->get_repeat_mode(), RepeatMode::One);
}

TEST_F(PlayerBarTest, ShuffleAndRepeatFollowTheEngineOnQueueChanges)
{
    QSignalSpy shuffles(controller.get(), &AudioEngineController::setShuffleRequested);
    bar->shuffle_button()->click();
    ASSERT_EQ(shuffles.count(), 1);
    EXPECT_TRUE(shuffles.at(0).at(0).toBool());
    deliver();
    EXPECT_TRUE(engine->is_shuffle());

    // A repeat change alone reports nothing; the next queue change brings it.
    engine->set_repeat_mode(RepeatMode::One);
    EXPECT_EQ(bar->repeat_button()->kind(), IconButton::Kind::Repeat);
    // The bar reads repeat and shuffle from the engine on a queue change, so a mode set on the
    // engine directly shows up with the new queue.
    engine->set_queue(entries({add_track(tone(QStringLiteral("q.wav"), 440, 0.3))}));
    EXPECT_EQ(bar->repeat_button()->kind(), IconButton::Kind::RepeatOne);
    EXPECT_TRUE(bar->repeat_button()->isChecked());
    EXPECT_EQ(bar->repeat_button()->toolTip(), QStringLiteral("Repeat: one track"));
    // Unlike the repeat mode, a shuffle change is reported at once, without a new queue.
    engine->set_shuffle(false);
    EXPECT_FALSE(bar->shuffle_button()->isChecked());
}

TEST_F(PlayerBarTest, VolumeAndMute)
{
    QSignalSpy volumes(controller.get(), &AudioEngineController::setVolumeRequested);
    QSignalSpy mutes(controller.get(), &AudioEngineController::setMutedRequested);
    EXPECT_EQ(bar->volume_slider()->value(), 80);
    EXPECT_EQ(volumes.count(), 0);

    bar->volume_slider()->setValue(0);
    // The slider's whole numbers are sent as fractions, 35 as 0.35. At 0 the button shows the mute
    // glyph although nothing has been muted.
    ASSERT_EQ(volumes.count(), 1);
    EXPECT_DOUBLE_EQ(volumes.at(0).at(0).toDouble(), 0.0);
    EXPECT_EQ(bar->mute_button()->kind(), IconButton::Kind::Mute);
    bar->volume_slider()->setValue(35);
    EXPECT_DOUBLE_EQ(volumes.last().at(0).toDouble(), 0.35);
    EXPECT_EQ(bar->mute_button()->kind(), IconButton::Kind::Volume);
    deliver();

    bar->mute_button()->click();
    // The only mute request so far, so moving the slider to 0 and back sent none: volume and mute
    // are separate settings.
    ASSERT_EQ(mutes.count(), 1);
    EXPECT_TRUE(mutes.at(0).at(0).toBool());
    EXPECT_EQ(bar->mute_button()->kind(), IconButton::Kind::Mute);
    // Muting leaves the slider where it is, so the chosen volume is still there afterwards.
    EXPECT_EQ(bar->volume_slider()->value(), 35);
    deliver();
    EXPECT_TRUE(engine->is_muted());
    bar->mute_button()->click();
    EXPECT_FALSE(mutes.last().at(0).toBool());
    EXPECT_EQ(bar->mute_button()->kind(), IconButton::Kind::Volume);
}

// Below 1000 Hz the frequency is a whole number of Hz, from 1000 on it is in kHz with one decimal,
// so 3500 reads 3.5 kHz. The sign is always written, also for 0.
TEST(PlayerBarEq, BandTooltipsNameTheFrequencyAndTheSignedGain)
{
    EXPECT_EQ(PlayerBar::eq_band_tool_tip(60, 0), QStringLiteral("60 Hz: +0 dB"));
    EXPECT_EQ(PlayerBar::eq_band_tool_tip(3500, -2), QStringLiteral("3.5 kHz: -2 dB"));
    EXPECT_EQ(PlayerBar::eq_band_tool_tip(1000, 3), QStringLiteral("1.0 kHz: +3 dB"));
    EXPECT_EQ(PlayerBar::eq_band_tool_tip(12000, 5), QStringLiteral("12.0 kHz: +5 dB"));
    EXPECT_EQ(PlayerBar::eq_band_tool_tip(170, -5), QStringLiteral("170 Hz: -5 dB"));
}

TEST_F(PlayerBarTest, ASavedGainOfSevenShowsFiveAndIsWrittenBackOnce)
{
    // The bar goes before the engine is replaced, since it was given a pointer to the old one. The
    // gains are saved before the new engine and bar are built, so that these start from them.
    bar.reset();
    database::set_setting(QStringLiteral("eq_gains"), QStringLiteral("7,-2.9,0,3,-9,0"));
    engine = make_engine();
    controller = std::make_unique<AudioEngineController>(engine.get());
    // The spy is set up before the bar exists, because the correction is sent while the bar is
    // being constructed.
    QSignalSpy gains(controller.get(), &AudioEngineController::setEqGainsRequested);
    bar = std::make_unique<PlayerBar>(engine.get(), controller.get());

    QList<int> shown;
    for (const QSlider* slider : bar->eq_sliders())
        shown << slider->value();
    // 7 and -9 are limited to 5 and -5, -2.9 loses its fraction towards zero and becomes -2, and
    // the seventh gain, absent from the saved text, is 0.
    EXPECT_EQ(shown, (QList<int>{5, -2, 0, 3, -5, 0, 0}));
    EXPECT_EQ(bar->eq_sliders()[0]->toolTip(), QStringLiteral("60 Hz: +5 dB"));
    EXPECT_EQ(bar->eq_sliders()[4]->toolTip(), QStringLiteral("3.5 kHz: -5 dB"));
    // Three gains had to change, but they are sent together in a single request.
    ASSERT_EQ(gains.count(), 1);
    deliver();
    // The engine stores it off the audio thread.
    EXPECT_TRUE(wait_until([] {
        return database::get_setting(QStringLiteral("eq_gains")).toString() ==
               QStringLiteral("5,-2,0,3,-5,0,0");
    }));

    // Gains within range are not written back at start.
    bar.reset();
    // The engine is kept and the corrected gains are saved by now, so this start finds nothing to
    // change and must stay silent.
    controller = std::make_unique<AudioEngineController>(engine.get());
    QSignalSpy quiet(controller.get(), &AudioEngineController::setEqGainsRequested);
    bar = std::make_unique<PlayerBar>(engine.get(), controller.get());
    EXPECT_EQ(quiet.count(), 0);
}

TEST_F(PlayerBarTest, MovingABandSendsAllSevenGainsAndRefreshesItsTooltip)
{
    QSignalSpy gains(controller.get(), &AudioEngineController::setEqGainsRequested);
    // Index 3 is the 1 kHz band. The request carries the whole set and not just the moved band, so
    // the other six have to be sent with their current values.
    bar->eq_sliders()[3]->setValue(3);
    ASSERT_EQ(gains.count(), 1);
    EXPECT_EQ(gains.at(0).at(0).value<QList<double>>(), (QList<double>{0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(bar->eq_sliders()[3]->toolTip(), QStringLiteral("1.0 kHz: +3 dB"));
}

TEST_F(PlayerBarTest, PresetsOpenBelowTheButtonAndApplyClampedGainsOnce)
{
    QToolButton& button = *bar->eq_preset_button();
    // The click has to return with the menu still open, because the lines below inspect and
    // trigger it from the same thread.
    button.click();
    QMenu& menu = *bar->eq_preset_menu();
    EXPECT_TRUE(menu.isVisible());
    QStringList names;
    for (const QAction* action : menu.actions())
        names << action->text();
    EXPECT_EQ(names, (QStringList{"Flat", "Rock", "Pop", "Jazz", "Bass Boost"}));
    EXPECT_EQ(menu.pos(), button.mapToGlobal(button.rect().bottomLeft()));
    menu.hide();

    QSignalSpy gains(controller.get(), &AudioEngineController::setEqGainsRequested);
    // The last entry is Bass Boost. It moves several sliders, yet only one request may go out, not
    // one for each slider that changes.
    menu.actions().last()->trigger();
    ASSERT_EQ(gains.count(), 1);
    EXPECT_EQ(gains.at(0).at(0).value<QList<double>>(), (QList<double>{5, 5, 3, 0, 0, 0, 0}));
    QList<int> shown;
    for (const QSlider* slider : bar->eq_sliders())
        shown << slider->value();
    EXPECT_EQ(shown, (QList<int>{5, 5, 3, 0, 0, 0, 0}));
    EXPECT_EQ(bar->eq_sliders()[1]->toolTip(), QStringLiteral("170 Hz: +5 dB"));
}

TEST_F(PlayerBarTest, AStopRightAfterFailuresKeepsTheReasonInsteadOfNothingPlaying)
{
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i)
        ids << add_track(media.filePath(QStringLiteral("gone%1.wav").arg(i)));
    // The three files were never created, so each track fails to open and the queue ends without a
    // sound.
    emit controller->playQueueRequested(entries(ids), 0);
    ASSERT_TRUE(wait_for_queue_end());
    deliver();
    // The end of the queue leaves nothing playing, but the error must stay in the title so that
    // the reason can still be read. The artist line shows 60 characters of it and the tooltip the
    // whole message.
    EXPECT_EQ(bar->title_label()->text(), QStringLiteral("Playback error"));
    EXPECT_EQ(bar->artist_label()->text(), MULTIPLE_FAILURES_MESSAGE.left(60));
    EXPECT_EQ(bar->artist_label()->toolTip(), MULTIPLE_FAILURES_MESSAGE);

    // A track that plays replaces the error at once.
    emit engine->trackChanged(remote_track(QStringLiteral("peer"), 1));
    EXPECT_EQ(bar->title_label()->text(), QStringLiteral("Remote song"));
    EXPECT_EQ(bar->artist_label()->toolTip(), QString());
    // The track in between has cleared the error, so an empty track now shows the usual text
    // again.
    emit engine->trackChanged(std::nullopt);
    EXPECT_EQ(bar->title_label()->text(), QStringLiteral("Nothing playing"));
}
