/*
 * Builds the capture parameters dialog at fixed pixel positions, names its controls, chains the
 * tab order and wires the handlers, then fills the checks from the video view through
 * LoadSettings. From then on the checks are edited in place: Undo reads the view again, the MCI
 * check keeps its panel's enabling in step through ApplyMCIEnabling, and OK either refuses a
 * checked time limit or writes every check back to the view in a set order and accepts.
 */
#include "dialogs/CapParmsForm.h"

#include "dialogs/DialogSupport.h"
#include "platform/shell/shell.h"
#include "platform/shell/system.h"
#include "view/VideoView.h"

#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <utility>

namespace {

// A width below zero, the default, makes the label size itself to its caption, and the height is
// then ignored.
QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top, int width = -1, int height = -1);
QCheckBox* MakeCheckBox(QWidget* parent, const QString& caption, const QString& hint, int left, int top, int width, int height);
QPushButton* MakeButton(QWidget* parent, const QString& caption, int left, int top);
QIcon UndoGlyph();

}  // namespace

TCapParmsDlg::TCapParmsDlg(QWidget* Owner)
    : QDialog(Owner)
{
    setObjectName(QStringLiteral("CapParmsDlg"));
    setWindowTitle(tr("錄影參數設定"));
    setFont(shell::PMingLiUFont(13));
    resize(404, 426);
    // A fixed screen position; CentreOnScreen is not called for this dialog.
    move(234, 78);

    Label1 = MakeLabel(this, tr("擷取速度( &S ) :"), 8, 8, 82, 13);
    dialogs::ShowAccelerator(Label1);
    Label2 = MakeLabel(this, tr("畫面 / 秒 "), 51, 26, 55, 13);
    Label5 = MakeLabel(this, tr("容許漏掉畫面(D):"), 128, 8, 102, 13);
    Label6 = MakeLabel(this, QStringLiteral("%"), 189, 28);
    StartPromptCheckBox = MakeCheckBox(this, tr("顯示擷取開始確認對話框"),
                                       tr("當開始錄影時會顯示一個確認對話框"), 9, 65, 177, 17);
    BackgroundCheckBox = MakeCheckBox(this, tr("擷取使用背景作業"), QString(), 9, 88, 175, 17);
    CapAudioCheckBox = MakeCheckBox(this, tr("擷取聲音"), QString(), 9, 111, 167, 17);
    TimeLimitCheckBox = MakeCheckBox(this, tr("限制時間長度"), tr("錄影時間"), 9, 134, 110, 19);
    Label3 = MakeLabel(this, tr("分"), 163, 141);
    Label4 = MakeLabel(this, tr("秒"), 225, 141);
    Label7 = MakeLabel(this, tr("視訊緩衝區數量:"), 8, 160, 97, 17);
    SyncAVBox = MakeCheckBox(this, tr("影像聲音同步"), QString(), 8, 183, 107, 17);
    MCIControlBox = MakeCheckBox(this, tr("使用 MCI 控制 "),
                                 tr("使用 MCI 裝置做為視訊來源"), 7, 229, 97, 17);

    MCIPanel = new QFrame(this);
    MCIPanel->setObjectName(QStringLiteral("MCIPanel"));
    MCIPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    MCIPanel->setGeometry(6, 246, 222, 145);
    // From here on, positions are relative to MCIPanel, which these boxes and labels take as their
    // parent.
    MCIStepCaptureBox = MakeCheckBox(MCIPanel, tr("MCI 裝置逐步擷取"),
                                     tr("一個畫面接著一個畫面擷取 ,不使用原始撥放速度擷取"), 8, 8, 169, 17);
    MCIStartTimeLabel = MakeLabel(MCIPanel, tr("MCI 啟始時間(ms):"), 8, 31);
    MCIStopTimeLabel = MakeLabel(MCIPanel, tr("MCI 停止時間(ms):"), 8, 57);
    MCISetpCapResBox = MakeCheckBox(MCIPanel, tr("MCI 逐步擷取使用雙倍解析"),
                                    tr("使用畫面的兩倍長寬,可提升清晰度減少模糊"), 8, 82, 191, 17);
    MCIAvgFormsLabel = MakeLabel(MCIPanel, tr("重覆擷取畫面數做平均:"), 7, 111);
    MCIAvgFormsLabel->setToolTip(tr("將n 個畫面做平均,可減少影像雜訊及聲音雜訊"));

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    // The line spans the dialog's height as it is now, 426 after the resize above; it does not
    // follow a later resize.
    Bevel1->setGeometry(271, 0, 2, height());

    UndoButton = MakeButton(this, tr("&U  還原"), 277, 4);
    UndoButton->setToolTip(tr("還原成原來的設定值"));
    UndoButton->setIcon(UndoGlyph());
    OKButton = MakeButton(this, tr("&O  確定"), 281, 312);
    CancelButton = MakeButton(this, tr("&C  取消"), 281, 360);
    // Enter confirms through OKButton from anywhere but another button; Esc is QDialog's reject.
    OKButton->setDefault(true);

    // Object names as the form names its components (tests and style sheets find them by name).
    {
        // The Make helpers leave names unset, so every control is named here in one pass; a
        // control left out of this list keeps an empty object name.
        const std::pair<QObject*, const char*> names[] = {
            {Label1, "Label1"}, {Label2, "Label2"}, {Label5, "Label5"}, {Label6, "Label6"},
            {StartPromptCheckBox, "StartPromptCheckBox"}, {BackgroundCheckBox, "BackgroundCheckBox"},
            {CapAudioCheckBox, "CapAudioCheckBox"}, {TimeLimitCheckBox, "TimeLimitCheckBox"},
            {Label3, "Label3"}, {Label4, "Label4"}, {Label7, "Label7"}, {SyncAVBox, "SyncAVBox"},
            {MCIControlBox, "MCIControlBox"}, {MCIStepCaptureBox, "MCIStepCaptureBox"},
            {MCIStartTimeLabel, "MCIStartTimeLabel"}, {MCIStopTimeLabel, "MCIStopTimeLabel"},
            {MCISetpCapResBox, "MCISetpCapResBox"}, {MCIAvgFormsLabel, "MCIAvgFormsLabel"},
            {UndoButton, "UndoButton"}, {OKButton, "OKButton"}, {CancelButton, "CancelButton"}};
        for (const auto& [object, name] : names)
            object->setObjectName(QLatin1String(name));
    }

    // The tab chain covers the check boxes and buttons in reading order; labels and frames take no
    // focus.
    setTabOrder(StartPromptCheckBox, BackgroundCheckBox);
    setTabOrder(BackgroundCheckBox, CapAudioCheckBox);
    setTabOrder(CapAudioCheckBox, TimeLimitCheckBox);
    setTabOrder(TimeLimitCheckBox, SyncAVBox);
    setTabOrder(SyncAVBox, MCIControlBox);
    setTabOrder(MCIControlBox, MCIStepCaptureBox);
    setTabOrder(MCIStepCaptureBox, MCISetpCapResBox);
    setTabOrder(MCISetpCapResBox, UndoButton);
    setTabOrder(UndoButton, OKButton);
    setTabOrder(OKButton, CancelButton);

    connect(UndoButton, &QPushButton::clicked, this, [this] { UndoButtonClick(UndoButton); });
    // toggled rather than clicked: the rule must also follow a check set by LoadSettings.
    connect(MCIControlBox, &QCheckBox::toggled, this, [this] { MCIControlBoxClick(MCIControlBox); });
    // clicked fires only on a user click, so a check set by LoadSettings calls nothing here.
    connect(TimeLimitCheckBox, &QCheckBox::clicked, this, [this] { TimeLimitCheckBoxClick(TimeLimitCheckBox); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(OKButton); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    shell::ShowWholeCaptions(this);
    // Runs last, so every widget and connection exists when LoadSettings sets the checks.
    FormCreate();
}

void TCapParmsDlg::FormCreate()
{
    LoadSettings();
}

void TCapParmsDlg::LoadSettings()
{
    // VideoViewForm is read without a null check, so the view must exist when the dialog is built
    // and whenever Undo is pressed.
    TVideoViewForm* view = VideoViewForm;
    StartPromptCheckBox->setChecked(view->MakeUserHitOKToCapture());
    BackgroundCheckBox->setChecked(view->BackgroundCapture());
    CapAudioCheckBox->setChecked(view->CaptureAudio());
    // Any non-zero limit shows as checked; for example, a stored limit of 30 checks the box, and
    // OK then refuses until the box is cleared.
    TimeLimitCheckBox->setChecked(view->TimeLimit() != 0);
    SyncAVBox->setChecked(view->SyncAV());

    // The videodisc count is asked only when there is no VCR.
    const bool mciSource = MCIDeviceCount(MCI_DEVTYPE_VCR) > 0 || MCIDeviceCount(MCI_DEVTYPE_VIDEODISC) > 0;
    // With no VCR or videodisc device, the box is disabled but still shows the view's value, which
    // OK writes back unchanged.
    MCIControlBox->setEnabled(mciSource);
    MCIControlBox->setChecked(view->MCIControl());
    // Called directly as well, because setChecked with the value the box already has emits no
    // toggled signal, and the panel would then keep its old enabling.
    ApplyMCIEnabling();

    // These keep the view's values whether or not the MCI box is on, since enabling never alters a
    // check.
    MCIStepCaptureBox->setChecked(view->StepMCIDevice());
    MCISetpCapResBox->setChecked(view->StepCaptureAt2x());
}

void TCapParmsDlg::UndoButtonClick(QObject*)
{
    // Nothing is stored before OK, so the view still holds what the dialog opened with.
    LoadSettings();
}

void TCapParmsDlg::MCIControlBoxClick(QObject*)
{
    ApplyMCIEnabling();
}

void TCapParmsDlg::TimeLimitCheckBoxClick(QObject*)
{
    // The box only toggles; there is no entry for the limit, so OK refuses a checked box.
}

void TCapParmsDlg::OKButtonClick(QObject*)
{
    if (TimeLimitCheckBox->isChecked()) {
        // The dialog stays open after the message, so the user can clear the box or cancel.
        shell::MessageBeep(shell::MB_ICONQUESTION);
        shell::ShowMessage(tr("請輸入錄影時間長度!"));
        return;
    }
    TVideoViewForm* view = VideoViewForm;
    // Reaching this line means the box is clear, so the stored limit is always zero.
    view->SetTimeLimit(0);
    view->SetMakeUserHitOKToCapture(StartPromptCheckBox->isChecked());
    view->SetBackgroundCapture(BackgroundCheckBox->isChecked());
    view->SetCaptureAudio(CapAudioCheckBox->isChecked());
    view->SetSyncAV(SyncAVBox->isChecked());
    // Each MCI option is taken by the view only while the one before it is on, so this order
    // turns a checked box whose condition fails into off.
    view->SetMCIControl(MCIControlBox->isChecked());
    view->SetStepMCIDevice(MCIStepCaptureBox->isChecked());
    view->SetStepCaptureAt2x(MCISetpCapResBox->isChecked());
    // Accepts only after every setter has run, so the dialog ends with the view already updated.
    accept();
}

// The panel and everything on it follow MCIControlBox; their checks are left alone.
void TCapParmsDlg::ApplyMCIEnabling()
{
    const bool on = MCIControlBox->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(MCIPanel), static_cast<QWidget*>(MCIStartTimeLabel),
                       static_cast<QWidget*>(MCIStopTimeLabel), static_cast<QWidget*>(MCIStepCaptureBox),
                       static_cast<QWidget*>(MCISetpCapResBox), static_cast<QWidget*>(MCIAvgFormsLabel)})
        w->setEnabled(on);
}

