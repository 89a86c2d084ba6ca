// The host's requests answered on workers against a real store: never on the asking thread, one
// per peer at a time and in order, a bounded wait beyond which a request is refused with the
// host's text, a peer's requests forgotten when its session ends; and the gate on incoming
// offers.
#include "library/store/database.h"
#include "remote/data_channel_protocol.h"
#include "remote/host_request_queue.h"
#include "remote/offer_gate.h"
#include "support/store_fixtures.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace protocol = data_channel_protocol;
namespace member = data_channel_protocol::member;
namespace type = data_channel_protocol::type;

namespace {

const QString PEER = QStringLiteral("uuid-peer");
const QString OTHER = QStringLiteral("uuid-other");

// What the queue handed on, with the sends left to finish when the test says so.
struct Delivered {
    QString peer;
    QList<QJsonObject> messages;
};

class HostRequestQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        database::add_paired_device(PEER, QStringLiteral("Desk"), QStringLiteral("t1"));
        database::add_paired_device(OTHER, QStringLiteral("Den"), QStringLiteral("t2"));
        QList<database::ScannedTrack> tracks;
        for (int i = 0; i < 1200; ++i)
            tracks.append(scanned_track(QStringLiteral("/music/%1.mp3").arg(i),
                                        QStringLiteral("Artist %1").arg(i % 9), "Album",
                                        QStringLiteral("Title %1").arg(i)));
        database::insert_tracks(tracks);
    }

    static QJsonObject query(const QString& filter = QString())
    {
        return {{member::TYPE, type::QUERY}, {member::FILTER_TEXT, filter}};
    }

    // Every reply and refusal, in order; a reply's send "finishes" only through finish_send().
    HostRequestQueue _queue{
        [this](const QString& peer, const PreparedReply& reply, std::function<void()> done) {
            Delivered delivered{.peer = peer};
            for (const QByteArray& text : reply.texts)
                delivered.messages.append(QJsonDocument::fromJson(text).object());
            _delivered.append(delivered);
            _unfinished.append(std::move(done));
        },
        [this](const QString& peer, const QByteArray& text) {
            _refused.append({.peer = peer, .messages = {QJsonDocument::fromJson(text).object()}});
        }};

    void finish_send(int index) { _unfinished[index](); }

    TempDataDir _data;
    QList<Delivered> _delivered;
    QList<std::function<void()>> _unfinished;
    QList<Delivered> _refused;
};

// The "query_end" total of a delivered query reply.
qint64 total_of(const Delivered& delivered)
{
    return delivered.messages.last().value(member::TOTAL).toInteger();
}

// The rows the store itself lists for `filter`.
qint64 expected_total(const QString& filter)
{
    return database::search_tracks_for_remote(filter, QStringLiteral("All"), std::nullopt).size();
}

TEST_F(HostRequestQueueTest, OneRequestPerPeerAtATimeAndInOrder)
{
    _queue.submit(PEER, query());
    _queue.submit(PEER, query(QStringLiteral("Artist 1")));
    _queue.submit(OTHER, query(QStringLiteral("Title 7")));
    EXPECT_TRUE(_delivered.isEmpty()) << "nothing is answered on the asking thread";
    EXPECT_EQ(_queue.in_progress(PEER), 1);
    EXPECT_EQ(_queue.waiting(PEER), 1);

    // The other peer does not wait for this one.
    ASSERT_TRUE(wait_until([&] { return _delivered.size() == 2; }));
    QTest::qWait(100);
    ASSERT_EQ(_delivered.size(), 2) << "the second request waits for the first one's send";
    for (const Delivered& delivered : _delivered)
        EXPECT_EQ(total_of(delivered),
                  delivered.peer == PEER ? 1200 : expected_total(QStringLiteral("Title 7")));
    const int first = _delivered[0].peer == PEER ? 0 : 1;
    finish_send(first);
    ASSERT_TRUE(wait_until([&] { return _delivered.size() == 3; }));
    EXPECT_EQ(_delivered[2].peer, PEER);
    EXPECT_EQ(total_of(_delivered[2]), expected_total(QStringLiteral("Artist 1")));
    finish_send(2);
    ASSERT_TRUE(wait_until([&] { return _queue.in_progress(PEER) == 0; }));
    EXPECT_TRUE(_refused.isEmpty());
}

