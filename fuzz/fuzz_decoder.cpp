// The decoder over damaged audio served from memory, as a remote track would be. The worker must
// end with exactly one of finishedDecode and errorOccurred, close the reader once, and hand over
// whole stereo frames in blocks of at least DECODE_BLOCK_MIN_FRAMES (the last one aside).
#include "fuzz_support.h"
#include "playback/decode_worker.h"

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr int SAMPLE_RATE = 44100;
// A few bytes may claim hours of audio at a tiny sample rate; decoding that faithfully is right
// but would only slow the search down, so a run stops after this much output.
constexpr qint64 MAX_OUTPUT_FRAMES = qint64(SAMPLE_RATE) * 600;

void expect(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A complete source in memory: reads never block, every seek within reach succeeds.
class MemoryReader : public ByteReader {
public:
    explicit MemoryReader(QByteArray bytes)
        : _bytes(std::move(bytes))
    {}

    qint64 read(char* buffer, qint64 max_bytes) override
    {
        _check_open();
        const qint64 count = std::clamp<qint64>(_bytes.size() - _position, 0, max_bytes);
        std::memcpy(buffer, _bytes.constData() + std::min<qint64>(_position, _bytes.size()),
                    static_cast<std::size_t>(count));
        _position += count;
        return count;
    }
    qint64 seek(qint64 offset, Origin origin) override
    {
        _check_open();
        const qint64 base = origin == Origin::Start ? 0
                            : origin == Origin::End ? _bytes.size()
                                                    : _position;
        if (base + offset < 0)
            throw ByteReaderError("seek before the start");
        _position = base + offset;
        return _position;
    }
    qint64 tell() const override { return _position; }
    void close() override { ++closes; }

    int closes = 0;

private:
    void _check_open() const
    {
        if (closes > 0)
            __builtin_trap(); // the worker used its reader after closing it
    }

    QByteArray _bytes;
    qint64 _position = 0;
};

// What the worker emitted, seen from its own thread.
struct Outcome {
    int endings = 0;
    qint64 frames = 0;
    bool short_block_seen = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_support::start_core_application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto reader = std::make_shared<MemoryReader>(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    auto push_position =
        std::make_shared<std::atomic<qint64>>(std::numeric_limits<qint64>::max() / 2);
    DecodeWorker worker(ByteReaderPtr(reader), push_position, SAMPLE_RATE);

    Outcome outcome;
    const auto direct = Qt::DirectConnection;
    QObject::connect(
        &worker, &DecodeWorker::chunkReady, &worker,
        [&](const AudioBlockPtr& block) {
            expect(!outcome.short_block_seen && block->frames() > 0 &&
                   block->samples.size() % CHANNELS == 0);
            outcome.short_block_seen = block->frames() < DECODE_BLOCK_MIN_FRAMES;
            outcome.frames += block->frames();
            if (outcome.frames > MAX_OUTPUT_FRAMES)
                worker.request_stop();
        },
        direct);
    QObject::connect(
        &worker, &DecodeWorker::finishedDecode, &worker, [&] { ++outcome.endings; }, direct);
    QObject::connect(
        &worker, &DecodeWorker::errorOccurred, &worker,
        [&](const QString& message) {
            expect(!message.isEmpty());
            ++outcome.endings;
        },
        direct);
    worker.start();
    worker.wait();

    expect(reader->closes == 1);
    // A stopped worker still reports a failure it met, but never a finish.
    expect(outcome.endings == 1 || (worker.stop_requested() && outcome.endings == 0));
    return 0;
}
