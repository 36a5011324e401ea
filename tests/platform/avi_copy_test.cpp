// Reading an AVI file's description and saving the recording out of the capture file: the copy
// has no junk and passes ffprobe, and a failed or cancelled copy leaves the target as it was and
// no temporary file behind.
#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/avi/avi_writer.h"
#include "tests/platform/avi_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vfw;
using namespace avitest;

namespace {

// The vfw functions take paths as std::string; toStdString gives the UTF-8 form of the QString.
std::string S(const QString& s)
{
    return s.toStdString();
}

// Truncate replaces any older content with exactly bytes. A failed open records a fatal failure
// but only returns from this helper, so the calling test goes on running.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Both ways a copy can be written: as an unnamed file (the normal way) and as the hidden named
// file of file systems without unnamed files.
using Way = posix::PendingFile::Way;
// The tests that loop over this array run every case once for each way, against the same target
// file.
constexpr Way kWays[] = {Way::Unnamed, Way::Hidden};

// Label for SCOPED_TRACE, so a failure names the way that produced it.
const char* WayName(Way way)
{
    return way == Way::Unnamed ? "unnamed copy" : "hidden named copy";
}

// Each test gets a fresh QTemporaryDir. FolderEntries of it therefore lists only what the test
// created, which is how leftover temporary files are caught.
class AviCopyTest : public ::testing::Test {
protected:
    QString Path(const char* name) const { return dir_.filePath(name); }

    // A capture file of prealloc bytes holding frames of width x height, with a second of 8 kHz
    // audio when asked; riffLimit makes it an OpenDML file.
    void Record(const QString& path, qint64 prealloc, int frames, int width = 40, int height = 30,
                bool audio = false, std::uint64_t riffLimit = kAviDefaultRiffLimit)
    {
        // The capture file starts out larger than its content and full of stale bytes. The copy
        // must therefore stop at the AVI's logical end, not at the end of the file.
        MakeFile(path, prealloc, '\xAB');
        // Mono 8-bit PCM at 8 kHz: block align 1 = 1 channel × 8 bits / 8, and 8000 bytes per
        // second = 8000 samples × 1 byte.
        WAVEFORMATEX wf;
        wf.wFormatTag = WAVE_FORMAT_PCM;
        wf.nChannels = 1;
        wf.nSamplesPerSec = 8000;
        wf.wBitsPerSample = 8;
        wf.nBlockAlign = 1;
        wf.nAvgBytesPerSec = 8000;
        AviWriterOptions options;
        options.riffLimit = riffLimit;
        AviWriter w;
        // 40000 µs per frame is 25 fps. The OpenDML test relies on it: frame 399 starts at 399 ×
        // 0.04 = 15.96 s.
        ASSERT_TRUE(w.Open(S(path), {width, height, 24, BI_RGB, 40000}, audio ? &wf : nullptr, 100000, 0, options))
            << w.LastError().message;
        // 320 bytes of 0x80, which is silence in unsigned 8-bit PCM. That is 320 samples per video
        // frame: at 25 fps, 25 frames give 8000 samples, and 10 frames give the 3200 that the
        // first test expects.
        const QByteArray sound(320, '\x80');
        for (int i = 0; i < frames; ++i) {
            // The frame index goes into the pixel bytes, so every frame differs and a misplaced
            // frame shows up in a byte comparison or a decode.
            const std::vector<unsigned char> frame = PatternFrame(width, height, i);
            ASSERT_TRUE(w.WriteVideo(frame.data(), static_cast<std::uint32_t>(frame.size()), true));
            if (audio) {
                ASSERT_TRUE(w.WriteAudio(sound.constData(), 320));
            }
        }
        ASSERT_TRUE(w.Close()) << w.LastError().message;
    }

    // Removed with everything in it when the fixture is destroyed.
    QTemporaryDir dir_;
};

TEST_F(AviCopyTest, SavedCopyHasNoJunkPassesFfprobeAndReportsProgress)
{
    const QString src = Path("cap.tmp");
    const QString dst = Path("saved.avi");
    // 2 MiB preallocated against about 36 KB of video (10 × 40 × 30 × 3) plus 3200 audio bytes.
    // The copy must come out much smaller than the source.
    Record(src, 2 << 20, 10, 40, 30, true);
    // An existing target, so the test covers replacement rather than creation.
    WriteFile(dst, "an older file of the same name");
    const AviInfo info = ReadAviInfo(S(src));
    ASSERT_TRUE(info.valid) << info.error;

    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    AviError error;
    // The empty {} is the cancel check: the copy is never cancelled.
    ASSERT_TRUE(CopyAviOut(
        S(src), S(dst), [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); }, {},
        &error))
        << error.message;

