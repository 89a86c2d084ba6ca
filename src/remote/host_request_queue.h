// The host's requests from its peers, answered off the window's thread. Any request may take long
// (a whole-library listing of 100,000 tracks, a large cover shrunk), so each one runs on a worker
// of a small pool of this queue's own, and the window's thread only hands the encoded reply on.
//
// A peer has at most one request in progress: from the moment its worker starts until every
// message of its reply has been handed to the channel, which pauses while the peer is not reading.
// Later requests of that peer wait, in order, up to MAX_WAITING_PER_PEER; one beyond those is
// refused with BUSY_TEXT. So a peer that asks for much and reads nothing holds one reply and a few
// requests here, never more.
#pragma once

#include "remote/host_handlers.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>

namespace host_request_queue {

inline constexpr int MAX_WAITING_PER_PEER = 8;
// Workers for every peer together; more would only contend for the store.
inline constexpr int WORKER_THREADS = 2;
// An idle worker ends after this, so that a quiet host keeps no threads for its peers.
inline constexpr int WORKER_EXPIRY_MS = 2000;

inline const QString BUSY_TEXT =
    QStringLiteral("The device is busy with earlier requests; try again.");

} // namespace host_request_queue

class HostRequestQueue : public QObject {
    Q_OBJECT

public:
    // Called when a peer's reply is ready (GUI thread); it sends the texts and calls `done` once
    // every one has been handed to the channel or the session has gone (any thread).
    using Deliver = std::function<void(const QString& peer_uuid, const PreparedReply& reply,
                                       std::function<void()> done)>;
    // Called for a request refused because too many of the peer's wait (GUI thread).
    using Refuse = std::function<void(const QString& peer_uuid, const QByteArray& error_text)>;

    HostRequestQueue(Deliver deliver, Refuse refuse, QObject* parent = nullptr);
    ~HostRequestQueue() override;

    // GUI thread. Answers `request` once the peer's earlier ones are done.
    void submit(const QString& peer_uuid, const QJsonObject& request);
    // GUI thread. The peer's session was replaced or closed: its waiting requests are forgotten,
    // and the reply still being made for it goes nowhere.
    void drop_peer(const QString& peer_uuid);
    // GUI thread. Drops every peer; no reply is delivered after it.
    void stop();

    // GUI thread; for tests. Requests of the peer in progress (0 or 1) and waiting.
    int in_progress(const QString& peer_uuid) const;
    int waiting(const QString& peer_uuid) const;

private:
    struct PeerQueue {
        bool busy = false;
        quint64 epoch = 0; // raised by drop_peer, so that a late reply is recognised
        QList<QJsonObject> waiting;
    };

    void _start_next(const QString& peer_uuid);
    void _finished(const QString& peer_uuid, quint64 epoch);

    Deliver _deliver;
    Refuse _refuse;
    QHash<QString, PeerQueue> _peers;
    QThreadPool _workers;
    bool _stopped = false;
};
