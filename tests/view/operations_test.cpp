// Capture operations, driver dialogs and the capture parameters and audio format on a connection.
#include "tests/view/view_fixture.h"

#include <QFileInfo>
#include <cstring>
#include <functional>

namespace {

// Pairs a printable name with a call on the view, so one loop can drive every operation and tag
// each failed expectation with that name.
struct Operation {
    const char* name;
    std::function<bool(TVideoViewForm&)> run;
};

// The second test refers to these entries by index, so inserting or moving one shifts those
// indices. The two sequence-setup entries wrap their calls so they fit the same bool-returning
// shape.
const Operation Operations[] = {
    {"StartCapture", [](TVideoViewForm& v) { return v.StartCapture(); }},
    {"StopCapture", [](TVideoViewForm& v) { return v.StopCapture(); }},
    {"SingleFrameOpen", [](TVideoViewForm& v) { return v.SingleFrameOpen(); }},
    {"SingleFrame", [](TVideoViewForm& v) { return v.SingleFrame(); }},
    {"SingleFrameClose", [](TVideoViewForm& v) { return v.SingleFrameClose(); }},
    {"SaveCapFileAs", [](TVideoViewForm& v) { return v.SaveCapFileAs(); }},
    {"GrabFrame", [](TVideoViewForm& v) { return v.GrabFrame(); }},
    {"CopyToClipboard", [](TVideoViewForm& v) { return v.CopyToClipboard(); }},
    {"SaveDIB", [](TVideoViewForm& v) { return v.SaveDIB(); }},
    {"GetSequenceSetup", [](TVideoViewForm& v) { vfw::CAPTUREPARMS p; return v.GetSequenceSetup(p); }},
    {"SetSequenceSetup", [](TVideoViewForm& v) { return v.SetSequenceSetup(v.CaptureParms); }},
};

}  // namespace

TEST_F(ViewTest, OperationsRefuseWithoutADriverAndTouchNothing)
{
    // Target names are set so that any file an operation wrote without a driver would show up in
    // the checks after the loop.
    view->SaveAsFileName = tmp.file(QStringLiteral("saved.avi"));
    view->DIBFileName = tmp.file(QStringLiteral("still.bmp"));
    // Copied before the loop so the size check afterwards looks at the capture file name the view
    // held at the start.
    const QString capFile = view->CapFileName;
    for (const auto& op : Operations) {
        EXPECT_FALSE(op.run(*view)) << op.name;
        EXPECT_EQ(statusUpdates, 0) << op.name;
    }
    EXPECT_FALSE(QFile::exists(view->SaveAsFileName));
    EXPECT_FALSE(QFile::exists(view->DIBFileName));
    EXPECT_EQ(QFileInfo(capFile).size(), 0);  // nothing allocated
    EXPECT_FALSE(view->CapFileAllocated);
    EXPECT_FALSE(view->Connected());
    EXPECT_TRUE(shell.Messages().empty());
    EXPECT_TRUE(shell.Beeps().empty());
}

TEST_F(ViewTest, EachOperationSendsItsMessageAndRefreshesAsDocumented)
{
    ConnectDriver();
    view->SaveAsFileName = tmp.file(QStringLiteral("saved.avi"));
    view->DIBFileName = tmp.file(QStringLiteral("still.bmp"));
    struct Expect {
        std::size_t op;  // index into Operations
        vfw::UINT msg;
        bool refreshes;
    };
    // Indices 6, 9 and 10 (GrabFrame and the two sequence-setup calls) are not in this table. Each
    // row names the one capture message its operation must send exactly once, and whether that
    // operation fires OnStatusUpdate.
    const Expect expects[] = {
        {0, vfw::WM_CAP_SEQUENCE, true},
        {1, vfw::WM_CAP_STOP, true},
        {2, vfw::WM_CAP_SINGLE_FRAME_OPEN, true},
        {3, vfw::WM_CAP_SINGLE_FRAME, true},
        {4, vfw::WM_CAP_SINGLE_FRAME_CLOSE, true},
        {5, vfw::WM_CAP_FILE_SAVEASA, true},
        {7, vfw::WM_CAP_EDIT_COPY, false},
        {8, vfw::WM_CAP_FILE_SAVEDIBA, false},
    };
    for (const auto& e : expects) {
        // A fresh log is made for each row and destroyed at the end of the iteration, because
        // MessageLog allows only one log at a time.
        MessageLog log(*view);
        // Reset so the refresh count checked below belongs to this operation alone.
        statusUpdates = 0;
        const bool result = Operations[e.op].run(*view);
        const auto sent = log.Of(e.msg);
        ASSERT_EQ(sent.size(), 1u) << Operations[e.op].name;
        EXPECT_EQ(result, sent[0].result != 0) << Operations[e.op].name;  // the window's own answer
        EXPECT_EQ(statusUpdates, e.refreshes ? 1 : 0) << Operations[e.op].name;
    }
    // The allocated capture file is not allocated again for a recording or single frames.
    MessageLog log(*view);
    view->StartCapture();
    view->SingleFrameOpen();
    EXPECT_TRUE(log.Of(vfw::WM_CAP_FILE_ALLOCATE).empty());
}

