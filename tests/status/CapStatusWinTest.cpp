// The capture status window: what it shows for a snapshot, its message list and its hiding.
#include "status/CapStatusWin.h"

#include "tests/common/test_support.h"

#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <limits>

namespace {

QStringList Items(const QComboBox* Box)
{
    QStringList Result;
    for (int i = 0; i < Box->count(); ++i)
        Result << Box->itemText(i);
    return Result;
}

QStringList Lines(int First, int Last)
{
    QStringList Result;
    for (int i = First; i <= Last; ++i)
        Result << QStringLiteral("%1:line").arg(i);
    return Result;
}

// Catches a list that grows without limit, drops the newest line instead of the oldest, or
// leaves an old line on show after the oldest one is removed.
TEST(CapStatusWin, MessageListKeepsTheNewestTwentyLinesAndShowsTheLast)
{
    struct Case {
        int added;
        int first;
    };
    for (const Case c : {Case{1, 1}, Case{20, 1}, Case{21, 2}, Case{25, 6}}) {
        TVideoStatusForm Form;
        for (int i = 1; i <= c.added; ++i)
            Form.AddStatusLine(QStringLiteral("%1:line").arg(i));
        EXPECT_EQ(Items(Form.StatusListBox), Lines(c.first, c.added)) << c.added << " lines added";
        EXPECT_EQ(Form.StatusListBox->currentText(), QStringLiteral("%1:line").arg(c.added));
        EXPECT_EQ(Form.StatusListBox->currentIndex(), Form.StatusListBox->count() - 1);
    }
}

// Catches counters printed as signed numbers (-1 for 4294967295), sizes that lose their top
// bit, a scroll position printed unsigned, and hours wrapped at two digits.
TEST(CapStatusWin, ValueBoxesPrintTheFullRangeOfEachField)
{
    TVideoStatusForm Form;
    CapStatusValues Values;
    Values.ImageWidth = 65535;
    Values.ImageHeight = 32768;
    Values.ScrollPos.x = -3;
    Values.ScrollPos.y = 2147483647;
    Values.CurrentVideoFrame = std::numeric_limits<std::uint32_t>::max();
    Values.CurrentVideoFramesDropped = 2147483648u;
    Values.CurrentWaveSamples = 4000000000u;
    Values.CurrentTimeElapsedMS = 360000000u;
    Values.NumVideoAllocated = 4294967294u;
    Values.NumAudioAllocated = 3000000000u;
    Form.ShowStatus(Values);

    EXPECT_EQ(Form.ImageSizeBox->text(), "65535X32768");
    EXPECT_EQ(Form.ImgScrollBox->text(), "-3,2147483647");
    EXPECT_EQ(Form.FrameNumBox->text(), "4294967295");
    EXPECT_EQ(Form.FrameDropNumBox->text(), "2147483648");
    EXPECT_EQ(Form.WaveSamplesBox->text(), "4000000000");
    EXPECT_EQ(Form.CapTimeBox->text(), "100:00:00  000");
    EXPECT_EQ(Form.VideoMemBox->text(), "4294967294");
    EXPECT_EQ(Form.AudioMemBox->text(), "3000000000");

    Values.CurrentTimeElapsedMS = 59999;
    Form.ShowStatus(Values);
    EXPECT_EQ(Form.CapTimeBox->text(), "00:00:59  999");
}

// Catches a wrong order of the mode tests (both on must read "Preview") and a missing "Still".
TEST(CapStatusWin, DisplayModeNamesTheActiveMode)
{
    struct Case {
        bool preview;
        bool overlay;
        const char* shown;
    };
    for (const Case c : {Case{true, false, "Preview"}, Case{false, true, "Overlay"}, Case{true, true, "Preview"},
                         Case{false, false, "Still"}}) {
        CapStatusValues Values;
        Values.Preview = c.preview;
        Values.Overlay = c.overlay;
        EXPECT_EQ(CapStatusToTexts(Values).DisplayMode, c.shown) << c.preview << c.overlay;
    }
}

// Catches lamps wired to the wrong flag, and lamps that stay lit once a flag clears again.
TEST(CapStatusWin, EachLampFollowsItsOwnFlag)
{
    TVideoStatusForm Form;
    QLabel* Lamps[] = {Form.ImageScaleLab, Form.AudioHardwareLab, Form.CapFileExistsLab, Form.CapingLab};
    bool CapStatusValues::*Flags[] = {&CapStatusValues::Scale, &CapStatusValues::AudioHardware,
                                      &CapStatusValues::CapFileExists, &CapStatusValues::CapturingNow};
    for (QLabel* Lamp : Lamps)
        EXPECT_FALSE(Lamp->isEnabled()) << Lamp->text().toStdString() << " starts dark";

    for (int lit = 0; lit < 4; ++lit) {
        CapStatusValues Values;
        Values.*Flags[lit] = true;
        Form.ShowStatus(Values);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Lamps[i]->isEnabled(), i == lit) << "flag " << lit << ", lamp " << i;
    }
    Form.ShowStatus(CapStatusValues{});
    for (QLabel* Lamp : Lamps)
        EXPECT_FALSE(Lamp->isEnabled());
}

