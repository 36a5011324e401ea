// The AVI writer, judged by ffprobe and ffmpeg: the capture file keeps its preallocated size and is
// a valid AVI after every Flush, after a crash, after a write error and after Close, in one RIFF
// part or many.
#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/avi/avi_writer.h"
#include "tests/platform/avi_probe.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vfw;
using namespace avitest;

namespace {

// Runs `work` in a forked child and kills the child with SIGKILL as soon as the work is done,
// as a crash would, leaving whatever the work wrote. Answers whether the work succeeded. What the
// work writes through must outlive it (a writer destroyed at its end would finish its file).
bool KilledAfter(const std::function<bool()>& work)
{
    // The child reports its result through this pipe as a single byte, 'y' or 'n', so the parent
    // learns whether the work succeeded without the child ever exiting normally.
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    // The work runs only in the forked child. A writer captured by reference is the child's copy,
    // so the parent's writer keeps whatever state it had before the fork.
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    // This is the child's branch. It closes its read end so that the parent's read can see end of
    // file once the child is gone.
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(30);  // never outlive a test that failed to kill us
        // The answer is written only after the work returns. Every write the work made has by then
        // been handed to the kernel, and a SIGKILL can no longer cut into it.
        const char answer = work() ? 'y' : 'n';
        (void)!::write(fds[1], &answer, 1);
        // Waiting here means the child never returns, exits or runs destructors. A writer whose
        // destructor ran would finish its file and hide what a crash leaves behind.
        for (;;)
            ::pause();
    }
    ::close(fds[1]);
    // The parent closed its write end first. If the child dies before answering, for example when
    // the 30-second alarm ends it, the read returns 0 instead of blocking forever.
    char answer = 0;
    // Blocks until the child has answered, so the SIGKILL below always lands after the work is
    // done.
    const ssize_t got = ::read(fds[0], &answer, 1);
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    // Reaping the killed child guarantees that no write of its is still running when the test
    // reads the file.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Success needs both a byte and a 'y'. A child that died silently counts as a failure.
    return got == 1 && answer == 'y';
}

// 30 pixels of 3 bytes make 90-byte rows, padded to 92: the padding must survive the trip.
constexpr int kW = 30;
// With kW of 30, each 90-byte row is padded to 92, so one image is 92 × 20 = 1840 bytes.
constexpr int kH = 20;
constexpr std::uint32_t kImage = 92 * kH;
// The chunk is an 8-byte header (fourcc and size) plus 1840 bytes of data, 1848 in all. 1840 is
// even, so no pad byte follows.
constexpr std::uint64_t kChunk = 8 + kImage;

// The fields are width, height, bit count, compression and microseconds per frame. 40000 µs gives
// the 25/1 frame rate the probe expects.
AviVideoFormat SmallRgb()
{
    return {kW, kH, 24, BI_RGB, 40000};
}

// Only the fields named here are set. The rest of the record keeps whatever was in memory.
WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits)
{
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // Worked example: 16 bits and 2 channels give (16/8) × 2 = 4 bytes per block, and at 22050 Hz
    // that is 88200 bytes a second.
    f.nBlockAlign = static_cast<WORD>(bits / 8 * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// Each frame is PatternFrame of its own index, so a decoded frame can be matched to ExpectedBgr24
// of that index. The loop stops at the first refused frame and leaves the writer's LastError in
// place.
bool WriteFrames(AviWriter& w, int first, int count, int width = kW, int height = kH)
{
    for (int i = first; i < first + count; ++i) {
        const std::vector<unsigned char> frame = PatternFrame(width, height, i);
        if (!w.WriteVideo(frame.data(), static_cast<std::uint32_t>(frame.size()), true))
            return false;
    }
    return true;
}

// Output options that decode the first video stream to packed bgr24, with no row padding, so each
// frame is exactly width × height × 3 bytes.
QStringList Bgr24Out()
{
    return {"-map", "0:v", "-f", "rawvideo", "-pix_fmt", "bgr24"};
}

// Each test gets its own temporary folder, and QTemporaryDir removes it when the fixture is
// destroyed.
class AviWriterTest : public ::testing::Test {
protected:
    QString Path(const char* name) const { return dir_.filePath(name); }
    static std::string S(const QString& s) { return s.toStdString(); }

    // Records count pattern frames into a file preallocated with an earlier recording's bytes.
    void Record(const QString& path, qint64 prealloc, int count)
    {
        // The 0xAB fill plays the part of bytes left from an earlier recording, so a reader that
        // strays past the new data meets none of this recording's frames.
        MakeFile(path, prealloc, '\xAB');
        AviWriter w;
        // The ASSERTs inside this helper only leave the helper. Callers go on after a failure, but
        // the test is already marked failed.
        ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000)) << w.LastError().message;
        ASSERT_TRUE(WriteFrames(w, 0, count));
        ASSERT_TRUE(w.Close()) << w.LastError().message;
    }

    QTemporaryDir dir_;
};

TEST_F(AviWriterTest, UncompressedRecordingKeepsThePreallocatedSizeAndPassesFfprobe)
{
    const QString path = Path("cap.tmp");
    // 5 MiB, which 12 small frames come nowhere near filling.
    MakeFile(path, 5 << 20, '\xAB');
    AviWriter w;
    ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000)) << w.LastError().message;
    ASSERT_TRUE(WriteFrames(w, 0, 12));
    EXPECT_EQ(w.FramesWritten(), 12u);
    // Counts image bytes only: 12 × 1840 = 22080, without chunk headers.
    EXPECT_EQ(w.DataBytesWritten(), 12u * kImage);
    ASSERT_TRUE(w.Close()) << w.LastError().message;

    // The capture file is neither cut nor grown.
    EXPECT_EQ(QFileInfo(path).size(), 5 << 20);
    const Probe probe = RunProbe(path);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(S(probe.errors), "");
    EXPECT_EQ(S(probe.format), "avi");
    ASSERT_EQ(probe.streams.size(), 1u);
    const ProbeStream& v = probe.streams[0];
    EXPECT_EQ(S(v.codec), "rawvideo");
    EXPECT_EQ(v.width, kW);
    EXPECT_EQ(v.height, kH);
    EXPECT_EQ(S(v.frameRate), "25/1");
    EXPECT_EQ(v.nbFrames, 12);
    EXPECT_EQ(v.nbReadFrames, 12);

    const AviInfo info = ReadAviInfo(S(path));
    ASSERT_TRUE(info.valid) << info.error;
    EXPECT_EQ(info.width, kW);
    EXPECT_EQ(info.height, kH);
    EXPECT_EQ(info.bitCount, 24);
    EXPECT_EQ(info.compression, BI_RGB);
    EXPECT_EQ(info.frameCount, 12u);
    EXPECT_EQ(info.microSecPerFrame, 40000u);
    EXPECT_FALSE(info.hasAudio);
    EXPECT_EQ(info.riffCount, 1u);
    EXPECT_EQ(info.fileSize, 5u << 20);
    // The logical size is where the writer's data ends. From here on the file holds only the
    // closing JUNK chunk.
    EXPECT_EQ(info.logicalSize, w.DataEnd());
    // The rest of the file is one JUNK chunk that ends exactly at the preallocated end.
    const QByteArray file = ReadAll(path);
    const auto logical = static_cast<qint64>(info.logicalSize);
    EXPECT_EQ(FourCCText(Le32(file, logical)), "JUNK");
    // The JUNK size field excludes its own 8-byte header, so the chunk ends exactly at the last
    // byte of the file.
    EXPECT_EQ(Le32(file, logical + 4), static_cast<std::uint32_t>(file.size() - logical - 8));
    // The RIFF size at offset 4 covers the whole file minus its own 8-byte header, so the JUNK
    // lies inside the RIFF.
    EXPECT_EQ(Le32(file, 4), static_cast<std::uint32_t>(file.size() - 8));
    int indexed = 0;
    // An empty string means every idx1 entry lands on a chunk.
    EXPECT_EQ(CheckIdx1(file, &indexed), "");
    EXPECT_EQ(indexed, 12);
}

