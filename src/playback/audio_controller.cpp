/*
 * Carries requests from the GUI thread to the engine and manages the start and end of the thread
 * the engine lives on. Each request signal is tied to an engine operation by a queued connection,
 * so emitting returns at once and the operation runs later in the engine's event loop.
 * start_audio_thread makes the engine that a controller is then built on; end_audio_thread takes
 * both the controller and the thread, and after it the controller must not be used to reach the
 * engine.
 */
#include "playback/audio_controller.h"

#include "playback/audio_priority.h"

#include <QThread>

AudioEngineController::AudioEngineController(AudioEngine* engine)
    : _engine(engine)
{
    // Queued connections copy their arguments into an event, so Qt has to know these types before
    // the first request is emitted.
    audio_engine::register_meta_types();
    constexpr auto queued = Qt::QueuedConnection;
    // A pointer to play_queue would not carry its default third argument, and this signal has only
    // two, so a lambda makes the call with no remote details. With the engine as context object it
    // still runs on the engine's thread.
    connect(
        this, &AudioEngineController::playQueueRequested, engine,
        [engine](const QList<QueueEntry>& entries, int start) {
            engine->play_queue(entries, start);
        },
        queued);
    connect(this, &AudioEngineController::playRemoteQueueRequested, engine,
            &AudioEngine::play_queue, queued);
    connect(this, &AudioEngineController::playRemoteRequested, engine,
            &AudioEngine::play_remote_file, queued);
    connect(this, &AudioEngineController::toggleRequested, engine, &AudioEngine::toggle_play_pause,
            queued);
    connect(this, &AudioEngineController::playRequested, engine, &AudioEngine::play, queued);
    connect(this, &AudioEngineController::pauseRequested, engine, &AudioEngine::pause, queued);
    connect(this, &AudioEngineController::stopRequested, engine, &AudioEngine::stop, queued);
    connect(this, &AudioEngineController::nextRequested, engine, &AudioEngine::next, queued);
    connect(this, &AudioEngineController::previousRequested, engine, &AudioEngine::previous,
            queued);
    connect(this, &AudioEngineController::seekRequested, engine, &AudioEngine::seek, queued);
    connect(this, &AudioEngineController::setVolumeRequested, engine, &AudioEngine::set_volume,
            queued);
    connect(this, &AudioEngineController::setMutedRequested, engine, &AudioEngine::set_muted,
            queued);
    connect(this, &AudioEngineController::setShuffleRequested, engine, &AudioEngine::set_shuffle,
            queued);
    connect(this, &AudioEngineController::setRepeatModeRequested, engine,
            &AudioEngine::set_repeat_mode, queued);
    connect(this, &AudioEngineController::setEqGainsRequested, engine, &AudioEngine::set_eq_gains,
            queued);
    connect(this, &AudioEngineController::setSpectrumVisibleRequested, engine,
            &AudioEngine::set_spectrum_visible, queued);
    connect(this, &AudioEngineController::jumpToRequested, engine, &AudioEngine::jump_to, queued);
    connect(this, &AudioEngineController::removeFromQueueRequested, engine,
            &AudioEngine::remove_from_queue, queued);
    connect(this, &AudioEngineController::rearrangeQueueRequested, engine,
            &AudioEngine::rearrange_queue, queued);
    connect(this, &AudioEngineController::insertIntoQueueRequested, engine,
            &AudioEngine::insert_into_queue, queued);
    connect(this, &AudioEngineController::restoreStateRequested, engine,
            &AudioEngine::restore_state, queued);
    connect(this, &AudioEngineController::refreshDetailsRequested, engine,
            &AudioEngine::refresh_details, queued);
    connect(this, &AudioEngineController::applyOutputSettingsRequested, engine,
            &AudioEngine::apply_output_settings, queued);
    connect(this, &AudioEngineController::closeOutputDeviceRequested, engine,
            &AudioEngine::close_output_device, queued);
    connect(this, &AudioEngineController::setQueueRequested, engine, &AudioEngine::set_queue,
            queued);
    connect(this, &AudioEngineController::appendToQueueRequested, engine,
            &AudioEngine::append_to_queue, queued);
}

namespace audio_controller {

AudioEngine* start_audio_thread(QThread& thread)
{
    thread.setObjectName(AUDIO_THREAD_NAME);
    // Connected without a context object, so it runs on the audio thread itself as it starts.
    QObject::connect(&thread, &QThread::started, [] { audio_priority::boost_current_thread(); });
    // Made without a parent, because moveToThread refuses an object that has one. The move comes
    // before the start and while this thread still owns the engine, since an object can only be
    // pushed away from the thread it lives in.
    auto* engine = new AudioEngine;
    engine->moveToThread(&thread);
    thread.start();
    return engine;
}

bool end_audio_thread(AudioEngineController& controller, QThread& thread, int wait_ms)
{
    // Queued like any other request, so it runs after those already emitted and before the
    // deletion posted below.
    emit controller.closeOutputDeviceRequested();
    AudioEngine* engine = controller.engine();
    // Quitting only once the engine is gone keeps the loop running for the close and deletion
    // that are queued before it; QThread::quit is safe to call from the audio thread.
    QObject::connect(engine, &QObject::destroyed, &thread, &QThread::quit, Qt::DirectConnection);
    // The destroyed signal comes from QObject's destructor, after ~AudioEngine has stopped its
    // timers and workers and closed the stream, so the loop is told to quit only when that work is
    // complete.
    QMetaObject::invokeMethod(engine, &QObject::deleteLater, Qt::QueuedConnection);
    // False means the time ran out with the thread still running; the QThread object must not be
    // destroyed in that state.
    return thread.wait(wait_ms);
}

} // namespace audio_controller