// Catches an update that asks the capture driver itself or fails without a snapshot: a view that
// never connected must read as all zeros.
TEST(CapStatusWin, ViewWithoutSnapshotShowsZeros)
{
    testsupport::ScopedTempDir Temp;
    TVideoViewForm View;
    TVideoStatusForm Form;
    Form.ShowStatus([] {
        CapStatusValues v;
        v.Preview = true;
        v.CurrentVideoFrame = 7;
        v.CapturingNow = true;
        return v;
    }());
    Form.ViewStatusUpdate(&View);

    EXPECT_EQ(Form.ImageSizeBox->text(), "0X0");
    EXPECT_EQ(Form.DisplayModeBox->text(), "Still");
    EXPECT_EQ(Form.ImgScrollBox->text(), "0,0");
    for (QLabel* Box : {Form.FrameNumBox, Form.FrameDropNumBox, Form.WaveSamplesBox, Form.VideoMemBox, Form.AudioMemBox})
        EXPECT_EQ(Box->text(), "0");
    EXPECT_EQ(Form.CapTimeBox->text(), "00:00:00  000");
    EXPECT_FALSE(Form.CapingLab->isEnabled());
}

// Catches a handler that is never reached through the view's event or reads the wrong getters.
TEST(CapStatusWin, ConnectedTestPatternShowsItsSizeAndPreview)
{
    testsupport::ScopedTempDir Temp;
    TVideoViewForm View;
    TVideoStatusForm Form;
    View.OnStatusUpdate = [&Form](QObject* Sender) { Form.ViewStatusUpdate(Sender); };
    View.SetDriverIndex(0);
    View.SetConnected(true);
    ASSERT_TRUE(View.Connected());
    View.SetPreview(true);

    EXPECT_EQ(Form.ImageSizeBox->text(), "320X240");
    EXPECT_EQ(Form.DisplayModeBox->text(), "Preview");
    EXPECT_EQ(Form.ImgScrollBox->text(), "0,0");
    EXPECT_FALSE(Form.CapingLab->isEnabled());
}

// A sender that is not the view is a programming error: debug builds stop on it, release builds
// leave the window as it was.
TEST(CapStatusWin, WrongSenderChangesNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TVideoStatusForm Form;
    QObject Stranger;
    EXPECT_DEBUG_DEATH(Form.ViewStatusUpdate(&Stranger), "video view");
    EXPECT_EQ(Form.ImageSizeBox->text(), "");
}

// Catches a close box that destroys the window or its lines, and a hide that forgets to tell
// the main window (its View menu mark).
TEST(CapStatusWin, ClosingOnlyHidesAndKeepsTheLines)
{
    TVideoStatusForm Form;
    int Hidden = 0;
    Form.OnHide = [&](QObject* Sender) {
        EXPECT_EQ(Sender, &Form);
        ++Hidden;
    };
    Form.show();
    Form.AddStatusLine("300:訊息:開始擷取");
    Form.AddStatusLine("301:訊息:結束擷取");

    Form.close();
    EXPECT_FALSE(Form.isVisible());
    EXPECT_EQ(Hidden, 1);

    Form.AddStatusLine("502:影像擷取初始化中- 請稍後");  // updates go on while hidden
    Form.show();
    EXPECT_EQ(Items(Form.StatusListBox),
              QStringList({"300:訊息:開始擷取", "301:訊息:結束擷取", "502:影像擷取初始化中- 請稍後"}));
    EXPECT_EQ(Form.StatusListBox->currentText(), "502:影像擷取初始化中- 請稍後");
}

}  // namespace
