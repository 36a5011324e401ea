// The live picture's own copy of a frame, in the pixel layout the window system takes as it is
// (top-down 32-bit RGB), so painting it is a plain copy. A frame is prepared once, on a thread of
// its own, and only when the window is about to show one: the driver's frame itself (bottom-up
// BGR) stays as the frame callback receives it.
#pragma once

#include "platform/capture/drivers/frame.h"

#include <QImage>
#include <QSize>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vfw {

// The part of `frame` a window of `target` size shows: unscaled, its top-left corner at one frame
// pixel per window pixel; scaled, the whole frame stretched over the window, each window pixel
// taking the nearest frame pixel. An empty target shows the whole frame unscaled. `reuse`, when
// of the right size and held by nobody else, is drawn over instead of a new picture.
QImage PreviewImage(const Frame& frame, QSize target, bool scale, QImage reuse = QImage());

class PreviewPreparer {
public:
    struct Prepared {
        FrameRef frame;
        QImage image;
    };

    PreviewPreparer();
    ~PreviewPreparer();
    PreviewPreparer(const PreviewPreparer&) = delete;
    PreviewPreparer& operator=(const PreviewPreparer&) = delete;

    // GUI thread: the next frame offered is prepared for a window of this size.
    void Request(QSize target, bool scale);
    // Driver thread: takes the frame when one was asked for and none is being prepared.
    void Offer(const FrameRef& frame);
    // GUI thread: the picture prepared since the last call, if any.
    bool Take(Prepared& prepared);
    // Forgets what was asked for and prepared, waiting for a picture being prepared; called after
    // the driver stopped.
    void Reset();

private:
    void Run();

    std::mutex mutex_;  // guards everything below but the thread
    std::condition_variable wake_;  // work to do, or stopping
    std::condition_variable idle_;  // nothing being prepared
    bool requested_ = false;
    QSize target_;
    bool scale_ = false;
    FrameRef pending_;  // taken, not yet prepared
    bool working_ = false;
    Prepared ready_;
    bool haveReady_ = false;
    std::vector<QImage> spare_;  // pictures made before, drawn over once nobody else holds them
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vfw