TEST_F(AviWriterTest, FramesDecodeToTheWrittenPixels)
{
    const QString path = Path("cap.tmp");
    Record(path, 1 << 20, 6);
    QString errors;
    const QByteArray raw = RunDecode(path, Bgr24Out(), &errors);
    EXPECT_EQ(S(errors), "");
    // Decoded frames carry no row padding: 30 × 20 × 3 = 1800 bytes each, against 1840 in the
    // file.
    const int frameBytes = kW * kH * 3;
    ASSERT_EQ(raw.size(), 6 * frameBytes);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(raw.mid(i * frameBytes, frameBytes), ExpectedBgr24(kW, kH, i)) << "frame " << i;
}

TEST_F(AviWriterTest, EmptyFrameKeepsTheTimingOfTheFramesAfterIt)
{
    const QString path = Path("cap.tmp");
    AviWriter w;
    ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000));
    ASSERT_TRUE(WriteFrames(w, 0, 2));
    // An empty, non-key frame. It takes a frame slot but carries no image.
    ASSERT_TRUE(w.WriteVideo(nullptr, 0, false));
    ASSERT_TRUE(WriteFrames(w, 3, 1));
    ASSERT_TRUE(w.Close());

    EXPECT_EQ(w.FramesWritten(), 4u);
    // The empty frame at index 2 yields no packet, yet the next frame keeps time 3 instead of
    // sliding back to 2.
    EXPECT_EQ(VideoPacketTimes(path), (QList<qint64>{0, 1, 3}));
    const Probe probe = RunProbe(path);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    // The header count of 4 includes the empty frame.
    EXPECT_EQ(probe.streams.at(0).nbFrames, 4);
    EXPECT_EQ(ReadAviInfo(S(path)).frameCount, 4u);
}

TEST_F(AviWriterTest, MissingOrOddSizedCaptureFileIsCreatedOrGrownNeverCut)
{
    struct Case {
        const char* name;
        // The odd size, 100001, checks the pad-byte rule. The missing file checks creation.
        qint64 prealloc;  // -1: the file does not exist
    } cases[] = {{"missing", -1}, {"odd", 100001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(c.name);
        if (c.prealloc >= 0)
            MakeFile(path, c.prealloc, '\x11');
        AviWriter w;
        ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000)) << w.LastError().message;
        ASSERT_TRUE(WriteFrames(w, 0, 3));
        ASSERT_TRUE(w.Close());
        const qint64 size = QFileInfo(path).size();
        if (c.prealloc < 0) {
            struct stat st {};
            ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
            // A file the writer creates is readable and writable by its owner only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(size, static_cast<qint64>(w.DataEnd() + 8));  // an empty JUNK ends the file
        } else {
            // Worked example: 100001 becomes 100002. The odd size is rounded up by one byte and
            // never cut.
            EXPECT_EQ(size, c.prealloc + 1);  // chunks are even-sized: one byte more, none less
        }
        const Probe probe = RunProbe(path);
        ASSERT_TRUE(probe.opened) << S(probe.errors);
        EXPECT_EQ(S(probe.errors), "");
        EXPECT_EQ(probe.streams.at(0).nbReadFrames, 3);
    }
}

TEST_F(AviWriterTest, ReusedCaptureFileKeepsItsSizeAndShowsOnlyTheNewRecording)
{
    const QString path = Path("cap.tmp");
    // The first recording outgrows the 64 KiB preallocation.
    Record(path, 64 * 1024, 100);
    const qint64 grown = QFileInfo(path).size();
    EXPECT_GT(grown, static_cast<qint64>(100 * kChunk));
    EXPECT_EQ(RunProbe(path).streams.at(0).nbReadFrames, 100);

    AviWriter w;
    ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000));
    // Frames 50 to 54 are written, so the first decoded frame can be told apart from frame 0 of
    // the first recording.
    ASSERT_TRUE(WriteFrames(w, 50, 5));
    ASSERT_TRUE(w.Close());
    // The second, shorter recording leaves the grown size alone. The 100 older frames remain on
    // disk, yet the probe counts only 5.
    EXPECT_EQ(QFileInfo(path).size(), grown);
    const Probe probe = RunProbe(path);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(S(probe.errors), "");
    EXPECT_EQ(probe.streams.at(0).nbFrames, 5);
    EXPECT_EQ(probe.streams.at(0).nbReadFrames, 5);
    const QByteArray raw = RunDecode(path, Bgr24Out());
    ASSERT_EQ(raw.size(), 5 * kW * kH * 3);
    EXPECT_EQ(raw.left(kW * kH * 3), ExpectedBgr24(kW, kH, 50));
}

TEST_F(AviWriterTest, FileBeyondWhatOneRiffDescribesIsCutBackToFourGiB)
{
    const QString path = Path("cap.tmp");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // resize makes a 5 GiB file without writing its bytes. A RIFF header's 32-bit size cannot
        // describe a file that large.
        ASSERT_TRUE(f.resize(5ll << 30));  // sparse: an earlier long recording's size
    }
    AviWriter w;
    ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000)) << w.LastError().message;
    ASSERT_TRUE(WriteFrames(w, 0, 3));
    ASSERT_TRUE(w.Close());
    // The writer cuts the file back to exactly 4 GiB and keeps the short recording's data at its
    // start.
    EXPECT_EQ(QFileInfo(path).size(), 4ll << 30);
    const AviInfo info = ReadAviInfo(S(path));
    ASSERT_TRUE(info.valid) << info.error;
    EXPECT_EQ(info.frameCount, 3u);
    EXPECT_EQ(info.logicalSize, w.DataEnd());
    const Probe probe = RunProbe(path);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(probe.streams.at(0).nbReadFrames, 3);
}

