// The dialog's live test on the tone device pair: the format and buffers it starts with, the
// record-play-draw cycle, stopping, failures, and the waveform drawn column by column.
#include "tests/audio/audio_fixture.h"

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Probe = AudioFormatDlgProbe;
using Holder = Probe::Holder;
using namespace std::chrono_literals;

const QRgb Green = qRgb(0, 128, 0);
const QRgb Black = qRgb(0, 0, 0);
constexpr int W = 470;  // the paint box
constexpr int H = 167;

// Back to idle after a test: the test panel, enabled when the dialog opens, is now disabled too.
bool Stopped(const TAudioFormatDlg& dlg)
{
    return IsIdle(dlg) && !dlg.TestPanel->isEnabled();
}

bool Testing(const TAudioFormatDlg& dlg)
{
    return !dlg.TestButton->isEnabled() && !dlg.OKButton->isEnabled() && !dlg.CancelButton->isEnabled() &&
           !dlg.WaveInCapsButton->isEnabled() && !dlg.FormatPanel->isEnabled() && !dlg.ChannelGroup->isEnabled() &&
           dlg.StopButton->isEnabled() &&
           dlg.TestPanel->isEnabled();
}

bool HasGreen(const QImage& img)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == Green)
                return true;
    return false;
}

// Column x is green exactly from row top to row bottom and black elsewhere.
testing::AssertionResult ColumnIs(const QImage& img, int x, int top, int bottom)
{
    for (int y = 0; y < img.height(); ++y) {
        const QRgb want = y >= top && y <= bottom ? Green : Black;
        if (img.pixel(x, y) != want)
            return testing::AssertionFailure() << "column " << x << " row " << y << " is " << std::hex << img.pixel(x, y)
                                               << ", wanted green from " << std::dec << top << " to " << bottom;
    }
    return testing::AssertionSuccess();
}

// The first sample of column x: x * count / W rounded to nearest, worked out independently of
// the program's MulDiv.
int ColumnStart(int x, int count)
{
    return (2 * x * count + W) / (2 * W);
}

// The samples of column x set to hi in even columns and lo in odd ones: a column that takes a
// sample of its neighbour shows both and spans the whole box.
template <typename T>
std::vector<T> AlternatingColumns(int count, T hi, T lo)
{
    std::vector<T> samples(count);
    for (int x = 0; x < W; ++x)
        for (int i = ColumnStart(x, count); i < ColumnStart(x + 1, count); ++i)
            samples[i] = x % 2 == 0 ? hi : lo;
    return samples;
}

}  // namespace

TEST_F(AudioDlgTest, TestStartsWithTheChosenFormatAndFourBuffersOfFiftyMilliseconds)
{
    // BufferSize by rate, for mono 8 bit, mono 16 bit, stereo 8 bit and stereo 16 bit.
    const std::uint32_t sizes[4][4] = {
        {400, 800, 800, 1600},
        {551, 1102, 1102, 2205},
        {1102, 2205, 2205, 4410},
        {2205, 4410, 4410, 8820},
    };
    const vfw::DWORD rates[] = {8000, 11025, 22050, 44100};
    TAudioFormatDlg dlg;
    for (int rate = 0; rate < 4; ++rate) {
        for (int kind = 0; kind < 4; ++kind) {
            const int channel = kind / 2;
            const int bits = kind % 2;
            SCOPED_TRACE(testing::Message() << rates[rate] << " Hz, " << channel + 1 << " ch, " << (bits ? 16 : 8) << " bit");
            Choose(dlg, channel, bits, rate);
            dlg.TestButtonClick();

            ASSERT_TRUE(Testing(dlg));
            const vfw::WAVEFORMATEX& f = Probe::RecFormat(dlg);
            EXPECT_EQ(f.wFormatTag, vfw::WAVE_FORMAT_PCM);
            EXPECT_EQ(f.nChannels, channel + 1);
            EXPECT_EQ(f.wBitsPerSample, bits ? 16 : 8);
            EXPECT_EQ(f.nSamplesPerSec, rates[rate]);
            EXPECT_EQ(f.nBlockAlign, (channel + 1) * (bits ? 2 : 1));
            EXPECT_EQ(f.nAvgBytesPerSec, rates[rate] * f.nBlockAlign);
            EXPECT_EQ(f.cbSize, 0);
            EXPECT_EQ(std::memcmp(&Probe::PlayFormat(dlg), &f, sizeof f), 0);
            EXPECT_EQ(Probe::BufferSize(dlg), sizes[rate][kind]);
            EXPECT_NE(Probe::WaveIn(dlg), nullptr);
            EXPECT_NE(Probe::WaveOut(dlg), nullptr);

            const std::vector<wave::WAVEHDR*> blocks = Probe::Blocks(dlg);
            EXPECT_EQ(blocks.size(), 4u);
            EXPECT_EQ(Probe::BlocksHeldBy(dlg, Holder::Input), 4);
            for (wave::WAVEHDR* h : blocks) {
                EXPECT_EQ(h->dwBufferLength, sizes[rate][kind]);
                EXPECT_EQ(h->lpData, reinterpret_cast<char*>(h) + sizeof(wave::WAVEHDR));  // data right behind
            }

            dlg.StopButtonClick();
            EXPECT_TRUE(Stopped(dlg));
            EXPECT_TRUE(Probe::Blocks(dlg).empty());
        }
    }
    EXPECT_TRUE(shell.Events().empty());
}

