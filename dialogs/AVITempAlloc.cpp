#include "dialogs/AVITempAlloc.h"

#include "dialogs/DialogSupport.h"
#include "platform/shell/system.h"

#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

const QString DefaultFileName = QStringLiteral("AVICap.TMP");
const QString CapFileExt = QStringLiteral(".TMP");
constexpr std::int64_t BytesPerMB = 1048576;

QString FolderPart(const QString& path);

}  // namespace

TAVITempAllocDlg::TAVITempAllocDlg(QWidget* Owner)
    : QDialog(Owner)
{
    setObjectName(QStringLiteral("AVITempAllocDlg"));
    setWindowTitle(tr("AVI暫存檔配置"));
    setFont(shell::SansFont(11));
    resize(360, 189);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(7, 14, 330, 102);

    AviTempNameBox = new QLineEdit(this);
    AviTempNameBox->setObjectName(QStringLiteral("AviTempNameBox"));
    AviTempNameBox->setGeometry(18, 34, 239, 21);
    // The edit box's own label sits right above it and moves the focus to it with Alt+F.
    AviTempNameBoxLabel = new QLabel(tr("AVI 暫存檔( &F ) :   "), this);
    AviTempNameBoxLabel->setObjectName(QStringLiteral("AviTempNameBoxLabel"));
    AviTempNameBoxLabel->adjustSize();
    AviTempNameBoxLabel->move(18, 34 - AviTempNameBoxLabel->height() - 3);
    AviTempNameBoxLabel->setBuddy(AviTempNameBox);

    SelTempButton = new QPushButton(tr("瀏覽(&B) ..."), this);
    SelTempButton->setObjectName(QStringLiteral("SelTempButton"));
    SelTempButton->setGeometry(258, 33, 62, 25);

    PathFreeSpace = new QLabel(this);
    PathFreeSpace->setObjectName(QStringLiteral("PathFreeSpace"));
    PathFreeSpace->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PathFreeSpace->setGeometry(18, 56, 239, 21);

    AVITmpSizeLab = new QLabel(tr("AVI 暫存空間(&S):"), this);
    AVITmpSizeLab->setObjectName(QStringLiteral("AVITmpSizeLab"));
    AVITmpSizeLab->setGeometry(20, 81, 98, 20);
    dialogs::ShowAccelerator(AVITmpSizeLab);
    Label1 = new QLabel(QStringLiteral("  MB"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(195, 81, 32, 22);

    OKButton = new QPushButton(tr("&OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(46, 127, 75, 25);
    CancelBox = new QPushButton(tr("&Cancel"), this);
    CancelBox->setObjectName(QStringLiteral("CancelBox"));
    CancelBox->setGeometry(193, 127, 75, 25);

    dialogs::UsePlainButtons(this);

    TempFileDialog.title = tr("SELECT  AVI TEMP FILE");
    TempFileDialog.filter = tr("AVI TEMP (*.TMP)|*.TMP");
    TempFileDialog.defaultExt = QStringLiteral("TMP");

    // Tab order: OK, Cancel, browse, then the name; the free-space text takes no focus.
    setTabOrder(OKButton, CancelBox);
    setTabOrder(CancelBox, SelTempButton);
    setTabOrder(SelTempButton, AviTempNameBox);
    OKButton->setFocus();
    shell::ShowWholeCaptions(this);

    connect(SelTempButton, &QPushButton::clicked, this, [this] { SelTempButtonClick(SelTempButton); });
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBox, &QPushButton::clicked, this, &QDialog::reject);

    dialogs::CentreOnScreen(this);
}

void TAVITempAllocDlg::SetCapFile(const QString& Name, std::uint16_t)
{
    AviTempNameBox->setText(Name);
    NormalizeFileName();
    ShowDiskSpace();
}

void TAVITempAllocDlg::GetCapFile(QString& Name, std::uint32_t& SizeMB)
{
    NormalizeFileName();
    ShowDiskSpace();
    Name = AviTempNameBox->text();
    if (static_cast<std::int64_t>(SizeMB) > DiskFreeMB)
        SizeMB = static_cast<std::uint32_t>(DiskFreeMB);
}

void TAVITempAllocDlg::SelTempButtonClick(QObject*)
{
    const QString current = AviTempNameBox->text();
    TempFileDialog.initialDir = FolderPart(current);
    TempFileDialog.fileName = current;
    const std::optional<QString> chosen = shell::Current().SaveFileDialog(this, TempFileDialog);
    if (!chosen)
        return;
    AviTempNameBox->setText(*chosen);
    NormalizeFileName();
    ShowDiskSpace();
}

// Makes the text a full name: a folder (the temporary folder when there is none, created when
// missing), a file name ("AVICap.TMP" when there is none) and the extension ".TMP" exactly.
void TAVITempAllocDlg::NormalizeFileName()
{
    const QString text = AviTempNameBox->text();
    QString folder = FolderPart(text);
    QString name = text.mid(folder.size());

    if (folder.isEmpty())
        folder = shell::TempPath();
    // One level only; a folder that cannot be made shows up later when the view allocates the file.
    if (!folder.isEmpty() && !shell::FolderExists(folder))
        shell::CreateFolder(folder);

    if (name.isEmpty())
        name = DefaultFileName;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Case-sensitive on purpose: ".tmp" becomes ".TMP" too.
    if (dot < 0)
        name += CapFileExt;
    else if (name.mid(dot) != CapFileExt)
        name = name.left(dot) + CapFileExt;

    AviTempNameBox->setText(folder + name);
}

// The "drive" of a name is the mount point of the file system that holds its folder.
void TAVITempAllocDlg::ShowDiskSpace()
{
    const QString folder = FolderPart(AviTempNameBox->text());
    const QString drive = folder.isEmpty() ? QString() : shell::MountPointOf(folder);
    const shell::DiskSpace space = shell::DiskSpaceOf(folder.isEmpty() ? QDir::currentPath() : folder);
    // A failed query reports -1 bytes, which divides to 0 MB.
    DiskFreeMB = space.availableBytes / BytesPerMB;
    DiskSizeMB = space.totalBytes / BytesPerMB;
    PathFreeSpace->setText(tr("磁碟 ") + drive + tr("容量:") + QString::number(DiskSizeMB)
                           + QStringLiteral("MB") + tr("  可用空間:") + QString::number(DiskFreeMB)
                           + QStringLiteral("MB"));
    // A long mount point does not fit the box: its middle gives way so the numbers stay in view,
    // and the hint holds the whole text.
    const int textWidth = PathFreeSpace->contentsRect().width() - 2 * PathFreeSpace->margin() - PathFreeSpace->indent();
    if (PathFreeSpace->sizeHint().width() > PathFreeSpace->width()) {
        PathFreeSpace->setToolTip(PathFreeSpace->text());
        PathFreeSpace->setText(FittedDiskSpaceText(PathFreeSpace->fontMetrics(), textWidth, tr("磁碟 "), drive,
                                                   tr("容量:"), DiskSizeMB, tr("  可用空間:"), DiskFreeMB));
    } else {
        PathFreeSpace->setToolTip(QString());
    }
}

QString FittedDiskSpaceText(const QFontMetrics& Metrics, int Width, const QString& DiskPart, const QString& Drive,
                            const QString& SizePart, std::int64_t SizeMB, const QString& FreePart, std::int64_t FreeMB)
{
    const QString rest = SizePart + QString::number(SizeMB) + QStringLiteral("MB") + FreePart + QString::number(FreeMB) +
                         QStringLiteral("MB");
    const QString whole = DiskPart + Drive + rest;
    if (Metrics.horizontalAdvance(whole) <= Width)
        return whole;
    const QString elided = Metrics.elidedText(Drive, Qt::ElideMiddle, Width - Metrics.horizontalAdvance(DiskPart + rest));
    // Even with no room left, the mark shows that a mount point was left out.
    return DiskPart + (elided.isEmpty() && !Drive.isEmpty() ? QString(QChar(0x2026)) : elided) + rest;
}

void TAVITempAllocDlg::keyPressEvent(QKeyEvent* event)
{
    if (!dialogs::HandlePlainButtonKeys(this, event))
        QDialog::keyPressEvent(event);
}

namespace {

// Everything up to and including the last "/".
QString FolderPart(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace
