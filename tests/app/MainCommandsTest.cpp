// The main window's driver information, display settings and still-frame commands.
#include "tests/app/app_fixture.h"
#include "tests/platform/capture_test_support.h"

#include "audio/AudioFormatSet.h"
#include "dialogs/PreviewRateSet.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

using apptest::MainWindowTest;
using apptest::ModalAnswer;
using shell::ModalResult;
using shell::ShellEvent;

class NoOverlayCommandsTest : public MainWindowTest {
protected:
    NoOverlayCommandsTest() : MainWindowTest("testpattern:nooverlay") {}
};

QByteArray ReadAll(const QString& Name)
{
    QFile File(Name);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Catches a command that goes on without a driver, or is silent where it must beep.
TEST_F(MainWindowTest, CommandsThatNeedADriverBeepWithoutOne)
{
    struct Case {
        TMenuItem* item;
        const char* message;  // null: the beep only
    };
    const Case Cases[] = {
        {Form->DriverNameMenuItem, "影像捕捉視窗尚未與影音擷取驅動器連接,無法取得名稱及版本!"},
        {Form->DriverCapsMenuItem, "影像捕捉視窗尚未建立"},
        {Form->PreviewRateMenu, nullptr},
        {Form->CompressionMenu, nullptr},
        {Form->DisplayMenu, nullptr},
        {Form->VideoSourceMenu, nullptr},
        {Form->FormatMenu, nullptr},
        {Form->CopyMenu, nullptr},
        {Form->SaveDIBMenu, nullptr},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.item->text().toStdString());
        Shell.Clear();
        c.item->trigger();
        ASSERT_FALSE(Shell.Events().empty());
        EXPECT_EQ(Shell.Events()[0].kind, ShellEvent::Beep);
        EXPECT_EQ(Shell.Events()[0].beepType, shell::MB_OK);
        if (c.message) {
            ASSERT_EQ(Shell.Events().size(), 2u);
            EXPECT_EQ(Shell.Events()[1].kind, ShellEvent::Message);
            EXPECT_EQ(Shell.Events()[1].text, c.message);
        } else {
            EXPECT_EQ(Shell.Events().size(), 1u);
        }
    }
    EXPECT_FALSE(VideoViewForm->Connected()) << "no command connects by itself";
    EXPECT_TRUE(Form->CopyMenu->isEnabled());
}

TEST_F(MainWindowTest, DriverNameNamesTheConnectedDriver)
{
    PickDriver(0);
    Form->DriverNameMenuItem->trigger();
    EXPECT_EQ(Shell.Messages(),
              std::vector<QString>{"目前連接的影音擷取驅動器:" + Form->DriverIndexComboBox->itemText(0)});
    EXPECT_TRUE(Shell.Beeps().empty());
}

// Catches lines out of order, a wrong separator, a break at the end, and flags printed as numbers.
TEST(DriverCapsReport, OneLinePerFlagInOrder)
{
    DriverCapsFlags Caps;
    Caps.DriverIndex = 3;
    Caps.HasOverlay = true;
    Caps.HasDlgVideoFormat = true;
    Caps.DriverSuppliesPalettes = true;
    EXPECT_EQ(DriverCapsReportText(Caps), "Capture Driver Caps\n\r"
                                          "影像擷取驅動器索引=3\n\r"
                                          "提供 overlay 模式=TRUE\n\r"
                                          "提供 視訊來源對話框=FALSE\n\r"
                                          "提供 視訊格式對話框=TRUE\n\r"
                                          "提供 外部輸出對話框=FALSE\n\r"
                                          "影像擷取驅動器捕捉已初始化=FALSE\n\r"
                                          "影像擷取驅動器支援建立調色板=TRUE");
}

// Catches a report that does not read the connected driver's own capabilities.
TEST_F(MainWindowTest, DriverCapsReportsTheConnectedDriver)
{
    PickDriver(0);
    Form->DriverCapsMenuItem->trigger();
    ASSERT_EQ(Shell.Messages().size(), 1u);
    EXPECT_TRUE(Shell.Messages()[0].startsWith("Capture Driver Caps\n\r影像擷取驅動器索引=0\n\r提供 overlay 模式=TRUE\n\r"));
}

