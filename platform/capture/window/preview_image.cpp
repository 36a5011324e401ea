#include "platform/capture/window/preview_image.h"

#include <QtEndian>
#include <algorithm>
#include <utility>
#include <cstdint>
#include <cstring>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vfw {

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;

std::uint32_t Load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return qFromLittleEndian(v);
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time: each 12 bytes of BGR are spread into four 32-bit pixels by one byte
// shuffle. The last load reads 4 bytes past the sixteenth pixel, so it stops while at least two
// more pixels of the row follow; the caller converts the rest.
__attribute__((target("ssse3"))) int ConvertRowSsse3(const std::uint8_t* bgr, QRgb* out, int width)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
    int x = 0;
    for (; x + 18 <= width; x += 16, bgr += 48) {
        for (int k = 0; k < 4; ++k) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 12 * k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4 * k), _mm_or_si128(_mm_shuffle_epi8(in, spread), opaque));
        }
    }
    return x;
}

const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

// The first `width` BGR pixels of a row as 32-bit RGB. Four pixels are twelve bytes, read as three
// words and shifted into place, rather than twelve byte loads.
void ConvertRow(const std::uint8_t* bgr, QRgb* out, int width)
{
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (kHaveSsse3) {
        x = ConvertRowSsse3(bgr, out, width);
        bgr += static_cast<std::ptrdiff_t>(x) * 3;
    }
#endif
    for (; x + 4 <= width; x += 4, bgr += 12) {
        const std::uint32_t a = Load32(bgr), b = Load32(bgr + 4), c = Load32(bgr + 8);
        out[x] = kOpaque | (a & 0xFFFFFFu);
        out[x + 1] = kOpaque | (a >> 24) | ((b & 0xFFFFu) << 8);
        out[x + 2] = kOpaque | (b >> 16) | ((c & 0xFFu) << 16);
        out[x + 3] = kOpaque | (c >> 8);
    }
    for (; x < width; ++x, bgr += 3)
        out[x] = kOpaque | (std::uint32_t{bgr[2]} << 16) | (std::uint32_t{bgr[1]} << 8) | bgr[0];
}

// The BGR pixels of a row at the given positions as 32-bit RGB.
void SampleRow(const std::uint8_t* bgr, QRgb* out, const std::vector<int>& xs)
{
    for (std::size_t x = 0; x < xs.size(); ++x) {
        const std::uint8_t* p = bgr + static_cast<std::size_t>(xs[x]) * 3;
        out[x] = kOpaque | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
}

}  // namespace

QImage PreviewImage(const Frame& frame, QSize target, bool scale, QImage reuse)
{
    const int fw = frame.format.width, fh = frame.format.height;
    if (fw <= 0 || fh <= 0 || frame.Data() == nullptr)
        return {};
    if (target.isEmpty()) {
        target = QSize(fw, fh);
        scale = false;
    }
    const QSize size = scale ? target : QSize(std::min(fw, target.width()), std::min(fh, target.height()));
    QImage image = reuse.size() == size && reuse.format() == QImage::Format_RGB32 && reuse.isDetached()
                       ? std::move(reuse)
                       : QImage(size, QImage::Format_RGB32);
    if (!scale) {
        // Only what the window shows; the rest of the window is painted black.
        const int w = size.width(), h = size.height();
        for (int y = 0; y < h; ++y)
            ConvertRow(frame.TopDownRow(y), reinterpret_cast<QRgb*>(image.scanLine(y)), w);
        return image;
    }
    const int w = target.width(), h = target.height();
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

namespace {
// Pictures kept for drawing over: the one shown, the one ready and one being drawn.
constexpr std::size_t kSpareImages = 3;
constexpr int kPreparerNiceness = 5;
}  // namespace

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
    // A picture shown a little late harms nothing; a frame the driver's thread takes late costs a
    // recording its slot. On a machine with no core to spare this thread gives way.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kPreparerNiceness);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_; });
        if (stopping_)
            return;
        FrameRef frame = std::move(pending_);
        pending_.reset();
        const QSize target = target_;
        const bool scale = scale_;
        // A picture the window no longer holds is drawn over, instead of a new one each time
        // (whose pages the kernel would have to find and clear).
        QImage reuse;
        for (QImage& old : spare_)
            if (old.isDetached())
                reuse = std::exchange(old, QImage());
        lock.unlock();
        QImage image = PreviewImage(*frame, target, scale, std::move(reuse));
        lock.lock();
        std::erase_if(spare_, [](const QImage& i) { return i.isNull(); });
        if (spare_.size() < kSpareImages)
            spare_.push_back(image);
        ready_ = {std::move(frame), std::move(image)};
        haveReady_ = true;
        working_ = false;
        idle_.notify_all();
    }
}

}  // namespace vfw
