// The recorder on its own: a test pattern driver, a frame router and a handoff, and no capture
// window. What the recorder reports arrives as notices, exactly as the window would receive them.
#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/drivers/test_pattern.h"
#include "platform/capture/record/recorder.h"
#include "platform/capture/window/handoff.h"
#include "tests/common/test_support.h"
#include "tests/platform/avi_probe.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

using testsupport::WaitUntil;

struct Received {
    vfw::Notice notice;
    bool onGuiThread = false;
};

// A recorder and everything it is given, wired as the capture window wires them: the driver
// feeds the router, the router feeds the recorder, and every notice is recorded in order.
// RecordingEnded is answered as the window answers it (Finish, then ReportEnd).
class RecorderAlone : public ::testing::Test {
protected:
    explicit RecorderAlone(vfw::Recorder::Options options = {})
        : handoff_([](const vfw::FrameRef&) {}, [this](const vfw::Notice& n) { OnNotice(n); }),
          router_(handoff_),
          recorder_(std::make_unique<vfw::Recorder>(handoff_, options))
    {
        EXPECT_TRUE(driver_.Open());
        setup_.format = driver_.Format();
        setup_.captureFile = dir_.file("capture.avi").toStdString();
        setup_.parms.dwRequestMicroSecPerFrame = 66667;
        setup_.parms.wNumVideoRequested = 5;
        setup_.parms.dwIndexSize = 34952;
        setup_.parms.fYield = 1;
        setup_.parms.fLimitEnabled = 1;
        setup_.parms.wTimeLimit = 1;
        setup_.parms.wPercentDropForError = 10;
        setup_.router = &router_;
    }

    ~RecorderAlone() override
    {
        driver_.Stop();
        recorder_.reset();
        driver_.Close();
    }

    void OnNotice(const vfw::Notice& notice)
    {
        received_.push_back({notice, QThread::currentThread() == QCoreApplication::instance()->thread()});
        if (notice.kind == vfw::Notice::Kind::RecordingEnded && recorder_->Current(notice.session)) {
            fileValid_ = recorder_->Finish();
            driver_.Stop();
            recorder_->ReportEnd();
        }
    }

    // Starts the recording and the driver as the window does: the recorder joins the router
    // while the driver is stopped.
    bool Start()
    {
        std::chrono::microseconds interval{0};
        if (!recorder_->Start(setup_, interval))
            return false;
        router_.AddConsumer(&recorder_->Frames());
        return driver_.Start(interval, router_);
    }

    bool Ended() const { return HasStatus(vfw::IDS_CAP_END); }

    bool HasStatus(int id) const
    {
        return std::any_of(received_.begin(), received_.end(), [id](const Received& r) {
            return r.notice.kind == vfw::Notice::Kind::Status && r.notice.id == id;
        });
    }

    std::vector<vfw::Notice> Errors() const
    {
        std::vector<vfw::Notice> errors;
        for (const Received& r : received_)
            if (r.notice.kind == vfw::Notice::Kind::Error)
                errors.push_back(r.notice);
        return errors;
    }

    testsupport::ScopedTempDir dir_;
    vfw::TestPatternDriver driver_{vfw::TestPatternDriver::Options{}};
    vfw::GuiHandoff handoff_;
    vfw::FrameRouter router_;
    std::unique_ptr<vfw::Recorder> recorder_;
    vfw::RecordingSetup setup_;
    std::vector<Received> received_;
    bool fileValid_ = false;
};

