// Recording control on the main window: the parameters report, the start and its confirmation,
// the settings commands and saving the recording.
#include "tests/app/app_fixture.h"

#include "dialogs/AVITempAlloc.h"
#include "dialogs/CapParmsForm.h"
#include "dialogs/ManualCap.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {

using apptest::MainWindowTest;
using apptest::ModalAnswer;
using shell::ModalResult;
using shell::ShellEvent;

vfw::CAPTUREPARMS SampleParms()
{
    vfw::CAPTUREPARMS P;
    P.dwRequestMicroSecPerFrame = 66667;
    P.wPercentDropForError = 10;
    P.fMakeUserHitOKToCapture = 1;
    P.fYield = 0;
    P.dwIndexSize = 34952;
    P.wChunkGranularity = 2048;
    P.wNumVideoRequested = 32;
    P.wNumAudioRequested = 4;
    P.fCaptureAudio = 1;
    P.vKeyAbort = 27;
    P.fAbortLeftMouse = 0;
    P.fAbortRightMouse = 1;
    P.fLimitEnabled = 1;
    P.wTimeLimit = 3600;
    P.dwMCIStartTime = 1000;
    P.dwMCIStopTime = 4000000000u;
    P.fStepMCIDevice = 1;
    P.fStepCaptureAt2x = 0;
    P.wStepCaptureAverageFrames = 5;
    P.dwAudioBufferSize = 44100;
    return P;
}

// Catches pieces out of order, missing or doubled breaks, a colon after "使用MCI視訊來源", and
// MCI pieces shown while MCI control is off.
TEST(CapParmsReport, ListsThePiecesInOrderWithMCIPiecesOnlyWhenOn)
{
    vfw::CAPTUREPARMS P = SampleParms();
    const QString Common =
        "\n\r\n\r擷取速率:15  容許漏掉的百分比:10%"
        "\n\r\n\r啟用擷取確認對話框:TRUE"
        "\n\r\n\r擷取背景作業:FALSE"
        "\n\r\n\r畫面索引數:34952"
        "\n\r\n\rJunk chunk granularity:2048"
        "\n\r\n\r視訊緩衝區數量:32  音訊緩衝區數量:4"
        "\n\r\n\r擷取聲音:TRUE"
        "\n\r\n\r放棄擷取鍵:Esc  滑鼠左鍵:FALSE  滑鼠右鍵:TRUE"
        "\n\r\n\r限制錄影的時間:TRUE ; 3600 秒"
        "\n\r\n\r使用MCI視訊來源";

    P.fMCIControl = 0;
    EXPECT_EQ(CapParmsReportText(P), Common + "FALSE");

    P.fMCIControl = 1;
    EXPECT_EQ(CapParmsReportText(P), Common + "TRUE  MCI裝置逐步擷取TRUE"
                                              "\n\r\n\rMCI 啟始時間:1000  MCI 停止時間:4000000000"
                                              "\n\r\n\r雙倍解析:FALSE"
                                              "\n\r\n\r畫面重覆擷取次數:5"
                                              "\n\r\n\r聲音緩衝區大小:44100");
}

// Catches an abort key read from more than its low 16 bits.
TEST(CapParmsReport, AbortKeyIsTheShortcutOfTheLow16Bits)
{
    vfw::CAPTUREPARMS P = SampleParms();
    for (const auto& [Key, Name] : {std::pair{0x0001001Bu, "Esc"}, std::pair{0x4043u, "Ctrl+C"}}) {
        P.vKeyAbort = Key;
        EXPECT_TRUE(CapParmsReportText(P).contains(QStringLiteral("放棄擷取鍵:%1  ").arg(Name))) << Key;
    }
}

// Catches truncation (14 for 66667 us), rounding halves up (3 for 2.5 fps), and a division by a
// zero period.
TEST(CapParmsReport, CaptureRateRoundsToNearestWithHalvesToEven)
{
    struct Case {
        std::uint32_t period;
        std::uint32_t rate;
    };
    for (const Case c : {Case{66667, 15}, Case{33333, 30}, Case{40000, 25}, Case{400000, 2}, Case{80000, 12},
                         Case{2000000, 0}, Case{1999999, 1}, Case{1, 1000000}, Case{0, 0}, Case{4294967295u, 0}})
        EXPECT_EQ(CaptureRateFromPeriod(c.period), c.rate) << c.period;
}

