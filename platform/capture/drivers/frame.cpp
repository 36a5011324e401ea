#include "platform/capture/drivers/frame.h"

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
        frame->bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        frame->capacity_ = bytes;
    }
    frame->format = format;
    frame->sequence = 0;
    frame->timeMs = 0;
    frame->jpeg.clear();  // keeps its capacity for the next JPEG

    std::weak_ptr<FramePool> weakPool = weak_from_this();
    return std::shared_ptr<Frame>(frame.release(), [weakPool](Frame* f) {
        if (auto pool = weakPool.lock())
            pool->Recycle(f);
        else
            delete f;
    });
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
    idle_.push_back(std::move(owned));
}

void FramePool::Trim()
{
    std::vector<std::unique_ptr<Frame>> surplus;
    {
        std::lock_guard lock(mutex_);
        while (idle_.size() > maxIdle_) {
            surplus.push_back(std::move(idle_.back()));
            idle_.pop_back();
            --allocated_;
        }
    }
    // freed here, after the unlock
}

}  // namespace vfw
