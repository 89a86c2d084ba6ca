#include "remote/host_request_queue.h"

#include "remote/data_channel_protocol.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Replies larger than this leave enough free heap behind to be worth handing back.
constexpr qsizetype LARGE_REPLY_BYTES = 1024 * 1024;

qsizetype size_of(const PreparedReply& reply)
{
    qsizetype bytes = 0;
    for (const QByteArray& text : reply.texts)
        bytes += text.size();
    return bytes;
}

// A large listing is built from many small allocations on a worker; freed, they stay with the
// allocator, and a host that once answered one would keep its size for good. This gives the
// free pages back to the system.
void return_free_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

HostRequestQueue::HostRequestQueue(Deliver deliver, Refuse refuse, QObject* parent)
    : QObject(parent)
    , _deliver(std::move(deliver))
    , _refuse(std::move(refuse))
{
    _workers.setMaxThreadCount(host_request_queue::WORKER_THREADS);
    _workers.setExpiryTimeout(host_request_queue::WORKER_EXPIRY_MS);
}

HostRequestQueue::~HostRequestQueue()
{
    stop();
    // Requests not yet started are dropped; the ones running end with their store call.
    _workers.clear();
    _workers.waitForDone();
}

void HostRequestQueue::submit(const QString& peer_uuid, const QJsonObject& request)
{
    if (_stopped)
        return;
    PeerQueue& queue = _peers[peer_uuid];
    if (queue.waiting.size() >= host_request_queue::MAX_WAITING_PER_PEER) {
        _refuse(peer_uuid, data_channel_protocol::encode(
                               data_channel_protocol::error(host_request_queue::BUSY_TEXT)));
        return;
    }
    queue.waiting.append(request);
    if (!queue.busy)
        _start_next(peer_uuid);
}

void HostRequestQueue::drop_peer(const QString& peer_uuid)
{
    const auto found = _peers.find(peer_uuid);
    if (found == _peers.end())
        return;
    if (!found->busy) {
        _peers.erase(found);
        return;
    }
    // The running request still finishes here, and is then forgotten with its epoch.
    found->waiting.clear();
    ++found->epoch;
}

void HostRequestQueue::stop()
{
    _stopped = true;
    for (const QString& peer : _peers.keys())
        drop_peer(peer);
}

int HostRequestQueue::in_progress(const QString& peer_uuid) const
{
    return _peers.value(peer_uuid).busy ? 1 : 0;
}

int HostRequestQueue::waiting(const QString& peer_uuid) const
{
    return int(_peers.value(peer_uuid).waiting.size());
}

void HostRequestQueue::_start_next(const QString& peer_uuid)
{
    PeerQueue& queue = _peers[peer_uuid];
    if (queue.waiting.isEmpty()) {
        if (queue.epoch == 0)
            _peers.remove(peer_uuid);
        else
            queue.busy = false;
        return;
    }
    queue.busy = true;
    const QJsonObject request = queue.waiting.takeFirst();
    const quint64 epoch = queue.epoch;
    auto* watcher = new QFutureWatcher<PreparedReply>(this);
    connect(watcher, &QFutureWatcher<PreparedReply>::finished, this,
            [this, watcher, peer_uuid, epoch] {
                watcher->deleteLater();
                const auto queue = _peers.constFind(peer_uuid);
                if (_stopped || queue == _peers.cend() || queue->epoch != epoch) {
                    _finished(peer_uuid, epoch);
                    return;
                }
                // Sending may finish on the network thread; the next request starts back here.
                const QPointer<HostRequestQueue> self(this);
                const PreparedReply reply = watcher->result();
                // Once after the reply is made (what built it is free now) and once after it
                // is sent; neither holds the reply back.
                const bool large = size_of(reply) > LARGE_REPLY_BYTES;
                if (large)
                    _workers.start(&return_free_memory);
                _deliver(peer_uuid, reply, [self, peer_uuid, epoch, large] {
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [self, peer_uuid, epoch, large] {
                            if (!self)
                                return;
                            if (large)
                                self->_workers.start(&return_free_memory);
                            self->_finished(peer_uuid, epoch);
                        },
                        Qt::QueuedConnection);
                });
            });
    watcher->setFuture(
        QtConcurrent::run(&_workers, &host_handlers::prepare_reply, peer_uuid, request));
}

void HostRequestQueue::_finished(const QString& peer_uuid, quint64 epoch)
{
    const auto queue = _peers.find(peer_uuid);
    if (queue == _peers.end())
        return;
    if (queue->epoch != epoch) {
        // Dropped while this one ran: what arrived since starts afresh.
        queue->busy = false;
        queue->epoch = 0;
        if (queue->waiting.isEmpty()) {
            _peers.erase(queue);
            return;
        }
    }
    if (_stopped) {
        _peers.remove(peer_uuid);
        return;
    }
    _start_next(peer_uuid);
}
