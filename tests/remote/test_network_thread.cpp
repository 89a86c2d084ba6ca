// The network thread: calls made before its loop exists go through once it does, tasks report
// their end and failure, stop() gives waiting tasks their clean-up and keeps its time bounds, and
// unhandled failures are logged except the closed-ICE-transport race.
#include "remote/network_thread.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QStringList>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr auto TASK_TIMEOUT = 5000ms;

// Collects the remote log's lines (debug included) while it lives.
class LogCapture {
public:
    // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
    // reaches this object through instance(). That pointer must be set before the handler is
    // installed, or an early message would go through null.
    LogCapture()
    {
        instance() = this;
        QLoggingCategory::setFilterRules(QStringLiteral("orvella.remote.debug=true"));
        _previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                // Messages of other categories are dropped while the capture lives; they are not
                // passed on to the previous handler.
                if (QLatin1String(context.category) == QLatin1String("orvella.remote"))
                    instance()->_lines.append({type, message});
            });
    }
    ~LogCapture()
    {
        // The handler is removed before instance() is cleared, the reverse of the constructor, so
        // no message can arrive with the pointer already null.
        qInstallMessageHandler(_previous);
        QLoggingCategory::setFilterRules(QString());
        instance() = nullptr;
    }
    int count(QtMsgType type) const
    {
        return static_cast<int>(
            std::count_if(_lines.cbegin(), _lines.cend(),
                          [type](const auto& line) { return line.first == type; }));
    }

private:
    // One shared slot for the whole process, so only one capture may be alive at a time.
    static LogCapture*& instance()
    {
        static LogCapture* current = nullptr;
        return current;
    }
    QtMessageHandler _previous = nullptr;
    QList<std::pair<QtMsgType, QString>> _lines;
};

