// The capture file dialog: chooses the temporary AVI file recordings go into, always as a full
// name with a folder and the extension ".TMP", and shows the size and free space of the file
// system that will hold it.
#pragma once

#include "platform/shell/shell.h"

#include <QDialog>
#include <cstdint>

class QFontMetrics;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The free-space caption "磁碟 <mount point>容量:<size>MB  可用空間:<free>MB" as it fits a box
// whose text area is Width pixels wide: whole when it fits, else with the middle of the mount
// point left out ("…"), so the numbers always show. The parts are the translated ones.
QString FittedDiskSpaceText(const QFontMetrics& Metrics, int Width, const QString& DiskPart, const QString& Drive,
                            const QString& SizePart, std::int64_t SizeMB, const QString& FreePart, std::int64_t FreeMB);

class TAVITempAllocDlg : public QDialog {
    Q_OBJECT
public:
    explicit TAVITempAllocDlg(QWidget* Owner = nullptr);

    // Called by the owner before showing the dialog. The size is accepted and not shown: the
    // dialog has no entry for it.
    void SetCapFile(const QString& Name, std::uint16_t SizeMB);
    // Called by the owner after OK: the normalised name, and SizeMB lowered to the free space
    // when it asks for more.
    void GetCapFile(QString& Name, std::uint32_t& SizeMB);

    void SelTempButtonClick(QObject* Sender = nullptr);
    void NormalizeFileName();
    void ShowDiskSpace();

    // Size and space available to the user of the file system that holds the file, in MB
    // (rounded toward zero; a failed query gives 0).
    std::int64_t DiskSizeMB = 0;
    std::int64_t DiskFreeMB = 0;

    // Components.
    QFrame* Bevel1;
    QLabel* AviTempNameBoxLabel;
    QLineEdit* AviTempNameBox;
    QPushButton* SelTempButton;
    QLabel* PathFreeSpace;
    QLabel* AVITmpSizeLab;
    QLabel* Label1;
    QPushButton* OKButton;
    QPushButton* CancelBox;
    // The save-file dialog's settings; the dialog itself is run through the shell.
    shell::FileDialogOptions TempFileDialog;

protected:
    // Neither button is the default or cancel button: Enter presses only a focused button,
    // Esc presses neither.
    void keyPressEvent(QKeyEvent* event) override;
};
