/*
 * Starts decoding threads and relays their signals to a DecoderEvents receiver, filtering out
 * those that no longer count. Each connection captures the token and serial its worker was started
 * with, and _live compares them with the present state when the signal is delivered. Raising the
 * token therefore silences every worker started before, without touching its connections. Workers
 * delete themselves once finished, and the QPointers that track them then turn null.
 */
#include "playback/decoders.h"

namespace {

// How long shutdown waits for each decoding thread.
constexpr int WORKER_SHUTDOWN_WAIT_MS = 1000;

} // namespace

Decoders::Decoders(QObject& context, DecoderEvents& events, Wanted wanted, int sample_rate,
                   PushCounter push_counter)
    : _context(context)
    , _events(events)
    , _wanted(std::move(wanted))
    , _sample_rate(sample_rate)
    , _push_counter(std::move(push_counter))
{}

Decoders::~Decoders()
{
    ++_token;
    // All are asked to stop before any is waited for, so they wind down side by side; the time
    // limit applies to each wait separately.
    for (const QPointer<DecodeWorker>& worker : std::as_const(_live_workers)) {
        if (worker)
            worker->request_stop();
    }
    for (const QPointer<DecodeWorker>& worker : std::as_const(_live_workers)) {
        if (worker)
            worker->wait(WORKER_SHUTDOWN_WAIT_MS);
    }
}

bool Decoders::_live(quint64 token, quint64 serial) const
{
    // A decoder started under token 5 fails here once abandon has made it 6, whatever its serial.
    // The _current_serial test keeps an adopted decoder live when _wanted no longer knows its
    // serial.
    return token == _token && (serial == 0 || serial == _current_serial || _wanted(serial));
}

DecodeWorker* Decoders::start(const AudioSource& source, qint64 start_ms, qint64 first_frame,
                              Role role, quint64 serial)
{
    auto* worker = new DecodeWorker(source, _push_counter, _sample_rate, start_ms, first_frame);
    const quint64 token = _token;
    const bool is_seek = role == Role::Seek;
    const auto live = [this, token, serial] { return _live(token, serial); };
    // Queued delivery puts the check after emission: a block sent before abandon but delivered
    // after it is still dropped.
    const auto queued = Qt::QueuedConnection;
    QObject::connect(
        worker, &DecodeWorker::chunkReady, &_context,
        [this, live](const AudioBlockPtr& block) {
            if (live())
                _events.decoded(block);
        },
        queued);
    QObject::connect(
        worker, &DecodeWorker::finishedDecode, &_context,
        [this, live, serial, is_seek] {
            if (live())
                _events.source_ended(serial, is_seek, std::nullopt);
        },
        queued);
    QObject::connect(
        worker, &DecodeWorker::errorOccurred, &_context,
        [this, live, serial, is_seek](const QString& message) {
            if (live())
                _events.source_ended(serial, is_seek, message);
        },
        queued);
    // A seek keeps the duration the track already has.
    if (!is_seek) {
        QObject::connect(
            worker, &DecodeWorker::durationKnown, &_context,
            [this, live, serial](qint64 ms) {
                if (live() && ms > 0)
                    _events.duration_known(serial, ms);
            },
            queued);
    }
    QObject::connect(
        worker, &DecodeWorker::replayGainRead, &_context,
        [this, live, serial](const ReplayGainTags& tags) {
            if (live())
                _events.replay_gain_read(serial, tags);
        },
        queued);
    QObject::connect(
        worker, &DecodeWorker::endedEarly, &_context,
        [this, live, serial](qint64 reached_ms, qint64 duration_ms) {
            if (live())
                _events.ended_early(serial, reached_ms, duration_ms);
        },
        queued);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    _live_workers.removeAll(nullptr);
    _live_workers.append(worker);
    // A decoder running ahead leaves _current alone until adopt. The former decoder is neither
    // stopped nor silenced here; abandon does both, so it belongs before a replacing load or seek.
    if (role != Role::Ahead) {
        _current = worker;
        _current_serial = 0;
    }
    // Explicitly normal: a thread started from the raised audio thread would inherit its
    // real-time class, and a decoder must never starve the window.
    worker->start(QThread::NormalPriority);
    return worker;
}

void Decoders::abandon()
{
    ++_token;
    if (_current)
        _current->request_stop();
    _current.clear();
}

void Decoders::adopt(DecodeWorker* worker, quint64 serial)
{
    // The token stays, since this worker was started under the same load. A worker already deleted
    // arrives as null, and loading() is then false.
    _current = worker;
    _current_serial = serial;
}

void Decoders::close()
{
    ++_token;
    if (_current) {
        _current->request_stop();
        _current->wait(WORKER_SHUTDOWN_WAIT_MS);
    }
    _current.clear();
}
