// Recordings of the test pattern through WM_CAP_SEQUENCE, judged by ffprobe and ffmpeg.
#include "platform/capture/drivers/driver_dialogs.h"
#include "platform/shell/scripted_shell.h"
#include "tests/platform/avi_probe.h"
#include "tests/platform/capture_test_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <chrono>

namespace {

using namespace capturetest;
using testsupport::WaitUntil;

// 66667 microseconds a frame is 1000000/66667, about 14.9999 frames a second, so the 2-second
// baseline limit yields 30 frames.
constexpr vfw::DWORD k15Fps = 66667;

// Helpers shared by the recording tests, built on the callbacks the fixture records: status ids in
// the order they arrived, errors and the capture file in file_.
class RecorderTest : public RecordingWindowTest {
protected:

    // Reads the window's current setup, lays a baseline over it (15 frames a second, background
    // recording through fYield, and an enabled 2-second time limit), then lets change alter any
    // field before writing it back. Because change runs last, a test's own values always win over
    // the baseline.
    void SetParms(const std::function<void(vfw::CAPTUREPARMS&)>& change)
    {
        vfw::CAPTUREPARMS p;
        // A nonzero reply means the window accepted the structure of the size passed as wParam;
        // the same holds for the set message below.
        ASSERT_NE(Send(vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
        p.dwRequestMicroSecPerFrame = k15Fps;
        p.fYield = 1;
        p.fLimitEnabled = 1;
        p.wTimeLimit = 2;
        change(p);
        ASSERT_NE(Send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
    }

    // True only while the newest status is IDS_CAP_END. Any status recorded after it would make
    // this false again, which is why it serves as the wait condition for a finished recording.
    bool Ended() const
    {
        const auto& s = Recorded().status;
        return !s.empty() && s.back().id == vfw::IDS_CAP_END;
    }

    // Copies only the ids, in arrival order, so order checks and searches need not handle the
    // message texts.
    std::vector<int> StatusIds() const
    {
        std::vector<int> ids;
        for (const Message& m : Recorded().status)
            ids.push_back(m.id);
        return ids;
    }

    // A linear search over a fresh copy of the ids; the status lists here are short.
    bool HasStatus(int id) const
    {
        const std::vector<int> ids = StatusIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

    // The frame numbers drawn into every frame ffmpeg decodes from the capture file (-1 where a
    // frame carries no readable number).
    std::vector<int> DecodedNumbers(int width, int height) { return avitest::DecodedFrameNumbers(file_, width, height); }

};

// Checks a whole 2-second background recording: the live status, the status sequence and its
// thread, the container header, and the frame numbers drawn into the pattern.
TEST_F(RecorderTest, BackgroundRecordingWritesEveryFrameInOrderAndReportsEachStep)
{
    SetParms([](vfw::CAPTUREPARMS&) {});
    // With fYield set, the call returns as soon as the recording has started, so the status read
    // next still shows it running with buffers allocated.
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    EXPECT_TRUE(Status().fCapturingNow) << "fYield returns while the recording runs";
    EXPECT_GT(Status().wNumVideoAllocated, 0u);
    // The recording lasts 2 s; 15 s leaves room for a slow machine.
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, std::chrono::seconds(15)));

    const vfw::CAPSTATUS status = Status();
    EXPECT_FALSE(status.fCapturingNow);
    EXPECT_TRUE(status.fCapFileExists);
    EXPECT_EQ(status.dwReturn, 0u);
    EXPECT_EQ(status.dwCurrentVideoFrame, 30u) << "2 s at 15 frames per second";
    EXPECT_EQ(status.dwCurrentVideoFramesDropped, 0u);
    // 30 frames at 66.667 ms each span about 2000 ms; 1500 ms allows for a clock that starts after
    // the first frame.
    EXPECT_GE(status.dwCurrentTimeElapsedMS, 1500u);
    // gtest evaluates the streamed message only when the expectation fails, so front() is read
    // only when the error list is not empty.
    EXPECT_TRUE(Recorded().errors.empty()) << Recorded().errors.front().text;

    // 502 first, then 300, progress, 503 and 301 last, all on the GUI thread.
    const std::vector<int> ids = StatusIds();
    // Init, begin, finish and end are the smallest valid sequence, so the indexing below stays
    // inside the vector.
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ(ids[0], vfw::IDS_CAP_STAT_CAP_INIT);
    EXPECT_EQ(ids[1], vfw::IDS_CAP_BEGIN);
    EXPECT_EQ(ids[ids.size() - 2], vfw::IDS_CAP_STAT_CAP_FINI);
    EXPECT_EQ(ids.back(), vfw::IDS_CAP_END);
    EXPECT_TRUE(HasStatus(vfw::IDS_CAP_STAT_VIDEOONLY));
    // Every id between begin (index 1) and finish (second to last) must be a video-only progress
    // report; with 6 ids, indexes 2 and 3 are checked.
    for (std::size_t i = 2; i + 2 < ids.size(); ++i)
        EXPECT_EQ(ids[i], vfw::IDS_CAP_STAT_VIDEOONLY) << "at " << i;
    for (const Message& m : Recorded().status)
        EXPECT_TRUE(m.onGuiThread) << m.id;
    // The status vector has the same length as ids, so this index picks the finish message; its
    // text must carry the frame count, 30.
    EXPECT_NE(Recorded().status[ids.size() - 2].text.find("30"), std::string::npos);

    const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file_));
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    ASSERT_EQ(probe.streams.size(), 1u);
    const avitest::ProbeStream& video = probe.streams[0];
    EXPECT_EQ(video.type, "video");
    EXPECT_EQ(video.width, 320);
    EXPECT_EQ(video.height, 240);
    // 66667 us a frame: the header says 1000000/66667, which is 15 frames per second.
    const QStringList rate = video.frameRate.split('/');
    ASSERT_EQ(rate.size(), 2) << video.frameRate.toStdString();
    EXPECT_NEAR(rate[0].toDouble() / rate[1].toDouble(), 15.0, 0.01) << video.frameRate.toStdString();
    EXPECT_EQ(video.nbFrames, 30);
    EXPECT_EQ(video.nbReadFrames, 30);

