// The live picture's preparer between the window's ticks and the driver's frames: a tick takes the
// first frame that came after the one before it, and a tick that came before its frame has that
// frame announced as soon as it is ready, so no picture is lost to a frame a little late.
#include "platform/capture/window/preview_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using vfw::FrameRef;

// Paints the frame with one byte value, as a camera's JPEG decoder fills its frame; records the
// thread it ran on.
class FillDecoder final : public vfw::PixelDecoder {
public:
    bool Decode(vfw::Frame& frame) override
    {
        std::memset(frame.Data(), 0x5A, frame.Size());
        thread = std::this_thread::get_id();
        return true;
    }
    std::thread::id thread;
};

class Preparer : public ::testing::Test {
protected:
    Preparer()
    {
        preparer.SetLateFrameHandler([this] {
            std::lock_guard lock(mutex);
            ++announced;
            changed.notify_all();
        });
    }

    FrameRef NewFrame(std::uint32_t sequence)
    {
        auto frame = pool->Acquire({8, 4});
        frame->sequence = sequence;
        return frame;
    }

    int Announced()
    {
        std::lock_guard lock(mutex);
        return announced;
    }

    bool WaitForAnnounced(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return announced >= count; });
    }

    std::shared_ptr<vfw::FramePool> pool = vfw::FramePool::Create();
    std::mutex mutex;
    std::condition_variable changed;
    int announced = 0;
    vfw::PreviewPreparer preparer;
};

TEST_F(Preparer, EachTickTakesTheFirstFrameAfterThePreviousOneAndAnnouncesNothing)
{
    preparer.Request();
    preparer.Offer(NewFrame(1));
    preparer.Offer(NewFrame(2));  // not asked for: the tick's frame is already there
    FrameRef taken = preparer.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sequence, 1u);
    preparer.Request();
    preparer.Offer(NewFrame(3));
    taken = preparer.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sequence, 3u);
    EXPECT_EQ(Announced(), 0);  // every tick found its frame: nothing wakes the window between ticks
}

TEST_F(Preparer, ATickBeforeItsFrameHasTheFrameAnnouncedOnceWhenItComes)
{
    preparer.Request();
    EXPECT_FALSE(preparer.Take());  // the tick came first
    preparer.Request();
    preparer.Offer(NewFrame(7));
    EXPECT_EQ(Announced(), 1);
    // The window's late show takes it, without counting as a tick that found nothing.
    FrameRef late = preparer.Take(false);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->sequence, 7u);
    EXPECT_FALSE(preparer.Take(false));
    preparer.Request();
    preparer.Offer(NewFrame(8));
    EXPECT_EQ(Announced(), 1);  // the next tick finds it in time
    FrameRef next = preparer.Take();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sequence, 8u);
}

TEST_F(Preparer, ATickThatFindsNothingAfterAStopWaitsForNoFrame)
{
    preparer.Request();
    EXPECT_FALSE(preparer.Take());
    preparer.Reset();  // the driver stopped
    preparer.Request();
    preparer.Offer(NewFrame(1));
    EXPECT_EQ(Announced(), 0);
    EXPECT_TRUE(preparer.Take());
}

TEST_F(Preparer, AFrameLeftToDecodeIsAnnouncedDecodedFromThePreparersThread)
{
    auto frame = pool->Acquire({8, 4});
    auto decoder = std::make_shared<FillDecoder>();
    frame->DecodeLater(decoder);
    preparer.Request();
    EXPECT_FALSE(preparer.Take());
    preparer.Offer(frame);
    ASSERT_TRUE(WaitForAnnounced(1));
    const FrameRef late = preparer.Take(false);
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->PixelsPending());
    EXPECT_NE(decoder->thread, std::this_thread::get_id());
    EXPECT_EQ(late->Data()[0], 0x5A);
}

}  // namespace
