// The recording engine behind WM_CAP_SEQUENCE and the single-frame messages. A recording takes
// the driver's frames, by reference, into a bounded queue on the driver thread; a writer thread
// takes them from there and writes them straight from the driver's buffers into the capture file.
//
// The recorder knows no window. It is given what one recording needs as a RecordingSetup value
// and reports everything through the GuiHandoff it was made with: at once when it reports on the
// GUI thread, queued (tagged with its session) when it reports from the writer thread. The owner
// starts and stops the driver's stream for it, and winds a recording up when the handoff brings
// the RecordingEnded notice (Finish, then ReportEnd).
#pragma once

#include "platform/capture/avi/avi_writer.h"
#include "platform/capture/drivers/frame.h"
#include "platform/capture/record/audio_capture.h"
#include "platform/capture/record/mjpeg_encoder.h"
#include "platform/capture/window/capture_api.h"
#include "platform/capture/window/handoff.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QEventLoop;

namespace vfw {

// The most memory the queue between driver and writer may hold, whatever depth was asked for:
// a depth of 1000 frames would be about 6 GB at 1920x1080. 512 MB still buffers about 2.7 s of
// 1080p at 30 frames per second, far longer than the writer's stalls on a busy disk.
constexpr std::size_t kRecorderQueueBudget = std::size_t{512} << 20;

// The most index entries a recording may have: 324000 frames are three hours at 30 frames per
// second.
constexpr DWORD kLargestIndexSize = 324000;

// Writes one frame as a recording stores it: the DIB bytes as they are, or their JPEG (the
// camera's own when it sent one). A frame the encoder refuses sets encodeError (the writer's own
// error is then untouched); encodeTime, when given, gets the time the encoding took.
bool WriteFrame(AviWriter& writer, MjpegEncoder* encoder, const Frame& frame, std::string& encodeError,
                std::chrono::steady_clock::duration* encodeTime = nullptr);

// What the owner knows of the capture file's contents. The owner keeps it; single-frame capture
// reads and updates it, on the GUI thread.
struct CaptureFileState {
    bool hasRecording = false;  // the file holds a readable recording
    bool saved = false;         // and that recording has been saved under another name
};

// What one recording or single-frame capture works with, taken when it starts.
struct RecordingSetup {
    FrameFormat format;        // the driver's picture now
    std::string captureFile;   // empty: none named
    CAPTUREPARMS parms{};
    WAVEFORMATEX audioFormat{};
    VideoCompression compression;
    FrameRouter* router = nullptr;  // where the recorder takes the driver's frames from
    CaptureFileState* fileState = nullptr;
    // Frames the recording may hold at most, besides the capture parameters' limits; 0 for none.
    // Counted in frame positions of the recording, so it ends by the recording's own clock.
    std::uint32_t frameLimit = 0;
    // Asks the driver which interval its frames will really come at for the one asked for (a
    // camera rounds it, or runs at its own rate); null: the interval asked for.
    std::function<std::chrono::microseconds(std::chrono::microseconds)> grantInterval;
};

class Recorder final : public QObject, private FrameSink {
public:
    struct Options {
        // The writer waits this long before each frame it writes, to stand for a slow disk.
        std::chrono::milliseconds writeDelay{0};
        // Motion JPEG is encoded on this many threads from the first frame on; 0: by the writer
        // itself until the frames turn out too slow to encode on one core.
        unsigned encoderThreads = 0;
    };

    Recorder(GuiHandoff& handoff, Options options);
    ~Recorder() override;

    // WM_CAP_SEQUENCE, first half: checks the setup, opens the sound input and starts the writer.
    // On true the owner restarts the driver's stream at `interval`, adding Frames() to the
    // router's consumers while the driver is stopped (so no late frame of an older stream is
    // taken for the first one), then calls Wait. False when the recording did not start (the
    // reason already reported).
    bool Start(const RecordingSetup& setup, std::chrono::microseconds& interval);
    FrameSink& Frames() { return *this; }
    // WM_CAP_SEQUENCE, second half: without fYield runs the event loop until the recording has
    // ended; answers what the message answers.
    bool Wait();
    // WM_CAP_STOP: asks the running recording to end; it finishes the file and posts
    // RecordingEnded shortly after. Safe from inside a callback.
    bool Stop();
    // Ends a running recording at once (the driver is going away), with no reports; true when
    // one was running, and FileValid then says what it left.
    bool Abort();
    bool FileValid() const { return outcomeFileValid_; }

    // Notices of a recording that has been wound up (Abort) are no longer delivered.
    bool Current(std::uint64_t session) const { return capturing_ && session == session_; }
    // On RecordingEnded: joins the writer and lets go of the driver's frames; answers whether the
    // capture file now holds a readable recording. The owner then restarts its stream as it wants
    // it and calls ReportEnd.
    bool Finish();
    // The end of the recording, reported through the status callback.
    void ReportEnd();

    // WM_CAP_SINGLE_FRAME_OPEN, WM_CAP_SINGLE_FRAME, WM_CAP_SINGLE_FRAME_CLOSE: frames taken one
    // by one, added to the recording in the capture file. Opening and closing write nothing, so
    // an opening without a frame leaves the file as it was. The first frame of an opening goes on
    // from the recording the file holds (frames of earlier openings, or a recorded sequence) when
    // its picture format matches; otherwise it starts a new recording, but only where nothing
    // unsaved would be lost. One frame is small, so these write on the calling thread, and keep
    // the setup's fileState up to date.
    bool SingleFrameOpen(const RecordingSetup& setup);
    bool SingleFrame(const Frame& frame);
    bool SingleFrameClose();
    bool SingleFrameOpened() const { return singleOpen_; }