    // One entry for each decoded frame. Numbers that each rise by exactly 1 show that no frame was
    // skipped, repeated or reordered, and a first value of at least 0 shows the pattern's number
    // was readable.
    const std::vector<int> numbers = DecodedNumbers(320, 240);
    ASSERT_EQ(numbers.size(), 30u);
    EXPECT_GE(numbers.front(), 0);
    for (std::size_t i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << "frame " << i;
}

// Catches a time limit rounded up to one frame more than the time holds: 1 s at 33333 us a
// frame is 30 frames (30.0003 by the division).
TEST_F(RecorderTest, ATimeLimitRecordsTheFramesThatFitItsTime)
{
    SetParms([](vfw::CAPTUREPARMS& p) {
        p.dwRequestMicroSecPerFrame = 33333;
        p.wTimeLimit = 1;
    });
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, std::chrono::seconds(15)));
    // 1 s divided by 33333 microseconds is 30.0003 frames; only whole frames that fit count, so
    // the total must be 30, not 31.
    EXPECT_EQ(Status().dwCurrentVideoFrame, 30u);
    const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file_));
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    EXPECT_EQ(probe.streams.at(0).nbFrames, 30);
}

// With fYield off, the message blocks until the recording ends, and the 60-second limit leaves
// Escape as the only thing that ends it within the test's bounds.
TEST_F(RecorderTest, WithoutYieldEscapeInAnyWindowEndsTheRecordingBeforeTheCallReturns)
{
    SetParms([](vfw::CAPTUREPARMS& p) {
        p.fYield = 0;
        p.wTimeLimit = 60;
    });
    QWidget other;
    other.show();
    bool sawCapturing = false;
    // The timer belongs to a different window and fires only if the blocking call keeps running
    // the event loop; it records whether the recording was still live before it sends Escape.
    QTimer::singleShot(800, &other, [&] {
        sawCapturing = Status().fCapturingNow != 0;
        // Escape goes to an ordinary widget, not to the capture window, to show that the key is
        // watched in any window.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&other, &escape);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(sawCapturing) << "the windows stay responsive while the call waits";
    EXPECT_TRUE(Ended()) << "the call returns only after the end was reported";
    // Well under the 60-second limit, so only the Escape can have ended the recording.
    EXPECT_LT(took, std::chrono::seconds(20));
    const vfw::CAPSTATUS status = Status();
    EXPECT_FALSE(status.fCapturingNow);
    EXPECT_TRUE(status.fCapFileExists);
    // About 0.8 s at 15 frames a second is 12 frames; the bounds of 3 and 100 allow for timing
    // slack on either side.
    EXPECT_GT(status.dwCurrentVideoFrame, 3u);
    EXPECT_LT(status.dwCurrentVideoFrame, 100u);
    const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file_));
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    // The container must hold exactly the frames the status counted at the stop.
    EXPECT_EQ(probe.streams.at(0).nbFrames, static_cast<qint64>(status.dwCurrentVideoFrame));

    // Escape after the recording is an ordinary key again.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&other, &escape);
    // The second Escape must add no status, so the end report is still the last one.
    EXPECT_EQ(Recorded().status.back().id, vfw::IDS_CAP_END);
}

