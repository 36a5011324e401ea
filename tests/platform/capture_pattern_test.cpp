// The test pattern: its picture, the frame number strip and its decoder, the frame pool, and the
// driver's streaming thread.
#include "platform/capture/drivers/frame.h"
#include "platform/capture/drivers/test_pattern.h"
#include "tests/platform/capture_test_support.h"

#include <QBuffer>
#include <QImage>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using vfw::DecodeFrameNumber;
using vfw::FrameFormat;
using vfw::FramePool;
using vfw::PatternGeometry;
using vfw::TestPatternDriver;
using vfw::TestPatternRenderer;

const FrameFormat kSizes[] = {{160, 120}, {320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};

std::shared_ptr<vfw::Frame> Rendered(const FrameFormat& format, std::uint32_t number, std::uint32_t timeMs)
{
    static const auto pool = FramePool::Create();
    auto frame = pool->Acquire(format);
    TestPatternRenderer(format).Render(*frame, number, timeMs);
    return frame;
}

QImage TopDownRgb(const vfw::Frame& frame)
{
    return QImage(frame.Data(), frame.format.width, frame.format.height,
                  static_cast<qsizetype>(frame.format.Stride()), QImage::Format_BGR888)
        .mirrored(false, true)
        .convertToFormat(QImage::Format_RGB888);
}

std::uint8_t* PixelAt(vfw::Frame& frame, int x, int topDownY)
{
    return frame.TopDownRow(topDownY) + static_cast<std::size_t>(x) * 3;
}

TEST(CaptureTestPattern, TheStripCarriesTheFrameNumberAtEverySize)
{
    const std::uint32_t numbers[] = {0, 1, 0x800001, 0xABCDEF, 0xFFFFFF, 0x1000005};
    for (const FrameFormat& format : kSizes) {
        for (std::uint32_t number : numbers) {
            const auto frame = Rendered(format, number, number * 33);
            EXPECT_EQ(DecodeFrameNumber(*frame), number & 0xFFFFFF) << format.width << "x" << format.height;
        }
    }
}

TEST(CaptureTestPattern, TheStripSurvivesRowOrderChannelOrderAndJpeg)
{
    // The recorder's tests read frames that ffmpeg decoded: top-down, RGB, perhaps from MJPEG.
    for (const FrameFormat& format : {kSizes[0], kSizes[1], kSizes[4]}) {
        const std::uint32_t number = 0x5A5A5A ^ static_cast<std::uint32_t>(format.width);
        const QImage rgb = TopDownRgb(*Rendered(format, number, 1234));
        EXPECT_EQ(capturetest::DecodeImage(rgb), number);

        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(rgb.save(&buffer, "JPG", 50));
        EXPECT_EQ(capturetest::DecodeImage(QImage::fromData(jpeg, "JPG")), number) << format.width;
    }
}

TEST(CaptureTestPattern, PicturesWithoutAValidStripDecodeToNothing)
{
    const FrameFormat format{320, 240};
    const PatternGeometry g = PatternGeometry::ForWidth(format.width);
    auto fill = [&](vfw::Frame& frame, int x, int y, int w, int h, std::uint8_t level) {
        for (int row = y; row < y + h; ++row)
            std::memset(PixelAt(frame, x, row), level, static_cast<std::size_t>(w) * 3);
    };

    auto black = Rendered(format, 0, 0);
    std::memset(black->Data(), 0x00, black->Size());
    EXPECT_EQ(DecodeFrameNumber(*black), std::nullopt);

    auto white = Rendered(format, 0, 0);
    std::memset(white->Data(), 0xFF, white->Size());
    EXPECT_EQ(DecodeFrameNumber(*white), std::nullopt);

    // One data cell flipped: the row's parity no longer matches.
    auto flipped = Rendered(format, 0x000F0F, 0);
    fill(*flipped, 2 * g.cell, g.cell, g.cell, g.cell, 0xFF);
    EXPECT_EQ(DecodeFrameNumber(*flipped), std::nullopt);

    // A grey cell is neither black nor white.
    auto grey = Rendered(format, 0x000F0F, 0);
    fill(*grey, 5 * g.cell, 2 * g.cell, g.cell, g.cell, 0x80);
    EXPECT_EQ(DecodeFrameNumber(*grey), std::nullopt);

    // Too small to hold a strip.
    const std::uint8_t tiny[16 * 3 * 16] = {};
    EXPECT_EQ(DecodeFrameNumber(vfw::ImageView{tiny, 16, 16, 48, true}), std::nullopt);
}

TEST(CaptureTestPattern, ThePictureMovesAndThePanelShowsNumberAndTime)
{
    for (const FrameFormat& format : {kSizes[0], kSizes[3]}) {
        const PatternGeometry g = PatternGeometry::ForWidth(format.width);
        const auto first = Rendered(format, 40, 1320);
        const auto next = Rendered(format, 41, 1320);
        // Below the panel, frame n + 1 is frame n moved `step` pixels to the left.
        int moved = 0;
        for (int y = g.panelHeight; y < format.height; y += 7) {
            for (int x = 0; x + g.step < format.width; x += 3) {
                ASSERT_EQ(std::memcmp(PixelAt(*next, x, y), PixelAt(*first, x + g.step, y), 3), 0)
                    << "at " << x << "," << y;
                moved += std::memcmp(PixelAt(*next, x, y), PixelAt(*first, x, y), 3) != 0;
            }
        }
        EXPECT_GT(moved, 0) << "the picture stands still";

        // Another capture time changes the clock in the panel and nothing else.
        const auto later = Rendered(format, 40, 3723004);
        int changedInPanel = 0;
        for (int y = 0; y < format.height; ++y) {
            for (int x = 0; x < format.width; ++x) {
                const bool differs = std::memcmp(PixelAt(*later, x, y), PixelAt(*first, x, y), 3) != 0;
                const bool inPanel = x < g.panelWidth && y < g.panelHeight;
                ASSERT_FALSE(differs && !inPanel) << "outside the panel at " << x << "," << y;
                changedInPanel += differs;
            }
        }
        EXPECT_GT(changedInPanel, 0) << "the clock is not drawn";
    }
}

TEST(CaptureTestPattern, EveryByteIsWrittenAndTheCopyMatchesThePlainOne)
{
    // Buffers are reused without clearing, and frames without an adjustment are copied past the
    // cache, 16 bytes at a time from each row's first aligned byte. An odd width puts rows at every
    // alignment and leaves padding; a neutral adjustment takes the plain copy.
    const vfw::ColourTables neutral{vfw::PictureAdjustment{}};
    const auto pool = FramePool::Create();
    for (const FrameFormat& format : {FrameFormat{322, 242}, FrameFormat{53, 31}, kSizes[4]}) {
        const TestPatternRenderer renderer(format);
        auto render = [&](std::uint8_t before, const vfw::ColourTables* colours, bool scene) {
            auto frame = pool->Acquire(format);
            std::memset(frame->Data(), before, frame->Size());
            if (scene)
                renderer.RenderScene(*frame, 7, colours);
            else
                renderer.Render(*frame, 77, 2541, colours);
            return frame;
        };
        for (const bool scene : {false, true}) {
            const auto clean = render(0x00, nullptr, scene);
            const auto dirty = render(0xA5, nullptr, scene);
            const auto plain = render(0x5A, &neutral, scene);
            const std::string where = std::to_string(format.width) + (scene ? " scene" : " frame");
            EXPECT_EQ(std::memcmp(clean->Data(), dirty->Data(), clean->Size()), 0) << where;
            EXPECT_EQ(std::memcmp(clean->Data(), plain->Data(), clean->Size()), 0) << where;
        }
    }
}

TEST(CaptureFramePool, ReusesBuffersFromAnyThreadAndOutlivesNothing)
{
    auto pool = FramePool::Create(2);
    const FrameFormat format{160, 120};
    const std::uint8_t* firstBuffer = nullptr;
    {
        auto frame = pool->Acquire(format);
        firstBuffer = frame->Data();
        // The last reference goes away on another thread, as it does when a recorder lets go.
        std::thread([f = std::move(frame)]() mutable { f.reset(); }).join();
    }
    EXPECT_EQ(pool->Acquire(format)->Data(), firstBuffer);
    EXPECT_EQ(pool->Allocated(), 1u);

    // A swell of frames in use (a recorder's queue around its sync) is kept for the next one,
    // with every buffer reused as it was left, and given back down to the limit by Trim.
    for (int swell = 0; swell < 2; ++swell) {
        std::vector<std::shared_ptr<vfw::Frame>> held;
        for (int i = 0; i < 5; ++i) {
            held.push_back(pool->Acquire(format));
            if (swell == 0)
                std::memset(held.back()->Data(), 0x5A, held.back()->Size());
            else
                EXPECT_EQ(held.back()->Data()[held.back()->Size() - 1], 0x5A) << "a reused buffer was cleared";
        }
        EXPECT_EQ(pool->Allocated(), 5u);
    }
    EXPECT_EQ(pool->Allocated(), 5u) << "the buffers of the swell stay for the next one";
    pool->Trim();
    EXPECT_EQ(pool->Allocated(), 2u) << "Trim frees idle buffers beyond the limit";

    // A bigger format gets a buffer big enough for it.
    auto big = pool->Acquire({1920, 1080});
    std::memset(big->Data(), 0xAB, big->Size());
    // Frames may outlive their pool.
    pool.reset();
    big.reset();
}

// Collects what a driver delivers; can hold the driver thread up a little to widen races.
class CollectingSink : public vfw::FrameSink {
public:
    void OnFrame(const vfw::FrameRef& frame) override
    {
        if (delay_.count() > 0)
            std::this_thread::sleep_for(delay_);
        std::lock_guard lock(mutex_);
        numbers_.push_back({frame->sequence, frame->timeMs, DecodeFrameNumber(*frame), frame->format});
    }
    struct Seen {
        std::uint32_t sequence, timeMs;
        std::optional<std::uint32_t> decoded;
        FrameFormat format;
    };
    std::vector<Seen> Snapshot()
    {
        std::lock_guard lock(mutex_);
        return numbers_;
    }
    std::chrono::milliseconds delay_{0};

private:
    std::mutex mutex_;
    std::vector<Seen> numbers_;
};

TEST(CaptureTestPatternDriver, StreamsNumberedFramesOnItsOwnClockAndStopsAtOnce)
{
    TestPatternDriver driver({});
    ASSERT_TRUE(driver.Open());
    ASSERT_TRUE(driver.SetSize({640, 480}));
    CollectingSink sink;
    sink.delay_ = std::chrono::milliseconds(2);
    ASSERT_TRUE(driver.Start(std::chrono::milliseconds(10), sink));
    EXPECT_FALSE(driver.SetSize({160, 120})) << "size changed while streaming";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.Snapshot().size() >= 15; }));
    driver.Stop();
    const auto seen = sink.Snapshot();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(sink.Snapshot().size(), seen.size()) << "frames arrived after Stop returned";

    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].format, (FrameFormat{640, 480}));
        EXPECT_EQ(seen[i].decoded, seen[i].sequence);
        // Capture times sit on the 10 ms grid of the start, whatever the thread's wake-up jitter.
        EXPECT_EQ(seen[i].timeMs, seen[i].sequence * 10);
        if (i > 0) {
            EXPECT_GT(seen[i].sequence, seen[i - 1].sequence);
        }
    }
    EXPECT_EQ(seen.front().sequence, 0u);
    // The sink let every frame go at once, so the driver recycles the few buffers it made when
    // the size was chosen.
    EXPECT_LE(driver.FramesAllocated(), 4u);

    // A new start counts from 0 again.
    CollectingSink again;
    ASSERT_TRUE(driver.Start(std::chrono::milliseconds(10), again));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !again.Snapshot().empty(); }));
    driver.Close();
    EXPECT_EQ(again.Snapshot().front().sequence, 0u);
    EXPECT_FALSE(driver.Start(std::chrono::milliseconds(10), again)) << "started while closed";
}

TEST(CaptureTestPatternDriver, OffersItsSizesAndRefusesOthers)
{
    TestPatternDriver driver({});
    EXPECT_EQ(driver.Format(), (FrameFormat{320, 240}));
    for (const FrameFormat& format : kSizes) {
        EXPECT_TRUE(driver.SetSize({format.width, format.height}));
        EXPECT_EQ(driver.Format(), format);
    }
    EXPECT_FALSE(driver.SetSize({800, 600}));
    EXPECT_EQ(driver.Format(), (FrameFormat{1920, 1080}));

    TestPatternDriver refusing({.refuseOpen = true});
    CollectingSink sink;
    EXPECT_FALSE(refusing.Open());
    EXPECT_FALSE(refusing.Start(std::chrono::milliseconds(10), sink));
}

}  // namespace
