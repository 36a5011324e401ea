// The change detector's two buttons: load a reference picture, and compare the live picture with
// it in the four corner blocks.
#include "app/Main.h"

#include "detect/BitmapFile.h"
#include "platform/shell/failure.h"
#include "platform/shell/system.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryFile>
#include <cstring>

namespace {

// The hourglass for as long as the object lives, also when a step fails.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

QLabel* MakeResultLabel(QWidget* Parent, const QString& Caption, int Left, int Top)
{
    auto* Label = new QLabel(Caption, Parent);
    Label->setObjectName(Caption);
    Label->move(Left, Top);
    Label->setMinimumWidth(120);
    Label->adjustSize();
    return Label;
}

}  // namespace

void TForm1::CreateDetectorControls(QWidget* Client)
{
    Button1 = new QPushButton(QStringLiteral("Button1"), Client);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(16, 88, 75, 25);
    Button2 = new QPushButton(QStringLiteral("Button2"), Client);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(336, 88, 75, 25);

    // The picture is shown at its own size from the top-left corner and cut at the box's edge.
    Image1 = new QLabel(Client);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(16, 128, 320, 240);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setScaledContents(false);

    QLabel** Labels[] = {&Label1, &Label2, &Label3, &Label4, &Label5, &Label6, &Label7, &Label8};
    const int Tops[] = {136, 160, 184, 208};
    for (int i = 0; i < 8; ++i)
        *Labels[i] = MakeResultLabel(Client, QStringLiteral("Label%1").arg(i + 1), i < 4 ? 352 : 488, Tops[i % 4]);
}

void TForm1::Button1Click(QObject*)
{
    if (const std::optional<QString> Chosen = shell::Current().OpenFileDialog(this, OpenPictureDialog1)) {
        WaitCursor Hourglass;
        ReferenceBitmap.reset();
        ReferenceBitmap = std::make_unique<QImage>();
        // Read as a Windows bitmap whatever the extension says. A 24-bit picture has no palette
        // here, so nothing needs taking away before its colours are read.
        const TBitmapLoadResult Loaded = LoadBitmapFile(*Chosen);
        if (!Loaded.Ok()) {
            // The previous picture and the reference table stay as they were.
            shell::NoteFailure(Loaded.Error);
            shell::Current().ShowError(Loaded.Error);
            return;
        }
        *ReferenceBitmap = Loaded.Picture;
        Image1Picture = ReferenceBitmap->copy();
        Image1->setPixmap(QPixmap::fromImage(Image1Picture));
    }
    Detector.SampleReference(Image1Picture);
}

void TForm1::Button2Click(QObject*)
{
    // Without a driver there is no live picture: comparing the old table would report a
    // picture nobody sees.
    if (!VideoViewForm->Connected()) {
        shell::MessageBeep(shell::MB_OK);
        return;
    }
    QString Error;
    if (!ReadLiveFrame(Error)) {
        shell::NoteFailure(Error);
        shell::ShowMessage(Error);
        return;
    }
    const TChangeReport Report = Detector.Compare();
    QLabel* ValueLabels[] = {Label1, Label2, Label3, Label4};
    QLabel* VerdictLabels[] = {Label5, Label6, Label7, Label8};
    for (int i = 0; i < ChangeBlockCount; ++i)
        ValueLabels[i]->setText(Report.ValueTexts[i]);
    for (int i = 0; i < ChangeBlockCount; ++i)
        VerdictLabels[i]->setText(Report.VerdictTexts[i]);
    for (QLabel* Label : ValueLabels)
        Label->adjustSize();
    for (QLabel* Label : VerdictLabels)
        Label->adjustSize();
}

// The live picture is one frame grabbed from the driver, written by the capture window as a
// 24-bit bitmap into a private temporary file and read back from there. This takes the frame as
// the driver made it, in preview and overlay alike, and leaves the frame callback, the clipboard
// and the user's still-frame name as they were.
bool TForm1::ReadLiveFrame(QString& Error)
{
    if (!VideoViewForm->GrabFrame()) {
        Error = QStringLiteral("抓圖失敗!");
        return false;
    }
    QTemporaryFile File(shell::TempPath() + QStringLiteral("CMPXXXXXX.BMP"));
    if (!File.open()) {
        Error = QStringLiteral("抓圖失敗!");
        return false;
    }
    File.close();
    const QString UserName = VideoViewForm->DIBFileName;
    VideoViewForm->SetDIBFileName(File.fileName());
    const bool Saved = VideoViewForm->DIBFileName == File.fileName() && VideoViewForm->SaveDIB();
    VideoViewForm->SetDIBFileName(UserName);
    QFile Written(File.fileName());
    if (!Saved || !Written.open(QIODevice::ReadOnly)) {
        Error = QStringLiteral("抓圖失敗!");
        return false;
    }
    const QByteArray Bytes = Written.readAll();

    vfw::BITMAPFILEHEADER FileHeader;
    vfw::BITMAPINFOHEADER InfoHeader;
    if (Bytes.size() < qsizetype(sizeof FileHeader + sizeof InfoHeader)) {
        Error = QStringLiteral("抓圖失敗!");
        return false;
    }
    std::memcpy(&FileHeader, Bytes.constData(), sizeof FileHeader);
    std::memcpy(&InfoHeader, Bytes.constData() + sizeof FileHeader, sizeof InfoHeader);
    if (FileHeader.bfOffBits > std::uint64_t(Bytes.size())) {
        Error = QStringLiteral("抓圖失敗!");
        return false;
    }
    const auto* Bits = reinterpret_cast<const std::uint8_t*>(Bytes.constData()) + FileHeader.bfOffBits;
    return Detector.TakeLiveFrame(InfoHeader, {Bits, std::size_t(Bytes.size()) - FileHeader.bfOffBits}, Error);
}
