// The program ended from outside. SIGTERM, SIGINT and SIGHUP (a desktop session logging out) end
// it as its close box would, leaving no file behind; a recording running then is finished and
// kept; and the recording of a killed run is offered at the next start. The program runs as a
// child process: the real one, or tests/workbench_child, which starts a recording in it.
#include "tests/app/app_fixture.h"
#include "tests/platform/avi_probe.h"

#include "platform/capture/avi/avi_copy.h"
#include "platform/shell/run_record.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <sys/stat.h>

namespace {

using apptest::MainWindowTest;
using shell::ModalResult;

using testsupport::Entries;

// Whether the process has a handler of its own installed for the signal.
bool Catches(qint64 Pid, int Signal)
{
    QFile Status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!Status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& Line : Status.readAll().split('\n'))
        if (Line.startsWith("SigCgt:"))
            return (Line.mid(7).trimmed().toULongLong(nullptr, 16) >> (Signal - 1)) & 1u;
    return false;
}

// tests/workbench_child: the program, recording. Reads what it prints.
class RecordingProgram {
public:
    explicit RecordingProgram(const QStringList& Arguments = {})
    {
        Process.start(QCoreApplication::applicationDirPath() + "/workbench_child", Arguments);
    }
    ~RecordingProgram()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }

    void Read()
    {
        while (Process.canReadLine()) {
            const QStringList Parts = QString::fromLocal8Bit(Process.readLine()).trimmed().split(' ');
            if (Parts.value(0) == "capture")
                CaptureFile = Parts.mid(1).join(' ');
            else if (Parts.value(0) == "frames")
                Frames = Parts.value(1).toUInt();
            else if (Parts.value(0) == "status")
                Statuses.append({Parts.value(1).toInt(), Parts.value(3).toUInt()});
        }
    }
    // Runs until pred() holds, reading as it goes.
    bool WaitFor(const std::function<bool()>& Pred, std::chrono::seconds Timeout = std::chrono::seconds(30))
    {
        return testsupport::WaitUntil([&] {
            Process.waitForReadyRead(20);
            Read();
            return Pred();
        }, Timeout);
    }
    // Frames counted at the n-th (from 1) status of this identifier; 0 when there was none.
    unsigned FramesAtStatus(int Id, int N = 1) const
    {
        for (const auto& [StatusId, Count] : Statuses)
            if (StatusId == Id && --N == 0)
                return Count;
        return 0;
    }
    int StatusCount(int Id) const
    {
        return static_cast<int>(std::count_if(Statuses.begin(), Statuses.end(), [Id](const auto& S) { return S.first == Id; }));
    }
    void Signal(int Number) { ::kill(static_cast<pid_t>(Process.processId()), Number); }

    QProcess Process;
    QString CaptureFile;
    unsigned Frames = 0;
    QList<std::pair<int, unsigned>> Statuses;
};

constexpr int kProgressStatus = 512;  // "擷取共 ... 秒" once a second, after the file was flushed
constexpr int kFinishedStatus = 503;  // "完成擷取,共 N 張畫面"

QString LengthText(std::uint32_t Frames, std::uint32_t MicroSecPerFrame)
{
    const std::uint64_t Ms = (std::uint64_t{Frames} * MicroSecPerFrame + 500) / 1000;
    return QStringLiteral("共 %1.%2 秒,%3 個畫面").arg(Ms / 1000).arg(Ms % 1000, 3, 10, QLatin1Char('0')).arg(Frames);
}

// Catches a program that a signal kills outright (skipping every clean-up), and a run that
// leaves its empty capture file or its record in the temporary folder.
TEST(EndOnSignal, AnIdleProgramEndsCleanlyOnEachSignalAndLeavesNothingBehind)
{
    for (const int Signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(Signal));
        // Qt makes a runtime folder in the temporary folder when the session names none; a
        // session does, and so does this test, so that only the program's own files are seen.
        QTemporaryDir Runtime;
        ASSERT_EQ(::chmod(QFile::encodeName(Runtime.path()).constData(), 0700), 0);
        testsupport::ScopedTempDir Temp;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert("XDG_RUNTIME_DIR", Runtime.path());
        QProcess Program;
        Program.setProcessEnvironment(Environment);
        Program.start(VIDCAP_PROGRAM, {});
        ASSERT_TRUE(Program.waitForStarted(5000));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Catches(Program.processId(), Signal); }, std::chrono::seconds(20)))
            << "the program does not handle the signal";
        EXPECT_EQ(QDir(Temp.path()).entryList({"CAP*.TMP"}, QDir::Files).size(), 1);

        ::kill(static_cast<pid_t>(Program.processId()), Signal);
        ASSERT_TRUE(Program.waitForFinished(20000));
        EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Program.exitCode(), 0);
        EXPECT_EQ(Entries(Temp.path()), "");
    }
}

