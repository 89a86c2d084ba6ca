// Window start-up benchmark: a 100,000-track library (5,000 artists, 10,000 albums) is stored
// with insert_tracks in a temporary data folder, with a 40,000-entry play queue saved in the
// settings the way the engine saves it. Then, several times in one process, the whole main
// window is constructed and shown, and this program times from just before construction to
//   - the first frame: the first paint of the window, painted and handed to the platform
//     (target < 1.5 s);
//   - the track table's first dataLoaded;
//   - the queue panel holding the restored queue's rows (the engine's queueChanged handled);
//   - the first frame that shows both the table's rows and the queue.
// Audio output goes to ALSA's null device. Runs on the offscreen platform unless QT_QPA_PLATFORM
// says otherwise (e.g. xcb under Xvfb).
//
// Usage: startup_bench [runs, default 5]
#include "app/main_window.h"
#include "app/queue_panel.h"
#include "app/track_table_model.h"
#include "bench_library.h"
#include "core/queue_entry.h"
#include "library/store/database.h"
#include "null_audio_output.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

namespace {

constexpr int QUEUE_LENGTH = 40'000;
constexpr int QUEUE_CURRENT_POS = QUEUE_LENGTH / 2;
constexpr int DEFAULT_RUNS = 5;
constexpr int WAIT_LIMIT_MS = 60'000;
constexpr double FIRST_PAINT_TARGET_MS = 1500.0;

// The moments of one start-up, in milliseconds from just before the window's construction.
struct StartupMarks {
    std::optional<double> constructed;
    std::optional<double> shown;
    std::optional<double> first_paint;
    std::optional<double> first_frame;
    std::optional<double> table_loaded;
    std::optional<double> queue_rows;
    std::optional<double> complete_frame; // first frame after both the table and the queue
    // The longest the GUI thread spent on one event after construction, and on what.
    double longest_event_ms = 0;
    QString longest_event;

    bool done() const { return complete_frame.has_value(); }
};

// Watches every event of the window being timed: a paint of any of its widgets starts a frame,
// and the frame is done when the outermost event of the window that caused it has been handled
// (the backing store is flushed by then).
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    void watch(QWidget* window, QElapsedTimer* clock, StartupMarks* marks)
    {
        _window = window;
        _clock = clock;
        _marks = marks;
        _painting = false;
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        // Other threads (the engine's, the workers') deliver their events through here too.
        if (!_window || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const bool ours = receiver == _window || receiver == _window->windowHandle();
        if (event->type() == QEvent::Paint && receiver->isWidgetType() &&
            static_cast<QWidget*>(receiver)->window() == _window) {
            if (!_painting && !_marks->first_paint)
                _marks->first_paint = now();
            _painting = true;
        }
        const double started = now();
        const QEvent::Type type = event->type();
        const char* const receiver_class = receiver->metaObject()->className();
        ++_depth;
        const bool handled = QApplication::notify(receiver, event);
        --_depth;
        if (_depth == 0 && now() - started > _marks->longest_event_ms) {
            _marks->longest_event_ms = now() - started;
            _marks->longest_event =
                QStringLiteral("%1 to %2")
                    .arg(QLatin1String(QMetaEnum::fromType<QEvent::Type>().valueToKey(type)),
                         QLatin1String(receiver_class));
        }
        if (ours && event->type() != QEvent::Paint && _painting) {
            _painting = false;
            const double at = now();
            if (!_marks->first_frame)
                _marks->first_frame = at;
            if (_marks->table_loaded && _marks->queue_rows && !_marks->complete_frame)
                _marks->complete_frame = at;
        }
        return handled;
    }

private:
    double now() const { return _clock->nsecsElapsed() / 1e6; }

    QWidget* _window = nullptr;
    QElapsedTimer* _clock = nullptr;
    StartupMarks* _marks = nullptr;
    bool _painting = false;
    int _depth = 0;
};

void store_library_and_queue()
{
    QElapsedTimer clock;
    clock.start();
    database::initialize();
    database::insert_tracks(bench_library::make_library());

    // A queue of distinct tracks from all over the library, in no particular order; ids of a
    // fresh store run from 1.
    std::vector<qint64> ids(bench_library::TRACK_COUNT);
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = qint64(i) + 1;
    std::shuffle(ids.begin(), ids.end(), std::mt19937(bench_library::SEED));
    QStringList entries;
    for (int i = 0; i < QUEUE_LENGTH; ++i)
        entries.append(QueueEntry(ids[size_t(i)]).to_text());
    database::set_setting(QStringLiteral("queue_track_ids"), entries.join(QLatin1Char(',')));
    database::set_setting(QStringLiteral("queue_current_pos"), QString::number(QUEUE_CURRENT_POS));
    // No network and no scan while timing.
    database::set_setting(QStringLiteral("check_updates_on_startup"), QStringLiteral("0"));
    database::set_setting(QStringLiteral("scan_on_startup"), QStringLiteral("0"));
    std::printf("Library of %d tracks and a saved queue of %d entries stored in %.1f s\n",
                bench_library::TRACK_COUNT, QUEUE_LENGTH, clock.nsecsElapsed() / 1e9);
}

StartupMarks time_one_startup(TimingApplication& app)
{
    StartupMarks marks;
    QElapsedTimer clock;
    const auto now = [&clock] { return clock.nsecsElapsed() / 1e6; };
    clock.start();
    // A closed local port as the signalling server: the benchmark never contacts another host.
    auto* window = new MainWindow(
        main_window::Options{.signaling_url = QStringLiteral("ws://127.0.0.1:1/ws")});
    marks.constructed = now();

    app.watch(window, &clock, &marks);
    QObject::connect(&window->track_model(), &TrackTableModel::dataLoaded, window, [&] {
        if (!marks.table_loaded)
            marks.table_loaded = now();
    });
    const QueueModel* queue = window->findChild<QueuePanel*>()->model();
    QObject::connect(queue, &QAbstractItemModel::modelReset, window, [&] {
        if (!marks.queue_rows && queue->rowCount() == QUEUE_LENGTH)
            marks.queue_rows = now();
    });

    window->show();
    marks.shown = now();
    while (!marks.done() && clock.elapsed() < WAIT_LIMIT_MS)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);

