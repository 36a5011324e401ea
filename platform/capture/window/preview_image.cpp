#include "platform/capture/window/preview_image.h"

#include <QPaintEngine>
#include <QPainter>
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
constexpr int kPreparerNiceness = 5;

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
void SampleRow(const std::uint8_t* bgr, QRgb* out, const int* xs, int count)
{
    for (int x = 0; x < count; ++x) {
        const std::uint8_t* p = bgr + static_cast<std::size_t>(xs[x]) * 3;
        out[x] = kOpaque | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
}

// The frame pixel under the centre of window pixel `at` of `window` pixels, along a frame side of
// `frame` pixels.
int Nearest(int at, int window, int frame)
{
    return std::min(frame - 1, static_cast<int>((static_cast<std::int64_t>(2 * at + 1) * frame) / (2 * std::int64_t{window})));
}

// Draws the window pixels of `area` (inside the window) into 32-bit rows: window pixel (x, y)
// goes to `bits + (y + offset.y) * stride` at column `x + offset.x`.
void DrawArea(const Frame& frame, QSize target, bool scale, QRect area, std::uint8_t* bits, qsizetype stride,
              QPoint offset)
{
    const int fw = frame.format.width, fh = frame.format.height;
    const auto out = [&](int y) {
        return reinterpret_cast<QRgb*>(bits + static_cast<qsizetype>(y + offset.y()) * stride) + offset.x();
    };
    const int left = area.left(), width = area.width();
    if (!scale) {
        // One frame pixel per window pixel; black where the frame does not reach.
        const int covered = std::clamp(fw - left, 0, width);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            QRgb* row = out(y) + left;
            if (y >= fh) {
                std::fill_n(row, width, kOpaque);
                continue;
            }
            if (covered > 0)
                ConvertRow(frame.TopDownRow(y) + static_cast<std::size_t>(left) * 3, row, covered);
            std::fill_n(row + covered, width - covered, kOpaque);
        }
        return;
    }
    std::vector<int> xs(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        xs[static_cast<std::size_t>(x)] = Nearest(left + x, target.width(), fw);
    for (int y = area.top(); y <= area.bottom(); ++y)
        SampleRow(frame.TopDownRow(Nearest(y, target.height(), fh)), out(y) + left, xs.data(), width);
}

bool DrawableFrame(const Frame& frame)
{
    return frame.format.width > 0 && frame.format.height > 0 && frame.Data() != nullptr;
}

}  // namespace

QImage PreviewImage(const Frame& frame, QSize target, bool scale)
{
    if (!DrawableFrame(frame))
        return {};
    if (target.isEmpty()) {
        target = QSize(frame.format.width, frame.format.height);
        scale = false;
    }
    QImage image(target, QImage::Format_RGB32);
    DrawPreview(frame, target, scale, image.bits(), image.bytesPerLine());
    return image;
}

void DrawPreview(const Frame& frame, QSize target, bool scale, std::uint8_t* bits, qsizetype stride)
{
    if (!target.isEmpty() && DrawableFrame(frame))
        DrawArea(frame, target, scale, QRect(QPoint(0, 0), target), bits, stride, QPoint(0, 0));
}

bool DrawPreviewDirect(QPainter& painter, const Frame& frame, QSize target, bool scale, const QRegion& region)
{
    if (target.isEmpty() || !DrawableFrame(frame))
        return false;
    // Only a painter that would itself write plain pixels into an image, at one device pixel per
    // window pixel, with nothing of its own (clip, opacity, blending) to apply.
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || painter.hasClipping() ||
        painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    QPaintDevice* device = engine->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied) ||
        image->devicePixelRatio() != 1.0)
        return false;
    const QTransform transform = painter.deviceTransform();
    const QPoint offset(qRound(transform.dx()), qRound(transform.dy()));
    if (transform.type() > QTransform::TxTranslate || QPointF(offset) != QPointF(transform.dx(), transform.dy()))
        return false;

    // The window pixels asked for that lie on the device and inside what the painter may touch
    // (a window's backing store is shared with the windows around this one).
    QRegion allowed = region.intersected(QRect(QPoint(0, 0), target)).translated(offset).intersected(image->rect());
    const QRegion system = engine->systemClip();
    if (!system.isEmpty())
        allowed = allowed.intersected(system);
    // The very bytes the painter draws into: bits() would detach a shared image into a copy that
    // nobody shows.
    auto* bits = const_cast<std::uint8_t*>(image->constBits());
    for (const QRect& r : allowed)
        DrawArea(frame, target, scale, r.translated(-offset), bits, image->bytesPerLine(), offset);
    return true;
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

void PreviewPreparer::SetLateFrameHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    onLate_ = std::move(handler);
}

std::function<void()> PreviewPreparer::MakeReadyLocked(FrameRef frame)
{
    ready_ = std::move(frame);
    return std::exchange(tickWaiting_, false) ? onLate_ : nullptr;
}

void PreviewPreparer::Request()
{
    std::lock_guard lock(mutex_);
    requested_ = true;
}

void PreviewPreparer::Offer(const FrameRef& frame)
{
    {
        std::unique_lock lock(mutex_);
        if (!requested_ || working_ || stopping_)
            return;
        requested_ = false;
        if (!frame->PixelsPending()) {
            // Nothing to prepare: no thread is woken for it, unless a tick waits for it.
            if (const std::function<void()> late = MakeReadyLocked(frame)) {
                lock.unlock();
                late();
            }
            return;
        }
        pending_ = frame;
        working_ = true;
    }
    wake_.notify_one();
}

FrameRef PreviewPreparer::Take(bool tick)
{
    std::lock_guard lock(mutex_);
    FrameRef frame = std::exchange(ready_, nullptr);
    if (tick)
        tickWaiting_ = !frame;
    return frame;
}

void PreviewPreparer::Reset()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !working_; });
    requested_ = false;
    tickWaiting_ = false;
    ready_.reset();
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
        lock.unlock();
        (void)frame->Data();  // decodes the picture
        lock.lock();
        if (const std::function<void()> late = MakeReadyLocked(std::move(frame))) {
            // Still marked as working: Reset, and the window's end after it, wait for this call.
            lock.unlock();
            late();
            lock.lock();
        }
        working_ = false;
        idle_.notify_all();
    }
}

}  // namespace vfw
