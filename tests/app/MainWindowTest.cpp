// The main window: start-up, driver choice, display mode, the companion windows, the
// right-button menu and the capture notification handlers.
#include "tests/app/app_fixture.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace {

using apptest::MainWindowTest;
using shell::ShellEvent;

class NoDriverTest : public MainWindowTest {
protected:
    NoDriverTest() : MainWindowTest("none") {}
};

class NoOverlayTest : public MainWindowTest {
protected:
    NoOverlayTest() : MainWindowTest("testpattern:nooverlay") {}
};

// Catches a start that connects a driver by itself, greys the menus with the connection state,
// or forgets to show and wire the companion windows.
TEST_F(NoDriverTest, StartsIdleWithEmptyListAndMenusEnabled)
{
    EXPECT_EQ(Form->DriverIndexComboBox->count(), 0);
    EXPECT_FALSE(Form->RECGroupBox->isEnabled());
    EXPECT_TRUE(Form->StopREC->isChecked());
    EXPECT_FALSE(Form->StartREC->isChecked());
    for (QMenu* Menu : {Form->ParmsMenuItem, Form->EditMenu, Form->SetupMenuItem, Form->ViewMenuItem})
        EXPECT_TRUE(Menu->menuAction()->isEnabled()) << Menu->title().toStdString();
    EXPECT_TRUE(Form->PreviewMode->isEnabled());
    EXPECT_FALSE(Form->OverlayMode->isEnabled());
    ASSERT_NE(VideoViewForm, nullptr);
    ASSERT_NE(VideoStatusForm, nullptr);
    EXPECT_TRUE(VideoViewForm->isVisible());
    EXPECT_TRUE(VideoStatusForm->isVisible());
    EXPECT_TRUE(Form->LiveWinMenu->isChecked());
    EXPECT_TRUE(Form->StatusWinMenu->isChecked());
    EXPECT_FALSE(VideoViewForm->Connected());
    EXPECT_TRUE(Shell.Events().empty());
}

// Catches a start that selects the first entry (and so would connect on the next change).
TEST_F(MainWindowTest, ListsTheDriversWithNoneSelected)
{
    QStringList Drivers;
    ListCaptureDrivers(Drivers);
    ASSERT_EQ(Drivers.size(), 1);
    ASSERT_EQ(Form->DriverIndexComboBox->count(), 1);
    EXPECT_EQ(Form->DriverIndexComboBox->itemText(0), Drivers[0]);
    EXPECT_EQ(Form->DriverIndexComboBoxItemIndex(), -1);
    EXPECT_FALSE(VideoViewForm->Connected());
}

// Catches a pick that does not connect, does not start the preview, or leaves the recording
// buttons disabled; and the status window not being fed by the view.
TEST_F(MainWindowTest, PickingTheTestPatternConnectsAndPreviews)
{
    PickDriver(0);

    EXPECT_TRUE(VideoViewForm->Connected());
    EXPECT_TRUE(VideoViewForm->Preview());
    EXPECT_TRUE(Form->RECGroupBox->isEnabled());
    EXPECT_FALSE(Form->PreviewMode->isEnabled());
    EXPECT_TRUE(Form->OverlayMode->isEnabled());
    EXPECT_EQ(VideoStatusForm->DisplayModeBox->text(), "Preview");
    EXPECT_EQ(VideoStatusForm->ImageSizeBox->text(), "320X240");
    EXPECT_TRUE(Shell.Events().empty());
}

// Catches a typed text being taken as the entry it happens to show, and a disconnect that
// leaves the recording buttons enabled.
TEST_F(MainWindowTest, EditingTheDriverTextDisconnectsWithTheViewsMessageAndABeep)
{
    PickDriver(0);
    ASSERT_TRUE(VideoViewForm->Connected());

    EraseDriverText();

    EXPECT_FALSE(VideoViewForm->Connected());
    EXPECT_EQ(VideoViewForm->DriverIndex, -1);
    EXPECT_FALSE(Form->RECGroupBox->isEnabled());
    ASSERT_EQ(Shell.Events().size(), 2u);
    EXPECT_EQ(Shell.Events()[0].kind, ShellEvent::Message);
    EXPECT_EQ(Shell.Events()[0].text, "未選取 視訊擷取驅動器索引!");
    EXPECT_EQ(Shell.Events()[1].kind, ShellEvent::Beep);
    EXPECT_EQ(Shell.Events()[1].beepType, shell::MB_OK);
}

