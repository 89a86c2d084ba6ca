// The playback engine: the thin object on the audio thread that joins its parts. The Transport
// holds the queue and decides what plays, the Decoders run the current track's DecodeWorker (and
// drop the late signals of those given up), the OutputPump feeds the device, and the LookAhead
// decodes the next track of a natural advance so that it follows without a gap. The engine
// carries a load from its first block to its drained end, wires the parts' events together and
// speaks for them in its signals.
//
// The engine lives on the audio thread and every operation below runs there, reached through
// AudioEngineController's queued requests. The GUI thread only connects to its signals and calls
// the getters and save_state, which take the engine state lock just long enough to copy.
#pragma once

#include "core/byte_reader.h"
#include "core/track_details.h"
#include "playback/audio_output.h"
#include "playback/decode_worker.h"
#include "playback/decoders.h"
#include "playback/equalizer.h"
#include "playback/look_ahead.h"
#include "playback/output_pump.h"
#include "playback/playback_modes.h"
#include "playback/replay_gain.h"
#include "playback/spectrum.h"
#include "playback/store_writer.h"
#include "playback/transport.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>

// The wait of a push started by a transport change.
inline constexpr int PUSH_INTERVAL_MS = 20;
inline constexpr int POSITION_INTERVAL_MS = 250;
inline constexpr int SPECTRUM_INTERVAL_MS = 33;

namespace audio_engine {

// Output rate of every decode and of the stream, resolved once per process.
int sample_rate();
// Audio that must be decoded before output of a track starts, in frames.
qint64 prebuffer_frames();
// Makes the types that cross the engine's queued connections known to Qt; idempotent.
void register_meta_types();

} // namespace audio_engine

class AudioEngine : public QObject, private TransportPlayer, private DecoderEvents {
    Q_OBJECT

public:
    // Reads the `volume` and `eq_gains` settings; construct on the GUI thread, then move the
    // engine to the audio thread.
    explicit AudioEngine(QObject* parent = nullptr);
    ~AudioEngine() override;