// Catches a recording that the end of a session (SIGTERM, and SIGHUP right behind it) leaves
// unfinished (frames counted but not in the file's headers) or deletes with the capture file, a
// start that waits for its recording's end and is freed under its feet, and a kept recording
// the next start does not offer or cannot delete.
TEST_F(MainWindowTest, ARecordingRunningWhenTheSessionEndsIsFinishedAndOfferedAtTheNextStart)
{
    for (const char* Mode : {"background", "wait"}) {
        SCOPED_TRACE(Mode);
        RecordingProgram Program({Mode});
        ASSERT_TRUE(Program.WaitFor([&] { return Program.Frames >= 10; })) << "the child did not record";
        ASSERT_FALSE(Program.CaptureFile.isEmpty());
        const unsigned Seen = Program.Frames;

        Program.Signal(SIGTERM);
        Program.Signal(SIGHUP);
        ASSERT_TRUE(Program.Process.waitForFinished(20000));
        Program.Read();
        EXPECT_EQ(Program.Process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Program.Process.exitCode(), 0);
        ASSERT_EQ(Program.StatusCount(kFinishedStatus), 1) << "the recording did not end properly";
        const unsigned Finished = Program.FramesAtStatus(kFinishedStatus);
        EXPECT_GE(Finished, Seen);

        // Every frame the recording counted is in the file, and its headers say so.
        const avitest::Probe Probe = avitest::RunProbe(Program.CaptureFile);
        ASSERT_TRUE(Probe.opened) << Probe.errors.toStdString();
        ASSERT_NE(Probe.Stream("video"), nullptr);
        EXPECT_EQ(Probe.Stream("video")->nbReadFrames, static_cast<qint64>(Finished));
        EXPECT_EQ(Probe.Stream("video")->nbFrames, static_cast<qint64>(Finished));

        const vfw::AviInfo Info = vfw::ReadAviInfo(QFile::encodeName(Program.CaptureFile).toStdString());
        ASSERT_EQ(Info.frameCount, Finished);
        Shell.Clear();
        Shell.AnswerQuestions({ModalResult::No, ModalResult::Yes});
        Form->RecoverCapFiles();
        ASSERT_EQ(Shell.Questions().size(), 2u);
        EXPECT_TRUE(Shell.Questions()[0].contains(Program.CaptureFile));
        EXPECT_TRUE(Shell.Questions()[0].contains(LengthText(Finished, Info.microSecPerFrame)));
        EXPECT_FALSE(QFile::exists(Program.CaptureFile));
        EXPECT_TRUE(shell::FindAbandonedRuns(Temp.path()).empty());
    }
}

// Catches a killed recording that the next start does not offer, offers with a wrong length, or
// saves without the frames that were on disk when it was killed.
TEST_F(MainWindowTest, ARecordingOfAKilledRunIsOfferedAndSavedWithEveryFlushedFrame)
{
    RecordingProgram Program;
    ASSERT_TRUE(Program.WaitFor([&] { return Program.StatusCount(kProgressStatus) >= 3; }))
        << "the child did not record";
    // Every frame counted at the second progress report was on disk by the flush of the third.
    const unsigned Flushed = Program.FramesAtStatus(kProgressStatus, 2);
    ASSERT_GT(Flushed, 5u);
    Program.Signal(SIGKILL);
    ASSERT_TRUE(Program.Process.waitForFinished(5000));

    const vfw::AviInfo Info = vfw::ReadAviInfo(QFile::encodeName(Program.CaptureFile).toStdString());
    ASSERT_TRUE(Info.valid) << Info.error;
    EXPECT_GE(Info.frameCount, Flushed);
    const QString Saved = Temp.file("recovered.AVI");
    Shell.AnswerQuestions({ModalResult::Yes});
    Shell.AnswerFileDialogs({Saved});
    Form->RecoverCapFiles();

    ASSERT_EQ(Shell.Questions().size(), 1u);
    EXPECT_EQ(Shell.Questions()[0], "找到上次未正常結束時留下的錄影:\n\r" + Program.CaptureFile + "\n\r" +
                                        LengthText(Info.frameCount, Info.microSecPerFrame) + "\n\r\n\r是否存檔?");
    const avitest::Probe Probe = avitest::RunProbe(Saved);
    ASSERT_TRUE(Probe.opened) << Probe.errors.toStdString();
    EXPECT_EQ(Probe.Stream("video")->nbReadFrames, static_cast<qint64>(Info.frameCount));
    EXPECT_FALSE(QFile::exists(Program.CaptureFile));
    EXPECT_TRUE(shell::FindAbandonedRuns(Temp.path()).empty());
}

}  // namespace
