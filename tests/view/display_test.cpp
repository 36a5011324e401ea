// Display settings on a connection: preview rate, scaling and the placement of the capture
// window, and mouse presses on the picture.
#include "tests/view/view_fixture.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace {

// The capture window as the widget it is.
QWidget* CaptureWidget(TVideoViewForm& view)
{
    const auto children = view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return children.size() == 1 ? children.front() : nullptr;
}

}  // namespace

TEST_F(ViewTest, PreviewRateIsClampedAndSentAsMilliseconds)
{
    ConnectDriver();
    struct Case {
        std::uint16_t rate;
        std::uint16_t stored;
        vfw::WPARAM ms;
    };
    const Case cases[] = {{0, 1, 1000}, {45, 30, 33}, {15, 15, 67}, {16, 16, 62}, {24, 24, 42}, {1, 1, 1000}};
    for (const auto& c : cases) {
        view->SetPreviewRate(5);  // a different starting point, so every case is a change
        MessageLog log(*view);
        view->SetPreviewRate(c.rate);
        EXPECT_EQ(view->PreviewRate, c.stored) << c.rate;
        const auto sent = log.Of(vfw::WM_CAP_SET_PREVIEWRATE);
        ASSERT_EQ(sent.size(), 1u) << c.rate;
        EXPECT_EQ(sent[0].wParam, c.ms) << c.rate;
    }

    // The same rate again sends nothing; the comparison is made before clamping.
    view->SetPreviewRate(30);
    MessageLog log(*view);
    view->SetPreviewRate(30);
    EXPECT_TRUE(log.entries.empty());
    view->SetPreviewRate(45);
    EXPECT_EQ(log.Of(vfw::WM_CAP_SET_PREVIEWRATE).size(), 1u);
}

TEST_F(ViewTest, RateChosenWhileDisconnectedIsOnlyStored)
{
    view->SetPreviewRate(0);
    EXPECT_EQ(view->PreviewRate, 1);
    view->SetPreviewRate(99);
    EXPECT_EQ(view->PreviewRate, 30);
    EXPECT_EQ(statusUpdates, 0);
}

TEST_F(ViewTest, CaptureWindowIsPlacedInTheClientArea)
{
    view->show();  // a hidden widget hears of its new size only when shown
    view->resize(640, 480);
    ConnectDriver();
    QWidget* picture = CaptureWidget(*view);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->geometry(), QRect(160, 120, 320, 240));

    view->SetScale(true);
    EXPECT_EQ(picture->geometry(), QRect(0, 0, 640, 480));
    EXPECT_TRUE(view->StatusScale());

    view->SetProportional(true);
    view->resize(700, 480);
    EXPECT_EQ(picture->geometry(), QRect(30, 0, 640, 480));
    view->resize(640, 600);
    EXPECT_EQ(picture->geometry(), QRect(0, 60, 640, 480));

    view->SetScale(false);
    EXPECT_EQ(picture->geometry(), QRect(160, 180, 320, 240));
    EXPECT_FALSE(view->StatusScale());

    // Disconnected, layout and settings changes leave everything alone.
    view->Disconnect();
    view->LayoutCapWindow();
    view->SetScale(true);
    view->resize(100, 100);
    EXPECT_TRUE(view->Scale);
}

TEST_F(ViewTest, ConnectingAppliesTheScaleChosenBefore)
{
    view->show();
    view->resize(640, 480);
    view->SetScale(true);
    ConnectDriver();
    EXPECT_TRUE(view->StatusScale());
    EXPECT_EQ(CaptureWidget(*view)->geometry(), QRect(0, 0, 640, 480));
}

// ---- mouse ----

namespace {

struct Press {
    Qt::MouseButton button;
    Qt::KeyboardModifiers shift;
    int x;
    int y;
};

void SendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, QPoint at,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, button, modifiers);
    QCoreApplication::sendEvent(target, &event);
}

}  // namespace

