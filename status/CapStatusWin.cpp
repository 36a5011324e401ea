/*
 * Shows a fixed-size capture status tool window. CapStatusToTexts turns a snapshot of values into
 * display strings. ViewStatusUpdate reads that snapshot from the video view that sent the signal,
 * and ShowStatus writes the strings into sunken value boxes and lights or darkens four flag lamps.
 * AddStatusLine keeps a rolling combo box of status lines, each with an optional reason shown as a
 * tooltip. Closing only hides the window, and a hide the program asked for reports back through
 * OnHide.
 */
#include "status/CapStatusWin.h"

#include "platform/shell/system.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHideEvent>
#include <QLabel>
#include <QListView>
#include <QPalette>

TVideoStatusForm* VideoStatusForm = nullptr;

namespace {

// Client size and first position of the window; TextHeight is the height of every caption, value
// box and lamp, and the rows at tops 8, 31 and 55 leave a gap of two or three pixels between
// 21-pixel boxes.
constexpr int ClientWidth = 603;
constexpr int ClientHeight = 114;
constexpr int DesignLeft = 101;
constexpr int DesignTop = 166;
constexpr int TextHeight = 21;

const QColor Lime(0x00, 0xFF, 0x00);
const QColor GreyText(0x80, 0x80, 0x80);

// Declared ahead because the constructor and MakeValueBox use it, while its definition sits at the
// end of the file.
QPalette BlackLimePalette(QPalette Palette);

}  // namespace

// Pure conversion with no widget access, so it can be checked on its own; for example 640 by 480
// gives "640X480" and a scroll position of (0, 12) gives "0,12".
CapStatusTexts CapStatusToTexts(const CapStatusValues& Values)
{
    CapStatusTexts Texts;
    Texts.ImageSize = QString::number(Values.ImageWidth) + QLatin1Char('X') + QString::number(Values.ImageHeight);
    // A view that reports both modes shows its live picture; preview wins.
    if (Values.Preview)
        Texts.DisplayMode = QStringLiteral("Preview");
    else if (Values.Overlay)
        Texts.DisplayMode = QStringLiteral("Overlay");
    else
        Texts.DisplayMode = QStringLiteral("Still");
    Texts.ImgScroll = QString::number(Values.ScrollPos.x) + QLatin1Char(',') + QString::number(Values.ScrollPos.y);
    Texts.FrameNum = QString::number(Values.CurrentVideoFrame);
    Texts.FrameDropNum = QString::number(Values.CurrentVideoFramesDropped);
    Texts.WaveSamples = QString::number(Values.CurrentWaveSamples);
    Texts.CapTime = TimeToText(Values.CurrentTimeElapsedMS);
    Texts.VideoMem = QString::number(Values.NumVideoAllocated);
    Texts.AudioMem = QString::number(Values.NumAudioAllocated);
    return Texts;
}