// Catches a recorder that needs a window to run, reports from its writer thread straight to the
// GUI, or reports its steps out of order.
TEST_F(RecorderAlone, RecordsTheTimeLimitAndReportsEveryStepInOrderOnTheGuiThread)
{
    ASSERT_TRUE(Start());
    EXPECT_TRUE(recorder_->Capturing());
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, std::chrono::seconds(15)));

    EXPECT_TRUE(Errors().empty()) << Errors().front().text;
    EXPECT_TRUE(fileValid_);
    EXPECT_FALSE(recorder_->Capturing());
    EXPECT_FALSE(router_.HasConsumers()) << "the ended recording still takes frames";

    std::vector<int> statusIds;
    for (const Received& r : received_) {
        EXPECT_TRUE(r.onGuiThread) << "notice " << r.notice.id << " arrived on a worker thread";
        if (r.notice.kind == vfw::Notice::Kind::Status)
            statusIds.push_back(r.notice.id);
    }
    ASSERT_GE(statusIds.size(), 4u);
    EXPECT_EQ(statusIds.front(), vfw::IDS_CAP_STAT_CAP_INIT);
    EXPECT_EQ(statusIds[1], vfw::IDS_CAP_BEGIN);
    EXPECT_EQ(statusIds[statusIds.size() - 2], vfw::IDS_CAP_STAT_CAP_FINI);
    EXPECT_EQ(statusIds.back(), vfw::IDS_CAP_END);

    vfw::CAPSTATUS status;
    recorder_->FillStatus(status);
    EXPECT_EQ(status.dwCurrentVideoFrame, 15u) << "1 s at 15 frames per second";
    const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(setup_.captureFile));
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    EXPECT_EQ(probe.streams.at(0).nbReadFrames, 15);
}

// Catches notices of a recording that was wound up being taken for the next one's, and an
// Abort that leaves the writer running or the file unfinished.
TEST_F(RecorderAlone, AbortEndsAtOnceAndItsLateNoticesAreNotCurrent)
{
    setup_.parms.fLimitEnabled = 0;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntil([&] { return HasStatus(vfw::IDS_CAP_BEGIN); }));
    const std::uint64_t session = received_.back().notice.session;
    ASSERT_NE(session, 0u);
    ASSERT_TRUE(WaitUntil([&] {
        vfw::CAPSTATUS status;
        recorder_->FillStatus(status);
        return status.dwCurrentVideoFrame >= 3;
    }));

    EXPECT_TRUE(recorder_->Abort());
    EXPECT_FALSE(recorder_->Capturing());
    EXPECT_FALSE(recorder_->Current(session));
    EXPECT_TRUE(recorder_->FileValid());
    EXPECT_FALSE(router_.HasConsumers());
    EXPECT_FALSE(recorder_->Abort()) << "nothing is running any more";
    const vfw::AviInfo info = vfw::ReadAviInfo(setup_.captureFile);
    EXPECT_TRUE(info.valid) << info.error;
    EXPECT_GE(info.frameCount, 3u);
}

// Catches a recording that starts without a place to write, and a file that cannot be made
// being reported as anything but an open error.
TEST_F(RecorderAlone, AMissingOrUnwritableCaptureFileIsReported)
{
    setup_.captureFile.clear();
    std::chrono::microseconds interval{0};
    EXPECT_FALSE(recorder_->Start(setup_, interval));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].id, vfw::IDS_CAP_CANTOPEN);
    EXPECT_FALSE(recorder_->Capturing());

    received_.clear();
    setup_.captureFile = dir_.file("no such folder/capture.avi").toStdString();
    ASSERT_TRUE(Start()) << "the writer opens the file on its own thread";
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].id, vfw::IDS_CAP_FILE_OPEN_ERROR);
    EXPECT_FALSE(fileValid_);
}

// A writer that needs 200 ms a frame, as on a disk that cannot keep up.
class SlowRecorderAlone : public RecorderAlone {
protected:
    SlowRecorderAlone() : RecorderAlone(vfw::Recorder::Options{std::chrono::milliseconds(200)}) {}
};

