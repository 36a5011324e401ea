#include "platform/capture/drivers/frame.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace vfw {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and the pages come on first touch
#endif

// Makes the whole pages inside [p, p + bytes) exist, writable, in one call.
void Populate(void* p, std::size_t bytes)
{
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace

// Frame buffers of a few megabytes are read and written from end to end once per frame. In huge
// pages they need one page per 2 MB when first touched instead of 512, and the encoders and writes
// that sweep through them miss the TLB far less often. Only the whole huge pages inside the
// picture are asked for: a huge page over the last part would be zeroed in full when first
// touched, and a 1280x720 frame (2.6 MB) would pay for 4 MB.
PictureBuffer AllocatePictureBuffer(std::size_t bytes, bool populate)
{
    void* p = nullptr;
    if (bytes >= kHugePage) {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
        if (p != nullptr)  // only a hint: without it, small pages
            (void)::madvise(p, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
    }
    if (p == nullptr)
        p = std::malloc(bytes > 0 ? bytes : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    if (populate)
        Populate(p, bytes);
    return PictureBuffer(static_cast<std::uint8_t*>(p));
}

void BufferFree::operator()(std::uint8_t* p) const
{
    std::free(p);
}

std::shared_ptr<FramePool> FramePool::Create(std::size_t maxIdle)
{
    return std::shared_ptr<FramePool>(new FramePool(maxIdle));
}

std::shared_ptr<Frame> FramePool::Acquire(const FrameFormat& format, Pixels pixels)
{
    const std::size_t bytes = format.ImageBytes();
    std::unique_ptr<Frame> frame;
    {
        std::lock_guard lock(mutex_);
        // Prefer an idle buffer that is already big enough; otherwise reuse any idle frame and
        // grow its buffer, so a size change does not leave a pile of useless buffers behind.
        // The buffer given back last goes out first: its bytes are the likeliest to be in a cache
        // still, so writing the next frame into it does not fetch them from memory first.
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if ((*it)->capacity_ >= bytes) {
                frame = std::move(*it);
                idle_.erase(std::next(it).base());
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
        frame->bytes_ = AllocatePictureBuffer(bytes, pixels == Pixels::WrittenNow);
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
    idle_.push_back(std::move(owned));
}

void FramePool::Reserve(const FrameFormat& format, std::size_t count)
{
    // New buffers have their pages made as they are acquired.
    std::vector<std::shared_ptr<Frame>> frames;
    for (std::size_t i = 0; i < count; ++i)
        frames.push_back(Acquire(format));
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
