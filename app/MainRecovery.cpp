// How a run ends when it is told to from outside, and how the next run gets back a recording a
// run left behind: the program's run itself, SIGTERM/SIGINT/SIGHUP, and the recovery offer at
// start-up.
#include "app/Main.h"

#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/window/save_copy.h"
#include "platform/shell/end_signals.h"
#include "platform/shell/failure.h"
#include "platform/shell/system.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Line breaks in the program's own texts are LF then CR.
const QString Break = QStringLiteral("\n\r");
const QString TwoBreaks = Break + Break;

// How long an end on a signal waits for a running recording to finish its file. The file is
// finished either way (freeing the view ends the recording properly); waiting first lets the
// window say so in the usual way.
constexpr std::chrono::seconds kSignalStopWait{10};
constexpr int kSignalClosePeriodMs = 20;

QString SecondsText(std::uint64_t Ms)
{
    return QString::asprintf("%llu.%03llu", static_cast<unsigned long long>(Ms / 1000),
                             static_cast<unsigned long long>(Ms % 1000));
}

bool SameFile(const QString& A, const QString& B)
{
    struct stat Sa {}, Sb {};
    return ::stat(QFile::encodeName(A).constData(), &Sa) == 0 && ::stat(QFile::encodeName(B).constData(), &Sb) == 0 &&
           Sa.st_dev == Sb.st_dev && Sa.st_ino == Sb.st_ino;
}

// A capture file this user owns, as a regular file at its own name (not through a link).
bool OwnCaptureFile(const QString& Name)
{
    struct stat St {};
    return ::lstat(QFile::encodeName(Name).constData(), &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == ::geteuid();
}

// A capture file of the temporary folder that holds nothing: empty, or preallocated and never
// written. Nobody will miss it.
bool EmptyTemporaryCaptureFile(const QString& Name)
{
    const QFileInfo Info(Name);
    if (Info.absolutePath() + QLatin1Char('/') != shell::TempPath() ||
        !(Info.fileName().startsWith(QLatin1String("CAP")) && Info.fileName().endsWith(QLatin1String(".TMP"))))
        return false;
    QFile File(Name);
    if (!File.open(QIODevice::ReadOnly))
        return false;
    const QByteArray Head = File.read(12);
    return Head.count('\0') == Head.size();
}

}  // namespace

// ---- the run ----

int RunWorkbench(QApplication& App, const std::function<void()>& Started)
{
    QApplication::setApplicationName(QStringLiteral("VIDEO CAPTURE"));
    // Creating the main window runs its start-up, which shows the video view and the status
    // window first; the loop then shows the main window and runs until it closes.
    Form1 = new TForm1;
    Form1->show();
    shell::EndSignals Signals([](int Signal) {
        if (Form1)
            Form1->CloseOnSignal(Signal);
    });
    // Asked once the main window shows, so the questions have the program behind them.
    QTimer::singleShot(0, Form1, [] { Form1->RecoverCapFiles(); });
    if (Started)
        QTimer::singleShot(0, Form1, Started);
    const int Result = App.exec();
    if (Form1 && Form1->ClosingOnSignal())
        Form1->FinishSignalClose();
    delete Form1;
    return Result;
}

// ---- ending on a signal ----

void TForm1::CloseOnSignal(int Signal)
{
    // A session that logs out sends SIGTERM and SIGHUP together: the second signal must not cut
    // short the end the first one started.
    if (FClosingOnSignal)
        return;
    FClosingOnSignal = true;
    FSignalAt = std::chrono::steady_clock::now();
    qInfo("Ending on signal %d (%s)", Signal, ::strsignal(Signal));
    if (VideoViewForm && VideoViewForm->CapturingNow())
        VideoViewForm->StopCapture();
    FSignalCloseTimer = new QTimer(this);
    connect(FSignalCloseTimer, &QTimer::timeout, this, &TForm1::ContinueSignalClose);
    FSignalCloseTimer->start(kSignalClosePeriodMs);
    ContinueSignalClose();
}

// Runs until the event loop ends. A handler in the middle of its work (a modal dialog, a
// recording that waits for its end, a save that copies) is never freed under its feet: modal
// dialogs are answered as their close box would, and the loop is only told to end once no
// nested loop runs. The loop then ends after the handler that is running has returned.
void TForm1::ContinueSignalClose()
{
    if (QWidget* Modal = QApplication::activeModalWidget()) {
        if (auto* Dialog = qobject_cast<QDialog*>(Modal))
            Dialog->reject();
        else
            Modal->close();
        return;
    }
    if (QThread::currentThread()->loopLevel() > 1)
        return;
    if (VideoViewForm) {
        VideoViewForm->UpdateStatus(false);
        if (VideoViewForm->CapturingNow() && std::chrono::steady_clock::now() - FSignalAt < kSignalStopWait)
            return;
    }
    // The timer keeps running: a handler that is still on its way back may open another dialog.
    QCoreApplication::exit(0);
}