TEST_F(HostRequestQueueTest, ARequestBeyondTheWaitingOnesIsRefused)
{
    constexpr int ASKED = 1 + host_request_queue::MAX_WAITING_PER_PEER + 3;
    for (int i = 0; i < ASKED; ++i)
        _queue.submit(PEER, query());
    ASSERT_EQ(_refused.size(), ASKED - 1 - host_request_queue::MAX_WAITING_PER_PEER);
    for (const Delivered& refused : _refused)
        EXPECT_EQ(refused.messages.value(0), protocol::error(host_request_queue::BUSY_TEXT));

    // Each send finished lets the next waiting one through, until all are answered.
    for (int answered = 0; answered < 1 + host_request_queue::MAX_WAITING_PER_PEER; ++answered) {
        ASSERT_TRUE(wait_until([&] { return _delivered.size() == answered + 1; }));
        finish_send(answered);
    }
    ASSERT_TRUE(wait_until([&] { return _queue.in_progress(PEER) == 0; }));
    EXPECT_EQ(_delivered.size(), 1 + host_request_queue::MAX_WAITING_PER_PEER);
}

TEST_F(HostRequestQueueTest, AnEndedSessionsRequestsAreForgottenAndANewOneStartsAfresh)
{
    _queue.submit(PEER, query());
    _queue.submit(PEER, query(QStringLiteral("Artist 1")));
    _queue.drop_peer(PEER);
    // The new session's request waits only for the one already running.
    _queue.submit(PEER, query(QStringLiteral("Title 7")));
    ASSERT_TRUE(wait_until([&] { return _delivered.size() == 1; }));
    EXPECT_EQ(total_of(_delivered[0]), expected_total(QStringLiteral("Title 7")))
        << "the dropped session's replies go nowhere";
    finish_send(0);
    ASSERT_TRUE(wait_until([&] { return _queue.in_progress(PEER) == 0; }));
    QTest::qWait(100);
    EXPECT_EQ(_delivered.size(), 1);
}

TEST_F(HostRequestQueueTest, AStoppedQueueDeliversNothingMore)
{
    _queue.submit(PEER, query());
    _queue.stop();
    _queue.submit(OTHER, query());
    QTest::qWait(300);
    EXPECT_TRUE(_delivered.isEmpty());
    EXPECT_TRUE(_refused.isEmpty());
}

TEST(OfferGateTest, OneNegotiationAtATimeWithinABurstAndARate)
{
    OfferGate gate({.burst = 3, .per_second = 0.5});
    EXPECT_TRUE(gate.admit(PEER, 100.0));
    EXPECT_FALSE(gate.admit(PEER, 100.1)) << "one negotiation at a time";
    EXPECT_TRUE(gate.admit(OTHER, 100.1)) << "each peer has its own";
    gate.finished(PEER);
    EXPECT_TRUE(gate.admit(PEER, 100.2));
    gate.finished(PEER);
    EXPECT_TRUE(gate.admit(PEER, 100.3));
    gate.finished(PEER);
    EXPECT_FALSE(gate.admit(PEER, 100.4)) << "the burst is spent";
    EXPECT_FALSE(gate.is_negotiating(PEER));
    EXPECT_TRUE(gate.admit(PEER, 102.5)) << "one more after two seconds";
    gate.finished(PEER);
    EXPECT_FALSE(gate.admit(PEER, 103.0));
    // A quiet peer has its whole burst again, and no more.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(gate.admit(PEER, 1000.0 + i * 0.01));
        gate.finished(PEER);
    }
    EXPECT_FALSE(gate.admit(PEER, 1000.1));
}

} // namespace
