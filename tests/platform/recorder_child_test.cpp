// Recordings that end from outside the program: killed mid-way, or stopped by a full disk. They
// run in tests/recorder_child so the kill and the file size limit hit only that process.
#include "tests/common/test_support.h"
#include "tests/platform/avi_probe.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

namespace {

struct ChildLine {
    QString kind;  // "status", "error" or "sequence"
    int id = 0;
    unsigned frames = 0;  // dwCurrentVideoFrame at a status
};

class RecorderChild {
public:
    RecorderChild(const QString& file, int seconds, qint64 sizeLimit = 0)
    {
        QStringList args{file, QString::number(seconds)};
        if (sizeLimit > 0)
            args << QString::number(sizeLimit);
        process_.start(QCoreApplication::applicationDirPath() + "/recorder_child", args);
    }
    ~RecorderChild()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool Started() { return process_.waitForStarted(5000); }

    // Reads what the child printed so far.
    const std::vector<ChildLine>& Lines()
    {
        while (process_.canReadLine() || process_.waitForReadyRead(0)) {
            if (!process_.canReadLine())
                break;
            const QStringList parts = QString::fromUtf8(process_.readLine()).trimmed().split(' ');
            ChildLine line;
            line.kind = parts.value(0);
            line.id = parts.value(1).toInt();
            if (line.kind == "status")
                line.frames = parts.value(3).toUInt();
            lines_.push_back(line);
        }
        return lines_;
    }

    int Count(const QString& kind, int id)
    {
        int n = 0;
        for (const ChildLine& l : Lines())
            n += l.kind == kind && l.id == id;
        return n;
    }

    QProcess& Process() { return process_; }

private:
    QProcess process_;
    std::vector<ChildLine> lines_;
};

constexpr int kProgress = 512;

TEST(RecorderChild, AKillMidRecordingLeavesAFileWithTheFramesUpToTheLastSecond)
{
    testsupport::ScopedTempDir dir;
    const QString file = dir.file("killed.avi");
    RecorderChild child(file, 30);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        child.Process().waitForReadyRead(50);
        return child.Count("status", kProgress) >= 3;
    }, std::chrono::seconds(20)));
    // Every frame counted at the second progress report was on disk by the flush of the third.
    unsigned framesASecondBefore = 0;
    int seen = 0;
    for (const ChildLine& l : child.Lines())
        if (l.kind == "status" && l.id == kProgress && ++seen == 2)
            framesASecondBefore = l.frames;
    ::kill(static_cast<pid_t>(child.Process().processId()), SIGKILL);
    ASSERT_TRUE(child.Process().waitForFinished(5000));
    ASSERT_GT(framesASecondBefore, 5u);

    const avitest::Probe probe = avitest::RunProbe(file);
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_GE(probe.streams[0].nbReadFrames, static_cast<qint64>(framesASecondBefore));
    EXPECT_GE(probe.streams[0].nbFrames, static_cast<qint64>(framesASecondBefore));
}

TEST(RecorderChild, AFullDiskEndsTheRecordingWithAnErrorAndAValidFileOfWhatWasWritten)
{
    testsupport::ScopedTempDir dir;
    const QString file = dir.file("full.avi");
    // Room for the headers and a few frames of 230 400 bytes.
    RecorderChild child(file, 10, 2000000);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.Process().waitForFinished(20000));
    EXPECT_EQ(child.Process().exitCode(), 0);
    EXPECT_EQ(child.Count("error", 415), 1) << "disk full";
    EXPECT_EQ(child.Count("sequence", 0), 1) << "the recording failed";
    EXPECT_EQ(child.Count("status", 301), 1) << "and still ended properly";
    unsigned finished = 0;
    for (const ChildLine& l : child.Lines())
        if (l.kind == "status" && l.id == 503)
            finished = l.frames;

    const avitest::Probe probe = avitest::RunProbe(file);
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_GE(probe.streams[0].nbReadFrames, 3);
    EXPECT_EQ(probe.streams[0].nbReadFrames, static_cast<qint64>(finished));
    EXPECT_LE(QFileInfo(file).size(), 2000000);
}

}  // namespace
