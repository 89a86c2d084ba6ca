// The output pump against a device whose timing the test controls: a simulated device that
// plays at a chosen rate on a simulated clock, reports its free room honestly or not, and can
// fail. Every frame carries its own index as its sample value, so what the device played shows
// any frame lost, repeated or played out of order, and every millisecond it spent dry.
#include "playback/output_pump.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr int RATE = 44100;

// What the simulated device says of its free room, given what it really has.
using Report = std::function<long(long free, long capacity)>;

struct Device {
    long capacity = 27560; // frames its buffer holds
    double speed = 1.0;    // how much faster than RATE it plays
    Report report = [](long free, long) { return free; };
    qint64 now_us = 0;        // the simulated clock
    bool started = false;     // plays once it was first written to
    std::vector<float> queue; // left channel of what it holds
    std::vector<float> played;
    qint64 dry_ms = 0;           // while started, with nothing to play
    double owed = 0.0;           // fraction of a frame carried between steps
    int streams = 0;             // opened so far
    int dead_up_to = 0;          // streams numbered up to this one have failed
    qint64 closed_until_ms = -1; // no stream opens before then
    long opened = 0;

    long free_frames() const { return capacity - long(queue.size()); }

    // Runs the clock on by `us`, playing what is queued.
    void advance(qint64 us)
    {
        for (qint64 done = 0; done < us; done += 1000) {
            now_us += 1000;
            if (!started)
                continue;
            owed += speed * RATE / 1000.0;
            const auto frames = size_t(owed);
            owed -= double(frames);
            if (queue.empty()) {
                ++dry_ms;
                continue;
            }
            const size_t take = std::min(frames, queue.size());
            played.insert(played.end(), queue.begin(), queue.begin() + std::ptrdiff_t(take));
            queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(take));
        }
    }
};

// The stream the pump writes to; it blocks (runs the clock) while the device is full.
class FakeStream : public audio_output::Stream {
public:
    explicit FakeStream(Device& device)
        : _device(device)
        , _number(++device.streams)
    {}
    long write_available() const override
    {
        return failed() ? -1 : _device.report(_device.free_frames(), _device.capacity);
    }
    bool write(const float* samples, long frames) override
    {
        if (failed())
            return false;
        _device.started = true;
        for (long i = 0; i < frames; ++i) {
            while (_device.free_frames() == 0)
                _device.advance(1000);
            _device.queue.push_back(samples[2 * i]);
        }
        return true;
    }
    bool drop() override
    {
        _device.queue.clear();
        return !failed();
    }
    double latency_seconds() const override { return double(_device.capacity) / RATE; }

private:
    bool failed() const { return _number <= _device.dead_up_to; }

    Device& _device;
    const int _number;
};

// Blocks whose samples are their frames' indexes counted from 1 (0 is the pump's silence).
AudioBlockPtr block_from(qint64 first, qint64 frames)
{
    auto block = std::make_shared<AudioBlock>();
    block->samples.resize(size_t(frames) * CHANNELS);
    for (qint64 i = 0; i < frames; ++i)
        block->samples[size_t(2 * i)] = block->samples[size_t(2 * i + 1)] = float(first + i + 1);
    return block;
}

// When the decoder hands over its blocks.
struct Decoder {
    qint64 block_frames = 8192;
    double speed = 20.0;       // decoding speed against real time
    qint64 first_delay_ms = 0; // before the first block
    double max_ahead_s = 2.5;  // the decoder's throttle against the push position
};

struct Playback {
    Device device;
    qint64 heard_at_failure = -1;
    int lost = 0;
    qint64 noticed_ms = -1;
};

