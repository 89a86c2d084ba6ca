// One block of decoded audio as it travels from a decoder to the engine: frames of two
// interleaved float32 samples (left, right), at the output rate. A block is never changed after
// it is emitted, so it is shared read-only between threads.
#pragma once

#include <QMetaType>
#include <memory>
#include <vector>

inline constexpr int CHANNELS = 2;

struct AudioBlock {
    std::vector<float> samples; // frames × CHANNELS, interleaved

    qint64 frames() const { return static_cast<qint64>(samples.size()) / CHANNELS; }
};

using AudioBlockPtr = std::shared_ptr<const AudioBlock>;

Q_DECLARE_METATYPE(AudioBlockPtr)
