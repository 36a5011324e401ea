#include "dialogs/CapParmsForm.h"
#include "tests/dialogs/dialog_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

using CapParmsDlgTest = DialogTest;

// The switches the dialog edits, as the view reports them.
struct Switches {
    bool prompt, background, audio, syncAV, mci, step, at2x;
    bool operator==(const Switches&) const = default;
};

Switches ViewSwitches(TVideoViewForm& v)
{
    return {v.MakeUserHitOKToCapture(), v.BackgroundCapture(), v.CaptureAudio(), v.SyncAV(),
            v.MCIControl(), v.StepMCIDevice(), v.StepCaptureAt2x()};
}

Switches BoxSwitches(const TCapParmsDlg& d)
{
    return {d.StartPromptCheckBox->isChecked(), d.BackgroundCheckBox->isChecked(), d.CapAudioCheckBox->isChecked(),
            d.SyncAVBox->isChecked(), d.MCIControlBox->isChecked(), d.MCIStepCaptureBox->isChecked(),
            d.MCISetpCapResBox->isChecked()};
}

std::vector<QWidget*> MCIControls(const TCapParmsDlg& d)
{
    return {d.MCIPanel, d.MCIStartTimeLabel, d.MCIStopTimeLabel, d.MCIStepCaptureBox, d.MCISetpCapResBox,
            d.MCIAvgFormsLabel};
}

void ExpectMCIControlsEnabled(const TCapParmsDlg& d, bool enabled)
{
    for (QWidget* w : MCIControls(d))
        EXPECT_EQ(w->isEnabled(), enabled) << w->objectName().toStdString();
}

// Opening and confirming at once gives back to the view exactly what it held, for defaults and
// for a changed set alike, and switches the time limit off.
TEST_F(CapParmsDlgTest, ConfirmingUnchangedStoresTheSameSwitches)
{
    mci::RegisterDevices(MCI_DEVTYPE_VCR, 1);
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed set" : "defaults");
        if (changed) {
            view->SetMakeUserHitOKToCapture(true);
            view->SetBackgroundCapture(false);
            view->SetSyncAV(false);
            view->SetMCIControl(true);
            view->SetStepMCIDevice(true);
        }
        const Switches held = ViewSwitches(*view);
        TCapParmsDlg dlg;
        EXPECT_EQ(BoxSwitches(dlg), held);
        EXPECT_FALSE(dlg.TimeLimitCheckBox->isChecked());

        dlg.OKButtonClick();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(ViewSwitches(*view), held);
        EXPECT_EQ(view->TimeLimit(), 0u);
        EXPECT_FALSE(view->CaptureParms.fLimitEnabled);
    }
    EXPECT_TRUE(shell.Events().empty());
}

// A checked time limit is refused with the question beep and the message, the dialog stays open
// and nothing reaches the view; clearing the box lets OK store the switches and end the limit.
TEST_F(CapParmsDlgTest, CheckedTimeLimitIsRefusedUntilCleared)
{
    view->SetTimeLimit(90);
    const bool prompt = view->MakeUserHitOKToCapture();
    TCapParmsDlg dlg;
    dlg.show();
    ASSERT_TRUE(dlg.TimeLimitCheckBox->isChecked());
    dlg.StartPromptCheckBox->setChecked(!prompt);

    dlg.OKButton->click();
    EXPECT_EQ(shell.Beeps(), std::vector<unsigned>{shell::MB_ICONQUESTION});
    EXPECT_EQ(shell.Messages(), std::vector<QString>{QStringLiteral("請輸入錄影時間長度!")});
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(view->TimeLimit(), 90u);
    EXPECT_EQ(view->MakeUserHitOKToCapture(), prompt);

    dlg.TimeLimitCheckBox->click();
    dlg.OKButton->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(view->TimeLimit(), 0u);
    EXPECT_FALSE(view->CaptureParms.fLimitEnabled);
    EXPECT_EQ(view->MakeUserHitOKToCapture(), !prompt);
    EXPECT_EQ(shell.Messages().size(), 1u);
}

TEST_F(CapParmsDlgTest, CancelStoresNothing)
{
    mci::RegisterDevices(MCI_DEVTYPE_VCR, 1);
    const Switches held = ViewSwitches(*view);
    TCapParmsDlg dlg;
    dlg.show();
    for (QCheckBox* box : {dlg.StartPromptCheckBox, dlg.BackgroundCheckBox, dlg.SyncAVBox, dlg.MCIControlBox})
        box->click();
    dlg.CancelButton->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(ViewSwitches(*view), held);
}

