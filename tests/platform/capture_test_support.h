// Shared pieces of the capture window tests: callbacks that record what they were given, and a
// fixture with one capture window on a parent widget.
#pragma once

#include "platform/capture/window/capture_window.h"
#include "platform/capture/drivers/test_pattern.h"
#include "platform/capture/window/capture_api.h"
#include "tests/common/test_support.h"

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capturetest {

struct Message {
    int id = 0;
    std::string text;
    bool onGuiThread = false;
};

struct FrameCall {
    vfw::VIDEOHDR header;
    std::vector<std::uint8_t> data;  // copied during the call, while lpData is valid
    bool onGuiThread = false;
};

struct Calls {
    std::vector<Message> status;
    std::vector<Message> errors;
    std::vector<FrameCall> frames;
};

inline Calls& Recorded()
{
    static Calls calls;
    return calls;
}

inline bool OnGuiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

inline vfw::LRESULT RecordStatus(vfw::HWND, int id, const char* text)
{
    Recorded().status.push_back({id, text ? text : "", OnGuiThread()});
    return 1;
}

inline vfw::LRESULT RecordError(vfw::HWND, int id, const char* text)
{
    Recorded().errors.push_back({id, text ? text : "", OnGuiThread()});
    return 1;
}

inline vfw::LRESULT RecordFrame(vfw::HWND, vfw::VIDEOHDR* header)
{
    FrameCall call;
    call.header = *header;
    call.data.assign(header->lpData, header->lpData + header->dwBytesUsed);
    call.onGuiThread = OnGuiThread();
    Recorded().frames.push_back(std::move(call));
    return 1;
}

// The frame number drawn into a top-down image (a widget grab, a loaded file, the clipboard).
inline std::optional<std::uint32_t> DecodeImage(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    return vfw::DecodeFrameNumber(
        vfw::ImageView{rgb.constBits(), rgb.width(), rgb.height(), static_cast<std::ptrdiff_t>(rgb.bytesPerLine()), false});
}

// The frame number of what a capture window shows right now, if it shows a test pattern frame.
inline std::optional<std::uint32_t> ShownNumber(vfw::HWND window)
{
    return DecodeImage(window->grab().toImage());
}

// Runs the event loop until the window has shown `count` frames of the test pattern after the
// one it shows once the frames under way have reached it: from then on the driver has made a
// frame newer than any a grab could have taken before. False when that does not happen in time.
inline bool WaitForNewerFrames(vfw::HWND window, std::uint32_t count = 2,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    std::optional<std::uint32_t> first;
    if (!testsupport::WaitUntil([&] { return (first = ShownNumber(window)).has_value(); }, timeout))
        return false;
    return testsupport::WaitUntil(
        [&] {
            const std::optional<std::uint32_t> now = ShownNumber(window);
            return now && *now >= *first + count;
        },
        timeout);
}

// The pixel of a 320x240 frame (bottom-up BGR rows of 960 bytes) that window pixel (x, y) shows;
// black beside an unscaled frame.
inline QRgb FramePixel(const std::vector<std::uint8_t>& frame, int x, int y, QSize window, bool scale)
{
    const int fx = scale ? x * 320 / window.width() : x;
    const int fy = scale ? y * 240 / window.height() : y;
    if (fx >= 320 || fy >= 240)
        return qRgb(0, 0, 0);
    const std::uint8_t* p = frame.data() + static_cast<std::size_t>(239 - fy) * 960 + static_cast<std::size_t>(fx) * 3;
    return qRgb(p[2], p[1], p[0]);
}

inline int PixelsUnlikeTheFrame(const std::vector<std::uint8_t>& frame, const QImage& shown, bool scale)
{
    int wrong = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if ((shown.pixel(x, y) & 0xFFFFFFu) != (FramePixel(frame, x, y, shown.size(), scale) & 0xFFFFFFu))
                ++wrong;
    return wrong;
}

// The exact picture the test pattern makes for a frame number at the default 33 ms interval,
// as a top-down RGB image.
inline QImage ExpectedPicture(std::uint32_t number, vfw::FrameFormat format = {320, 240})
{
    vfw::TestPatternRenderer renderer(format);
    auto frame = vfw::FramePool::Create()->Acquire(format);
    renderer.Render(*frame, number, number * 33);
    return QImage(frame->Data(), format.width, format.height, static_cast<qsizetype>(format.Stride()),
                  QImage::Format_BGR888)
        .mirrored(false, true)
        .convertToFormat(QImage::Format_RGB888);
}

// One capture window (320 x 240 at 10, 20) on a shown parent, its callbacks recording.
class CaptureWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Recorded() = {};
        parent_ = std::make_unique<QWidget>();
        parent_->resize(640, 480);
        parent_->show();
        hwnd_ = vfw::CreateCaptureWindow("capture", vfw::WS_CHILD | vfw::WS_VISIBLE, 10, 20, 320, 240,
                                         parent_.get(), options_);
        ASSERT_NE(hwnd_, nullptr);
        window_ = hwnd_;
    }

    void TearDown() override
    {
        if (window_)
            vfw::DestroyWindow(hwnd_);
        parent_.reset();
    }

    vfw::LRESULT Send(vfw::UINT msg, vfw::WPARAM wParam = 0, vfw::LPARAM lParam = 0)
    {
        return vfw::SendMessageA(hwnd_, msg, wParam, lParam);
    }

    void InstallCallbacks()
    {
        Send(vfw::WM_CAP_SET_CALLBACK_STATUSA, 0, reinterpret_cast<vfw::LPARAM>(&RecordStatus));
        Send(vfw::WM_CAP_SET_CALLBACK_ERRORA, 0, reinterpret_cast<vfw::LPARAM>(&RecordError));
        Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<vfw::LPARAM>(&RecordFrame));
    }

    vfw::CAPSTATUS Status()
    {
        vfw::CAPSTATUS status;
        EXPECT_NE(Send(vfw::WM_CAP_GET_STATUS, sizeof status, reinterpret_cast<vfw::LPARAM>(&status)), 0);
        return status;
    }

    // The frame number of what the window shows right now, if it shows a test pattern frame.
    std::optional<std::uint32_t> ShownNumber() { return capturetest::ShownNumber(window_.data()); }

    vfw::CaptureWindow::Options options_;  // set by a fixture's constructor for its window
    std::unique_ptr<QWidget> parent_;
    vfw::HWND hwnd_ = nullptr;
    QPointer<vfw::CaptureWindow> window_;
};

// The window connected to driver 0, its callbacks recording, with a capture file in a
// temporary folder: where every recording test starts.
class RecordingWindowTest : public CaptureWindowTest {
protected:
    void SetUp() override
    {
        CaptureWindowTest::SetUp();
        InstallCallbacks();
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
        file_ = dir_.file("capture.avi").toStdString();
        ASSERT_NE(Send(vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(file_.c_str())), 0);
    }

    testsupport::ScopedTempDir dir_;
    std::string file_;
};

}  // namespace capturetest