QColor TextColour(const QToolButton* Button)
{
    return Button->palette().color(QPalette::ButtonText);
}

// Catches a start whose refusal leaves the buttons, colours, controls or the view's caption in
// the recording state, a cancelled parameters dialog that skips the confirmation, and controls
// left enabled while the dialog is up.
TEST_F(MainWindowTest, AnsweringNoToTheConfirmationReturnsToIdle)
{
    PickDriver(0);
    bool DisabledDuringDialog = false;
    bool RedDuringDialog = false;
    ModalAnswer<TCapParmsDlg> Cancel([&](TCapParmsDlg* Dlg) {
        DisabledDuringDialog = !Form->DriverIndexComboBox->isEnabled() && !Form->SetupMenuItem->menuAction()->isEnabled() &&
                               !Form->SaveAVIButton->isEnabled() && !Form->ManualCapBtn->isEnabled();
        RedDuringDialog = TextColour(Form->StartREC) == QColor(Qt::red);
        Dlg->reject();
    });
    Shell.AnswerQuestions({ModalResult::No});

    Form->StartREC->click();

    EXPECT_TRUE(Cancel.Seen());
    EXPECT_TRUE(DisabledDuringDialog);
    EXPECT_TRUE(RedDuringDialog);
    ASSERT_EQ(Shell.Questions().size(), 1u);
    vfw::CAPTUREPARMS Held;
    ASSERT_TRUE(VideoViewForm->GetSequenceSetup(Held));
    EXPECT_EQ(Shell.Questions()[0],
              "設定結果如下:" + CapParmsReportText(Held) + "\n\r\n\r是否執行錄影作業?");
    EXPECT_EQ(Shell.Events()[0].dlgType, shell::MsgDlgType::Information);

    EXPECT_TRUE(Form->StopREC->isChecked());
    EXPECT_FALSE(Form->StartREC->isChecked());
    EXPECT_EQ(TextColour(Form->StopREC), QColor(Qt::red));
    EXPECT_EQ(TextColour(Form->StartREC), QColor(Qt::black));
    EXPECT_TRUE(Form->DriverIndexComboBox->isEnabled());
    EXPECT_TRUE(Form->SetupMenuItem->menuAction()->isEnabled());
    EXPECT_TRUE(Form->SaveAVIButton->isEnabled());
    EXPECT_FALSE(Form->FRecording);
    EXPECT_FALSE(VideoViewForm->CapturingNow());
    EXPECT_EQ(VideoViewForm->windowTitle(), "VIDEO LIVE");
}

// Catches a confirmation that shows the view's own copy instead of what the driver took: OK in
// the dialog must reach the driver before the report is read.
TEST_F(MainWindowTest, ConfirmedParametersReachTheDriverBeforeTheReport)
{
    PickDriver(0);
    ModalAnswer<TCapParmsDlg> Confirm([](TCapParmsDlg* Dlg) {
        Dlg->CapAudioCheckBox->setChecked(!Dlg->CapAudioCheckBox->isChecked());
        Dlg->OKButton->click();
    });
    vfw::CAPTUREPARMS Before;
    ASSERT_TRUE(VideoViewForm->GetSequenceSetup(Before));
    Shell.AnswerQuestions({ModalResult::No});

    Form->StartREC->click();

    ASSERT_TRUE(Confirm.Seen());
    vfw::CAPTUREPARMS After;
    ASSERT_TRUE(VideoViewForm->GetSequenceSetup(After));
    EXPECT_NE(After.fCaptureAudio != 0, Before.fCaptureAudio != 0);
    ASSERT_EQ(Shell.Questions().size(), 1u);
    EXPECT_TRUE(Shell.Questions()[0].contains(QStringLiteral("擷取聲音:") + BoolToText(After.fCaptureAudio != 0)));
}

