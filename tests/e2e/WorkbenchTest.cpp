// The workbench as a user drives it: pick the test pattern, record from the main window, capture
// frames by hand, and let ffprobe judge the AVI files that come out.
#include "tests/app/app_fixture.h"
#include "tests/platform/capture_test_support.h"

#include "dialogs/CapParmsForm.h"
#include "dialogs/ManualCap.h"

#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

namespace {

using apptest::MainWindowTest;
using apptest::ModalAnswer;
using shell::ModalResult;

// What ffprobe reads from the first video stream of a file (key=value lines); empty when it
// cannot read the file at all.
QMap<QString, QString> ProbeVideo(const QString& File)
{
    QProcess Probe;
    Probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_type,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", File});
    if (!Probe.waitForFinished(30000) || Probe.exitCode() != 0)
        return {};
    QMap<QString, QString> Fields;
    for (const QString& Line : QString::fromUtf8(Probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const qsizetype Eq = Line.indexOf('=');
        if (Eq > 0)
            Fields.insert(Line.left(Eq), Line.mid(Eq + 1).trimmed());
    }
    return Fields;
}

bool Capturing()
{
    VideoViewForm->NotifyStatus();
    return VideoViewForm->CapturingNow();
}

// Catches a recording path that loses frames between the counters the user sees and the files:
// every frame the status window counts must be in the capture file and in the saved copy,
// readable by ffprobe.
TEST_F(MainWindowTest, RecordingFromTheMainWindowWritesAPlayableCaptureFile)
{
    PickDriver(0);
    ModalAnswer<TCapParmsDlg> Confirm([](TCapParmsDlg* Dlg) { Dlg->OKButton->click(); });
    Shell.AnswerQuestions({ModalResult::Yes});
    Form->StartREC->click();
    ASSERT_TRUE(Confirm.Seen());
    ASSERT_TRUE(Form->FRecording);
    ASSERT_TRUE(testsupport::WaitUntil([] { return VideoViewForm->CurrentVideoFrame() >= 10 || !Capturing(); }));

    Form->StopREC->click();
    ASSERT_TRUE(testsupport::WaitUntil([] { return !Capturing(); }));
    testsupport::WaitUntil([&] { return !Form->FRecording; });  // the end notification has come
    ASSERT_FALSE(Form->FRecording);

    const std::uint32_t Frames = VideoViewForm->CurrentVideoFrame();
    EXPECT_GE(Frames, 10u);
    EXPECT_EQ(VideoStatusForm->FrameNumBox->text(), QString::number(Frames));
    const QMap<QString, QString> Video = ProbeVideo(VideoViewForm->CapFileName);
    ASSERT_FALSE(Video.isEmpty()) << "ffprobe cannot read " << VideoViewForm->CapFileName.toStdString();
    EXPECT_EQ(Video.value("codec_type"), "video");
    EXPECT_EQ(Video.value("width"), "320");
    EXPECT_EQ(Video.value("height"), "240");
    EXPECT_EQ(Video.value("nb_read_frames"), QString::number(Frames));

    // Saved under a name of the user's choice, the recording keeps every frame.
    const QString Saved = Temp.file("saved.AVI");
    Shell.AnswerFileDialogs({Saved});
    Form->SaveAVIButton->click();
    EXPECT_TRUE(Shell.Messages().empty());
    const QMap<QString, QString> Copy = ProbeVideo(Saved);
    ASSERT_FALSE(Copy.isEmpty()) << "ffprobe cannot read the saved file";
    EXPECT_EQ(Copy.value("width"), "320");
    EXPECT_EQ(Copy.value("nb_read_frames"), QString::number(Frames));
}

// Catches manual capture frames that are counted but not written, or written more than once.
TEST_F(MainWindowTest, ManualCaptureWritesExactlyTheFramesItCounts)
{
    PickDriver(0);
    ASSERT_TRUE(testsupport::WaitUntil([] { return VideoViewForm->VideoFormatInfo() != nullptr; }));
    int Counted = -1;
    ModalAnswer<TCapSignFrameDlg> Capture([&Counted](TCapSignFrameDlg* Dlg) {
        for (int i = 0; i < 3; ++i) {
            Dlg->CapButton->click();
            // A new frame of the pattern for each click.
            EXPECT_TRUE(capturetest::WaitForNewerFrames(VideoViewForm->CapWnd));
        }
        Counted = Dlg->FrameCount;
        Dlg->close();
    });

    Form->ManualCapBtn->click();

    ASSERT_TRUE(Capture.Seen());
    EXPECT_EQ(Counted, 3);
    EXPECT_TRUE(Shell.Messages().empty());
    const QMap<QString, QString> Video = ProbeVideo(VideoViewForm->CapFileName);
    ASSERT_FALSE(Video.isEmpty());
    EXPECT_EQ(Video.value("width"), "320");
    EXPECT_EQ(Video.value("nb_read_frames"), "3");
}

}  // namespace
