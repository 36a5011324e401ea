// The command line through the real executable: usage and exit codes, the device list, recordings
// judged by ffprobe and ffmpeg, and recordings ended from outside.
#include "platform/capture/avi/avi_copy.h"
#include "tests/cli/cli_support.h"
#include "tests/common/test_support.h"
#include "tests/platform/avi_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using clitest::Lines;
using clitest::NoDisplay;
using clitest::RunProgram;

using clitest::RunResult;

QString Describe(const RunResult& run)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(run.code).arg(run.out, run.err);
}

// Catches a sub-command that needs a display, an exit code that does not tell success, failed
// work and a usage error apart, and an error that takes more than its one line.
TEST(CommandLine, UsageAndExitCodes)
{
    testsupport::ScopedTempDir dir;
    const QString file = dir.file(QStringLiteral("x.avi"));
    struct Case {
        QStringList arguments;
        int code;
        QString out;  // text stdout must hold; for errors, stderr's one line must hold it
    };
    const Case cases[] = {
        {{QStringLiteral("--version")}, 0, QStringLiteral("videocapture 1.0.0")},
        {{QStringLiteral("--help")}, 0, QStringLiteral("devices")},
        {{QStringLiteral("devices"), QStringLiteral("--help")}, 0, QStringLiteral("Usage: videocapture devices")},
        {{QStringLiteral("record"), QStringLiteral("--help")}, 0, QStringLiteral("--preallocate MB")},
        {{QStringLiteral("watch"), QStringLiteral("--help")}, 0, QStringLiteral("has stood\nstill for 1 s")},
        {{QStringLiteral("record")}, 2, QStringLiteral("no FILE")},
        {{QStringLiteral("record"), QStringLiteral("--frobnicate"), file}, 2, QStringLiteral("unknown option --frobnicate")},
        {{QStringLiteral("record"), QStringLiteral("--size"), QStringLiteral("640"), file}, 2, QStringLiteral("--size")},
        {{QStringLiteral("record"), QStringLiteral("--mjpeg=0"), file}, 2, QStringLiteral("1 to 100")},
        {{QStringLiteral("record"), QStringLiteral("--audio-bits"), QStringLiteral("12"), file}, 2, QStringLiteral("8 or 16")},
        {{QStringLiteral("record"), QStringLiteral("--seconds")}, 2, QStringLiteral("needs a value")},
        {{QStringLiteral("record"), file, file}, 2, QStringLiteral("unexpected argument")},
        {{QStringLiteral("watch"), QStringLiteral("--grid"), QStringLiteral("8by6"), dir.path()}, 2, QStringLiteral("COLSxROWS")},
        {{QStringLiteral("devices"), QStringLiteral("extra")}, 2, QStringLiteral("unexpected argument")},
        {{QStringLiteral("record"), QStringLiteral("--driver"), QStringLiteral("3"), file}, 1, QStringLiteral("no capture driver 3")},
        {{QStringLiteral("record"), QStringLiteral("--driver"), QStringLiteral("webcam"), file}, 1, QStringLiteral("\"webcam\"")},
        {{QStringLiteral("record"), QStringLiteral("--size"), QStringLiteral("333x222"), file}, 1, QStringLiteral("does not offer 333x222")},
        {{QStringLiteral("record"), QStringLiteral("--frames"), QStringLiteral("5"), dir.file(QStringLiteral("no/such/folder/x.avi"))}, 1, QStringLiteral("no/such/folder")},
        {{QStringLiteral("watch"), QStringLiteral("/proc/version/events")}, 1, QStringLiteral("cannot make the folder")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const RunResult run = RunProgram(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.code, c.code) << Describe(run).toStdString();
        if (c.code == 0) {
            EXPECT_TRUE(run.out.contains(c.out)) << run.out.toStdString();
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        } else {
            ASSERT_EQ(Lines(run.err).size(), 1) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(c.out)) << run.err.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(file)) << "a refused command left a file";
}

// Catches a device list out of the windows' order or without the sizes each driver offers.
TEST(CommandLine, DevicesListsEveryDriverWithItsIndexAndSizes)
{
    const RunResult run = RunProgram({QStringLiteral("devices")}, NoDisplay(QStringLiteral("testpattern*2")));
    ASSERT_EQ(run.code, 0) << Describe(run).toStdString();
    const QStringList lines = Lines(run.out);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("0  Test Pattern  1.0"));
    EXPECT_TRUE(lines.contains(QStringLiteral("1  Test Pattern  1.0"))) << run.out.toStdString();
    for (const char* size : {"160x120", "320x240", "640x480", "1280x720", "1920x1080"})
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^\\s+RGB24\\s+%1\\s").arg(QLatin1String(size)))).size(), 2)
            << size << "\n" << run.out.toStdString();

    const RunResult audio = RunProgram({QStringLiteral("devices"), QStringLiteral("--audio")});
    ASSERT_EQ(audio.code, 0) << Describe(audio).toStdString();
    EXPECT_TRUE(audio.out.startsWith(QStringLiteral("0  Tone Generator"))) << audio.out.toStdString();
    EXPECT_TRUE(audio.out.contains(QStringLiteral("22050 Hz 16-bit mono"))) << audio.out.toStdString();
}