TEST_F(AviWriterTest, FlushedFileIsValidBeforeClose)
{
    const QString path = Path("cap.tmp");
    MakeFile(path, 1 << 20, '\xAB');
    AviWriter w;
    ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000));
    for (int flushed : {10, 15}) {
        SCOPED_TRACE(flushed);
        // Continues from FramesWritten. In the second round, frames 10 to 14 are written, which
        // brings the total to 15.
        ASSERT_TRUE(WriteFrames(w, static_cast<int>(w.FramesWritten()), flushed - static_cast<int>(w.FramesWritten())));
        ASSERT_TRUE(w.Flush()) << w.LastError().message;
        const Probe probe = RunProbe(path);
        ASSERT_TRUE(probe.opened) << S(probe.errors);
        EXPECT_EQ(S(probe.errors), "");
        EXPECT_EQ(probe.streams.at(0).nbFrames, flushed);
        EXPECT_EQ(probe.streams.at(0).nbReadFrames, flushed);
        EXPECT_EQ(ReadAviInfo(S(path)).frameCount, static_cast<std::uint32_t>(flushed));
        // Flushing does not grow the 1 MiB file.
        EXPECT_EQ(QFileInfo(path).size(), 1 << 20);
    }
    ASSERT_TRUE(w.Close());
}

// A writer killed between two flushes: the file still opens with every flushed frame, and the
// older recording that the capture file held before shows no frame of its own. Large frames,
// which go past the page cache, leave the same.
TEST_F(AviWriterTest, KilledWriterLeavesTheFlushedFramesAndNoStaleOnes)
{
    struct Case {
        const char* name;
        int width;
        int height;
        qint64 prealloc;
    } cases[] = {{"small.tmp", kW, kH, 1 << 20}, {"large.tmp", 480, 400, 24 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(c.name);
        // The older recording is 60 small frames with patterns 0 to 59. The killed writer's
        // patterns start at 100, so any stale frame would show.
        Record(path, c.prealloc, 60);

        AviWriter w;  // outlives the work: a writer that is destroyed would finish the file
        // In the child: 20 frames (patterns 100 to 119) are written and flushed, then 7 more (120
        // to 126) are left unflushed before the kill.
        ASSERT_TRUE(KilledAfter([&] {
            return w.Open(S(path), {c.width, c.height, 24, BI_RGB, 40000}, nullptr, 1000) &&
                   WriteFrames(w, 100, 20, c.width, c.height) && w.Flush() &&
                   WriteFrames(w, 120, 7, c.width, c.height);
        }));

        // The size is unchanged. Both cases fit within their preallocation: 27 × 576008 bytes is
        // below 24 MiB.
        EXPECT_EQ(QFileInfo(path).size(), c.prealloc);
        const AviInfo info = ReadAviInfo(S(path));
        ASSERT_TRUE(info.valid) << info.error;
        // The header records only the 20 flushed frames.
        EXPECT_EQ(info.frameCount, 20u);
        const Probe probe = RunProbe(path);
        ASSERT_TRUE(probe.opened) << S(probe.errors);
        EXPECT_EQ(probe.streams.at(0).nbFrames, 20);
        EXPECT_GE(probe.streams.at(0).nbReadFrames, 20);
        // A reader may also find some of the 7 unflushed frames, but never more than the 27
        // written.
        EXPECT_LE(probe.streams.at(0).nbReadFrames, 27);
        const QByteArray raw = RunDecode(path, Bgr24Out());
        const int frameBytes = c.width * c.height * 3;
        ASSERT_GE(raw.size(), 20 * frameBytes);
        // Every decoded frame, including any unflushed ones a reader found, must be pattern 100 +
        // i. A frame from 0 to 59 would be a leftover of the older recording.
        for (int i = 0; i < raw.size() / frameBytes; ++i)
            EXPECT_TRUE(raw.mid(i * frameBytes, frameBytes) == ExpectedBgr24(c.width, c.height, 100 + i))
                << "frame " << i;
    }
}

TEST_F(AviWriterTest, FileCutAfterFlushStillOpensWithTheFlushedFrames)
{
    const QString path = Path("cap.tmp");
    MakeFile(path, 1 << 20, '\xAB');
    AviWriter w;
    ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000));
    ASSERT_TRUE(WriteFrames(w, 0, 20));
    ASSERT_TRUE(w.Flush());
    // Where the data ends after 20 flushed frames. Both cut points below are counted from here.
    const std::uint64_t flushedEnd = w.DataEnd();
    ASSERT_TRUE(WriteFrames(w, 20, 5));
    // Read before Close, so the 5 frames written after the flush are also in this copy.
    const QByteArray whole = ReadAll(path);

    // Cut where the flushed data ends, and in the middle of the third frame written after it.
    for (const std::uint64_t cut : {flushedEnd, flushedEnd + 2 * kChunk + kChunk / 2}) {
        SCOPED_TRACE(cut);
        const QString cutPath = Path("cut.avi");
        QFile f(cutPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(whole.left(static_cast<qsizetype>(cut)));
        f.close();
        const Probe probe = RunProbe(cutPath);
        ASSERT_TRUE(probe.opened) << S(probe.errors);
        EXPECT_GE(probe.streams.at(0).nbReadFrames, 20);
        const AviInfo info = ReadAviInfo(S(cutPath));
        ASSERT_TRUE(info.valid) << info.error;
        // The RIFF header claims more than the cut file holds, yet the header still gives the 20
        // flushed frames.
        EXPECT_TRUE(info.truncated);
        EXPECT_EQ(info.frameCount, 20u);
    }
    ASSERT_TRUE(w.Close());
}

// A file size limit stands in for a full disk. Room is left after the last frame that fits for
// the index (the file is then finished completely) or not (it is finished without the index).
TEST_F(AviWriterTest, WriteErrorEndsWithAValidFileOfTheFramesWrittenBefore)
{
    struct Case {
        // 40 frames leave room for their index in the last 1000 bytes and 90 frames do not. An
        // idx1 entry is 16 bytes: 640 bytes against 1440.
        int framesThatFit;
        bool indexFits;
    } cases[] = {{40, true}, {90, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framesThatFit);
        const QString path = Path(c.indexFits ? "fits.tmp" : "nofit.tmp");
        MakeFile(path, 64 * 1024, '\xAB');
        // A plain struct copied whole through the pipe. Parent and child are the same program, so
        // its layout matches on both ends.
        struct Report {
            int frames = 0;
            AviErrorKind kind = AviErrorKind::None;
            int sysErrno = 0;
            bool closed = false;
            std::uint32_t framesWritten = 0;
            long limit = 0;
        } report;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The limit is set in a forked child so that the test process itself can still write
        // files.
        if (pid == 0) {
            ::close(fds[0]);
            ::alarm(30);
            ::signal(SIGXFSZ, SIG_IGN);
            Report r;
            AviWriter w;
            if (w.Open(S(path), SmallRgb(), nullptr, 1000)) {
                // Room for exactly the frames that fit, each with the JUNK header after it, plus
                // 1000 bytes: less than one more frame; more or less than the index needs.
                r.limit = static_cast<long>(w.DataEnd() + c.framesThatFit * kChunk + 8 + 1000);
                const rlimit lim{static_cast<rlim_t>(r.limit), static_cast<rlim_t>(r.limit)};
                ::setrlimit(RLIMIT_FSIZE, &lim);
                // Stops at the first failed frame, so r.frames counts only the frames written in
                // full.
                while (r.frames < 1000 && WriteFrames(w, r.frames, 1))
                    ++r.frames;
                r.kind = w.LastError().kind;
                r.sysErrno = w.LastError().sysErrno;
                r.framesWritten = w.FramesWritten();
                // Close reports success only when the index could be written. The file must still
                // be valid when it could not.
                r.closed = w.Close();
            }
            (void)!::write(fds[1], &r, sizeof r);
            ::_exit(0);
        }
        ::close(fds[1]);
        const ssize_t got = ::read(fds[0], &report, sizeof report);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A short read means the child died before reporting. The fields would be meaningless
        // then.
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));

        EXPECT_EQ(report.frames, c.framesThatFit);
        EXPECT_EQ(report.framesWritten, static_cast<std::uint32_t>(c.framesThatFit));
        EXPECT_EQ(report.kind, AviErrorKind::WriteFailed);
        EXPECT_EQ(report.sysErrno, EFBIG);
        EXPECT_EQ(report.closed, c.indexFits);
        // Nothing is written past the limit, not even partly.
        EXPECT_LE(QFileInfo(path).size(), report.limit);

        const AviInfo info = ReadAviInfo(S(path));
        ASSERT_TRUE(info.valid) << info.error;
        EXPECT_EQ(info.frameCount, static_cast<std::uint32_t>(c.framesThatFit));
        const Probe probe = RunProbe(path);
        ASSERT_TRUE(probe.opened) << S(probe.errors);
        EXPECT_EQ(S(probe.errors), "");
        EXPECT_EQ(probe.streams.at(0).nbReadFrames, c.framesThatFit);
        const QByteArray raw = RunDecode(path, Bgr24Out());
        const int frameBytes = kW * kH * 3;
        ASSERT_EQ(raw.size(), c.framesThatFit * frameBytes);
        // The last decoded frame is the last one that fitted, so frames were neither lost nor
        // reordered at the end.
        EXPECT_EQ(raw.right(frameBytes), ExpectedBgr24(kW, kH, c.framesThatFit - 1));
    }
}