    if (queue->rowCount() > 0 && queue->label_at(0) == QueueModel::PENDING_LABEL)
        std::fprintf(stderr, "warning: the queue's rows have no labels\n");
    app.watch(nullptr, nullptr, nullptr);
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return marks;
}

QString shown(const std::optional<double>& ms)
{
    return ms ? QString::number(*ms, 'f', 1) : QStringLiteral("never");
}

void report(const std::vector<StartupMarks>& runs)
{
    struct Column {
        const char* name;
        std::optional<double> StartupMarks::*mark;
    };
    const Column columns[] = {
        {"constructed", &StartupMarks::constructed},   {"shown", &StartupMarks::shown},
        {"paint starts", &StartupMarks::first_paint},  {"FIRST FRAME", &StartupMarks::first_frame},
        {"table loaded", &StartupMarks::table_loaded}, {"queue rows", &StartupMarks::queue_rows},
        {"full frame", &StartupMarks::complete_frame},
    };
    std::printf("\nms from the start of construction (platform %s):\n%-8s",
                qPrintable(QGuiApplication::platformName()), "run");
    for (const Column& column : columns)
        std::printf(" %13s", column.name);
    std::printf("\n");
    for (size_t run = 0; run < runs.size(); ++run) {
        std::printf("%-8zu", run + 1);
        for (const Column& column : columns)
            std::printf(" %13s", qPrintable(shown(runs[run].*column.mark)));
        std::printf("\n");
    }
    std::printf("%-8s", "median");
    std::optional<double> first_frame_median;
    for (const Column& column : columns) {
        std::vector<double> values;
        for (const StartupMarks& marks : runs)
            if (marks.*column.mark)
                values.push_back(*(marks.*column.mark));
        const std::optional<double> middle = values.size() == runs.size()
                                                 ? std::optional(bench_library::median(values))
                                                 : std::nullopt;
        if (column.mark == &StartupMarks::first_frame)
            first_frame_median = middle;
        std::printf(" %13s", qPrintable(shown(middle)));
    }
    std::printf("\n\nFirst frame, median: %s ms (target < %.0f ms: %s)\n",
                qPrintable(shown(first_frame_median)), FIRST_PAINT_TARGET_MS,
                first_frame_median && *first_frame_median < FIRST_PAINT_TARGET_MS ? "met"
                                                                                  : "MISSED");
    std::printf("Longest single event on the GUI thread after construction:\n");
    for (size_t run = 0; run < runs.size(); ++run)
        std::printf("  run %zu: %7.1f ms  %s\n", run + 1, runs[run].longest_event_ms,
                    qPrintable(runs[run].longest_event));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    qputenv("LOCALAPPDATA", work.path().toUtf8());
    bench_audio::route_output_to_null(work.path());
    // As the program itself starts.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    TimingApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : DEFAULT_RUNS;

    store_library_and_queue();
    std::vector<StartupMarks> marks;
    for (int run = 0; run < runs; ++run)
        marks.push_back(time_one_startup(app));
    report(marks);
    return 0;
}
