// The capture notifications the view hands to the main window: status and error lines for the
// status window, the end of a recording that stopped by itself, and the per-frame handler.
#include "app/Main.h"

#include "status/CapStatusWin.h"

#include <QToolButton>

void TForm1::VideoViewCapStatus(QObject*, std::int32_t ID, const QString&)
{
    HandleCapMessage(ID, QString());
}

void TForm1::VideoViewCapError(QObject*, std::int32_t ID, const QString& Text)
{
    HandleCapMessage(ID, Text);
}

// Status and error notifications are handled alike. The line carries the program's text for the
// identifier; the capture window's own text of an error (what failed, the path, the system's
// reason) rides along as the line's tooltip.
void TForm1::HandleCapMessage(std::int32_t ID, const QString& Reason)
{
    VideoViewForm->NotifyStatus();
    if (ID != 0)
        VideoStatusForm->AddStatusLine(QString::number(ID) + QLatin1Char(':') + VideoViewForm->CapMessageText(ID), Reason);

    if (!FStartingCapture)
        EndIfCaptureStopped();
}

// A capture that ended without the stop button (abort key, mouse, time limit, error) is noticed
// on the first notification that finds no capture running; the status was read just before.
void TForm1::EndIfCaptureStopped()
{
    if (!FRecording || VideoViewForm->CapturingNow())
        return;
    const std::uint32_t Code = VideoViewForm->ReturnCode();
    if (Code != 0)
        shell::ShowMessage(VideoViewForm->CapMessageText(static_cast<std::int32_t>(Code)));
    StopREC->setChecked(true);
    SetRECStatus(nullptr);
}

void TForm1::VideoViewCapFrame(QObject*, vfw::VIDEOHDR* VideoHdr)
{
    if (FFrameBusy)
        return;
    FFrameBusy = true;
    if (VideoHdr == nullptr || VideoHdr->lpData == nullptr) {
        FFrameBusy = false;
        return;
    }
    VideoViewForm->LoadVideoFormat();
    FFrameBusy = false;
}