// Catches a write delay that does not reach the writer, and a full queue that holds up the
// driver instead of dropping frames.
TEST_F(SlowRecorderAlone, TheWriteDelayFillsTheQueueAndFramesAreDropped)
{
    setup_.parms.wNumVideoRequested = 1;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, std::chrono::seconds(20)));
    vfw::CAPSTATUS status;
    recorder_->FillStatus(status);
    EXPECT_EQ(status.dwCurrentVideoFrame, 15u) << "dropped frames keep their place";
    EXPECT_GE(status.dwCurrentVideoFramesDropped, 5u);
    EXPECT_TRUE(HasStatus(vfw::IDS_CAP_STAT_FRAMESDROPPED));
    EXPECT_TRUE(fileValid_);
}

// The frames ffmpeg decodes from a recording, as the numbers drawn into them (-1: unreadable).
std::vector<int> DecodedNumbers(const std::string& file, const vfw::FrameFormat& format)
{
    return avitest::DecodedFrameNumbers(file, format.width, format.height);
}

// Catches a size the test pattern does not offer, frames too big for a buffer or a chunk on the
// way to the file, and 4K frames that ffmpeg cannot decode, uncompressed or as Motion JPEG.
TEST_F(RecorderAlone, FourKFramesAreRecordedAndDecodeToThePattern)
{
    ASSERT_TRUE(driver_.SetSize({3840, 2160}));
    setup_.format = driver_.Format();
    setup_.parms.dwRequestMicroSecPerFrame = 500000;  // two frames in the second
    for (const bool mjpeg : {false, true}) {
        SCOPED_TRACE(mjpeg ? "Motion JPEG" : "uncompressed");
        received_.clear();
        setup_.compression.mjpeg = mjpeg;
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitUntil([&] { return Ended(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(Errors().empty()) << Errors().front().text;
        const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(setup_.captureFile));
        ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
        EXPECT_EQ(probe.streams.at(0).codec, mjpeg ? "mjpeg" : "rawvideo");
        EXPECT_EQ(probe.streams.at(0).width, 3840);
        EXPECT_EQ(probe.streams.at(0).height, 2160);
        const std::vector<int> numbers = DecodedNumbers(setup_.captureFile, setup_.format);
        ASSERT_EQ(numbers.size(), 2u);
        EXPECT_GE(numbers[0], 0);
        EXPECT_EQ(numbers[1], numbers[0] + 1);
    }
}

// Motion JPEG on three threads from the first frame on, behind a writer slow enough that several
// frames are encoded at once.
class ThreadedMjpegRecorderAlone : public RecorderAlone {
protected:
    ThreadedMjpegRecorderAlone() : RecorderAlone(vfw::Recorder::Options{std::chrono::milliseconds(40), 3}) {}
};

// Catches JPEGs written in the order their threads finished, frames lost between the threads and
// the file, and a recording that ends before the last frames on their way are written.
TEST_F(ThreadedMjpegRecorderAlone, FramesEncodedOnSeveralThreadsAreWrittenInOrder)
{
    setup_.compression.mjpeg = true;
    setup_.parms.dwRequestMicroSecPerFrame = 33333;
    setup_.parms.wNumVideoRequested = 100;  // the writer's backlog is queued, not dropped
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(Errors().empty()) << Errors().front().text;
    vfw::CAPSTATUS status;
    recorder_->FillStatus(status);
    EXPECT_EQ(status.dwCurrentVideoFrame, 30u);

    // Each slot holds the frame of its own number; a slot that was dropped decodes as a repeat
    // of the frame before it.
    const std::vector<int> numbers = DecodedNumbers(setup_.captureFile, setup_.format);
    ASSERT_EQ(numbers.size(), 30u);
    ASSERT_GE(numbers[0], 0);
    std::uint32_t repeats = 0;
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i] == numbers[i - 1])
            ++repeats;
        else
            EXPECT_EQ(numbers[i], numbers[0] + static_cast<int>(i)) << "frame " << i << " is out of order";
    }
    EXPECT_EQ(repeats, status.dwCurrentVideoFramesDropped);
}

}  // namespace

