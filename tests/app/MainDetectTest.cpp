// The change detector's buttons on the main window: loading the reference and comparing.
#include "tests/app/app_fixture.h"

#include "platform/capture/drivers/driver_dialogs.h"
#include "tests/platform/capture_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QComboBox>
#include <QPushButton>

namespace {

using apptest::MainWindowTest;
using shell::ShellEvent;

QStringList Texts(std::initializer_list<QLabel*> Labels)
{
    QStringList Result;
    for (QLabel* Label : Labels)
        Result << Label->text();
    return Result;
}

// Catches a comparison without a driver, which would report an old table as the live picture.
TEST_F(MainWindowTest, CompareWithoutDriverBeepsAndLeavesTheLabels)
{
    Form->Button2->click();
    EXPECT_EQ(Shell.Beeps(), std::vector<unsigned>{shell::MB_OK});
    EXPECT_EQ(Form->Label1->text(), "Label1");
    EXPECT_EQ(Form->Label8->text(), "Label8");
}

// Catches labels filled in the wrong order, a live table that is never filled, and a
// comparison that leaves its temporary bitmap behind or changes the user's still-frame name.
TEST_F(MainWindowTest, CompareFillsTheLabelsFromTheLiveFrame)
{
    PickDriver(0);
    const QStringList Before = QDir(Temp.path()).entryList(QDir::Files);

    Form->Button2->click();

    EXPECT_TRUE(Shell.Events().empty());
    const TChangeReport Report = Form->Detector.Compare();
    EXPECT_EQ(Texts({Form->Label1, Form->Label2, Form->Label3, Form->Label4}),
              QStringList(Report.ValueTexts.begin(), Report.ValueTexts.end()));
    EXPECT_EQ(Texts({Form->Label5, Form->Label6, Form->Label7, Form->Label8}),
              QStringList(Report.VerdictTexts.begin(), Report.VerdictTexts.end()));
    EXPECT_TRUE(Form->Label1->text().startsWith("左上差異值:"));
    EXPECT_TRUE(Form->Label8->text().startsWith("右下"));

    bool AnyColour = false;
    for (int x = 0; x < 320 && !AnyColour; x += 7)
        for (int y = 0; y < 240 && !AnyColour; y += 7)
            AnyColour = Form->Detector.LivePixels()[x][y] != TPixelRGB{};
    EXPECT_TRUE(AnyColour) << "the test pattern is not black";
    EXPECT_EQ(VideoViewForm->DIBFileName, "Capture.BMP");
    EXPECT_EQ(QDir(Temp.path()).entryList(QDir::Files), Before);
}

// Catches a load that does not show or sample the picture, samples beyond it, changes anything
// on Cancel, or loses the shown picture and the table on a broken file.
TEST_F(MainWindowTest, ReferenceLoadShowsAndSamplesThePicture)
{
    QImage Picture(320, 240, QImage::Format_RGB32);
    Picture.fill(QColor(10, 20, 30));
    Picture.setPixel(319, 239, qRgb(200, 100, 50));
    const QString Good = Temp.file("ref.bmp");
    ASSERT_TRUE(Picture.save(Good, "BMP"));
    const QString Broken = Temp.file("broken.bmp");
    {
        QFile File(Broken);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("not a bitmap");
    }

    Shell.AnswerFileDialogs({Good});
    Form->Button1->click();
    ASSERT_FALSE(Form->Image1->pixmap().isNull());
    EXPECT_EQ(Form->Image1->pixmap().size(), QSize(320, 240));
    const TPixelTable& Reference = Form->Detector.ReferencePixels();
    EXPECT_EQ(Reference[0][0], (TPixelRGB{10, 20, 30}));
    EXPECT_EQ(Reference[319][239], (TPixelRGB{200, 100, 50}));
    EXPECT_EQ(Reference[320][0], TPixelRGB{}) << "column 320 lies outside a 320-pixel picture";
    EXPECT_EQ(Reference[0][240], TPixelRGB{});

    Shell.AnswerFileDialogs({std::nullopt});
    Form->Button1->click();
    EXPECT_EQ(Form->Detector.ReferencePixels()[0][0], (TPixelRGB{10, 20, 30}));
    EXPECT_EQ(Form->Image1->pixmap().size(), QSize(320, 240));

    Shell.Clear();
    Shell.AnswerFileDialogs({Broken});
    Form->Button1->click();
    ASSERT_EQ(Shell.Errors().size(), 1u);
    EXPECT_FALSE(Shell.Errors()[0].isEmpty());
    EXPECT_EQ(Form->Image1->pixmap().size(), QSize(320, 240));
    EXPECT_EQ(Form->Detector.ReferencePixels()[319][239], (TPixelRGB{200, 100, 50}));
    ASSERT_NE(Form->ReferenceBitmap, nullptr);
    EXPECT_TRUE(Form->ReferenceBitmap->isNull()) << "the failed load leaves a new, empty bitmap";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the hourglass is taken back";
}

// Picks a picture of the test pattern in the video source dialog, as the user does.
void ChoosePicture(TForm1& Form, const QString& Picture)
{
    apptest::ModalAnswer<vfw::DriverSourceDialog> Answer([&Picture](vfw::DriverSourceDialog* Dlg) {
        const vfw::DriverSourceDialog::Editor* Editor = Dlg->EditorNamed("畫面");
        ASSERT_NE(Editor, nullptr);
        ASSERT_NE(Editor->comboBox, nullptr);
        const int Index = Editor->comboBox->findText(Picture);
        ASSERT_GE(Index, 0) << Picture.toStdString();
        Editor->comboBox->setCurrentIndex(Index);
        Dlg->OKButton->click();
    });
    Form.VideoSourceMenu->trigger();
    ASSERT_TRUE(Answer.Seen());
}

// Waits until frames of the picture chosen last reach the view: until it shows a frame numbered
// a few after the one it showed when the picture changed (frames already under way then may
// still show the old picture).
void WaitForFramesOfTheNewPicture()
{
    const auto Shown = [] { return capturetest::DecodeImage(VideoViewForm->CapWnd->grab().toImage()); };
    std::optional<std::uint32_t> Then;
    testsupport::WaitUntil([&] { return (Then = Shown()).has_value(); });
    ASSERT_TRUE(Then.has_value()) << "the view shows no frame of the test pattern";
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        const std::optional<std::uint32_t> Now = Shown();
        return Now && *Now >= *Then + 4;
    }));
}

