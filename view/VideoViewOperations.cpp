// What the view does with a connected driver: recording, single frames, saving the recording,
// still frames; and the sound input report.
#include "view/VideoView.h"

#include "platform/shell/shell.h"

#include <QFile>
#include <cstring>

// Each operation refuses without sending anything when no driver is connected, and answers the
// capture window's success. The callers word their own failure messages.

bool TVideoViewForm::StartCapture()
{
    if (!Connected())
        return false;
    if (!CapFileAllocated)
        AllocateCapFile();  // a failed allocation has shown its message; the recording is still tried
    CapFileSaved = false;
    const bool ok = vfw::capCaptureSequence(CapWnd);
    UpdateStatus(true);
    return ok;
}

bool TVideoViewForm::StopCapture()
{
    if (!Connected())
        return false;
    const bool ok = vfw::capCaptureStop(CapWnd);
    UpdateStatus(true);
    return ok;
}

bool TVideoViewForm::SingleFrameOpen()
{
    if (!Connected())
        return false;
    if (!CapFileAllocated)
        AllocateCapFile();
    const bool ok = vfw::capCaptureSingleFrameOpen(CapWnd);
    NotifyStatus();
    return ok;
}

bool TVideoViewForm::SingleFrame()
{
    if (!Connected())
        return false;
    const bool ok = vfw::capCaptureSingleFrame(CapWnd);
    if (ok)
        CapFileSaved = false;
    NotifyStatus();
    return ok;
}

bool TVideoViewForm::SingleFrameClose()
{
    if (!Connected())
        return false;
    const bool ok = vfw::capCaptureSingleFrameClose(CapWnd);
    NotifyStatus();
    return ok;
}

bool TVideoViewForm::SaveCapFileAs()
{
    if (!Connected() || SaveAsFileName.isEmpty())
        return false;
    const QByteArray target = QFile::encodeName(SaveAsFileName);
    const bool ok = vfw::capFileSaveAs(CapWnd, target.constData());
    if (ok)
        CapFileSaved = true;
    UpdateStatus(true);
    return ok;
}

bool TVideoViewForm::GrabFrame()
{
    if (!Connected())
        return false;
    const bool ok = vfw::capGrabFrameNoStop(CapWnd);
    if (ok)
        UpdateStatus(true);
    return ok;
}

bool TVideoViewForm::CopyToClipboard()
{
    if (!Connected())
        return false;
    return vfw::capEditCopy(CapWnd);
}

bool TVideoViewForm::SaveDIB()
{
    if (!Connected())
        return false;
    const QByteArray target = QFile::encodeName(DIBFileName);
    return vfw::capFileSaveDIB(CapWnd, target.constData());
}

void TVideoViewForm::SetDIBFileName(const QString& Name)
{
    // The extension is what follows the last dot of the file's own name; a dot in a folder name
    // does not count.
    const qsizetype slash = Name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = Name.lastIndexOf(QLatin1Char('.'));
    QString extension;
    if (dot > slash)
        extension = Name.mid(dot);
    QString upper;
    for (QChar c : extension)
        upper += (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ? QChar(c.unicode() - 'a' + 'A') : c;
    if (upper == QLatin1String(".BMP"))
        DIBFileName = Name;
    else
        shell::ShowMessage(QStringLiteral("檔名必需為 *.BMP,請重新設定圖形檔案名稱"));
}

// ---- sound input report ----

QString TVideoViewForm::WaveInCapsText(const wave::WAVEINCAPS& Caps) const
{
    static const char* const formatNames[] = {
        "11.025 kHz, Mono ,8-bit",  "11.025 kHz, Stereo,8-bit",  "11.025 kHz, Mono ,16-bit",
        "11.025 kHz, Stereo,16-bit", "22.050 kHz, Mono ,8-bit",  "22.050 kHz, Stereo,8-bit",
        "22.050 kHz, Mono ,16-bit", "22.050 kHz, Stereo,16-bit", "44.100 kHz, Mono ,8-bit",
        "44.100 kHz, Stereo,8-bit", "44.100 kHz, Mono ,16-bit", "44.100 kHz, Stereo,16-bit",
    };
    const QString br = QStringLiteral("\n\r");
    // A name that fills its 32 bytes has no terminating zero.
    const auto nameLength = static_cast<qsizetype>(strnlen(Caps.szPname, sizeof Caps.szPname));

    QString text;
    text += QStringLiteral("WAVE IN DEVICE CAPS:") + br + br;
    text += QStringLiteral("product name   =") + QString::fromUtf8(Caps.szPname, nameLength) + br;
    text += QStringLiteral("manufacturer ID=") + QString::number(Caps.wMid) + br;
    text += QStringLiteral("product      ID=") + QString::number(Caps.wPid) + br;
    text += QStringLiteral("version        =") + QString::number(Caps.vDriverVersion) + br;
    text += QStringLiteral("channels       =") + QString::number(Caps.wChannels) + br + br;
    text += QStringLiteral("支援格式") + br;
    if (Caps.dwFormats == 0)
        text += QStringLiteral("invalid format") + br;
    for (int bit = 0; bit < 12; ++bit) {
        if (Caps.dwFormats & (vfw::DWORD{1} << bit))
            text += QLatin1String(formatNames[bit]) + br;
    }
    return text;
}