// Plays `seconds` of audio through a pump on `device` with blocks from `decoder`; the device
// fails at `fail_at_ms` and comes back `down_ms` later when given.
void play(Playback& run, const Decoder& decoder, double seconds, qint64 fail_at_ms = -1,
          qint64 down_ms = 0)
{
    Device& device = run.device;
    BiquadEQ eq(CHANNELS, RATE);
    SpectrumAnalyzer spectrum(RATE, RATE);
    OutputPump pump(
        {.sample_rate = RATE, .prebuffer_frames = RATE / 2},
        [&](const QString&) -> std::unique_ptr<audio_output::Stream> {
            if (device.now_us / 1000 < device.closed_until_ms)
                throw AudioOutputError("gone");
            ++device.opened;
            device.started = false;
            return std::make_unique<FakeStream>(device);
        },
        [&] { return device.now_us / 1000; }, eq, spectrum);
    ASSERT_TRUE(pump.open(QString()).ok);
    pump.start_load();

    const auto total = qint64(seconds * RATE);
    qint64 decoded = 0;
    qint64 next_block_ms = decoder.first_delay_ms;
    std::optional<qint64> wake_ms = 0;
    bool streaming = false;
    const auto unity = [](qint64) { return 1.0f; };
    while (device.now_us / 1000 < qint64(seconds * 1000) + 5000) {
        const qint64 now = device.now_us / 1000;
        if (now == fail_at_ms && device.dead_up_to < device.streams) {
            // What it held is lost with it, and it cannot be opened again for `down_ms`.
            device.dead_up_to = device.streams;
            device.closed_until_ms = now + down_ms;
            run.heard_at_failure = device.played.empty() ? 0 : qint64(device.played.back());
            device.queue.clear();
            device.started = false;
        }
        const bool room = double(decoded - pump.push_position()) < decoder.max_ahead_s * RATE;
        if (decoded < total && now >= next_block_ms && room) {
            const qint64 frames = std::min(decoder.block_frames, total - decoded);
            const bool ready = pump.add_block(block_from(decoded, frames));
            decoded += frames;
            if (decoded == total)
                pump.set_source_finished(true);
            next_block_ms = now + qint64(double(frames) * 1000 / RATE / decoder.speed);
            if ((ready || decoded == total) && !streaming) {
                streaming = true;
                pump.start_streaming();
                wake_ms = now; // output starts at once
            }
            if (!wake_ms)
                wake_ms = now; // a block wakes the waiting output
        }
        if (wake_ms && now >= *wake_ms) {
            const OutputPump::Wake wake = pump.pump(streaming, unity);
            if (wake.device_lost) {
                ++run.lost;
                run.noticed_ms = now;
            }
            const qint64 after = device.now_us / 1000; // a write may have blocked
            wake_ms = wake.next_ms ? std::optional(after + *wake.next_ms) : std::nullopt;
        }
        if (pump.state() == PumpState::Draining && device.queue.empty() && device.played.size())
            break;
        device.advance(1000);
    }
}

// What was played after the silence that kept the device running before output started.
std::vector<float> audio_of(const std::vector<float>& played)
{
    const auto first = std::find_if(played.begin(), played.end(), [](float s) { return s != 0; });
    return {first, played.end()};
}

// Frames 1 to `total` played in order, each once.
void expect_every_frame_once(const std::vector<float>& played, qint64 total)
{
    const std::vector<float> audio = audio_of(played);
    ASSERT_EQ(qint64(audio.size()), total);
    for (qint64 i = 0; i < total; ++i)
        ASSERT_EQ(audio[size_t(i)], float(i + 1)) << "at frame " << i;
}

Report honest()
{
    return [](long free, long) { return free; };
}

} // namespace