// Catches a detector that compares the wrong pixels with the live picture: a reference saved
// from the live picture itself must match it, and a different picture from the driver must show
// as a change in every corner.
TEST_F(MainWindowTest, AReferenceSavedFromTheLivePictureMatchesUntilThePictureChanges)
{
    PickDriver(0);
    ChoosePicture(*Form, "彩色條紋");
    WaitForFramesOfTheNewPicture();

    const QString Reference = Temp.file("reference.bmp");
    Shell.AnswerFileDialogs({Reference});
    Form->SaveDIBMenu->trigger();
    ASSERT_TRUE(QFile::exists(Reference));
    Shell.AnswerFileDialogs({Reference});
    Form->Button1->click();
    ASSERT_TRUE(Shell.Errors().empty());

    Form->Button2->click();
    const TChangeReport Report = Form->Detector.Compare();
    for (int Block = 0; Block < ChangeBlockCount; ++Block)
        EXPECT_LE(Report.Values[Block], ChangeThreshold) << "block " << Block;
    for (QLabel* Verdict : {Form->Label5, Form->Label6, Form->Label7, Form->Label8})
        EXPECT_TRUE(Verdict->text().trimmed().endsWith("沒有改變")) << Verdict->text().toStdString();

    ChoosePicture(*Form, "灰色畫面");
    WaitForFramesOfTheNewPicture();
    Form->Button2->click();
    for (QLabel* Verdict : {Form->Label5, Form->Label6, Form->Label7, Form->Label8})
    {
        const QString Text = Verdict->text().trimmed();
        EXPECT_TRUE(Text.endsWith("有改變") && !Text.endsWith("沒有改變")) << Text.toStdString();
    }
}

}  // namespace
