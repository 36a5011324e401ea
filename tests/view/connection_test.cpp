// Driver list, driver choice, connecting and its failures, capabilities and the status snapshot.
#include "tests/view/view_fixture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <optional>

namespace {

// Each failure text is tied to its cause by the cases below: no driver index chosen, capture
// window creation failing, and a driver that refuses the connection. The overlay text is checked
// in the overlay refusal test.
const QString NoDriverText = QStringLiteral("未選取 視訊擷取驅動器索引!");
const QString NoWindowText = QStringLiteral("無法建立 視訊擷取視窗!");
const QString NoConnectText = QStringLiteral("影像擷取視窗無法與視訊擷取驅動器連接!");
const QString NoOverlayText = QStringLiteral("影像擷取驅動器不支援 overlay 模式");

// Makes the view's capture window creation fail while it lives.
class WindowCreationFails {
public:
    explicit WindowCreationFails(TVideoViewForm& view) : view_(view), make_(view.CreateCapWindow)
    {
        view.CreateCapWindow = [](const char*, vfw::DWORD, int, int, int, int, QWidget*, int) -> vfw::HWND {
            return nullptr;
        };
    }
    // Kept in a std::optional in the failure test, so the maker is restored at the end of each
    // loop pass, before the next case can emplace another.
    ~WindowCreationFails() { view_.CreateCapWindow = make_; }

private:
    TVideoViewForm& view_;
    const TVideoViewForm::TCapWindowMaker make_;
};

}  // namespace

// The second case shows the cap, with twelve entries giving ten items. The third shows the stop:
// the entry without a description ends the list after one item. The leftover starting item must
// not survive, so the list is cleared before filling.
TEST(ListCaptureDrivers, StopsAtTheFirstGapAndHoldsAtMostTen)
{
    const std::pair<const char*, qsizetype> cases[] = {
        {"testpattern", 1},
        {"testpattern*12", 10},
        {"testpattern,testpattern:nodescription,testpattern", 1},
        {"none", 0},
    };
    for (const auto& [drivers, count] : cases) {
        testsupport::ScopedEnv env("VIDCAP_DRIVERS", drivers);
        QStringList items{QStringLiteral("left over")};
        ListCaptureDrivers(items);
        ASSERT_EQ(items.size(), count) << drivers;
        for (const QString& item : items) {
            // name, one blank, version: neither part empty
            const qsizetype blank = item.lastIndexOf(QLatin1Char(' '));
            EXPECT_GT(blank, 0) << item.toStdString();
            EXPECT_LT(blank, item.size() - 1) << item.toStdString();
        }
    }
}

TEST_F(ViewTest, ChoosingADriverReadsItsDescriptionOrLeavesNone)
{
    testsupport::ScopedEnv env("VIDCAP_DRIVERS", "testpattern,testpattern:nodescription");
    QStringList items;
    ListCaptureDrivers(items);
    ASSERT_EQ(items.size(), 1);

    view->SetDriverIndex(0);
    EXPECT_EQ(view->DriverIndex, 0);
    EXPECT_EQ(view->DriverDescription, items[0]);

    // Only entry 0 is listed, so index 1 (no description), 7 (past the end) and -5 are all
    // unreadable. Choosing 0 first makes each unreadable choice a change away from a valid driver.
    for (int unreadable : {1, 7, -5}) {
        view->SetDriverIndex(0);
        view->SetDriverIndex(unreadable);
        EXPECT_EQ(view->DriverIndex, -1) << unreadable;
        EXPECT_TRUE(view->DriverDescription.isEmpty()) << unreadable;
        EXPECT_FALSE(view->Connected());
    }
    EXPECT_TRUE(shell.Messages().empty());
}