// Runs both ways of stopping in one loop against the same capture window; SCOPED_TRACE labels any
// failure with the case's name.
TEST_F(RecorderTest, StopAndMouseAbortEndTheRecordingAndFinishTheFile)
{
    struct Case {
        const char* name;
        bool leftAbort;
        std::function<void(QWidget&)> stop;
    };
    const Case cases[] = {
        {"WM_CAP_STOP", false, [this](QWidget&) { EXPECT_NE(Send(vfw::WM_CAP_STOP), 0); }},
        {"left button", true, [](QWidget& w) {
             // The press is delivered to the other window at (5, 5), not to the capture window.
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(&w, &press);
         }},
    };
    QWidget other;
    other.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the callbacks recorded by the previous case; otherwise its end report would
        // satisfy Ended at once.
        Recorded() = {};
        SetParms([&](vfw::CAPTUREPARMS& p) {
            p.wTimeLimit = 60;
            // Left-button abort is enabled only for the mouse case, so in the WM_CAP_STOP case a
            // click would not be the cause of the stop.
            p.fAbortLeftMouse = c.leftAbort;
        });
        ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
        // Waits for at least 5 frames so the stop falls in the middle of a recording rather than
        // before its first frame.
        ASSERT_TRUE(WaitUntil([&] { return Status().dwCurrentVideoFrame >= 5; }, std::chrono::seconds(10)));
        c.stop(other);
        ASSERT_TRUE(WaitUntil([&] { return Ended(); }, std::chrono::seconds(10)));
        const vfw::CAPSTATUS status = Status();
        EXPECT_FALSE(status.fCapturingNow);
        EXPECT_TRUE(status.fCapFileExists);
        // A second stop after the end finds nothing running and returns 0.
        EXPECT_EQ(Send(vfw::WM_CAP_STOP), 0) << "nothing left to stop";
        const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file_));
        ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
        // nbReadFrames counts the frames actually decoded, so a file that was not finished
        // properly would fall short of the status count.
        EXPECT_EQ(probe.streams.at(0).nbReadFrames, static_cast<qint64>(status.dwCurrentVideoFrame));
    }
}

// A writer that needs 200 ms a frame, as on a disk that cannot keep up.
class SlowWriterTest : public RecorderTest {
protected:
    // At 15 frames a second a frame arrives every 66.7 ms, so a writer needing 200 ms keeps up
    // with only about one frame in three.
    SlowWriterTest() { options_.recorderWriteDelay = std::chrono::milliseconds(200); }
};

