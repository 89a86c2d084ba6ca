// The remote subsystem's own thread: an Asio io_context (no Qt event loop) that runs the
// signalling connection, the peer sessions and the file sends, so that network timing never
// shares a thread with dialogs and repaints. Other threads reach it only through call_soon and
// run_coroutine; objects working on it report back through Qt signals, which reach receivers on
// the GUI thread as queued calls.
//
// Asio 1.74 has no per-operation cancellation, so the thread keeps its own: a coroutine that
// waits on a timer or a socket registers how to cancel that wait (cancel_on_stop) for as long
// as it waits, and stop() cancels every registered wait, giving each task a turn to unwind
// through its own clean-up before the loop ends.
#pragma once

#include <QThread>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

// The failure the WebRTC stack raises for an operation on a connection in the wrong state.
class InvalidStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NetworkThread : public QThread {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds CANCEL_WAIT{2000};
    static constexpr std::chrono::milliseconds JOIN_WAIT{3000};

    using Coroutine = std::function<boost::asio::awaitable<void>()>;

    // What run_coroutine gives back: wait for the task with a time-out, read its failure, or
    // drop it (the task runs on; a failure of a dropped task is reported nowhere).
    class TaskHandle {
    public:
        // True when the task finished within the time.
        bool wait_for(std::chrono::milliseconds timeout) const;
        bool is_done() const;
        // The task's failure once it is done, else none.
        std::exception_ptr failure() const;

    private:
        friend class NetworkThread;
        struct State {
            std::mutex mutex;
            std::condition_variable done_changed;
            bool done = false;
            std::exception_ptr failure;
        };
        std::shared_ptr<State> _state = std::make_shared<State>();
    };

    // Keeps one cancel function registered while it lives (loop thread only).
    class CancelRegistration {
    public:
        CancelRegistration() = default;
        CancelRegistration(CancelRegistration&& other) noexcept;
        CancelRegistration& operator=(CancelRegistration&& other) noexcept;
        CancelRegistration(const CancelRegistration&) = delete;
        CancelRegistration& operator=(const CancelRegistration&) = delete;
        ~CancelRegistration();

    private:
        friend class NetworkThread;
        NetworkThread* _thread = nullptr;
        std::list<std::function<void()>>::iterator _entry;
    };

    explicit NetworkThread(QObject* parent = nullptr);
    ~NetworkThread() override;

    // Schedules `function` on the loop's next turn, in order of scheduling; blocks until the
    // loop exists. Nothing may be scheduled after stop().
    void call_soon(std::function<void()> function);
    // Any thread, never blocks: schedules `function` when the loop is running, else drops it and
    // returns false. For callbacks on other libraries' threads, which must not wait.
    bool try_call_soon(std::function<void()> function);
    // Starts `coroutine` as a task on the loop and returns at once; blocks until the loop exists.
    TaskHandle run_coroutine(Coroutine coroutine);
    // Cancels the pending tasks (waiting at most CANCEL_WAIT for them), stops the loop and waits
    // at most JOIN_WAIT for the thread to end. Call it on the thread that owns this object.
    void stop();

    bool is_ready() const;

    // Loop thread only. The io_context of the loop.
    boost::asio::io_context& context();
    // Loop thread only. Registers how to cancel a wait under way; stop() calls it once.
    [[nodiscard]] CancelRegistration cancel_on_stop(std::function<void()> cancel);
    // Loop thread only. True once stop() has begun cancelling: a task should not start a new wait.
    bool is_cancelling() const { return _cancelling; }
    // Loop thread only. Waits `duration` on a timer that stop() cancels (the wait then throws
    // boost::system::system_error with operation_aborted).
    boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

    // How the loop treats a failure nobody handled: the closed-ICE-transport race of the WebRTC
    // stack is a debug line, anything else an error line; the loop keeps running.
    static void report_unhandled(std::exception_ptr failure);

protected:
    void run() override;

private:
    void _wait_until_ready() const;
    boost::asio::awaitable<void> _cancel_pending_tasks();
    void _task_finished();

    mutable std::mutex _ready_mutex;
    mutable std::condition_variable _ready_changed;
    bool _ready = false;
    std::unique_ptr<boost::asio::io_context> _context;

    // Loop-thread state.
    std::list<std::function<void()>> _cancel_functions;
    bool _cancelling = false;
    int _live_tasks = 0;
    std::optional<boost::asio::steady_timer> _all_tasks_done;
};
