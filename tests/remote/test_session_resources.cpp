// What a peer session holds while it lives (a pipeline, the ICE agent's sockets and threads, the
// stack's main contexts) is all given back once it is closed and dropped: sessions that opened,
// and answers that nobody took up, closed or just dropped. Two real connections in one process
// over 127.0.0.1; the counts are the process's own descriptors and threads.
#include "library/store/database.h"
#include "remote/network_thread.h"
#include "remote/webrtc_session.h"
#include "support/process_usage.h"
#include "support/temp_data_dir.h"
#include "support/wait_until.h"

#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace asio = boost::asio;
using process_usage::open_descriptors;
using process_usage::running_threads;
using webrtc_peer::IceServer;

namespace {

using namespace std::chrono_literals;

// Slack for what the process opens on its own meanwhile (a log file, a worker thread).
constexpr int COUNT_SLACK = 5;

class SessionResourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database::initialize();
        qputenv(webrtc_peer::ICE_ADDRESSES_VARIABLE, "127.0.0.1");
        _thread.start();
        // The stack's process-wide parts (its registry, the DTLS certificate, thread pools) are
        // made by the first sessions and kept: they are not a session's.
        for (int i = 0; i < 2; ++i)
            open_and_close();
        settle();
        _fds_before = open_descriptors();
        _threads_before = running_threads();
    }

    void TearDown() override { _thread.stop(); }

    template <class T> std::optional<T> run(std::function<asio::awaitable<T>()> body)
    {
        auto result = std::make_shared<std::optional<T>>();
        const auto handle = _thread.run_coroutine(
            [body, result]() -> asio::awaitable<void> { *result = co_await body(); });
        if (!handle.wait_for(15s) || handle.failure())
            return std::nullopt;
        return *result;
    }

    std::unique_ptr<WebRTCSession> make_session(const QString& peer)
    {
        return std::make_unique<WebRTCSession>(_thread, peer, QList<IceServer>{});
    }

    void close(std::unique_ptr<WebRTCSession>& session)
    {
        ASSERT_TRUE(run<bool>([&]() -> asio::awaitable<bool> {
            co_await session->close();
            co_return true;
        }));
        session.reset();
    }

    std::optional<QJsonObject> offer_of(WebRTCSession& offerer)
    {
        offerer.create_data_channel();
        return run<QJsonObject>([&]() { return offerer.create_offer(); });
    }

    std::optional<QJsonObject> answer_to(WebRTCSession& answerer, const QJsonObject& offer)
    {
        return run<QJsonObject>([&]() {
            return answerer.create_answer_for_offer(offer.value("sdp").toString(),
                                                    offer.value("type").toString());
        });
    }

    void open_and_close()
    {
        auto listener = make_session("host-uuid-0001");
        auto host = make_session("listener-uuid-01");
        const auto offer = offer_of(*listener);
        ASSERT_TRUE(offer);
        const auto answer = answer_to(*host, *offer);
        ASSERT_TRUE(answer);
        ASSERT_TRUE(run<bool>([&]() -> asio::awaitable<bool> {
            co_await listener->accept_answer(answer->value("sdp").toString(),
                                             answer->value("type").toString());
            co_return true;
        }));
        ASSERT_TRUE(wait_until([&] { return listener->is_open() && host->is_open(); }, 15000));
        close(host);
        close(listener);
    }

    // Lets the stack's threads finish ending what the closes started.
    static void settle() { QTest::qWait(300); }

    void expect_counts_back(const char* what)
    {
        // Threads that a close stops end a moment later.
        wait_until(
            [&] {
                return running_threads() <= _threads_before + COUNT_SLACK &&
                       open_descriptors() <= _fds_before + COUNT_SLACK;
            },
            5000);
        EXPECT_LE(open_descriptors(), _fds_before + COUNT_SLACK) << what;
        EXPECT_LE(running_threads(), _threads_before + COUNT_SLACK) << what;
    }

    TempDataDir _data;
    NetworkThread _thread;
    int _fds_before = 0;
    int _threads_before = 0;
};

TEST_F(SessionResourcesTest, SessionsThatOpenedGiveEverythingBack)
{
    for (int i = 0; i < 100; ++i)
        open_and_close();
    expect_counts_back("after 100 sessions that opened");
}

// An answer that nobody takes up, with its sessions closed or simply dropped on the network
// thread (as the manager drops a replaced session whose close never ran).
TEST_F(SessionResourcesTest, AnswersNobodyTookUpGiveEverythingBackClosedOrDropped)
{
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "dropped");
        for (int i = 0; i < 20; ++i) {
            auto listener = make_session("host-uuid-0001");
            auto host = make_session("listener-uuid-01");
            const auto offer = offer_of(*listener);
            ASSERT_TRUE(offer);
            ASSERT_TRUE(answer_to(*host, *offer));
            if (closed) {
                close(host);
                close(listener);
                continue;
            }
            _thread.call_soon([&] {
                host.reset();
                listener.reset();
            });
            ASSERT_TRUE(wait_until([&] { return !host && !listener; }));
        }
        expect_counts_back("after 20 answered offers");
    }
}

} // namespace