TEST_F(SlowWriterTest, AFullQueueDropsFramesInsteadOfHoldingUpTheDriver)
{
    // One queued frame and a writer that needs 200 ms a frame: most frames cannot be taken.
    SetParms([](vfw::CAPTUREPARMS& p) {
        // With a single buffer, any frame arriving while the writer is busy has no room and is
        // dropped instead of waiting.
        p.wNumVideoRequested = 1;
        p.wPercentDropForError = 10;
    });
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, std::chrono::seconds(20)));

    const vfw::CAPSTATUS status = Status();
    EXPECT_TRUE(status.fCapFileExists);
    // Each dropped frame is still counted and keeps its slot, so 2 s at 15 frames a second still
    // gives 30.
    EXPECT_EQ(status.dwCurrentVideoFrame, 30u) << "dropped frames keep their place";
    // In 2 s the writer finishes roughly 2000/200 = 10 frames, so about 20 are dropped; the bounds
    // of 15 to 29 allow for timing slack.
    EXPECT_GE(status.dwCurrentVideoFramesDropped, 15u);
    EXPECT_LT(status.dwCurrentVideoFramesDropped, 30u);
    // 15 of 30 dropped is 50 %, far above the 10 % set by wPercentDropForError, so the
    // dropped-frames status must appear.
    EXPECT_TRUE(HasStatus(vfw::IDS_CAP_STAT_FRAMESDROPPED)) << "the drop share is above 10 %";
    EXPECT_TRUE(Recorded().errors.empty());

    // The frames that were written are the driver's frames at their own positions.
    const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file_));
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    // nbFrames counts the slots of dropped frames too, so the header still gives 30.
    EXPECT_EQ(probe.streams.at(0).nbFrames, 30);
    const std::vector<int> numbers = DecodedNumbers(320, 240);
    ASSERT_FALSE(numbers.empty());
    // Equal neighbours are allowed, but a frame number that goes backwards would mean frames were
    // written out of order.
    for (std::size_t i = 1; i < numbers.size(); ++i)
        EXPECT_GE(numbers[i], numbers[i - 1]) << "frame " << i;
}

TEST_F(RecorderTest, RefusedConfirmationAndMissingCaptureFileStartNothing)
{
    // fMakeUserHitOKToCapture makes the window ask before it records; the scripted shell answers
    // that question with No.
    SetParms([](vfw::CAPTUREPARMS& p) { p.fMakeUserHitOKToCapture = 1; });
    shell::ScriptedShell scripted;
    shell::Install(&scripted);
    scripted.AnswerQuestions({shell::ModalResult::No});
    EXPECT_EQ(Send(vfw::WM_CAP_SEQUENCE), 0);
    // Restores the default shell right after the refused call, so later dialogs are not answered
    // from the script.
    shell::Install(nullptr);
    EXPECT_FALSE(Status().fCapturingNow);
    EXPECT_TRUE(Recorded().status.empty()) << "a refused recording reports nothing";
    ASSERT_EQ(scripted.Questions().size(), 1u);
    // The confirmation text must name the capture file that was about to be written.
    EXPECT_TRUE(scripted.Questions()[0].contains(QString::fromStdString(file_)));

    // Without a capture file nothing starts either, and the error says so.
    SetParms([](vfw::CAPTUREPARMS& p) { p.fMakeUserHitOKToCapture = 0; });
    const char* empty = "";
    // The reply is not checked. The check that follows uses a fresh window that never had a
    // capture file set.
    Send(vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(empty));
    auto window = std::make_unique<QWidget>();
    vfw::HWND fresh = vfw::capCreateCaptureWindowA("c", vfw::WS_CHILD, 0, 0, 10, 10, window.get(), 1);
    // The fresh window reports to the same RecordError callback, so its error appears in
    // Recorded() beside the fixture's.
    vfw::SendMessageA(fresh, vfw::WM_CAP_SET_CALLBACK_ERRORA, 0, reinterpret_cast<vfw::LPARAM>(&RecordError));
    vfw::SendMessageA(fresh, vfw::WM_CAP_DRIVER_CONNECT, 0, 0);
    // Connected but with no file to open, the sequence is refused and exactly one IDS_CAP_CANTOPEN
    // error is reported.
    EXPECT_EQ(vfw::SendMessageA(fresh, vfw::WM_CAP_SEQUENCE, 0, 0), 0);
    ASSERT_EQ(Recorded().errors.size(), 1u);
    EXPECT_EQ(Recorded().errors[0].id, vfw::IDS_CAP_CANTOPEN);
    // The capture window is destroyed while its parent widget, held by the unique_ptr, still
    // exists.
    vfw::DestroyWindow(fresh);
}