// CustomizeWindowHint drops Qt's default title-bar buttons, so only the title, system menu and
// close button that are listed appear.
TVideoStatusForm::TVideoStatusForm(QWidget* Owner)
    : QWidget(Owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("VideoStatusForm"));
    setWindowTitle(QStringLiteral("Capture Status"));
    QFont Font = shell::SansFont(11);
    setFont(Font);
    QPalette Palette = palette();
    Palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(Palette);
    // The position is only a starting point, but setFixedSize keeps the window from being resized,
    // so the hard-coded layout always fits.
    setGeometry(DesignLeft, DesignTop, ClientWidth, ClientHeight);
    setFixedSize(ClientWidth, ClientHeight);

    // Each caption is a raised panel, and its value box starts one pixel past the caption's right
    // edge: 8 + 64 = 72, so the box is at 73.
    ImageSizeLab = MakeLabel(QStringLiteral("影像尺寸"), 8, 8, 64);
    ImageSizeBox = MakeValueBox(73, 8, 96);
    DisplayModeLab = MakeLabel(QStringLiteral("顯示模式"), 172, 8, 61);
    DisplayModeBox = MakeValueBox(233, 8, 62);
    ImgScrollLab = MakeLabel(QStringLiteral("影像捲動位置"), 296, 7, 83);
    ImgScrollBox = MakeValueBox(380, 7, 108);
    FrameNumLab = MakeLabel(QStringLiteral("已擷取畫面"), 7, 31, 74);
    FrameNumBox = MakeValueBox(82, 31, 90);
    FrameDropNumLab = MakeLabel(QStringLiteral("遺漏畫面"), 175, 31, 61);
    FrameDropNumBox = MakeValueBox(236, 31, 90);
    WaveSamplesLab = MakeLabel(QStringLiteral("聲音擷取樣本"), 328, 31, 82);
    WaveSamplesBox = MakeValueBox(411, 31, 80);
    CapTimeLab = MakeLabel(QStringLiteral("擷取時間"), 8, 55, 59);
    CapTimeBox = MakeValueBox(68, 55, 111);
    VideoMemLab = MakeLabel(QStringLiteral("影像緩衝區"), 181, 55, 70);
    VideoMemBox = MakeValueBox(250, 55, 74);
    AudioMemLab = MakeLabel(QStringLiteral("聲音緩衝區"), 329, 55, 70);
    AudioMemBox = MakeValueBox(399, 55, 67);

    // The lamps form a column at x 495, to the right of the value boxes; each shows only its
    // caption, and its enabled state carries the flag.
    ImageScaleLab = MakeLamp(QStringLiteral("影像自動縮放"), 495, 3, 82);
    AudioHardwareLab = MakeLamp(QStringLiteral("有音效裝置"), 495, 26, 82);
    CapFileExistsLab = MakeLamp(QStringLiteral("AVI檔已存在"), 495, 49, 82);
    CapingLab = MakeLamp(QStringLiteral("擷取進行中"), 495, 73, 83);

    StatusListBox = new QComboBox(this);
    StatusListBox->setObjectName(QStringLiteral("StatusListBox"));
    StatusListBox->setEditable(false);
    // The height comes from sizeHint because a combo box's natural height depends on the font and
    // style, unlike the fixed TextHeight rows.
    StatusListBox->setGeometry(8, 80, 486, StatusListBox->sizeHint().height());
    StatusListBox->setPalette(BlackLimePalette(StatusListBox->palette()));
    StatusListBox->setAutoFillBackground(true);
    // The popup list has a palette of its own, so it is coloured separately; without this the open
    // list would use the default colours.
    StatusListBox->view()->setPalette(BlackLimePalette(StatusListBox->view()->palette()));
    // The closed box shows the current line, so it shows that line's reason when pointed at.
    connect(StatusListBox, &QComboBox::currentIndexChanged, this, [this](int Index) {
        StatusListBox->setToolTip(StatusListBox->itemData(Index, Qt::ToolTipRole).toString());
    });
}

void TVideoStatusForm::ViewStatusUpdate(QObject* Sender)
{
    auto* View = qobject_cast<TVideoViewForm*>(Sender);
    // Q_ASSERT_X is compiled out of release builds, and qobject_cast gives null for any other
    // sender, so the check below is what keeps a release build from dereferencing it.
    Q_ASSERT_X(View, "TVideoStatusForm::ViewStatusUpdate", "the sender must be the video view");
    if (!View)
        return;

    CapStatusValues Values;
    Values.ImageWidth = View->ImageWidth();
    Values.ImageHeight = View->ImageHeight();
    Values.Preview = View->Preview();
    Values.Overlay = View->Overlay();
    Values.ScrollPos = View->ScrollPos();
    Values.Scale = View->StatusScale();
    Values.AudioHardware = View->AudioHardware();
    Values.CapFileExists = View->CapFileExists();
    Values.CapturingNow = View->CapturingNow();
    Values.CurrentVideoFrame = View->CurrentVideoFrame();
    Values.CurrentVideoFramesDropped = View->CurrentVideoFramesDropped();
    Values.CurrentWaveSamples = View->CurrentWaveSamples();
    Values.CurrentTimeElapsedMS = View->CurrentTimeElapsedMS();
    Values.NumVideoAllocated = View->NumVideoAllocated();
    Values.NumAudioAllocated = View->NumAudioAllocated();
    ShowStatus(Values);
}

