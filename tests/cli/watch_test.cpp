// watch through the real executable on the test pattern's motion scene, and the comparison rule
// behind it on small pictures.
#include "cli/change_watch.h"
#include "tests/cli/cli_support.h"
#include "tests/common/test_support.h"
#include "tests/platform/avi_probe.h"

#include <QDir>
#include <QRegularExpression>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using clitest::Lines;
using clitest::NoDisplay;
using clitest::RunResult;

constexpr int kWidth = 160, kHeight = 120;
constexpr double kFps = 1e6 / 33000;  // the test pattern's own rate

// Indexes of the frames that differ from the frame before them, decoded by ffmpeg.
std::vector<int> ChangingFrames(const QString& file, int* frameCount)
{
    const QByteArray bytes = avitest::RunDecode(file, {QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                                       QStringLiteral("-pix_fmt"), QStringLiteral("bgr24")});
    const qsizetype frameBytes = kWidth * kHeight * 3;
    *frameCount = static_cast<int>(bytes.size() / frameBytes);
    std::vector<int> changing;
    for (int i = 1; i < *frameCount; ++i)
        if (std::memcmp(bytes.constData() + i * frameBytes, bytes.constData() + (i - 1) * frameBytes,
                        static_cast<std::size_t>(frameBytes)) != 0)
            changing.push_back(i);
    return changing;
}

// Catches an event that starts without the picture from before the change, ends too early or too
// late after the last movement, is split into several files, or whose options do not reach it.
TEST(Watch, TheScriptedMovementGivesOneFileWithItsPreAndPostTime)
{
    struct Case {
        const char* name;
        QStringList options;
        double pre, post;
    };
    const Case cases[] = {
        {"defaults", {}, 2, 5},
        {"short", {QStringLiteral("--pre-seconds"), QStringLiteral("1"), QStringLiteral("--post-seconds"), QStringLiteral("2"),
                   QStringLiteral("--mjpeg")}, 1, 2},
        {"sound", {QStringLiteral("--pre-seconds"), QStringLiteral("1"), QStringLiteral("--post-seconds"), QStringLiteral("2"),
                   QStringLiteral("--audio")}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedTempDir dir;
        const QString folder = dir.file(QStringLiteral("events"));
        clitest::Running run(QStringList{QStringLiteral("watch"), QStringLiteral("--size"), QStringLiteral("160x120")} +
                                 c.options + QStringList{folder},
                             NoDisplay(QStringLiteral("testpattern:motion=3-5")));
        ASSERT_TRUE(run.WaitFor([](const QString& out, const QString&) { return out.contains(QLatin1Char('\n')); },
                                std::chrono::seconds(30)));
        // Long enough for a second event to start if the first one's end were not final.
        testsupport::Pump(1500);
        run.Signal(SIGINT);
        const RunResult ended = run.Wait();
        ASSERT_EQ(ended.code, 0) << ended.err.toStdString();
        ASSERT_EQ(Lines(ended.out).size(), 1) << ended.out.toStdString();

        const QStringList files = QDir(folder).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}\\.avi$")).match(files[0]).hasMatch());
        EXPECT_TRUE(ended.out.contains(files[0]));
        const QString file = QDir(folder).filePath(files[0]);
        if (c.options.contains(QStringLiteral("--mjpeg"))) {
            const avitest::Probe probe = avitest::RunProbe(file);
            ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
            EXPECT_EQ(probe.streams.at(0).codec, QStringLiteral("mjpeg"));
            // Pictures compressed by a lossy codec cannot be compared byte by byte.
            EXPECT_NEAR(probe.streams.at(0).nbReadFrames / kFps, c.pre + 2 + c.post, 0.4);
            continue;
        }
        if (c.options.contains(QStringLiteral("--audio"))) {
            // The sound of the same stretch of time as the pictures, its own pre-seconds included.
            const avitest::Probe probe = avitest::RunProbe(file);
            const avitest::ProbeStream* audio = probe.Stream(QStringLiteral("audio"));
            ASSERT_NE(audio, nullptr);
            EXPECT_EQ(audio->sampleRate, 22050);
            const QByteArray sound = avitest::RunDecode(file, {QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
                                                               QStringLiteral("u8"), QStringLiteral("-ac"), QStringLiteral("1")});
            EXPECT_NEAR(sound.size() / 22050.0, probe.streams.at(0).nbReadFrames / kFps, 0.15);
        }
        int frames = 0;
        const std::vector<int> changing = ChangingFrames(file, &frames);
        ASSERT_FALSE(changing.empty()) << "the movement is not in the file";
        // Still from the first frame up to the movement, moving for 2 s, then still to the end.
        EXPECT_NEAR(changing.front() / kFps, c.pre, 0.3);
        EXPECT_NEAR((changing.back() - changing.front() + 1) / kFps, 2, 0.1);
        EXPECT_NEAR((frames - 1 - changing.back()) / kFps, c.post, 0.3);
    }
}