// Catches a parameters command that reports after Cancel, or reports without a driver, or does
// not open the dialog at all without one.
TEST_F(MainWindowTest, CapParmsMenuReportsOnlyAfterOKWithADriver)
{
    {
        ModalAnswer<TCapParmsDlg> Confirm([](TCapParmsDlg* Dlg) { Dlg->OKButton->click(); });
        Form->capParmsMenu->trigger();
        EXPECT_TRUE(Confirm.Seen());
        EXPECT_TRUE(Shell.Events().empty()) << "without a driver the settings are only kept";
    }
    PickDriver(0);
    {
        ModalAnswer<TCapParmsDlg> Cancel([](TCapParmsDlg* Dlg) { Dlg->reject(); });
        Form->capParmsMenu->trigger();
        EXPECT_TRUE(Cancel.Seen());
        EXPECT_TRUE(Shell.Events().empty());
    }
    {
        ModalAnswer<TCapParmsDlg> Confirm([](TCapParmsDlg* Dlg) { Dlg->OKButton->click(); });
        Form->capParmsMenu->trigger();
        vfw::CAPTUREPARMS Held;
        ASSERT_TRUE(VideoViewForm->GetSequenceSetup(Held));
        EXPECT_EQ(Shell.Messages(), std::vector<QString>{"設定結果如下:" + CapParmsReportText(Held)});
    }
}

// Catches a capture file command that changes the view on Cancel, or does not hand the chosen
// name on (the view allocates it and deletes the file it replaces).
TEST_F(MainWindowTest, CaptureFileCommandHandsTheChosenNameToTheView)
{
    PickDriver(0);
    const QString Old = VideoViewForm->CapFileName;
    {
        ModalAnswer<TAVITempAllocDlg> Cancel([&](TAVITempAllocDlg* Dlg) {
            Dlg->AviTempNameBox->setText(Temp.file("other.TMP"));
            Dlg->CancelBox->click();
        });
        Form->AVITempMenu->trigger();
        EXPECT_TRUE(Cancel.Seen());
        EXPECT_EQ(VideoViewForm->CapFileName, Old);
    }
    {
        ModalAnswer<TAVITempAllocDlg> Confirm([&](TAVITempAllocDlg* Dlg) {
            EXPECT_EQ(Dlg->AviTempNameBox->text(), Old);
            Dlg->AviTempNameBox->setText(Temp.file("mine"));
            Dlg->OKButton->click();
        });
        Form->AVITempMenu->trigger();
        EXPECT_TRUE(Confirm.Seen());
    }
    EXPECT_EQ(VideoViewForm->CapFileName, Temp.file("mine.TMP"));
    EXPECT_EQ(VideoViewForm->CapFileSizeMB, 5);
    EXPECT_TRUE(QFile::exists(Temp.file("mine.TMP"))) << "the view allocates the new file while connected";
    EXPECT_FALSE(QFile::exists(Old)) << "the replaced capture file is deleted";
}