TEST(NetworkThread, CallsMadeBeforeTheLoopExistsRunInOrderOnceItDoes)
{
    NetworkThread thread;
    std::vector<int> order;
    std::atomic<bool> scheduled{false};
    // The calls need a thread of their own: call_soon() blocks until the loop exists, and the test
    // thread is the one that has to start it.
    std::thread early([&] {
        for (int i = 0; i < 5; ++i)
            thread.call_soon([&order, i] { order.push_back(i); });
        scheduled = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(scheduled) << "call_soon waits for the loop";
    thread.start();
    // Joining first guarantees that all five calls are queued before the coroutine below.
    early.join();
    // This task is queued last, so its end means the five callbacks have run and `order` can be
    // read here without a lock.
    const NetworkThread::TaskHandle last =
        thread.run_coroutine([]() -> asio::awaitable<void> { co_return; });
    ASSERT_TRUE(last.wait_for(TASK_TIMEOUT));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    thread.stop();
    EXPECT_TRUE(thread.isFinished());
}

TEST(NetworkThread, AHandleReportsTheEndAndTheFailureOfItsTask)
{
    NetworkThread thread;
    thread.start();
    const auto ok = thread.run_coroutine(
        [&thread]() -> asio::awaitable<void> { co_await thread.sleep_for(10ms); });
    const auto failing = thread.run_coroutine([]() -> asio::awaitable<void> {
        throw std::runtime_error("broken");
        // Never reached, but a function is a coroutine only if its body contains a co_ keyword.
        // Without this line the exception would be thrown by the plain call instead of ending up
        // in the task.
        co_return;
    });
    ASSERT_TRUE(ok.wait_for(TASK_TIMEOUT));
    EXPECT_EQ(ok.failure(), nullptr);
    ASSERT_TRUE(failing.wait_for(TASK_TIMEOUT));
    // Fatal because rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_NE(failing.failure(), nullptr);
    EXPECT_THROW(std::rethrow_exception(failing.failure()), std::runtime_error);
    thread.stop();
}

TEST(NetworkThread, StopCancelsWaitingTasksWhichRunTheirCleanUpFirst)
{
    NetworkThread thread;
    thread.start();
    std::atomic<int> cleaned_up{0};
    std::atomic<bool> caught_and_finished{false};
    std::vector<NetworkThread::TaskHandle> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(thread.run_coroutine([&]() -> asio::awaitable<void> {
            // A local of the coroutine, so its destructor counts only when the task unwinds or its
            // frame is destroyed.
            struct CleanUp {
                std::atomic<int>& count;
                ~CleanUp() { ++count; }
            } clean_up{cleaned_up};
            // An hour is far beyond the test's length, so only the cancellation can end this wait.
            co_await thread.sleep_for(1h);
        }));
    }
    // A task may also catch the cancellation and end normally.
    tasks.push_back(thread.run_coroutine([&]() -> asio::awaitable<void> {
        try {
            // Cancellation reaches the task as a system_error thrown from the sleep. Catching it
            // lets the coroutine run to its normal end.
            co_await thread.sleep_for(1h);
        } catch (const boost::system::system_error&) {
            caught_and_finished = true;
        }
    }));
    // Queued after the four tasks, so once it has ended they have had their turn on the loop and
    // are waiting when stop() is called.
    const auto ready = thread.run_coroutine([]() -> asio::awaitable<void> { co_return; });
    ASSERT_TRUE(ready.wait_for(TASK_TIMEOUT));

    QElapsedTimer clock;
    clock.start();
    thread.stop();
    EXPECT_LT(clock.elapsed(), 1500) << "nothing held the cancel wait";
    EXPECT_TRUE(thread.isFinished());
    // One count from each of the three sleeping tasks; the fourth reports through its own flag.
    EXPECT_EQ(cleaned_up, 3);
    EXPECT_TRUE(caught_and_finished);
    for (const auto& task : tasks)
        EXPECT_TRUE(task.is_done()) << "each task ended before the loop stopped";
}

TEST(NetworkThread, ATaskThatIgnoresCancellationDelaysStopOnlyByTheCancelWait)
{
    NetworkThread thread;
    thread.start();
    std::atomic<bool> frame_destroyed{false};
    thread.run_coroutine([&]() -> asio::awaitable<void> {
        struct Destroyed {
            std::atomic<bool>& flag;
            ~Destroyed() { flag = true; }
        } destroyed{frame_destroyed};
        // A wait nobody registered for cancelling.
        asio::steady_timer timer(thread.context(), 1h);
        // Waits on a timer of its own rather than thread.sleep_for(), so stop() has nothing to
        // cancel and must wait out its limit.
        co_await timer.async_wait(asio::use_awaitable);
    });
    const auto ready = thread.run_coroutine([]() -> asio::awaitable<void> { co_return; });
    ASSERT_TRUE(ready.wait_for(TASK_TIMEOUT));

    QElapsedTimer clock;
    clock.start();
    thread.stop();
    const qint64 elapsed = clock.elapsed();
    // The lower bound shows that stop() really gave the task its time, with 50 ms allowed for
    // timer inaccuracy. The upper bound shows that the stubborn task did not use up the join wait
    // as well.
    EXPECT_GE(elapsed, NetworkThread::CANCEL_WAIT.count() - 50);
    EXPECT_LT(elapsed, (NetworkThread::CANCEL_WAIT + NetworkThread::JOIN_WAIT).count());
    EXPECT_TRUE(thread.isFinished());
    EXPECT_TRUE(frame_destroyed) << "the abandoned task is destroyed on the loop's way out";
}

// No loop exists to cancel or join, so stop() must not wait for one to appear, unlike call_soon().
TEST(NetworkThread, StopOnAThreadNeverStartedReturnsAtOnce)
{
    NetworkThread thread;
    QElapsedTimer clock;
    clock.start();
    thread.stop();
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_FALSE(thread.is_ready());
}

TEST(NetworkThread, UnhandledFailuresAreLoggedExceptTheClosedIceTransportRace)
{
    // Declared before the thread further down, so the capture outlives it and still receives
    // whatever the thread logs while ending.
    const LogCapture log;
    NetworkThread::report_unhandled(
        std::make_exception_ptr(InvalidStateError("InvalidStateError: RTCIceTransport is closed")));
    EXPECT_EQ(log.count(QtCriticalMsg), 0);
    EXPECT_EQ(log.count(QtDebugMsg), 1);
    // The same exception type with another text is logged as critical, so the type alone does not
    // make a failure harmless.
    NetworkThread::report_unhandled(
        std::make_exception_ptr(InvalidStateError("InvalidStateError: connection is closed")));
    EXPECT_EQ(log.count(QtCriticalMsg), 1);

    // A failing callback on the loop is reported and the loop keeps running.
    NetworkThread thread;
    thread.start();
    thread.call_soon([] { throw std::runtime_error("callback failed"); });
    // Ends only if the loop survived the exception thrown by the callback before it.
    const auto after = thread.run_coroutine([]() -> asio::awaitable<void> { co_return; });
    EXPECT_TRUE(after.wait_for(TASK_TIMEOUT));
    thread.stop();
    // One from the second report above and one from the failed callback. The count is taken after
    // stop(), when the network thread can no longer add lines.
    EXPECT_EQ(log.count(QtCriticalMsg), 2);
}

} // namespace