namespace {

// A label without a size takes the size of its caption.
QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top, int width, int height)
{
    // The parent takes ownership, so the label is freed with the dialog.
    auto* label = new QLabel(caption, parent);
    label->move(left, top);
    if (width < 0)
        label->adjustSize();
    else
        label->resize(width, height);
    return label;
}

QCheckBox* MakeCheckBox(QWidget* parent, const QString& caption, const QString& hint, int left, int top, int width, int height)
{
    auto* box = new QCheckBox(caption, parent);
    box->setGeometry(left, top, width, height);
    // An empty hint sets no tool tip, so the box keeps none.
    if (!hint.isEmpty())
        box->setToolTip(hint);
    return box;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, int left, int top)
{
    auto* button = new QPushButton(caption, parent);
    // Every button gets the same 92 by 32 size; only its place varies.
    button->setGeometry(left, top, 92, 32);
    return button;
}

// An arrow that bends back to where it came from: "undo".
QIcon UndoGlyph()
{
    // A 16 by 16 pixmap cleared to transparent, so only the strokes show on the button.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0, 0, 128), 2);
    painter.setPen(pen);
    QPainterPath bend;
    // The shaft runs right along y 6, the arc turns down the right side from its top at (10, 6) to
    // its bottom at (10, 13), and the last line runs back left to x 5.
    bend.moveTo(4, 6);
    bend.lineTo(10, 6);
    bend.arcTo(QRectF(7, 6, 6, 7), 90, -180);
    bend.lineTo(5, 13);
    painter.drawPath(bend);
    // The head is filled without an outline; its tip at (1, 6) points left from where the shaft
    // starts.
    painter.setBrush(QColor(0, 0, 128));
    painter.setPen(Qt::NoPen);
    const QPointF head[] = {{1, 6}, {6, 2}, {6, 10}};
    painter.drawPolygon(head, 3);
    return QIcon(pixmap);
}

}  // namespace
