// The output side of playback: the decoded blocks of the current load on their way to the
// device, the prebuffer a load must reach before it is heard, the refill rule that keeps the
// device fed, silence while paused or between loads, the drain at a load's end, the opening and
// reopening of the device, and the render of every write (equaliser, spectrum tap, volume and
// ReplayGain). It knows nothing of tracks or queues: the engine says when a load starts, whether
// the transport plays, and what gain applies where.
//
// The device is fed in the way a sound server that plays in real time needs: whatever it
// reports free is filled at every wake, the wakes come every REFILL_INTERVAL_MS while decoded
// audio waits (and at once when a block arrives that the device was waiting for), and a device
// that reports no room for longer than it could have played without running dry is written to
// anyway. A sound server that runs dry waits to refill its whole buffer before it plays again,
// which turns a short underrun into a long silence.
#pragma once

#include "playback/audio_block.h"
#include "playback/audio_output.h"
#include "playback/equalizer.h"
#include "playback/spectrum.h"

#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Audio that must be decoded before output of a load starts.
inline constexpr int PREBUFFER_MS = 500;
// Added to the device's reported latency before a finished load counts as heard.
inline constexpr int DRAIN_MARGIN_MS = 100;
inline const QString DEVICE_GONE_MESSAGE =
    QStringLiteral("Output device \"%1\" is not available; playing through the system default.");

enum class PumpState {
    Closed,       // no device open
    Prebuffering, // a load collects its first blocks; the device plays silence
    Streaming,    // a load is fed to the device
    Draining,     // every frame of a finished load is written; the device plays them out
    Finished,     // nothing to feed; the device plays silence
};

namespace output_pump {

// The longest the audio thread sleeps between two looks at the device while decoded audio
// waits. The sound server frees room in steps of about an eighth of a second, so each step is
// filled soon after it frees, and the device never holds less than its buffer less one step.
inline constexpr int REFILL_INTERVAL_MS = 20;
// A device that has reported no room for this long while it was being fed is taken to hold
// less than it says: it is written to all the same. Longer than the steps an honest server frees
// room in, far shorter than its buffer.
inline constexpr int STALLED_REPORT_MS = 200;
// The most a write made despite the device's report holds, so that it cannot block the audio
// thread for longer than this even on a device that really is full; more than the stall plus
// one wake, so that such writes keep up with what the device plays.
inline constexpr int MAX_FORCED_WRITE_MS = 250;
// Silence kept queued on the device while nothing plays.
inline constexpr int SILENCE_FILL_MS = 60;
// Failed writes in a row before the device counts as gone and is opened again.
inline constexpr int MAX_FAILED_WRITES = 5;
// A lost device is written again from what had been heard this long before its loss was seen.
inline constexpr int LOSS_LOOKBACK_MS = 300;
// How often a device that could not be opened again is tried while a load waits for it.
inline constexpr int REOPEN_RETRY_MS = 250;

struct RefillInput {
    qint64 decoded_ahead = 0;  // decoded frames not yet written
    long reported_free = 0;    // what the device says it can take now
    qint64 ms_since_write = 0; // since the device last took frames from us
    int sample_rate = 44100;
};

struct Refill {
    qint64 frames = 0;                // to write now
    bool forced = false;              // more than the device reported room for
    std::optional<int> wake_after_ms; // absent: nothing waits; the next block wakes the output
};

// The refill rule: what to write at one wake and when to wake next.
Refill plan_refill(const RefillInput& in);

} // namespace output_pump

class OutputPump {
public:
    // Opens a stream on the named device, or on the default one for an empty name; throws
    // AudioOutputError when it cannot.
    using StreamFactory =
        std::function<std::unique_ptr<audio_output::Stream>(const QString& device)>;
    // Milliseconds from any fixed start; the pump's only clock.
    using Clock = std::function<qint64()>;
    // The gain (volume and ReplayGain) of the frame at a push position.
    using GainAt = std::function<float(qint64 push_pos)>;

    struct Options {
        int sample_rate = 44100;
        qint64 prebuffer_frames = 22050;
    };

    struct OpenResult {
        bool ok = false;
        bool fell_back = false; // the chosen device failed; the default one was opened
        QString error;          // why not even the default opened
    };

    struct Wake {
        std::optional<int> next_ms; // absent: the next block (or a transport change) wakes it
        bool device_lost = false;   // the device failed and was (or will be) opened again
        // A write crossed the boundary (set_boundary): how many frames until it is heard.
        std::optional<qint64> boundary_heard_in_frames;
    };

    OutputPump(Options options, StreamFactory open_stream, Clock clock, BiquadEQ& eq,
               SpectrumAnalyzer& spectrum);

