// Still frames: the current picture to the clipboard or into a bitmap file.
#include "app/Main.h"

#include "platform/shell/system.h"

void TForm1::CopyMenuClick(QObject*)
{
    if (!VideoViewForm->Connected()) {
        shell::MessageBeep(shell::MB_OK);
        return;
    }
    CopyMenu->setEnabled(false);
    if (!VideoViewForm->GrabFrame())
        shell::ShowMessage(tr("抓圖失敗!"));
    else if (!VideoViewForm->CopyToClipboard())
        shell::ShowMessage(tr("複製到剪貼簿失敗!"));
    CopyMenu->setEnabled(true);
}

void TForm1::SaveDIBMenuClick(QObject*)
{
    if (!VideoViewForm->Connected()) {
        shell::MessageBeep(shell::MB_OK);
        return;
    }
    // A name without a folder (the first "Capture.BMP") opens the desktop's pictures folder; a
    // name chosen before opens where it was saved.
    SavePictureDialog1.fileName = VideoViewForm->DIBFileName;
    SavePictureDialog1.initialDir = shell::UserFolder(shell::UserFolderKind::Pictures);
    const std::optional<QString> Chosen = shell::Current().SaveFileDialog(this, SavePictureDialog1);
    if (!Chosen)
        return;
    if (shell::FileExists(*Chosen) &&
        shell::MessageDlgYesNo(*Chosen + tr(" 這個檔案以存在是否覆蓋?"), shell::MsgDlgType::Confirmation) !=
            shell::ModalResult::Yes)
        return;

    VideoViewForm->SetDIBFileName(*Chosen);
    // The view refuses a name that is not a bitmap name (and says so). Going on would write the
    // frame over the name it still holds, a file nobody was asked about: stop instead.
    if (VideoViewForm->DIBFileName != *Chosen)
        return;
    if (!VideoViewForm->GrabFrame())
        shell::ShowMessage(tr("抓圖失敗!"));
    else if (!VideoViewForm->SaveDIB())
        shell::ShowMessage(tr("儲存BMP圖形檔失敗!"));
}
