// Recordings that end from outside the program: killed mid-way, or stopped by a full disk. They
// run in tests/recorder_child so the kill and the file size limit hit only that process.
#include "tests/common/test_support.h"
#include "tests/platform/avi_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct ChildLine {
    QString kind;  // "status", "error" or "sequence"
    int id = 0;
    unsigned frames = 0;  // dwCurrentVideoFrame at a status
};

class RecorderChild {
public:
    RecorderChild(const QString& file, int seconds, qint64 sizeLimit = 0, const QStringList& more = {})
    {
        QStringList args{file, QString::number(seconds)};
        if (sizeLimit > 0)
            args << QString::number(sizeLimit);
        args << more;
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

// The largest file the process has open in folder, by its descriptors, whatever name it has
// there (none at all for an unnamed file); -1 when it has none open there.
qint64 LargestOpenFileIn(qint64 pid, const QString& folder)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    qint64 largest = -1;
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString where = QFile::symLinkTarget(fds + "/" + fd);
        if (!where.startsWith(folder + "/"))
            continue;
        struct stat st {};
        if (::stat(QFile::encodeName(fds + "/" + fd).constData(), &st) == 0)
            largest = std::max<qint64>(largest, st.st_size);
    }
    return largest;
}

// Catches a save that leaves a partial copy beside its target, under any name, when the program
// is killed in the middle of it, and a target that a partial copy has replaced.
TEST(RecorderChild, ASaveKilledMidwayLeavesTheTargetsFolderAsItWas)
{
    testsupport::ScopedTempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("saved"));
    const QString folder = QFileInfo(dir.file("saved")).canonicalFilePath();
    const QString target = folder + "/movie.avi";
    {
        QFile earlier(target);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier movie");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    const QStringList before = avitest::FolderEntries(folder);

    // Four seconds of 320x240 frames: more than one step of the copy, and every step waits 3 s.
    RecorderChild child(dir.file("cap.tmp"), 4, 0, {"save", target, "3000"});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        child.Process().waitForReadyRead(50);
        return child.Count("saving", 0) == 1;
    }, std::chrono::seconds(30)));
    // Midway: part of the copy is on disk in the target's folder.
    const qint64 pid = child.Process().processId();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LargestOpenFileIn(pid, folder) > 0; }, std::chrono::seconds(20)));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(child.Process().waitForFinished(5000));
    EXPECT_EQ(child.Count("saved", 1) + child.Count("saved", 0), 0) << "the save ended before the kill";

    EXPECT_EQ(avitest::FolderEntries(folder), before);
    EXPECT_EQ(avitest::ReadAll(target), QByteArray("an earlier movie"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
