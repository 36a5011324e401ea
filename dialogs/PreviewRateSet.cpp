/*
 * Builds the preview rate dialog by hand: a spin box limited to 1..30 frames per second that
 * starts at 30, with OK accepting and Cancel rejecting the dialog. The caller sets the starting
 * rate with SetRate, runs the dialog and reads Rate afterwards. Key presses go to
 * dialogs::HandlePlainButtonKeys first and reach QDialog's own handling only when that helper
 * declines them.
 */
#include "dialogs/PreviewRateSet.h"

#include "dialogs/DialogSupport.h"
#include "platform/shell/system.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

namespace {

// The rates the video view can preview at.
constexpr int MinRate = 1;
constexpr int MaxRate = 30;

}  // namespace

TPreviewRateDlg::TPreviewRateDlg(QWidget* Owner)
    : QDialog(Owner)
{
    setObjectName(QStringLiteral("PreviewRateDlg"));
    setWindowTitle(tr("Preview Rate  Setup"));
    setFont(shell::PMingLiUFont(16));
    resize(278, 121);

    Label1 = new QLabel(tr("預視速率:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(19, 15);
    Label1->adjustSize();

    RateSpinBox = new QSpinBox(this);
    RateSpinBox->setObjectName(QStringLiteral("RateSpinBox"));
    RateSpinBox->setGeometry(96, 12, 64, 24);
    RateSpinBox->setRange(MinRate, MaxRate);
    // Starts at the fastest rate; SetRate replaces this when the caller has a rate of its own.
    RateSpinBox->setValue(MaxRate);

    Label2 = new QLabel(tr("( 畫面/秒 )"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(166, 18);
    Label2->adjustSize();

    okButton = new QPushButton(tr("確定"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setGeometry(81, 50, 75, 25);
    CancelButton = new QPushButton(tr("取消"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(161, 50, 75, 25);

    dialogs::UsePlainButtons(this);

    setTabOrder(RateSpinBox, okButton);
    setTabOrder(okButton, CancelButton);
    RateSpinBox->setFocus();

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    shell::ShowWholeCaptions(this);
    dialogs::CentreOnScreen(this);
}

void TPreviewRateDlg::SetRate(std::uint16_t Rate)
{
    // clamp<int> widens the unsigned value before comparing, so 0 becomes 1 and 500 becomes 30.
    RateSpinBox->setValue(std::clamp<int>(Rate, MinRate, MaxRate));
}

std::uint16_t TPreviewRateDlg::Rate() const
{
    // The spin box range keeps the value within 1..30, so the narrowing cast loses nothing.
    return static_cast<std::uint16_t>(RateSpinBox->value());
}

void TPreviewRateDlg::keyPressEvent(QKeyEvent* event)
{
    if (!dialogs::HandlePlainButtonKeys(this, event))
        QDialog::keyPressEvent(event);
}
