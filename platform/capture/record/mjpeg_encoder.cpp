#include "platform/capture/record/mjpeg_encoder.h"

#include <algorithm>
#include <cstring>
#include <turbojpeg.h>

namespace vfw {

MjpegEncoder::MjpegEncoder(int quality) : quality_(std::clamp(quality, 1, 100)), handle_(tjInitCompress())
{
    if (handle_ == nullptr)
        error_ = tjGetErrorStr();
}

MjpegEncoder::~MjpegEncoder()
{
    if (buffer_ != nullptr)
        tjFree(buffer_);
    if (handle_ != nullptr)
        tjDestroy(handle_);
}

bool MjpegEncoder::Encode(const Frame& frame)
{
    return Encode(frame.Data(), frame.format.width, frame.format.height, static_cast<int>(frame.format.Stride()));
}

bool MjpegEncoder::Encode(const std::uint8_t* bgr, int width, int height, int stride)
{
    size_ = 0;
    if (handle_ == nullptr)
        return false;
    if (bgr == nullptr || width <= 0 || height <= 0 || stride < width * 3) {
        error_ = "not a picture that can be encoded";
        return false;
    }
    if (!Reserve(width, height))
        return false;
    unsigned char* out = buffer_;
    unsigned long outSize = static_cast<unsigned long>(capacity_);
    // NOREALLOC: the buffer is sized by tjBufSize for this picture, the worst case of any JPEG the
    // library makes from it, so it is never replaced behind our back.
    const int flags = TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC;
    if (tjCompress2(handle_, bgr, width, stride, height, TJPF_BGR, &out, &outSize, TJSAMP_420, quality_, flags) != 0) {
        error_ = tjGetErrorStr2(handle_);
        return false;
    }
    size_ = outSize;
    return true;
}

bool MjpegEncoder::Reserve(int width, int height)
{
    if (buffer_ != nullptr && width <= bufferWidth_ && height <= bufferHeight_)
        return true;
    const unsigned long bytes = tjBufSize(std::max(width, bufferWidth_), std::max(height, bufferHeight_), TJSAMP_420);
    if (bytes == static_cast<unsigned long>(-1)) {
        error_ = tjGetErrorStr2(handle_);
        return false;
    }
    if (buffer_ != nullptr)
        tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(bytes));
    if (buffer_ == nullptr) {
        capacity_ = 0;
        bufferWidth_ = bufferHeight_ = 0;
        error_ = "out of memory for the JPEG buffer";
        return false;
    }
    capacity_ = bytes;
    bufferWidth_ = std::max(width, bufferWidth_);
    bufferHeight_ = std::max(height, bufferHeight_);
    return true;
}

// ---- several threads ----

MjpegPipeline::MjpegPipeline(int quality, unsigned threads, std::function<void()> onDone)
    : onDone_(std::move(onDone))
{
    threads = std::max(threads, 1u);
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back(&MjpegPipeline::Work, this, quality);
}

MjpegPipeline::~MjpegPipeline()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

std::size_t MjpegPipeline::InFlight() const
{
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void MjpegPipeline::Submit(FrameRef frame, std::uint32_t index)
{
    const bool own = !frame->jpeg.empty();
    {
        std::lock_guard lock(mutex_);
        std::unique_ptr<Job> job;
        if (spare_.empty()) {
            job = std::make_unique<Job>();
        } else {
            job = std::move(spare_.back());
            spare_.pop_back();
        }
        job->result.frame = std::move(frame);
        job->result.index = index;
        job->result.error.clear();
        job->result.ok = own;
        job->claimed = own;
        job->done = own;
        jobs_.push_back(std::move(job));
    }
    if (!own)
        work_.notify_one();
}

bool MjpegPipeline::OldestReady() const
{
    std::lock_guard lock(mutex_);
    return !jobs_.empty() && jobs_.front()->done;
}

bool MjpegPipeline::TakeOldest(Result& result)
{
    std::unique_ptr<Job> job;
    {
        std::unique_lock lock(mutex_);
        if (jobs_.empty())
            return false;
        done_.wait(lock, [this] { return jobs_.front()->done; });
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    // The caller's result and the job trade places, buffers and all.
    std::swap(result, job->result);
    job->result.frame.reset();
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(job));
    return true;
}

void MjpegPipeline::Work(int quality)
{
    MjpegEncoder encoder(quality);
    std::unique_lock lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        work_.wait(lock, [&] {
            if (stopping_)
                return true;
            for (const auto& j : jobs_)
                if (!j->claimed) {
                    job = j.get();
                    return true;
                }
            return false;
        });
        if (stopping_)
            return;
        job->claimed = true;
        lock.unlock();
        // Only this thread touches a claimed job until it is marked done.
        Result& r = job->result;
        r.ok = encoder.Encode(*r.frame);
        if (r.ok)
            r.jpeg.assign(encoder.Data(), encoder.Data() + encoder.Size());
        else
            r.error = encoder.Error();
        lock.lock();
        job->done = true;
        done_.notify_all();
        if (onDone_) {
            lock.unlock();
            onDone_();
            lock.lock();
        }
    }
}

}  // namespace vfw