TEST_F(NoOverlayCommandsTest, DriverCapsShowsAMissingOverlay)
{
    PickDriver(0);
    Form->DriverCapsMenuItem->trigger();
    ASSERT_EQ(Shell.Messages().size(), 1u);
    EXPECT_TRUE(Shell.Messages()[0].contains("\n\r提供 overlay 模式=FALSE\n\r"));
}

class NoDriverDialogsTest : public MainWindowTest {
protected:
    NoDriverDialogsTest() : MainWindowTest("testpattern:nodlgsource:nodlgformat") {}
};

// Catches a dialog command that opens a dialog the driver does not have, or says nothing.
TEST_F(NoDriverDialogsTest, DialogsTheDriverLacksShowTheirNotSupportedText)
{
    PickDriver(0);
    const std::pair<TMenuItem*, QString> Cases[] = {
        {Form->VideoSourceMenu, "影像擷取驅動 不支援 視訊來源對話框 !"},
        {Form->FormatMenu, "影像擷取驅動 不支援 視訊格式對話框 !"},
        {Form->DisplayMenu, "影像擷取驅動 不支援 外部顯示裝置對話框 !"},
    };
    for (const auto& [Item, Text] : Cases) {
        Shell.Clear();
        ModalAnswer<QDialog> AnyDialog([](QDialog* Dlg) { Dlg->reject(); });
        Item->trigger();
        EXPECT_FALSE(AnyDialog.Seen()) << Text.toStdString();
        EXPECT_EQ(Shell.Messages(), std::vector<QString>{Text});
    }
}

// Catches a Cancel in a driver dialog reported to the user as an error.
TEST_F(MainWindowTest, CancellingADriverDialogIsNoError)
{
    PickDriver(0);
    for (TMenuItem* Item : {Form->VideoSourceMenu, Form->FormatMenu, Form->CompressionMenu}) {
        SCOPED_TRACE(Item->text().toStdString());
        Shell.Clear();
        ModalAnswer<QDialog> Cancel([](QDialog* Dlg) { Dlg->reject(); });
        Item->trigger();
        EXPECT_TRUE(Cancel.Seen());
        EXPECT_TRUE(Shell.Events().empty());
    }
}

// Catches a rate dialog that starts from a wrong rate, a rate changed on Cancel, and a change
// that leaves the display in overlay.
TEST_F(MainWindowTest, PreviewRateTakesTheChosenRateAndReturnsToPreview)
{
    PickDriver(0);
    Form->OverlayMode->trigger();
    {
        ModalAnswer<TPreviewRateDlg> Cancel([](TPreviewRateDlg* Dlg) {
            Dlg->RateSpinBox->setValue(5);
            Dlg->CancelButton->click();
        });
        Form->PreviewRateMenu->trigger();
        EXPECT_TRUE(Cancel.Seen());
        EXPECT_EQ(VideoViewForm->PreviewRate, 30);
        EXPECT_TRUE(VideoViewForm->Overlay());
    }
    int Shown = 0;
    ModalAnswer<TPreviewRateDlg> Confirm([&Shown](TPreviewRateDlg* Dlg) {
        Shown = Dlg->Rate();
        Dlg->RateSpinBox->setValue(15);
        Dlg->okButton->click();
    });
    Form->PreviewRateMenu->trigger();
    EXPECT_EQ(Shown, 30);
    EXPECT_EQ(VideoViewForm->PreviewRate, 15);
    EXPECT_TRUE(VideoViewForm->Preview());
    EXPECT_FALSE(Form->PreviewMode->isEnabled());
}

