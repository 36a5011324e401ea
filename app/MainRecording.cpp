// The main window's side of recording: the start and stop buttons, the confirmation with the
// capture parameters the driver holds, the capture parameters and capture file commands, saving
// the recording, and the manual capture button.
#include "app/Main.h"

#include "dialogs/AVITempAlloc.h"
#include "dialogs/CapParmsForm.h"
#include "dialogs/ManualCap.h"
#include "platform/shell/system.h"

#include <QToolButton>
#include <algorithm>

namespace {

// Line breaks in the program's own texts are LF then CR.
const QString Break = QStringLiteral("\n\r");
const QString TwoBreaks = Break + Break;

template <typename T>
QString Number(T Value)
{
    return QString::number(Value);
}

QString Flag(vfw::BOOL Value)
{
    return BoolToText(Value != 0);
}

}  // namespace

std::uint32_t CaptureRateFromPeriod(std::uint32_t MicroSecPerFrame)
{
    // A driver that reports no frame period has no rate to show; 0 says so without dividing by it.
    if (MicroSecPerFrame == 0)
        return 0;
    constexpr std::uint32_t MicroSecPerSecond = 1000000;
    const std::uint32_t Whole = MicroSecPerSecond / MicroSecPerFrame;
    const std::uint64_t Twice = 2ull * (MicroSecPerSecond % MicroSecPerFrame);
    if (Twice > MicroSecPerFrame || (Twice == MicroSecPerFrame && (Whole & 1u) != 0))
        return Whole + 1;
    return Whole;
}

QString CapParmsReportText(const vfw::CAPTUREPARMS& Parms)
{
    QString Text = TwoBreaks + QStringLiteral("擷取速率:") + Number(CaptureRateFromPeriod(Parms.dwRequestMicroSecPerFrame)) +
                   QStringLiteral("  容許漏掉的百分比:") + Number(Parms.wPercentDropForError) + QStringLiteral("%") +
                   TwoBreaks + QStringLiteral("啟用擷取確認對話框:") + Flag(Parms.fMakeUserHitOKToCapture) +
                   TwoBreaks + QStringLiteral("擷取背景作業:") + Flag(Parms.fYield) +
                   TwoBreaks + QStringLiteral("畫面索引數:") + Number(Parms.dwIndexSize) +
                   TwoBreaks + QStringLiteral("Junk chunk granularity:") + Number(Parms.wChunkGranularity) +
                   TwoBreaks + QStringLiteral("視訊緩衝區數量:") + Number(Parms.wNumVideoRequested) +
                   QStringLiteral("  音訊緩衝區數量:") + Number(Parms.wNumAudioRequested) +
                   TwoBreaks + QStringLiteral("擷取聲音:") + Flag(Parms.fCaptureAudio) +
                   TwoBreaks + QStringLiteral("放棄擷取鍵:") + shell::ShortCutToText(static_cast<std::uint16_t>(Parms.vKeyAbort & 0xFFFFu)) +
                   QStringLiteral("  滑鼠左鍵:") + Flag(Parms.fAbortLeftMouse) +
                   QStringLiteral("  滑鼠右鍵:") + Flag(Parms.fAbortRightMouse) +
                   TwoBreaks + QStringLiteral("限制錄影的時間:") + Flag(Parms.fLimitEnabled) + QStringLiteral(" ; ") +
                   Number(Parms.wTimeLimit) + QStringLiteral(" 秒") +
                   TwoBreaks + QStringLiteral("使用MCI視訊來源") + Flag(Parms.fMCIControl);
    if (Parms.fMCIControl != 0) {
        Text += QStringLiteral("  MCI裝置逐步擷取") + Flag(Parms.fStepMCIDevice) +
                TwoBreaks + QStringLiteral("MCI 啟始時間:") + Number(Parms.dwMCIStartTime) +
                QStringLiteral("  MCI 停止時間:") + Number(Parms.dwMCIStopTime) +
                TwoBreaks + QStringLiteral("雙倍解析:") + Flag(Parms.fStepCaptureAt2x) +
                TwoBreaks + QStringLiteral("畫面重覆擷取次數:") + Number(Parms.wStepCaptureAverageFrames) +
                TwoBreaks + QStringLiteral("聲音緩衝區大小:") + Number(Parms.dwAudioBufferSize);
    }
    return Text;
}

// ---- start and stop ----

void TForm1::SetRECStatus(QObject*)
{
    if (StartREC->isChecked()) {
        SetRECColours(Qt::red, Qt::black);
        SetControlsEnabled(false);
        BeginRecording();
    } else if (StopREC->isChecked()) {
        EndRecording();
        SetRECColours(Qt::black, Qt::red);
        SetControlsEnabled(true);
    }
}

void TForm1::BeginRecording()
{
    if (VideoViewForm->CapturingNow())
        return;
    if (ExecCapParmsDlg())
        VideoViewForm->ApplyCaptureParms();

    QString Text;
    CapParmsReport(Text);
    if (!Text.isEmpty()) {
        const QString Question =
            QStringLiteral("設定結果如下:") + Text + TwoBreaks + QStringLiteral("是否執行錄影作業?");
        if (shell::MessageDlgYesNo(Question, shell::MsgDlgType::Information) == shell::ModalResult::No) {
            StopREC->setChecked(true);
            SetRECStatus(nullptr);
            return;
        }
    }
    FRecording = true;
    // The caption goes up before the start: a capture that does not run in the background
    // returns from StartCapture only once it has ended (and may have been taken back to idle
    // meanwhile), and a caption set afterwards would call an idle view recording.
    VideoViewForm->setWindowTitle(QStringLiteral("錄影中....") + VideoViewForm->CapFileName);
    // Notifications raised while the capture starts (its initialisation comes before the
    // capture window reports a capture running) must not be taken for its end. A capture that
    // does not run in the background ends inside StartCapture, so the end is judged once more
    // when the start returns.
    FStartingCapture = true;
    VideoViewForm->StartCapture();
    FStartingCapture = false;
    if (FRecording) {
        VideoViewForm->NotifyStatus();
        EndIfCaptureStopped();
    }
}

