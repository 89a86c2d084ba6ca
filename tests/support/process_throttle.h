// Slows another process down by letting it run only a slice of every period (SIGSTOP, then
// SIGCONT): a peer whose sends trickle, as over a slow link, without touching its code. The
// process runs freely again once the throttle is destroyed.
#pragma once

#include <QtGlobal>
#include <chrono>
#include <csignal>
#include <thread>

class ProcessThrottle {
public:
    explicit ProcessThrottle(qint64 pid,
                             std::chrono::milliseconds running = std::chrono::milliseconds(25),
                             std::chrono::milliseconds stopped = std::chrono::milliseconds(125))
        : _pid(pid_t(pid))
        , _thread([this, running, stopped](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                ::kill(_pid, SIGSTOP);
                std::this_thread::sleep_for(stopped);
                ::kill(_pid, SIGCONT);
                std::this_thread::sleep_for(running);
            }
        })
    {}
    ~ProcessThrottle()
    {
        _thread.request_stop();
        _thread.join();
        ::kill(_pid, SIGCONT);
    }
    ProcessThrottle(const ProcessThrottle&) = delete;
    ProcessThrottle& operator=(const ProcessThrottle&) = delete;

private:
    const pid_t _pid;
    std::jthread _thread;
};