TEST_F(AudioDlgTest, RunningTestPlaysEveryRecordedBufferAndFreesItOncePlayed)
{
    TAudioFormatDlg dlg;
    Choose(dlg, 1, 1, 1);  // stereo, 16 bits, 11025 Hz
    WaveMessageCounter counter(&dlg);
    dlg.TestButtonClick();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return counter.played >= 12; }, 20s));

    // Four buffers stay queued for recording; the played ones are gone, so only the few still
    // out for playback remain besides them.
    EXPECT_EQ(Probe::BlocksHeldBy(dlg, Holder::Input), 4);
    EXPECT_EQ(Probe::BlocksHeldBy(dlg, Holder::Dialog), 0);
    EXPECT_LE(Probe::BlocksHeldBy(dlg, Holder::Output), 6);
    EXPECT_GE(counter.recorded, counter.played);
    EXPECT_TRUE(shell.Events().empty());

    dlg.StopButtonClick();
    EXPECT_TRUE(Probe::Blocks(dlg).empty());
}

TEST_F(AudioDlgTest, HalfScaleToneDrawsABandAroundTheMiddleAtBothSampleSizes)
{
    for (int bits : {0, 1}) {
        SCOPED_TRACE(bits ? "16 bit" : "8 bit");
        TAudioFormatDlg dlg;
        Choose(dlg, 0, bits, 1);  // mono, 11025 Hz: about 1.2 samples per column
        WaveMessageCounter counter(&dlg);
        dlg.TestButtonClick();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return counter.recorded >= 2; }, 10s));
        dlg.StopButtonClick();

        // The tone swings between about a quarter and three quarters of full scale: rows 41 to
        // 125. Samples read with the wrong size would reach the edges of the box.
        const QImage& img = Probe::Picture(dlg);
        int top = H, bottom = -1;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (img.pixel(x, y) == Green) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        EXPECT_NEAR(top, 41, 2);
        EXPECT_NEAR(bottom, 125, 2);
    }
}

TEST_F(AudioDlgTest, StopReturnsToIdleAtOnceAndLateNotificationsChangeNothing)
{
    TAudioFormatDlg dlg;
    Choose(dlg, 1, 1, 3);  // stereo, 16 bits, 44100 Hz
    WaveMessageCounter counter(&dlg);
    dlg.TestButtonClick();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return counter.recorded >= 1; }, 10s));
    const auto oldIn = reinterpret_cast<std::uintptr_t>(Probe::WaveIn(dlg));
    const auto oldOut = reinterpret_cast<std::uintptr_t>(Probe::WaveOut(dlg));
    ASSERT_NE(oldIn, 0u);
    ASSERT_NE(oldOut, 0u);

    dlg.StopButtonClick();
    EXPECT_TRUE(Stopped(dlg));
    EXPECT_TRUE(Probe::Blocks(dlg).empty());

    // Notifications of the closed devices, carrying a header that would draw a full-scale
    // picture if it were taken.
    std::vector<std::int16_t> loud(200, 32767);
    wave::WAVEHDR stale;
    stale.lpData = reinterpret_cast<char*>(loud.data());
    stale.dwBufferLength = stale.dwBytesRecorded = 400;
    stale.dwFlags = wave::WHDR_DONE | wave::WHDR_PREPARED;
    const QImage before = Probe::Picture(dlg).copy();
    const auto staleHeader = reinterpret_cast<std::uintptr_t>(&stale);
    QCoreApplication::postEvent(&dlg, new wave::WaveMessageEvent(wave::MM_WIM_DATA, oldIn, staleHeader));
    QCoreApplication::postEvent(&dlg, new wave::WaveMessageEvent(wave::MM_WOM_DONE, oldOut, staleHeader));
    QCoreApplication::sendPostedEvents(&dlg);  // both are handled now, not after some wait
    EXPECT_TRUE(Probe::Picture(dlg) == before);
    EXPECT_EQ(stale.dwFlags, wave::WHDR_DONE | wave::WHDR_PREPARED);
    EXPECT_TRUE(Probe::Blocks(dlg).empty());
    EXPECT_TRUE(Stopped(dlg));

    // Stopped and started again with no pause, so that the handed-back buffers' notifications
    // are still due when the new devices (perhaps at the old addresses) are open: the new test
    // runs normally, and a header that is not one of its buffers is left alone even when it comes
    // with the new device's handle.
    dlg.TestButtonClick();
    int recorded = counter.recorded;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return counter.recorded >= recorded + 2; }, 10s));
    dlg.StopButtonClick();
    dlg.TestButtonClick();
    const auto newIn = reinterpret_cast<std::uintptr_t>(Probe::WaveIn(dlg));
    QCoreApplication::postEvent(&dlg, new wave::WaveMessageEvent(wave::MM_WIM_DATA, newIn, staleHeader));
    recorded = counter.recorded;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return counter.recorded >= recorded + 3; }, 10s));
    EXPECT_EQ(stale.dwFlags, wave::WHDR_DONE | wave::WHDR_PREPARED);
    EXPECT_EQ(Probe::BlocksHeldBy(dlg, Holder::Input), 4);
    EXPECT_TRUE(shell.Events().empty());
    dlg.StopButtonClick();
}