    const QByteArray source = ReadAll(src);
    const QByteArray copy = ReadAll(dst);
    ASSERT_EQ(static_cast<std::uint64_t>(copy.size()), info.logicalSize);
    EXPECT_LT(copy.size(), source.size());
    // The RIFF size field at offset 4 counts everything after the 8-byte 'RIFF' code and size, so
    // it must equal the copy's size minus 8.
    EXPECT_EQ(Le32(copy, 4), static_cast<std::uint32_t>(copy.size() - 8));
    // Byte for byte the source, but for the RIFF size.
    EXPECT_EQ(copy.mid(8), source.mid(8, copy.size() - 8));
    const std::vector<RiffPart> parts = WalkRiffs(copy);
    ASSERT_EQ(parts.size(), 1u);
    // The index is the last chunk of the part: no JUNK or preallocated bytes follow it.
    EXPECT_EQ(FourCCText(parts[0].children.back().fcc), "idx1");

    const Probe probe = RunProbe(dst);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(S(probe.errors), "");
    EXPECT_EQ(probe.Stream("video")->nbReadFrames, 10);
    // 10 frames × 320 samples of 8-bit mono = 3200 audio samples.
    EXPECT_EQ(probe.Stream("audio")->nbFrames, 3200);
    const AviInfo saved = ReadAviInfo(S(dst));
    ASSERT_TRUE(saved.valid) << saved.error;
    // The saved file itself has nothing past its logical end.
    EXPECT_EQ(saved.logicalSize, saved.fileSize);
    EXPECT_EQ(saved.frameCount, 10u);

    ASSERT_FALSE(calls.empty());
    // The last progress report says the copy is complete: done == total == logicalSize.
    EXPECT_EQ(calls.back(), std::make_pair(info.logicalSize, info.logicalSize));
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_LE(calls[i - 1].first, calls[i].first);