TEST_F(AviWriterTest, PcmAudioStreamIsListedWithItsFormatAndDuration)
{
    const QString path = Path("cap.tmp");
    MakeFile(path, 1 << 20, '\xAB');
    // Gives 4-byte blocks and 88200 bytes a second.
    const WAVEFORMATEX wf = Pcm(2, 22050, 16);
    AviWriter w;
    ASSERT_TRUE(w.Open(S(path), SmallRgb(), &wf, 1000)) << w.LastError().message;
    QByteArray audio;
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(WriteFrames(w, i, 1));
        // Worked example: 17640 bytes is 0.2 × 88200. Written after frames 4, 9, 14, 19 and 24,
        // that is 5 blocks, 88200 bytes, one second.
        if (i % 5 == 4) {  // 0.2 s of sound after every fifth frame
            QByteArray block(17640, Qt::Uninitialized);
            for (int k = 0; k < block.size(); ++k)
                block[k] = static_cast<char>(k * 13 + i);
            ASSERT_TRUE(w.WriteAudio(block.constData(), static_cast<std::uint32_t>(block.size())));
            audio += block;
        }
    }
    EXPECT_EQ(w.AudioBytesWritten(), 88200u);
    ASSERT_TRUE(w.Close());

    const Probe probe = RunProbe(path);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(S(probe.errors), "");
    const ProbeStream* a = probe.Stream("audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(S(a->codec), "pcm_s16le");
    EXPECT_EQ(a->sampleRate, 22050);
    EXPECT_EQ(a->channels, 2);
    // 88200 bytes / 4 bytes a block = 22050 samples.
    EXPECT_EQ(a->nbFrames, 22050);  // samples in the header: one second
    ASSERT_NE(probe.Stream("video"), nullptr);
    EXPECT_EQ(probe.Stream("video")->nbReadFrames, 25);
    // The decoded sound must match the written bytes exactly.
    EXPECT_EQ(RunDecode(path, {"-map", "0:a", "-f", "s16le"}), audio);

    const AviInfo info = ReadAviInfo(S(path));
    ASSERT_TRUE(info.valid);
    EXPECT_TRUE(info.hasAudio);
    // The record is packed: its fields are compared by value.
    EXPECT_EQ(static_cast<int>(info.audioFormat.wFormatTag), WAVE_FORMAT_PCM);
    EXPECT_EQ(static_cast<int>(info.audioFormat.nChannels), 2);
    EXPECT_EQ(static_cast<int>(info.audioFormat.nSamplesPerSec), 22050);
    EXPECT_EQ(static_cast<int>(info.audioFormat.wBitsPerSample), 16);
    EXPECT_EQ(static_cast<int>(info.audioFormat.nBlockAlign), 4);
    EXPECT_EQ(info.audioBytes, 88200u);
}

TEST_F(AviWriterTest, MjpegFramesAreDeclaredAsMjpegAndDecode)
{
    const QString path = Path("cap.tmp");
    const QColor colours[] = {QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200)};
    AviWriter w;
    // The last argument, 100, is the index capacity, ample for 3 frames.
    ASSERT_TRUE(w.Open(S(path), {64, 48, 24, BI_MJPG, 40000}, nullptr, 100));
    for (const QColor& colour : colours) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "JPEG", 90));
        // JPEG frames vary in size. Only uncompressed frames must match the image size.
        ASSERT_TRUE(w.WriteVideo(jpeg.constData(), static_cast<std::uint32_t>(jpeg.size()), true));
    }
    ASSERT_TRUE(w.Close());

    const Probe probe = RunProbe(path);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(S(probe.errors), "");
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(S(probe.streams[0].codec), "mjpeg");
    EXPECT_EQ(probe.streams[0].width, 64);
    EXPECT_EQ(probe.streams[0].nbReadFrames, 3);
    const QByteArray file = ReadAll(path);
    // By AVI convention, 'dc' marks compressed video chunks and 'db' uncompressed ones. MJPEG
    // frames must use only 'dc'.
    EXPECT_GE(FindChunk(file, "00dc"), 0);
    EXPECT_LT(FindChunk(file, "00db"), 0);
    EXPECT_EQ(ReadAviInfo(S(path)).compression, BI_MJPG);

    const QByteArray raw = RunDecode(path, {"-f", "rawvideo", "-pix_fmt", "rgb24"});
    const int frameBytes = 64 * 48 * 3;
    ASSERT_EQ(raw.size(), 3 * frameBytes);
    for (int i = 0; i < 3; ++i) {
        long sum[3] = {0, 0, 0};
        for (int p = 0; p < 64 * 48; ++p)
            for (int ch = 0; ch < 3; ++ch)
                sum[ch] += static_cast<unsigned char>(raw[i * frameBytes + p * 3 + ch]);
        const int expected[3] = {colours[i].red(), colours[i].green(), colours[i].blue()};
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(sum[ch] / (64 * 48), expected[ch], 10) << "frame " << i << " channel " << ch;
    }
}

