#include "playback/decode_worker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/replaygain.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

const QString NO_AUDIO_STREAM = QStringLiteral("No audio stream found");
constexpr int READER_BUFFER_BYTES = 64 * 1024;
constexpr AVRational MILLISECONDS{1, 1000};

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string av_error_text(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

void check(int result)
{
    if (result < 0)
        throw DecodeError(av_error_text(result));
}

// ---- RAII holders for the FFmpeg objects of one decode ---------------------------------------

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct IoDeleter {
    void operator()(AVIOContext* io) const
    {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using IoPtr = std::unique_ptr<AVIOContext, IoDeleter>;

// FFmpeg's custom input over a ByteReader. Exceptions never cross into FFmpeg: a failing read or
// seek becomes an FFmpeg error code. A size query answers the end offset, or "unknown".
class ReaderInput {
public:
    explicit ReaderInput(ByteReader& reader)
        : _reader(reader)
    {
        auto* buffer = static_cast<unsigned char*>(av_malloc(READER_BUFFER_BYTES));
        if (!buffer)
            throw DecodeError(av_error_text(AVERROR(ENOMEM)));
        _io.reset(avio_alloc_context(buffer, READER_BUFFER_BYTES, 0, this, &ReaderInput::read,
                                     nullptr, &ReaderInput::seek));
        if (!_io) {
            av_free(buffer);
            throw DecodeError(av_error_text(AVERROR(ENOMEM)));
        }
    }

    AVIOContext* context() const { return _io.get(); }

private:
    static int read(void* opaque, uint8_t* buffer, int size)
    {
        auto* self = static_cast<ReaderInput*>(opaque);
        try {
            const qint64 count = self->_reader.read(reinterpret_cast<char*>(buffer), size);
            return count > 0 ? static_cast<int>(count) : AVERROR_EOF;
        } catch (...) {
            return AVERROR(EIO);
        }
    }

    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<ReaderInput*>(opaque);
        try {
            ByteReader& reader = self->_reader;
            if (whence & AVSEEK_SIZE) {
                const qint64 position = reader.tell();
                const qint64 size = reader.seek(0, ByteReader::Origin::End);
                reader.seek(position, ByteReader::Origin::Start);
                return size;
            }
            switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                return reader.seek(offset, ByteReader::Origin::Start);
            case SEEK_CUR:
                return reader.seek(offset, ByteReader::Origin::Current);
            case SEEK_END:
                return reader.seek(offset, ByteReader::Origin::End);
            default:
                return AVERROR(EINVAL);
            }
        } catch (...) {
            return AVERROR(EIO);
        }
    }

    ByteReader& _reader;
    IoPtr _io;
};

// An opened container; closes the input before its custom reader input is freed.
class Container {
public:
    Container(const AudioSource& source, const std::atomic<bool>& stop)
    {
        AVFormatContext* context = avformat_alloc_context();
        if (!context)
            throw DecodeError(av_error_text(AVERROR(ENOMEM)));
        context->interrupt_callback.callback = &Container::interrupted;
        context->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(&stop);
        QByteArray path;
        if (const auto* reader = std::get_if<ByteReaderPtr>(&source)) {
            _input = std::make_unique<ReaderInput>(**reader);
            context->pb = _input->context();
            context->flags |= AVFMT_FLAG_CUSTOM_IO;
        } else {
            path = std::get<QString>(source).toUtf8();
        }
        // On failure avformat_open_input frees the context itself.
        check(avformat_open_input(&context, path.isEmpty() ? nullptr : path.constData(), nullptr,
                                  nullptr));
        // Owned from here on, so that a failure below still closes the input and its file.
        _context.reset(context);
        check(avformat_find_stream_info(context, nullptr));
    }

    AVFormatContext* get() const { return _context.get(); }

private:
    struct InputCloser {
        void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
    };

    static int interrupted(void* stop) { return static_cast<std::atomic<bool>*>(stop)->load(); }

    std::unique_ptr<ReaderInput> _input; // outlives _context: declared first, destroyed last
    std::unique_ptr<AVFormatContext, InputCloser> _context;
};

// Converts decoded frames of any layout, format and rate to interleaved float32 stereo at the
// output rate. Rebuilt when the input format changes in the middle of a stream.
class Resampler {
public:
    explicit Resampler(int output_rate)
        : _output_rate(output_rate)
    {}

    // Appends the frame's samples, converted, to `out`; returns how many frames it added.
    qint64 convert(const AVFrame* frame, SampleBuffer& out)
    {
        _configure_for(frame);
        return _run(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, out);
    }

    // Appends what the resampler still holds at the end of the stream.
    qint64 flush(SampleBuffer& out) { return _swr ? _run(nullptr, 0, out) : 0; }

private:
    void _configure_for(const AVFrame* frame)
    {
        AVChannelLayout layout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
            av_channel_layout_default(&layout, std::max(frame->ch_layout.nb_channels, 1));
        else
            check(av_channel_layout_copy(&layout, &frame->ch_layout));
        const bool same = _swr && frame->format == _in_format && frame->sample_rate == _in_rate &&
                          av_channel_layout_compare(&layout, &_in_layout) == 0;
        if (same) {
            av_channel_layout_uninit(&layout);
            return;
        }
        av_channel_layout_uninit(&_in_layout);
        _in_layout = layout;
        _in_format = frame->format;
        _in_rate = frame->sample_rate;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* swr = nullptr;
        check(swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, _output_rate, &_in_layout,
                                  static_cast<AVSampleFormat>(_in_format), _in_rate, 0, nullptr));
        _swr.reset(swr);
        check(swr_init(_swr.get()));
    }

    // Converts straight into the tail of `out`, which only grows when its capacity is short.
    qint64 _run(const uint8_t** input, int input_frames, SampleBuffer& out)
    {
        const int capacity = swr_get_out_samples(_swr.get(), input_frames);
        if (capacity <= 0)
            return 0;
        const size_t at = out.size();
        out.resize(at + size_t(capacity) * CHANNELS);
        auto* output = reinterpret_cast<uint8_t*>(out.data() + at);
        const int frames = swr_convert(_swr.get(), &output, capacity, input, input_frames);
        if (frames < 0) {
            out.resize(at);
            check(frames);
        }
        out.resize(at + size_t(frames) * CHANNELS);
        return frames;
    }

    const int _output_rate;
    SwrPtr _swr;
    AVChannelLayout _in_layout{};
    int _in_format = -1;
    int _in_rate = 0;

public:
    ~Resampler() { av_channel_layout_uninit(&_in_layout); }
};