    struct stat st {};
    ASSERT_EQ(::stat(dst.toLocal8Bit().constData(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and then restored. A new file should
    // get 0644 minus the bits the umask removes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
    // Only the source and the target remain; no temporary or hidden file is left behind.
    EXPECT_EQ(FolderEntries(dir_.path()), (QStringList{"cap.tmp", "saved.avi"}));
}

TEST_F(AviCopyTest, OpenDmlCopyEndsItsLastPartWhereTheContentEnds)
{
    const QString src = Path("cap.tmp");
    const QString dst = Path("saved.avi");
    // A 256 KiB RIFF limit against about 1.4 MB of video (400 × 3600 bytes) plus audio forces
    // several RIFF parts.
    Record(src, 3 << 20, 400, 40, 30, true, 256 * 1024);
    AviError error;
    ASSERT_TRUE(CopyAviOut(S(src), S(dst), {}, {}, &error)) << error.message;

    const QByteArray copy = ReadAll(dst);
    const std::vector<RiffPart> parts = WalkRiffs(copy);
    ASSERT_GE(parts.size(), 3u);
    // The last part's size field, plus its 8-byte header, ends exactly at the end of the file.
    EXPECT_EQ(parts.back().riff.offset + 8 + parts.back().riff.size, static_cast<std::uint64_t>(copy.size()));
    EXPECT_NE(FourCCText(parts.back().children.back().fcc), "JUNK");
    const Probe probe = RunProbe(dst);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(S(probe.errors), "");
    EXPECT_EQ(probe.Stream("video")->nbReadFrames, 400);
    // Seeking to 15.96 s decodes only the last frame, index 399.
    const QByteArray last = RunDecode(dst, {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr24"}, nullptr,
                                      {"-ss", "15.96"});
    // ExpectedBgr24 flips the bottom-up pattern into ffmpeg's top-down rows.
    EXPECT_EQ(last, ExpectedBgr24(40, 30, 399));
}

// Any simple AVI, here one written by ffmpeg: described correctly, and copied unchanged because it
// has no trailing junk.
TEST_F(AviCopyTest, PlainAviFromAnotherWriterIsDescribedAndCopiedUnchanged)
{
    const QString src = Path("other.avi");
    const QString dst = Path("copy.avi");
    QProcess ffmpeg;
    // 7 uncompressed bgr24 frames at 10 fps from ffmpeg's own AVI muxer.
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=48x32:rate=10", "-frames:v",
                            "7", "-c:v", "rawvideo", "-pix_fmt", "bgr24", src});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    const AviInfo info = ReadAviInfo(S(src));
    ASSERT_TRUE(info.valid) << info.error;
    EXPECT_EQ(info.width, 48);
    EXPECT_EQ(info.height, 32);
    EXPECT_EQ(info.frameCount, 7u);
    // 10 fps gives 100000 µs per frame.
    EXPECT_EQ(info.microSecPerFrame, 100000u);
    EXPECT_EQ(info.logicalSize, info.fileSize);
    AviError error;
    ASSERT_TRUE(CopyAviOut(S(src), S(dst), {}, {}, &error)) << error.message;
    // With no junk to drop, the copy equals the source byte for byte, the RIFF size field
    // included.
    EXPECT_EQ(ReadAll(dst), ReadAll(src));
}

TEST_F(AviCopyTest, CutCaptureFileIsSavedUpToItsLastCompleteChunk)
{
    const QString src = Path("cap.tmp");
    const QString cut = Path("cut.tmp");
    const QString dst = Path("saved.avi");
    MakeFile(src, 1 << 20, '\xAB');
    AviWriter w;
    ASSERT_TRUE(w.Open(S(src), {40, 30, 24, BI_RGB, 40000}, nullptr, 1000));
    for (int i = 0; i < 13; ++i) {
        const std::vector<unsigned char> frame = PatternFrame(40, 30, i);
        ASSERT_TRUE(w.WriteVideo(frame.data(), static_cast<std::uint32_t>(frame.size()), true));
        // Only the first ten frames (indices 0 to 9) are flushed. The two that follow are complete
        // in the file bytes but were written after the flush.
        if (i == 9) {
            ASSERT_TRUE(w.Flush());
        }
    }
    // Ten frames flushed, two more complete, the thirteenth cut in half.
    WriteFile(cut, ReadAll(src).left(static_cast<qsizetype>(w.DataEnd() - 1800)));
    // Close comes after the snapshot, so the cut file never sees what Close writes.
    ASSERT_TRUE(w.Close());

    const AviInfo info = ReadAviInfo(S(cut));
    ASSERT_TRUE(info.valid) << info.error;
    EXPECT_TRUE(info.truncated);
    AviError error;
    ASSERT_TRUE(CopyAviOut(S(cut), S(dst), {}, {}, &error)) << error.message;
    const Probe probe = RunProbe(dst);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(S(probe.errors), "");
    // At least the ten flushed frames survive. The two unflushed complete frames may or may not be
    // recovered, but never the half frame.
    EXPECT_GE(probe.Stream("video")->nbReadFrames, 10);
    EXPECT_LE(probe.Stream("video")->nbReadFrames, 12);
}

TEST_F(AviCopyTest, InvalidSourceIsRefusedAndTheTargetKept)
{
    const QString good = Path("good.tmp");
    Record(good, 256 * 1024, 5);
    const QByteArray recording = ReadAll(good);
    const qint64 movi = FindChunk(recording, "movi");
    ASSERT_GT(movi, 0);

    // A RIFF file whose form type at offset 8 says WAVE instead of AVI.
    QByteArray wave = recording.left(64);
    wave.replace(8, 4, "WAVE");
    struct Case {
        const char* name;
        // A null QByteArray leaves the file missing; QByteArray("") is not null and writes an
        // empty file.
        QByteArray bytes;  // written to the source; a null array leaves it missing
    } cases[] = {
        {"missing", QByteArray()},
        {"empty", QByteArray("")},
        {"text", QByteArray("this is not a video file at all")},
        {"wave", wave},
        {"header cut short", recording.left(200)},
        {"movi cut short", recording.left(movi + 100)},
    };
    const QString dst = Path("saved.avi");
    WriteFile(dst, "keep me");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = Path("src.tmp");
        QFile::remove(src);
        if (!c.bytes.isNull())
            WriteFile(src, c.bytes);
        const AviInfo info = ReadAviInfo(S(src));
        EXPECT_FALSE(info.valid);
        EXPECT_FALSE(info.error.empty());
        AviError error;
        EXPECT_FALSE(CopyAviOut(S(src), S(dst), {}, {}, &error));
        EXPECT_EQ(error.kind, AviErrorKind::InvalidSource);
        EXPECT_FALSE(error.message.empty());
        // On every refusal the existing target keeps its old content.
        EXPECT_EQ(ReadAll(dst), QByteArray("keep me"));
        QStringList expected{"good.tmp", "saved.avi"};
        if (!c.bytes.isNull())
            expected.append("src.tmp");
        // The source exists in every case except "missing". Nothing else may appear in the folder.
        EXPECT_EQ(FolderEntries(dir_.path()), expected);
    }
}

TEST_F(AviCopyTest, CancelledCopyKeepsTheTargetAndLeavesNoTemporaryFile)
{
    const QString src = Path("cap.tmp");
    const QString dst = Path("saved.avi");
    // 640 × 480 × 3 = 921600 bytes per frame; 24 frames come to about 22 MB.
    Record(src, 1 << 20, 24, 640, 480);  // about 22 MB: several copy steps
    WriteFile(dst, "keep me");

    struct Case {
        const char* name;
        int cancelAfterProgressCalls;
    } cases[] = {{"at once", 0}, {"after the first step", 2}};
    for (const Way way : kWays)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(WayName(way));
        int progressCalls = 0;
        std::uint64_t copied = 0;
        AviError error;
        EXPECT_FALSE(CopyAviOut(
            S(src), S(dst),
            [&](std::uint64_t done, std::uint64_t) {
                ++progressCalls;
                copied = done;
            },
            [&] { return progressCalls >= c.cancelAfterProgressCalls; }, &error, way));
        EXPECT_EQ(error.kind, AviErrorKind::Cancelled);
        if (c.cancelAfterProgressCalls > 0) {
            // A cancel after some progress must still have copied something, but less than the
            // whole recording.
            EXPECT_GT(copied, 0u);
            EXPECT_LT(copied, ReadAviInfo(S(src)).logicalSize);
        }
        EXPECT_EQ(ReadAll(dst), QByteArray("keep me"));
        EXPECT_EQ(FolderEntries(dir_.path()), (QStringList{"cap.tmp", "saved.avi"}));
    }
}

