#include "platform/capture/window/preview_image.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vfw {

namespace {

// One row of BGR pixels to 32-bit RGB, every `xs[i]`-th source pixel (or the first `width`).
void ConvertRow(const std::uint8_t* bgr, QRgb* out, int width)
{
    for (int x = 0; x < width; ++x, bgr += 3)
        out[x] = 0xFF000000u | (std::uint32_t{bgr[2]} << 16) | (std::uint32_t{bgr[1]} << 8) | bgr[0];
}

void SampleRow(const std::uint8_t* bgr, QRgb* out, const std::vector<int>& xs)
{
    for (std::size_t x = 0; x < xs.size(); ++x) {
        const std::uint8_t* p = bgr + static_cast<std::size_t>(xs[x]) * 3;
        out[x] = 0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
}

}  // namespace

QImage PreviewImage(const Frame& frame, QSize target, bool scale)
{
    const int fw = frame.format.width, fh = frame.format.height;
    if (fw <= 0 || fh <= 0 || frame.Data() == nullptr)
        return {};
    if (target.isEmpty()) {
        target = QSize(fw, fh);
        scale = false;
    }
    if (!scale) {
        // Only what the window shows; the rest of the window is painted black.
        const int w = std::min(fw, target.width()), h = std::min(fh, target.height());
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            ConvertRow(frame.TopDownRow(y), reinterpret_cast<QRgb*>(image.scanLine(y)), w);
        return image;
    }
    const int w = target.width(), h = target.height();
    QImage image(w, h, QImage::Format_RGB32);
    // The frame pixel under the centre of each window pixel.
    std::vector<int> xs(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        xs[static_cast<std::size_t>(x)] =
            std::min(fw - 1, static_cast<int>((static_cast<std::int64_t>(2 * x + 1) * fw) / (2 * std::int64_t{w})));
    for (int y = 0; y < h; ++y) {
        const int sy = std::min(fh - 1, static_cast<int>((static_cast<std::int64_t>(2 * y + 1) * fh) / (2 * std::int64_t{h})));
        SampleRow(frame.TopDownRow(sy), reinterpret_cast<QRgb*>(image.scanLine(y)), xs);
    }
    return image;
}

PreviewPreparer::PreviewPreparer() : thread_(&PreviewPreparer::Run, this) {}

PreviewPreparer::~PreviewPreparer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PreviewPreparer::Request(QSize target, bool scale)
{
    std::lock_guard lock(mutex_);
    requested_ = true;
    target_ = target;
    scale_ = scale;
}

void PreviewPreparer::Offer(const FrameRef& frame)
{
    {
        std::lock_guard lock(mutex_);
        if (!requested_ || working_ || stopping_)
            return;
        requested_ = false;
        pending_ = frame;
        working_ = true;
    }
    wake_.notify_one();
}

bool PreviewPreparer::Take(Prepared& prepared)
{
    std::lock_guard lock(mutex_);
    if (!haveReady_)
        return false;
    prepared = std::move(ready_);
    ready_ = {};
    haveReady_ = false;
    return true;
}

void PreviewPreparer::Reset()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !working_; });
    requested_ = false;
    ready_ = {};
    haveReady_ = false;
}

void PreviewPreparer::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_; });
        if (stopping_)
            return;
        FrameRef frame = std::move(pending_);
        pending_.reset();
        const QSize target = target_;
        const bool scale = scale_;
        lock.unlock();
        QImage image = PreviewImage(*frame, target, scale);
        lock.lock();
        ready_ = {std::move(frame), std::move(image)};
        haveReady_ = true;
        working_ = false;
        idle_.notify_all();
    }
}

}  // namespace vfw
