// The status line and what feeds it: statistics under passing messages, errors that stay
// readable whatever follows them, a message's click action, and playback failures reported from
// a real engine after it has moved on.
#include "app/playback_error_reporter.h"
#include "app/status_line.h"
#include "playback/audio_controller.h"
#include "playback/engine_fixture.h"
#include "ui/controls/message_timing.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString STATS = QStringLiteral("Tracks: 1 | Albums: 1");

} // namespace

TEST(StatusLine, AStatisticsRefreshNeverReplacesAMessage)
{
    StatusLine line;
    line.set_permanent_text(STATS);
    line.show_message({.text = QStringLiteral("Scan complete"), .timeout_ms = 300});
    line.set_permanent_text(QStringLiteral("Tracks: 2 | Albums: 1"));
    EXPECT_EQ(line.text(), QStringLiteral("Scan complete"));
    // The refreshed statistics come back when the message ends.
    ASSERT_TRUE(
        wait_until([&] { return line.text() == QStringLiteral("Tracks: 2 | Albums: 1"); }, 3000));
    EXPECT_FALSE(line.is_showing_message());
}

TEST(StatusLine, AnOlderMessagesTimerDoesNotEndANewerMessage)
{
    StatusLine line;
    line.set_permanent_text(STATS);
    line.show_message({.text = QStringLiteral("first"), .timeout_ms = 100});
    line.show_message({.text = QStringLiteral("second"), .timeout_ms = 1000});
    QTest::qWait(300);
    EXPECT_EQ(line.text(), QStringLiteral("second"));
    line.show_message({.text = QStringLiteral("<b>kept</b> as typed")});
    EXPECT_EQ(line.textFormat(), Qt::PlainText);
    EXPECT_EQ(line.text(), QStringLiteral("<b>kept</b> as typed"));
}

TEST(StatusLine, AnErrorStaysReadableWhileLesserMessagesWaitBehindIt)
{
    StatusLine line;
    line.set_permanent_text(STATS);
    QElapsedTimer clock;
    clock.start();
    // Asked for less than the readable time: it stays the readable time all the same.
    line.show_message({.text = QStringLiteral("Playback error: Track not found"),
                       .timeout_ms = 100,
                       .kind = StatusLine::Kind::Error});
    line.show_message({.text = QStringLiteral("Added 1 track(s) to queue"), .timeout_ms = 300});
    line.set_permanent_text(STATS);
    EXPECT_EQ(line.text(), QStringLiteral("Playback error: Track not found"));

    ASSERT_TRUE(wait_until(
        [&] { return line.text() == QStringLiteral("Added 1 track(s) to queue"); }, 15000));
    EXPECT_GE(clock.elapsed(), message_timing::ERROR_READABLE_MS);
    ASSERT_TRUE(wait_until([&] { return line.text() == STATS; }, 3000));

    // A newer error replaces an error at once.
    line.show_message({.text = QStringLiteral("Scan error: one"),
                       .timeout_ms = 100,
                       .kind = StatusLine::Kind::Error});
    line.show_message({.text = QStringLiteral("Scan error: two"),
                       .timeout_ms = 100,
                       .kind = StatusLine::Kind::Error});
    EXPECT_EQ(line.text(), QStringLiteral("Scan error: two"));
}

TEST(StatusLine, AClickEndsTheMessageAndRunsItsAction)
{
    StatusLine line;
    line.set_permanent_text(STATS);
    line.show();
    int opened = 0;
    line.show_message({.text = QStringLiteral("2 file(s) skipped"),
                       .kind = StatusLine::Kind::Error,
                       .on_click = [&] { ++opened; }});
    EXPECT_EQ(line.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&line, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(line.text(), STATS);
    EXPECT_EQ(line.cursor().shape(), Qt::ArrowCursor);

    // With no message up a click does nothing.
    QTest::mouseClick(&line, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    // A message that stays until the next one also ends with a click.
    line.show_message(
        {.text = QStringLiteral("Playback error: gone"), .kind = StatusLine::Kind::Error});
    QTest::mouseClick(&line, Qt::LeftButton);
    EXPECT_EQ(line.text(), STATS);
}

class PlaybackErrorReporterTest : public EngineTest {};

TEST_F(PlaybackErrorReporterTest, EachFailureStaysInTheStatusLineAndTheStopIsNotified)
{
    StatusLine line;
    line.set_permanent_text(STATS);
    QList<QPair<QString, QString>> notified;
    playback_error_reporter::connect_to(*engine, line,
                                        [&](const QString& title, const QString& message) {
                                            notified.append({title, message});
                                        });

    // Three files that have gone: three failures in a row stop playback.
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i)
        ids << add_track(media.filePath(QStringLiteral("gone%1.wav").arg(i)));
    engine->play_queue(entries(ids), 0);
    ASSERT_TRUE(wait_for_queue_end());
    QCoreApplication::processEvents();

    ASSERT_EQ(notified.size(), 1);
    EXPECT_EQ(notified[0].first, QStringLiteral("Playback stopped"));
    EXPECT_EQ(notified[0].second, MULTIPLE_FAILURES_MESSAGE);
    EXPECT_EQ(line.text(), QStringLiteral("Playback error: ") + MULTIPLE_FAILURES_MESSAGE);
    EXPECT_EQ(line.toolTip(), MULTIPLE_FAILURES_MESSAGE);

    // A single failure is not notified.
    notified.clear();
    errors.clear();
    engine->play_queue(entries({ids[0]}), 0);
    ASSERT_TRUE(wait_until([&] { return !errors.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(notified.isEmpty());
    EXPECT_TRUE(line.text().startsWith(QStringLiteral("Playback error: ")));
}
