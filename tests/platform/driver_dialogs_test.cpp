// The driver dialogs of the capture window: video source (live changes, Cancel restores), video
// format (the size the window reports and streams), compression, the missing display dialog, and
// the test pattern's source controls behind them. Every dialog is answered from a timer.
#include "platform/capture/drivers/driver_dialogs.h"
#include "platform/capture/drivers/test_pattern.h"
#include "tests/platform/capture_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <array>
#include <functional>
#include <map>

namespace {

using namespace capturetest;
using testsupport::WaitUntil;
using vfw::TestPatternDriver;

using testsupport::ModalAnswer;

// The B, G, R bytes of a frame handed to the frame callback, at a top-down position.
std::array<int, 3> PixelOf(const FrameCall& call, int width, int height, int x, int y)
{
    const std::size_t stride = vfw::FrameFormat{width, height}.Stride();
    const std::size_t at = static_cast<std::size_t>(height - 1 - y) * stride + static_cast<std::size_t>(x) * 3;
    return {call.data[at], call.data[at + 1], call.data[at + 2]};
}

class DriverDialogTest : public CaptureWindowTest {
protected:
    void SetUp() override
    {
        CaptureWindowTest::SetUp();
        InstallCallbacks();
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
        Send(vfw::WM_CAP_SET_PREVIEWRATE, 15);
        ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    }

    // Waits for a preview frame after the ones seen so far whose bottom right corner (far from the
    // frame number panel) satisfies pred.
    bool NextFrameWhere(const std::function<bool(std::array<int, 3>)>& pred, int width = 320, int height = 240)
    {
        const std::size_t seen = Recorded().frames.size();
        return WaitUntil([&] {
            for (std::size_t i = seen; i < Recorded().frames.size(); ++i) {
                const FrameCall& call = Recorded().frames[i];
                if (call.data.size() == vfw::FrameFormat{width, height}.ImageBytes() &&
                    pred(PixelOf(call, width, height, width - 8, height - 8)))
                    return true;
            }
            return false;
        });
    }

    static bool Grey(std::array<int, 3> px, int level) { return px[0] == level && px[1] == level && px[2] == level; }

    vfw::BITMAPINFOHEADER VideoFormat()
    {
        vfw::BITMAPINFOHEADER header;
        EXPECT_EQ(Send(vfw::WM_CAP_GET_VIDEOFORMAT, sizeof header, reinterpret_cast<vfw::LPARAM>(&header)),
                  static_cast<vfw::LRESULT>(sizeof header));
        return header;
    }