// Catches recordings that run by the wall clock instead of their frames, a frame limit that is
// not honoured, and sound or Motion JPEG that do not reach the file in the asked-for form.
TEST(CommandLine, RecordWritesTheAskedForFramesAndSound)
{
    testsupport::ScopedTempDir dir;
    struct Case {
        const char* name;
        QStringList arguments;
        int frames;
        const char* codec;
        int sampleRate = 0;  // 0: no sound stream
        int channels = 0;
    };
    const Case cases[] = {
        {"raw", {QStringLiteral("--size"), QStringLiteral("640x480"), QStringLiteral("--rate"), QStringLiteral("30"),
                 QStringLiteral("--seconds"), QStringLiteral("5")}, 150, "rawvideo"},
        {"mjpeg+sound", {QStringLiteral("--rate"), QStringLiteral("30"), QStringLiteral("--seconds"), QStringLiteral("2"),
                         QStringLiteral("--mjpeg=60"), QStringLiteral("--audio"), QStringLiteral("--preallocate"), QStringLiteral("40")},
         60, "mjpeg", 22050, 1},
        {"frames first", {QStringLiteral("--driver"), QStringLiteral("PATTERN"), QStringLiteral("--rate"), QStringLiteral("50"),
                          QStringLiteral("--frames"), QStringLiteral("20"), QStringLiteral("--seconds"), QStringLiteral("60"),
                          QStringLiteral("--audio"), QStringLiteral("--audio-rate"), QStringLiteral("11025"),
                          QStringLiteral("--audio-bits"), QStringLiteral("8"), QStringLiteral("--audio-channels"), QStringLiteral("2")},
         20, "rawvideo", 11025, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.file(QString::fromLatin1(c.name) + QStringLiteral(".avi"));
        const RunResult run = RunProgram(QStringList{QStringLiteral("record")} + c.arguments + QStringList{file});
        ASSERT_EQ(run.code, 0) << Describe(run).toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("Recorded %1: %2 frames").arg(file).arg(c.frames))) << run.err.toStdString();

        if (c.arguments.contains(QStringLiteral("--preallocate"))) {
            EXPECT_EQ(QFileInfo(file).size(), qint64{40} << 20) << "the space asked for is not kept";
        }
        const avitest::Probe probe = avitest::RunProbe(file);
        ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
        EXPECT_TRUE(probe.errors.isEmpty()) << probe.errors.toStdString();
        const avitest::ProbeStream* video = probe.Stream(QStringLiteral("video"));
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->codec, QLatin1String(c.codec));
        EXPECT_NEAR(video->nbReadFrames, c.frames, 1);
        const avitest::ProbeStream* audio = probe.Stream(QStringLiteral("audio"));
        if (c.sampleRate == 0) {
            EXPECT_EQ(audio, nullptr);
            continue;
        }
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->sampleRate, c.sampleRate);
        EXPECT_EQ(audio->channels, c.channels);
        // As much sound as pictures: decoded to one byte per sample, its length is the video's.
        const QByteArray sound = avitest::RunDecode(file, {QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
                                                           QStringLiteral("u8"), QStringLiteral("-ac"), QStringLiteral("1")});
        const double videoSeconds = c.frames / (c.name == std::string("frames first") ? 50.0 : 30.0);
        EXPECT_NEAR(sound.size() / double(c.sampleRate), videoSeconds, 0.1);
    }
}