// Catches a watch that records a picture that does not move.
TEST(Watch, AStillPictureGivesNoFile)
{
    testsupport::ScopedTempDir dir;
    const QString folder = dir.file(QStringLiteral("events"));
    clitest::Running run({QStringLiteral("watch"), QStringLiteral("--size"), QStringLiteral("160x120"), folder},
                         NoDisplay(QStringLiteral("testpattern:motion=100-101")));
    ASSERT_FALSE(run.WaitFor([](const QString& out, const QString& err) { return !out.isEmpty() || !err.isEmpty(); },
                             std::chrono::seconds(4)));
    run.Signal(SIGTERM);
    const RunResult ended = run.Wait();
    EXPECT_EQ(ended.code, 0) << ended.err.toStdString();
    EXPECT_TRUE(ended.out.isEmpty()) << ended.out.toStdString();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

// A frame of 32x24 pixels of one grey level, with an optional bright square in its top left.
std::shared_ptr<vfw::Frame> Picture(const std::shared_ptr<vfw::FramePool>& pool, int grey, bool square = false)
{
    const vfw::FrameFormat format{32, 24};
    std::shared_ptr<vfw::Frame> frame = pool->Acquire(format);
    std::memset(frame->Data(), grey, frame->Size());
    if (square)
        for (int y = 0; y < 8; ++y)
            std::memset(frame->TopDownRow(y), 255, 8 * 3);
    return frame;
}

// Catches a reference that does not follow slow light changes, block rows counted from the bottom
// of the stored frame, and a change that never ends because the reference is not renewed once the
// picture stands still again.
TEST(ChangeWatchRule, SlowChangesFollowAndAChangeAtRestEndsWhereItStopped)
{
    const auto pool = vfw::FramePool::Create();
    cli::ChangeWatch watch({4, 3, 100, 1});
    double t = 0;
    ASSERT_TRUE(watch.Look(*Picture(pool, 40), t));
    // Daylight: from grey 40 to 160, 3 levels per comparison; the whole picture changes by 360.
    for (int grey = 43; grey <= 160; grey += 3) {
        t += cli::kCompareSeconds;
        ASSERT_TRUE(watch.Look(*Picture(pool, grey), t));
        ASSERT_FALSE(watch.Changed()) << "grey " << grey;
    }
    EXPECT_FALSE(watch.Look(*Picture(pool, 160), t + cli::kCompareSeconds / 2)) << "compared between comparisons";

    // A bright square in the top left block (8x8 of its 8x8 pixels): changed, and its difference
    // sits in the first value of the top row.
    const std::shared_ptr<vfw::Frame> plain = Picture(pool, 160), marked = Picture(pool, 160, true);
    const std::vector<int> values = cli::BlockDifferences(marked->format, marked->Data(), plain->Data(), 4, 3);
    EXPECT_EQ(values, (std::vector<int>{285, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    t += cli::kCompareSeconds;
    watch.Look(*marked, t);
    EXPECT_TRUE(watch.Changed());
    const double cameToRest = t;
    // The square stays: still changed until it has stood still for a second, then the new normal.
    for (int i = 0; i < 4; ++i) {
        t += cli::kCompareSeconds;
        watch.Look(*marked, t);
        EXPECT_TRUE(watch.Changed()) << i;
    }
    t += cli::kCompareSeconds;
    watch.Look(*marked, t);
    EXPECT_FALSE(watch.Changed());
    EXPECT_DOUBLE_EQ(watch.LastChange(), cameToRest);
}

}  // namespace
