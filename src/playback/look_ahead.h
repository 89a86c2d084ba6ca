// Gapless transitions. Once the current track's decoder has finished, the entry that a natural
// advance would play is decoded ahead and its blocks join the current load's frames on the
// output pump, so the device plays its first frame right after the current track's last one.
// The rest of the program sees the track change (trackChanged, the play count, the queue
// position) when that frame is heard, one device latency after it was written: the pump reports
// when, and the engine then hands the look-ahead's queue to the transport.
//
// Anything that changes what follows (pause, queue edits, shuffle, repeat) drops a look-ahead
// that has not reached the device yet, to be planned again; one whose frames the device already
// holds becomes current at once. Stop, seek, skip and every new load abandon it with the load.
#pragma once

#include "core/queue_entry.h"
#include "core/track_details.h"
#include "playback/decode_worker.h"
#include "playback/output_pump.h"
#include "playback/play_queue.h"
#include "playback/replay_gain.h"

#include <QPointer>
#include <optional>

class LookAhead {
public:
    // The next track of a natural advance, decoded onto the end of the current load.
    struct Next {
        quint64 serial = 0;
        TrackDetails details;
        PlayQueue queue_after;  // the queue once the track is current (shuffle draws included)
        qint64 first_frame = 0; // where its frames begin among the load's
        std::optional<qint64> duration_ms;
        ReplayGainTags replay_gain;
        QPointer<DecodeWorker> worker;
        bool finished = false; // decoded whole
    };

    // The entry a natural advance of `queue` plays next, with the queue as it will then be;
    // absent when there is none or it must be fetched from a device first.
    static std::optional<std::pair<QueueEntry, PlayQueue>> plan(PlayQueue queue);

    bool pending() const { return _next.has_value(); }
    const Next& next() const { return *_next; }
    Next& next() { return *_next; }
    // Whether `serial` names the look-ahead still pending.
    bool is_pending(quint64 serial) const { return _next && _next->serial == serial; }
    // Whether the frame at `push_pos` belongs to the pending look-ahead.
    bool covers(qint64 push_pos) const { return _next && push_pos >= _next->first_frame; }

    // Starts one for `details`, whose frames follow what `pump` holds; its decoder is started
    // by the caller with the serial returned.
    quint64 begin(const TrackDetails& details, PlayQueue queue_after, OutputPump& pump);
    void set_worker(DecodeWorker* worker) { _next->worker = worker; }

    // Its decoder ended or failed: what was decoded plays out, as for a current track. When it
    // gave no audio at all it is dropped, and the queue reaches the entry the ordinary way,
    // which reports why.
    void ended(OutputPump& pump);
    // Drops it and its frames: the current track ends where it did.
    void abandon(OutputPump& pump);
    // Drops it with the whole load.
    void drop()
    {
        stop_worker();
        _next.reset();
    }
    // Its first frame has been heard: it becomes the current track.
    Next take();
    // Asks its decoder to stop, keeping what it decoded.
    void stop_worker();

private:
    std::optional<Next> _next;
    quint64 _serial = 0;
};
