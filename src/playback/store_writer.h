// Writes to the store on a thread of its own, in the order they were posted, so that the audio
// thread never waits for SQLite. A write that finds the database locked by another connection
// (a long scan holding the write lock, say) is tried again until it succeeds, so a play count is
// never lost to a busy store; any other failure goes to the failure handler.
//
// The thread is a std::thread rather than a QThread so that a write still blocked in SQLite when
// the program quits can be left to end on its own after a bounded wait: it then touches only the
// state it shares with the writer, never the writer or its owner.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <thread>

inline constexpr int STORE_RETRY_INTERVAL_MS = 100;
// How long destruction waits for the writes still queued, busy retries included.
inline constexpr int STORE_SHUTDOWN_WAIT_MS = 2000;

class StoreWriter {
public:
    using Write = std::function<void()>;
    // Called on the writer's thread with the failure text; never after destruction began.
    using FailureHandler = std::function<void(const QString& message)>;

    explicit StoreWriter(FailureHandler on_failure);
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Queues a write; returns at once.
    void post(Write write);

private:
    struct Shared;
    static void _run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> _shared;
    std::thread _thread;
};