    // The capture file was named again or reallocated: its recording can no longer be continued.
    void ForgetRecording() { kept_.reset(); }

    bool Capturing() const { return capturing_; }
    // The counters of the recording running now or of the last one.
    void FillStatus(CAPSTATUS& status) const;
    // Bytes of the capture file the recording has filled so far (headers and chunks, not the
    // preallocated space after them).
    std::uint64_t BytesWritten() const { return bytesWritten_; }

private:
    struct Item {
        FrameRef frame;
        std::uint32_t index = 0;  // position in the recording
    };
    struct Outcome {
        bool opened = false;
        bool failed = false;     // a write failed and ended the recording
        bool fileValid = false;  // the file holds a readable AVI with at least one frame
        std::shared_ptr<AviWriter> writer;  // the finished file's writer, when it can go on
    };

    // The writer of the first frame of a manual opening; null after reporting why there is none.
    std::shared_ptr<AviWriter> SingleWriter();

    bool StartSound(std::chrono::microseconds interval, bool indexBound);

    // Driver thread.
    void OnFrame(const FrameRef& frame) override;
    std::uint32_t AudioSlotLocked(std::uint64_t samples);

    // Writer thread.
    void RunWriter(std::uint64_t session, std::string path, AviVideoFormat format, std::uint32_t maxIndex,
                   unsigned flags);
    bool WriteSound(std::uint64_t session, AviWriter& writer, wave::WAVEHDR* header);
    void EndSound();
    void ReportWriteFailure(std::uint64_t session, const AviError& error);
    void PostStatus(std::uint64_t session, int id, std::string text);
    void PostError(std::uint64_t session, int id, std::string text);

    // GUI thread.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ReportStatus(int id, std::string text);
    void ReportError(int id, std::string text);
    void RefuseFrames();
    void WindUp();
    std::uint32_t ElapsedMs() const;

    GuiHandoff& handoff_;
    const Options options_;

    // GUI thread only.
    bool capturing_ = false;
    bool stopping_ = false;
    bool ended_ = false;  // the running recording's writer has finished
    std::uint64_t session_ = 0;  // tells notices of an ended recording from the running one
    bool succeeded_ = false;  // the last recording wrote a valid file and met no write error
    bool outcomeFileValid_ = false;  // the last recording left a readable file
    RecordingSetup setup_;
    int abortKey_ = 0;  // Qt key, 0 for none
    QEventLoop* waitLoop_ = nullptr;  // runs while WM_CAP_SEQUENCE waits for the end
    std::chrono::steady_clock::time_point startedAt_;
    std::uint32_t finalElapsedMs_ = 0;
    std::thread writer_;
    bool singleOpen_ = false;  // between SINGLE_FRAME_OPEN and SINGLE_FRAME_CLOSE
    std::shared_ptr<AviWriter> single_;  // the file being written, from an opening's first frame on
    AviVideoFormat singleVideo_;         // what the opening's frames are stored as
    // The closed writer of the recording in the capture file, kept so that manual capture can
    // go on from it: only the writer that finished the file knows its layout.
    std::shared_ptr<AviWriter> kept_;
    // Set when a recording or single-frame capture stores Motion JPEG; made on the GUI thread
    // before the writer thread starts and used only by the thread that writes frames.
    std::unique_ptr<MjpegEncoder> encoder_;
    // The sound input of a recording with audio: made on the GUI thread before the writer thread
    // starts, driven by the writer thread from then on, and freed on the GUI thread after the
    // writer has been joined. The flags and figures beside it are set before the recording starts
    // and only read while it runs.
    std::unique_ptr<AudioCapture> audio_;
    bool audioMaster_ = false;      // video slots follow the audio clock
    double slotsPerSample_ = 0;     // video slots per audio sample
    std::uint64_t audioLimit_ = 0;  // samples the recording may hold (as long as its video limit)
    bool soundLost_ = false;        // writer thread: the input stopped taking buffers back

    // Shared by the driver thread, the writer thread and the GUI thread.
    mutable std::mutex mutex_;  // guards everything up to the atomics below
    std::condition_variable wake_;
    std::deque<Item> queue_;
    std::deque<wave::WAVEHDR*> audioQueue_;  // filled sound buffers waiting for the writer
    std::uint32_t firstSlot_ = 0;  // audio clock: the slot of the first frame
    double firstSlotAt_ = 0;       // and its exact position, in slots
    std::size_t queuedBytes_ = 0;
    std::size_t depth_ = 1;
    std::uint32_t frameLimit_ = 0;  // frames the recording may hold
    bool accepting_ = false;
    bool haveFirst_ = false;
    std::uint32_t firstSequence_ = 0;
    std::int64_t firstTimeUs_ = 0;  // the device time of the first frame, for frames that have one
    std::int64_t slotUs_ = 1;       // the recording's frame interval
    std::uint32_t nextIndex_ = 0;  // one past the highest frame position seen so far
    bool stopRequested_ = false;
    bool indexBound_ = false;  // frameLimit_ comes from the index size, not the time limit
    Outcome outcome_;          // set by the writer thread when it has finished

    // Counters, written by one thread, read anywhere.
    std::atomic<std::uint32_t> framesWritten_{0};
    std::atomic<std::uint32_t> framesDropped_{0};
    std::atomic<std::uint32_t> waveSamples_{0};  // audio samples in the file
    std::atomic<std::uint64_t> bytesWritten_{0};
};

}  // namespace vfw
