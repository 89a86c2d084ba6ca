// Keeps what the user would miss after a crash or a killed session on disk as it changes: the
// queue, the position while playing, shuffle, repeat and the window's layout. A change is
// written shortly after it happens and the position every few seconds while a track plays, by a
// worker thread of its own, each time all of it in one transaction, so that a kill between two
// writes never leaves half of a state. The window's thread only reads its widgets and hands the
// texts over.
//
// A store that cannot take a save (full, read-only, locked, gone) is reported once, until a save
// succeeds again; a library file that has gone is never written, so that no empty library takes
// its place.
#pragma once

#include "app/window_memory.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace state_saver {

// How soon after a change it is written; further changes in that time go with it.
inline constexpr int CHANGE_DELAY_MS = 500;
// How often the position is written while a track plays.
inline constexpr int PLAYING_INTERVAL_MS = 3000;
// How long the last save at quit may take: a little over the store's own wait for a lock, so a
// short lock by another program still lets it through, and a long one does not hold the quit.
inline constexpr int LAST_SAVE_WAIT_MS = 6000;
// How long a quit right after the start waits for saving to start.
inline constexpr int START_WAIT_MS = 2000;

inline const QString CANNOT_SAVE = QStringLiteral("Changes cannot be saved: %1");
inline const QString NO_ANSWER_REASON =
    QStringLiteral("the library did not answer in time (another program may hold it)");
inline const QString GONE_REASON = QStringLiteral("the library file %1 is gone");

struct Sources {
    // Writes the engine's part (queue, position, shuffle, repeat) through the store; runs on the
    // worker, inside the save's transaction.
    std::function<void()> save_engine;
    // The window's part, read on the window's thread.
    std::function<window_memory::Texts()> capture;
    // The library file; a save finds it still there or writes nothing.
    QString library_path;
};

} // namespace state_saver

class StateSaver : public QObject {
    Q_OBJECT

public:
    explicit StateSaver(state_saver::Sources sources, QObject* parent = nullptr);
    // Waits for a save under way; one still waiting for a lock is given up with the process.
    ~StateSaver() override;

    // Saves from now on. Until then nothing is written: what the last run saved is still being
    // read back.
    void start() { _started->store(true); }
    // start() for another thread (the engine's, once it has read the last run's state back),
    // safe to run even after the saver has gone.
    std::function<void()> starter() const
    {
        return [started = _started] { started->store(true); };
    }
    // Something to save has changed: written within CHANGE_DELAY_MS.
    void changed();
    // While playing, the position is written every PLAYING_INTERVAL_MS.
    void set_playing(bool playing);

    // The quit's save: waits at most `wait_ms` for it and stops all later ones. The reason when
    // nothing could be saved, or nullopt when it was. Saving not started by then is waited for
    // up to START_WAIT_MS, and without it nothing is written (the last run's state stays).
    std::optional<QString> save_last(int wait_ms = state_saver::LAST_SAVE_WAIT_MS);
    // After this returns, the worker never calls `save_engine` again (the engine may go).
    void release_engine();

signals:
    // The first failure after a success (or the start), with its reason.
    void saveFailed(const QString& reason);

private:
    void _request();
    void _run();
    // The reason the save failed, or nullopt.
    std::optional<QString> _write(const window_memory::Texts& texts);
    void _report(const std::optional<QString>& problem);

    state_saver::Sources _sources;
    QTimer _change_timer;
    QTimer _playing_timer;
    std::shared_ptr<std::atomic<bool>> _started = std::make_shared<std::atomic<bool>>(false);
    bool _finished = false;
    bool _failing = false;

    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _done;
    window_memory::Texts _pending;
    quint64 _requested = 0;
    quint64 _written = 0;
    std::optional<QString> _last_problem;
    bool _closed = false;
    bool _stopping = false;

    std::mutex _engine_mutex;
    bool _engine_released = false;

    std::thread _worker;
};