// The demuxer's parsed ReplayGain side data, completed from the tag texts of the stream or the
// container (some demuxers give only the texts).
ReplayGainTags read_replay_gain(const AVFormatContext* format, const AVStream* stream)
{
    ReplayGainTags tags;
    constexpr double MICRO_UNITS = 100000.0; // AVReplayGain's gains are in microbels
    size_t size = 0;
    const auto* side = reinterpret_cast<const AVReplayGain*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_REPLAYGAIN, &size));
    if (side && size >= sizeof(AVReplayGain)) {
        if (side->track_gain != INT32_MIN)
            tags.track_gain_db = side->track_gain / MICRO_UNITS;
        if (side->track_peak != 0)
            tags.track_peak = side->track_peak / MICRO_UNITS;
        if (side->album_gain != INT32_MIN)
            tags.album_gain_db = side->album_gain / MICRO_UNITS;
        if (side->album_peak != 0)
            tags.album_peak = side->album_peak / MICRO_UNITS;
    }
    const auto fill = [&](std::optional<double>& field, const char* key) {
        for (const AVDictionary* metadata : {stream->metadata, format->metadata}) {
            if (field)
                return;
            if (const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0))
                field = replay_gain::tag_value(QString::fromUtf8(entry->value));
        }
    };
    fill(tags.track_gain_db, "REPLAYGAIN_TRACK_GAIN");
    fill(tags.track_peak, "REPLAYGAIN_TRACK_PEAK");
    fill(tags.album_gain_db, "REPLAYGAIN_ALBUM_GAIN");
    fill(tags.album_peak, "REPLAYGAIN_ALBUM_PEAK");
    return tags;
}

// A packet or frame the codec refuses as malformed, as opposed to a failure of the decoder
// itself (out of memory): the former is skipped, the latter ends the decode.
bool is_damage(int error)
{
    return error < 0 && error != AVERROR(EAGAIN) && error != AVERROR_EOF &&
           error != AVERROR(ENOMEM);
}

