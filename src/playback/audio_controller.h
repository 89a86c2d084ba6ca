// The only way window code changes the engine: a GUI-thread object whose request signals are
// connected, queued, to the engine's operations on the audio thread. Requests run in the order
// they were emitted, each to completion before the next. Window code reads the engine through
// its signals and its thread-safe getters, never through this object.
#pragma once

#include "playback/audio_engine.h"
#include "playback/playback_modes.h"

#include <QObject>

class QThread;

class AudioEngineController : public QObject {
    Q_OBJECT

public:
    explicit AudioEngineController(AudioEngine* engine);

    AudioEngine* engine() const { return _engine; }

signals:
    void playQueueRequested(const QList<QueueEntry>& entries, int start);
    void playRemoteQueueRequested(const QList<QueueEntry>& entries, int start,
                                  const RemoteDetailsMap& remote_details);
    void playRemoteRequested(const TrackDetails& details, const ByteReaderPtr& source);
    void toggleRequested();
    void playRequested();
    void pauseRequested();
    void stopRequested();
    void nextRequested();
    void previousRequested();
    void seekRequested(qint64 ms);
    void setVolumeRequested(double volume);
    void setMutedRequested(bool muted);
    void setShuffleRequested(bool on);
    void setRepeatModeRequested(RepeatMode mode);
    void setEqGainsRequested(const QList<double>& gains_db);
    void setSpectrumVisibleRequested(bool visible);
    void jumpToRequested(int position);
    void removeFromQueueRequested(int position);
    // `order` was worked out from `basis`; see AudioEngine::rearrange_queue.
    void rearrangeQueueRequested(const QList<QueueEntry>& basis, const QList<int>& order);
    // Before `row`, or after the current entry for PlayQueue::AFTER_CURRENT.
    void insertIntoQueueRequested(const QList<QueueEntry>& entries, int row,
                                  const RemoteDetailsMap& remote_details);
    void restoreStateRequested();
    void closeOutputDeviceRequested();
    void setQueueRequested(const QList<QueueEntry>& entries, int start,
                           const RemoteDetailsMap& remote_details);
    void appendToQueueRequested(const QList<QueueEntry>& entries);
    // The library was edited: the engine reads the details it holds again.
    void refreshDetailsRequested();
    // The ReplayGain or output device settings were changed.
    void applyOutputSettingsRequested();

private:
    AudioEngine* _engine;
};

namespace audio_controller {

inline const QString AUDIO_THREAD_NAME = QStringLiteral("AudioThread");

// Names `thread` "AudioThread", has it raise its own priority as it starts, constructs the engine
// here (it reads its settings on this thread), moves it to `thread` and starts the thread. The
// engine has no parent; end_audio_thread deletes it.
AudioEngine* start_audio_thread(QThread& thread);

// The engine's part of quitting: closes the output device, deletes the engine on its own thread
// and then ends the thread's event loop, each queued behind the requests already sent, and waits
// at most `wait_ms` for the thread. Returns whether the thread ended in time. The controller's
// engine is gone afterwards.
bool end_audio_thread(AudioEngineController& controller, QThread& thread, int wait_ms);

} // namespace audio_controller