// Catches a box that sets the view without a driver (a later connection must not take it
// over), and a box that does not switch back to preview while connected.
TEST_F(MainWindowTest, ScaleAndProportionalBoxesActOnlyWithADriver)
{
    struct Case {
        QCheckBox* box;
        bool TVideoViewForm::*setting;
    };
    for (const Case c : {Case{Form->ScaleCheckBox, &TVideoViewForm::Scale},
                         Case{Form->PropCheckBox, &TVideoViewForm::Proportional}}) {
        SCOPED_TRACE(c.box->text().toStdString());
        if (VideoViewForm->Connected())
            EraseDriverText();
        Shell.Clear();

        c.box->click();
        EXPECT_TRUE(c.box->isChecked());
        EXPECT_FALSE(VideoViewForm->*c.setting);
        EXPECT_TRUE(Shell.Events().empty());

        PickDriver(0);
        EXPECT_FALSE(VideoViewForm->*c.setting);
        Form->OverlayMode->trigger();
        ASSERT_TRUE(VideoViewForm->Overlay());

        c.box->click();  // unchecks
        c.box->click();  // checks again, now with a driver
        EXPECT_TRUE(VideoViewForm->*c.setting);
        EXPECT_TRUE(VideoViewForm->Preview());
        EXPECT_FALSE(Form->PreviewMode->isEnabled());
    }
}

// Catches a copy that reports a failure it did not have, or leaves its item disabled.
TEST_F(MainWindowTest, CopyPutsTheFrameOnTheClipboardSilently)
{
    PickDriver(0);
    ASSERT_TRUE(testsupport::WaitUntil([] { return VideoViewForm->VideoFormatInfo() != nullptr; }));
    Form->CopyMenu->trigger();
    EXPECT_TRUE(Shell.Events().empty());
    EXPECT_TRUE(Form->CopyMenu->isEnabled());
}

// Catches the driver box swallowing Ctrl+C for its own text: right after a pick it has the focus,
// and the menu's copy must still put the picture on the clipboard.
TEST_F(MainWindowTest, CtrlCCopiesThePictureWhileTheDriverBoxHasTheFocus)
{
    PickDriver(0);
    ASSERT_TRUE(testsupport::WaitUntil([] { return VideoViewForm->VideoFormatInfo() != nullptr; }));
    QApplication::clipboard()->clear();
    Form->activateWindow();
    QApplication::setActiveWindow(Form.get());
    Form->DriverIndexComboBox->setFocus();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return QApplication::focusWidget() != nullptr; }));
    QWidget* Focused = QApplication::focusWidget();
    ASSERT_TRUE(Focused == Form->DriverIndexComboBox || Focused == Form->DriverIndexComboBox->lineEdit());
    Form->DriverIndexComboBox->lineEdit()->selectAll();

    QTest::keyClick(Focused, Qt::Key_C, Qt::ControlModifier);
    const QImage Copied = QApplication::clipboard()->image();
    EXPECT_FALSE(Copied.isNull());
    EXPECT_EQ(Copied.size(), QSize(int(VideoViewForm->ImageWidth()), int(VideoViewForm->ImageHeight())));
    EXPECT_TRUE(Shell.Events().empty());
}

// Catches a failure whose reason reaches nobody: the status window's line keeps the program's
// text, and the reason (which file, what the system said) is its tooltip and goes to standard
// error.
TEST_F(MainWindowTest, FailedStillFrameSaysWhyBesideTheFixedTexts)
{
    PickDriver(0);
    ASSERT_TRUE(testsupport::WaitUntil([] { return VideoViewForm->VideoFormatInfo() != nullptr; }));
    testsupport::CapturedFailures Failures;
    QFile Plain(Temp.file("plain"));
    ASSERT_TRUE(Plain.open(QIODevice::WriteOnly));
    Plain.close();
    const QString Still = Temp.file("plain/still.bmp");  // a folder that is a file

    Shell.AnswerFileDialogs({Still});
    Form->SaveDIBMenu->trigger();
    ASSERT_EQ(Shell.Messages(), std::vector<QString>{QStringLiteral("儲存BMP圖形檔失敗!")});
    QComboBox* Lines = VideoStatusForm->StatusListBox;
    ASSERT_GT(Lines->count(), 0);
    EXPECT_TRUE(Lines->currentText().startsWith(QString::number(vfw::IDS_CAP_ERRORDIBSAVE) + ":"));
    const QString Reason = Lines->itemData(Lines->currentIndex(), Qt::ToolTipRole).toString();
    EXPECT_TRUE(Reason.contains(Still)) << Reason.toStdString();
    EXPECT_TRUE(Reason.contains("Not a directory")) << Reason.toStdString();
    EXPECT_EQ(Lines->toolTip(), Reason);
    EXPECT_EQ(Failures.Matching({Still, "Not a directory"}).size(), 1) << Failures.Lines().join('\n').toStdString();
}