// Catches a recording that replaces a file nobody said it may replace.
TEST(CommandLine, AnExistingFileIsRefusedUnlessOverwriteIsGiven)
{
    testsupport::ScopedTempDir dir;
    const QString file = dir.file(QStringLiteral("kept.avi"));
    avitest::MakeFile(file, 1000, 'k');
    const RunResult refused = RunProgram({QStringLiteral("record"), QStringLiteral("--frames"), QStringLiteral("3"), file});
    EXPECT_EQ(refused.code, 1) << Describe(refused).toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--overwrite"))) << refused.err.toStdString();
    EXPECT_EQ(avitest::ReadAll(file), QByteArray(1000, 'k'));

    const RunResult replaced =
        RunProgram({QStringLiteral("record"), QStringLiteral("--frames"), QStringLiteral("3"), QStringLiteral("--overwrite"), file});
    ASSERT_EQ(replaced.code, 0) << Describe(replaced).toStdString();
    const vfw::AviInfo info = vfw::ReadAviInfo(file.toStdString());
    EXPECT_TRUE(info.valid) << info.error;
    EXPECT_EQ(info.frameCount, 3u);
}

// The frames the last progress line reported, or -1.
int ReportedFrames(const QString& err)
{
    const QRegularExpression line(QStringLiteral("(\\d+) frames, \\d+ dropped"));
    int frames = -1;
    for (auto it = line.globalMatch(err); it.hasNext();)
        frames = it.next().captured(1).toInt();
    return frames;
}

// Catches a signal that kills the recording instead of ending it (a file without its index, or
// frames lost), and a second signal that is ignored or leaves an unreadable file.
TEST(CommandLine, SignalsEndTheRecordingWithAValidFile)
{
    testsupport::ScopedTempDir dir;
    struct Case {
        const char* name;
        std::vector<int> sent;
        int code;
    };
    const Case cases[] = {
        {"ctrl-c", {SIGINT}, 0},
        {"sigterm", {SIGTERM}, 0},
        // Stopped while both are sent, so the second arrives before the first has ended anything.
        {"twice", {SIGSTOP, SIGINT, SIGTERM, SIGCONT}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.file(QString::fromLatin1(c.name) + QStringLiteral(".avi"));
        clitest::Running run({QStringLiteral("record"), QStringLiteral("--rate"), QStringLiteral("30"), file});
        ASSERT_TRUE(run.WaitFor([](const QString&, const QString& err) { return ReportedFrames(err) >= 40; },
                                std::chrono::seconds(20)));
        for (const int signal : c.sent)
            run.Signal(signal);
        const RunResult ended = run.Wait();
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.status, QProcess::NormalExit);
        EXPECT_EQ(ended.code, c.code) << Describe(ended).toStdString();
        const avitest::Probe probe = avitest::RunProbe(file);
        ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
        EXPECT_TRUE(probe.errors.isEmpty()) << probe.errors.toStdString();
        if (c.code == 0) {
            // A clean end keeps every frame it reported, up to the signal.
            EXPECT_EQ(probe.streams.at(0).nbReadFrames, ReportedFrames(ended.err)) << ended.err.toStdString();
            EXPECT_GE(probe.streams.at(0).nbReadFrames, 40);
        } else {
            EXPECT_GE(probe.streams.at(0).nbReadFrames, 10) << "more than the last second is lost";
        }
    }
}

// Catches a file that a killed recording leaves unreadable, or that loses more than its last
// second.
TEST(CommandLine, AKilledRecordingIsValidUpToItsLastSecond)
{
    testsupport::ScopedTempDir dir;
    const QString file = dir.file(QStringLiteral("killed.avi"));
    clitest::Running run({QStringLiteral("record"), QStringLiteral("--rate"), QStringLiteral("30"), QStringLiteral("--audio"), file});
    int reported = 0;
    ASSERT_TRUE(run.WaitFor([&reported](const QString&, const QString& err) {
        reported = ReportedFrames(err);
        return reported >= 90;
    }, std::chrono::seconds(20)));
    run.Signal(SIGKILL);
    const RunResult ended = run.Wait();
    EXPECT_EQ(ended.status, QProcess::CrashExit);
    const avitest::Probe probe = avitest::RunProbe(file);
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    EXPECT_TRUE(probe.errors.isEmpty()) << probe.errors.toStdString();
    ASSERT_NE(probe.Stream(QStringLiteral("audio")), nullptr);
    // The writer flushes every second: what was reported a moment ago, less a second of frames.
    EXPECT_GE(probe.streams.at(0).nbReadFrames, reported - 35);
}

}  // namespace