    // ---- Safe from any thread ----------------------------------------------------------------
    QueueSnapshot get_queue_entries() const { return _transport.entries(); }
    std::optional<TrackDetails> get_cached_details(const QueueEntry& entry) const
    {
        return _transport.cached_details(entry);
    }
    // Titles and artist names of local tracks from the details the engine already holds, under
    // one lock; ids it holds nothing for are left out.
    QHash<qint64, database::TitleAndArtist>
    get_cached_titles_and_artists(const QList<qint64>& track_ids) const
    {
        return _transport.cached_titles_and_artists(track_ids);
    }
    bool is_shuffle() const { return _transport.is_shuffle(); }
    RepeatMode get_repeat_mode() const { return _transport.repeat_mode(); }
    double get_volume() const { return _transport.volume(); }
    bool is_muted() const { return _transport.is_muted(); }
    // PortAudio's output devices as they were when the engine was made ("System default" is
    // not among them).
    QStringList output_device_names() const { return _output_devices; }
    QList<double> get_eq_gains() const { return _eq.get_gains(); }
    // Writes the queue, position, shuffle, repeat and remote details from one snapshot.
    void save_state() { _transport.save_state(); }

public slots:
    // ---- Queue and transport (audio thread) --------------------------------------------------
    void set_queue(const QList<QueueEntry>& entries, int start = 0,
                   const RemoteDetailsMap& remote_details = {})
    {
        _guarded([&] { _transport.set_queue_request(entries, start, remote_details); });
    }
    void play_queue(const QList<QueueEntry>& entries, int start = 0,
                    const RemoteDetailsMap& remote_details = {})
    {
        _guarded([&] { _transport.play_queue(entries, start, remote_details); });
    }
    void play_remote_file(const TrackDetails& details, const ByteReaderPtr& source);
    void jump_to(int position)
    {
        _guarded([&] { _transport.jump_to(position); });
    }
    void remove_from_queue(int position)
    {
        _guarded([&] { _transport.remove_from_queue(position); });
    }
    // Adds entries after the last one; the current entry and the order so far stay. Taken on
    // the audio thread, so it follows a restore or any other edit asked for before it.
    void append_to_queue(const QList<QueueEntry>& entries)
    {
        _guarded([&] { _transport.append_to_queue(entries); });
    }
    // Keeps the entries at `order`'s positions, in that order (see PlayQueue::rearrange), when
    // the queue still holds exactly `basis`, the entries the order was worked out from; a queue
    // changed in between is left alone. Dropping the current entry plays the one that took its
    // place, as remove_from_queue does.
    void rearrange_queue(const QList<QueueEntry>& basis, const QList<int>& order)
    {
        _guarded([&] { _transport.rearrange_queue(basis, order); });
    }
    // Inserts entries before `row`, or after the current entry for PlayQueue::AFTER_CURRENT,
    // without touching what plays.
    void insert_into_queue(const QList<QueueEntry>& entries, int row,
                           const RemoteDetailsMap& remote_details = {})
    {
        _guarded([&] { _transport.insert_into_queue(entries, row, remote_details); });
    }
    void play()
    {
        _guarded([this] { _transport.play(); });
    }
    void pause()
    {
        _guarded([this] { _transport.pause(); });
    }
    void toggle_play_pause() { _state() == PlaybackState::Playing ? pause() : play(); }
    void stop()
    {
        _guarded([this] { _transport.stop(); });
    }
    void next()
    {
        _guarded([this] { _transport.advance(+1, true); });
    }
    void previous()
    {
        _guarded([this] { _transport.previous(); });
    }
    void seek(qint64 ms) override;
    void set_shuffle(bool on)
    {
        _guarded([&] { _transport.set_shuffle(on); });
    }
    void set_repeat_mode(RepeatMode mode)
    {
        _guarded([&] { _transport.set_repeat_mode(mode); });
    }
    void set_volume(double volume) { _transport.set_volume(volume); }
    void set_muted(bool muted) { _transport.set_muted(muted); }
    void set_eq_gains(const QList<double>& gains_db);
    // Whether a spectrum display is on screen. Only then is the output tapped and
    // spectrumUpdated emitted, about every SPECTRUM_INTERVAL_MS while a track plays; on at first.
    void set_spectrum_visible(bool visible);
    void restore_state()
    {
        _guarded([this] { _transport.restore_state(); });
    }
    void close_output_device();
    // Takes the ReplayGain and output device settings as they are stored now.
    void apply_output_settings();
    // Reads the details of every queued local track and of the current one again after the
    // library was edited (tags, file names, removals): the queue then plays each file where it
    // now is, and a current track shown differently is announced again with trackChanged.
    void refresh_details();

signals:
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    void trackChanged(const OptionalTrackDetails& details);
    void stateChanged(PlaybackState state);
    void spectrumUpdated(const QList<float>& bars);
    void queueChanged();
    // Queued entries whose details read differently after a library edit; sent just before the
    // queueChanged that follows, so that what is shown of them can be read again.
    void queuedTracksChanged(const QList<QueueEntry>& entries);
    void errorOccurred(const QString& message);
    // The queue entry that could not be played, with the same message; sent just before the
    // engine moves on, so the entry is known even when no track change showed it.
    void entryFailed(const QueueEntry& entry, const QString& message);
    void remoteTrackNeeded(const QString& peer_uuid, qint64 track_id);
    // A passing notice for the status line, such as a chosen device that has gone.
    void statusMessage(const QString& text);

private:
    // ---- Decoding and output (audio_engine_output.cpp) ---------------------------------------