// Catches a save dialog that does not start from the view's name, an overwrite without asking,
// a "No" that still grabs and writes, and a refused name that writes to the name the view
// still holds.
TEST_F(MainWindowTest, SaveBitmapAsksBeforeOverwritingAndKeepsTheAcceptedName)
{
    PickDriver(0);
    ASSERT_TRUE(testsupport::WaitUntil([] { return VideoViewForm->VideoFormatInfo() != nullptr; }));
    const QString Still = Temp.file("still.bmp");

    Shell.AnswerFileDialogs({Still});
    Form->SaveDIBMenu->trigger();
    ASSERT_EQ(Shell.Events().size(), 1u);
    EXPECT_EQ(Shell.Events()[0].kind, ShellEvent::SaveDialog);
    EXPECT_EQ(Shell.Events()[0].text, "Capture.BMP");
    EXPECT_EQ(Shell.Events()[0].options.title, "儲存 BMP 圖形檔");
    const QByteArray First = ReadAll(Still);
    ASSERT_TRUE(First.startsWith("BM"));
    EXPECT_EQ(VideoViewForm->DIBFileName, Still);

    // The pattern moves on, so a new grab writes other bytes.
    ASSERT_TRUE(capturetest::WaitForNewerFrames(VideoViewForm->CapWnd));
    Shell.Clear();
    Shell.AnswerFileDialogs({Still});
    Shell.AnswerQuestions({ModalResult::No});
    Form->SaveDIBMenu->trigger();
    ASSERT_EQ(Shell.Events().size(), 2u);
    EXPECT_EQ(Shell.Events()[0].text, Still) << "the dialog offers the name last accepted";
    EXPECT_EQ(Shell.Events()[1].kind, ShellEvent::Question);
    EXPECT_EQ(Shell.Events()[1].text, Still + " 這個檔案以存在是否覆蓋?");
    EXPECT_EQ(Shell.Events()[1].dlgType, shell::MsgDlgType::Confirmation);
    EXPECT_EQ(ReadAll(Still), First);

    Shell.Clear();
    Shell.AnswerFileDialogs({Temp.file("still.png")});
    Form->SaveDIBMenu->trigger();
    ASSERT_EQ(Shell.Messages().size(), 1u) << "the view says why it refuses the name";
    EXPECT_FALSE(QFile::exists(Temp.file("still.png")));
    EXPECT_EQ(VideoViewForm->DIBFileName, Still);
    EXPECT_EQ(ReadAll(Still), First) << "nothing is written over a file nobody was asked about";

    Shell.Clear();
    Shell.AnswerFileDialogs({Still});
    Shell.AnswerQuestions({ModalResult::Yes});
    Form->SaveDIBMenu->trigger();
    EXPECT_TRUE(Shell.Messages().empty());
    const QByteArray Second = ReadAll(Still);
    EXPECT_TRUE(Second.startsWith("BM"));
    EXPECT_NE(Second, First);
}

// Catches an audio format command that wants a driver: the format is chosen before connecting.
TEST_F(MainWindowTest, AudioFormatOpensItsDialogWithoutADriver)
{
    ModalAnswer<TAudioFormatDlg> Close([](TAudioFormatDlg* Dlg) { Dlg->CancelButton->click(); });
    Form->AudioForamtMenu->trigger();
    EXPECT_TRUE(Close.Seen());
    EXPECT_TRUE(Shell.Events().empty());
    EXPECT_FALSE(VideoViewForm->Connected());
}

}  // namespace
