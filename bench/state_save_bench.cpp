// What the saves of the state as it changes cost the window's thread: a 100,000-track library
// with a 40,000-entry queue saved the way the engine saves it, the main window built over it,
// and then many saves asked for one after the other (each a change, then the short wait, then
// the save on its worker). This program times every event the window's thread handles for the
// saver (its timers: reading the layout and handing it over to the worker), in wall time and in
// the thread's own CPU time. Target: every event under 1 ms.
//
// Usage: state_save_bench [saves, default 50]
#include "app/main_window.h"
#include "app/state_saver.h"
#include "bench_library.h"
#include "core/queue_entry.h"
#include "library/store/database.h"
#include "null_audio_output.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int QUEUE_LENGTH = 40'000;
constexpr int DEFAULT_SAVES = 50;
constexpr double GUI_TARGET_MS = 1.0;
const QString SAVE_MARK_KEY = window_memory::GEOMETRY_KEY;

double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Times the events delivered on the window's thread to the saver's own timers.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    QObject* saver = nullptr;
    std::vector<double> event_ms;
    // The thread's own CPU time in each: what is left when the machine's load preempts it.
    std::vector<double> event_cpu_ms;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!saver || QThread::currentThread() != thread() || receiver->parent() != saver)
            return QApplication::notify(receiver, event);
        QElapsedTimer clock;
        clock.start();
        const double cpu_before = thread_cpu_ms();
        const bool handled = QApplication::notify(receiver, event);
        event_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        event_cpu_ms.push_back(thread_cpu_ms() - cpu_before);
        return handled;
    }
};

void store_library_and_queue()
{
    database::initialize();
    database::insert_tracks(bench_library::make_library());
    QStringList queue;
    for (qint64 id = 1; id <= QUEUE_LENGTH; ++id)
        queue << QueueEntry(id).to_text();
    database::set_setting(QStringLiteral("queue_track_ids"), queue.join(QLatin1Char(',')));
    database::set_setting(QStringLiteral("queue_current_pos"), QString::number(QUEUE_LENGTH / 2));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir work;
    bench_audio::prepare_window_run(work.path());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    TimingApplication app(argc, argv);
    const int saves = argc > 1 ? std::max(1, atoi(argv[1])) : DEFAULT_SAVES;

    store_library_and_queue();
    MainWindow window(main_window::Options{.signaling_url = QStringLiteral("ws://127.0.0.1:1/ws")});
    window.show();
    auto* saver = window.findChild<StateSaver*>();
    if (!saver) {
        std::fprintf(stderr, "the window has no state saver\n");
        return 1;
    }
    // Until the restored queue is in the engine and saving has started.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    app.saver = saver;

    for (int i = 0; i < saves; ++i) {
        // A change the store can tell apart: the window's geometry, written with every save.
        const QString before = database::get_setting(SAVE_MARK_KEY).toString();
        QElapsedTimer clock;
        clock.start();
        // Itself a change the window reports to the saver.
        window.resize(1100 + (i % 2) * 100, 700);
        while (database::get_setting(SAVE_MARK_KEY).toString() == before && clock.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    app.saver = nullptr;

    std::vector<double>& events = app.event_ms;
    if (events.empty()) {
        std::fprintf(stderr, "no event of the saver was seen\n");
        return 1;
    }
    std::vector<double>& cpu = app.event_cpu_ms;
    std::sort(events.begin(), events.end());
    std::sort(cpu.begin(), cpu.end());
    const double longest = events.back();
    std::printf("window thread, per saver event (%zu events): median %.3f ms, p99 %.3f ms, "
                "longest %.3f ms (target < %.1f ms): %s\n",
                events.size(), bench_library::median(events),
                bench_library::percentile(events, 0.99), longest, GUI_TARGET_MS,
                longest < GUI_TARGET_MS ? "met" : "MISSED");
    std::printf("  of which the thread's own CPU time: median %.3f ms, longest %.3f ms\n",
                bench_library::median(cpu), cpu.back());
    std::fflush(nullptr);
    std::_Exit(0);
}
