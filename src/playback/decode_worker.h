// One decoding thread per source: FFmpeg opens a file path or a ByteReader, decodes its first
// audio stream, resamples it to interleaved float32 stereo at the output rate and emits the
// result as blocks. Started at a time, it seeks there and drops what the codec yields before it,
// so its first frame is the one at that time. Packets the codec cannot decode are skipped and
// decoding goes on after them; a source that still ends well short of its duration says so. It
// never runs more than DECODE_MAX_AHEAD_SECONDS ahead of what the engine has written to the
// device (read from the shared push counter). A stop request is polled, never waited for. A
// reader handed to the worker is closed by it on every path.
#pragma once

#include "core/byte_reader.h"
#include "playback/audio_block.h"
#include "playback/replay_gain.h"

#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <variant>

inline constexpr double DECODE_MAX_AHEAD_SECONDS = 2.5;
inline constexpr int DECODE_THROTTLE_POLL_MS = 50;
// A throttled worker resumes once it is no more than this far ahead, and sleeps at most
// DECODE_THROTTLE_MAX_SLEEP_MS at a time.
inline constexpr double DECODE_RESUME_AHEAD_SECONDS = 2.0;
inline constexpr int DECODE_THROTTLE_MAX_SLEEP_MS = 250;
// Decoded frames are handed over in blocks of at least this many frames (the last block of a
// source may be shorter), so that a codec with short frames does not cost one cross-thread
// signal per frame. The first DECODE_LARGE_BLOCK_FRAMES frames of a source go in small blocks,
// so that output starts soon; after them each block wakes the audio thread for about 0.75 s of
// audio.
inline constexpr qint64 DECODE_BLOCK_MIN_FRAMES = 8192;
inline constexpr qint64 DECODE_LARGE_BLOCK_FRAMES = 32768;
// The largest codec frame, after resampling, that a block's buffer holds room for beforehand.
inline constexpr qint64 DECODE_FRAME_ALLOWANCE = 8192;

// A source whose decoded audio falls more than this short of its stated duration ended early: it
// is damaged or cut off.
inline constexpr qint64 DECODE_DAMAGED_SHORTFALL_MS = 1000;

// A path of a local file, or a reader whose bytes may still be arriving.
using AudioSource = std::variant<QString, ByteReaderPtr>;
// Frames of the current load handed to the device so far; written by the audio thread only.
using PushCounter = std::shared_ptr<const std::atomic<qint64>>;

// The frame at `ms` milliseconds into a track: where a seek to `ms` resumes.
qint64 start_frame(qint64 ms, int sample_rate);

namespace decode_worker {

// The status line's notice for a file that ended early, its times as m:ss (h:mm:ss from an hour).
QString damaged_message(const QString& filename, qint64 reached_ms, qint64 duration_ms);

} // namespace decode_worker

class DecodeWorker : public QThread {
    Q_OBJECT

public:
    // `first_frame` is where this source's first frame lies on the push counter's timeline: 0
    // for a load or seek, the end of the current track for a source decoded ahead to follow it.
    DecodeWorker(AudioSource source, PushCounter push_pos_frames, int sample_rate,
                 qint64 start_ms = 0, qint64 first_frame = 0);
    ~DecodeWorker() override;

    // Asks the worker to end at its next check; returns at once.
    void request_stop();
    bool stop_requested() const { return _stop.load(); }

signals:
    void chunkReady(AudioBlockPtr block);
    void durationKnown(qint64 ms);
    // Just before finishedDecode, when the decoded audio (from the start time on) ended well
    // short of the duration the file states; frames the codec could not decode were skipped.
    // Not sent when nothing could be decoded at all.
    void endedEarly(qint64 reached_ms, qint64 duration_ms);
    // Once, before the first block: what the file's ReplayGain tags say (all absent for none).
    void replayGainRead(const ReplayGainTags& tags);
    void finishedDecode();
    void errorOccurred(const QString& message);

protected:
    void run() override;

private:
    void _decode();
    void _emit_if_full();
    void _emit_pending();
    void _throttle();

    AudioSource _source;
    PushCounter _push_pos_frames;
    const int _sample_rate;
    const qint64 _start_ms;
    const qint64 _first_frame;
    std::atomic<bool> _stop{false};
    qint64 _frames_emitted = 0;
    // Room for a whole block and the codec frame that completes it, so that the resampler never
    // makes a buffer grow for a codec with ordinary frame sizes.
    const std::shared_ptr<AudioBlockPool> _pool = std::make_shared<AudioBlockPool>(
        size_t(DECODE_LARGE_BLOCK_FRAMES + DECODE_FRAME_ALLOWANCE) * CHANNELS);
    SampleBuffer _pending = _pool->take(); // resampled, not yet emitted
    std::mutex _wake_lock;
    std::condition_variable _wake; // cuts a throttled worker's sleep short on a stop request
};
