// What a recording leaves when its process dies in the middle of a write. The kernel copies a
// write into the file a page at a time and stops between two pages when the process is killed,
// so any write can end up partly done. tests/writer_child records a short script and keeps the
// file as a death before each write, or at one of its page boundaries, would leave it; every such
// file must open without an error and show whole frames of this recording in order, at least
// those flushed before the death.
#include "platform/capture/avi/avi_copy.h"
#include "tests/platform/avi_probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace avitest;

struct State {
    QString file;
    int flushed = 0;
};

// Runs the script into file; the states it kept when folder is given, and whether it finished.
bool RunChild(const QString& file, const char* mode, int first, int bufferOffset, const QString& folder,
              std::vector<State>& states)
{
    QProcess child;
    QStringList args{file, mode, QString::number(first), QString::number(bufferOffset)};
    if (!folder.isEmpty())
        args << folder;
    child.start(QCoreApplication::applicationDirPath() + "/writer_child", args);
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return false;
    }
    bool closed = false;
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(' ');
        if (parts.value(0) == "state" && parts.size() == 3)
            states.push_back({parts[1], parts[2].toInt()});
        closed = closed || line == "closed";
    }
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    return closed;
}

TEST(AviWriterKilledMidWrite, EveryWriteCutAtAPageLeavesWholeFramesOfThisRecordingInOrder)
{
    struct Case {
        const char* name;
        const char* mode;
        int width;
        int height;
        bool overOlderRecording;
    } cases[] = {
        // Frames of three pages, odd-sized sound chunks, two RIFF parts; the file grows.
        {"growing", "small", 64, 48, false},
        // The same in a capture file that holds an older recording: a broken chain of chunks
        // would run into the older recording's frames.
        {"over an older recording", "small", 64, 48, true},
        // Frames large enough to go past the page cache, placed a little further on than the
        // older recording's, so that the index at the end needs more room than it had.
        {"large frames", "large", 480, 400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath("recording.avi");
        std::vector<State> states;
        if (c.overOlderRecording) {
            ASSERT_TRUE(RunChild(file, c.mode, 100, 16, {}, states));
        }
        ASSERT_TRUE(RunChild(file, c.mode, 0, 64, dir.path(), states));
        EXPECT_GT(states.size(), 20u);

        const int frameBytes = c.width * c.height * 3;
        const QStringList decodeArgs{"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24"};
        // ffmpeg starts slowly: it decodes the states many at a time, and one at a time only to
        // tell which of a batch it complained about.
        constexpr std::size_t kBatch = 40;
        for (std::size_t from = 0; from < states.size(); from += kBatch) {
            const std::size_t to = std::min(states.size(), from + kBatch);
            QStringList args{"-nostdin", "-v", "error"};
            for (std::size_t i = from; i < to; ++i)
                args << "-i" << states[i].file;
            for (std::size_t i = from; i < to; ++i)
                args << "-map" << QString("%1:v").arg(i - from) << decodeArgs << states[i].file + ".raw";
            QProcess ffmpeg;
            ffmpeg.start("ffmpeg", args);
            ASSERT_TRUE(ffmpeg.waitForFinished(120000));
            const QString batchErrors = QString::fromUtf8(ffmpeg.readAllStandardError()).trimmed();
            for (std::size_t i = from; i < to; ++i) {
                const State& state = states[i];
                SCOPED_TRACE(state.file.toStdString());
                const vfw::AviInfo info = vfw::ReadAviInfo(state.file.toStdString());
                EXPECT_TRUE(info.valid) << info.error;
                QByteArray raw;
                if (batchErrors.isEmpty() && ffmpeg.exitCode() == 0) {
                    raw = ReadAll(state.file + ".raw");
                } else {
                    QString errors;
                    raw = RunDecode(state.file, QStringList{"-map", "0:v"} + decodeArgs, &errors);
                    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
                }
                EXPECT_EQ(raw.size() % frameBytes, 0);
                const int frames = static_cast<int>(raw.size() / frameBytes);
                EXPECT_GE(frames, state.flushed);
                int same = 0;
                while (same < frames &&
                       raw.mid(qsizetype{same} * frameBytes, frameBytes) == ExpectedBgr24(c.width, c.height, same))
                    ++same;
                EXPECT_EQ(same, frames) << "frame " << same << " is not this recording's";
                if (::testing::Test::HasFailure())
                    return;  // one broken state says enough
            }
            EXPECT_TRUE(batchErrors.isEmpty()) << batchErrors.toStdString();
        }
    }
}

}  // namespace
