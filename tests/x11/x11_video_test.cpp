// The live picture on a real X server (the test runs under its own Xvfb): what the screen shows is
// the frame the frame callback was given, pixel for pixel, at 1:1, cut by a small window, with
// black beside it in a large one, and stretched; and the mouse still reaches the capture window.
#include "platform/capture/avi/dib_file.h"
#include "platform/capture/window/capture_api.h"
#include "tests/platform/capture_test_support.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

xcb_connection_t* Connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// What the screen shows in `area` of `window`, children included.
QImage Screen(xcb_window_t window, QRect area)
{
    xcb_connection_t* c = Connection();
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(area.x()),
                      static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                      static_cast<std::uint16_t>(area.height()), ~0u),
        nullptr);
    if (reply == nullptr)
        return {};
    QImage image;
    if (xcb_get_image_data_length(reply) == area.width() * area.height() * 4)
        image = QImage(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32).copy();
    std::free(reply);
    return image;
}

struct Seen {
    std::vector<std::uint8_t> frame;  // bottom-up BGR, rows of 960 bytes
    QImage screen;
};
std::vector<Seen> seen;
xcb_window_t topWindow = 0;
QRect captureArea;  // the capture window, in the top-level window

vfw::LRESULT ScreenWithFrame(vfw::HWND, vfw::VIDEOHDR* header)
{
    seen.push_back({std::vector<std::uint8_t>(header->lpData, header->lpData + header->dwBytesUsed),
                    Screen(topWindow, captureArea)});
    return 1;
}

struct Mouse {
    vfw::UINT msg;
    vfw::LPARAM at;
};
std::vector<Mouse> mouse;
vfw::WNDPROC previousProc = nullptr;

vfw::LRESULT MouseProc(vfw::HWND hwnd, vfw::UINT msg, vfw::WPARAM wParam, vfw::LPARAM lParam)
{
    if (msg == vfw::WM_MOUSEMOVE)
        mouse.push_back({msg, lParam});
    return vfw::CallWindowProcA(previousProc, hwnd, msg, wParam, lParam);
}

class X11Preview : public ::testing::Test {
protected:
    void SetUp() override
    {
        top_.resize(720, 540);
        top_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&top_));
        topWindow = static_cast<xcb_window_t>(top_.winId());
    }
    void TearDown() override
    {
        if (hwnd_ != nullptr)
            vfw::DestroyWindow(hwnd_);
        QCoreApplication::processEvents();
    }
    vfw::LRESULT Send(vfw::UINT msg, vfw::WPARAM w = 0, vfw::LPARAM l = 0) { return vfw::SendMessageA(hwnd_, msg, w, l); }

    // A capture window at `area` of the top-level window, previewing the 320x240 test pattern.
    void Preview(QRect area, bool scale)
    {
        captureArea = area;
        hwnd_ = vfw::capCreateCaptureWindowA("x11", vfw::WS_CHILD | vfw::WS_VISIBLE, area.x(), area.y(), area.width(),
                                             area.height(), &top_, 1);
        ASSERT_NE(hwnd_, nullptr);
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
        const vfw::BITMAPINFOHEADER format = vfw::DibHeader({320, 240});
        ASSERT_NE(Send(vfw::WM_CAP_SET_VIDEOFORMAT, sizeof format, reinterpret_cast<vfw::LPARAM>(&format)), 0);
        Send(vfw::WM_CAP_SET_SCALE, scale ? 1 : 0);
        Send(vfw::WM_CAP_SET_PREVIEWRATE, 20);
        ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    }

    QWidget top_;
    vfw::HWND hwnd_ = nullptr;
};