void TVideoStatusForm::ShowStatus(const CapStatusValues& Values)
{
    const CapStatusTexts Texts = CapStatusToTexts(Values);
    ImageSizeBox->setText(Texts.ImageSize);
    DisplayModeBox->setText(Texts.DisplayMode);
    ImgScrollBox->setText(Texts.ImgScroll);
    // Enabling switches a lamp between the lime Active colours and the grey Disabled colours that
    // BlackLimePalette sets.
    ImageScaleLab->setEnabled(Values.Scale);
    AudioHardwareLab->setEnabled(Values.AudioHardware);
    CapFileExistsLab->setEnabled(Values.CapFileExists);
    CapingLab->setEnabled(Values.CapturingNow);
    FrameNumBox->setText(Texts.FrameNum);
    FrameDropNumBox->setText(Texts.FrameDropNum);
    WaveSamplesBox->setText(Texts.WaveSamples);
    CapTimeBox->setText(Texts.CapTime);
    VideoMemBox->setText(Texts.VideoMem);
    AudioMemBox->setText(Texts.AudioMem);
}

void TVideoStatusForm::AddStatusLine(const QString& Line, const QString& Reason)
{
    StatusListBox->addItem(Line);
    // Items added without a reason carry no tooltip data, so the lambda in the constructor sets an
    // empty tooltip and clears the previous one.
    if (!Reason.isEmpty())
        StatusListBox->setItemData(StatusListBox->count() - 1, Reason, Qt::ToolTipRole);
    // This selects the new item before any trimming, so count - 1 still names it; the index change
    // also fires currentIndexChanged, which updates the tooltip.
    StatusListBox->setCurrentIndex(StatusListBox->count() - 1);
    // Removing the oldest item keeps the newest one current: the combo box moves its
    // current index along with the items.
    if (StatusListBox->count() > MaxStatusLines)
        StatusListBox->removeItem(0);
}

// The close box only hides the window; its values and lines stay for the next showing.
void TVideoStatusForm::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the widget alive; the hide() that follows is a program-initiated
    // hide, so hideEvent still calls OnHide.
    event->ignore();
    hide();
}

void TVideoStatusForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised desktop hides windows spontaneously; only a real hide clears the View menu's mark.
    if (!event->spontaneous() && OnHide)
        OnHide(this);
}

QLabel* TVideoStatusForm::MakeLabel(const QString& Caption, int Left, int Top, int Width)
{
    // The label is built like a raised button face: Window takes the Button colour, and autoFill
    // paints it behind the text.
    auto* Label = new QLabel(Caption, this);
    Label->setGeometry(Left, Top, Width, TextHeight);
    Label->setFrameStyle(QFrame::WinPanel | QFrame::Raised);
    Label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette Palette = Label->palette();
    Palette.setColor(QPalette::Window, Palette.color(QPalette::Button));
    Palette.setColor(QPalette::WindowText, Qt::black);
    Label->setPalette(Palette);
    Label->setAutoFillBackground(true);
    return Label;
}

QLabel* TVideoStatusForm::MakeValueBox(int Left, int Top, int Width)
{
    auto* Box = new QLabel(this);
    Box->setGeometry(Left, Top, Width, TextHeight);
    Box->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    Box->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Box->setPalette(BlackLimePalette(Box->palette()));
    Box->setAutoFillBackground(true);
    return Box;
}

QLabel* TVideoStatusForm::MakeLamp(const QString& Caption, int Left, int Top, int Width)
{
    // Built as a value box, so a lamp shares the black background and the lime or grey text.
    QLabel* Lamp = MakeValueBox(Left, Top, Width);
    Lamp->setText(Caption);
    Lamp->setEnabled(false);  // dark until a snapshot says yes
    return Lamp;
}

namespace {

// Black with lime text; a disabled control (a dark lamp) shows its text greyed.
QPalette BlackLimePalette(QPalette Palette)
{
    // Only Active and Inactive get lime, so the Disabled group keeps the grey set below.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        Palette.setColor(group, QPalette::WindowText, Lime);
        Palette.setColor(group, QPalette::Text, Lime);
        Palette.setColor(group, QPalette::ButtonText, Lime);
    }
    Palette.setColor(QPalette::Disabled, QPalette::WindowText, GreyText);
    Palette.setColor(QPalette::Disabled, QPalette::Text, GreyText);
    Palette.setColor(QPalette::Disabled, QPalette::ButtonText, GreyText);
    // setColor without a group sets the colour in every group, so the background stays black even
    // for a disabled lamp.
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        Palette.setColor(role, Qt::black);
    // A black highlight keeps the selected line in the open list from showing in the system
    // selection colour.
    Palette.setColor(QPalette::Highlight, Qt::black);
    Palette.setColor(QPalette::HighlightedText, Lime);
    return Palette;
}

}  // namespace