// A small RIFF limit stands in for 1 GiB: the recording spans many OpenDML parts, and every frame
// must still be found, in order, by reading and by seeking through the index.
TEST_F(AviWriterTest, OpenDmlRecordingSpansSeveralRiffPartsAndKeepsEveryFrame)
{
    // 40 × 3 = 120 is a multiple of 4, so rows carry no padding. A frame is 3600 bytes, a chunk
    // 3608.
    constexpr int kWide = 40;  // 120-byte rows
    constexpr int kHigh = 30;
    constexpr int kFrames = 600;
    // Worked example: each frame brings about 3608 + 328 bytes of chunks, so 600 frames fill
    // roughly 2.4 MB, about nine parts of 256 KiB.
    constexpr std::uint64_t kLimit = 256 * 1024;
    const QString path = Path("cap.tmp");
    MakeFile(path, 3 << 20, '\xAB');
    // 8000 one-byte samples a second, so 320 bytes make 40 ms, one frame at 25 fps.
    const WAVEFORMATEX wf = Pcm(1, 8000, 8);
    AviWriterOptions options;
    options.riffLimit = kLimit;
    AviWriter w;
    ASSERT_TRUE(w.Open(S(path), {kWide, kHigh, 24, BI_RGB, 40000}, &wf, 100000, 0, options));
    const QByteArray sound(320, '\x80');  // 40 ms of silence per frame
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(WriteFrames(w, i, 1, kWide, kHigh)) << w.LastError().message;
        ASSERT_TRUE(w.WriteAudio(sound.constData(), 320));
        if (i % 25 == 24) {
            ASSERT_TRUE(w.Flush());
        }
        // i = 299 gives 299 % 25 = 24, so a flush has just happened and exactly 300 frames are
        // flushed.
        if (i == 299) {  // mid-recording, after a flush: already several parts, valid in place
            const Probe mid = RunProbe(path);
            ASSERT_TRUE(mid.opened) << S(mid.errors);
            EXPECT_EQ(S(mid.errors), "");
            EXPECT_EQ(mid.Stream("video")->nbReadFrames, 300);
        }
    }
    ASSERT_TRUE(w.Close()) << w.LastError().message;
    EXPECT_EQ(QFileInfo(path).size(), 3 << 20);

    const QByteArray file = ReadAll(path);
    const std::vector<RiffPart> parts = WalkRiffs(file);
    ASSERT_GE(parts.size(), 5u);
    std::uint64_t expectedStart = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parts[i].riff.offset, expectedStart);
        // Each part must start where the last one ended, offset plus 8 plus size, with no gap or
        // overlap.
        expectedStart = parts[i].riff.offset + 8 + parts[i].riff.size;
        EXPECT_EQ(FourCCText(parts[i].riff.listType), i == 0 ? "AVI " : "AVIX");
        if (i + 1 < parts.size()) {
            // Only the last part may reach the limit. It ends with the closing JUNK.
            EXPECT_LE(8u + parts[i].riff.size, kLimit);
        }
    }
    EXPECT_EQ(expectedStart, static_cast<std::uint64_t>(file.size()));
    EXPECT_EQ(FourCCText(parts.back().children.back().fcc), "JUNK");
    // One super index per stream with one entry per part; every entry of every part's standard
    // index, and of idx1 for the first part, lands on its chunk.
    const qint64 indx = FindChunk(file, "indx");
    ASSERT_GT(indx, 0);
    // In an OpenDML super index, the 32-bit field at offset 12 is the number of entries in use. It
    // must equal the number of RIFF parts.
    EXPECT_EQ(Le32(file, indx + 12), parts.size());
    int indexed = 0;
    // Stream 0 is video and stream 1 audio. Each has one chunk per frame, so both give 600
    // entries.
    EXPECT_EQ(CheckOpenDmlIndex(file, 0, &indexed), "");
    EXPECT_EQ(indexed, kFrames);
    EXPECT_EQ(CheckOpenDmlIndex(file, 1, &indexed), "");
    EXPECT_EQ(indexed, kFrames);
    EXPECT_EQ(CheckIdx1(file, &indexed), "");
    // idx1 covers only the first part, so only a positive count is required.
    EXPECT_GT(indexed, 0);

    const AviInfo info = ReadAviInfo(S(path));
    ASSERT_TRUE(info.valid) << info.error;
    EXPECT_EQ(info.frameCount, static_cast<std::uint32_t>(kFrames));
    EXPECT_EQ(info.riffCount, parts.size());
    EXPECT_EQ(info.audioBytes, 320u * kFrames);
    // The logical end is where the final JUNK chunk starts.
    EXPECT_EQ(info.logicalSize, parts.back().children.back().offset);

    const Probe probe = RunProbe(path);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(S(probe.errors), "");
    EXPECT_EQ(probe.Stream("video")->nbFrames, kFrames);
    EXPECT_EQ(probe.Stream("video")->nbReadFrames, kFrames);
    // Mono 8-bit audio is one byte a sample: 320 × 600 = 192000 samples.
    EXPECT_EQ(probe.Stream("audio")->nbFrames, 320 * kFrames);

    const QByteArray raw = RunDecode(path, Bgr24Out());
    const int frameBytes = kWide * kHigh * 3;
    ASSERT_EQ(raw.size(), kFrames * frameBytes);
    int wrong = 0;
    for (int i = 0; i < kFrames; ++i)
        wrong += raw.mid(i * frameBytes, frameBytes) != ExpectedBgr24(kWide, kHigh, i);
    EXPECT_EQ(wrong, 0);
    // Seeking goes through the standard indexes of the later parts.
    for (const int frame : {75, 251, 430, 599}) {
        SCOPED_TRACE(frame);
        // -ss is given as an input option, so ffmpeg seeks through the index. Worked example:
        // frame 251 is 10.04 s.
        const QByteArray one = RunDecode(path, QStringList{"-frames:v", "1"} + Bgr24Out(), nullptr,
                                         {"-ss", QString::number(frame * 0.04, 'f', 2)});
        EXPECT_EQ(one, ExpectedBgr24(kWide, kHigh, frame));
    }
}