void TForm1::EndRecording()
{
    if (VideoViewForm->CapturingNow())
        VideoViewForm->StopCapture();
    FRecording = false;
    VideoViewForm->setWindowTitle(QStringLiteral("VIDEO LIVE"));
}

bool TForm1::ExecCapParmsDlg()
{
    TCapParmsDlg Dlg(this);
    return Dlg.exec() == QDialog::Accepted;
}

// Built from the record the capture window gives back, not from the view's own copy, so the user
// sees what the driver will really use. Empty when the record cannot be read.
void TForm1::CapParmsReport(QString& Text)
{
    Text.clear();
    vfw::CAPTUREPARMS Parms;
    if (VideoViewForm->GetSequenceSetup(Parms))
        Text = CapParmsReportText(Parms);
}

// ---- settings commands ----

void TForm1::capParmsMenuClick(QObject*)
{
    if (!ExecCapParmsDlg() || !VideoViewForm->Connected())
        return;
    VideoViewForm->ApplyCaptureParms();
    QString Text;
    CapParmsReport(Text);
    if (!Text.isEmpty())
        shell::ShowMessage(QStringLiteral("設定結果如下:") + Text);
}

void TForm1::AVITempMenuClick(QObject*)
{
    TAVITempAllocDlg Dlg(this);
    Dlg.SetCapFile(VideoViewForm->CapFileName, VideoViewForm->CapFileSizeMB);
    if (Dlg.exec() != QDialog::Accepted)
        return;
    QString Name;
    // The dialog lowers the size to the free space of the file's drive; it starts from the
    // size the view holds now.
    std::uint32_t SizeMB = VideoViewForm->CapFileSizeMB;
    Dlg.GetCapFile(Name, SizeMB);
    // The capture file is preallocated over whatever file has its name: a file of the user's
    // own there is only given up after asking, as a save would ask. No keeps the capture file
    // as it was. Links and other users' files are never written into; the allocation says so.
    if (Name != VideoViewForm->CapFileName && shell::OwnRegularFile(Name) &&
        shell::MessageDlgYesNo(Name + Break + QStringLiteral("檔案已存在是否覆蓋?"), shell::MsgDlgType::Information) !=
            shell::ModalResult::Yes)
        return;
    VideoViewForm->SetCapFileName(Name);
    VideoViewForm->SetCapFileSize(static_cast<std::uint16_t>(std::min<std::uint32_t>(SizeMB, 0xFFFF)));
}

// ---- saving the recording ----

void TForm1::SaveAVIButtonClick(QObject*)
{
    if (!VideoViewForm->CapFileExists()) {
        shell::MessageBeep(shell::MB_OK);
        shell::ShowMessage(QStringLiteral("無錄影資料! 無法存檔?"));
        return;
    }
    if (VideoViewForm->SaveAsFileName.isEmpty()) {
        if (!SelectSaveAVIName())
            return;
    } else if (shell::MessageDlgYesNo(QStringLiteral("SAVE TO ") + VideoViewForm->SaveAsFileName,
                                      shell::MsgDlgType::Information) == shell::ModalResult::No) {
        // A cancelled file dialog keeps the previous name.
        SelectSaveAVIName();
    }

    const QString Name = VideoViewForm->SaveAsFileName;
    if (shell::FileExists(Name) &&
        shell::MessageDlgYesNo(Name + Break + QStringLiteral("檔案已存在是否覆蓋?"), shell::MsgDlgType::Information) !=
            shell::ModalResult::Yes)
        return;

    if (VideoViewForm->SaveCapFileAs())
        return;
    shell::MessageBeep(shell::MB_ICONQUESTION);
    const std::uint32_t Code = VideoViewForm->ReturnCode();
    const QString Reason = Code != 0 ? VideoViewForm->CapMessageText(static_cast<std::int32_t>(Code)) : QString();
    shell::ShowMessage(QStringLiteral("錄影存檔失敗!") + Break + Reason);
}

// The dialog starts from the name last confirmed in it, not from the view.
bool TForm1::SelectSaveAVIName()
{
    const std::optional<QString> Chosen = shell::Current().SaveFileDialog(this, SaveAVIDialog);
    if (!Chosen)
        return false;
    SaveAVIDialog.fileName = *Chosen;
    VideoViewForm->SaveAsFileName = *Chosen;
    return true;
}

// ---- manual capture ----

void TForm1::ManualCapBtnClick(QObject*)
{
    if (!VideoViewForm->Connected())
        return;
    if (VideoViewForm->isHidden()) {
        LiveWinMenu->setChecked(true);
        VideoViewForm->show();
    }
    VideoViewForm->raise();
    VideoViewForm->activateWindow();
    TCapSignFrameDlg Dlg(this);
    Dlg.exec();
}
