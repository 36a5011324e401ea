#include "platform/capture/drivers/frame.h"

#include <cstring>

namespace vfw {

std::shared_ptr<FramePool> FramePool::Create(std::size_t maxIdle)
{
    return std::shared_ptr<FramePool>(new FramePool(maxIdle));
}

std::shared_ptr<Frame> FramePool::Acquire(const FrameFormat& format)
{
    const std::size_t bytes = format.ImageBytes();
    std::unique_ptr<Frame> frame;
    {
        std::lock_guard lock(mutex_);
        // Prefer an idle buffer that is already big enough; otherwise reuse any idle frame and
        // grow its buffer, so a size change does not leave a pile of useless buffers behind.
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if ((*it)->capacity_ >= bytes) {
                frame = std::move(*it);
                idle_.erase(it);
                break;
            }
        }
        if (!frame && !idle_.empty()) {
            frame = std::move(idle_.back());
            idle_.pop_back();
        }
        if (!frame)
            ++allocated_;
    }
    if (!frame)
        frame = std::make_unique<Frame>();
    if (frame->capacity_ < bytes) {
        frame->bytes_ = std::make_unique<std::uint8_t[]>(bytes);
        frame->capacity_ = bytes;
    }
    frame->format = format;
    frame->sequence = 0;
    frame->timeMs = 0;
    frame->deviceTimeUs = -1;
    frame->pending_.store(false, std::memory_order_relaxed);
    frame->decoder_.reset();
    frame->jpeg.clear();  // keeps its capacity for the next JPEG

    std::weak_ptr<FramePool> weakPool = weak_from_this();
    return std::shared_ptr<Frame>(frame.release(), [weakPool](Frame* f) {
        if (auto pool = weakPool.lock())
            pool->Recycle(f);
        else
            delete f;
    });
}

void Frame::DecodeLater(std::shared_ptr<PixelDecoder> decoder)
{
    std::lock_guard lock(decodeMutex_);
    decoder_ = std::move(decoder);
    pending_.store(decoder_ != nullptr, std::memory_order_release);
}

void Frame::DecodeNow() const
{
    std::lock_guard lock(decodeMutex_);
    if (!pending_.load(std::memory_order_relaxed))
        return;  // another thread decoded it while this one waited
    auto* self = const_cast<Frame*>(this);
    if (!decoder_ || !decoder_->Decode(*self))
        std::memset(self->bytes_.get(), 0, format.ImageBytes());
    decoder_.reset();
    pending_.store(false, std::memory_order_release);
}

std::size_t FramePool::Allocated() const
{
    std::lock_guard lock(mutex_);
    return allocated_;
}

void FramePool::Recycle(Frame* frame)
{
    std::unique_ptr<Frame> owned(frame);
    std::lock_guard lock(mutex_);
    if (idle_.size() < maxIdle_) {
        idle_.push_back(std::move(owned));
        return;
    }
    --allocated_;
    // `owned` was declared before the lock, so the surplus buffer is freed after the unlock
}

}  // namespace vfw