TEST_F(ViewTest, SaveAsNeedsATargetName)
{
    ConnectDriver();
    MessageLog log(*view);
    statusUpdates = 0;
    // With the default empty SaveAsFileName the call is refused before any message reaches the
    // capture window and before any status refresh.
    EXPECT_FALSE(view->SaveCapFileAs());
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(statusUpdates, 0);

    // A name with a space checks that the file message carries the name unchanged, as MessageLog
    // copies it out of lParam.
    view->SaveAsFileName = tmp.file(QStringLiteral("take one.avi"));
    view->SaveCapFileAs();
    const auto sent = log.Of(vfw::WM_CAP_FILE_SAVEASA);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(QString::fromStdString(sent[0].name), view->SaveAsFileName);
}

TEST_F(ViewTest, StillFrameGoesToTheLastAcceptedBitmapName)
{
    ConnectDriver();
    view->SetPreview(true);
    const QString accepted = tmp.file(QStringLiteral("still.Bmp"));
    // The mixed-case .Bmp name is accepted. The .jpg name that follows is refused, so DIBFileName
    // keeps the accepted one.
    view->SetDIBFileName(accepted);
    view->SetDIBFileName(tmp.file(QStringLiteral("still.jpg")));  // refused
    statusUpdates = 0;
    {
        MessageLog log(*view);
        // Answer keeps the grab message away from the window and returns 0, so GrabFrame reports
        // failure.
        log.Answer(vfw::WM_CAP_GRAB_FRAME_NOSTOP, 0);  // a grab that fails leaves the snapshot alone
        EXPECT_FALSE(view->GrabFrame());
        EXPECT_EQ(statusUpdates, 0);
    }
    statusUpdates = 0;
    // The log is gone outside the block, so this grab reaches the window, and a successful grab
    // refreshes the status once.
    ASSERT_TRUE(view->GrabFrame());
    EXPECT_EQ(statusUpdates, 1);
    statusUpdates = 0;
    // Saving the grabbed frame writes the bitmap but does not refresh the status.
    EXPECT_TRUE(view->SaveDIB());
    EXPECT_EQ(statusUpdates, 0);
    EXPECT_GT(QFileInfo(accepted).size(), 0);
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("still.jpg"))));
}

TEST_F(ViewTest, CaptureParametersReachTheDriverAndComeBackAsAccepted)
{
    // Chosen before any connection: applied when the driver connects.
    view->SetCaptureRate(10);
    // With 10 frames per second and 600 seconds, the index size expected below is 10 × 600 = 6000.
    view->SetTimeLimit(600);
    view->SetPercentDropForError(25);
    ConnectDriver();
    vfw::CAPTUREPARMS held;
    ASSERT_TRUE(view->GetSequenceSetup(held));
    // 1000000 / 10 = 100000 microseconds per frame.
    EXPECT_EQ(held.dwRequestMicroSecPerFrame, 100000u);
    EXPECT_EQ(held.dwIndexSize, 6000u);
    EXPECT_EQ(held.wTimeLimit, 600u);
    EXPECT_NE(held.fLimitEnabled, 0);
    EXPECT_EQ(held.wPercentDropForError, 25u);
    EXPECT_EQ(held.vKeyAbort, 27u);

    // Changed while connected: sent by the next application, and the view then holds the
    // driver's record.
    view->SetTimeLimit(0);
    view->SetCaptureRate(30);
    // ApplyCaptureParms sends the changed record, and the view then takes back the driver's
    // answer, which the memcmp below requires to match byte for byte.
    view->ApplyCaptureParms();
    ASSERT_TRUE(view->GetSequenceSetup(held));
    // 1000000 / 30 = 33333 after truncation.
    EXPECT_EQ(held.dwRequestMicroSecPerFrame, 33333u);
    EXPECT_EQ(held.fLimitEnabled, 0);
    EXPECT_EQ(held.dwIndexSize, 6000u);  // no limit: the present index size stays
    EXPECT_EQ(std::memcmp(&held, &view->CaptureParms, sizeof held), 0);
}
