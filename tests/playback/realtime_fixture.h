// The rig of the timing tests: the engine on its own audio thread, reached through the
// controller as the window reaches it, playing into the real-time sink, with a real store in a
// temporary data folder and tone files made with the ffmpeg CLI. Every engine signal is recorded
// with the moment it arrived on the sink's clock, so that a request, the engine's answer and
// what was heard can be set side by side.
#pragma once

#include "core/settings.h"
#include "library/store/database.h"
#include "playback/audio_controller.h"
#include "playback/audio_engine.h"
#include "support/audio_fixtures.h"
#include "support/pulse_sink.h"
#include "support/qt_printers.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

template <typename T> struct Timed {
    double at_ms;
    T value;
};

class RealTimeEngineTest : public ::testing::Test {
protected:
    static constexpr int RATE = PulseSink::RATE;
    static constexpr int WAIT_MS = 30000;
    static constexpr int SHUTDOWN_MS = 3000;

    explicit RealTimeEngineTest(SinkLatency latency = SinkLatency::Player)
        : sink(latency)
    {}

    void SetUp() override
    {
        database::initialize();
        before_engine();
        engine = audio_controller::start_audio_thread(audio_thread);
        controller = std::make_unique<AudioEngineController>(engine);
        const auto at = [this] { return sink.now_ms(); };
        QObject::connect(engine, &AudioEngine::stateChanged, &receiver, [=, this](PlaybackState s) {
            states.append({at(), s});
        });
        QObject::connect(engine, &AudioEngine::trackChanged, &receiver,
                         [=, this](const OptionalTrackDetails& d) {
                             tracks.append({at(), d});
                         });
        QObject::connect(engine, &AudioEngine::positionChanged, &receiver, [=, this](qint64 ms) {
            positions.append({at(), ms});
        });
        QObject::connect(engine, &AudioEngine::errorOccurred, &receiver,
                         [=, this](const QString& m) {
                             errors.append({at(), m});
                         });
        QObject::connect(engine, &AudioEngine::statusMessage, &receiver,
                         [=, this](const QString& m) {
                             notices.append({at(), m});
                         });
    }

    void TearDown() override
    {
        if (audio_thread.isRunning())
            audio_controller::end_audio_thread(*controller, audio_thread, SHUTDOWN_MS);
    }

    // Settings the engine must find when it is made.
    virtual void before_engine() {}

    qint64 add_track(const QString& path)
    {
        database::insert_tracks(
            {scanned_track(path, QStringLiteral("Artist"), QStringLiteral("Album"),
                           QFileInfo(path).completeBaseName())});
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    }

    // A FLAC file of `seconds` of a stereo tone at half of full scale, at `frequency_hz`; with
    // `change`, the tone goes on from `change->first` seconds at `change->second` Hz.
    QString tone(const QString& name, double seconds, double frequency_hz,
                 std::optional<std::pair<double, double>> change = {})
    {
        constexpr double AMPLITUDE = 0.5;
        const QString wave =
            change ? QStringLiteral("%1*sin(2*PI*if(lt(t\\,%2)\\,%3*t\\,%3*%2+%4*(t-%2)))")
                         .arg(AMPLITUDE)
                         .arg(change->first)
                         .arg(frequency_hz)
                         .arg(change->second)
                   : QStringLiteral("%1*sin(2*PI*%2*t)").arg(AMPLITUDE).arg(frequency_hz);
        const QString path = media.filePath(name);
        audio_fixtures::run_ffmpeg(
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("aevalsrc=%1|%1:c=stereo:s=%2:d=%3").arg(wave).arg(RATE).arg(seconds),
             QStringLiteral("-c:a"), QStringLiteral("flac"), path});
        return path;
    }

    void play(const QList<qint64>& ids, int start = 0)
    {
        emit controller->playQueueRequested(queue_entry::from_track_ids(ids), start);
    }

    template <typename Condition> static bool wait_until(Condition condition, int limit = WAIT_MS)
    {
        return ::wait_until(condition, limit);
    }
    bool wait_for_state(PlaybackState state)
    {
        return wait_until([&] { return !states.isEmpty() && states.last().value == state; });
    }
    bool wait_for_queue_end(int limit = WAIT_MS)
    {
        return wait_until(
            [&] {
                return !tracks.isEmpty() && !tracks.last().value.has_value() && !states.isEmpty() &&
                       states.last().value == PlaybackState::Stopped;
            },
            limit);
    }
    // Waits until `ms` of sound has been heard since `from_ms`.
    bool wait_until_heard(double from_ms, double ms)
    {
        return wait_until([&] { return sink.recording().heard_ms(from_ms, sink.now_ms()) >= ms; });
    }
    // The recording once it reaches `ms` on the sink's clock.
    Recording recording_until(double ms)
    {
        EXPECT_TRUE(wait_until([&] { return sink.recording().duration_ms() >= ms; }));
        return sink.recording();
    }
    void idle(int ms) { QTest::qWait(ms); }

    // Positions the engine reported after `from_ms`.
    QList<qint64> positions_after(double from_ms) const
    {
        QList<qint64> found;
        for (const auto& p : positions)
            if (p.at_ms > from_ms)
                found.append(p.value);
        return found;
    }
    std::optional<qint64> last_position_before(double ms) const
    {
        const auto last = last_timed_position_before(ms);
        return last ? std::optional<qint64>(last->value) : std::nullopt;
    }
    // Where playback was at `ms` while it played on: the last report before it, advanced by the
    // time since that report (reports come a few times a second).
    std::optional<qint64> playing_position_at(double ms) const
    {
        const auto last = last_timed_position_before(ms);
        return last ? std::optional<qint64>(last->value + qint64(ms - last->at_ms)) : std::nullopt;
    }
    std::optional<Timed<qint64>> last_timed_position_before(double ms) const
    {
        std::optional<Timed<qint64>> found;
        for (const auto& p : positions)
            if (p.at_ms <= ms)
                found = p;
        return found;
    }

    std::string error_text() const
    {
        QStringList texts;
        for (const auto& e : errors)
            texts.append(e.value);
        return texts.join(QLatin1Char('\n')).toStdString();
    }

    TempDataDir data;
    PulseSink sink;
    QTemporaryDir media;
    QThread audio_thread;
    AudioEngine* engine = nullptr;
    std::unique_ptr<AudioEngineController> controller;

    QList<Timed<PlaybackState>> states;
    QList<Timed<OptionalTrackDetails>> tracks;
    QList<Timed<qint64>> positions;
    QList<Timed<QString>> errors;
    QList<Timed<QString>> notices;
    // The context of the recording connections, declared last so that it goes first: signals the
    // engine queued before it ended are dropped with it instead of reaching a finished test.
    QObject receiver;
};
