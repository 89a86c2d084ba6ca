/*
 * Runs one Asio loop on its own thread and lets other threads post work to it and wait for the
 * result with a time limit. run() creates the loop and announces it under _ready_mutex; call_soon
 * waits for that before posting. run_coroutine builds on call_soon and counts each task in
 * _live_tasks until it completes. stop() calls the registered cancel functions, waits for that
 * count to reach zero or time out, then ends the loop. The count, the cancel list and the timer
 * have no lock because they belong to the loop thread.
 */
#include "remote/network_thread.h"

#include "remote/remote_log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace {

// report_unhandled looks for this text inside the message, so different wording would be logged as
// critical.
const char CLOSED_ICE_TRANSPORT[] = "RTCIceTransport is closed";

} // namespace

// ---- TaskHandle -----------------------------------------------------------------------------

bool NetworkThread::TaskHandle::wait_for(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(_state->mutex);
    // The predicate covers a task that finished before the wait began, as well as spurious
    // wake-ups.
    return _state->done_changed.wait_for(lock, timeout, [this] { return _state->done; });
}

bool NetworkThread::TaskHandle::is_done() const
{
    const std::lock_guard lock(_state->mutex);
    return _state->done;
}

// Null means either success or not finished yet; is_done() tells the two apart.
std::exception_ptr NetworkThread::TaskHandle::failure() const
{
    const std::lock_guard lock(_state->mutex);
    return _state->failure;
}

// ---- CancelRegistration ---------------------------------------------------------------------

NetworkThread::CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : _thread(std::exchange(other._thread, nullptr))
    , _entry(other._entry)
{}

NetworkThread::CancelRegistration&
NetworkThread::CancelRegistration::operator=(CancelRegistration&& other) noexcept
{
    if (this != &other) {
        // Without this, the entry held so far would stay in the list with nothing left to erase
        // it.
        if (_thread)
            _thread->_cancel_functions.erase(_entry);
        // The null left in `other` keeps its destructor from erasing the same entry again.
        _thread = std::exchange(other._thread, nullptr);
        _entry = other._entry;
    }
    return *this;
}

NetworkThread::CancelRegistration::~CancelRegistration()
{
    if (_thread)
        _thread->_cancel_functions.erase(_entry);
}

// ---- NetworkThread --------------------------------------------------------------------------

NetworkThread::NetworkThread(QObject* parent)
    : QThread(parent)
{}

NetworkThread::~NetworkThread()
{
    if (isRunning())
        stop();
}

void NetworkThread::call_soon(std::function<void()> function)
{
    _wait_until_ready();
    // Held through the post, so run() cannot take the loop away between the check and its use.
    const std::lock_guard lock(_ready_mutex);
    if (!_context)
        throw std::logic_error("call_soon after the network loop was closed");
    asio::post(*_context, std::move(function));
}

bool NetworkThread::try_call_soon(std::function<void()> function)
{
    const std::lock_guard lock(_ready_mutex);
    // A stopped loop can still exist for a moment, but a function posted to it would never run.
    if (!_context || _context->stopped())
        return false;
    asio::post(*_context, std::move(function));
    return true;
}

NetworkThread::TaskHandle NetworkThread::run_coroutine(Coroutine coroutine)
{
    TaskHandle handle;
    call_soon([this, coroutine = std::move(coroutine), state = handle._state]() mutable {
        // Counted before the spawn, so the matching decrement cannot come first.
        ++_live_tasks;
        asio::co_spawn(*_context, std::move(coroutine), [this, state](std::exception_ptr failure) {
            {
                // Both fields change under one lock, so whoever sees `done` also sees the failure.
                const std::lock_guard lock(state->mutex);
                state->done = true;
                state->failure = failure;
            }
            state->done_changed.notify_all();
            _task_finished();
        });
    });
    return handle;
}

void NetworkThread::stop()
{
    bool loop_exists = false;
    {
        // A thread just started creates its loop at once; one never started has none.
        std::unique_lock lock(_ready_mutex);
        if (isRunning())
            _ready_changed.wait_for(lock, JOIN_WAIT, [this] { return _ready; });
        // False again once run() has ended, so a repeated stop() skips call_soon, which would
        // throw.
        loop_exists = _context != nullptr;
    }
    if (loop_exists) {
        // Not counted among the tasks it waits for.
        TaskHandle cancelled;
        // Through run_coroutine this task would count itself: the count could not fall below 1,
        // and the wait would last the full 2000 ms.
        call_soon([this, state = cancelled._state] {
            asio::co_spawn(*_context, _cancel_pending_tasks(), [state](std::exception_ptr) {
                {
                    const std::lock_guard lock(state->mutex);
                    state->done = true;
                }
                state->done_changed.notify_all();
            });
        });
        cancelled.wait_for(CANCEL_WAIT);
        call_soon([this] { _context->stop(); });
    }
    wait(static_cast<unsigned long>(JOIN_WAIT.count()));
}