// Large frames are lined up with their buffers by JUNK chunks, whatever the buffer's alignment
// (an odd address goes the ordinary way), between small audio chunks of odd sizes and across
// RIFF parts: every frame reads back whole, in order, and every index lands on its chunk.
TEST_F(AviWriterTest, LargeFramesFromBuffersOfAnyAlignmentReadBackWhole)
{
    // 480 × 3 = 1440 bytes a row, a multiple of 4, so there is no padding.
    constexpr int kWide = 480, kHigh = 400;  // 576000 bytes a frame
    constexpr int kFrames = 14;
    // Offsets from a page boundary: aligned (0), even but unaligned (2, 16, 4094, 2048) and odd
    // (1, 7).
    const std::size_t offsets[] = {0, 2, 16, 1, 4094, 2048, 7};
    const QString path = Path("large.tmp");
    MakeFile(path, 4 << 20, '\xAB');
    const WAVEFORMATEX wf = Pcm(1, 8000, 8);
    AviWriterOptions options;
    // A 2 MiB limit against 14 frames of about 576 KB gives at least three parts.
    options.riffLimit = 2 << 20;
    AviWriter w;
    ASSERT_TRUE(w.Open(S(path), {kWide, kHigh, 24, BI_RGB, 40000}, &wf, 1000, 0, options));
    const std::size_t image = static_cast<std::size_t>(kWide) * 3 * kHigh;
    // Two pages of slack. The aligned start lies up to 4096 bytes in, and the frame up to 4094
    // bytes beyond that, so the whole frame always fits.
    std::vector<unsigned char> store(image + 2 * 4096);
    // Rounds up to the next 4096-byte boundary. An already aligned buffer skips a whole page,
    // which stays within the slack.
    unsigned char* const page = store.data() + (4096 - reinterpret_cast<std::uintptr_t>(store.data()) % 4096);
    const QByteArray sound(321, '\x80');
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        const std::vector<unsigned char> frame = PatternFrame(kWide, kHigh, i);
        ASSERT_EQ(frame.size(), image);
        unsigned char* const at = page + offsets[i % std::size(offsets)];
        std::copy(frame.begin(), frame.end(), at);
        ASSERT_TRUE(w.WriteVideo(at, static_cast<std::uint32_t>(image), true)) << w.LastError().message;
        // Alternates 321 and 320 bytes. Odd chunks need a pad byte, and the one-byte blocks of
        // 8-bit mono accept any length.
        ASSERT_TRUE(w.WriteAudio(sound.constData(), static_cast<std::uint32_t>(sound.size() - i % 2)));
        if (i % 4 == 3) {
            ASSERT_TRUE(w.Flush());
        }
    }
    ASSERT_TRUE(w.Close()) << w.LastError().message;
    // GE, not EQ: the recording may outgrow the 4 MiB.
    EXPECT_GE(QFileInfo(path).size(), 4 << 20);

    const QByteArray file = ReadAll(path);
    EXPECT_GE(WalkRiffs(file).size(), 3u);
    int indexed = 0;
    EXPECT_EQ(CheckOpenDmlIndex(file, 0, &indexed), "");
    EXPECT_EQ(indexed, kFrames);
    EXPECT_EQ(CheckOpenDmlIndex(file, 1, &indexed), "");
    EXPECT_EQ(indexed, kFrames);
    EXPECT_EQ(CheckIdx1(file, &indexed), "");
    EXPECT_GT(indexed, 0);

    const AviInfo info = ReadAviInfo(S(path));
    ASSERT_TRUE(info.valid) << info.error;
    EXPECT_EQ(info.frameCount, static_cast<std::uint32_t>(kFrames));
    const Probe probe = RunProbe(path);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(S(probe.errors), "");
    EXPECT_EQ(probe.Stream("video")->nbReadFrames, kFrames);
    const QByteArray raw = RunDecode(path, Bgr24Out());
    const int frameBytes = kWide * kHigh * 3;
    ASSERT_EQ(raw.size(), kFrames * frameBytes);
    for (int i = 0; i < kFrames; ++i)
        EXPECT_TRUE(raw.mid(i * frameBytes, frameBytes) == ExpectedBgr24(kWide, kHigh, i)) << "frame " << i;
}

TEST_F(AviWriterTest, FullIndexRefusesFurtherChunksAndTheFileKeepsTheRest)
{
    const QString path = Path("cap.tmp");
    const WAVEFORMATEX wf = Pcm(1, 8000, 8);
    AviWriter w;
    // Room for 6 index entries: the 5 frames and 1 audio chunk below use all of them.
    ASSERT_TRUE(w.Open(S(path), SmallRgb(), &wf, 6));
    ASSERT_TRUE(WriteFrames(w, 0, 5));
    ASSERT_TRUE(w.WriteAudio("abcd", 4));
    // The sixth frame is refused without being written. The audio write after it is refused the
    // same way.
    EXPECT_FALSE(WriteFrames(w, 5, 1));
    EXPECT_EQ(w.LastError().kind, AviErrorKind::IndexFull);
    EXPECT_FALSE(w.WriteAudio("abcd", 4));
    EXPECT_EQ(w.LastError().kind, AviErrorKind::IndexFull);
    EXPECT_EQ(w.FramesWritten(), 5u);
    ASSERT_TRUE(w.Close());
    const Probe probe = RunProbe(path);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(probe.Stream("video")->nbReadFrames, 5);
}

// The super index has room for a fixed number of RIFF parts; when they are used up, further frames
// are refused rather than written past what the index can describe.
TEST_F(AviWriterTest, FullSuperIndexRefusesFurtherFramesAndTheFileKeepsTheRest)
{
    const QString path = Path("cap.tmp");
    AviWriterOptions options;
    options.riffLimit = 64 * 1024;
    // Two slots allow two RIFF parts of 64 KiB. The loop writes until the writer refuses.
    options.superIndexSlots = 2;
    AviWriter w;
    ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000, 0, options));
    int frames = 0;
    while (frames < 200 && WriteFrames(w, frames, 1))
        ++frames;
    EXPECT_EQ(w.LastError().kind, AviErrorKind::IndexFull);
    // 65536 / 1848 = 35 whole chunks, so more than 35 frames proves the second part was used.
    EXPECT_GT(frames, static_cast<int>(64 * 1024 / kChunk));  // more than one part's worth
    EXPECT_LT(frames, 200);
    ASSERT_TRUE(w.Close()) << w.LastError().message;

    const QByteArray file = ReadAll(path);
    EXPECT_EQ(WalkRiffs(file).size(), 2u);
    int indexed = 0;
    EXPECT_EQ(CheckOpenDmlIndex(file, 0, &indexed), "");
    EXPECT_EQ(indexed, frames);
    const Probe probe = RunProbe(path);
    ASSERT_TRUE(probe.opened) << S(probe.errors);
    EXPECT_EQ(S(probe.errors), "");
    EXPECT_EQ(probe.Stream("video")->nbReadFrames, frames);
}

