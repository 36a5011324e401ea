// Recording from the tone device: buffers, order, byte counts, the tone itself, stop, reset,
// close and the two kinds of notification.
#include "platform/wave/wave_message.h"
#include "tests/common/test_support.h"
#include "tests/platform/wave_fixture.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

namespace wavetest {
namespace {

using namespace std::chrono_literals;

class WaveInTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qgetenv("VIDCAP_WAVE_DEVICES"), QByteArray("tone")); }
};

// Opens the mapper with a function callback collecting into returned.
HWAVEIN OpenIn(const WAVEFORMATEX& f, Returned& returned)
{
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, Proc(&CollectIn), reinterpret_cast<std::uintptr_t>(&returned),
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return h;
}

void PrepareAndAdd(HWAVEIN h, Buffers& buffers)
{
    for (size_t i = 0; i < buffers.size(); ++i) {
        ASSERT_EQ(waveInPrepareHeader(h, buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(h, buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
}

TEST_F(WaveInTest, BuffersComeBackInOrderWholeAndHoldingA1kHzToneAtAboutHalfScale)
{
    // Buffer sizes as the audio test makes them: 50 ms, not rounded to whole sample blocks.
    const WAVEFORMATEX formats[] = {Pcm(1, 8000, 8), Pcm(2, 11025, 8), Pcm(1, 22050, 16), Pcm(2, 44100, 16),
                                    Pcm(2, 48000, 16)};
    for (const WAVEFORMATEX& f : formats) {
        SCOPED_TRACE(testing::Message() << +f.nChannels << " ch " << +f.nSamplesPerSec << " Hz " << +f.wBitsPerSample << " bit");
        const DWORD bytes = f.nAvgBytesPerSec / 20;
        Buffers buffers(6, bytes);
        Returned returned;
        HWAVEIN h = OpenIn(f, returned);
        ASSERT_NE(h, nullptr);
        InGuard guard(h);
        PrepareAndAdd(h, buffers);
        ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return returned.Count() == buffers.size(); }, 10s));

        const std::vector<WAVEHDR*> got = returned.Headers();
        const DWORD whole = bytes / f.nBlockAlign * f.nBlockAlign;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], buffers[i]) << "out of order at " << i;
            EXPECT_EQ(got[i]->dwBytesRecorded, whole);
            EXPECT_EQ(got[i]->dwFlags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
            EXPECT_EQ(returned.messages[i], WIM_DATA);
            EXPECT_EQ(returned.handles[i], static_cast<void*>(h));
            EXPECT_NE(returned.threads[i], std::this_thread::get_id());  // called on the device thread
        }
        const std::vector<int> samples = Channel0(got, f);
        EXPECT_NEAR(FrequencyOf(samples, f.nSamplesPerSec), 1000.0, 10.0);
        const int peak = *std::max_element(samples.begin(), samples.end());
        const int full = f.wBitsPerSample == 8 ? 128 : 32768;
        EXPECT_GT(peak, full * 4 / 10);
        EXPECT_LT(peak, full * 6 / 10);
        if (f.nChannels == 2) {
            // Both channels carry the same tone.
            const WAVEHDR* h0 = got[0];
            const int size = f.wBitsPerSample / 8;
            for (DWORD off = 0; off + f.nBlockAlign <= h0->dwBytesRecorded; off += f.nBlockAlign)
                ASSERT_EQ(std::memcmp(h0->lpData + off, h0->lpData + off + size, size), 0) << off;
        }
        // The ragged tail of a buffer is not written.
        if (whole < bytes) {
            EXPECT_EQ(buffers[0]->lpData[bytes - 1], 0x5A);
        }
    }
}

// A receiver of CALLBACK_WINDOW messages, like the audio test dialog.
class Receiver : public QObject {
public:
    struct Message {
        UINT msg;
        std::uintptr_t wParam;
        std::uintptr_t lParam;
        bool onGuiThread;
        DWORD flags;
    };
    std::vector<Message> messages;

    bool event(QEvent* e) override
    {
        if (const auto* m = WaveMessageEvent::From(e)) {
            messages.push_back({m->msg(), m->wParam(), m->lParam(),
                                QThread::currentThread() == QCoreApplication::instance()->thread(), m->header()->dwFlags});
            return true;
        }
        return QObject::event(e);
    }
};

TEST_F(WaveInTest, WindowCallbackPostsEachBufferToTheReceiverOnTheGuiThread)
{
    const WAVEFORMATEX f = Pcm(2, 8000, 8);
    Buffers buffers(4, f.nAvgBytesPerSec / 20);
    Receiver receiver;
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<std::uintptr_t>(&receiver), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    InGuard guard(h);
    PrepareAndAdd(h, buffers);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return receiver.messages.size() == 4; }, 10s));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(receiver.messages[i].msg, MM_WIM_DATA);
        EXPECT_EQ(receiver.messages[i].wParam, reinterpret_cast<std::uintptr_t>(h));
        EXPECT_EQ(receiver.messages[i].lParam, reinterpret_cast<std::uintptr_t>(buffers[i]));
        EXPECT_TRUE(receiver.messages[i].onGuiThread);
        EXPECT_TRUE(receiver.messages[i].flags & WHDR_DONE);
    }
    // Other events still reach the receiver's own handling.
    QEvent other(QEvent::User);
    EXPECT_EQ(WaveMessageEvent::From(&other), nullptr);
}