// Catches a reconnection on every pick (the capture window would be made anew) and a pick that
// leaves the display in overlay.
TEST_F(MainWindowTest, PickingTheConnectedDriverAgainKeepsTheConnectionAndPreviews)
{
    PickDriver(0);
    const vfw::HWND Window = VideoViewForm->CapWnd;
    Form->OverlayMode->trigger();
    ASSERT_TRUE(VideoViewForm->Overlay());

    PickDriver(0);

    EXPECT_EQ(VideoViewForm->CapWnd, Window);
    EXPECT_TRUE(VideoViewForm->Preview());
    EXPECT_FALSE(Form->PreviewMode->isEnabled());
    EXPECT_TRUE(Form->OverlayMode->isEnabled());
}

// Catches mode items that do not swap, or swap in the wrong direction.
TEST_F(MainWindowTest, DisplayModeItemsGreyTheActiveMode)
{
    PickDriver(0);

    Form->OverlayMode->trigger();
    EXPECT_TRUE(VideoViewForm->Overlay());
    EXPECT_TRUE(Form->PreviewMode->isEnabled());
    EXPECT_FALSE(Form->OverlayMode->isEnabled());

    Form->PreviewMode->trigger();
    EXPECT_TRUE(VideoViewForm->Preview());
    EXPECT_FALSE(Form->PreviewMode->isEnabled());
    EXPECT_TRUE(Form->OverlayMode->isEnabled());
    EXPECT_TRUE(Shell.Events().empty());
}

// Catches an overlay request passed on to a driver without overlay, and items that swap anyway.
TEST_F(NoOverlayTest, OverlayWithoutSupportBeepsAndSaysSo)
{
    PickDriver(0);
    Shell.Clear();

    EXPECT_FALSE(Form->ChangeDisplayMode(true));
    Form->OverlayMode->trigger();

    ASSERT_EQ(Shell.Messages().size(), 2u);
    EXPECT_EQ(Shell.Messages()[0], "不支援 Overlay 模式!");
    EXPECT_EQ(Shell.Beeps(), (std::vector<unsigned>{shell::MB_OK, shell::MB_OK}));
    EXPECT_TRUE(VideoViewForm->Preview());
    EXPECT_FALSE(Form->PreviewMode->isEnabled());
    EXPECT_TRUE(Form->OverlayMode->isEnabled());
}

// Catches a display switch attempted without a driver (it must beep and change nothing).
TEST_F(MainWindowTest, DisplaySwitchWithoutDriverBeeps)
{
    Form->PreviewMode->trigger();
    EXPECT_EQ(Shell.Beeps(), std::vector<unsigned>{shell::MB_OK});
    EXPECT_TRUE(Form->PreviewMode->isEnabled());
    EXPECT_FALSE(Form->OverlayMode->isEnabled());
    EXPECT_FALSE(VideoViewForm->Connected());
}

// Catches a close box whose hide does not clear the View menu's mark, and a menu item that
// toggles twice (Qt's own toggle plus the handler's) and so never shows the window again.
TEST_F(MainWindowTest, CompanionWindowsHideFromTheirCloseBoxAndShowFromTheViewMenu)
{
    struct Case {
        const char* name;
        QWidget* window;
        TMenuItem* item;
    };
    for (const Case c : {Case{"view", VideoViewForm, Form->LiveWinMenu}, Case{"status", VideoStatusForm, Form->StatusWinMenu}}) {
        SCOPED_TRACE(c.name);
        c.window->close();
        EXPECT_FALSE(c.window->isVisible());
        EXPECT_FALSE(c.item->isChecked());

        c.item->trigger();
        EXPECT_TRUE(c.window->isVisible());
        EXPECT_TRUE(c.item->isChecked());

        c.item->trigger();
        EXPECT_FALSE(c.window->isVisible());
        EXPECT_FALSE(c.item->isChecked());
    }
    // Both windows still exist and keep working while hidden.
    VideoStatusForm->AddStatusLine("1:x");
    EXPECT_EQ(VideoStatusForm->StatusListBox->count(), 1);
}

