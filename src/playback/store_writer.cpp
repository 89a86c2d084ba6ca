/*
 * Runs posted writes one at a time on a worker thread, which takes them from a queue under a lock
 * and executes them with the lock released. A busy write is retried before the next is taken, so
 * the order holds. Destruction sets a deadline and lets the thread drain the queue, then joins it
 * or, if it is still not done, detaches it.
 */
#include "playback/store_writer.h"

#include "library/store/sqlite_db.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// SQLite's texts for SQLITE_BUSY and SQLITE_LOCKED: another connection holds the lock.
bool is_busy(const StoreError& failure)
{
    const QString text = QString::fromUtf8(failure.what());
    return text.contains(QStringLiteral("database is locked")) ||
           text.contains(QStringLiteral("database table is locked"));
}

} // namespace

// `lock` guards the fields below. `wake` signals new writes, closing and done alike, so waiters
// for one of these check a condition.
struct StoreWriter::Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Write> queue;
    FailureHandler on_failure;
    bool closing = false;
    bool done = false;
    // No deadline until destruction sets one, so busy writes are retried without limit before
    // that.
    Clock::time_point give_up_at = Clock::time_point::max();
};

StoreWriter::StoreWriter(FailureHandler on_failure)
    : _shared(std::make_shared<Shared>())
{
    _shared->on_failure = std::move(on_failure);
    // The thread gets its own copy of the shared pointer, which keeps the state alive after a
    // detach. The handler is set first because the thread reads it.
    _thread = std::thread(&StoreWriter::_run, _shared);
}

StoreWriter::~StoreWriter()
{
    std::unique_lock locker(_shared->lock);
    _shared->closing = true;
    // The handler is called with the lock held, so once it is cleared here no call is running or
    // can start.
    _shared->on_failure = nullptr;
    _shared->give_up_at = Clock::now() + std::chrono::milliseconds(STORE_SHUTDOWN_WAIT_MS);
    _shared->wake.notify_all();
    // A write can be blocked inside SQLite's own busy wait past the deadline: it is left to end
    // by itself rather than hold up the quit.
    const bool finished =
        _shared->wake.wait_until(locker, _shared->give_up_at, [this] { return _shared->done; });
    locker.unlock();
    if (finished)
        _thread.join();
    else
        _thread.detach();
}

void StoreWriter::post(Write write)
{
    const std::lock_guard locker(_shared->lock);
    _shared->queue.push_back(std::move(write));
    _shared->wake.notify_all();
}

void StoreWriter::_run(const std::shared_ptr<Shared>& shared)
{
    std::unique_lock locker(shared->lock);
    while (true) {
        shared->wake.wait(locker, [&] { return shared->closing || !shared->queue.empty(); });
        // Closing alone does not end the loop; writes still queued are run first.
        if (shared->queue.empty())
            break; // closing with nothing left
        Write write = std::move(shared->queue.front());
        shared->queue.pop_front();
        while (true) {
            locker.unlock();
            QString failure;
            bool retry = false;
            try {
                write();
            } catch (const StoreError& e) {
                failure = QString::fromUtf8(e.what());
                retry = is_busy(e);
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
            locker.lock();
            // A null text means success; testing for empty would miss an exception with an empty
            // message.
            if (failure.isNull())
                break;
            // Past the deadline a busy write is given up silently, as the handler is gone by then;
            // each write left gets one try.
            if (retry && Clock::now() < shared->give_up_at) {
                // A post or the destructor can end this pause early, which only brings the retry
                // forward.
                shared->wake.wait_for(locker, std::chrono::milliseconds(STORE_RETRY_INTERVAL_MS));
                continue;
            }
            // The lock is held here, so the handler must not call post, which would wait for it
            // forever.
            if (shared->on_failure)
                shared->on_failure(failure);
            break;
        }
    }
    shared->done = true;
    shared->wake.notify_all();
}