TEST_F(RecorderTest, SingleFramesMakeAFileOfExactlyTheFramesTaken)
{
    // Single frames are refused until a single-frame session is opened.
    EXPECT_EQ(Send(vfw::WM_CAP_SINGLE_FRAME), 0) << "not open";
    // A file left from an earlier, longer recording must not leak its frames into this one.
    avitest::MakeFile(QString::fromStdString(file_), 4 << 20, 'x');
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_OPEN), 0);
    // Single-frame mode and a sequence exclude each other while the session is open.
    EXPECT_EQ(Send(vfw::WM_CAP_SEQUENCE), 0) << "no recording while single frames are open";
    // Nothing previews, so every frame taken is one the driver makes for that message.
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME), 0) << i;
    EXPECT_EQ(Status().dwCurrentVideoFrame, 3u);
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_CLOSE), 0);
    // Closing twice fails the second time, because no session is left to close.
    EXPECT_EQ(Send(vfw::WM_CAP_SINGLE_FRAME_CLOSE), 0) << "already closed";
    EXPECT_TRUE(Status().fCapFileExists);
    EXPECT_TRUE(Recorded().errors.empty());

    const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file_));
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(probe.streams[0].nbFrames, 3);
    EXPECT_EQ(probe.streams[0].nbReadFrames, 3);
    const std::vector<int> numbers = DecodedNumbers(320, 240);
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_GE(numbers[0], 0);
    // Each single frame is one the driver makes on request, so its number may not go back from the
    // previous one.
    EXPECT_GE(numbers[1], numbers[0]);
    EXPECT_GE(numbers[2], numbers[1]);
}

}  // namespace

namespace {

using namespace capturetest;
using testsupport::WaitUntil;

// The test pattern, except that stopping it hands the sink one more frame, numbered well past the
// last one, as a driver does when a frame was on its way while it was told to stop.
class LateFrameDriver final : public vfw::CaptureDriver {
public:
    // Every call is passed to the wrapped test pattern except Start and Stop, which route frames
    // through the relay.
    bool Open() override { return inner_.Open(); }
    void Close() override { inner_.Close(); }
    vfw::DriverCapabilities Capabilities() const override { return inner_.Capabilities(); }
    vfw::FrameFormat Format() const override { return inner_.Format(); }
    std::vector<vfw::FrameSize> SupportedSizes() const override { return inner_.SupportedSizes(); }
    bool SetSize(vfw::FrameSize size) override { return inner_.SetSize(size); }
    std::chrono::microseconds DefaultInterval() const override { return inner_.DefaultInterval(); }
    // Keeps the real sink for the late frame and gives the inner driver the relay instead, so each
    // frame passes the relay, which remembers the newest, before it reaches the sink.
    bool Start(std::chrono::microseconds interval, vfw::FrameSink& sink) override
    {
        sink_ = &sink;
        return inner_.Start(interval, relay_.Attach(sink));
    }
    void Stop() override
    {
        // The late frame goes straight to the sink before the inner driver stops. It is a copy in
        // a new pool frame, because the remembered frame may still be held by the sink.
        if (const vfw::FrameRef last = relay_.Last(); last && sink_) {
            auto late = pool_->Acquire(last->format);
            std::copy(last->Data(), last->Data() + last->Size(), late->Data());
            // The sequence jumps 50 past the last real frame; after frame 40, for example, the
            // late frame is numbered 90.
            late->sequence = last->sequence + 50;
            sink_->OnFrame(late);
        }
        inner_.Stop();
        // Clearing the sink means a second Stop with no Start in between sends nothing.
        sink_ = nullptr;
    }
    bool Streaming() const override { return inner_.Streaming(); }
    std::size_t FramesAllocated() const override { return inner_.FramesAllocated(); }

private:
    // Passes frames on and remembers the newest.
    class Relay final : public vfw::FrameSink {
    public:
        // Forgets the last frame of any earlier run, so a Stop after a new Start only replays a
        // frame of that run.
        vfw::FrameSink& Attach(vfw::FrameSink& target)
        {
            std::lock_guard lock(mutex_);
            target_ = &target;
            last_.reset();
            return *this;
        }
        vfw::FrameRef Last()
        {
            std::lock_guard lock(mutex_);
            return last_;
        }
        // Records the frame and reads the target under the lock, but calls the target outside it,
        // so the sink's own work never holds the mutex that Last, called from Stop, must take.
        void OnFrame(const vfw::FrameRef& frame) override
        {
            vfw::FrameSink* target = nullptr;
            {
                std::lock_guard lock(mutex_);
                last_ = frame;
                target = target_;
            }
            target->OnFrame(frame);
        }