// Lets a device that has just handed back a short first buffer fill part of the next, long one.
// The first buffer coming back shows the thread is running; 300 ms is then ample for a 10 ms chunk
// even on a loaded machine, and far from the 2 s that would fill the buffer. A fixed wait: a
// buffer shows nothing of its filling until it comes back, and reading its bytes meanwhile would
// race the device's thread.
void LetTheSecondBufferFillInPart(const Returned& returned)
{
    ASSERT_TRUE(testsupport::WaitUntil([&] { return returned.Count() == 1; }, 10s));
    testsupport::Pump(300);
}

TEST_F(WaveInTest, ResetHandsBackEveryQueuedBufferBeforeItReturns)
{
    const WAVEFORMATEX f = Pcm(1, 8000, 16);
    Buffers buffers(5, f.nAvgBytesPerSec * 2);
    buffers[0]->dwBufferLength = f.nAvgBytesPerSec / 20;
    Returned returned;
    HWAVEIN h = OpenIn(f, returned);
    InGuard guard(h);
    PrepareAndAdd(h, buffers);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    LetTheSecondBufferFillInPart(returned);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);

    const std::vector<WAVEHDR*> got = returned.Headers();  // no waiting: all must be back already
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i], buffers[i]);
        EXPECT_EQ(got[i]->dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    }
    EXPECT_GT(got[1]->dwBytesRecorded, 0u);
    EXPECT_LT(got[1]->dwBytesRecorded, got[1]->dwBufferLength);
    EXPECT_EQ(got[1]->dwBytesRecorded % f.nBlockAlign, 0u);
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(got[i]->dwBytesRecorded, 0u);
    EXPECT_NEAR(FrequencyOf(Channel0({got[1]}, f), f.nSamplesPerSec), 1000.0, 10.0);

    // A reset device records again once started.
    buffers[0]->dwBufferLength = f.nAvgBytesPerSec / 20;
    ASSERT_EQ(waveInAddBuffer(h, buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return returned.Count() == 6; }, 10s));
    EXPECT_EQ(returned.Headers()[5]->dwBytesRecorded, f.nAvgBytesPerSec / 20);
}

TEST_F(WaveInTest, ResetWithWindowCallbackMarksBuffersDoneAtOnceAndPostsTheirMessages)
{
    const WAVEFORMATEX f = Pcm(1, 22050, 8);
    Buffers buffers(4, f.nAvgBytesPerSec);
    Receiver receiver;
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<std::uintptr_t>(&receiver), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    InGuard guard(h);
    PrepareAndAdd(h, buffers);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(buffers[i]->dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE) << i;
        EXPECT_EQ(waveInUnprepareHeader(h, buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    const std::uintptr_t closed = reinterpret_cast<std::uintptr_t>(h);
    h = nullptr;
    // The messages come after the handle was closed, as the audio test expects them to.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return receiver.messages.size() == 4; }, 5s));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(receiver.messages[i].lParam, reinterpret_cast<std::uintptr_t>(buffers[i]));
        EXPECT_EQ(receiver.messages[i].wParam, closed);
    }
}

TEST_F(WaveInTest, StopReturnsOnlyThePartlyFilledBufferAndStartGoesOn)
{
    const WAVEFORMATEX f = Pcm(1, 8000, 8);
    Buffers buffers(4, f.nAvgBytesPerSec * 2);
    for (size_t i : {0, 2, 3})
        buffers[i]->dwBufferLength = f.nAvgBytesPerSec / 20;
    Returned returned;
    HWAVEIN h = OpenIn(f, returned);
    InGuard guard(h);
    PrepareAndAdd(h, buffers);
    testsupport::Pump(100);  // a fixed wait for buffers that must not come back
    EXPECT_EQ(returned.Count(), 0u);  // nothing is recorded before the start
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    LetTheSecondBufferFillInPart(returned);
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    ASSERT_EQ(returned.Count(), 2u);
    EXPECT_GT(buffers[1]->dwBytesRecorded, 0u);
    EXPECT_LT(buffers[1]->dwBytesRecorded, buffers[1]->dwBufferLength);
    EXPECT_EQ(buffers[2]->dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_INQUEUE);
    EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);  // the others wait for the next start

    testsupport::Pump(100);  // a fixed wait for buffers that must not come back
    EXPECT_EQ(returned.Count(), 2u);  // stopped means stopped
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return returned.Count() == 4; }, 10s));
    EXPECT_EQ(buffers[2]->dwBytesRecorded, buffers[2]->dwBufferLength);
    EXPECT_EQ(buffers[3]->dwBytesRecorded, buffers[3]->dwBufferLength);
}

