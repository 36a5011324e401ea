#include "dialogs/ManualCap.h"
#include "tests/dialogs/dialog_fixture.h"

#include <QLabel>
#include <QToolButton>
#include <functional>
#include <string_view>

namespace {

class CapSignFrameDlgTest : public DialogTest {
protected:
    // Connects the built-in test pattern driver and counts the view's status refreshes, which
    // every single-frame operation on a connection ends with.
    void ConnectCountingStatus()
    {
        view->SetDriverIndex(0);
        ASSERT_TRUE(view->Connect());
        view->OnStatusUpdate = [this](QObject*) { ++statusUpdates; };
    }
    int statusUpdates = 0;
};

const QString NotOpenedText = QStringLiteral("無法開啟 單一畫面擷取 ?");

// Without a driver single-frame capture cannot open: every click says so and the count stays
// empty; closing still asks the view to close single-frame capture.
TEST_F(CapSignFrameDlgTest, FailedOpeningExplainsEveryClickAndStillCloses)
{
    auto dlg = std::make_unique<TCapSignFrameDlg>();
    EXPECT_FALSE(dlg->SingleFrameOpened);
    dlg->CapButton->click();
    dlg->CapButton->click();
    EXPECT_EQ(shell.Messages(), (std::vector<QString>{NotOpenedText, NotOpenedText}));
    EXPECT_TRUE(shell.Beeps().empty());
    EXPECT_EQ(dlg->FramesBOX->text(), QStringLiteral("畫面數:"));
    EXPECT_EQ(dlg->FrameCount, 0);

    // The close is only visible on a connection: connect behind the dialog's back.
    ConnectCountingStatus();
    dlg->show();
    dlg->close();
    EXPECT_EQ(statusUpdates, 1);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    dlg.reset();
    EXPECT_EQ(statusUpdates, 1);
}

// However the dialog ends - close box, reject, accept, or freed while open - single-frame
// capture is closed exactly once.
TEST_F(CapSignFrameDlgTest, EveryEndingClosesSingleFrameCaptureOnce)
{
    ConnectCountingStatus();
    const std::pair<const char*, std::function<void(TCapSignFrameDlg&)>> endings[] = {
        {"close", [](TCapSignFrameDlg& d) { d.close(); }},
        {"reject", [](TCapSignFrameDlg& d) { d.reject(); }},
        {"accept", [](TCapSignFrameDlg& d) { d.accept(); }},
        {"freed", [](TCapSignFrameDlg&) {}},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        auto dlg = std::make_unique<TCapSignFrameDlg>();
        dlg->show();
        statusUpdates = 0;
        end(*dlg);
        EXPECT_EQ(statusUpdates, std::string_view(name) == "freed" ? 0 : 1);
        dlg.reset();
        EXPECT_EQ(statusUpdates, 1);
    }
}

// The count reads "畫面數:" until the first capture, then the number; every opening starts at 0.
TEST_F(CapSignFrameDlgTest, SuccessfulCapturesAreCounted)
{
    ConnectCountingStatus();
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        TCapSignFrameDlg dlg;
        ASSERT_TRUE(dlg.SingleFrameOpened);
        EXPECT_EQ(dlg.FrameCount, 0);
        EXPECT_EQ(dlg.FramesBOX->text(), QStringLiteral("畫面數:"));
        for (int i = 0; i < 3; ++i)
            dlg.CapButton->click();
        EXPECT_EQ(dlg.FrameCount, 3);
        EXPECT_EQ(dlg.FramesBOX->text(), QStringLiteral("畫面數:3"));
        dlg.close();
    }
    EXPECT_TRUE(shell.Messages().empty());
}

}  // namespace
