// The rig of the engine tests: a real AudioEngine on the test's thread, a real store in a
// temporary data folder, the ALSA capture sink as the output device and fixture files made with
// the ffmpeg CLI. It records every engine signal so that tests can wait for and assert on them.
#pragma once

#include "library/store/database.h"
#include "playback/audio_engine.h"
#include "support/alsa_capture_sink.h"
#include "support/audio_fixtures.h"
#include "support/qt_printers.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

class EngineTest : public ::testing::Test {
protected:
    static constexpr int WAIT_MS = 30000;
    static constexpr int RATE = 44100;

    void SetUp() override
    {
        database::initialize();
        engine = make_engine();
    }

    void TearDown() override { engine.reset(); }

    // A new engine over the same store, its signals recorded into this fixture.
    std::unique_ptr<AudioEngine> make_engine()
    {
        auto made = std::make_unique<AudioEngine>();
        AudioEngine* e = made.get();
        QObject::connect(e, &AudioEngine::errorOccurred, e,
                         [this](const QString& m) { errors.append(m); });
        QObject::connect(e, &AudioEngine::stateChanged, e,
                         [this](PlaybackState s) { states.append(s); });
        QObject::connect(e, &AudioEngine::trackChanged, e,
                         [this](const OptionalTrackDetails& d) { tracks.append(d); });
        QObject::connect(e, &AudioEngine::positionChanged, e,
                         [this](qint64 ms) { positions.append(ms); });
        QObject::connect(e, &AudioEngine::durationChanged, e,
                         [this](qint64 ms) { durations.append(ms); });
        QObject::connect(e, &AudioEngine::queueChanged, e, [this] { ++queue_changes; });
        QObject::connect(e, &AudioEngine::spectrumUpdated, e,
                         [this](const QList<float>& bars) { spectra.append(bars); });
        QObject::connect(e, &AudioEngine::remoteTrackNeeded, e,
                         [this](const QString& peer, qint64 id) {
                             remote_requests.append({peer, id});
                         });
        return made;
    }

    // Adds a file to the library and returns its track id.
    qint64 add_track(const QString& path)
    {
        const QString name = QFileInfo(path).completeBaseName();
        database::insert_tracks(
            {scanned_track(path, QStringLiteral("Artist"), QStringLiteral("Album"), name)});
        return query_value(QStringLiteral("SELECT id FROM tracks WHERE filepath = ?"), {path})
            .toLongLong();
    }

    QString tone(const QString& name, double frequency, double seconds, double amplitude = 0.5)
    {
        return audio_fixtures::make_tone(media.path(), name, frequency, seconds, amplitude);
    }
    QString noise(const QString& name, double seconds)
    {
        return audio_fixtures::make_noise(media.path(), name, seconds);
    }

    template <typename Condition> static bool wait_until(Condition condition)
    {
        return ::wait_until(condition, WAIT_MS);
    }
    bool wait_for_state(PlaybackState state)
    {
        return wait_until([&] { return !states.isEmpty() && states.last() == state; });
    }
    // A queue has run out: nothing is current any more and the engine is stopped.
    bool wait_for_queue_end()
    {
        return wait_until([&] {
            return !tracks.isEmpty() && !tracks.last().has_value() && !states.isEmpty() &&
                   states.last() == PlaybackState::Stopped;
        });
    }

    qint64 play_count(qint64 id)
    {
        return query_value(QStringLiteral("SELECT play_count FROM tracks WHERE id = ?"), {id})
            .toLongLong();
    }
    qint64 skip_count(qint64 id)
    {
        return query_value(QStringLiteral("SELECT skip_count FROM tracks WHERE id = ?"), {id})
            .toLongLong();
    }

    // What reached the device; closing the stream makes ALSA write its last period.
    std::vector<float> captured()
    {
        engine->close_output_device();
        return sink.samples();
    }

    // `stereo` without the runs of at least `min_frames` silent frames that the engine writes
    // to keep the device running while paused or prebuffering. Noise fixtures never hold such a
    // run of their own.
    static std::vector<float> without_silent_runs(const std::vector<float>& stereo,
                                                  size_t min_frames = 64)
    {
        std::vector<float> kept;
        kept.reserve(stereo.size());
        size_t frame = 0;
        const size_t frames = stereo.size() / 2;
        while (frame < frames) {
            size_t end = frame;
            while (end < frames && stereo[2 * end] == 0.0f && stereo[2 * end + 1] == 0.0f)
                ++end;
            if (end - frame < min_frames)
                kept.insert(kept.end(), stereo.begin() + std::ptrdiff_t(2 * frame),
                            stereo.begin() + std::ptrdiff_t(2 * end));
            if (end < frames)
                kept.insert(kept.end(), {stereo[2 * end], stereo[2 * end + 1]});
            frame = end + 1;
        }
        return kept;
    }

    static QList<QueueEntry> entries(const QList<qint64>& ids)
    {
        return queue_entry::from_track_ids(ids);
    }

    TempDataDir data;
    AlsaCaptureSink sink;
    QTemporaryDir media;
    std::unique_ptr<AudioEngine> engine;

    QStringList errors;
    QList<PlaybackState> states;
    QList<OptionalTrackDetails> tracks;
    QList<qint64> positions;
    QList<qint64> durations;
    int queue_changes = 0;
    QList<QList<float>> spectra;
    QList<QPair<QString, qint64>> remote_requests;
};