TEST_F(WaveInTest, CloseRefusesWhileBuffersAreQueuedAndTheHandleDiesWithClose)
{
    const WAVEFORMATEX f = Pcm(1, 8000, 8);
    Buffers buffers(1, 400);
    Returned returned;
    HWAVEIN h = OpenIn(f, returned);
    InGuard guard(h);
    PrepareAndAdd(h, buffers);
    EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(h, buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    const HWAVEIN closed = h;
    h = nullptr;
    EXPECT_EQ(waveInClose(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInStart(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInStop(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInReset(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInPrepareHeader(closed, buffers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInAddBuffer(closed, buffers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(nullptr), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveInTest, HeadersMustBePreparedAndStayTheDevicesWhileQueued)
{
    const WAVEFORMATEX f = Pcm(1, 8000, 8);
    Buffers buffers(1, 400);
    WAVEHDR* hdr = buffers[0];
    Returned returned;
    HWAVEIN h = OpenIn(f, returned);
    InGuard guard(h);

    EXPECT_EQ(waveInAddBuffer(h, hdr, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    EXPECT_EQ(waveInPrepareHeader(h, hdr, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInPrepareHeader(h, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    WAVEHDR noData;
    noData.dwBufferLength = 10;
    EXPECT_EQ(waveInPrepareHeader(h, &noData, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(hdr->dwFlags, 0u);

    ASSERT_EQ(waveInPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr->dwFlags, WHDR_PREPARED);
    ASSERT_EQ(waveInAddBuffer(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr->dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
    EXPECT_EQ(waveInAddBuffer(h, hdr, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInUnprepareHeader(h, hdr, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return returned.Count() == 1; }, 5s));
    EXPECT_EQ(hdr->dwFlags, WHDR_PREPARED | WHDR_DONE);
    ASSERT_EQ(waveInUnprepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr->dwFlags, WHDR_DONE);
    EXPECT_EQ(waveInUnprepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);  // twice is harmless

    // Queued again, the header loses its DONE mark and its old byte count.
    ASSERT_EQ(waveInPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr->dwFlags & WHDR_DONE, 0u);
}

// The capture recorder's pattern: the callback puts each filled buffer straight back.
struct Requeue {
    Returned returned;
    std::vector<char> stream;  // every byte recorded, in order
    size_t wanted = 0;
    bool closeRefused = false;
};

void RequeueProc(HWAVEIN h, UINT, std::uintptr_t instance, std::uintptr_t p1, std::uintptr_t)
{
    auto* r = reinterpret_cast<Requeue*>(instance);
    auto* hdr = reinterpret_cast<WAVEHDR*>(p1);
    r->closeRefused = waveInClose(h) == MMSYSERR_HANDLEBUSY;
    {
        std::lock_guard lock(r->returned.mutex);
        r->stream.insert(r->stream.end(), hdr->lpData, hdr->lpData + hdr->dwBytesRecorded);
    }
    r->returned.Add(h, WIM_DATA, hdr);
    if (r->returned.Count() < r->wanted)
        waveInAddBuffer(h, hdr, sizeof(WAVEHDR));
    else
        waveInReset(h);  // from inside the callback: must not deadlock
}

TEST_F(WaveInTest, FunctionCallbackMayRequeueAndResetButNotClose)
{
    const WAVEFORMATEX f = Pcm(1, 8000, 16);
    Buffers buffers(2, 800);
    Requeue r;
    r.wanted = 12;
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, 0, &f, Proc(&RequeueProc), reinterpret_cast<std::uintptr_t>(&r), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    InGuard guard(h);
    PrepareAndAdd(h, buffers);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return r.returned.Count() >= r.wanted; }, 10s));
    // The reset inside the last callback hands back the other buffer too.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return r.returned.Count() == r.wanted + 1; }, 5s));
    EXPECT_TRUE(r.closeRefused);
    std::vector<int> samples;
    {
        std::lock_guard lock(r.returned.mutex);
        for (size_t i = 0; i + 1 < r.stream.size(); i += 2) {
            std::int16_t s;
            std::memcpy(&s, r.stream.data() + i, 2);
            samples.push_back(s);
        }
    }
    // Alternating two buffers loses and repeats nothing: at 8000 Hz the tone repeats every 8
    // samples, and so must the whole stream, across every buffer boundary.
    ASSERT_GE(samples.size(), r.wanted * 400);
    for (size_t i = 0; i + 8 < samples.size(); ++i)
        ASSERT_EQ(samples[i], samples[i + 8]) << "broken at sample " << i;
    EXPECT_NEAR(FrequencyOf(samples, f.nSamplesPerSec), 1000.0, 10.0);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    h = nullptr;
}

}  // namespace
}  // namespace wavetest
