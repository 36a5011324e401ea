#include "dialogs/PreviewRateSet.h"
#include "tests/dialogs/dialog_fixture.h"

#include <QPushButton>
#include <QSpinBox>

namespace {

using PreviewRateDlgTest = DialogTest;

// The rate handed in is shown and given back, brought into 1..30 frames per second.
TEST_F(PreviewRateDlgTest, RateRoundTripsWithinOneToThirty)
{
    struct Case { std::uint16_t given, shown; };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{15, 15}, Case{30, 30}, Case{31, 30}, Case{65535, 30}}) {
        SCOPED_TRACE(c.given);
        TPreviewRateDlg dlg;
        dlg.SetRate(c.given);
        EXPECT_EQ(dlg.RateSpinBox->value(), c.shown);
        EXPECT_EQ(dlg.Rate(), c.shown);
    }
}

// The rate the user enters is what Rate gives back, still within 1..30.
TEST_F(PreviewRateDlgTest, EnteredRateIsReturned)
{
    TPreviewRateDlg dlg;
    dlg.SetRate(30);
    for (const auto& [typed, rate] : {std::pair{7, 7}, std::pair{45, 30}, std::pair{-3, 1}}) {
        dlg.RateSpinBox->setValue(typed);
        EXPECT_EQ(dlg.Rate(), rate) << typed;
    }
}

// The dialog leaves the view alone: cancelling after a change keeps the view's rate and mode.
TEST_F(PreviewRateDlgTest, CancelLeavesTheViewAsItWas)
{
    view->SetPreviewRate(12);
    const bool preview = view->Preview();
    TPreviewRateDlg dlg;
    dlg.SetRate(view->PreviewRate);
    dlg.show();
    dlg.RateSpinBox->setValue(25);
    dlg.CancelButton->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(view->PreviewRate, 12);
    EXPECT_EQ(view->Preview(), preview);
}

}  // namespace
