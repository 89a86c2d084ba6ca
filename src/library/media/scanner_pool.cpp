// Parallel extraction: the files are read in batches, each on a fresh pool. The first batches
// probe growing thread counts and keep the best; the rest of the files run with it. Results are
// collected in input order on the calling thread, which also reports progress and hands full
// runs of records on while the pool goes on reading.
#include "library/media/scanner.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <limits>

namespace scanner {

namespace {

// The steady clock is not moved by changes to the system time. Its starting point is arbitrary, so
// only differences between two readings mean anything.
double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// 1000 files give probes of 50, 200 files are raised from 10 to 15, and 10000 are capped from 500
// to 150. The result can exceed a small total, so the caller has to clip it.
int probe_size(int total)
{
    return std::max(PROBE_MIN_FILES, std::min(PROBE_MAX_FILES, total / PROBE_FRACTION));
}

// With 1000 files, 4 threads at 50 files a second set the mark. 8 threads at 62.5 beat the
// required 57.5 and are kept; 16 at 66 miss 71.9, so the remaining 850 files run with 8. The
// runner must return only when its batch is finished, or the measured time is meaningless.
QList<Batch> run_adaptive_batches(int total, const BatchRunner& run, const Clock& clock,
                                  const StopRequested& stop_requested)
{
    QList<Batch> batches;
    const auto stopped = [&stop_requested] { return stop_requested && stop_requested(); };
    const int probe = probe_size(total);
    int next = 0;
    int best_count = WORKER_CANDIDATES.front();
    // Starting at zero lets the first candidate win with any measurable rate.
    double best_rate = 0.0;

    for (const int candidate : WORKER_CANDIDATES) {
        if (next >= total || stopped())
            break;
        const Batch batch{next, std::min(probe, total - next), candidate};
        const double start = clock();
        run(batch);
        const double elapsed = clock() - start;
        batches.append(batch);
        next += batch.count;
        // A clock that shows no progress gives an infinite rate, which no later candidate can
        // beat, so probing ends at the next one.
        const double rate =
            elapsed > 0.0 ? batch.count / elapsed : std::numeric_limits<double>::infinity();
        if (!(rate > best_rate * MIN_IMPROVEMENT))
            break; // this batch's records stay, but probing ends
        best_count = candidate;
        best_rate = rate;
    }
    if (next < total && !stopped()) {
        const Batch rest{next, total - next, best_count};
        run(rest);
        batches.append(rest);
    }
    return batches;
}

QList<ScannedTrack> extract_files(const QStringList& files, const ProgressCallback& progress,
                                  const StopRequested& stop_requested, const RecordsReady& ready)
{
    QList<ScannedTrack> records;
    const int total = static_cast<int>(files.size());
    const auto stopped = [&stop_requested] { return stop_requested && stop_requested(); };
    int processed = 0;

    const auto run_batch = [&](const Batch& batch) {
        QThreadPool pool;
        pool.setMaxThreadCount(batch.threads);
        QList<QFuture<std::optional<ScannedTrack>>> pending;
        pending.reserve(batch.count);
        for (int i = batch.first; i < batch.first + batch.count; ++i) {
            pending.append(QtConcurrent::run(
                &pool, [&stopped, path = files.at(i)]() -> std::optional<ScannedTrack> {
                    if (stopped())
                        return std::nullopt; // started no further file
                    return extract_metadata(path);
                }));
        }
        for (QFuture<std::optional<ScannedTrack>>& result : pending) {
            std::optional<ScannedTrack> record = result.result();
            if (record)
                records.append(std::move(*record));
            if (ready && records.size() >= READY_RUN_RECORDS && !stopped()) {
                ready(records);
                records.clear();
            }
            ++processed;
            if (progress && !stopped())
                progress(processed, total);
        }
    };

    run_adaptive_batches(total, run_batch, monotonic_seconds, stop_requested);
    return records;
}

} // namespace scanner