TEST_F(AudioDlgTest, WithoutPlaybackTheWaveformStillMovesAndRecordedBuffersAreFreed)
{
    TAudioFormatDlg dlg;
    Choose(dlg, 0, 0, 0);  // mono, 8 bits, 8000 Hz
    WaveMessageCounter counter(&dlg);
    dlg.TestButtonClick();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return counter.recorded >= 1; }, 10s));
    Probe::StopPlayback(dlg);
    ASSERT_EQ(Probe::WaveOut(dlg), nullptr);

    Probe::Picture(dlg).fill(Qt::black);
    const int recorded = counter.recorded;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return counter.recorded >= recorded + 8; }, 10s));
    EXPECT_TRUE(HasGreen(Probe::Picture(dlg)));
    EXPECT_EQ(Probe::Blocks(dlg).size(), 4u);  // only those queued for recording
    EXPECT_EQ(Probe::BlocksHeldBy(dlg, Holder::Input), 4);
    EXPECT_TRUE(Testing(dlg));
    EXPECT_TRUE(shell.Events().empty());
    dlg.StopButtonClick();
}

TEST_F(AudioDlgTest, WithoutAnOutputDeviceTheTestSaysSoAndStillDrawsTheWaveform)
{
    testsupport::ScopedEnv devices("VIDCAP_WAVE_DEVICES", "tone-in");
    TAudioFormatDlg dlg;
    WaveMessageCounter counter(&dlg);
    Probe::Picture(dlg).fill(Qt::black);
    dlg.TestButtonClick();

    EXPECT_EQ(shell.Messages(), std::vector<QString>{QStringLiteral("無聲音輸出裝置!")});
    EXPECT_EQ(Probe::WaveOut(dlg), nullptr);
    EXPECT_TRUE(Testing(dlg));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return counter.recorded >= 3; }, 10s));
    EXPECT_TRUE(HasGreen(Probe::Picture(dlg)));
    EXPECT_EQ(counter.played, 0);
    dlg.StopButtonClick();
    EXPECT_TRUE(Stopped(dlg));
}