    void _load_and_play_from(const TrackDetails& details, const AudioSource& source,
                             qint64 start_ms = 0);
    // Emits positionChanged and keeps the figure for save_state.
    void _report_position(qint64 ms);
    // What the live decoders tell.
    void decoded(const AudioBlockPtr& block) override;
    void duration_known(quint64 serial, qint64 ms) override;
    void replay_gain_read(quint64 serial, const ReplayGainTags& tags) override;
    void ended_early(quint64 serial, qint64 reached_ms, qint64 duration_ms) override;
    void source_ended(quint64 serial, bool is_seek, const std::optional<QString>& error) override;
    void _on_chunk(const AudioBlockPtr& block);
    void _on_decode_finished(bool is_seek);
    void _on_decode_error(const QString& message, bool is_seek);
    // Output of the current load has started (it is fed, or has been fed whole).
    bool _sink_started() const;
    void _start_streaming_sink();
    // Opens the chosen device, or the default one when that has gone; false (and the failure
    // reported) when not even the default opens.
    bool _open_stream();
    void _wake_output();
    void _push_tick();
    // Volume, mute and ReplayGain of the frame at `push_pos`.
    float _gain_at(qint64 push_pos) const;
    // Throws away the audio the device holds; with `rewind` (when what it holds is the track
    // playing), the push position moves back over it, so that it is written again.
    void _drop_device_audio(bool rewind);
    // The first frame of the current track among the load's frames.
    qint64 _track_first_frame() const;
    // Runs the spectrum timer exactly while a shown spectrum has audio to follow.
    void _update_spectrum_timer();
    void _position_tick();
    void _drain_elapsed();
    void _reset_load(qint64 start_offset_frames);
    void _abandon_current_playback();
    void _stop_position_and_spectrum_timers();
    qint64 _position_ms() const;
    QString _current_filename() const;

    // ---- Gapless look-ahead (audio_engine_gapless.cpp) ---------------------------------------
    void _maybe_start_lookahead();
    void _complete_lookahead();
    // A look-ahead already written becomes current; one not yet written is dropped.
    void _settle_lookahead();

    // ---- What the transport asks of the engine (audio_engine_queue.cpp) ---------------------
    void play_file(const TrackDetails& details, qint64 start_ms) override;
    void abandon_playback() override;
    bool is_fed() const override { return _stream_active; }
    bool is_loading() const override { return _decoders.loading(); }
    qint64 position_ms() const override { return _position_ms(); }
    qint64 duration_ms() const override { return _stream_duration_ms.value_or(0); }
    void pause_output() override;
    void resume_output() override;
    void state_set(PlaybackState state) override;
    void settle_next() override { _settle_lookahead(); }
    void plan_next() override { _maybe_start_lookahead(); }
    PlaybackState _state() const { return _transport.state(); }

    // Runs one request; a failure inside it (a store error, say) becomes errorOccurred.
    template <typename Operation> void _guarded(Operation&& operation)
    {
        try {
            operation();
        } catch (const std::exception& e) {
            emit errorOccurred(QString::fromUtf8(e.what()));
        } catch (...) {
            emit errorOccurred(QStringLiteral("Unexpected playback failure"));
        }
    }

    const int _sample_rate;
    audio_output::PortAudioLibrary _portaudio;
    const QStringList _output_devices;
    QString _output_device; // the chosen device's name; empty for the default
    // Whether gapless transitions are on; read again on the store writer's thread at every load,
    // so that the setting is followed without the audio thread reading the store.
    std::shared_ptr<std::atomic<bool>> _gapless = std::make_shared<std::atomic<bool>>(true);
    bool _stream_active = false; // the current track is fed (playing or paused)
    std::optional<qint64> _stream_duration_ms;
    qint64 _stream_start_offset_frames = 0;
    bool _natural_finish_pending = false;
    LookAhead _lookahead;
    QTimer* _push_timer; // single shot, started by each push for the next
    QTimer* _position_timer;
    QTimer* _drain_timer;
    QTimer* _boundary_timer; // fires when the first frame of a look-ahead is heard
    QTimer* _spectrum_timer;
    BiquadEQ _eq;
    SpectrumAnalyzer _spectrum;
    ReplayGainOptions _replay_gain_options;
    ReplayGainTags _replay_gain; // of the current load
    bool _spectrum_visible = true;
    QElapsedTimer _clock;
    OutputPump _pump;
    Decoders _decoders;
    Transport _transport;

    // Play counts and settings are written off the audio thread. Declared last, so that it is
    // destroyed first, while the engine it reports failures to is still whole.
    StoreWriter _store_writer;
};
