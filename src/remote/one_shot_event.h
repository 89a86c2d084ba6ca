// A flag that is set once and never cleared, shared between the thread that receives a file and
// the threads that read it: "the whole file has arrived", "the transfer was abandoned". Readers
// test it between polls, or wait on it so that setting it wakes them at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class OneShotEvent {
public:
    bool is_set() const
    {
        std::lock_guard lock(_mutex);
        return _set;
    }

    // Setting it again is harmless.
    void set()
    {
        {
            std::lock_guard lock(_mutex);
            _set = true;
        }
        _changed.notify_all();
    }

    // Whether it is set, waiting at most `timeout` for that.
    bool wait_for(std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [this] { return _set; });
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    bool _set = false;
};
