// One block of decoded audio as it travels from a decoder to the engine: frames of two
// interleaved float32 samples (left, right), at the output rate. A block is never changed after
// it is emitted, so it is shared read-only between threads.
#pragma once

#include <QMetaType>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr int CHANNELS = 2;

// Leaves new elements uninitialised: a decoder grows its buffer only to let the resampler write
// into the new room, so zeroing it first would be wasted work.
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U> UninitialisedAllocator(const UninitialisedAllocator<U>&) {}

    template <typename U> void construct(U* at) { ::new (static_cast<void*>(at)) U; }
    template <typename U, typename... Args> void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

using SampleBuffer = std::vector<float, UninitialisedAllocator<float>>;

struct AudioBlock {
    SampleBuffer samples; // frames × CHANNELS, interleaved

    qint64 frames() const { return static_cast<qint64>(samples.size()) / CHANNELS; }
};

using AudioBlockPtr = std::shared_ptr<const AudioBlock>;

// Buffers of blocks that every holder has let go of, kept for the decoder's next blocks: a long
// decode then allocates a handful of buffers instead of one for each block, and no buffer is
// freed (and its memory handed back to the system) on the audio thread. Shared by the decoder and
// its blocks, so either may outlive the other.
class AudioBlockPool : public std::enable_shared_from_this<AudioBlockPool> {
public:
    // Spare buffers kept at most; a block in flight beyond them is freed when dropped.
    // Enough for the decoder's lead and what the device holds, so that none is freed while
    // playing.
    static constexpr size_t MAX_SPARE = 8;

    explicit AudioBlockPool(size_t reserve_samples)
        : _reserve_samples(reserve_samples)
    {}

    // An empty buffer with room for `reserve_samples` samples, recycled when one is spare.
    SampleBuffer take()
    {
        {
            const std::lock_guard guard(_lock);
            if (!_spare.empty()) {
                SampleBuffer buffer = std::move(_spare.back());
                _spare.pop_back();
                return buffer;
            }
        }
        SampleBuffer buffer;
        buffer.reserve(_reserve_samples);
        return buffer;
    }

    // A block of `samples` whose buffer comes back to this pool once its last holder drops it.
    AudioBlockPtr share(SampleBuffer&& samples)
    {
        auto* block = new AudioBlock{std::move(samples)};
        return AudioBlockPtr(block, [pool = shared_from_this()](const AudioBlock* done) {
            pool->_give_back(const_cast<AudioBlock*>(done));
        });
    }

private:
    void _give_back(AudioBlock* block)
    {
        SampleBuffer buffer = std::move(block->samples);
        delete block;
        buffer.clear();
        const std::lock_guard guard(_lock);
        if (_spare.size() < MAX_SPARE && buffer.capacity() >= _reserve_samples)
            _spare.push_back(std::move(buffer));
    }

    const size_t _reserve_samples;
    std::mutex _lock;
    std::vector<SampleBuffer> _spare;
};

Q_DECLARE_METATYPE(AudioBlockPtr)