    private:
        std::mutex mutex_;  // guards target_ and last_
        vfw::FrameSink* target_ = nullptr;
        vfw::FrameRef last_;
    };

    // A test pattern with default options does the real streaming.
    vfw::TestPatternDriver inner_{vfw::TestPatternDriver::Options{}};
    // Supplies the buffer for the late copy.
    std::shared_ptr<vfw::FramePool> pool_ = vfw::FramePool::Create();
    Relay relay_;
    // Set only between Start and Stop.
    vfw::FrameSink* sink_ = nullptr;
};

// Catches a recording that joins the driver before the preview has stopped: a late preview frame
// taken as the first of the recording made the restarted count look 4 billion frames behind, and
// the file filled with empty slots up to the index limit.
class LateFrameTest : public CaptureWindowTest {
protected:
    // Replaces the driver list with a single entry, so the connect in the test reaches
    // LateFrameDriver.
    LateFrameTest()
    {
        options_.drivers = [] {
            vfw::DriverEntry entry;
            entry.name = "Late Frames";
            entry.version = "1.0";
            entry.create = [] { return std::make_unique<LateFrameDriver>(); };
            return std::vector<vfw::DriverEntry>{entry};
        };
    }
};

// Preview starts the driver first; starting the recording stops the preview, and that stop injects
// the late frame the recording must ignore.
TEST_F(LateFrameTest, ARecordingStartedDuringPreviewIgnoresLateFramesOfThePreview)
{
    InstallCallbacks();
    ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
    testsupport::ScopedTempDir dir;
    const std::string file = dir.file("capture.avi").toStdString();
    ASSERT_NE(Send(vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(file.c_str())), 0);
    ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    // At least 3 preview frames make sure the relay holds a last frame when the preview stops, so
    // the late frame is really sent.
    ASSERT_TRUE(WaitUntil([&] { return Recorded().frames.size() >= 3; }));

    vfw::CAPTUREPARMS p;
    ASSERT_NE(Send(vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
    p.dwRequestMicroSecPerFrame = k15Fps;
    p.fYield = 1;
    p.fLimitEnabled = 1;
    p.wTimeLimit = 1;
    ASSERT_NE(Send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    ASSERT_TRUE(WaitUntil([&] { return !Recorded().status.empty() && Recorded().status.back().id == vfw::IDS_CAP_END; },
                          std::chrono::seconds(15)));

    EXPECT_TRUE(Recorded().errors.empty()) << Recorded().errors.front().text;
    const vfw::CAPSTATUS status = Status();
    // 1 s at 15 frames a second gives 15. A late frame taken as the start would inflate the count,
    // the drops or the file instead.
    EXPECT_EQ(status.dwCurrentVideoFrame, 15u) << "1 s at 15 frames per second";
    EXPECT_EQ(status.dwCurrentVideoFramesDropped, 0u);
    const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file));
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    // The file must hold exactly the 15 recorded frames, with no empty slots before or after them.
    EXPECT_EQ(probe.streams.at(0).nbReadFrames, 15);
}

// Manual frames follow the recording the capture file holds, a recorded sequence included.
// Catches an opening without a frame that changes the file, a first frame that throws away
// the sequence, and frames of another picture format that replace an unsaved recording.
TEST_F(RecorderTest, SingleFramesGoOnFromTheRecordingInTheFile)
{
    // A 1-second recording at the baseline 15 frames a second.
    SetParms([](vfw::CAPTUREPARMS& p) { p.wTimeLimit = 1; });
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(Status().fCapFileExists);
    const int recorded = static_cast<int>(Status().dwCurrentVideoFrame);
    ASSERT_GT(recorded, 0);
    const QString file = QString::fromStdString(file_);

    // A byte snapshot of the file, so a later open and close with no frame can be compared with it
    // exactly.
    const QByteArray afterSequence = avitest::ReadAll(file);
    // passthrough keeps every stored frame without duplicating or dropping any to fit a rate, and
    // bgr24 gives 3 bytes a pixel.
    const QStringList rawVideo{"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24"};
    const QByteArray sequenceFrames = avitest::RunDecode(file, rawVideo);
    // Each 320x240 frame decodes to 230400 bytes; 15 frames, for example, give 3456000.
    ASSERT_EQ(sequenceFrames.size(), qsizetype{recorded} * 320 * 240 * 3);
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_OPEN), 0);
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_CLOSE), 0);
    EXPECT_TRUE(avitest::ReadAll(file) == afterSequence) << "an opening without a frame changed the file";
    EXPECT_TRUE(Status().fCapFileExists);

    // The two manual frames must be added after the recorded ones, for a total of recorded + 2.
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_OPEN), 0);
    // Nothing previews, so every frame taken is one the driver makes for that message.
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME), 0) << i;
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_CLOSE), 0);
    EXPECT_TRUE(Recorded().errors.empty()) << Recorded().errors.front().text;
    const avitest::Probe probe = avitest::RunProbe(file);
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    EXPECT_EQ(probe.streams.at(0).nbReadFrames, recorded + 2);
    const QByteArray allFrames = avitest::RunDecode(file, rawVideo);
    ASSERT_EQ(allFrames.size(), qsizetype{recorded + 2} * 320 * 240 * 3);
    // The recorded frames must still decode first and unchanged, with the manual frames after
    // them.
    EXPECT_TRUE(allFrames.startsWith(sequenceFrames)) << "the sequence's frames did not stay first and whole";
    const std::vector<int> numbers = DecodedNumbers(320, 240);
    EXPECT_GE(numbers.back(), 0) << "the last frame is no frame of the pattern";

    // Motion JPEG frames cannot join an uncompressed recording: refused while it is unsaved.
    testsupport::ModalAnswer<vfw::VideoCompressionDialog> mjpeg([](vfw::VideoCompressionDialog* dialog) {
        dialog->MjpegRadioButton->setChecked(true);
        dialog->OKButton->click();
    });
    // The dialog message replies 1 after the choice is confirmed.
    ASSERT_EQ(Send(vfw::WM_CAP_DLG_VIDEOCOMPRESSION), 1);
    ASSERT_TRUE(mjpeg.Seen());
    const QByteArray withManualFrames = avitest::ReadAll(file);
    // Clears the earlier callbacks so exactly the refusal's error can be counted.
    Recorded() = {};
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_OPEN), 0);
    // Joining an MJPEG frame to the unsaved uncompressed file is refused with one write error that
    // asks to save first, and the file stays byte for byte as it was.
    EXPECT_EQ(Send(vfw::WM_CAP_SINGLE_FRAME), 0);
    ASSERT_EQ(Recorded().errors.size(), 1u);
    EXPECT_EQ(Recorded().errors[0].id, vfw::IDS_CAP_FILE_WRITE_ERROR);
    EXPECT_NE(Recorded().errors[0].text.find("save it first"), std::string::npos) << Recorded().errors[0].text;
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_CLOSE), 0);
    EXPECT_TRUE(avitest::ReadAll(file) == withManualFrames);

    // Once saved, a new recording of the new format may take its place.
    const std::string saved = dir_.file("saved.avi").toStdString();
    // Saves the recording under another name, after which it may be replaced.
    ASSERT_NE(Send(vfw::WM_CAP_FILE_SAVEASA, 0, reinterpret_cast<vfw::LPARAM>(saved.c_str())), 0);
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_OPEN), 0);
    // Now the single frame is taken, and the capture file holds just that one MJPEG frame.
    EXPECT_NE(Send(vfw::WM_CAP_SINGLE_FRAME), 0);
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_CLOSE), 0);
    const avitest::Probe replaced = avitest::RunProbe(file);
    ASSERT_NE(replaced.Stream("video"), nullptr) << replaced.errors.toStdString();
    EXPECT_EQ(replaced.Stream("video")->codec, QStringLiteral("mjpeg"));
    EXPECT_EQ(replaced.Stream("video")->nbReadFrames, 1);
    // The saved copy keeps the recording with its manual frames, recorded + 2 in all.
    EXPECT_EQ(avitest::RunProbe(QString::fromStdString(saved)).streams.at(0).nbReadFrames, recorded + 2);
}

}  // namespace