// Manual capture goes on in the file its writer finished earlier. Catches a continued recording
// that loses or reorders the earlier frames, leaves a stale index that hides the new ones, or
// is no valid AVI at some moment in between (a process killed then leaves what is on disk), in
// one RIFF part and across several.
TEST_F(AviWriterTest, ResumedRecordingKeepsEveryEarlierFrameInOrder)
{
    struct Case {
        const char* name;
        std::uint64_t riffLimit;
        int perSession;
    } cases[] = {{"one part", kAviDefaultRiffLimit, 4}, {"several parts", 64 * 1024, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(c.name);
        MakeFile(path, 1 << 20, '\xAB');
        AviWriterOptions options;
        options.riffLimit = c.riffLimit;
        AviWriter w;
        // Resume needs a file this writer finished earlier.
        EXPECT_FALSE(w.Resume()) << "nothing to go on from";
        ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000, 0, options)) << w.LastError().message;
        int frames = 0;
        for (int session = 0; session < 3; ++session) {
            SCOPED_TRACE(session);
            if (session > 0) {
                // Resume reopens the file closed at the end of the last session. The probe right
                // after it must already see every earlier frame.
                ASSERT_TRUE(w.Resume()) << w.LastError().message;
                const Probe resumed = RunProbe(path);
                ASSERT_TRUE(resumed.opened) << S(resumed.errors);
                EXPECT_EQ(S(resumed.errors), "");
                EXPECT_EQ(resumed.streams.at(0).nbReadFrames, frames) << "right after resuming";
            }
            ASSERT_TRUE(WriteFrames(w, frames, c.perSession)) << w.LastError().message;
            frames += c.perSession;
            ASSERT_TRUE(w.Flush());
            const Probe flushed = RunProbe(path);
            ASSERT_TRUE(flushed.opened) << S(flushed.errors);
            EXPECT_EQ(flushed.streams.at(0).nbReadFrames, frames) << "flushed, not closed";
            ASSERT_TRUE(w.Close()) << w.LastError().message;
            // After each Close the writer can go on in the same file again.
            EXPECT_TRUE(w.Resumable());
        }
        EXPECT_EQ(QFileInfo(path).size(), 1 << 20);

        const QByteArray file = ReadAll(path);
        int indexed = 0;
        // One part is checked through idx1, several through the OpenDML index.
        if (c.riffLimit == kAviDefaultRiffLimit) {
            EXPECT_EQ(WalkRiffs(file).size(), 1u);
            EXPECT_EQ(CheckIdx1(file, &indexed), "");
        } else {
            EXPECT_GE(WalkRiffs(file).size(), 3u);
            EXPECT_EQ(CheckOpenDmlIndex(file, 0, &indexed), "");
        }
        EXPECT_EQ(indexed, frames);
        const Probe probe = RunProbe(path);
        ASSERT_TRUE(probe.opened) << S(probe.errors);
        EXPECT_EQ(S(probe.errors), "");
        EXPECT_EQ(probe.streams.at(0).nbFrames, frames);
        EXPECT_EQ(probe.streams.at(0).nbReadFrames, frames);
        const QByteArray raw = RunDecode(path, Bgr24Out());
        const int frameBytes = kW * kH * 3;
        ASSERT_EQ(raw.size(), frames * frameBytes);
        for (int i = 0; i < frames; ++i)
            ASSERT_TRUE(raw.mid(i * frameBytes, frameBytes) == ExpectedBgr24(kW, kH, i)) << "frame " << i;
    }
}

// A writer killed while it goes on from a finished recording, right after resuming or between
// two flushes: the file opens with every frame of before and every flushed frame since.
TEST_F(AviWriterTest, WriterKilledWhileResumedLeavesEveryFlushedFrame)
{
    const struct {
        const char* name;
        int flushed;
        int unflushed;
    } cases[] = {{"right after resuming", 0, 0}, {"between flushes", 5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path("cap.tmp");
        // Removed first so that each case starts from a fresh file and not from the last case's.
        QFile::remove(path);
        MakeFile(path, 1 << 20, '\xAB');
        AviWriter w;
        ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000));
        ASSERT_TRUE(WriteFrames(w, 0, 6));
        ASSERT_TRUE(w.Close());

        // The parent's writer stays closed. Resume and the writes happen on the child's copy.
        ASSERT_TRUE(KilledAfter([&] {
            return w.Resume() && WriteFrames(w, 6, c.flushed) && w.Flush() &&
                   WriteFrames(w, 6 + c.flushed, c.unflushed);
        }));

        // The 6 frames of before plus those flushed since must be in the header.
        const int kept = 6 + c.flushed;
        EXPECT_EQ(ReadAviInfo(S(path)).frameCount, static_cast<std::uint32_t>(kept));
        const Probe probe = RunProbe(path);
        ASSERT_TRUE(probe.opened) << S(probe.errors);
        EXPECT_EQ(probe.streams.at(0).nbFrames, kept);
        EXPECT_GE(probe.streams.at(0).nbReadFrames, kept);
        const QByteArray raw = RunDecode(path, Bgr24Out());
        const int frameBytes = kW * kH * 3;
        ASSERT_GE(raw.size(), kept * frameBytes);
        // Any unflushed frames a reader finds must continue the same pattern sequence from frame
        // 0.
        for (int i = 0; i < raw.size() / frameBytes; ++i)
            EXPECT_TRUE(raw.mid(i * frameBytes, frameBytes) == ExpectedBgr24(kW, kH, i)) << "frame " << i;
    }
}

