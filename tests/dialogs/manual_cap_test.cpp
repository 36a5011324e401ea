#include "dialogs/ManualCap.h"
#include "platform/capture/drivers/test_pattern.h"
#include "tests/dialogs/dialog_fixture.h"
#include "tests/platform/avi_probe.h"
#include "tests/platform/capture_test_support.h"

#include <QLabel>
#include <QToolButton>
#include <functional>
#include <string_view>

namespace {

class CapSignFrameDlgTest : public DialogTest {
protected:
    // Connects the built-in test pattern driver and counts the view's status refreshes, which
    // every single-frame operation on a connection ends with.
    void ConnectCountingStatus()
    {
        view->SetDriverIndex(0);
        ASSERT_TRUE(view->Connect());
        view->OnStatusUpdate = [this](QObject*) { ++statusUpdates; };
    }
    int statusUpdates = 0;
};

const QString NotOpenedText = QStringLiteral("無法開啟 單一畫面擷取 ?");

// Without a driver single-frame capture cannot open: every click says so and the count stays
// empty; closing still asks the view to close single-frame capture.
TEST_F(CapSignFrameDlgTest, FailedOpeningExplainsEveryClickAndStillCloses)
{
    auto dlg = std::make_unique<TCapSignFrameDlg>();
    EXPECT_FALSE(dlg->SingleFrameOpened);
    dlg->CapButton->click();
    dlg->CapButton->click();
    EXPECT_EQ(shell.Messages(), (std::vector<QString>{NotOpenedText, NotOpenedText}));
    EXPECT_TRUE(shell.Beeps().empty());
    EXPECT_EQ(dlg->FramesBOX->text(), QStringLiteral("畫面數:"));
    EXPECT_EQ(dlg->FrameCount, 0);

    // The close is only visible on a connection: connect behind the dialog's back.
    ConnectCountingStatus();
    dlg->show();
    dlg->close();
    EXPECT_EQ(statusUpdates, 1);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    dlg.reset();
    EXPECT_EQ(statusUpdates, 1);
}

// However the dialog ends - close box, reject, accept, or freed while open - single-frame
// capture is closed exactly once.
TEST_F(CapSignFrameDlgTest, EveryEndingClosesSingleFrameCaptureOnce)
{
    ConnectCountingStatus();
    const std::pair<const char*, std::function<void(TCapSignFrameDlg&)>> endings[] = {
        {"close", [](TCapSignFrameDlg& d) { d.close(); }},
        {"reject", [](TCapSignFrameDlg& d) { d.reject(); }},
        {"accept", [](TCapSignFrameDlg& d) { d.accept(); }},
        {"freed", [](TCapSignFrameDlg&) {}},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        auto dlg = std::make_unique<TCapSignFrameDlg>();
        dlg->show();
        statusUpdates = 0;
        end(*dlg);
        EXPECT_EQ(statusUpdates, std::string_view(name) == "freed" ? 0 : 1);
        dlg.reset();
        EXPECT_EQ(statusUpdates, 1);
    }
}

// The count reads "畫面數:" until the first capture, then the number; every opening starts at 0.
TEST_F(CapSignFrameDlgTest, SuccessfulCapturesAreCounted)
{
    ConnectCountingStatus();
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        TCapSignFrameDlg dlg;
        ASSERT_TRUE(dlg.SingleFrameOpened);
        EXPECT_EQ(dlg.FrameCount, 0);
        EXPECT_EQ(dlg.FramesBOX->text(), QStringLiteral("畫面數:"));
        for (int i = 0; i < 3; ++i)
            dlg.CapButton->click();
        EXPECT_EQ(dlg.FrameCount, 3);
        EXPECT_EQ(dlg.FramesBOX->text(), QStringLiteral("畫面數:3"));
        dlg.close();
    }
    EXPECT_TRUE(shell.Messages().empty());
}

