#include "dialogs/ManualCap.h"

#include "dialogs/DialogSupport.h"
#include "platform/shell/shell.h"
#include "platform/shell/system.h"
#include "view/VideoView.h"

#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

namespace {

const char* const FrameCountCaption = QT_TRANSLATE_NOOP("TCapSignFrameDlg", "畫面數:");  // untranslated

QIcon CameraGlyph();

}  // namespace

TCapSignFrameDlg::TCapSignFrameDlg(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("CapSignFrameDlg"));
    setWindowTitle(tr("手動錄影"));
    setFixedSize(208, 49);

    FramesBOX = new QLabel(tr(FrameCountCaption), this);
    FramesBOX->setObjectName(QStringLiteral("FramesBOX"));
    FramesBOX->setGeometry(10, 10, 134, 30);
    FramesBOX->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    FramesBOX->setFont(shell::NamedFont(QStringLiteral("Times New Roman"), 16));
    FramesBOX->setAutoFillBackground(true);
    QPalette palette = FramesBOX->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, QColor(0, 255, 0));
    FramesBOX->setPalette(palette);
    FramesBOX->setToolTip(tr("已擷取的畫面數量"));

    // A speed button: it never takes the keyboard focus.
    CapButton = new QToolButton(this);
    CapButton->setObjectName(QStringLiteral("CapButton"));
    CapButton->setGeometry(151, 7, 40, 40);
    CapButton->setFocusPolicy(Qt::NoFocus);
    CapButton->setIcon(CameraGlyph());
    CapButton->setIconSize(QSize(28, 28));
    CapButton->setToolTip(tr("擷取單一畫面,存入檔案"));
    connect(CapButton, &QToolButton::clicked, this, [this] { CapButtonClick(CapButton); });

    shell::ShowWholeCaptions(this);
    dialogs::CentreOnScreen(this);
    FormCreate();
}

TCapSignFrameDlg::~TCapSignFrameDlg()
{
    // An owner that frees the dialog without closing it must not leave the capture file open.
    if (VideoViewForm != nullptr)
        FormClose();
}

void TCapSignFrameDlg::FormCreate()
{
    FrameCount = 0;
    SingleFrameOpened = VideoViewForm->SingleFrameOpen();
}

void TCapSignFrameDlg::CapButtonClick(QObject*)
{
    if (!SingleFrameOpened) {
        shell::ShowMessage(tr("無法開啟 單一畫面擷取 ?"));
        return;
    }
    // A failed capture leaves the count as it was, without a message.
    if (VideoViewForm->SingleFrame()) {
        ++FrameCount;
        ShowFrameCount();
    }
}

void TCapSignFrameDlg::ShowFrameCount()
{
    FramesBOX->setText(tr(FrameCountCaption) + QString::number(FrameCount));
}

void TCapSignFrameDlg::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TCapSignFrameDlg::closeEvent(QCloseEvent* event)
{
    // A visible dialog ends through reject() and so through done(); a hidden one closes here.
    FormClose();
    QDialog::closeEvent(event);
}

void TCapSignFrameDlg::keyPressEvent(QKeyEvent* event)
{
    if (!dialogs::HandlePlainButtonKeys(this, event))
        QDialog::keyPressEvent(event);
}

// Closed whether or not opening succeeded: the view refuses harmlessly when nothing is open.
void TCapSignFrameDlg::FormClose()
{
    if (SingleFrameClosed)
        return;
    SingleFrameClosed = true;
    VideoViewForm->SingleFrameClose();
}

namespace {

// A small camera: body, lens and viewfinder.
QIcon CameraGlyph()
{
    QPixmap pixmap(28, 28);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(QColor(64, 64, 64));
    painter.drawRoundedRect(QRectF(2.5, 8.5, 23, 15), 2, 2);
    painter.drawRect(QRectF(9.5, 5.5, 8, 3));
    painter.setBrush(QColor(160, 200, 255));
    painter.drawEllipse(QPointF(14, 16), 5, 5);
    painter.setBrush(QColor(30, 30, 90));
    painter.drawEllipse(QPointF(14, 16), 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 200, 0));
    painter.drawRect(QRectF(20, 10.5, 3, 2));
    return QIcon(pixmap);
}

}  // namespace