// Whole minutes and seconds, truncated, with hours in front from an hour on: 4:05, 1:02:09.
QString clock_text(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    const qint64 hours = seconds / 3600;
    const QChar zero = QLatin1Char('0');
    const QString minutes_seconds = QStringLiteral("%1:%2")
                                        .arg(seconds / 60 % 60, hours > 0 ? 2 : 1, 10, zero)
                                        .arg(seconds % 60, 2, 10, zero);
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutes_seconds) : minutes_seconds;
}

int first_audio_stream(const AVFormatContext* format)
{
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return int(i);
    }
    return -1;
}

} // namespace

qint64 start_frame(qint64 ms, int sample_rate)
{
    return ms * sample_rate / 1000;
}

namespace decode_worker {

QString damaged_message(const QString& filename, qint64 reached_ms, qint64 duration_ms)
{
    return QStringLiteral("%1 is damaged: it ended at %2 of %3")
        .arg(filename, clock_text(reached_ms), clock_text(duration_ms));
}

} // namespace decode_worker

DecodeWorker::DecodeWorker(AudioSource source, PushCounter push_pos_frames, int sample_rate,
                           qint64 start_ms, qint64 first_frame)
    : _source(std::move(source))
    , _push_pos_frames(std::move(push_pos_frames))
    , _sample_rate(sample_rate)
    , _start_ms(start_ms)
    , _first_frame(first_frame)
{
    // Failures reach the user as errorOccurred or endedEarly; FFmpeg's own reports (one line per
    // damaged packet skipped) would only be noise.
    static std::once_flag quiet_logging;
    std::call_once(quiet_logging, [] { av_log_set_level(AV_LOG_FATAL); });
}

DecodeWorker::~DecodeWorker()
{
    request_stop();
    wait();
}

void DecodeWorker::run()
{
    QString error;
    try {
        _decode();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("Unknown decoding failure");
    }
    if (const auto* reader = std::get_if<ByteReaderPtr>(&_source)) {
        try {
            (*reader)->close();
        } catch (...) {
            // A reader that fails to close has nothing more to give.
        }
    }
    if (!error.isNull()) {
        // What was decoded before the failure still plays.
        if (!stop_requested())
            _emit_pending();
        emit errorOccurred(error);
    } else if (!stop_requested())
        emit finishedDecode();
}

