// Driver information and the commands that change how the driver shows or makes its picture:
// name and capabilities, preview rate, scaling, and the driver's own dialogs.
#include "app/Main.h"

#include "audio/AudioFormatSet.h"
#include "dialogs/PreviewRateSet.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QStringList>

namespace {

// One of the driver dialogs behind the "設定" menu: a capability that must be present (none for
// compression), the view operation that shows it, and the two texts of its refusals (untranslated).
struct DriverDialog {
    bool (TVideoViewForm::*Has)();
    bool (TVideoViewForm::*Show)();
    const char* NotSupported;
    const char* Error;
};

void RunDriverDialog(const DriverDialog& Dialog)
{
    if (!VideoViewForm->Connected()) {
        shell::MessageBeep(shell::MB_OK);
        return;
    }
    if (Dialog.Has && !(VideoViewForm->*Dialog.Has)()) {
        shell::ShowMessage(QCoreApplication::translate("TForm1", Dialog.NotSupported));
        return;
    }
    if (!(VideoViewForm->*Dialog.Show)())
        shell::ShowMessage(QCoreApplication::translate("TForm1", Dialog.Error));
}

}  // namespace

QString DriverCapsReportText(const DriverCapsFlags& Caps)
{
    const QStringList Lines = {
        TForm1::tr("Capture Driver Caps"),
        TForm1::tr("影像擷取驅動器索引=") + QString::number(Caps.DriverIndex),
        TForm1::tr("提供 overlay 模式=") + BoolToText(Caps.HasOverlay),
        TForm1::tr("提供 視訊來源對話框=") + BoolToText(Caps.HasDlgVideoSource),
        TForm1::tr("提供 視訊格式對話框=") + BoolToText(Caps.HasDlgVideoFormat),
        TForm1::tr("提供 外部輸出對話框=") + BoolToText(Caps.HasDlgVideoDisplay),
        TForm1::tr("影像擷取驅動器捕捉已初始化=") + BoolToText(Caps.CaptureInitialized),
        TForm1::tr("影像擷取驅動器支援建立調色板=") + BoolToText(Caps.DriverSuppliesPalettes),
    };
    return Lines.join(QStringLiteral("\n\r"));
}

void TForm1::DriverNameMenuItemClick(QObject*)
{
    if (VideoViewForm->Connected()) {
        shell::ShowMessage(tr("目前連接的影音擷取驅動器:") + VideoViewForm->DriverDescription);
        return;
    }
    shell::MessageBeep(shell::MB_OK);
    shell::ShowMessage(tr("影像捕捉視窗尚未與影音擷取驅動器連接,無法取得名稱及版本!"));
}

void TForm1::DriverCapsMenuItemClick(QObject*)
{
    if (!VideoViewForm->Connected()) {
        shell::MessageBeep(shell::MB_OK);
        shell::ShowMessage(tr("影像捕捉視窗尚未建立"));
        return;
    }
    DriverCapsFlags Caps;
    Caps.DriverIndex = VideoViewForm->DriverIndex;
    Caps.HasOverlay = VideoViewForm->HasOverlay();
    Caps.HasDlgVideoSource = VideoViewForm->HasDlgVideoSource();
    Caps.HasDlgVideoFormat = VideoViewForm->HasDlgVideoFormat();
    Caps.HasDlgVideoDisplay = VideoViewForm->HasDlgVideoDisplay();
    Caps.CaptureInitialized = VideoViewForm->CaptureInitialized();
    Caps.DriverSuppliesPalettes = VideoViewForm->DriverSuppliesPalettes();
    shell::ShowMessage(DriverCapsReportText(Caps));
}

void TForm1::PreviewRateMenuClick(QObject*)
{
    if (!VideoViewForm->Connected()) {
        shell::MessageBeep(shell::MB_OK);
        return;
    }
    TPreviewRateDlg Dlg(this);
    Dlg.SetRate(VideoViewForm->PreviewRate);
    if (Dlg.exec() == QDialog::Accepted) {
        VideoViewForm->SetPreviewRate(Dlg.Rate());
        PreviewModeClick(nullptr);
    }
}

// Without a driver only the box itself changes; the view keeps its setting.
void TForm1::ScaleCheckBoxClick(QObject*)
{
    if (!VideoViewForm->Connected())
        return;
    VideoViewForm->SetScale(ScaleCheckBox->isChecked());
    PreviewModeClick(nullptr);
}

void TForm1::PropCheckBoxClick(QObject*)
{
    if (!VideoViewForm->Connected())
        return;
    VideoViewForm->SetProportional(PropCheckBox->isChecked());
    PreviewModeClick(nullptr);
}

void TForm1::CompressionMenuClick(QObject*)
{
    RunDriverDialog({nullptr, &TVideoViewForm::ShowCompressionDialog, nullptr, QT_TR_NOOP("呼叫 視訊壓縮對話框 發生錯誤!")});
}

void TForm1::DisplayMenuClick(QObject*)
{
    RunDriverDialog({&TVideoViewForm::HasDlgVideoDisplay, &TVideoViewForm::ShowDisplayDialog,
                     QT_TR_NOOP("影像擷取驅動 不支援 外部顯示裝置對話框 !"), QT_TR_NOOP("呼叫 外部顯示裝置對話框 發生錯誤!")});
}

void TForm1::FormatMenuClick(QObject*)
{
    RunDriverDialog({&TVideoViewForm::HasDlgVideoFormat, &TVideoViewForm::ShowFormatDialog,
                     QT_TR_NOOP("影像擷取驅動 不支援 視訊格式對話框 !"), QT_TR_NOOP("呼叫 視訊格式對話框 發生錯誤!")});
}

void TForm1::VideoSourceMenuClick(QObject*)
{
    RunDriverDialog({&TVideoViewForm::HasDlgVideoSource, &TVideoViewForm::ShowSourceDialog,
                     QT_TR_NOOP("影像擷取驅動 不支援 視訊來源對話框 !"), QT_TR_NOOP("呼叫 視訊來源對話框 發生錯誤!")});
}

// The dialog hands a confirmed format to the view itself; no driver is needed to choose one.
void TForm1::AudioForamtMenuClick(QObject*)
{
    TAudioFormatDlg Dlg(this);
    Dlg.exec();
}