TEST_F(AviCopyTest, TargetThatCannotBeWrittenFailsCleanly)
{
    const QString src = Path("cap.tmp");
    Record(src, 256 * 1024, 3);
    // A folder holding a file, so a copy that tried to replace it as a directory could not simply
    // remove it. The last check confirms that its content is untouched.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
    WriteFile(Path("folder/inside"), "x");
    struct Case {
        const char* name;
        QString dst;
        AviErrorKind kind;
        int sysErrno;
    } cases[] = {
        {"missing folder", Path("no/such/saved.avi"), AviErrorKind::OpenFailed, ENOENT},
        {"existing folder", Path("folder"), AviErrorKind::WriteFailed, EISDIR},
        {"no name", Path("folder/"), AviErrorKind::InvalidArgument, 0},
        {"empty", QString(), AviErrorKind::InvalidArgument, 0},
    };
    for (const Way way : kWays)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(WayName(way));
        AviError error;
        EXPECT_FALSE(CopyAviOut(S(src), S(c.dst), {}, {}, &error, way));
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.sysErrno, c.sysErrno);
        // A failed copy creates nothing, not even inside the existing folder.
        EXPECT_EQ(FolderEntries(dir_.path()), (QStringList{"cap.tmp", "folder"}));
        EXPECT_EQ(FolderEntries(Path("folder")), QStringList{"inside"});
    }
}

// Catches a replaced file that comes back with other permission bits: a private recording made
// readable to everyone, or a shared one locked away from its group.
TEST_F(AviCopyTest, ReplacingAFileKeepsItsPermissionBits)
{
    const QString src = Path("cap.tmp");
    Record(src, 256 * 1024, 3);
    const QString dst = Path("saved.avi");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const Way way : kWays) {
        SCOPED_TRACE(WayName(way));
        for (const mode_t mode : {0600, 0640, 0755, 0444}) {
            SCOPED_TRACE(mode);
            // The target is removed first because WriteFile cannot open a 0444 file left by the
            // previous round for writing.
            QFile::remove(dst);
            WriteFile(dst, "older");
            ASSERT_EQ(::chmod(S(dst).c_str(), mode), 0);
            AviError error;
            ASSERT_TRUE(CopyAviOut(S(src), S(dst), {}, {}, &error, way)) << error.message;
            struct stat st {};
            ASSERT_EQ(::stat(S(dst).c_str(), &st), 0);
            // Mode 07777 includes setuid, setgid and sticky bits, so the whole mode must match,
            // not just the permission bits.
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(ReadAviInfo(S(dst)).frameCount, 3u);
            EXPECT_EQ(FolderEntries(dir_.path()), (QStringList{"cap.tmp", "saved.avi"}));
        }
        // A new file gets the usual mode, whatever the copy was written as.
        QFile::remove(dst);
        // A null error pointer is accepted.
        ASSERT_TRUE(CopyAviOut(S(src), S(dst), {}, {}, nullptr, way));
        struct stat st {};
        ASSERT_EQ(::stat(S(dst).c_str(), &st), 0);
        // A newly created target gets 0644 minus the umask, as the first test checks too.
        EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask);
    }
}

}  // namespace
