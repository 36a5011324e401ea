// The test pattern's motion scene: a still picture that moves only in the given seconds, chosen
// through the driver list.
#include "platform/capture/drivers/driver_list.h"
#include "platform/capture/drivers/test_pattern.h"

#include <gtest/gtest.h>
#include <cstring>

namespace {

using namespace std::chrono_literals;

// Catches ranges split apart by the list's own commas, ranges that are not ranges being taken,
// and a bad range that still yields a driver.
TEST(MotionScene, TheDriverListReadsItsRanges)
{
    struct Case {
        const char* list;
        std::size_t drivers;
    };
    const Case cases[] = {
        {"testpattern:motion=3-5", 1},
        {"testpattern:motion=3-5,20-22.5", 1},
        {"testpattern:motion=3-5,20-22,testpattern", 2},
        {"testpattern:motion=5-3", 0},
        {"testpattern:motion=3", 0},
        {"testpattern:motion=a-b", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vfw::ParseDriverList(c.list).size(), c.drivers) << c.list;

    EXPECT_EQ(vfw::ParseMotionRange("20-22.5"), (vfw::MotionRange{20, 22.5}));
    EXPECT_FALSE(vfw::ParseMotionRange("-1-2"));
}

// Catches movement outside the ranges (a scene that is never still), and a scene that stands
// still inside them.
TEST(MotionScene, ItMovesOnlyInsideItsRanges)
{
    const std::vector<vfw::MotionRange> ranges{{3, 5}, {20, 22}};
    const auto frames = [&](std::chrono::microseconds at) { return vfw::MotionFrames(ranges, at, 40000us); };
    EXPECT_EQ(frames(0s), 0u);
    EXPECT_EQ(frames(3s), 0u);
    EXPECT_EQ(frames(3040ms), 1u);
    EXPECT_EQ(frames(4s), 25u);
    EXPECT_EQ(frames(5s), 50u);
    EXPECT_EQ(frames(19s), 50u);
    EXPECT_EQ(frames(21s), 75u);
    EXPECT_EQ(frames(60s), 100u);

    // The picture is the same for the same position and different for another, panel or not.
    const vfw::FrameFormat format{160, 120};
    vfw::TestPatternRenderer renderer(format);
    const auto pool = vfw::FramePool::Create();
    const auto a = pool->Acquire(format), b = pool->Acquire(format), c = pool->Acquire(format);
    renderer.RenderScene(*a, 8);
    renderer.RenderScene(*b, 8);
    renderer.RenderScene(*c, 12);
    EXPECT_EQ(std::memcmp(a->Data(), b->Data(), a->Size()), 0);
    EXPECT_NE(std::memcmp(a->Data(), c->Data(), a->Size()), 0);
    EXPECT_FALSE(vfw::DecodeFrameNumber(*a)) << "the still scene carries no changing frame number";
}

}  // namespace