// Catches a writer that goes on writing into a file that is no longer the one it finished: what
// stands at the name then is left exactly as it is.
TEST_F(AviWriterTest, ResumeRefusesAFileThatChangedSinceItWasFinished)
{
    const QString victim = Path("victim");
    const QByteArray victimBytes = "not a recording";
    // Each change is applied after Close: the file grows to 2 MiB, is replaced by another file of
    // 1 MiB, or becomes a symbolic link to victim.
    const std::pair<const char*, std::function<void(const QString&)>> changes[] = {
        {"grown", [](const QString& path) { ASSERT_EQ(::truncate(path.toLocal8Bit().constData(), 2 << 20), 0); }},
        {"replaced",
         [](const QString& path) {
             MakeFile(path + ".new", 1 << 20, 'x');
             ASSERT_EQ(::rename((path + ".new").toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
         }},
        {"link", [&](const QString& path) {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::link(victim, path));
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        QFile out(victim);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(victimBytes);
        out.close();
        const QString path = Path("cap.tmp");
        QFile::remove(path);
        MakeFile(path, 1 << 20, '\xAB');
        AviWriter w;
        ASSERT_TRUE(w.Open(S(path), SmallRgb(), nullptr, 1000));
        ASSERT_TRUE(WriteFrames(w, 0, 3));
        ASSERT_TRUE(w.Close());
        // Changed after the writer finished the file and before it tries to resume.
        change(path);
        const QByteArray before = ReadAll(path);
        EXPECT_FALSE(w.Resume());
        EXPECT_FALSE(w.IsOpen());
        EXPECT_FALSE(w.LastError().message.empty());
        // A refused resume leaves the bytes at the path exactly as they were.
        EXPECT_TRUE(ReadAll(path) == before);
        // The link's target stays untouched too.
        EXPECT_EQ(ReadAll(victim), victimBytes);
    }
}

TEST_F(AviWriterTest, RefusesWhatItCannotWriteWithAClearError)
{
    // A zero block size gives no length for a sample block, so the audio format is refused.
    const WAVEFORMATEX noBlocks = [] {
        WAVEFORMATEX f = Pcm(1, 8000, 8);
        f.nBlockAlign = 0;
        return f;
    }();
    struct Case {
        const char* what;
        std::string path;
        AviVideoFormat video;
        const WAVEFORMATEX* audio;
        std::uint32_t maxEntries;
        AviErrorKind kind;
        int sysErrno;
    } cases[] = {
        {"missing folder", S(Path("no/such/cap.tmp")), SmallRgb(), nullptr, 10, AviErrorKind::OpenFailed, ENOENT},
        {"folder", S(dir_.path()), SmallRgb(), nullptr, 10, AviErrorKind::OpenFailed, EISDIR},
        {"no width", S(Path("a")), {0, kH, 24, BI_RGB, 40000}, nullptr, 10, AviErrorKind::InvalidArgument, 0},
        {"unknown codec", S(Path("b")), {kW, kH, 24, 0x44495658, 40000}, nullptr, 10, AviErrorKind::InvalidArgument, 0},
        {"no frame interval", S(Path("c")), {kW, kH, 24, BI_RGB, 0}, nullptr, 10, AviErrorKind::InvalidArgument, 0},
        {"audio without blocks", S(Path("d")), SmallRgb(), &noBlocks, 10, AviErrorKind::InvalidArgument, 0},
        {"no index", S(Path("e")), SmallRgb(), nullptr, 0, AviErrorKind::InvalidArgument, 0},
    };
    // Each case must fail in Open with its kind, its errno (0 when the refusal is not a system
    // call's), a message, and a closed writer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AviWriter w;
        EXPECT_FALSE(w.Open(c.path, c.video, c.audio, c.maxEntries));
        EXPECT_EQ(w.LastError().kind, c.kind);
        EXPECT_EQ(w.LastError().sysErrno, c.sysErrno);
        EXPECT_FALSE(w.LastError().message.empty());
        EXPECT_FALSE(w.IsOpen());
    }

    AviWriter w;
    // A writer that was never opened refuses writes, Flush and Close.
    EXPECT_FALSE(WriteFrames(w, 0, 1));
    EXPECT_EQ(w.LastError().kind, AviErrorKind::NotOpen);
    EXPECT_FALSE(w.Flush());
    EXPECT_FALSE(w.Close());
    ASSERT_TRUE(w.Open(S(Path("cap.tmp")), SmallRgb(), nullptr, 10));
    // An uncompressed frame must be the whole 1840-byte image. Five bytes are refused.
    EXPECT_FALSE(w.WriteVideo("short", 5, true));  // an uncompressed frame is the whole image
    EXPECT_EQ(w.LastError().kind, AviErrorKind::InvalidArgument);
    EXPECT_FALSE(w.WriteAudio("ab", 2));  // no audio stream in this recording
    EXPECT_EQ(w.LastError().kind, AviErrorKind::InvalidArgument);
    EXPECT_EQ(w.FramesWritten(), 0u);
    ASSERT_TRUE(w.Close());
    // Closing with no frames still leaves a readable file with a frame count of 0.
    EXPECT_EQ(ReadAviInfo(S(Path("cap.tmp"))).frameCount, 0u);

    const WAVEFORMATEX stereo = Pcm(2, 8000, 16);
    ASSERT_TRUE(w.Open(S(Path("cap2.tmp")), SmallRgb(), &stereo, 10));
    // 16-bit stereo blocks are 4 bytes, so 6 bytes are not a whole number of blocks.
    EXPECT_FALSE(w.WriteAudio("abcdef", 6));  // one and a half sample blocks
    EXPECT_EQ(w.LastError().kind, AviErrorKind::InvalidArgument);
    EXPECT_EQ(w.AudioBytesWritten(), 0u);
    ASSERT_TRUE(w.Close());
}

// With the write cache disabled, flushed frames leave the page cache; without, they stay.
TEST_F(AviWriterTest, DroppingTheWriteCacheEvictsFlushedData)
{
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        const QString path = Path(drop ? "drop.tmp" : "keep.tmp");
        MakeFile(path, 2 << 20, '\xAB');
        AviWriter w;
        ASSERT_TRUE(w.Open(S(path), {64, 64, 24, BI_RGB, 40000}, nullptr, 1000,
                           drop ? kAviDropWrittenCache : kAviWriterNoFlags));
        const std::uint64_t start = w.DataEnd();
        // 64 × 64 × 3 = 12288 bytes a frame, about 1.2 MB for 100 frames.
        ASSERT_TRUE(WriteFrames(w, 0, 100, 64, 64));
        ASSERT_TRUE(w.Flush());

        const long page = ::sysconf(_SC_PAGESIZE);
        // Only whole pages inside the frame data are checked: the start is rounded up to a page
        // and the end rounded down.
        const std::uint64_t first = (start + page - 1) / page * page;
        const std::uint64_t last = w.DataEnd() / page * page;
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // A shared read-only mapping of the file's pages. mincore then reports which of them are
        // in the page cache.
        void* map = ::mmap(nullptr, last - first, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(first));
        ASSERT_NE(map, MAP_FAILED);
        std::vector<unsigned char> resident((last - first) / page);
        ASSERT_EQ(::mincore(map, last - first, resident.data()), 0);
        ::munmap(map, last - first);
        ::close(fd);
        std::size_t cached = 0;
        for (unsigned char r : resident)
            cached += r & 1;
        if (drop) {
            // Thresholds of 10% and 90% leave room for pages the kernel keeps or drops on its own.
            EXPECT_LT(cached, resident.size() / 10);
        } else {
            EXPECT_GT(cached, resident.size() * 9 / 10);
        }
        ASSERT_TRUE(w.Close());
    }
}

// Share of the pages of [from, to) of the file that are in the page cache.
double CachedShare(const QString& path, std::uint64_t from, std::uint64_t to)
{
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    from = (from + page - 1) / page * page;
    to = to / page * page;
    if (to <= from)
        return -1;
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
    if (fd < 0)
        return -1;
    void* map = ::mmap(nullptr, to - from, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(from));
    ::close(fd);
    if (map == MAP_FAILED)
        return -1;
    std::vector<unsigned char> resident((to - from) / page);
    const int rc = ::mincore(map, to - from, resident.data());
    ::munmap(map, to - from);
    if (rc != 0)
        return -1;
    std::size_t cached = 0;
    for (unsigned char r : resident)
        cached += r & 1;
    return double(cached) / double(resident.size());
}

// Even with the write cache on, a long recording of frames small enough to go through the cache
// keeps only its most recent data cached: what is older has reached the disk and leaves the
// cache, and the file holds every frame.
TEST_F(AviWriterTest, LongRecordingKeepsOnlyItsRecentDataCached)
{
    // 400 × 300 × 3 = 360000 bytes a frame, and 245 frames come to about 88.2 MB.
    constexpr int kWidth = 400, kHeight = 300, kFrames = 245;  // about 88 MB
    const QString path = Path("long.tmp");
    MakeFile(path, 1 << 20, '\xAB');
    AviWriter w;
    ASSERT_TRUE(w.Open(S(path), {kWidth, kHeight, 24, BI_RGB, 40000}, nullptr, 1000));
    const std::uint64_t start = w.DataEnd();
    ASSERT_TRUE(WriteFrames(w, 0, kFrames, kWidth, kHeight));
    ASSERT_TRUE(w.Flush());
    const std::uint64_t end = w.DataEnd();
    ASSERT_GT(end - start, 80u << 20);

    // The old range ends 48 MiB before the end and the recent one covers the last 24 MiB. The 24
    // MiB between them is left unjudged.
    const double old = CachedShare(path, start, end - (48u << 20));
    const double recent = CachedShare(path, end - (24u << 20), end);
    ASSERT_GE(old, 0);
    ASSERT_GE(recent, 0);
    EXPECT_LT(old, 0.1);
    EXPECT_GT(recent, 0.9);
    ASSERT_TRUE(w.Close());
    // The file still holds all 245 frames even though most of them have left the cache.
    EXPECT_EQ(ReadAviInfo(S(path)).frameCount, static_cast<std::uint32_t>(kFrames));
}

}  // namespace