TEST_F(ViewTest, PressesOnThePictureReachTheViewInViewCoordinates)
{
    view->resize(640, 480);
    ConnectDriver();
    std::vector<Press> presses;
    view->OnMouseDown = [&](QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        EXPECT_EQ(sender, view.get());
        presses.push_back({button, shift, x, y});
    };
    QWidget* picture = CaptureWidget(*view);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->pos(), QPoint(160, 120));

    SendMouse(picture, QEvent::MouseButtonPress, Qt::RightButton, QPoint(10, 20));
    SendMouse(picture, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(10, 20));
    SendMouse(picture, QEvent::MouseButtonDblClick, Qt::RightButton, QPoint(10, 20));  // not forwarded
    SendMouse(picture, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(0, 0), Qt::ShiftModifier);
    SendMouse(picture, QEvent::MouseButtonPress, Qt::MiddleButton, QPoint(319, 239), Qt::ControlModifier);
    SendMouse(picture, QEvent::MouseMove, Qt::NoButton, QPoint(5, 5));

    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].button, Qt::RightButton);
    EXPECT_EQ(std::make_pair(presses[0].x, presses[0].y), std::make_pair(170, 140));
    EXPECT_EQ(presses[1].button, Qt::LeftButton);
    EXPECT_TRUE(presses[1].shift.testFlag(Qt::ShiftModifier));
    EXPECT_EQ(std::make_pair(presses[1].x, presses[1].y), std::make_pair(160, 120));
    EXPECT_EQ(presses[2].button, Qt::MiddleButton);
    EXPECT_TRUE(presses[2].shift.testFlag(Qt::ControlModifier));
    EXPECT_EQ(std::make_pair(presses[2].x, presses[2].y), std::make_pair(479, 359));

    // A press on the view itself, beside the picture, is a press of the view too.
    SendMouse(view.get(), QEvent::MouseButtonPress, Qt::RightButton, QPoint(3, 4));
    ASSERT_EQ(presses.size(), 4u);
    EXPECT_EQ(std::make_pair(presses[3].x, presses[3].y), std::make_pair(3, 4));
}

TEST_F(ViewTest, WindowProcedureForwardsTheEightMouseMessagesOnly)
{
    view->resize(640, 480);
    ConnectDriver();
    const vfw::HWND window = view->CapWnd;
    // The window's own procedure is kept in its window slot, ours is in front of it.
    const std::intptr_t original = vfw::GetWindowLongPtrA(window, vfw::GWL_USERDATA);
    ASSERT_NE(original, 0);
    EXPECT_NE(vfw::GetWindowLongPtrA(window, vfw::GWLP_WNDPROC), original);

    std::vector<Press> presses;
    view->OnMouseDown = [&](QObject*, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        presses.push_back({button, shift, x, y});
    };
    const auto at = [](int x, int y) { return static_cast<vfw::LPARAM>((y << 16) | x); };
    const vfw::UINT forwarded[] = {vfw::WM_MOUSEMOVE,   vfw::WM_LBUTTONDOWN, vfw::WM_LBUTTONUP, vfw::WM_LBUTTONDBLCLK,
                                   vfw::WM_RBUTTONDOWN, vfw::WM_RBUTTONUP,   vfw::WM_MBUTTONDOWN, vfw::WM_MBUTTONUP};
    for (vfw::UINT msg : forwarded)
        EXPECT_EQ(vfw::SendMessageA(window, msg, vfw::MK_SHIFT, at(1, 2)), 1) << std::hex << msg;
    // Presses of the view: the two left ones (a double click's second press included), right, middle.
    ASSERT_EQ(presses.size(), 4u);
    EXPECT_EQ(presses[2].button, Qt::RightButton);
    EXPECT_EQ(std::make_pair(presses[2].x, presses[2].y), std::make_pair(161, 122));
    EXPECT_TRUE(presses[2].shift.testFlag(Qt::ShiftModifier));

    // Everything else goes to the window's own procedure, which answers it.
    presses.clear();
    for (vfw::UINT msg : {vfw::WM_RBUTTONDBLCLK, vfw::WM_MBUTTONDBLCLK, vfw::WM_MOUSEWHEEL})
        EXPECT_NE(vfw::SendMessageA(window, msg, 0, at(1, 2)), 1) << std::hex << msg;
    EXPECT_TRUE(presses.empty());
    EXPECT_EQ(vfw::capGetUserData(window), view.get());
}