// Opens the dialog, captures `frames` frames (a newer picture each time) and closes it.
void CaptureInOneOpening(int frames)
{
    TCapSignFrameDlg dlg;
    ASSERT_TRUE(dlg.SingleFrameOpened);
    for (int i = 0; i < frames; ++i) {
        // While the view previews, a grab takes the newest frame: wait for one newer than the
        // last taken. Without preview every grab is a frame the driver makes for it.
        if (VideoViewForm->Preview()) {
            ASSERT_TRUE(capturetest::WaitForNewerFrames(VideoViewForm->CapWnd));
        }
        dlg.CapButton->click();
    }
    EXPECT_EQ(dlg.FrameCount, frames);
    dlg.close();
}

// Saves the recording as the save button does and answers the frames of the saved AVI, decoded,
// after checking with ffprobe that it holds `frames` of them.
QByteArray SaveAndDecode(TVideoViewForm& view, const QString& target, int frames)
{
    view.SaveAsFileName = target;
    EXPECT_TRUE(view.SaveCapFileAs());
    const avitest::Probe probe = avitest::RunProbe(target);
    EXPECT_TRUE(probe.opened) << probe.errors.toStdString();
    const avitest::ProbeStream* video = probe.Stream("video");
    EXPECT_NE(video, nullptr);
    if (video != nullptr) {
        EXPECT_EQ(video->nbFrames, frames);
        EXPECT_EQ(video->nbReadFrames, frames);
    }
    return avitest::RunDecode(target, {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24"});
}

// The frames of the saved AVI carry increasing numbers of the test pattern.
void ExpectIncreasingPatternNumbers(const QByteArray& raw)
{
    constexpr qsizetype FrameBytes = 320 * 240 * 3;
    int last = -1;
    for (qsizetype at = 0; at + FrameBytes <= raw.size(); at += FrameBytes) {
        const auto number = vfw::DecodeFrameNumber(
            vfw::ImageView{reinterpret_cast<const std::uint8_t*>(raw.constData() + at), 320, 240, 320 * 3, false});
        ASSERT_TRUE(number.has_value()) << "frame at byte " << at;
        EXPECT_GT(static_cast<int>(*number), last);
        last = static_cast<int>(*number);
    }
}

// Catches a reopened dialog that starts the capture file over: the frames of every opening are
// saved together, in the order they were taken.
TEST_F(CapSignFrameDlgTest, FramesOfEveryOpeningAreSavedTogetherInOrder)
{
    ConnectCountingStatus();
    view->SetPreview(true);  // the driver runs on: frame numbers keep rising between openings
    CaptureInOneOpening(3);
    const QByteArray three = SaveAndDecode(*view, tmp.file("three.avi"), 3);
    CaptureInOneOpening(2);
    const QByteArray five = SaveAndDecode(*view, tmp.file("five.avi"), 5);
    ASSERT_EQ(five.size(), 5 * 320 * 240 * 3);
    EXPECT_TRUE(five.startsWith(three)) << "the first opening's frames did not stay first and whole";
    ExpectIncreasingPatternNumbers(five);
    EXPECT_TRUE(shell.Messages().empty());
}

// Catches an opening without a frame that empties the capture file: the recording stays there,
// and the save button still finds it and saves every frame.
TEST_F(CapSignFrameDlgTest, OpeningWithoutAFrameKeepsTheEarlierRecording)
{
    ConnectCountingStatus();
    CaptureInOneOpening(3);
    ASSERT_TRUE(view->CapFileExists());
    const QByteArray before = avitest::ReadAll(view->CapFileName);
    CaptureInOneOpening(0);
    EXPECT_TRUE(view->CapFileExists());
    EXPECT_TRUE(avitest::ReadAll(view->CapFileName) == before) << "the capture file changed";
    const QByteArray saved = SaveAndDecode(*view, tmp.file("kept.avi"), 3);
    EXPECT_EQ(saved.size(), 3 * 320 * 240 * 3);
}

}  // namespace