// Catches a picture on the screen that is not the frame reported (rows upside down, channels
// swapped, a stale picture, a cut or stretch off by a pixel), and a picture that is not on a
// window of its own (painted through the toolkit after all).
TEST_F(X11Preview, TheScreenShowsExactlyTheFrameReported)
{
    struct Case {
        QRect area;
        bool scale;
    };
    const Case cases[] = {{{10, 20, 320, 240}, false}, {{30, 5, 200, 150}, false}, {{0, 0, 400, 300}, false},
                          {{40, 30, 640, 480}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.area.width()) + "x" + std::to_string(c.area.height()) + (c.scale ? " scaled" : ""));
        seen.clear();
        Preview(c.area, c.scale);
        Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<vfw::LPARAM>(&ScreenWithFrame));
        // The first pictures may come before the picture's window is on the screen.
        ASSERT_TRUE(testsupport::WaitUntil([] { return seen.size() >= 2; }));
        seen.clear();
        ASSERT_TRUE(testsupport::WaitUntil([] { return seen.size() >= 3; }));
        Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, 0);

        for (const Seen& s : seen) {
            ASSERT_EQ(s.frame.size(), 320u * 240u * 3u);
            ASSERT_EQ(s.screen.size(), c.area.size());
            EXPECT_EQ(capturetest::PixelsUnlikeTheFrame(s.frame, s.screen, c.scale), 0)
                << "pixels on the screen that differ from the frame the callback was given";
        }

        // The picture's own window lies exactly over the capture window.
        xcb_connection_t* x = Connection();
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, topWindow), nullptr);
        ASSERT_NE(tree, nullptr);
        int covering = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x, xcb_get_geometry(x, children[i]), nullptr);
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, children[i]), nullptr);
            if (g != nullptr && a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE &&
                QRect(g->x, g->y, g->width, g->height) == c.area)
                ++covering;
            std::free(g);
            std::free(a);
        }
        std::free(tree);
        EXPECT_EQ(covering, 1) << "no window of the picture's own over the capture window";

        vfw::DestroyWindow(hwnd_);
        hwnd_ = nullptr;
        QCoreApplication::processEvents();
    }
}

// Catches a picture lost when the server shows the window again (a window that was covered or
// hidden) while no new frame comes: the last frame shown must be on the screen again.
TEST_F(X11Preview, TheLastPictureComesBackWhenTheWindowIsShownAgain)
{
    seen.clear();
    Preview({20, 10, 320, 240}, false);
    Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<vfw::LPARAM>(&ScreenWithFrame));
    ASSERT_TRUE(testsupport::WaitUntil([] { return seen.size() >= 3; }));
    ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 0), 0);
    Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, 0);
    const std::vector<std::uint8_t> last = seen.back().frame;
    ASSERT_EQ(capturetest::PixelsUnlikeTheFrame(last, Screen(topWindow, captureArea), false), 0);

    top_.hide();
    QCoreApplication::processEvents();
    top_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top_));
    // The server has cleared the window; the picture is put again when it asks for it.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return capturetest::PixelsUnlikeTheFrame(last, Screen(topWindow, captureArea), false) == 0; }))
        << "the screen does not show the last frame again";
}

// Catches a picture window that takes the mouse for itself: moves over the picture must reach the
// capture window's procedure, in its own coordinates.
TEST_F(X11Preview, TheMouseReachesTheCaptureWindowThroughThePicture)
{
    seen.clear();
    Preview({50, 40, 320, 240}, false);
    Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<vfw::LPARAM>(&ScreenWithFrame));
    ASSERT_TRUE(testsupport::WaitUntil([] { return seen.size() >= 2; }));
    Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, 0);
    mouse.clear();
    previousProc = reinterpret_cast<vfw::WNDPROC>(
        vfw::SetWindowLongPtrA(hwnd_, vfw::GWLP_WNDPROC, reinterpret_cast<std::intptr_t>(&MouseProc)));

    xcb_connection_t* x = Connection();
    xcb_warp_pointer(x, XCB_NONE, topWindow, 0, 0, 0, 0, 50 + 100, 40 + 70);
    xcb_flush(x);
    ASSERT_TRUE(testsupport::WaitUntil([] { return !mouse.empty(); })) << "the move did not reach the capture window";
    EXPECT_EQ(mouse.back().at & 0xFFFF, 100);
    EXPECT_EQ((mouse.back().at >> 16) & 0xFFFF, 70);
}

}  // namespace

int main(int argc, char** argv)
{
    // A real X server: the test is started by xvfb-run.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("VIDCAP_DRIVERS", "testpattern");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