    PumpState state() const { return _state; }
    bool is_open() const { return _stream != nullptr; }
    // Frames of the current load handed to the device so far; decoders read it to stay ahead.
    std::shared_ptr<const std::atomic<qint64>> push_counter() const { return _push_pos; }
    qint64 push_position() const { return _push_pos->load(); }
    qint64 decoded_frames() const { return _decoded_frames; }
    bool source_finished() const { return _source_finished; }
    // The source has ended and every frame of it has been written.
    bool exhausted() const { return _source_finished && push_position() >= _decoded_frames; }
    // Frames written but not yet played, as the device's own report tells.
    qint64 queued_frames() const;
    double latency_seconds() const { return _stream ? _stream->latency_seconds() : 0.0; }
    // How long a load whose every frame is written takes to be heard out.
    int drain_ms() const { return int(latency_seconds() * 1000) + DRAIN_MARGIN_MS; }

    // ---- Device ----------------------------------------------------------------------------
    // Opens `device` (empty: the default one), falling back to the default when it fails.
    OpenResult open(const QString& device);
    void close();

    // ---- Loads -------------------------------------------------------------------------------
    // Forgets the current load's blocks and starts collecting a new one's.
    void start_load();
    // Adds a decoded block; true when it completes the prebuffer of a load still collecting.
    bool add_block(const AudioBlockPtr& block);
    // The source of the load has ended (or failed) after its last block; false undoes it, for a
    // track decoded ahead onto the end of the load.
    void set_source_finished(bool finished);
    // Output of the collected load starts: what the device holds (silence) is thrown away first.
    void start_streaming();
    // The load is given up: nothing more is fed; the device keeps playing silence.
    void stop_load();
    // Drops the blocks from `frame` on (a track decoded ahead that is given up).
    void truncate(qint64 frame);
    // Writes never cross `frame` together with what precedes it, and the write that reaches it
    // reports when it will be heard; absent clears it.
    void set_boundary(std::optional<qint64> frame)
    {
        _boundary = frame;
        _boundary_written = false;
    }
    bool boundary_written() const { return _boundary_written; }

    // ---- Feeding -----------------------------------------------------------------------------
    // One wake: while `playing`, writes what the refill rule says; otherwise keeps the device
    // on a little silence.
    Wake pump(bool playing, const GainAt& gain_at);
    // Throws away what the device holds; with `rewind` the push position moves back over it
    // (not before `floor`), so that it is written again when output goes on.
    void drop_device_audio(bool rewind, qint64 floor = 0);
    // Reopens the device after it failed, going on from the push position; `device` as in open.
    OpenResult reopen(const QString& device);

    // The frames of the load heard so far while the device plays them (`playing`), else those
    // written.
    qint64 heard_frames(bool playing) const;

    // Whether a shown spectrum should be fed.
    void set_spectrum_tap(bool on) { _spectrum_tap = on; }
    QList<float> spectrum_bars();

private:
    Wake _feed(const GainAt& gain_at);
    void _write_silence();
    // Renders and writes `frames` from `push_pos` to a device that held `held` frames; false
    // when the device refused them.
    bool _write_audio(qint64 push_pos, qint64 frames, float gain, qint64 held, Wake& wake);
    // Notes that the frame at `frame` is being heard now.
    void _note_heard(qint64 frame);
    // After MAX_FAILED_WRITES failures in a row: the device is let go (to be opened again) and
    // what it held is to be written again.
    bool _device_failed(Wake& wake);
    void _render(qint64 push_pos, qint64 frames, float gain);
    void _drop_written_blocks(qint64 written_to);

    const Options _options;
    const StreamFactory _open_stream;
    const Clock _clock;
    BiquadEQ& _eq;
    SpectrumAnalyzer& _spectrum;
    std::unique_ptr<audio_output::Stream> _stream;
    PumpState _state = PumpState::Closed;
    QString _device; // the device last asked for, for a reopen after a failure

    std::deque<AudioBlockPtr> _blocks; // not yet written, and those the device may still hold
    qint64 _blocks_first_frame = 0;    // load frame index of the first frame of _blocks.front()
    qint64 _decoded_frames = 0;
    qint64 _prebuffered_frames = 0;
    bool _source_finished = false;
    std::shared_ptr<std::atomic<qint64>> _push_pos = std::make_shared<std::atomic<qint64>>(0);
    std::optional<qint64> _boundary;
    bool _boundary_written = false;

    std::vector<float> _scratch;
    mutable long _capacity = 0; // the most room the device has ever reported
    qint64 _last_queued = 0;    // what the device held at the last look
    // (clock ms, frame heard then) of the last LOSS_LOOKBACK_MS of looks and the one before:
    // the front is what was heard at least that long ago.
    std::deque<std::pair<qint64, qint64>> _heard_marks;
    qint64 _last_write_ms = 0; // when the device last took frames from us
    int _failed_writes = 0;
    bool _spectrum_tap = true;
};