TEST_F(ViewTest, ConnectFailuresShowTheirTextAndNotifyTheStatus)
{
    struct Case {
        const char* drivers;
        int index;
        bool windowFails;
        QString text;
    };
    const Case cases[] = {
        {"testpattern", -1, false, NoDriverText},
        {"testpattern", 0, true, NoWindowText},
        {"testpattern:noconnect", 0, false, NoConnectText},
    };
    for (const auto& c : cases) {
        testsupport::ScopedEnv env("VIDCAP_DRIVERS", c.drivers);
        std::optional<WindowCreationFails> fails;
        if (c.windowFails)
            fails.emplace(*view);
        // The index is set before the counters are cleared, so only what Connect itself shows and
        // notifies is counted. Each failure must give exactly one message and one status
        // notification.
        view->SetDriverIndex(c.index);
        shell.Clear();
        statusUpdates = 0;

        EXPECT_FALSE(view->Connect()) << c.drivers;
        EXPECT_FALSE(view->Connected());
        EXPECT_EQ(view->CapWnd, nullptr);
        EXPECT_EQ(shell.Messages(), std::vector<QString>{c.text});
        EXPECT_EQ(statusUpdates, 1) << c.drivers;
        view->SetDriverIndex(-1);
    }
    // A driver that refuses the connection leaves no capture window behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view->findChildren<QWidget*>().isEmpty());
}

TEST_F(ViewTest, ConnectingSetsUpTheWindowWithoutStartingThePreview)
{
    ConnectDriver();
    EXPECT_NE(view->CapWnd, nullptr);
    EXPECT_TRUE(shell.Messages().empty());
    EXPECT_GE(statusUpdates, 1);
    EXPECT_EQ(view->ImageWidth(), 320);
    EXPECT_EQ(view->ImageHeight(), 240);
    EXPECT_FALSE(view->Preview());
    EXPECT_FALSE(view->Overlay());
    EXPECT_FALSE(view->CapturingNow());

    // Connecting again, or asking to be connected, changes nothing.
    const vfw::HWND window = view->CapWnd;
    statusUpdates = 0;
    EXPECT_TRUE(view->Connect());
    view->SetConnected(true);
    EXPECT_EQ(view->CapWnd, window);
    EXPECT_EQ(statusUpdates, 0);

    view->SetConnected(false);
    EXPECT_FALSE(view->Connected());
    EXPECT_EQ(view->CapWnd, nullptr);
}

TEST_F(ViewTest, ReChoosingTheCurrentDriverDoesNothing)
{
    ConnectDriver();
    const vfw::HWND window = view->CapWnd;
    statusUpdates = 0;
    view->SetDriverIndex(0);
    EXPECT_EQ(view->CapWnd, window);
    EXPECT_EQ(statusUpdates, 0);

    // Disconnected, the capabilities read once stay: re-choosing does not forget them.
    view->Disconnect();
    // Capabilities are loaded once while disconnected. Re-choosing the same index and asking a
    // capability then cause no connection, which shows as zero status updates.
    ASSERT_TRUE(view->LoadDriverCaps());
    statusUpdates = 0;
    view->SetDriverIndex(0);
    view->HasDlgVideoSource();
    EXPECT_EQ(statusUpdates, 0);
    EXPECT_FALSE(view->Connected());
}

TEST_F(ViewTest, ChoosingAnotherDriverDisconnectsAndForgetsItsCapabilities)
{
    testsupport::ScopedEnv env("VIDCAP_DRIVERS", "testpattern*2");
    ConnectDriver(0);
    ASSERT_TRUE(view->LoadDriverCaps());
    view->SetDriverIndex(1);
    EXPECT_FALSE(view->Connected());
    EXPECT_EQ(view->DriverIndex, 1);
    // The next question has to connect again to read the new driver's capabilities.
    statusUpdates = 0;
    EXPECT_TRUE(view->LoadDriverCaps());
    EXPECT_GE(statusUpdates, 1);
    EXPECT_FALSE(view->Connected());
}

TEST_F(ViewTest, CapabilityAskedWhileDisconnectedConnectsReadsAndDisconnectsOnce)
{
    testsupport::ScopedEnv env("VIDCAP_DRIVERS", "testpattern:nooverlay");
    // With no driver chosen the answer is false without any connection attempt, so there are no
    // status updates.
    EXPECT_FALSE(view->HasOverlay());  // no driver chosen: nothing to ask
    EXPECT_EQ(statusUpdates, 0);

    view->SetDriverIndex(0);
    EXPECT_FALSE(view->HasOverlay());
    EXPECT_GE(statusUpdates, 1);  // it connected to ask
    EXPECT_FALSE(view->Connected());
    EXPECT_FALSE(view->CapFileAllocated);
    EXPECT_FALSE(QFile::exists(view->CapFileName));  // the file allocated on the way is gone again

    statusUpdates = 0;
    EXPECT_FALSE(view->HasOverlay());
    EXPECT_TRUE(view->LoadDriverCaps());
    EXPECT_EQ(statusUpdates, 0);  // answered from the capabilities read before
    EXPECT_FALSE(view->Connected());
    EXPECT_TRUE(shell.Messages().empty());
}