// Catches a capture file command that preallocates over a file of the user's own without asking.
// No keeps the present capture file and leaves the other file as it is; Yes takes the name.
TEST_F(MainWindowTest, CaptureFileCommandAsksBeforeTakingOverAnExistingFile)
{
    PickDriver(0);
    const QString Old = VideoViewForm->CapFileName;
    const QString Existing = Temp.file("take1.TMP");
    {
        QFile File(Existing);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("my own file");
    }
    const auto Choose = [&] {
        ModalAnswer<TAVITempAllocDlg> Confirm([&](TAVITempAllocDlg* Dlg) {
            Dlg->AviTempNameBox->setText(Existing);
            Dlg->OKButton->click();
        });
        Form->AVITempMenu->trigger();
        EXPECT_TRUE(Confirm.Seen());
    };
    const QString Question = Existing + "\n\r" + QStringLiteral("檔案已存在是否覆蓋?");

    Shell.AnswerQuestions({ModalResult::No});
    Choose();
    ASSERT_EQ(Shell.Questions(), std::vector<QString>{Question});
    EXPECT_EQ(Shell.Events().back().dlgType, shell::MsgDlgType::Information);
    EXPECT_EQ(VideoViewForm->CapFileName, Old);
    EXPECT_TRUE(VideoViewForm->CapFileAllocated);
    EXPECT_EQ(QFileInfo(Old).size(), 5 << 20);
    QFile Kept(Existing);
    ASSERT_TRUE(Kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(Kept.readAll(), "my own file");
    Kept.close();

    Shell.Clear();
    Shell.AnswerQuestions({ModalResult::Yes});
    Choose();
    EXPECT_EQ(Shell.Questions(), std::vector<QString>{Question});
    EXPECT_EQ(VideoViewForm->CapFileName, Existing);
    EXPECT_EQ(QFileInfo(Existing).size(), 5 << 20);
    EXPECT_FALSE(QFile::exists(Old));

    // The present capture file chosen again is no other file: nothing to ask.
    Shell.Clear();
    Choose();
    EXPECT_TRUE(Shell.Questions().empty());
    EXPECT_TRUE(Shell.Messages().empty());
}

// Catches a save attempted without a recording.
TEST_F(MainWindowTest, SaveWithoutRecordingBeepsAndSaysSo)
{
    PickDriver(0);
    Form->SaveAVIButton->click();
    ASSERT_EQ(Shell.Events().size(), 2u);
    EXPECT_EQ(Shell.Events()[0].kind, ShellEvent::Beep);
    EXPECT_EQ(Shell.Events()[0].beepType, shell::MB_OK);
    EXPECT_EQ(Shell.Events()[1].text, "無錄影資料! 無法存檔?");
}

// Catches a manual capture opened without a driver, and one that leaves the hidden view hidden
// or its View menu mark clear.
TEST_F(MainWindowTest, ManualCaptureShowsTheViewAndOpensTheDialog)
{
    {
        ModalAnswer<TCapSignFrameDlg> Close([](TCapSignFrameDlg* Dlg) { Dlg->reject(); });
        // The dialog runs modally inside the click: had it opened, it would have been answered
        // by now.
        Form->ManualCapBtnClick(nullptr);
        EXPECT_FALSE(Close.Seen()) << "no driver: nothing opens";
        EXPECT_TRUE(Shell.Events().empty());
    }
    PickDriver(0);
    VideoViewForm->close();
    ASSERT_FALSE(Form->LiveWinMenu->isChecked());
    bool ViewShownFirst = false;
    ModalAnswer<TCapSignFrameDlg> Close([&](TCapSignFrameDlg* Dlg) {
        ViewShownFirst = VideoViewForm->isVisible();
        Dlg->reject();
    });
    Form->ManualCapBtn->click();
    EXPECT_TRUE(Close.Seen());
    EXPECT_TRUE(ViewShownFirst);
    EXPECT_TRUE(Form->LiveWinMenu->isChecked());
}

class RecordingTest : public MainWindowTest {
protected:
    // Presses the start button, cancels the parameters dialog and answers the confirmation.
    void StartRecording(ModalResult Answer = ModalResult::Yes)
    {
        ModalAnswer<TCapParmsDlg> Cancel([](TCapParmsDlg* Dlg) { Dlg->reject(); });
        Shell.AnswerQuestions({Answer});
        Form->StartREC->click();
        ASSERT_TRUE(Cancel.Seen());
    }

    static bool Capturing()
    {
        VideoViewForm->NotifyStatus();
        return VideoViewForm->CapturingNow();
    }

    static QStringList StatusLines()
    {
        QStringList Lines;
        for (int i = 0; i < VideoStatusForm->StatusListBox->count(); ++i)
            Lines << VideoStatusForm->StatusListBox->itemText(i);
        return Lines;
    }

    void ExpectIdle()
    {
        EXPECT_FALSE(Form->FRecording);
        EXPECT_TRUE(Form->StopREC->isChecked());
        EXPECT_FALSE(Form->StartREC->isChecked());
        EXPECT_EQ(TextColour(Form->StopREC), QColor(Qt::red));
        EXPECT_EQ(TextColour(Form->StartREC), QColor(Qt::black));
        EXPECT_TRUE(Form->DriverIndexComboBox->isEnabled());
        EXPECT_TRUE(Form->ViewMenuItem->menuAction()->isEnabled());
        EXPECT_TRUE(Form->ManualCapBtn->isEnabled());
        EXPECT_EQ(VideoViewForm->windowTitle(), "VIDEO LIVE");
    }
};

// Catches a start that does not record, controls left enabled during the recording, a close
// that goes through while capturing, and a stop that does not end the capture or the state.
TEST_F(RecordingTest, YesRecordsUntilStopAndCloseIsRefusedMeanwhile)
{
    PickDriver(0);
    StartRecording();

    EXPECT_TRUE(Capturing());
    EXPECT_TRUE(Form->FRecording);
    EXPECT_TRUE(Form->StartREC->isChecked());
    EXPECT_FALSE(Form->DriverIndexComboBox->isEnabled());
    EXPECT_FALSE(Form->ScaleCheckBox->isEnabled());
    EXPECT_FALSE(Form->ParmsMenuItem->menuAction()->isEnabled());
    EXPECT_FALSE(Form->EditMenu->menuAction()->isEnabled());
    EXPECT_FALSE(Form->SaveAVIButton->isEnabled());
    EXPECT_TRUE(Form->StopREC->isEnabled());
    EXPECT_EQ(VideoViewForm->windowTitle(), "錄影中...." + VideoViewForm->CapFileName);

    EXPECT_FALSE(Form->close());
    EXPECT_TRUE(Form->isVisible());
    ASSERT_NE(VideoViewForm, nullptr);
    EXPECT_TRUE(testsupport::WaitUntil([] { return VideoViewForm->CurrentVideoFrame() >= 3 || !Capturing(); }));

    Form->StopREC->click();
    EXPECT_TRUE(testsupport::WaitUntil([] { return !Capturing(); }));
    testsupport::WaitUntil([&] { return !Form->FRecording; });  // the end notification has come
    ExpectIdle();
    EXPECT_TRUE(StatusLines().contains("502:影像擷取初始化中- 請稍後"));
    EXPECT_TRUE(StatusLines().contains("301:訊息:結束擷取"));
    EXPECT_TRUE(Shell.Messages().empty()) << "a stopped recording ends without a message";
    EXPECT_TRUE(VideoViewForm->CapFileExists());
}

// Catches a recording that ends by itself (here its time limit) without the main window
// noticing, or noticing with a message although the capture window reports no error.
TEST_F(RecordingTest, CaptureEndingByItselfReturnsToIdleOnTheNextNotification)
{
    VideoViewForm->SetTimeLimit(1);
    PickDriver(0);
    StartRecording();
    ASSERT_TRUE(Form->FRecording);

    EXPECT_TRUE(testsupport::WaitUntil([this] { return !Form->FRecording; }, std::chrono::seconds(10)));
    ExpectIdle();
    EXPECT_EQ(VideoViewForm->ReturnCode(), 0u);
    EXPECT_TRUE(Shell.Messages().empty());
}

// Catches a save that reports success it did not have, or beeps the wrong beep.
TEST_F(RecordingTest, FailedSaveBeepsAQuestionAndSaysSo)
{
    PickDriver(0);
    StartRecording();
    testsupport::WaitUntil([] { return VideoViewForm->CurrentVideoFrame() >= 2; });
    Form->StopREC->click();
    ASSERT_TRUE(testsupport::WaitUntil([] { return !Capturing(); }));
    testsupport::WaitUntil([&] { return !Form->FRecording; });  // the end notification has come
    ASSERT_TRUE(VideoViewForm->CapFileExists());
    Shell.Clear();

    Shell.AnswerFileDialogs({Temp.file("no such folder/rec.AVI")});
    Form->SaveAVIButton->click();

    ASSERT_EQ(Shell.Events().size(), 3u);
    EXPECT_EQ(Shell.Events()[0].kind, ShellEvent::SaveDialog);
    EXPECT_EQ(Shell.Events()[0].options.filter, "AVI FILE (*.AVI)|*.AVI");
    EXPECT_EQ(Shell.Events()[1].kind, ShellEvent::Beep);
    EXPECT_EQ(Shell.Events()[1].beepType, shell::MB_ICONQUESTION);
    EXPECT_EQ(Shell.Events()[2].kind, ShellEvent::Message);
    const std::uint32_t Code = VideoViewForm->ReturnCode();
    EXPECT_EQ(Shell.Events()[2].text,
              "錄影存檔失敗!\n\r" + (Code ? VideoViewForm->CapMessageText(static_cast<std::int32_t>(Code)) : QString()));
    EXPECT_FALSE(QFile::exists(Temp.file("no such folder/rec.AVI")));
}

// Catches a caption set after a capture that does not run in the background has already ended
// (the idle view would read "錄影中...."), and a start whose own notifications end the state.
TEST_F(RecordingTest, WaitingCaptureShowsRecordingWhileItRunsAndEndsIdle)
{
    VideoViewForm->SetBackgroundCapture(false);
    VideoViewForm->SetTimeLimit(1);
    PickDriver(0);
    QString CaptionMeanwhile;
    bool RecordingMeanwhile = false;
    QTimer::singleShot(300, [&] {
        CaptionMeanwhile = VideoViewForm->windowTitle();
        RecordingMeanwhile = Form->FRecording && VideoViewForm->CapturingNow();
    });

    StartRecording();

    EXPECT_TRUE(RecordingMeanwhile);
    EXPECT_EQ(CaptionMeanwhile, "錄影中...." + VideoViewForm->CapFileName);
    EXPECT_FALSE(Capturing());
    ExpectIdle();
    EXPECT_TRUE(Shell.Messages().empty());
}

// Catches a capture that fails without the main window saying why: the first notification
// after the failure shows the catalogue text of the return code and returns to idle.
TEST_F(RecordingTest, CaptureFailureShowsTheReturnCodesText)
{
    const QString Folder = Temp.file("gone");
    ASSERT_TRUE(QDir().mkdir(Folder));
    VideoViewForm->SetCapFileName(Folder + "/CAP.TMP");
    PickDriver(0);
    ASSERT_TRUE(QFile::remove(Folder + "/CAP.TMP"));
    ASSERT_TRUE(QDir().rmdir(Folder));

    StartRecording();

    EXPECT_TRUE(testsupport::WaitUntil([this] { return !Form->FRecording; }));
    ExpectIdle();
    const std::uint32_t Code = VideoViewForm->ReturnCode();
    ASSERT_NE(Code, 0u);
    EXPECT_EQ(Shell.Messages(), std::vector<QString>{VideoViewForm->CapMessageText(static_cast<std::int32_t>(Code))});
}

// Catches a second save that writes without asking, an overwrite question after "No", and a
// cancelled file dialog that forgets the previous name.
TEST_F(RecordingTest, SavingAgainAsksForTheNameThenBeforeOverwriting)
{
    PickDriver(0);
    StartRecording();
    testsupport::WaitUntil([] { return VideoViewForm->CurrentVideoFrame() >= 2; });
    Form->StopREC->click();
    ASSERT_TRUE(testsupport::WaitUntil([] { return !Capturing(); }));
    testsupport::WaitUntil([&] { return !Form->FRecording; });  // the end notification has come
    const QString Clip = Temp.file("clip.AVI");
    Shell.Clear();

    Shell.AnswerFileDialogs({Temp.file("clip")});
    Form->SaveAVIButton->click();
    ASSERT_EQ(Shell.Events().size(), 1u) << "a new name: no question, no message";
    EXPECT_EQ(Shell.Events()[0].text, "") << "the dialog starts empty, not from the view";
    ASSERT_TRUE(QFile::exists(Clip));
    EXPECT_EQ(VideoViewForm->SaveAsFileName, Clip);

    Shell.Clear();
    Shell.AnswerQuestions({ModalResult::Yes, ModalResult::Yes});
    Form->SaveAVIButton->click();
    EXPECT_EQ(Shell.Questions(), (std::vector<QString>{"SAVE TO " + Clip, Clip + "\n\r檔案已存在是否覆蓋?"}));
    EXPECT_TRUE(Shell.Messages().empty());

    // "No" to the name, then the file dialog cancelled: the previous name stays, so the
    // overwrite question comes for it; "No" there leaves the file as it was.
    {
        QFile Mark(Clip);
        ASSERT_TRUE(Mark.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Mark.write("keep me");
    }
    Shell.Clear();
    Shell.AnswerQuestions({ModalResult::No, ModalResult::No});
    Shell.AnswerFileDialogs({std::nullopt});
    Form->SaveAVIButton->click();
    ASSERT_EQ(Shell.Events().size(), 3u);
    EXPECT_EQ(Shell.Events()[0].text, "SAVE TO " + Clip);
    EXPECT_EQ(Shell.Events()[1].kind, ShellEvent::SaveDialog);
    EXPECT_EQ(Shell.Events()[1].text, Clip) << "the dialog starts from the name it confirmed last";
    EXPECT_EQ(Shell.Events()[2].text, Clip + "\n\r檔案已存在是否覆蓋?");
    QFile Kept(Clip);
    ASSERT_TRUE(Kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(Kept.readAll(), "keep me");
}

}  // namespace