QStringList Captions(const QMenu* Menu)
{
    QStringList Result;
    for (const QAction* Action : Menu->actions())
        Result << Action->text();
    return Result;
}

// Catches a popup shown without a driver or for the left button.
TEST_F(MainWindowTest, NoPopupWithoutDriverOrForOtherButtons)
{
    Form->VideoViewMouseDown(VideoViewForm, Qt::RightButton, Qt::NoModifier, 10, 10);
    EXPECT_TRUE(Form->PopupMenu1->actions().isEmpty());
    EXPECT_FALSE(Form->PopupMenu1->isVisible());

    PickDriver(0);
    Form->VideoViewMouseDown(VideoViewForm, Qt::LeftButton, Qt::NoModifier, 10, 10);
    EXPECT_TRUE(Form->PopupMenu1->actions().isEmpty());
    EXPECT_FALSE(Form->PopupMenu1->isVisible());
}

// Catches a popup that lacks the sub-menu, copies stale enabled states, grows on every press,
// or whose items do not run the main menu's commands.
TEST_F(MainWindowTest, RightButtonPopsUpACopyOfTheSetupMenu)
{
    PickDriver(0);
    VideoViewForm->OnMouseDown(VideoViewForm, Qt::RightButton, Qt::NoModifier, 20, 30);
    VideoViewForm->OnMouseDown(VideoViewForm, Qt::RightButton, Qt::NoModifier, 20, 30);

    QMenu* Popup = Form->PopupMenu1;
    EXPECT_TRUE(Popup->isVisible());
    EXPECT_EQ(Captions(Popup), QStringList({"顯示模式", "預覽速率", "視訊壓縮", "外部顯示裝置", "視訊來源", "視訊格式",
                                            "音訊格式", "錄影參數", "錄影暫存檔"}));
    QMenu* Modes = Popup->actions().at(0)->menu();
    ASSERT_NE(Modes, nullptr);
    EXPECT_EQ(Captions(Modes), QStringList({"Preview", "Overlay"}));
    EXPECT_FALSE(Modes->actions().at(0)->isEnabled());
    EXPECT_TRUE(Modes->actions().at(1)->isEnabled());

    Modes->actions().at(1)->trigger();  // "Overlay" in the copy
    Popup->close();

    EXPECT_TRUE(VideoViewForm->Overlay());
    EXPECT_FALSE(Form->OverlayMode->isEnabled());
    EXPECT_TRUE(Form->PreviewMode->isEnabled());

    // The next press copies the states as they are now.
    Form->BuildPopupMenu();
    Modes = Form->PopupMenu1->actions().at(0)->menu();
    EXPECT_TRUE(Modes->actions().at(0)->isEnabled());
    EXPECT_FALSE(Modes->actions().at(1)->isEnabled());
}

// Catches a copy that takes over more than caption, handler and enabled state.
TEST(CloneMenuItems, CopiesCaptionHandlerAndEnabledStateOnly)
{
    QMenu Source;
    auto* Plain = new TMenuItem("Plain", &Source);
    int Clicks = 0;
    Plain->OnClick = [&Clicks](QObject*) { ++Clicks; };
    Plain->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    Plain->setCheckable(true);
    Plain->setChecked(true);
    Plain->setToolTip("hint");
    Source.addAction(Plain);
    QMenu* Sub = Source.addMenu("Sub");
    auto* Inner = new TMenuItem("Inner", Sub);
    Inner->setEnabled(false);
    Sub->addAction(Inner);
    Sub->menuAction()->setEnabled(false);

    QMenu Dest;
    CloneMenuItems(&Dest, &Source);

    ASSERT_EQ(Dest.actions().size(), 2);
    QAction* Copy = Dest.actions().at(0);
    EXPECT_EQ(Copy->text(), "Plain");
    EXPECT_TRUE(Copy->shortcut().isEmpty());
    EXPECT_FALSE(Copy->isChecked());
    EXPECT_NE(Copy->toolTip(), "hint");
    Copy->trigger();
    EXPECT_EQ(Clicks, 1);

    QAction* SubCopy = Dest.actions().at(1);
    EXPECT_EQ(SubCopy->text(), "Sub");
    EXPECT_FALSE(SubCopy->isEnabled());
    ASSERT_NE(SubCopy->menu(), nullptr);
    ASSERT_EQ(SubCopy->menu()->actions().size(), 1);
    EXPECT_EQ(SubCopy->menu()->actions().at(0)->text(), "Inner");
    EXPECT_FALSE(SubCopy->menu()->actions().at(0)->isEnabled());
}

