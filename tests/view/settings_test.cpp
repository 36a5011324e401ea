// Capture parameters, MCI switches and the audio format as the view keeps them.
#include "tests/view/view_fixture.h"

#include "platform/mci/mci.h"

// 66667 microseconds per frame is 1000000 / 15 rounded. The audio default of 2 channels of 8 bits
// gives a block of 2 × 8 / 8 = 2 bytes, and at 8000 samples per second that is 8000 × 2 = 16000
// bytes per second.
TEST_F(ViewTest, DefaultsAreTheDocumentedOnes)
{
    const vfw::CAPTUREPARMS& p = view->CaptureParms;
    EXPECT_EQ(p.dwRequestMicroSecPerFrame, 66667u);
    EXPECT_EQ(p.fMakeUserHitOKToCapture, 0);
    EXPECT_EQ(p.wPercentDropForError, 10u);
    EXPECT_NE(p.fYield, 0);
    EXPECT_EQ(p.dwIndexSize, 100000u);
    EXPECT_EQ(p.wNumVideoRequested, 1000u);
    EXPECT_EQ(p.fCaptureAudio, 0);
    EXPECT_EQ(p.vKeyAbort, 27u);
    EXPECT_EQ(p.fLimitEnabled, 0);
    EXPECT_EQ(p.wTimeLimit, 0u);
    EXPECT_EQ(p.AVStreamMaster, vfw::AVSTREAMMASTER_AUDIO);

    const vfw::WAVEFORMATEX& a = view->AudioFormat;
    EXPECT_EQ(a.wFormatTag, vfw::WAVE_FORMAT_PCM);
    EXPECT_EQ(a.nChannels, 2);
    EXPECT_EQ(a.nSamplesPerSec, 8000u);
    EXPECT_EQ(a.wBitsPerSample, 8);
    EXPECT_EQ(a.nBlockAlign, 2);
    EXPECT_EQ(a.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(a.cbSize, 0);

    // A driver index of -1 and no video format info mean no driver has been chosen yet.
    EXPECT_EQ(view->DriverIndex, -1);
    EXPECT_TRUE(view->DriverDescription.isEmpty());
    EXPECT_EQ(view->PreviewRate, 30);
    EXPECT_EQ(view->CapFileSizeMB, 5);
    EXPECT_FALSE(view->CapFileAllocated);
    EXPECT_TRUE(view->SaveAsFileName.isEmpty());
    EXPECT_EQ(view->VideoFormatInfo(), nullptr);
}

TEST_F(ViewTest, CaptureRateIsClampedBothWaysAndReadingRepairsTheField)
{
    // When setting, 45 is lowered to 30 (33333) and 0 is raised to 1 (1000000). Any rate in range
    // gives 1000000 / rate, so 7 gives 142857.
    const std::pair<std::uint16_t, vfw::DWORD> sets[] = {{15, 66667}, {30, 33333}, {45, 33333}, {0, 1000000}, {7, 142857}};
    for (const auto& [rate, micro] : sets) {
        view->SetCaptureRate(rate);
        EXPECT_EQ(view->CaptureParms.dwRequestMicroSecPerFrame, micro) << rate;
    }

    struct Read {
        vfw::DWORD field;
        std::uint16_t rate;
        vfw::DWORD fieldAfter;
    };
    // Reading turns the interval back into a rate, clamps it to 1..30 and writes the interval for
    // the clamped rate back into the field. For example, 10000 µs is 100 per second, which is read
    // as 30 and stored as 33333.
    const Read reads[] = {
        {66667, 15, 66667},
        {33333, 30, 33333},
        {10000, 30, 33333},      // 100 per second: too fast
        {3000000, 1, 1000000},   // a third of a frame per second rounds to 0
        {15, 30, 33333},         // 66667 per second: its low 16 bits (1131) are still too fast
        {0, 30, 33333},          // a zero interval from a driver is the fastest rate, not a division by zero
    };
    for (const auto& r : reads) {
        view->CaptureParms.dwRequestMicroSecPerFrame = r.field;
        EXPECT_EQ(view->CaptureRate(), r.rate) << r.field;
        EXPECT_EQ(view->CaptureParms.dwRequestMicroSecPerFrame, r.fieldAfter) << r.field;
    }
}

TEST_F(ViewTest, IndexSizeFollowsRateLimitAndAudioWithinBounds)
{
    struct Case {
        std::uint16_t rate;
        std::uint32_t seconds;
        bool audio;
        vfw::DWORD present;
        vfw::DWORD expected;
    };
    // At 15 per second for 600 seconds the frames alone give 15 × 600 = 9000, and with audio 12000
    // is expected. Results are raised to 1800 and lowered to 324000 (30 × 10800). A zero limit
    // keeps a present size that lies in range, uses 100000 when the present size is 0, and lowers
    // 900000 to the maximum.
    const Case cases[] = {
        {15, 600, true, 100000, 12000},
        {15, 600, false, 100000, 9000},
        {15, 60, false, 100000, 1800},   // 900, raised to the minimum
        {15, 60, true, 100000, 1800},    // 1200, raised
        {30, 10800, false, 100000, 324000},
        {30, 4000000000u, true, 100000, 324000},  // no wrap-around on a huge limit
        {15, 0, true, 5000, 5000},       // no limit: the present value stays
        {15, 0, false, 0, 100000},       // ... or the default when there is none
        {15, 0, false, 900000, 324000},
    };
    for (const auto& c : cases) {
        view->SetCaptureRate(c.rate);
        view->SetTimeLimit(c.seconds);
        view->SetCaptureAudio(c.audio);
        // The present size is written after the setters, so ComputeIndexSize starts from exactly
        // c.present whatever the setters did.
        view->CaptureParms.dwIndexSize = c.present;
        view->ComputeIndexSize();
        EXPECT_EQ(view->CaptureParms.dwIndexSize, c.expected) << c.rate << " fps " << c.seconds << " s";
        // The limit switch follows the seconds: on for any non-zero limit, off for zero.
        EXPECT_EQ(view->CaptureParms.fLimitEnabled != 0, c.seconds != 0);
        EXPECT_EQ(view->TimeLimit(), c.seconds);
    }
}

TEST_F(ViewTest, PercentDropAcceptsOnlyOneToHundred)
{
    // Out-of-range values are ignored rather than clamped, so the stored value is the last one
    // accepted. The first 0 and 101 leave the default 10, the next 0 leaves 1, and 4000000000
    // leaves 100.
    const std::pair<std::uint32_t, vfw::UINT> cases[] = {{0, 10}, {101, 10}, {1, 1}, {0, 1}, {100, 100}, {4000000000u, 100}};
    for (const auto& [value, stored] : cases) {
        view->SetPercentDropForError(value);
        EXPECT_EQ(view->CaptureParms.wPercentDropForError, stored) << value;
    }
}

TEST_F(ViewTest, SwitchesStoreWhatTheyAreGiven)
{
    view->SetMakeUserHitOKToCapture(true);
    view->SetBackgroundCapture(false);
    view->SetSyncAV(false);
    view->SetCaptureAudio(true);  // no driver yet: the wish is kept
    EXPECT_TRUE(view->MakeUserHitOKToCapture());
    EXPECT_FALSE(view->BackgroundCapture());
    EXPECT_FALSE(view->SyncAV());
    // SyncAV false is stored as AVSTREAMMASTER_NONE, and setting it true brings back
    // AVSTREAMMASTER_AUDIO.
    EXPECT_EQ(view->CaptureParms.AVStreamMaster, vfw::AVSTREAMMASTER_NONE);
    EXPECT_TRUE(view->CaptureAudio());
    view->SetSyncAV(true);
    EXPECT_EQ(view->CaptureParms.AVStreamMaster, vfw::AVSTREAMMASTER_AUDIO);
}

// ---- MCI ----

class MCITest : public ViewTest {
protected:
    // Sets both registered device counts back to zero so a later test starts with no MCI source.
    void TearDown() override
    {
        mci::RegisterDevices(MCI_DEVTYPE_VCR, 0);
        mci::RegisterDevices(MCI_DEVTYPE_VIDEODISC, 0);
        ViewTest::TearDown();
    }
};

TEST_F(MCITest, DeviceCountIsTheLowByteOfTheCount)
{
    EXPECT_EQ(MCIDeviceCount(MCI_DEVTYPE_VCR), 0);
    mci::RegisterDevices(MCI_DEVTYPE_VCR, 3);
    mci::RegisterDevices(MCI_DEVTYPE_VIDEODISC, 300);
    EXPECT_EQ(MCIDeviceCount(MCI_DEVTYPE_VCR), 3);
    // 300 registered videodisc devices read as 44, the low byte, since 300 − 256 = 44.
    EXPECT_EQ(MCIDeviceCount(MCI_DEVTYPE_VIDEODISC), 44);
}

TEST_F(MCITest, SwitchesNeedASourceAndEachOther)
{
    // No MCI source on the machine: every switch stores false.
    view->SetMCIControl(true);
    view->SetStepMCIDevice(true);
    view->SetStepCaptureAt2x(true);
    EXPECT_FALSE(view->MCIControl());
    EXPECT_FALSE(view->StepMCIDevice());
    EXPECT_FALSE(view->StepCaptureAt2x());
    EXPECT_EQ(view->CaptureParms.fMCIControl, 0);
    EXPECT_EQ(view->CaptureParms.fStepMCIDevice, 0);
    EXPECT_EQ(view->CaptureParms.fStepCaptureAt2x, 0);

    // Either kind of source is enough; each switch waits for the one before it.
    for (std::uint16_t type : {MCI_DEVTYPE_VCR, MCI_DEVTYPE_VIDEODISC}) {
        mci::RegisterDevices(type, 1);
        // StepMCIDevice is refused while MCIControl is off, and StepCaptureAt2x is refused while
        // StepMCIDevice is off. Only after MCIControl and StepMCIDevice are both on does
        // StepCaptureAt2x stick.
        view->SetMCIControl(false);
        view->SetStepMCIDevice(true);
        EXPECT_FALSE(view->StepMCIDevice()) << type;
        view->SetMCIControl(true);
        view->SetStepCaptureAt2x(true);
        EXPECT_FALSE(view->StepCaptureAt2x()) << type;
        view->SetStepMCIDevice(true);
        view->SetStepCaptureAt2x(true);
        EXPECT_TRUE(view->MCIControl()) << type;
        EXPECT_TRUE(view->StepMCIDevice()) << type;
        EXPECT_TRUE(view->StepCaptureAt2x()) << type;

        // The source goes away: reading corrects the stale switches.
        mci::RegisterDevices(type, 0);
        // Once no source is registered, reading the last switch alone clears all three fields in
        // CaptureParms.
        EXPECT_FALSE(view->StepCaptureAt2x()) << type;
        EXPECT_EQ(view->CaptureParms.fMCIControl, 0) << type;
        EXPECT_EQ(view->CaptureParms.fStepMCIDevice, 0) << type;
        EXPECT_EQ(view->CaptureParms.fStepCaptureAt2x, 0) << type;
    }
}

// ---- audio format ----

TEST_F(ViewTest, AudioFormatDerivesItsFieldsAndIsOnlyStoredWhileDisconnected)
{
    vfw::WAVEFORMATEX wish;
    wish.wFormatTag = 0x55;  // anything but the three fields that matter is replaced
    wish.nChannels = 1;
    wish.nSamplesPerSec = 22050;
    wish.wBitsPerSample = 16;
    wish.nBlockAlign = 9;
    wish.nAvgBytesPerSec = 1;
    wish.cbSize = 22;
    // Stored without a driver, and no message is shown. The view keeps channels, rate and bits and
    // derives the rest as PCM: a block of 1 × 16 / 8 = 2 bytes, 22050 × 2 = 44100 bytes per
    // second, and a cbSize of 0.
    view->SetAudioFormat(wish);

    vfw::WAVEFORMATEX got;
    view->GetAudioFormat(got);
    EXPECT_EQ(got.wFormatTag, vfw::WAVE_FORMAT_PCM);
    EXPECT_EQ(got.nChannels, 1);
    EXPECT_EQ(got.nSamplesPerSec, 22050u);
    EXPECT_EQ(got.wBitsPerSample, 16);
    EXPECT_EQ(got.nBlockAlign, 2);
    EXPECT_EQ(got.nAvgBytesPerSec, 44100u);
    EXPECT_EQ(got.cbSize, 0);
    EXPECT_TRUE(shell.Messages().empty());
}

namespace {

// Sets only the three fields the view keeps, because SetAudioFormat derives the others itself.
vfw::WAVEFORMATEX Pcm(vfw::WORD channels, vfw::DWORD rate, vfw::WORD bits)
{
    vfw::WAVEFORMATEX f;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    return f;
}

// Compares every field except cbSize.
bool SameFormat(const vfw::WAVEFORMATEX& a, const vfw::WAVEFORMATEX& b)
{
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.nAvgBytesPerSec == b.nAvgBytesPerSec && a.nBlockAlign == b.nBlockAlign &&
           a.wBitsPerSample == b.wBitsPerSample;
}

const QString BadAudioText = QStringLiteral("音訊格式錯誤!");

}  // namespace

TEST_F(ViewTest, AudioFormatIsQueriedAppliedAndReadBack)
{
    ConnectDriver();
    EXPECT_TRUE(shell.Messages().empty());  // the default format is recordable
    vfw::WAVEFORMATEX held;
    {
        MessageLog log(*view);
        // While connected, a format goes out with one set message and is read back with one get
        // message. The direct get afterwards shows what the window now holds.
        view->SetAudioFormat(Pcm(1, 22050, 16));
        ASSERT_EQ(log.Of(vfw::WM_CAP_SET_AUDIOFORMAT).size(), 1u);
        ASSERT_EQ(log.Of(vfw::WM_CAP_GET_AUDIOFORMAT).size(), 1u);
        ASSERT_NE(vfw::SendMessageA(view->CapWnd, vfw::WM_CAP_GET_AUDIOFORMAT, sizeof held, vfw::AsLParam(&held)), 0);
    }
    EXPECT_TRUE(SameFormat(held, view->AudioFormat));
    EXPECT_EQ(held.nAvgBytesPerSec, 44100u);

    // A format the sound input cannot record is refused with a message and nothing is set:
    // the view goes back to what the capture window holds.
    MessageLog log(*view);
    // Three channels are refused: there is one message and no set message, and one get message
    // brings the view back to the window's format.
    view->SetAudioFormat(Pcm(3, 22050, 16));
    EXPECT_EQ(shell.Messages(), std::vector<QString>{BadAudioText});
    EXPECT_TRUE(log.Of(vfw::WM_CAP_SET_AUDIOFORMAT).empty());
    EXPECT_EQ(log.Of(vfw::WM_CAP_GET_AUDIOFORMAT).size(), 1u);
    EXPECT_TRUE(SameFormat(view->AudioFormat, held));
}

TEST_F(ViewTest, RefusedFormatStoredWhileDisconnectedIsReplacedAtConnection)
{
    view->SetAudioFormat(Pcm(2, 4000, 8));  // below what the input takes; not checked yet
    EXPECT_TRUE(shell.Messages().empty());
    EXPECT_EQ(view->AudioFormat.nSamplesPerSec, 4000u);

    // Connecting checks the stored format, so 4000 samples per second is refused with the same
    // message and the view takes the window's format instead.
    ConnectDriver();
    EXPECT_EQ(shell.Messages(), std::vector<QString>{BadAudioText});
    vfw::WAVEFORMATEX windowFormat;
    ASSERT_NE(vfw::SendMessageA(view->CapWnd, vfw::WM_CAP_GET_AUDIOFORMAT, sizeof windowFormat,
                                vfw::AsLParam(&windowFormat)),
              0);
    EXPECT_TRUE(SameFormat(view->AudioFormat, windowFormat));
    EXPECT_NE(view->AudioFormat.nSamplesPerSec, 4000u);
}

TEST_F(ViewTest, WithoutSoundInputTheFormatIsOnlyStoredAndAudioCaptureIsOff)
{
    struct Case {
        const char* devices;
        bool audio;
    };
    // Each case connects with the variable naming the wave devices: "none" gives no sound input
    // and "tone" gives one.
    for (const Case c : {Case{"none", false}, Case{"tone", true}}) {
        testsupport::ScopedEnv env("VIDCAP_WAVE_DEVICES", c.devices);
        // The audio wish is set before connecting, so the reading below checks what the connection
        // does with a wish made while disconnected.
        view->SetCaptureAudio(true);
        ConnectDriver();
        shell.Clear();
        EXPECT_EQ(view->AudioHardware(), c.audio) << c.devices;
        EXPECT_EQ(view->CaptureAudio(), c.audio) << c.devices;  // a stale wish is corrected on reading
        // Setting the wish again while connected only sticks when sound input exists.
        view->SetCaptureAudio(true);
        EXPECT_EQ(view->CaptureParms.fCaptureAudio != 0, c.audio) << c.devices;

        MessageLog log(*view);
        // This format would be refused. With sound input it is queried and refused with one
        // message; without sound input it is only stored, so there is neither a get message nor a
        // message.
        view->SetAudioFormat(Pcm(3, 4000, 12));
        EXPECT_EQ(log.Of(vfw::WM_CAP_GET_AUDIOFORMAT).size(), c.audio ? 1u : 0u) << c.devices;
        EXPECT_EQ(shell.Messages().size(), c.audio ? 1u : 0u) << c.devices;
        shell.Clear();
        // Disconnecting ends the round so the next case connects afresh under its own variable.
        view->Disconnect();
    }
}