TEST_F(ViewTest, OverlayIsRefusedByADriverWithoutIt)
{
    testsupport::ScopedEnv env("VIDCAP_DRIVERS", "testpattern:nooverlay");
    ConnectDriver();
    view->SetPreview(true);
    ASSERT_TRUE(view->Preview());
    // A refused overlay shows one message, keeps the running preview and sends no status
    // notification.
    statusUpdates = 0;
    view->SetOverlay(true);
    EXPECT_EQ(shell.Messages(), std::vector<QString>{NoOverlayText});
    EXPECT_FALSE(view->Overlay());
    EXPECT_TRUE(view->Preview());
    EXPECT_EQ(statusUpdates, 0);
}

TEST_F(ViewTest, StatusGettersReadZeroWithoutSnapshotAndModesNeedAConnection)
{
    // Without a driver UpdateStatus fails but still notifies once. Every getter below then reads
    // the zeroed snapshot.
    EXPECT_FALSE(view->UpdateStatus(true));
    EXPECT_EQ(statusUpdates, 1);  // notified even without a driver
    EXPECT_EQ(view->ImageWidth(), 0);
    EXPECT_EQ(view->ImageHeight(), 0);
    EXPECT_FALSE(view->StatusScale());
    EXPECT_EQ(view->ScrollPos().x, 0);
    EXPECT_EQ(view->ScrollPos().y, 0);
    EXPECT_FALSE(view->AudioHardware());
    EXPECT_FALSE(view->CapFileExists());
    EXPECT_EQ(view->CurrentVideoFrame(), 0u);
    EXPECT_EQ(view->CurrentVideoFramesDropped(), 0u);
    EXPECT_EQ(view->CurrentWaveSamples(), 0u);
    EXPECT_EQ(view->CurrentTimeElapsedMS(), 0u);
    EXPECT_FALSE(view->CapturingNow());
    EXPECT_EQ(view->ReturnCode(), 0u);
    EXPECT_EQ(view->NumVideoAllocated(), 0u);
    EXPECT_EQ(view->NumAudioAllocated(), 0u);
    EXPECT_FALSE(view->Preview());
    EXPECT_FALSE(view->Overlay());

    ConnectDriver();
    view->SetPreview(true);
    EXPECT_TRUE(view->Preview());
    // After Disconnect the width from the last snapshot is still returned. Preview and Overlay
    // read false because they also require a live connection, and a fresh UpdateStatus fails.
    view->Disconnect();
    // The last snapshot stays, but it no longer speaks for a live picture.
    EXPECT_EQ(view->ImageWidth(), 320);
    EXPECT_FALSE(view->Preview());
    EXPECT_FALSE(view->Overlay());
    EXPECT_FALSE(view->UpdateStatus(false));
}

TEST_F(ViewTest, PreviewConnectsWhenNeededAndOverlayReplacesIt)
{
    // Asking for preview with only a driver index set makes the connection on the way.
    view->SetDriverIndex(0);
    view->SetPreview(true);
    EXPECT_TRUE(view->Connected());
    EXPECT_TRUE(view->Preview());

    ASSERT_TRUE(view->HasOverlay());  // the test pattern offers overlay unless told not to
    // Overlay and preview are exclusive: switching overlay on turns preview off.
    view->SetOverlay(true);
    EXPECT_TRUE(view->Overlay());
    EXPECT_FALSE(view->Preview());  // the window shows one mode at a time
    view->SetOverlay(false);
    EXPECT_FALSE(view->Overlay());
    // Turning the preview off leaves the driver connected and shows no message.
    view->SetPreview(false);
    EXPECT_FALSE(view->Preview());
    EXPECT_TRUE(view->Connected());
    EXPECT_TRUE(shell.Messages().empty());
}
