// The live picture put on an X11 screen the way video players put theirs: drawn into memory the X
// server shares with us and put on a window of its own with one request per frame, instead of
// going through the toolkit's window buffer (a copy, clipping and a round trip to the server for
// every paint). Used only where that works: an X11 display with shared memory (MIT-SHM) and a
// window of 32-bit pixels in the order the picture is drawn. Anywhere else (Wayland, a display on
// another machine, offscreen) the capture window paints the picture itself.
#pragma once

#include "platform/capture/drivers/frame.h"

#include <memory>

class QWidget;

namespace vfw {

class X11Video {
public:
    // A window that covers `owner` exactly and lets every mouse event through to it, hidden until
    // the first picture; null when the display cannot take pictures this way.
    static std::unique_ptr<X11Video> Create(QWidget& owner);
    ~X11Video();
    X11Video(const X11Video&) = delete;
    X11Video& operator=(const X11Video&) = delete;

    // Draws `frame` at the owner's size, as the owner would paint it, and shows it; false when it
    // cannot (the owner then paints the picture itself, and this window is hidden).
    bool Show(const Frame& frame, bool scale);
    // Takes the window away, so what the owner paints shows again.
    void Hide();

private:
    struct State;
    explicit X11Video(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vfw
