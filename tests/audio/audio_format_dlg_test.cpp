// The audio format dialog outside its test: the form, the opening selections, OK and Cancel, the
// close that a running test refuses, and the sound input report.
#include "tests/audio/audio_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Only the tag, channels, bits and rate are set; the other fields are not initialised here, and
// the opening test compares nothing but the three group selections the dialog derives from these
// values.
vfw::WAVEFORMATEX Held(vfw::WORD channels, vfw::WORD bits, vfw::DWORD rate)
{
    vfw::WAVEFORMATEX f;
    f.wFormatTag = vfw::WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.wBitsPerSample = bits;
    f.nSamplesPerSec = rate;
    return f;
}

// A widget's expected parent, geometry and caption. An empty text expects a widget for which
// TextOf returns nothing, as for the panels and the paint box.
struct Place {
    QWidget* widget;
    QWidget* parent;
    QRect geometry;
    QString text;
};

// Buttons give their text and group boxes their title. Any other widget gives an empty string, so
// captionless widgets can be checked with the same comparison.
QString TextOf(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return {};
}

}  // namespace

TEST_F(AudioDlgTest, FormHasEveryControlInPlaceAndOnlyStopDisabled)
{
    TAudioFormatDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("音訊格式設定"));

    // Each rectangle is in the coordinates of the listed parent, because QWidget::geometry is
    // relative to the parent widget.
    const Place places[] = {
        {dlg.FormatPanel, &dlg, {6, 3, 316, 172}, {}},
        {dlg.ChannelGroup, dlg.FormatPanel, {13, 6, 149, 45}, QStringLiteral("聲道")},
        {dlg.SampleBitGroup, dlg.FormatPanel, {167, 5, 132, 46}, QStringLiteral("聲音樣本位元")},
        {dlg.FrequencyGroup, dlg.FormatPanel, {12, 57, 288, 87}, QStringLiteral("音頻")},
        {dlg.TestPanel, &dlg, {5, 184, 484, 217}, {}},
        {dlg.WAVEPaintBox, dlg.TestPanel, {5, 10, 470, 167}, {}},
        {dlg.StopButton, dlg.TestPanel, {210, 188, 75, 25}, QStringLiteral("停止")},
        {dlg.ButtonPanel, &dlg, {328, 3, 161, 172}, {}},
        {dlg.OKButton, dlg.ButtonPanel, {14, 12, 139, 37}, QStringLiteral("確定")},
        {dlg.CancelButton, dlg.ButtonPanel, {14, 55, 139, 34}, QStringLiteral("取消")},
        {dlg.WaveInCapsButton, dlg.ButtonPanel, {15, 96, 137, 34}, QStringLiteral("輸入裝置內容")},
        {dlg.TestButton, dlg.ButtonPanel, {13, 136, 139, 25}, QStringLiteral("測試")},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.widget->objectName().toStdString());
        EXPECT_EQ(p.widget->parentWidget(), p.parent);
        EXPECT_EQ(p.widget->geometry(), p.geometry);
        EXPECT_EQ(TextOf(p.widget), p.text);
        // All listed widgets start enabled except StopButton, which is usable only while a test
        // runs.
        EXPECT_EQ(p.widget->isEnabled(), p.widget != dlg.StopButton);
    }

    const std::vector<std::pair<TRadioGroup*, QStringList>> items = {
        {dlg.ChannelGroup, {QStringLiteral("單音"), QStringLiteral("立體聲")}},
        {dlg.SampleBitGroup, {QStringLiteral("8  BIT"), QStringLiteral("16 BIT")}},
        {dlg.FrequencyGroup,
         {QStringLiteral("8000  HZ"), QStringLiteral("11025  HZ"), QStringLiteral("22050  HZ"), QStringLiteral("44100  HZ")}},
    };
    for (const auto& [group, texts] : items) {
        QStringList shown;
        for (QRadioButton* b : group->Buttons())
            shown << b->text();
        EXPECT_EQ(shown, texts);
    }
    // Two columns, filled column by column: 8000 above 11025 on the left, 22050 above 44100.
    const auto& rates = dlg.FrequencyGroup->Buttons();
    // Rates 0 and 1 share a left edge with 0 above 1. Rate 2 sits on rate 0's row and starts right
    // of rate 0's last pixel column (x + width - 1), so the columns cannot overlap.
    EXPECT_EQ(rates[0]->x(), rates[1]->x());
    EXPECT_LT(rates[0]->y(), rates[1]->y());
    EXPECT_EQ(rates[2]->y(), rates[0]->y());
    EXPECT_GT(rates[2]->x(), rates[0]->x() + rates[0]->width() - 1);
    // The two channel buttons sit side by side on one row.
    EXPECT_EQ(dlg.ChannelGroup->Buttons()[0]->y(), dlg.ChannelGroup->Buttons()[1]->y());

    // Tab order: the groups, the test panel, then OK, Cancel, Test and only then the report button.
    std::vector<QWidget*> tabbed;
    // Only these sample points of the chain are checked; any widgets the chain passes between them
    // are ignored.
    const std::vector<QWidget*> watched = {dlg.ChannelGroup->Buttons()[0], dlg.FrequencyGroup->Buttons()[3],
                                           dlg.StopButton, dlg.OKButton, dlg.CancelButton, dlg.TestButton,
                                           dlg.WaveInCapsButton};
    QWidget* w = dlg.ChannelGroup->Buttons()[0];
    // The walk follows nextInFocusChain from the first channel button and records each watched
    // widget the first time it is met. It stops after 64 steps or once all seven are found, so a
    // chain that cycles without reaching one still ends and fails the comparison below.
    for (int i = 0; i < 64 && tabbed.size() < watched.size(); ++i, w = w->nextInFocusChain())
        if (std::find(watched.begin(), watched.end(), w) != watched.end() &&
            std::find(tabbed.begin(), tabbed.end(), w) == tabbed.end())
            tabbed.push_back(w);
    EXPECT_EQ(tabbed, watched);

    dlg.show();
    // The outer size includes the window frame, so it is checked only after show().
    EXPECT_EQ(dlg.frameGeometry().size(), QSize(510, 450));
}

