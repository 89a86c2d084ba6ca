// The decoding threads of playback: the current load's decoder, the one decoding the next track
// ahead, and those given up that have not ended yet. Every load has a token; a decoder's signals
// reach the engine only while its load is current and, for a track decoded ahead, while that
// track is still wanted or has become the current one. Late signals of a decoder that was given
// up are dropped here, which is what makes them harmless; no decoder is ever waited for but at
// shutdown.
#pragma once

#include "playback/decode_worker.h"
#include "playback/replay_gain.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

// What a live decoder tells; `serial` is 0 for the current load's own decoder, else the serial
// of the track decoded ahead it decodes.
class DecoderEvents {
public:
    virtual ~DecoderEvents() = default;
    virtual void decoded(const AudioBlockPtr& block) = 0;
    virtual void duration_known(quint64 serial, qint64 ms) = 0;
    virtual void replay_gain_read(quint64 serial, const ReplayGainTags& tags) = 0;
    // The source ended well short of the duration it states (damaged or cut off).
    virtual void ended_early(quint64 serial, qint64 reached_ms, qint64 duration_ms) = 0;
    // The source ended: decoded whole (no `error`), or failed with `error`.
    virtual void source_ended(quint64 serial, bool is_seek,
                              const std::optional<QString>& error) = 0;
};

class Decoders {
public:
    enum class Role { Load, Seek, Ahead };
    // Whether the track decoded ahead with this serial is still wanted.
    using Wanted = std::function<bool(quint64 serial)>;

    Decoders(QObject& context, DecoderEvents& events, Wanted wanted, int sample_rate,
             PushCounter push_counter);
    ~Decoders();
    Decoders(const Decoders&) = delete;
    Decoders& operator=(const Decoders&) = delete;

    // Starts a decoder of `source` from `start_ms`, its frames counted from `first_frame`; a
    // load's or seek's becomes the current decoder.
    DecodeWorker* start(const AudioSource& source, qint64 start_ms, qint64 first_frame, Role role,
                        quint64 serial = 0);
    // The current load is given up: its decoder is asked to stop, and every signal of this
    // load's decoders is dropped from now on.
    void abandon();
    // The track decoded ahead became the current one: its decoder is the current decoder.
    void adopt(DecodeWorker* worker, quint64 serial);
    // A load's decoder is still running (or starting).
    bool loading() const { return !_current.isNull(); }
    // Drops every signal from now on and waits (boundedly) for the current decoder to end.
    void close();

private:
    bool _live(quint64 token, quint64 serial) const;

    QObject& _context;
    DecoderEvents& _events;
    const Wanted _wanted;
    const int _sample_rate;
    const PushCounter _push_counter;
    quint64 _token = 0;
    quint64 _current_serial = 0; // of the track decoded ahead that became current
    QPointer<DecodeWorker> _current;
    QList<QPointer<DecodeWorker>> _live_workers;
};
