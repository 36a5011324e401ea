// Playback on the tone device: real-time consumption, order, reset, close and loops.
#include "tests/common/test_support.h"
#include "tests/platform/wave_fixture.h"

#include <QElapsedTimer>
#include <chrono>

#include <gtest/gtest.h>

namespace wavetest {
namespace {

using namespace std::chrono_literals;

// Opens the wave mapper for playback with a function callback that appends each handed-back header
// to returned. A failed open is only a non-fatal expectation and the null handle is still
// returned, so callers that need a device assert on it themselves.
HWAVEOUT OpenOut(const WAVEFORMATEX& f, Returned& returned)
{
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, Proc(&CollectOut), reinterpret_cast<std::uintptr_t>(&returned),
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return h;
}

// Prepares and queues the buffers in index order. An ASSERT here only leaves this helper, so the
// calling test goes on after a failure.
void PrepareAndWrite(HWAVEOUT h, Buffers& buffers)
{
    for (size_t i = 0; i < buffers.size(); ++i) {
        ASSERT_EQ(waveOutPrepareHeader(h, buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
}

TEST(WaveOut, WrittenBuffersPlayInRealTimeAndComeBackInOrder)
{
    const WAVEFORMATEX f = Pcm(2, 22050, 16);
    // With 2 channels of 16 bits, nBlockAlign is 4 and nAvgBytesPerSec is 88200, so each buffer
    // holds 8820 bytes, exactly 2205 frames.
    Buffers buffers(5, f.nAvgBytesPerSec / 10);  // 100 ms each
    Returned returned;
    HWAVEOUT h = OpenOut(f, returned);
    ASSERT_NE(h, nullptr);
    // The guard keeps a reference to h, so clearing h after the explicit close stops it from
    // resetting and closing a dead handle.
    OutGuard guard(h);
    QElapsedTimer timer;
    timer.start();
    PrepareAndWrite(h, buffers);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return returned.Count() == 5; }, 10s));
    // 500 ms of sound cannot be consumed in much less: a loose bound that only catches a device
    // that swallows buffers at once.
    EXPECT_GE(timer.elapsed(), 300);
    const std::vector<WAVEHDR*> got = returned.Headers();
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i], buffers[i]);
        EXPECT_EQ(returned.messages[i], WOM_DONE);
        EXPECT_EQ(returned.handles[i], static_cast<void*>(h));
        EXPECT_EQ(got[i]->dwFlags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
        EXPECT_EQ(waveOutUnprepareHeader(h, got[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    h = nullptr;
}

TEST(WaveOut, ResetHandsBackEveryQueuedBufferAndCloseRefusesBeforeIt)
{
    const WAVEFORMATEX f = Pcm(1, 8000, 8);
    // At 8000 bytes per second each buffer is 16000 bytes.
    Buffers buffers(4, f.nAvgBytesPerSec * 2);  // 2 s each: none can finish during the test
    Returned returned;
    HWAVEOUT h = OpenOut(f, returned);
    OutGuard guard(h);
    // Writing before preparing must fail and leave the header unqueued.
    EXPECT_EQ(waveOutWrite(h, buffers[0], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    PrepareAndWrite(h, buffers);
    EXPECT_EQ(waveOutWrite(h, buffers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(h, buffers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    testsupport::Pump(50);  // a fixed wait for buffers that must not come back
    EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
    EXPECT_EQ(returned.Count(), 0u);

    // The reset must hand back every queued buffer before it returns, so the headers are read at
    // once with no waiting.
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    const std::vector<WAVEHDR*> got = returned.Headers();
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i], buffers[i]);
        EXPECT_EQ(got[i]->dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    }
    // The device plays again after a reset.
    buffers[0]->dwBufferLength = 400;
    ASSERT_EQ(waveOutWrite(h, buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return returned.Count() == 5; }, 5s));
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    const HWAVEOUT closed = h;
    h = nullptr;
    EXPECT_EQ(waveOutWrite(closed, buffers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(closed), MMSYSERR_INVALHANDLE);
}

TEST(WaveOut, HandlesOfTheOtherDirectionAreRefused)
{
    const WAVEFORMATEX f = Pcm(1, 8000, 8);
    Returned returned;
    HWAVEOUT out = OpenOut(f, returned);
    OutGuard guard(out);
    // The same handle value is passed to the input calls, and each must refuse it.
    HWAVEIN asIn = reinterpret_cast<HWAVEIN>(out);
    EXPECT_EQ(waveInStart(asIn), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(asIn), MMSYSERR_INVALHANDLE);
    WAVEHDR hdr;
    char data[4];
    hdr.lpData = data;
    hdr.dwBufferLength = 4;
    EXPECT_EQ(waveInPrepareHeader(asIn, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
    int notADevice = 0;
    // The address of a local int is not a device handle.
    EXPECT_EQ(waveOutReset(reinterpret_cast<HWAVEOUT>(&notADevice)), MMSYSERR_INVALHANDLE);
}

TEST(WaveOut, ALoopPlaysItsBuffersDwLoopsTimesAndHandsThemBackOnce)
{
    const WAVEFORMATEX f = Pcm(1, 8000, 8);
    Buffers buffers(3, f.nAvgBytesPerSec / 10);  // 100 ms each
    // Buffers 0 and 1 form the loop, played three times in all, before buffer 2 plays once.
    buffers[0]->dwFlags = WHDR_BEGINLOOP;
    buffers[0]->dwLoops = 3;
    buffers[1]->dwFlags = WHDR_ENDLOOP;
    Returned returned;
    HWAVEOUT h = OpenOut(f, returned);
    OutGuard guard(h);
    QElapsedTimer timer;
    timer.start();
    PrepareAndWrite(h, buffers);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return returned.Count() == 3; }, 10s));
    // Three passes over 200 ms, then 100 ms more: far longer than the 300 ms of one pass.
    EXPECT_GE(timer.elapsed(), 500);
    const std::vector<WAVEHDR*> got = returned.Headers();
    // Each header comes back once, in order, despite the repeated passes.
    EXPECT_EQ(got, (std::vector<WAVEHDR*>{buffers[0], buffers[1], buffers[2]}));
    // The loop flag survives completion alongside the DONE mark.
    EXPECT_EQ(buffers[0]->dwFlags & (WHDR_BEGINLOOP | WHDR_DONE), WHDR_BEGINLOOP | WHDR_DONE);
}

}  // namespace
}  // namespace wavetest