TEST_F(AudioDlgTest, OpeningSelectsTheViewsFormatAndFallsBackForValuesItDoesNotOffer)
{
    struct Case {
        const char* name;
        vfw::WAVEFORMATEX held;
        int channel, bits, rate;
    };
    // With the view's default, the expected selection is stereo (1), 8 bit (0) and 8000 Hz (0).
    // Unoffered values fall back: 48000 Hz selects 11025 (index 1), 4 channels select stereo, and
    // 24 bits select 16 bit.
    view->SetDefaultAudioFormat();
    const Case cases[] = {
        {"the view's default", view->AudioFormat, 1, 0, 0},
        {"mono 16 bit 44100", Held(1, 16, 44100), 0, 1, 3},
        {"mono 8 bit 22050", Held(1, 8, 22050), 0, 0, 2},
        {"stereo 16 bit 11025", Held(2, 16, 11025), 1, 1, 1},
        {"48000 Hz", Held(1, 8, 48000), 0, 0, 1},
        {"4 channels", Held(4, 8, 8000), 1, 0, 0},
        {"24 bits", Held(1, 24, 8000), 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->AudioFormat = c.held;
        // A fresh dialog is built for each case because it takes its opening selection from
        // view->AudioFormat when constructed.
        TAudioFormatDlg dlg;
        EXPECT_EQ(dlg.ChannelGroup->ItemIndex(), c.channel);
        EXPECT_EQ(dlg.SampleBitGroup->ItemIndex(), c.bits);
        EXPECT_EQ(dlg.FrequencyGroup->ItemIndex(), c.rate);
    }
}

TEST_F(AudioDlgTest, OKHandsTheChoiceToTheViewAndCancelLeavesItAlone)
{
    struct Case {
        int channel, bits, rate;
        vfw::WORD channels, bitsPerSample, blockAlign;
        vfw::DWORD samplesPerSec, avgBytesPerSec;
    };
    // Derived fields: blockAlign = channels * bits / 8 and avgBytesPerSec = rate * blockAlign. For
    // example, stereo 16 bit at 44100 Hz gives 2 * 2 = 4 and 44100 * 4 = 176400.
    const Case cases[] = {
        {0, 1, 2, 1, 16, 2, 22050, 44100},
        {1, 0, 1, 2, 8, 2, 11025, 22050},
        {1, 1, 3, 2, 16, 4, 44100, 176400},
        {0, 0, 0, 1, 8, 1, 8000, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.bitsPerSample << " bit " << c.samplesPerSec);
        view->SetDefaultAudioFormat();
        const vfw::WAVEFORMATEX before = view->AudioFormat;

        // Cancel is tried first with the same choice; memcmp compares every byte of the format, so
        // even fields the dialog does not show must stay as they were.
        TAudioFormatDlg cancelled;
        Choose(cancelled, c.channel, c.bits, c.rate);
        cancelled.CancelButton->click();
        EXPECT_EQ(cancelled.result(), QDialog::Rejected);
        EXPECT_EQ(std::memcmp(&view->AudioFormat, &before, sizeof before), 0);

        TAudioFormatDlg dlg;
        Choose(dlg, c.channel, c.bits, c.rate);
        dlg.OKButton->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        const vfw::WAVEFORMATEX& f = view->AudioFormat;
        EXPECT_EQ(f.wFormatTag, vfw::WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.wBitsPerSample, c.bitsPerSample);
        EXPECT_EQ(f.nSamplesPerSec, c.samplesPerSec);
        EXPECT_EQ(f.nBlockAlign, c.blockAlign);
        EXPECT_EQ(f.nAvgBytesPerSec, c.avgBytesPerSec);
    }
    // With no capture window connected the format is only stored.
    EXPECT_TRUE(shell.Events().empty());
}

// Every format the dialog offers suits the tone device, so the refusal comes from a sound input
// that cannot be asked at all: a PCM name ALSA does not know.
TEST_F(AudioDlgTest, OKWithAFormatTheSoundInputRefusesStillClosesWithOK)
{
    testsupport::ScopedEnv devices("VIDCAP_WAVE_DEVICES", "pcm:vidcap_no_such_device");
    // A driver is chosen and connected so the view has a capture window to hand the format to; the
    // ASSERT stops the test if it has none.
    view->SetDriverIndex(0);
    ASSERT_TRUE(view->Connect());
    shell.Clear();  // the connection's own check of the default format

    TAudioFormatDlg dlg;
    Choose(dlg, 0, 1, 2);  // mono, 16 bits, 22050 Hz
    dlg.OKButton->click();

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(shell.Messages(), std::vector<QString>{QStringLiteral("音訊格式錯誤!")});
    vfw::WAVEFORMATEX inForce;
    // A nonzero reply means the capture window reported its format. The view's stored format must
    // equal it byte for byte and must not be the refused mono 16 bit 22050 Hz choice.
    ASSERT_NE(vfw::SendMessageA(view->CapWnd, vfw::WM_CAP_GET_AUDIOFORMAT, sizeof inForce, vfw::AsLParam(&inForce)), 0);
    EXPECT_EQ(std::memcmp(&view->AudioFormat, &inForce, sizeof inForce), 0);
    EXPECT_FALSE(view->AudioFormat.nChannels == 1 && view->AudioFormat.wBitsPerSample == 16 &&
                 view->AudioFormat.nSamplesPerSec == 22050);
}

TEST_F(AudioDlgTest, ClosingIsRefusedWithABeepWhileATestRunsAndAllowedAfterStop)
{
    TAudioFormatDlg dlg;
    dlg.show();
    dlg.TestButtonClick();
    // The remaining checks assume a running test, so they are skipped if Stop is not enabled.
    ASSERT_TRUE(dlg.StopButton->isEnabled());
    EXPECT_FALSE(dlg.OKButton->isEnabled());
    EXPECT_FALSE(dlg.CancelButton->isEnabled());

    // Four routes to closing: the close box, reject, accept and an Esc key press. Each one must
    // leave the dialog shown, record exactly one beep with the value 0, and keep Stop enabled.
    const std::vector<std::pair<const char*, std::function<void()>>> attempts = {
        {"close box", [&] { dlg.close(); }},
        {"reject", [&] { dlg.reject(); }},
        {"accept", [&] { dlg.accept(); }},
        {"Esc", [&] {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&dlg, &esc);
         }},
    };
    for (const auto& [name, attempt] : attempts) {
        SCOPED_TRACE(name);
        // The recorder is cleared before each attempt so that only that attempt's beep is counted.
        shell.Clear();
        attempt();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(shell.Beeps(), std::vector<unsigned>{0u});
        EXPECT_TRUE(dlg.StopButton->isEnabled());
    }

    // Once stopped, closing goes through as a rejection with no beep and no message.
    dlg.StopButton->click();
    shell.Clear();
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(shell.Events().empty());
}

