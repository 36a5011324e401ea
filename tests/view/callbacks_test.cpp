// The capture notifications: installing and removing the procedures, and what they hand on.
#include "tests/platform/capture_test_support.h"
#include "tests/view/view_fixture.h"

namespace {

struct Message {
    QObject* sender;
    std::int32_t id;
    QString text;
};

}  // namespace

TEST_F(ViewTest, ProceduresOfAssignedEventsAreInstalledAtConnection)
{
    std::vector<Message> statuses;
    view->SetOnCapStatus([&](QObject* s, std::int32_t id, const QString& t) { statuses.push_back({s, id, t}); });
    int frames = 0;
    view->SetOnCapFrame([&](QObject*, vfw::VIDEOHDR*) { ++frames; });
    ConnectDriver();

    // The preview announces itself through the status procedure and delivers frames.
    view->SetPreview(true);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return frames >= 2; }));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().sender, view.get());
    EXPECT_EQ(statuses.back().id, vfw::IDS_CAP_STAT_LIVE_MODE);
}

TEST_F(ViewTest, AssigningWhileConnectedInstallsOrRemovesAtOnce)
{
    ConnectDriver();
    view->SetPreview(true);
    // Nothing was assigned at the connection, so no frame procedure may be installed: a handler
    // put in behind the view's back hears nothing while frames flow.
    int frames = 0;
    view->OnCapFrame = [&](QObject*, vfw::VIDEOHDR*) { ++frames; };
    ASSERT_TRUE(capturetest::WaitForNewerFrames(view->CapWnd));
    EXPECT_EQ(frames, 0);
    view->OnCapFrame = nullptr;

    MessageLog log(*view);
    view->SetOnCapFrame([&](QObject*, vfw::VIDEOHDR*) { ++frames; });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return frames >= 1; }));

    view->SetOnCapFrame(nullptr);
    view->SetOnCapStatus([](QObject*, std::int32_t, const QString&) {});
    view->SetOnCapError(nullptr);
    const auto frameSets = log.Of(vfw::WM_CAP_SET_CALLBACK_FRAME);
    ASSERT_EQ(frameSets.size(), 2u);
    EXPECT_NE(frameSets[0].lParam, 0);
    EXPECT_EQ(frameSets[1].lParam, 0);  // cleared at once, not at the next connection
    ASSERT_EQ(log.Of(vfw::WM_CAP_SET_CALLBACK_STATUSA).size(), 1u);
    EXPECT_NE(log.Of(vfw::WM_CAP_SET_CALLBACK_STATUSA)[0].lParam, 0);
    ASSERT_EQ(log.Of(vfw::WM_CAP_SET_CALLBACK_ERRORA).size(), 1u);
    EXPECT_EQ(log.Of(vfw::WM_CAP_SET_CALLBACK_ERRORA)[0].lParam, 0);

    // The procedure is gone: a handler put in behind the view's back hears nothing more.
    const int seen = frames;
    view->OnCapFrame = [&](QObject*, vfw::VIDEOHDR*) { ++frames; };
    ASSERT_TRUE(capturetest::WaitForNewerFrames(view->CapWnd));
    EXPECT_EQ(frames, seen);
}

TEST_F(ViewTest, ProceduresHandOnTextAndFrameUntouched)
{
    ConnectDriver();
    std::vector<Message> statuses;
    std::vector<Message> errors;
    std::vector<vfw::VIDEOHDR*> headers;
    MessageLog log(*view);
    view->SetOnCapStatus([&](QObject* s, std::int32_t id, const QString& t) { statuses.push_back({s, id, t}); });
    view->SetOnCapError([&](QObject* s, std::int32_t id, const QString& t) { errors.push_back({s, id, t}); });
    view->SetOnCapFrame([&](QObject*, vfw::VIDEOHDR* h) { headers.push_back(h); });
    const auto statusProc = reinterpret_cast<vfw::CAPSTATUSCALLBACK>(log.Of(vfw::WM_CAP_SET_CALLBACK_STATUSA).at(0).lParam);
    const auto errorProc = reinterpret_cast<vfw::CAPERRORCALLBACK>(log.Of(vfw::WM_CAP_SET_CALLBACK_ERRORA).at(0).lParam);
    const auto frameProc = reinterpret_cast<vfw::CAPVIDEOCALLBACK>(log.Of(vfw::WM_CAP_SET_CALLBACK_FRAME).at(0).lParam);
    const vfw::HWND window = view->CapWnd;

    EXPECT_EQ(statusProc(window, 510, "Captured 5.4 sec. \xE7\x95\xAB"), 1);
    EXPECT_EQ(errorProc(window, -7, nullptr), 1);
    vfw::VIDEOHDR empty;  // a frame without data is handed on as it is
    EXPECT_EQ(frameProc(window, &empty), 1);
    EXPECT_EQ(frameProc(window, nullptr), 1);

    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].sender, view.get());
    EXPECT_EQ(statuses[0].id, 510);
    EXPECT_EQ(statuses[0].text, QStringLiteral("Captured 5.4 sec. 畫"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, -7);
    EXPECT_TRUE(errors[0].text.isEmpty());
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0], &empty);
    EXPECT_EQ(empty.lpData, nullptr);
    EXPECT_EQ(headers[1], nullptr);

    // Without a view in the window's user data, or without a handler, nothing happens and the
    // answer is still 1.
    view->SetOnCapError(nullptr);
    EXPECT_EQ(errorProc(window, 1, "x"), 1);
    vfw::capSetUserData(window, nullptr);
    EXPECT_EQ(statusProc(window, 300, "x"), 1);
    EXPECT_EQ(frameProc(window, &empty), 1);
    EXPECT_EQ(statuses.size(), 1u);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(headers.size(), 2u);
}