bool NetworkThread::is_ready() const
{
    const std::lock_guard lock(_ready_mutex);
    return _ready;
}

asio::io_context& NetworkThread::context()
{
    return *_context;
}

// When stopping, the cancel is posted rather than called, because the caller has not begun its
// wait yet and a direct call would cancel nothing.
NetworkThread::CancelRegistration NetworkThread::cancel_on_stop(std::function<void()> cancel)
{
    // A wait that starts while stop() is cancelling is cancelled as soon as it has begun.
    if (_cancelling)
        asio::post(*_context, cancel);
    CancelRegistration registration;
    registration._thread = this;
    registration._entry = _cancel_functions.insert(_cancel_functions.end(), std::move(cancel));
    return registration;
}

asio::awaitable<void> NetworkThread::sleep_for(std::chrono::steady_clock::duration duration)
{
    asio::steady_timer timer(*_context, duration);
    // Declared after the timer so that it is destroyed first: the registered lambda refers to the
    // timer.
    const CancelRegistration registration = cancel_on_stop([&timer] { timer.cancel(); });
    co_await timer.async_wait(asio::use_awaitable);
}

void NetworkThread::report_unhandled(std::exception_ptr failure)
{
    try {
        // Rethrowing recovers the type; InvalidStateError must be caught ahead of its base,
        // std::exception.
        std::rethrow_exception(failure);
    } catch (const InvalidStateError& error) {
        // A peer connection closed while its connection attempt was still running: harmless.
        if (QString::fromUtf8(error.what()).contains(QLatin1String(CLOSED_ICE_TRANSPORT))) {
            qCDebug(lcRemote) << "ignored:" << error.what();
            return;
        }
        qCCritical(lcRemote) << "unhandled failure on the network loop:" << error.what();
    } catch (const std::exception& error) {
        qCCritical(lcRemote) << "unhandled failure on the network loop:" << error.what();
    } catch (...) {
        qCCritical(lcRemote) << "unhandled failure of unknown type on the network loop";
    }
}

void NetworkThread::run()
{
    {
        const std::lock_guard lock(_ready_mutex);
        _context = std::make_unique<asio::io_context>(1);
        _ready = true;
    }
    _ready_changed.notify_all();
    {
        // Without the guard, run() would return whenever no work was pending.
        const auto keep_running = asio::make_work_guard(*_context);
        // A handler that throws leaves run(); the loop goes on after the failure is reported.
        for (;;) {
            try {
                // A normal return means the context was stopped; after a throw it was not, so
                // run() can be called again without restart().
                _context->run();
                break;
            } catch (...) {
                report_unhandled(std::current_exception());
            }
        }
    }
    // The loop's own timer goes before the loop it belongs to. Handlers never run (tasks
    // abandoned after the cancel wait ran out) are destroyed here, on this thread, so their
    // coroutine frames unwind where they ran.
    _all_tasks_done.reset();
    // Moved out under the lock but destroyed after it is released, so code run by unwinding frames
    // can take _ready_mutex.
    std::unique_ptr<asio::io_context> closed;
    {
        const std::lock_guard lock(_ready_mutex);
        closed = std::move(_context);
    }
    closed.reset();
}

void NetworkThread::_wait_until_ready() const
{
    std::unique_lock lock(_ready_mutex);
    // _ready is never reset, so this also returns after the loop has closed; callers must still
    // check _context.
    _ready_changed.wait(lock, [this] { return _ready; });
}

asio::awaitable<void> NetworkThread::_cancel_pending_tasks()
{
    // Set before any cancel runs, so a wait that an unwinding task begins is caught by
    // cancel_on_stop.
    _cancelling = true;
    // A copy: cancelling only posts completions, but a cancel function must not find the list
    // changing under it.
    const std::list<std::function<void()>> cancels = _cancel_functions;
    for (const std::function<void()>& cancel : cancels)
        cancel();
    // With no task left, no _task_finished call would come to end the wait below.
    if (_live_tasks == 0)
        co_return;
    // The timer serves as an event: it is set never to expire in practice, and _task_finished
    // cancels it when the last task ends.
    _all_tasks_done.emplace(*_context, asio::steady_timer::time_point::max());
    boost::system::error_code ignored;
    co_await _all_tasks_done->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void NetworkThread::_task_finished()
{
    --_live_tasks;
    // Outside stop() the timer does not exist, so reaching zero then has no effect.
    if (_live_tasks == 0 && _all_tasks_done)
        _all_tasks_done->cancel();
}
