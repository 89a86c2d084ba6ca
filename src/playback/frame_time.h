// Conversions between frame counts and milliseconds at a sample rate, truncating as the position
// and duration figures do (a frame not yet complete to the next millisecond is not counted).
#pragma once

#include <QtGlobal>

namespace frame_time {

constexpr qint64 MS_PER_SECOND = 1000;

// Whole milliseconds that `frames` frames last at `sample_rate`.
constexpr qint64 to_ms(qint64 frames, int sample_rate)
{
    return frames * MS_PER_SECOND / sample_rate;
}

// Whole frames that `ms` milliseconds hold at `sample_rate`.
constexpr qint64 to_frames(qint64 ms, int sample_rate)
{
    return qint64(sample_rate) * ms / MS_PER_SECOND;
}

// Whole frames that `seconds` hold at `sample_rate`.
constexpr qint64 seconds_to_frames(double seconds, int sample_rate)
{
    return qint64(seconds * sample_rate);
}

} // namespace frame_time
