// Still frames: the current picture to the clipboard or into a bitmap file.
#include "app/Main.h"

#include "platform/shell/system.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

void TForm1::CopyMenuClick(QObject*)
{
    if (!VideoViewForm->Connected()) {
        shell::MessageBeep(shell::MB_OK);
        return;
    }
    CopyMenu->setEnabled(false);
    if (!VideoViewForm->GrabFrame())
        shell::ShowMessage(QStringLiteral("抓圖失敗!"));
    else if (!VideoViewForm->CopyToClipboard())
        shell::ShowMessage(QStringLiteral("複製到剪貼簿失敗!"));
    CopyMenu->setEnabled(true);
}

void TForm1::SaveDIBMenuClick(QObject*)
{
    if (!VideoViewForm->Connected()) {
        shell::MessageBeep(shell::MB_OK);
        return;
    }
    SavePictureDialog1.fileName = VideoViewForm->DIBFileName;
    const std::optional<QString> Chosen = shell::Current().SaveFileDialog(this, SavePictureDialog1);
    if (!Chosen)
        return;
    if (shell::FileExists(*Chosen) &&
        shell::MessageDlgYesNo(*Chosen + QStringLiteral(" 這個檔案以存在是否覆蓋?"), shell::MsgDlgType::Confirmation) !=
            shell::ModalResult::Yes)
        return;

    VideoViewForm->SetDIBFileName(*Chosen);
    // The view refuses a name that is not a bitmap name (and says so). Going on would write the
    // frame over the name it still holds, a file nobody was asked about: stop instead.
    if (VideoViewForm->DIBFileName != *Chosen)
        return;
    if (!VideoViewForm->GrabFrame())
        shell::ShowMessage(QStringLiteral("抓圖失敗!"));
    else if (!VideoViewForm->SaveDIB())
        shell::ShowMessage(QStringLiteral("儲存BMP圖形檔失敗!"));
}

// An editable combo box claims Ctrl+C for its own text before any menu shortcut is looked at, so
// right after a driver is picked (the box has the focus then) "複製到剪貼簿" would do nothing.
// In this window the menu's shortcuts come first, as users of the program expect; the box's own
// copy stays on its context menu.
void TForm1::LetMenuShortcutsWin()
{
    DriverIndexComboBox->installEventFilter(this);
    if (QLineEdit* Edit = DriverIndexComboBox->lineEdit())
        Edit->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() == QEvent::ShortcutOverride) {
        const auto* Key = static_cast<QKeyEvent*>(Event);
        const QKeySequence Pressed(Key->keyCombination());
        if (CopyMenu->isEnabled() && CopyMenu->shortcut().matches(Pressed) == QKeySequence::ExactMatch) {
            // Not accepted: the shortcut map goes on to the menu item.
            Event->ignore();
            return true;
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}
