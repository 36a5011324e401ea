// The live picture, drawn from a frame (bottom-up BGR) straight into the 32-bit pixels the window
// system shows, so a shown frame costs one pass over the window's pixels and no copy besides. A
// frame whose pixels are still to be decoded (a camera's JPEG) is decoded on a thread of its own
// before the window is given it; the driver's frame itself stays as the frame callback receives it.
#pragma once

#include "platform/capture/drivers/frame.h"

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QPainter;

namespace vfw {

// What a window of `target` size shows of `frame`: unscaled, the frame's top-left corner at the
// window's, one frame pixel per window pixel, black beside and below it; scaled, the whole frame
// stretched over the window, each window pixel taking the nearest frame pixel. An empty target
// is the frame's own size.
QImage PreviewImage(const Frame& frame, QSize target, bool scale);

// Draws that whole picture into 32-bit rows (the window system's own pixels) `stride` bytes
// apart; nothing for a frame with no picture.
void DrawPreview(const Frame& frame, QSize target, bool scale, std::uint8_t* bits, qsizetype stride);

// Draws the `region` (window coordinates) of that picture through `painter` by writing the
// painter's own pixels, when it paints plainly into 32-bit memory (a window's backing store, a
// grab); false, with nothing drawn, for any other painter.
bool DrawPreviewDirect(QPainter& painter, const Frame& frame, QSize target, bool scale, const QRegion& region);

// Hands the window the newest frame at the rate it asks for, with its pixels ready to read: a
// frame left to be decoded is decoded here, on a thread of its own, and only when the window is
// about to show it.
//
// A tick that finds no frame ready is not left empty: the frame it waited for is announced as
// soon as it is ready, so the window can show it then. A camera's frames and the window's timer
// keep nearly the same period; sampled only at the ticks, every frame that came a little after
// its tick would cost a picture, and with a timer and frames that each waver by a few
// milliseconds that was about one picture in five.
class PreviewPreparer {
public:
    PreviewPreparer();
    ~PreviewPreparer();
    PreviewPreparer(const PreviewPreparer&) = delete;
    PreviewPreparer& operator=(const PreviewPreparer&) = delete;

    // Called, on the thread that made it ready, for a frame that a tick found missing; it must
    // only hand the news to the GUI thread. Set before the first frame is offered.
    void SetLateFrameHandler(std::function<void()> handler);

    // GUI thread: the next frame offered is wanted.
    void Request();
    // Driver thread: takes the frame when one was asked for and none is being prepared.
    void Offer(const FrameRef& frame);
    // GUI thread: the frame prepared since the last call, if any. A tick's call that finds none
    // has the next ready frame announced through the late frame handler.
    FrameRef Take(bool tick = true);
    // Forgets what was asked for and prepared, waiting for a frame being decoded; called after
    // the driver stopped.
    void Reset();

private:
    void Run();
    // With the lock held: `frame` is ready. Answers the late frame handler when a tick waits for
    // it, to be called once the lock is let go; else nothing.
    std::function<void()> MakeReadyLocked(FrameRef frame);

    std::mutex mutex_;  // guards everything below but the thread
    std::condition_variable wake_;  // work to do, or stopping
    std::condition_variable idle_;  // nothing being prepared
    bool requested_ = false;
    FrameRef pending_;  // taken, not yet decoded
    bool working_ = false;
    FrameRef ready_;
    bool tickWaiting_ = false;  // the last tick found nothing ready
    std::function<void()> onLate_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vfw
