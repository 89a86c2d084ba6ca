/*
 * Collects the window's texts on the caller's thread and writes them on a worker, tied together by
 * two counters: a request raises one, and the worker sets the other to the count it picked up.
 * There is a single pending slot, so requests made during a write collapse into the newest. The
 * quit's save sends a last request and waits for its number, while each result also goes back to
 * the saver's thread as a queued call.
 */
#include "app/state_saver.h"

#include "library/store/database.h"
#include "library/store/sqlite_db.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <chrono>
#include <exception>

namespace {
constexpr int START_POLL_MS = 5;
} // namespace

StateSaver::StateSaver(state_saver::Sources sources, QObject* parent)
    : QObject(parent)
    , _sources(std::move(sources))
    , _change_timer(this)
    , _playing_timer(this)
{
    _change_timer.setSingleShot(true);
    _change_timer.setInterval(state_saver::CHANGE_DELAY_MS);
    connect(&_change_timer, &QTimer::timeout, this, &StateSaver::_request);
    _playing_timer.setInterval(state_saver::PLAYING_INTERVAL_MS);
    connect(&_playing_timer, &QTimer::timeout, this, &StateSaver::_request);
    // Comes last because _run uses the mutex, conditions and counters at once.
    _worker = std::thread([this] { _run(); });
}

StateSaver::~StateSaver()
{
    {
        // Set under the mutex so that the worker cannot miss the wake between testing its
        // condition and sleeping. It tests this flag first, so a request not yet picked up is
        // dropped.
        const std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _worker.join();
}

void StateSaver::changed()
{
    // Started at the first change, not restarted by later ones: a stream of changes (a drag)
    // is still written every CHANGE_DELAY_MS.
    if (!_finished && *_started && !_change_timer.isActive())
        _change_timer.start();
}

void StateSaver::set_playing(bool playing)
{
    if (playing && !_playing_timer.isActive())
        _playing_timer.start();
    else if (!playing)
        _playing_timer.stop();
}

void StateSaver::_request()
{
    if (_finished || !*_started)
        return;
    // Read before the mutex is taken, so the worker is not held up meanwhile.
    window_memory::Texts texts = _sources.capture();
    {
        const std::lock_guard lock(_mutex);
        if (_closed)
            return;
        _pending = std::move(texts);
        ++_requested;
    }
    _wake.notify_one();
}

std::optional<QString> StateSaver::save_last(int wait_ms)
{
    _change_timer.stop();
    _playing_timer.stop();
    QElapsedTimer waited;
    waited.start();
    // This blocks the calling thread, so only another thread can start saving now. The wait adds
    // to wait_ms: with the defaults, up to 2000 + 6000 ms.
    while (!*_started && waited.elapsed() < state_saver::START_WAIT_MS)
        std::this_thread::sleep_for(std::chrono::milliseconds(START_POLL_MS));
    if (!*_started) {
        _finished = true;
        return std::nullopt;
    }
    // Must come before _finished is set, or the request would return without doing anything.
    _request();
    // Nothing after the quit's save is taken.
    _finished = true;
    std::unique_lock lock(_mutex);
    _closed = true;
    const quint64 target = _requested;
    if (!_done.wait_for(lock, std::chrono::milliseconds(wait_ms),
                        [&] { return _written >= target; }))
        return state_saver::NO_ANSWER_REASON;
    // With _closed set no later request can replace it, so this is the outcome of the save just
    // waited for.
    return _last_problem;
}

void StateSaver::release_engine()
{
    // Blocks while save_engine is running, since _write holds this mutex for the whole call.
    const std::lock_guard lock(_engine_mutex);
    _engine_released = true;
}

void StateSaver::_run()
{
    quint64 written = 0;
    for (;;) {
        window_memory::Texts texts;
        quint64 target = 0;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [&] { return _stopping || _requested > written; });
            if (_stopping)
                return;
            texts = std::move(_pending);
            // If requests 2 and 3 arrive while 1 is being written, the next pass takes target 3
            // and the texts of 2 are never written.
            target = _requested;
        }
        const std::optional<QString> problem = _write(texts);
        written = target;
        {
            const std::lock_guard lock(_mutex);
            _written = target;
            _last_problem = problem;
        }
        _done.notify_all();
        QMetaObject::invokeMethod(
            this, [this, problem] { _report(problem); }, Qt::QueuedConnection);
    }
}

std::optional<QString> StateSaver::_write(const window_memory::Texts& texts)
{
    // A library opened read-only says so in the window's title already.
    if (database::is_read_only())
        return std::nullopt;
    // Any store call would make a new, empty library where the user's was.
    if (!QFileInfo::exists(_sources.library_path))
        return state_saver::GONE_REASON.arg(_sources.library_path);
    // A std::exception leaving the worker's thread function would end the process, so it becomes
    // the reason text here.
    try {
        const SqliteConnection connection = database::get_connection();
        // Taken first: a store locked by another program fails here, before the engine is asked.
        Transaction transaction(connection);
        {
            const std::lock_guard lock(_engine_mutex);
            if (!_engine_released)
                _sources.save_engine();
        }
        for (const auto& [key, text] : texts)
            database::set_setting(key, text);
        transaction.commit();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

void StateSaver::_report(const std::optional<QString>& problem)
{
    // Failure, failure, success, failure emits the signal twice, for the first and the last.
    if (!problem) {
        _failing = false;
        return;
    }
    if (_failing)
        return;
    _failing = true;
    emit saveFailed(*problem);
}