// Catches lines without the identifier, with blanks, with the driver's own text, or for ID 0.
TEST_F(MainWindowTest, NotificationsAddNumberedLinesAndSkipIdentifierZero)
{
    PickDriver(0);
    VideoStatusForm->StatusListBox->clear();

    Form->VideoViewCapStatus(VideoViewForm, 300, "driver's own words");
    Form->VideoViewCapError(VideoViewForm, 414, "driver's own words");
    Form->VideoViewCapStatus(VideoViewForm, 0, "nothing");
    Form->VideoViewCapError(VideoViewForm, 0, "nothing");
    Form->VideoViewCapError(VideoViewForm, -2, "negative");

    QStringList Lines;
    for (int i = 0; i < VideoStatusForm->StatusListBox->count(); ++i)
        Lines << VideoStatusForm->StatusListBox->itemText(i);
    EXPECT_EQ(Lines, QStringList({"300:訊息:開始擷取", "414:無法寫入檔案", "-2:"}));
    EXPECT_TRUE(Shell.Events().empty()) << "outside a recording nothing but the lines happens";
}

// Catches a handler that skips the status refresh before its line (the status window would
// show an old snapshot).
TEST_F(MainWindowTest, NotificationRefreshesTheStatusWindow)
{
    PickDriver(0);
    VideoStatusForm->ShowStatus(CapStatusValues{});
    ASSERT_EQ(VideoStatusForm->ImageSizeBox->text(), "0X0");

    Form->VideoViewCapStatus(VideoViewForm, 0, QString());

    EXPECT_EQ(VideoStatusForm->ImageSizeBox->text(), "320X240");
}

// Catches a frame handler that reads the format for frames without data, and one that is not
// handed to the view at start-up.
TEST_F(MainWindowTest, FrameHandlerReloadsTheVideoFormatForFramesWithData)
{
    VideoViewForm->SetDriverIndex(0);
    VideoViewForm->SetConnected(true);  // connected, no preview: no frames arrive by themselves
    ASSERT_EQ(VideoViewForm->VideoFormatInfo(), nullptr);

    vfw::VIDEOHDR Empty;
    Form->VideoViewCapFrame(VideoViewForm, &Empty);
    EXPECT_EQ(VideoViewForm->VideoFormatInfo(), nullptr);

    std::uint8_t Byte = 0;
    vfw::VIDEOHDR WithData;
    WithData.lpData = &Byte;
    WithData.dwBufferLength = 1;
    Form->VideoViewCapFrame(VideoViewForm, &WithData);
    ASSERT_NE(VideoViewForm->VideoFormatInfo(), nullptr);
    EXPECT_EQ(VideoViewForm->VideoFormatInfo()->bmiHeader.biWidth, 320);
    EXPECT_FALSE(Form->FFrameBusy);
}

TEST_F(MainWindowTest, PreviewFramesReachTheFrameHandler)
{
    PickDriver(0);
    EXPECT_TRUE(testsupport::WaitUntil([] { return VideoViewForm->VideoFormatInfo() != nullptr; }));
}

// Catches a close that leaves the companion windows behind, frees them in the wrong order, or
// leaves dangling globals.
TEST_F(MainWindowTest, ClosingFreesTheViewAndTheStatusWindowAndTheCaptureFile)
{
    PickDriver(0);
    const QString CapFile = VideoViewForm->CapFileName;
    ASSERT_TRUE(QFile::exists(CapFile));

    EXPECT_TRUE(Form->close());

    EXPECT_EQ(VideoViewForm, nullptr);
    EXPECT_EQ(VideoStatusForm, nullptr);
    EXPECT_FALSE(QFile::exists(CapFile)) << "disconnecting deletes the preallocated capture file";
}

}  // namespace