// Undo brings every box back to the view's values, and the MCI controls follow MCIControlBox again.
TEST_F(CapParmsDlgTest, UndoRestoresBoxesAndMCIEnabling)
{
    mci::RegisterDevices(MCI_DEVTYPE_VCR, 1);
    view->SetSyncAV(false);
    const Switches held = ViewSwitches(*view);
    ASSERT_FALSE(held.mci);
    TCapParmsDlg dlg;
    dlg.show();
    for (QCheckBox* box : {dlg.StartPromptCheckBox, dlg.BackgroundCheckBox, dlg.SyncAVBox, dlg.TimeLimitCheckBox,
                           dlg.MCIControlBox, dlg.MCIStepCaptureBox})
        box->click();
    ASSERT_NE(BoxSwitches(dlg), held);
    ExpectMCIControlsEnabled(dlg, true);

    dlg.UndoButton->click();
    EXPECT_EQ(BoxSwitches(dlg), held);
    EXPECT_FALSE(dlg.TimeLimitCheckBox->isChecked());
    ExpectMCIControlsEnabled(dlg, false);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(ViewSwitches(*view), held);
}

// MCIControlBox is usable only when a VCR or a videodisc device exists; the videodisc count is
// asked only when there is no VCR.
TEST_F(CapParmsDlgTest, MCIControlBoxNeedsAnMCIVideoSource)
{
    struct Case { std::uint32_t vcr, videodisc; bool enabled; };
    for (const Case c : {Case{0, 0, false}, Case{1, 0, true}, Case{0, 2, true}, Case{3, 1, true}}) {
        SCOPED_TRACE(testing::Message() << "vcr " << c.vcr << " videodisc " << c.videodisc);
        mci::RegisterDevices(MCI_DEVTYPE_VCR, c.vcr);
        mci::RegisterDevices(MCI_DEVTYPE_VIDEODISC, c.videodisc);
        TCapParmsDlg dlg;
        EXPECT_EQ(dlg.MCIControlBox->isEnabled(), c.enabled);
        EXPECT_FALSE(dlg.MCIControlBox->isChecked());
        ExpectMCIControlsEnabled(dlg, false);
    }
}

// The MCI panel follows MCIControlBox at once in both directions and the step boxes keep their
// checks; what OK stores depends on the chain control -> step -> double resolution.
TEST_F(CapParmsDlgTest, MCIOptionsAreStoredOnlyAlongTheirChain)
{
    struct Case { bool vcr, control, step, at2x; bool storedControl, storedStep, storedAt2x; };
    const Case cases[] = {
        {true, true, true, true, true, true, true},
        {true, true, false, true, true, false, false},     // double resolution without stepping
        {true, false, true, true, false, false, false},    // step boxes checked under a cleared control
        {false, true, true, true, false, false, false},    // no MCI source at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vcr " << c.vcr << " control " << c.control << " step " << c.step
                                        << " 2x " << c.at2x);
        mci::RegisterDevices(MCI_DEVTYPE_VCR, c.vcr ? 1 : 0);
        TCapParmsDlg dlg;
        dlg.MCIControlBox->setChecked(true);
        ExpectMCIControlsEnabled(dlg, true);
        dlg.MCIStepCaptureBox->setChecked(c.step);
        dlg.MCISetpCapResBox->setChecked(c.at2x);
        dlg.MCIControlBox->setChecked(c.control);
        ExpectMCIControlsEnabled(dlg, c.control);
        EXPECT_EQ(dlg.MCIStepCaptureBox->isChecked(), c.step);
        EXPECT_EQ(dlg.MCISetpCapResBox->isChecked(), c.at2x);

        dlg.OKButtonClick();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(view->MCIControl(), c.storedControl);
        EXPECT_EQ(view->StepMCIDevice(), c.storedStep);
        EXPECT_EQ(view->StepCaptureAt2x(), c.storedAt2x);
        // The next opening shows what was stored.
        TCapParmsDlg again;
        EXPECT_EQ(again.MCIControlBox->isChecked(), c.storedControl);
        EXPECT_EQ(again.MCIStepCaptureBox->isChecked(), c.storedStep);
        EXPECT_EQ(again.MCISetpCapResBox->isChecked(), c.storedAt2x);
    }
}

}  // namespace