TEST_F(AudioDlgTest, TestThatCannotRecordEndsAtOnceWithItsMessage)
{
    struct Case {
        const char* devices;
        QString message;  // empty: the wave layer's text for the mapper's refusal
    };
    const Case cases[] = {
        {"none", QStringLiteral("無聲音輸入裝置!")},
        {"pcm:vidcap_no_such_device", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        testsupport::ScopedEnv devices("VIDCAP_WAVE_DEVICES", c.devices);
        shell.Clear();
        TAudioFormatDlg dlg;
        dlg.TestButtonClick();

        QString expected = c.message;
        if (expected.isEmpty()) {
            const vfw::WAVEFORMATEX& f = Probe::RecFormat(dlg);
            const wave::MMRESULT r = wave::waveInOpen(nullptr, wave::WAVE_MAPPER, &f, 0, 0, wave::WAVE_FORMAT_QUERY);
            ASSERT_NE(r, wave::MMSYSERR_NOERROR);
            char text[wave::MAXERRORLENGTH] = {};
            wave::waveInGetErrorTextA(r, text, sizeof text);
            expected = QString::fromUtf8(text);
            ASSERT_FALSE(expected.isEmpty());
        }
        EXPECT_EQ(shell.Messages(), std::vector<QString>{expected});
        EXPECT_TRUE(Stopped(dlg));
        EXPECT_TRUE(Probe::Blocks(dlg).empty());
    }
}

TEST_F(AudioDlgTest, DestroyingTheDialogDuringATestClosesItsDevices)
{
    auto dlg = std::make_unique<TAudioFormatDlg>();
    WaveMessageCounter counter(dlg.get());
    dlg->TestButtonClick();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return counter.played >= 1; }, 10s));
    const wave::HWAVEIN in = Probe::WaveIn(*dlg);
    const wave::HWAVEOUT out = Probe::WaveOut(*dlg);
    dlg.reset();
    // Both handles are gone; their buffers went with the dialog (the leak checker watches).
    EXPECT_EQ(wave::waveInReset(in), wave::MMSYSERR_INVALHANDLE);
    EXPECT_EQ(wave::waveOutReset(out), wave::MMSYSERR_INVALHANDLE);
    // A fixed wait: messages the devices posted before they went must find nothing to call.
    testsupport::Pump(100);
}

TEST_F(AudioDlgTest, EightBitColumnsShowTheirSamplesAndEmptyColumnsOnlyTheSilenceDot)
{
    TAudioFormatDlg dlg;
    ASSERT_EQ(dlg.WAVEPaintBox->size(), QSize(W, H));
    QImage& img = Probe::Picture(dlg);

    // 8000 Hz mono: 400 samples for 470 columns, so 70 columns have none. Silence is the dot
    // at row 83; 255 reaches row 0; 0 reaches row 167, just below the box.
    struct Case {
        std::uint8_t value;
        int top, bottom;
    };
    for (const Case c : {Case{128, 83, 83}, Case{255, 0, 83}, Case{0, 83, 166}}) {
        SCOPED_TRACE(int(c.value));
        const std::vector<std::uint8_t> samples(400, c.value);
        img.fill(Qt::black);
        Probe::DrawWave8(dlg, samples.data(), 400);
        int empty = 0;
        for (int x = 0; x < W; ++x) {
            const bool hasSample = ColumnStart(x + 1, 400) > ColumnStart(x, 400);
            empty += hasSample ? 0 : 1;
            EXPECT_TRUE(hasSample ? ColumnIs(img, x, c.top, c.bottom) : ColumnIs(img, x, 83, 83));
        }
        EXPECT_EQ(empty, 70);
    }

    // 44100 Hz mono: 2205 samples, 4 or 5 a column; no column may take its neighbour's.
    const std::vector<std::uint8_t> samples = AlternatingColumns<std::uint8_t>(2205, 255, 0);
    img.fill(Qt::black);
    Probe::DrawWave8(dlg, samples.data(), 2205);
    for (int x = 0; x < W; ++x)
        EXPECT_TRUE(x % 2 == 0 ? ColumnIs(img, x, 0, 83) : ColumnIs(img, x, 83, 166));
}

TEST_F(AudioDlgTest, SixteenBitColumnsCoverNineOrTenSamplesAtFullScale)
{
    TAudioFormatDlg dlg;
    QImage& img = Probe::Picture(dlg);
    constexpr int count = 4410;  // 44100 Hz stereo, 8820 bytes
    for (int x = 0; x < W; ++x) {
        const int covered = ColumnStart(x + 1, count) - ColumnStart(x, count);
        ASSERT_TRUE(covered == 9 || covered == 10) << x;
    }

    // 32767 puts the top at row 0, -32768 the bottom at row 166; silence is the dot at row 83.
    const std::vector<std::int16_t> samples = AlternatingColumns<std::int16_t>(count, 32767, -32768);
    img.fill(Qt::black);
    Probe::DrawWave16(dlg, samples.data(), count);
    for (int x = 0; x < W; ++x)
        EXPECT_TRUE(x % 2 == 0 ? ColumnIs(img, x, 0, 83) : ColumnIs(img, x, 83, 166));

    const std::vector<std::int16_t> silence(count, 0);
    img.fill(Qt::black);
    Probe::DrawWave16(dlg, silence.data(), count);
    for (int x = 0; x < W; ++x)
        EXPECT_TRUE(ColumnIs(img, x, 83, 83));
}