void DecodeWorker::_decode()
{
    const Container container(_source, _stop);
    AVFormatContext* format = container.get();
    const int stream_index = first_audio_stream(format);
    if (stream_index < 0)
        throw DecodeError(NO_AUDIO_STREAM.toStdString());
    const AVStream* stream = format->streams[stream_index];
    emit replayGainRead(read_replay_gain(format, stream));

    std::optional<qint64> duration_ms;
    if (stream->duration != AV_NOPTS_VALUE && stream->time_base.den != 0) {
        const double ms = double(stream->duration) * av_q2d(stream->time_base) * 1000.0;
        if (ms >= 0 && ms < double(std::numeric_limits<qint64>::max())) {
            duration_ms = static_cast<qint64>(ms);
            emit durationKnown(*duration_ms);
        }
    }
    const int64_t stream_start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (_start_ms > 0) {
        const int64_t target = av_rescale_q(_start_ms, MILLISECONDS, stream->time_base);
        check(av_seek_frame(format, stream_index, stream_start + target, AVSEEK_FLAG_BACKWARD));
    }

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        throw DecodeError(av_error_text(AVERROR_DECODER_NOT_FOUND));
    const CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        throw DecodeError(av_error_text(AVERROR(ENOMEM)));
    check(avcodec_parameters_to_context(decoder.get(), stream->codecpar));
    check(avcodec_open2(decoder.get(), codec, nullptr));

    Resampler resampler(_sample_rate);
    const PacketPtr packet(av_packet_alloc());
    const FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        throw DecodeError(av_error_text(AVERROR(ENOMEM)));

    // A seek lands on a seek point at or before the target; what lies before the target is
    // decoded (codecs need it) but dropped, so that the first frame emitted is the one at it.
    std::optional<qint64> frames_to_drop;
    // Drops what lies before the target from the last `added` frames of the pending samples.
    const auto drop_before_target = [&](qint64 added) {
        if (!frames_to_drop) {
            frames_to_drop = 0;
            const int64_t pts = frame->best_effort_timestamp;
            if (_start_ms > 0 && pts != AV_NOPTS_VALUE) {
                const qint64 at = av_rescale_q(pts - stream_start, stream->time_base,
                                               AVRational{1, _sample_rate});
                frames_to_drop = std::max<qint64>(start_frame(_start_ms, _sample_rate) - at, 0);
            }
        }
        const qint64 dropped = std::min(*frames_to_drop, added);
        if (dropped == 0)
            return;
        *frames_to_drop -= dropped;
        const auto first = _pending.end() - added * CHANNELS;
        _pending.erase(first, first + dropped * CHANNELS);
    };

    // Hands every frame the decoder has ready to the resampler; false once a stop is seen. A
    // frame the codec cannot decode is skipped: it resynchronises on the packets that follow.
    const auto drain_decoder = [&]() {
        while (true) {
            const int result = avcodec_receive_frame(decoder.get(), frame.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF || is_damage(result))
                return true;
            check(result);
            if (stop_requested())
                return false;
            drop_before_target(resampler.convert(frame.get(), _pending));
            _emit_if_full();
            av_frame_unref(frame.get());
            _throttle();
            if (stop_requested())
                return false;
        }
    };

    while (true) {
        const int result = av_read_frame(format, packet.get());
        // A container too damaged to read on ends where its readable part ends.
        if (result == AVERROR_EOF || result == AVERROR_INVALIDDATA)
            break;
        check(result);
        if (packet->stream_index != stream_index) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent != AVERROR(EAGAIN) && !is_damage(sent))
            check(sent);
        if (!drain_decoder())
            return;
    }
    check(avcodec_send_packet(decoder.get(), nullptr));
    if (!drain_decoder())
        return;
    drop_before_target(resampler.flush(_pending));
    _emit_pending();
    // A source that gave no audio at all is reported as empty by the engine instead.
    if (duration_ms && _frames_emitted > 0 &&
        format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        const qint64 reached_ms = _start_ms + _frames_emitted * 1000 / _sample_rate;
        if (*duration_ms - reached_ms > DECODE_DAMAGED_SHORTFALL_MS)
            emit endedEarly(reached_ms, *duration_ms);
    }
}

void DecodeWorker::_emit_if_full()
{
    const qint64 block_frames = _frames_emitted < DECODE_LARGE_BLOCK_FRAMES
                                    ? DECODE_BLOCK_MIN_FRAMES
                                    : DECODE_LARGE_BLOCK_FRAMES;
    if (qint64(_pending.size()) >= block_frames * CHANNELS)
        _emit_pending();
}

void DecodeWorker::_emit_pending()
{
    if (_pending.empty())
        return;
    AudioBlockPtr block = _pool->share(std::exchange(_pending, _pool->take()));
    _frames_emitted += block->frames();
    emit chunkReady(std::move(block));
}

void DecodeWorker::request_stop()
{
    {
        const std::lock_guard guard(_wake_lock);
        _stop.store(true);
    }
    _wake.notify_all();
}

void DecodeWorker::_throttle()
{
    const auto ahead_seconds = [this] {
        return double(_first_frame + _frames_emitted - _push_pos_frames->load()) / _sample_rate;
    };
    // Past the limit the worker sleeps until the device has played its way back below the
    // limit's low mark, so that it decodes in bursts and wakes a few times a second; a stop
    // request cuts the sleep short.
    std::unique_lock guard(_wake_lock);
    while (!stop_requested()) {
        const double ahead = ahead_seconds();
        if (ahead <= DECODE_MAX_AHEAD_SECONDS)
            return;
        const double until_low = ahead - DECODE_RESUME_AHEAD_SECONDS;
        const auto sleep = std::chrono::milliseconds(std::clamp<qint64>(
            qint64(until_low * 1000), DECODE_THROTTLE_POLL_MS, DECODE_THROTTLE_MAX_SLEEP_MS));
        _wake.wait_for(guard, sleep, [this] { return stop_requested(); });
    }
}