TEST(RefillRule, WritesWhatTheDeviceTakesAndWakesWhileAudioWaits)
{
    struct Case {
        const char* name;
        output_pump::RefillInput in;
        qint64 frames;
        bool forced;
        std::optional<int> wake;
    };
    using output_pump::REFILL_INTERVAL_MS;
    const qint64 stalled = output_pump::STALLED_REPORT_MS;
    // As much as it played meanwhile.
    const qint64 forced_frames = qint64(RATE) * stalled / 1000;
    const Case cases[] = {
        {"room for all", {.decoded_ahead = 1000, .reported_free = 5000}, 1000, false, {}},
        {"room for part",
         {.decoded_ahead = 9000, .reported_free = 5000},
         5000,
         false,
         REFILL_INTERVAL_MS},
        {"full, just written",
         {.decoded_ahead = 9000, .reported_free = 0, .ms_since_write = 5},
         0,
         false,
         REFILL_INTERVAL_MS},
        {"nothing decoded", {.decoded_ahead = 0, .reported_free = 5000}, 0, false, {}},
        {"reports no room for too long",
         {.decoded_ahead = 90000, .reported_free = 0, .ms_since_write = stalled},
         forced_frames,
         true,
         REFILL_INTERVAL_MS},
        {"reports no room, little decoded",
         {.decoded_ahead = 300, .reported_free = 0, .ms_since_write = 10 * stalled},
         300,
         true,
         {}},
        {"a failed report is no room",
         {.decoded_ahead = 700, .reported_free = -9999},
         0,
         false,
         REFILL_INTERVAL_MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Case input = c;
        input.in.sample_rate = RATE;
        const output_pump::Refill refill = output_pump::plan_refill(input.in);
        EXPECT_EQ(refill.frames, c.frames);
        EXPECT_EQ(refill.forced, c.forced);
        EXPECT_EQ(refill.wake_after_ms, c.wake);
    }
}

TEST(OutputPump, TheDeviceNeverRunsDryWhateverItsRateItsReportsAndTheBlocksTiming)
{
    // A sound server frees room in steps of about 130 ms, and says nothing in between.
    const Report steps = [](long free, long) { return free / 5733 * 5733; };
    const Report halved = [](long free, long) { return free / 2; };
    const Report hides_most = [](long free, long capacity) {
        return std::max(free - capacity * 8 / 10, 0L);
    };
    const Report never_room = [](long, long) { return 0L; };
    struct Case {
        const char* name;
        double speed;
        Report report;
        Decoder decoder;
    };
    const Case cases[] = {
        {"honest, fast decoder", 1.0, honest(), {}},
        {"steps, fast decoder", 1.0, steps, {}},
        {"steps, device clock 2% fast", 1.02, steps, {}},
        {"steps, device clock 2% slow", 0.98, steps, {}},
        {"reports half its room", 1.0, halved, {}},
        {"hides most of its room", 1.0, hides_most, {}},
        {"never reports room", 1.0, never_room, {}},
        {"steps, decoder barely ahead", 1.0, steps, {.speed = 1.3, .max_ahead_s = 1.0}},
        {"steps, large blocks", 1.02, steps, {.block_frames = 32768, .speed = 4.0}},
        {"hides most, late first block", 1.0, hides_most, {.first_delay_ms = 300}},
        {"halved, decoder barely ahead", 1.02, halved, {.speed = 1.5, .max_ahead_s = 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Playback run;
        run.device.speed = c.speed;
        run.device.report = c.report;
        play(run, c.decoder, 8.0);
        EXPECT_EQ(run.device.dry_ms, 0);
        expect_every_frame_once(run.device.played, qint64(8.0 * RATE));
    }
}

TEST(OutputPump, ADeviceThatFailsIsOpenedAgainAndGoesOnFromWhatWasHeard)
{
    struct Case {
        const char* name;
        qint64 down_ms; // how long it cannot be opened again
    };
    for (const Case c : {Case{"back at once", 0}, Case{"back after 700 ms", 700}}) {
        SCOPED_TRACE(c.name);
        Playback run;
        play(run, {}, 6.0, 2000, c.down_ms);
        EXPECT_EQ(run.lost, 1);
        // Noticed within a second of the failure.
        EXPECT_GE(run.noticed_ms, 2000);
        EXPECT_LT(run.noticed_ms, 3000);
        EXPECT_EQ(run.device.opened, 2);
        // Nothing after what was heard is skipped: the new device starts no later than the next
        // frame, and from there every frame follows in order to the end.
        const std::vector<float> played = audio_of(run.device.played);
        const auto resumed = size_t(run.heard_at_failure);
        ASSERT_GT(played.size(), resumed);
        EXPECT_EQ(played[resumed - 1], float(run.heard_at_failure));
        const std::vector<float> after =
            audio_of({played.begin() + std::ptrdiff_t(resumed), played.end()});
        ASSERT_FALSE(after.empty());
        const auto restart = qint64(after.front());
        EXPECT_LE(restart, run.heard_at_failure + 1);
        EXPECT_GT(restart, run.heard_at_failure - RATE); // no more than the device held
        for (size_t i = 0; i < after.size(); ++i)
            ASSERT_EQ(after[i], float(restart + qint64(i))) << "at " << i;
        EXPECT_EQ(qint64(after.back()), qint64(6.0 * RATE));
    }
}