TEST_F(AudioDlgTest, ReportButtonDescribesTheMappersInputOrSaysThereIsNone)
{
    {
        // "none" leaves the dialog no input device; the block restores the variable before the
        // second dialog is built.
        testsupport::ScopedEnv devices("VIDCAP_WAVE_DEVICES", "none");
        TAudioFormatDlg dlg;
        dlg.WaveInCapsButton->click();
        EXPECT_EQ(shell.Messages(), std::vector<QString>{QStringLiteral("無聲音輸入裝置!")});
    }
    shell.Clear();
    TAudioFormatDlg dlg;
    dlg.WaveInCapsButton->click();
    // The expected text is made from the same mapper query through the view's WaveInCapsText. The
    // two contains checks then pin parts of the tone device's report.
    wave::WAVEINCAPS caps{};
    ASSERT_EQ(wave::waveInGetDevCapsA(wave::WAVE_MAPPER, &caps, sizeof caps), wave::MMSYSERR_NOERROR);
    ASSERT_EQ(shell.Messages().size(), 1u);
    EXPECT_EQ(shell.Messages()[0], view->WaveInCapsText(caps));
    EXPECT_TRUE(shell.Messages()[0].contains(QStringLiteral("product name   =Tone Generator\n\r")));
    EXPECT_TRUE(shell.Messages()[0].contains(QStringLiteral("44.100 kHz, Stereo,16-bit")));
    // Asking for the report starts no test, so the dialog stays idle with no device open.
    EXPECT_TRUE(IsIdle(dlg));
}