void TForm1::FinishSignalClose()
{
    if (VideoViewForm) {
        VideoViewForm->UpdateStatus(false);
        // Freeing the view finishes a recording that still runs; what the capture file holds and
        // the user has not saved is kept for the next start.
        if (VideoViewForm->CapturingNow() || (VideoViewForm->CapFileExists() && !VideoViewForm->CapFileSaved))
            VideoViewForm->KeepCapFileForRecovery();
    }
    FormClose(this);
}

// ---- recordings left by ended runs ----

void TForm1::RecoverCapFiles()
{
    for (const std::unique_ptr<shell::AbandonedRun>& Run : shell::FindAbandonedRuns()) {
        const QString Name = Run->CaptureFile();
        if (VideoViewForm && Name == VideoViewForm->CapFileName)
            continue;
        if (!OwnCaptureFile(Name)) {
            // A folder that is not there now (a disk not mounted) may come back with the file;
            // a file gone from its folder, or no longer the file the run wrote, will not.
            if (shell::FolderExists(QFileInfo(Name).absolutePath()))
                Run->Forget();
            continue;
        }
        const vfw::AviInfo Info = vfw::ReadAviInfo(QFile::encodeName(Name).toStdString());
        if (!Info.valid || Info.frameCount == 0) {
            if (EmptyTemporaryCaptureFile(Name))
                shell::DeleteFile(Name);
            else if (!Info.valid)
                shell::NoteFailure(QStringLiteral("No recording to recover in %1: %2")
                                       .arg(Name, QString::fromStdString(Info.error)));
            Run->Forget();
            continue;
        }
        OfferRecoveredRecording(*Run, Info.frameCount, Info.microSecPerFrame);
    }
}

// Yes saves the recording (a cancelled file dialog or a failed save asks again), No asks whether
// to delete it; No again keeps it for the next start.
void TForm1::OfferRecoveredRecording(shell::AbandonedRun& Run, std::uint32_t Frames, std::uint32_t MicroSecPerFrame)
{
    const QString Name = Run.CaptureFile();
    const std::uint64_t Ms = (std::uint64_t{Frames} * MicroSecPerFrame + 500) / 1000;
    const QString Question = tr("找到上次未正常結束時留下的錄影:") + Break + Name + Break +
                             tr("共 %1 秒,%2 個畫面").arg(SecondsText(Ms)).arg(Frames) + TwoBreaks +
                             tr("是否存檔?");
    for (;;) {
        if (shell::MessageDlgYesNo(Question, shell::MsgDlgType::Information) != shell::ModalResult::Yes)
            break;
        const std::optional<QString> Chosen = shell::Current().SaveFileDialog(this, SaveAVIDialog);
        if (!Chosen)
            continue;
        SaveAVIDialog.fileName = *Chosen;
        if (shell::FileExists(*Chosen) &&
            shell::MessageDlgYesNo(*Chosen + Break + tr("檔案已存在是否覆蓋?"), shell::MsgDlgType::Information) !=
                shell::ModalResult::Yes)
            continue;

        int Code = 0;
        if (SameFile(Name, *Chosen) || (VideoViewForm && SameFile(VideoViewForm->CapFileName, *Chosen))) {
            // Saved over itself the recording would be deleted with the capture file; saved over
            // this run's capture file it would be lost to the next recording.
            shell::NoteFailure(QStringLiteral("Cannot save the recording of %1 over a capture file: %2").arg(Name, *Chosen));
            Code = vfw::IDS_CAP_CANTOPEN;
        } else {
            vfw::AviError Error;
            if (vfw::SaveRecordingCopy(QFile::encodeName(Name).toStdString(), QFile::encodeName(*Chosen).toStdString(),
                                       this, &Error)) {
                if (!shell::DeleteFile(Name))
                    shell::NoteFailure(QStringLiteral("Cannot delete the recovered capture file"), Name, errno);
                Run.Forget();
                return;
            }
            Code = vfw::SaveErrorId(Error);
            if (Code == 0)
                continue;  // cancelled by the user
            shell::NoteFailure(QStringLiteral("Cannot save the recording of %1 to %2: %3")
                                   .arg(Name, *Chosen, QString::fromStdString(Error.message)));
        }
        shell::MessageBeep(shell::MB_ICONQUESTION);
        shell::ShowMessage(tr("錄影存檔失敗!") + Break + CapMessageTextFor(Code, vfw::CAPSTATUS{}));
    }

    if (shell::MessageDlgYesNo(tr("是否刪除這段錄影?") + Break + Name + TwoBreaks +
                                   tr("(選「否」則保留到下次啟動時再詢問)"),
                               shell::MsgDlgType::Confirmation) != shell::ModalResult::Yes)
        return;
    if (!shell::DeleteFile(Name)) {
        const int Error = errno;
        shell::NoteFailure(QStringLiteral("Cannot delete the recovered capture file"), Name, Error);
        if (Error != ENOENT) {
            shell::ShowMessage(tr("無法刪除錄影檔!") + Break + Name);
            return;
        }
    }
    Run.Forget();
}