    std::pair<unsigned, unsigned> StatusSize()
    {
        const vfw::CAPSTATUS s = Status();
        return {s.uiImageWidth, s.uiImageHeight};
    }
};

// Catches a source dialog whose changes do not reach the picture at once, or whose Cancel keeps them.
TEST_F(DriverDialogTest, SourceChangesShowLiveAndCancelPutsThemBack)
{
    bool greyWhileOpen = false;
    {
        ModalAnswer<vfw::DriverSourceDialog> answer([&](vfw::DriverSourceDialog* dialog) {
            const auto* picture = dialog->EditorNamed("畫面");
            ASSERT_NE(picture, nullptr);
            ASSERT_NE(picture->comboBox, nullptr);
            EXPECT_EQ(picture->comboBox->currentIndex(), 0) << "starts at the moving picture";
            picture->comboBox->setCurrentIndex(picture->comboBox->findText(QStringLiteral("灰色畫面")));
            greyWhileOpen = NextFrameWhere([](auto px) { return Grey(px, 0x80); });
            dialog->OKButton->click();
        });
        EXPECT_EQ(Send(vfw::WM_CAP_DLG_VIDEOSOURCE), 1);
        EXPECT_TRUE(answer.Seen());
    }
    EXPECT_TRUE(greyWhileOpen) << "the picture changed while the dialog was open";
    EXPECT_TRUE(NextFrameWhere([](auto px) { return Grey(px, 0x80); })) << "and stays after OK";

    // Brightness through the spin box moves the slider too; Cancel goes back to grey 128.
    bool brighterWhileOpen = false;
    {
        ModalAnswer<vfw::DriverSourceDialog> answer([&](vfw::DriverSourceDialog* dialog) {
            const auto* brightness = dialog->EditorNamed("亮度");
            ASSERT_NE(brightness, nullptr);
            ASSERT_NE(brightness->spinBox, nullptr);
            EXPECT_EQ(dialog->EditorNamed("畫面")->comboBox->currentText(), QStringLiteral("灰色畫面"));
            brightness->spinBox->setValue(50);
            EXPECT_EQ(brightness->slider->value(), 50);
            brighterWhileOpen = NextFrameWhere([](auto px) { return Grey(px, 0x80 + 64); });
            dialog->CancelButton->click();
        });
        EXPECT_EQ(Send(vfw::WM_CAP_DLG_VIDEOSOURCE), 1) << "Cancel is no failure";
        EXPECT_TRUE(answer.Seen());
    }
    EXPECT_TRUE(brighterWhileOpen);
    EXPECT_TRUE(NextFrameWhere([](auto px) { return Grey(px, 0x80); })) << "Cancel restored the brightness";
    // The frame number stays readable whatever the picture.
    EXPECT_TRUE(WaitUntil([&] { return ShownNumber().has_value(); }));
}

// Catches a format dialog that does not start at the current size, changes something on Cancel,
// or leaves the window streaming or reporting the old size after OK.
TEST_F(DriverDialogTest, FormatDialogSwitchesTheSizeOnOkOnly)
{
    {
        ModalAnswer<vfw::DriverFormatDialog> answer([](vfw::DriverFormatDialog* dialog) {
            EXPECT_EQ(dialog->SizeComboBox->currentText(), QStringLiteral("320 x 240"));
            EXPECT_EQ(dialog->PixelFormatComboBox->currentText(), QStringLiteral("RGB24"));
            dialog->SizeComboBox->setCurrentIndex(dialog->SizeComboBox->findText(QStringLiteral("640 x 480")));
            dialog->OKButton->click();
        });
        EXPECT_EQ(Send(vfw::WM_CAP_DLG_VIDEOFORMAT), 1);
        EXPECT_TRUE(answer.Seen());
    }
    EXPECT_EQ(StatusSize(), std::make_pair(640u, 480u));
    EXPECT_EQ(VideoFormat().biWidth, 640);
    EXPECT_EQ(VideoFormat().biHeight, 480);
    EXPECT_TRUE(Status().fLiveWindow);
    EXPECT_TRUE(NextFrameWhere([](auto) { return true; }, 640, 480)) << "the preview streams at the new size";

    {
        ModalAnswer<vfw::DriverFormatDialog> answer([](vfw::DriverFormatDialog* dialog) {
            EXPECT_EQ(dialog->SizeComboBox->currentText(), QStringLiteral("640 x 480"));
            dialog->SizeComboBox->setCurrentIndex(dialog->SizeComboBox->findText(QStringLiteral("160 x 120")));
            dialog->reject();
        });
        EXPECT_EQ(Send(vfw::WM_CAP_DLG_VIDEOFORMAT), 1) << "Cancel is no failure";
        EXPECT_TRUE(answer.Seen());
    }
    EXPECT_EQ(StatusSize(), std::make_pair(640u, 480u));
    EXPECT_EQ(VideoFormat().biWidth, 640);
}

// Catches a format message that takes sizes, depths or compressions the driver cannot deliver.
TEST_F(DriverDialogTest, SetVideoFormatTakesOfferedRgbSizesOnly)
{
    struct Case {
        const char* what;
        vfw::LONG width, height;
        vfw::WORD bits;
        vfw::DWORD compression;
        vfw::WPARAM size;
        bool accepted;
    };
    const Case cases[] = {
        {"offered size", 1280, 720, 24, vfw::BI_RGB, sizeof(vfw::BITMAPINFOHEADER), true},
        {"back to the default", 320, 240, 24, vfw::BI_RGB, sizeof(vfw::BITMAPINFOHEADER), true},
        {"size not offered", 321, 240, 24, vfw::BI_RGB, sizeof(vfw::BITMAPINFOHEADER), false},
        {"32 bits", 640, 480, 32, vfw::BI_RGB, sizeof(vfw::BITMAPINFOHEADER), false},
        {"compressed", 640, 480, 24, vfw::BI_MJPG, sizeof(vfw::BITMAPINFOHEADER), false},
        {"top-down", 640, -480, 24, vfw::BI_RGB, sizeof(vfw::BITMAPINFOHEADER), false},
        {"short record", 640, 480, 24, vfw::BI_RGB, 20, false},
        {"offered size", 160, 120, 24, vfw::BI_RGB, sizeof(vfw::BITMAPINFOHEADER), true},
    };
    std::pair<unsigned, unsigned> expected{320, 240};
    for (const Case& c : cases) {
        vfw::BITMAPINFOHEADER header;
        header.biWidth = c.width;
        header.biHeight = c.height;
        header.biBitCount = c.bits;
        header.biCompression = c.compression;
        EXPECT_EQ(Send(vfw::WM_CAP_SET_VIDEOFORMAT, c.size, reinterpret_cast<vfw::LPARAM>(&header)) != 0, c.accepted)
            << c.what;
        if (c.accepted)
            expected = {static_cast<unsigned>(c.width), static_cast<unsigned>(c.height)};
        EXPECT_EQ(StatusSize(), expected) << c.what;
    }
    EXPECT_TRUE(NextFrameWhere([](auto) { return true; }, 160, 120));
}

// Catches a size change in the middle of a recording, which would break the file.
TEST_F(DriverDialogTest, FormatChangesAreRefusedWhileRecording)
{
    testsupport::ScopedTempDir dir;
    const std::string file = dir.file("capture.avi").toStdString();
    ASSERT_NE(Send(vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(file.c_str())), 0);
    vfw::CAPTUREPARMS p;
    Send(vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p));
    p.fYield = 1;
    Send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p));
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    ASSERT_TRUE(Status().fCapturingNow);

    ModalAnswer<QDialog> anyDialog([](QDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(Send(vfw::WM_CAP_DLG_VIDEOFORMAT), 0);
    vfw::BITMAPINFOHEADER header;
    header.biWidth = 640;
    header.biHeight = 480;
    header.biBitCount = 24;
    EXPECT_EQ(Send(vfw::WM_CAP_SET_VIDEOFORMAT, sizeof header, reinterpret_cast<vfw::LPARAM>(&header)), 0);
    EXPECT_FALSE(anyDialog.Seen());
    EXPECT_EQ(StatusSize(), std::make_pair(320u, 240u));
    Send(vfw::WM_CAP_STOP);
    EXPECT_TRUE(WaitUntil([&] { return !Status().fCapturingNow; }));
}

// Catches dialogs offered where the driver says it has none: the flags of the driver list and the
// display dialog that no driver has.
TEST(DriverDialogFlags, MissingDialogsAnswerFalseWithoutShowing)
{
    struct Case {
        const char* drivers;
        bool source, format;
    };
    const Case cases[] = {
        {"testpattern:nodlgsource", false, true},
        {"testpattern:nodlgformat", true, false},
        {"testpattern:nodlgsource:nodlgformat", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drivers);
        testsupport::ScopedEnv env("VIDCAP_DRIVERS", c.drivers);
        QWidget parent;
        vfw::HWND hwnd = vfw::capCreateCaptureWindowA("capture", vfw::WS_CHILD, 0, 0, 320, 240, &parent, 1);
        ASSERT_NE(hwnd, nullptr);
        ASSERT_NE(vfw::SendMessageA(hwnd, vfw::WM_CAP_DRIVER_CONNECT, 0, 0), 0);
        vfw::CAPDRIVERCAPS caps;
        ASSERT_NE(vfw::SendMessageA(hwnd, vfw::WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<vfw::LPARAM>(&caps)), 0);
        EXPECT_EQ(caps.fHasDlgVideoSource != 0, c.source);
        EXPECT_EQ(caps.fHasDlgVideoFormat != 0, c.format);
        EXPECT_EQ(caps.fHasDlgVideoDisplay, 0);

        // Any dialog that shows is closed at once; the missing ones must not show at all.
        ModalAnswer<QDialog> anyDialog([](QDialog* dialog) { dialog->reject(); });
        if (!c.source) {
            EXPECT_EQ(vfw::SendMessageA(hwnd, vfw::WM_CAP_DLG_VIDEOSOURCE, 0, 0), 0);
        }
        if (!c.format) {
            EXPECT_EQ(vfw::SendMessageA(hwnd, vfw::WM_CAP_DLG_VIDEOFORMAT, 0, 0), 0);
        }
        EXPECT_EQ(vfw::SendMessageA(hwnd, vfw::WM_CAP_DLG_VIDEODISPLAY, 0, 0), 0);
        EXPECT_FALSE(anyDialog.Seen());
        vfw::DestroyWindow(hwnd);
    }
}

// Catches a compression dialog that does not start from the current choice or keeps a cancelled one.
TEST_F(DriverDialogTest, CompressionDialogKeepsTheConfirmedChoice)
{
    {
        ModalAnswer<vfw::VideoCompressionDialog> answer([](vfw::VideoCompressionDialog* dialog) {
            EXPECT_TRUE(dialog->NoneRadioButton->isChecked());
            EXPECT_EQ(dialog->QualitySpinBox->value(), 85);
            EXPECT_FALSE(dialog->QualitySpinBox->isEnabled());
            dialog->MjpegRadioButton->setChecked(true);
            EXPECT_TRUE(dialog->QualitySpinBox->isEnabled());
            dialog->QualitySlider->setValue(70);
            dialog->OKButton->click();
        });
        EXPECT_EQ(Send(vfw::WM_CAP_DLG_VIDEOCOMPRESSION), 1);
        EXPECT_TRUE(answer.Seen());
    }
    {
        ModalAnswer<vfw::VideoCompressionDialog> answer([](vfw::VideoCompressionDialog* dialog) {
            EXPECT_TRUE(dialog->MjpegRadioButton->isChecked());
            EXPECT_EQ(dialog->QualitySpinBox->value(), 70);
            dialog->NoneRadioButton->setChecked(true);
            dialog->CancelButton->click();
        });
        EXPECT_EQ(Send(vfw::WM_CAP_DLG_VIDEOCOMPRESSION), 1) << "Cancel is no failure";
    }
    ModalAnswer<vfw::VideoCompressionDialog> answer([](vfw::VideoCompressionDialog* dialog) {
        EXPECT_TRUE(dialog->MjpegRadioButton->isChecked()) << "Cancel kept Motion JPEG";
        dialog->reject();
    });
    EXPECT_EQ(Send(vfw::WM_CAP_DLG_VIDEOCOMPRESSION), 1);
    EXPECT_TRUE(answer.Seen());
}

// Catches editors of the wrong kind, values the driver refused counted as applied, and a Cancel
// that does not hand the starting values back (a camera's controls come in all three kinds).
TEST(DriverSourceDialogControls, EveryKindIsEditedAndCancelHandsBackTheStartValues)
{
    vfw::DriverControl gain{7, "Gain", vfw::DriverControl::Kind::Integer, 0, 255, 5, 32, 40, {}};
    vfw::DriverControl mirror{8, "Mirror", vfw::DriverControl::Kind::Boolean, 0, 1, 1, 0, 1, {}};
    vfw::DriverControl input{9, "Input", vfw::DriverControl::Kind::Menu, 0, 1, 1, 0, 0, {"Camera", "Composite"}};
    std::map<std::uint32_t, int> driver{{7, 40}, {8, 1}, {9, 0}};
    const auto setter = [&](std::uint32_t id, int value) {
        if (id == 7 && value == 13)
            return false;  // a value this driver refuses
        driver[id] = value;
        return true;
    };
    vfw::DriverSourceDialog dialog({gain, mirror, input}, setter, nullptr);
    ASSERT_EQ(dialog.Editors().size(), 3u);
    const auto& g = dialog.Editors()[0];
    const auto& m = dialog.Editors()[1];
    const auto& i = dialog.Editors()[2];
    ASSERT_TRUE(g.slider && g.spinBox && !g.checkBox && !g.comboBox);
    ASSERT_TRUE(m.checkBox && !m.slider && !m.comboBox);
    ASSERT_TRUE(i.comboBox && !i.slider && !i.checkBox);
    EXPECT_EQ(g.slider->value(), 40);
    EXPECT_EQ(g.spinBox->maximum(), 255);
    EXPECT_EQ(g.slider->singleStep(), 5);
    EXPECT_TRUE(m.checkBox->isChecked());
    EXPECT_EQ(i.comboBox->currentText(), QStringLiteral("Camera"));
    EXPECT_TRUE(dialog.AllApplied());

    g.slider->setValue(100);
    m.checkBox->setChecked(false);
    i.comboBox->setCurrentIndex(1);
    EXPECT_EQ(driver, (std::map<std::uint32_t, int>{{7, 100}, {8, 0}, {9, 1}})) << "applied at once";
    EXPECT_EQ(g.spinBox->value(), 100);
    g.spinBox->setValue(13);
    EXPECT_EQ(driver[7], 100);
    EXPECT_FALSE(dialog.AllApplied()) << "the driver refused 13";

    dialog.reject();
    EXPECT_EQ(driver, (std::map<std::uint32_t, int>{{7, 40}, {8, 1}, {9, 0}}));
}

// Catches a format dialog that mixes the sizes or rates of one pixel format into another, or
// hands back a mode or interval other than the one shown (a camera offers several of each).
TEST(DriverFormatDialogModes, SizesAndRatesFollowThePixelFormat)
{
    using std::chrono::microseconds;
    const std::vector<vfw::DriverMode> modes = {
        {"YUYV", {640, 480}, {microseconds(33333), microseconds(66667)}},
        {"YUYV", {1280, 720}, {microseconds(100000)}},
        {"MJPG", {1280, 720}, {microseconds(33333), microseconds(40000)}},
        {"MJPG", {1920, 1080}, {}},
    };
    vfw::DriverFormatDialog dialog(modes, "YUYV", {640, 480}, microseconds(66667), nullptr);
    auto texts = [](QComboBox* box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    };
    EXPECT_EQ(texts(dialog.PixelFormatComboBox), QStringList({"YUYV", "MJPG"}));
    EXPECT_EQ(texts(dialog.SizeComboBox), QStringList({"640 x 480", "1280 x 720"}));
    EXPECT_EQ(texts(dialog.RateComboBox), QStringList({"預設", "30 張/秒", "15 張/秒"}));
    EXPECT_EQ(dialog.ChosenInterval(), microseconds(66667)) << "starts at the interval in use";

    dialog.PixelFormatComboBox->setCurrentIndex(1);
    EXPECT_EQ(texts(dialog.SizeComboBox), QStringList({"1280 x 720", "1920 x 1080"}));
    EXPECT_EQ(texts(dialog.RateComboBox), QStringList({"預設", "30 張/秒", "25 張/秒"}));
    EXPECT_EQ(dialog.ChosenInterval(), microseconds(0)) << "15 per second is not offered here";
    dialog.RateComboBox->setCurrentIndex(2);
    EXPECT_EQ(dialog.ChosenMode(), modes[2]);
    EXPECT_EQ(dialog.ChosenInterval(), microseconds(40000));

    dialog.SizeComboBox->setCurrentIndex(1);
    EXPECT_EQ(dialog.ChosenMode(), modes[3]);
    EXPECT_FALSE(dialog.RateComboBox->isEnabled()) << "any rate: only the driver's own to choose";
    EXPECT_EQ(dialog.ChosenInterval(), microseconds(0));
    EXPECT_EQ(vfw::RateText(microseconds(33367)), QStringLiteral("29.97"));
}

// Catches wrong table maths: each case is one pixel through one adjustment (B, G, R).
TEST(TestPatternColours, AdjustmentsMoveThePixelsAsExpected)
{
    struct Case {
        vfw::PictureAdjustment adjustment;
        std::array<int, 3> in, out;
    };
    const Case cases[] = {
        {{0, 0, 0}, {10, 200, 77}, {10, 200, 77}},
        {{100, 0, 0}, {0, 128, 255}, {128, 255, 255}},
        {{-100, 0, 0}, {0, 128, 255}, {0, 0, 127}},
        {{0, -100, 0}, {0, 77, 255}, {128, 128, 128}},
        {{0, 100, 0}, {100, 128, 200}, {72, 128, 255}},
        {{0, 0, -100}, {0, 0, 255}, {76, 76, 76}},     // red loses its colour, keeps its luma
        {{0, 0, 100}, {100, 100, 100}, {100, 100, 100}},  // grey has no colour to gain
        {{0, 0, 50}, {100, 150, 200}, {70, 145, 220}},
        {{20, 0, -100}, {0, 0, 255}, {102, 102, 102}},  // saturation first, then brightness
    };
    for (const Case& c : cases) {
        const vfw::ColourTables tables(c.adjustment);
        std::uint8_t px[3] = {static_cast<std::uint8_t>(c.in[0]), static_cast<std::uint8_t>(c.in[1]),
                              static_cast<std::uint8_t>(c.in[2])};
        tables.Apply(px, 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(px[i], c.out[static_cast<std::size_t>(i)], 1)
                << "brightness " << c.adjustment.brightness << " contrast " << c.adjustment.contrast << " saturation "
                << c.adjustment.saturation << " channel " << i;
    }
}

// Catches controls that accept values out of range, and a panel that an adjustment makes unreadable.
TEST(TestPatternControls, ControlsKeepTheirRangesAndTheFrameNumberStaysReadable)
{
    TestPatternDriver driver{TestPatternDriver::Options{}};
    const std::vector<vfw::DriverControl> controls = driver.Controls();
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[0].kind, vfw::DriverControl::Kind::Menu);
    EXPECT_EQ(controls[0].menuItems.size(), 3u);
    for (const vfw::DriverControl& c : controls)
        EXPECT_EQ(c.value, c.defaultValue) << c.name;

    EXPECT_FALSE(driver.SetControl(TestPatternDriver::kPictureControl, 3));
    EXPECT_FALSE(driver.SetControl(TestPatternDriver::kBrightnessControl, 101));
    EXPECT_FALSE(driver.SetControl(TestPatternDriver::kSaturationControl, -101));
    EXPECT_FALSE(driver.SetControl(99, 0));
    EXPECT_TRUE(driver.SetControl(TestPatternDriver::kPictureControl, 1));
    EXPECT_TRUE(driver.SetControl(TestPatternDriver::kContrastControl, -100));
    EXPECT_EQ(driver.Controls()[0].value, 1);
    EXPECT_EQ(driver.Controls()[2].value, -100);
    EXPECT_EQ(driver.Controls()[1].value, 0);

    // Contrast -100 turns the whole picture grey; the panel with the number is drawn after.
    const vfw::FrameFormat format{640, 480};
    const vfw::ColourTables flat({0, -100, 0});
    for (auto picture : {vfw::PatternPicture::Moving, vfw::PatternPicture::ColourBars, vfw::PatternPicture::Grey}) {
        auto frame = vfw::FramePool::Create()->Acquire(format);
        vfw::TestPatternRenderer(format, picture).Render(*frame, 4321, 0, &flat);
        EXPECT_EQ(vfw::DecodeFrameNumber(*frame), 4321u) << static_cast<int>(picture);
        const std::uint8_t* corner = frame->TopDownRow(470) + 630 * 3;
        EXPECT_EQ(corner[0], 128);
        EXPECT_EQ(corner[2], 128);
    }
}

}  // namespace
