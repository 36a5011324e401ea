#include "platform/capture/record/recorder.h"

#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/avi/capture_file.h"
#include "platform/shell/failure.h"
#include "platform/shell/shell.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <limits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vfw {

namespace {

constexpr auto kFlushPeriod = std::chrono::seconds(1);
// Motion JPEG encoding moves to threads of its own after this many slow frames in a row, onto
// at most this many threads.
constexpr int kSlowEncodesBeforeThreads = 3;
constexpr unsigned kMaxEncoderThreads = 4;

// The virtual keys an abort key can be, as Qt keys; 0 for keys we do not know.
int QtKeyOf(UINT virtualKey)
{
    const UINT vk = virtualKey & 0xFFu;
    if (vk >= 0x30 && vk <= 0x39)
        return Qt::Key_0 + static_cast<int>(vk - 0x30);
    if (vk >= 0x41 && vk <= 0x5A)
        return Qt::Key_A + static_cast<int>(vk - 0x41);
    if (vk >= 0x70 && vk <= 0x87)
        return Qt::Key_F1 + static_cast<int>(vk - 0x70);
    switch (vk) {
    case 0x03: return Qt::Key_Cancel;
    case 0x08: return Qt::Key_Backspace;
    case 0x09: return Qt::Key_Tab;
    case 0x0D: return Qt::Key_Return;
    case 0x13: return Qt::Key_Pause;
    case 0x1B: return Qt::Key_Escape;
    case 0x20: return Qt::Key_Space;
    case 0x21: return Qt::Key_PageUp;
    case 0x22: return Qt::Key_PageDown;
    case 0x23: return Qt::Key_End;
    case 0x24: return Qt::Key_Home;
    case 0x25: return Qt::Key_Left;
    case 0x26: return Qt::Key_Up;
    case 0x27: return Qt::Key_Right;
    case 0x28: return Qt::Key_Down;
    case 0x2D: return Qt::Key_Insert;
    case 0x2E: return Qt::Key_Delete;
    default: return 0;
    }
}

std::string Format(const char* pattern, auto... values)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// The stored format of a recording or single-frame capture of this picture size, and the
// encoder it needs (none for uncompressed frames).
AviVideoFormat StoredFormat(const FrameFormat& format, const VideoCompression& compression,
                            std::unique_ptr<MjpegEncoder>& encoder)
{
    AviVideoFormat video;
    video.width = format.width;
    video.height = format.height;
    video.compression = compression.mjpeg ? BI_MJPG : BI_RGB;
    encoder = compression.mjpeg ? std::make_unique<MjpegEncoder>(compression.quality) : nullptr;
    return video;
}

}  // namespace

// Writes one frame as the recording stores it: the DIB bytes as they are, or their JPEG (the
// camera's own when it sent one). A frame the encoder refuses sets encodeError (the writer's own
// error is then untouched).
bool WriteFrame(AviWriter& writer, MjpegEncoder* encoder, const Frame& frame, std::string& encodeError,
                std::chrono::steady_clock::duration* encodeTime)
{
    if (encoder == nullptr)
        return writer.WriteVideo(frame.Data(), static_cast<std::uint32_t>(frame.Size()), true);
    if (!frame.jpeg.empty())
        return writer.WriteVideo(frame.jpeg.data(), static_cast<std::uint32_t>(frame.jpeg.size()), true);
    const auto started = std::chrono::steady_clock::now();
    const bool encoded = encoder->Encode(frame);
    if (encodeTime != nullptr)
        *encodeTime = std::chrono::steady_clock::now() - started;
    if (!encoded) {
        encodeError = "a frame cannot be compressed: " + encoder->Error();
        return false;
    }
    return writer.WriteVideo(encoder->Data(), static_cast<std::uint32_t>(encoder->Size()), true);
}

Recorder::Recorder(GuiHandoff& handoff, Options options) : handoff_(handoff), options_(options) {}

Recorder::~Recorder()
{
    Abort();
}

bool Recorder::Start(const RecordingSetup& setup, std::chrono::microseconds& interval)
{
    if (capturing_ || singleOpen_)
        return false;
    if (setup.captureFile.empty()) {
        ReportError(IDS_CAP_CANTOPEN, "No capture file has been named");
        return false;
    }
    setup_ = setup;
    const CAPTUREPARMS& parms = setup_.parms;
    if (parms.fMakeUserHitOKToCapture) {
        const QString question = QCoreApplication::translate("vfw::Recorder", "選擇「是」開始將視訊連續擷取到 %1")
                                     .arg(QString::fromStdString(setup_.captureFile));
        if (shell::MessageDlgYesNo(question, shell::MsgDlgType::Confirmation) != shell::ModalResult::Yes)
            return false;
    }

    ReportStatus(IDS_CAP_STAT_CAP_INIT, "Initializing the capture - please wait");

    const FrameFormat& format = setup_.format;
    interval = std::chrono::microseconds(std::max<DWORD>(parms.dwRequestMicroSecPerFrame, 1000));
    if (setup_.grantInterval) {
        // The file runs at the rate the frames really come at, or it plays too fast or too slow.
        const std::chrono::microseconds granted = setup_.grantInterval(interval);
        if (granted.count() >= 1000 && granted != interval) {
            // 66666 us granted for 66667 asked is the same rate in other rounding: not worth a word.
            if (std::abs(granted.count() - interval.count()) * 1000 > interval.count())
                ReportStatus(IDS_CAP_STAT_CAP_INIT,
                         Format("The device delivers %.3f frames per second instead of the %.3f asked for; the "
                                "recording uses its rate",
                                1e6 / double(granted.count()), 1e6 / double(interval.count())));
            interval = granted;
        }
    }
    std::uint32_t limit = parms.dwIndexSize;
    bool indexBound = true;
    if (parms.fLimitEnabled) {
        // The frames nearest to the limit: 10 s at 33333 us a frame are 300 frames, not 301 (a
        // frame more than the user asked for), and at least one frame whatever the interval.
        const std::uint64_t byTime = std::max<std::uint64_t>(
            (std::uint64_t{parms.wTimeLimit} * 1000000u + static_cast<std::uint64_t>(interval.count()) / 2) /
                static_cast<std::uint64_t>(interval.count()),
            1);
        if (byTime <= limit) {
            limit = static_cast<std::uint32_t>(byTime);
            indexBound = false;
        }
    }
    if (setup_.frameLimit != 0 && setup_.frameLimit <= limit) {
        limit = setup_.frameLimit;
        indexBound = false;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        queuedBytes_ = 0;
        depth_ = std::clamp<std::size_t>(kRecorderQueueBudget / std::max<std::size_t>(format.ImageBytes(), 1), 1,
                                         std::max<UINT>(parms.wNumVideoRequested, 1));
        frameLimit_ = limit;
        indexBound_ = indexBound;
        accepting_ = true;
        haveFirst_ = false;
        slotUs_ = interval.count();
        nextIndex_ = 0;
        stopRequested_ = false;
        outcome_ = {};
        audioQueue_.clear();
        firstSlotAt_ = -1;
    }
    audio_.reset();
    audioMaster_ = false;
    soundLost_ = false;
    if (parms.fCaptureAudio && !StartSound(interval, indexBound)) {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        return false;
    }
    framesWritten_ = 0;
    framesDropped_ = 0;
    waveSamples_ = 0;
    bytesWritten_ = 0;
    ++session_;
    capturing_ = true;
    stopping_ = false;
    ended_ = false;
    succeeded_ = false;
    startedAt_ = std::chrono::steady_clock::now();
    abortKey_ = QtKeyOf(parms.vKeyAbort);

    AviVideoFormat video = StoredFormat(format, setup_.compression, encoder_);
    video.microSecPerFrame = static_cast<std::uint32_t>(interval.count());
    const unsigned flags = parms.fDisableWriteCache ? kAviDropWrittenCache : kAviWriterNoFlags;
    // The new recording overwrites the capture file.
    kept_.reset();
    if (setup_.fileState != nullptr)
        setup_.fileState->saved = false;
    writer_ = std::thread(&Recorder::RunWriter, this, session_, setup_.captureFile, video, parms.dwIndexSize, flags);
    QCoreApplication::instance()->installEventFilter(this);
    return true;
}

bool Recorder::Wait()
{
    if (!setup_.parms.fYield && capturing_ && !ended_) {
        QEventLoop loop;
        waitLoop_ = &loop;
        loop.exec();
        waitLoop_ = nullptr;
    }
    return setup_.parms.fYield ? true : succeeded_;
}

// Opens and starts the sound input before anything of the recording is under way. Sound that
// was asked for and cannot be had stops the recording from starting at all: the capture file
// keeps what it held, and the error says why.
bool Recorder::StartSound(std::chrono::microseconds interval, bool indexBound)
{
    auto audio = std::make_unique<AudioCapture>();
    AudioCapture::Failure failure;
    const auto sink = [this](wave::WAVEHDR* header) {
        {
            std::lock_guard lock(mutex_);
            audioQueue_.push_back(header);
        }
        wake_.notify_one();
    };
    if (!audio->Open(setup_.audioFormat, setup_.parms.wNumAudioRequested, setup_.parms.dwAudioBufferSize, sink, failure)) {
        ReportError(failure.id, failure.text);
        return false;
    }
    const WAVEFORMATEX& format = audio->Format();
    audioMaster_ = setup_.parms.AVStreamMaster == AVSTREAMMASTER_AUDIO;
    slotsPerSample_ = 1e6 / double(format.nSamplesPerSec) / double(interval.count());
    if (indexBound) {
        // The index holds the sound's chunks too: leave room for one per buffer of sound that
        // the frames' time takes, and for the last, partly filled one.
        const double bufferUs = double(audio->BufferBytes()) * 1e6 / double(format.nAvgBytesPerSec);
        const double chunksPerFrame = double(interval.count()) / bufferUs;
        std::lock_guard lock(mutex_);
        const double room = double(frameLimit_) > 2 ? double(frameLimit_) - 2 : 0;
        frameLimit_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(room / (1 + chunksPerFrame)));
    }
    // The limit that ends the video (its time, or what its index holds) holds the sound to the
    // same length, however late the writer gets to stop the input.
    {
        std::lock_guard lock(mutex_);
        audioLimit_ = static_cast<std::uint64_t>(double(frameLimit_) * double(interval.count()) *
                                                 double(format.nSamplesPerSec) / 1e6);
    }
    if (setup_.parms.fLimitEnabled && !indexBound)
        audioLimit_ = std::min<std::uint64_t>(audioLimit_, std::uint64_t{setup_.parms.wTimeLimit} * format.nSamplesPerSec);
    if (!audio->Start(failure)) {
        audio.reset();  // hands every buffer back, then closes the input
        {
            std::lock_guard lock(mutex_);
            audioQueue_.clear();
        }
        audioMaster_ = false;
        ReportError(failure.id, failure.text);
        return false;
    }
    audio_ = std::move(audio);
    return true;
}

bool Recorder::Stop()
{
    if (!capturing_)
        return false;
    if (stopping_)
        return true;
    stopping_ = true;
    // Once RemoveConsumer returns the driver thread hands us no more frames.
    setup_.router->RemoveConsumer(this);
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        stopRequested_ = true;
    }
    wake_.notify_all();
    return true;
}

bool Recorder::Abort()
{
    singleOpen_ = false;
    if (single_) {
        single_->Close();
        if (single_->Resumable())
            kept_ = std::move(single_);
        single_.reset();
    }
    if (!capturing_)
        return false;
    Stop();
    if (writer_.joinable())
        writer_.join();
    WindUp();
    if (waitLoop_ != nullptr)
        waitLoop_->quit();
    return true;
}

void Recorder::FillStatus(CAPSTATUS& status) const
{
    status.dwCurrentVideoFrame = framesWritten_;
    status.dwCurrentVideoFramesDropped = framesDropped_;
    status.dwCurrentTimeElapsedMS = capturing_ ? ElapsedMs() : finalElapsedMs_;
    status.dwCurrentWaveSamples = waveSamples_;
    status.fCapturingNow = capturing_;
    if (capturing_) {
        std::lock_guard lock(mutex_);
        status.wNumVideoAllocated = static_cast<UINT>(depth_);
        if (audio_)
            status.wNumAudioAllocated = audio_->BuffersAllocated();
    }
}

bool Recorder::SingleFrameOpen(const RecordingSetup& setup)
{
    if (capturing_ || singleOpen_)
        return false;
    setup_ = setup;
    const std::string& path = setup_.captureFile;
    if (path.empty()) {
        shell::NoteFailure(QStringLiteral("capture file: no name has been given"));
        ReportError(IDS_CAP_CANTOPEN, "No capture file has been named");
        return false;
    }
    // Whether the file can be written is found out now, while the dialog can still say so; the
    // file itself is not touched until the first frame.
    const CaptureFileOpen probe = OpenCaptureFile(path, O_WRONLY | O_NONBLOCK, true);
    if (probe.fd < 0) {
        shell::NoteFailure(QString::fromStdString(probe.reason));
        ReportError(IDS_CAP_FILE_OPEN_ERROR, "Cannot open the capture file for single frames: " + probe.reason);
        return false;
    }
    ::close(probe.fd);
    if (probe.created)
        ::unlink(path.c_str());

    singleVideo_ = StoredFormat(setup_.format, setup_.compression, encoder_);
    singleVideo_.microSecPerFrame = std::max<DWORD>(setup_.parms.dwRequestMicroSecPerFrame, 1000);
    singleOpen_ = true;
    return true;
}

bool Recorder::SingleFrame(const Frame& frame)
{
    if (!singleOpen_)
        return false;
    const std::string target = "Cannot add the frame to " + setup_.captureFile + ": ";
    if (!(frame.format == setup_.format)) {
        ReportError(IDS_CAP_FILE_WRITE_ERROR, target + "the frame size changed");
        return false;
    }
    if (!single_) {
        single_ = SingleWriter();
        if (!single_)
            return false;
    }
    std::string encodeError;
    if (!WriteFrame(*single_, encoder_.get(), frame, encodeError)) {
        const AviError& e = single_->LastError();
        if (!encodeError.empty()) {
            ReportError(IDS_CAP_COMPRESSOR_ERROR, target + encodeError);
        } else {
            shell::NoteFailure(QString::fromStdString(target + e.message));
            ReportError(e.DiskFull() ? IDS_CAP_NODISKSPACE : IDS_CAP_FILE_WRITE_ERROR, target + e.message);
        }
        return false;
    }
    framesWritten_ = single_->FramesWritten();
    // After each frame the file on disk holds every frame taken so far.
    single_->Flush();
    if (setup_.fileState != nullptr)
        setup_.fileState->hasRecording = true;
    return true;
}

std::shared_ptr<AviWriter> Recorder::SingleWriter()
{
    CaptureFileState none;
    CaptureFileState& file = setup_.fileState != nullptr ? *setup_.fileState : none;
    const std::string& path = setup_.captureFile;
    const std::string target = "Cannot add the frame to " + path + ": ";
    std::string cannotContinue = "the recording in it cannot be continued";
    if (kept_ && kept_->Path() == path) {
        const AviVideoFormat& kept = kept_->Video();
        if (kept.width == singleVideo_.width && kept.height == singleVideo_.height &&
            kept.bitCount == singleVideo_.bitCount && kept.compression == singleVideo_.compression) {
            std::shared_ptr<AviWriter> writer = std::move(kept_);
            if (writer->Resume()) {
                file.saved = false;
                return writer;
            }
            const AviError e = writer->LastError();
            if (writer->IsOpen())
                writer->Close();  // gives the file back the index it had begun to take away
            if (e.kind == AviErrorKind::OpenFailed) {
                kept_ = std::move(writer);  // the file is as it was: the next frame tries again
                shell::NoteFailure(QString::fromStdString(target + e.message));
                ReportError(IDS_CAP_FILE_OPEN_ERROR, target + e.message);
                return nullptr;
            }
            cannotContinue += " (" + e.message + ")";
        } else {
            cannotContinue = Format("the recording in it has %dx%d frames stored as %s, this frame is %dx%d %s",
                                    kept.width, kept.height, kept.compression == BI_RGB ? "DIB" : "MJPG",
                                    singleVideo_.width, singleVideo_.height,
                                    singleVideo_.compression == BI_RGB ? "DIB" : "MJPG");
        }
    }
    // A recording that cannot be continued is replaced only once it has been saved.
    if (file.hasRecording && !file.saved) {
        const std::string text = target + cannotContinue + "; save it first";
        shell::NoteFailure(QString::fromStdString(text));
        ReportError(IDS_CAP_FILE_WRITE_ERROR, text);
        return nullptr;
    }

    auto writer = std::make_shared<AviWriter>();
    if (!writer->Open(path, singleVideo_, nullptr, setup_.parms.dwIndexSize)) {
        const AviError& e = writer->LastError();
        const std::string text = "Cannot open " + path + " for single frames: " + e.message;
        shell::NoteFailure(QString::fromStdString(text));
        ReportError(e.kind == AviErrorKind::OpenFailed ? IDS_CAP_FILE_OPEN_ERROR : IDS_CAP_AVI_INIT_ERROR, text);
        return nullptr;
    }
    kept_.reset();
    framesWritten_ = 0;
    framesDropped_ = 0;
    file.hasRecording = false;
    file.saved = false;
    return writer;
}

bool Recorder::SingleFrameClose()
{
    if (!singleOpen_)
        return false;
    singleOpen_ = false;
    if (!single_)
        return true;  // no frame was taken: the file is as it was
    const bool closed = single_->Close();
    if (!closed) {
        const std::string text = "Cannot finish " + setup_.captureFile + ": " + single_->LastError().message;
        shell::NoteFailure(QString::fromStdString(text));
        ReportError(IDS_CAP_FILE_WRITE_ERROR, text);
    }
    if (single_->Resumable())
        kept_ = std::move(single_);
    single_.reset();
    const AviInfo info = ReadAviInfo(setup_.captureFile);
    if (setup_.fileState != nullptr)
        setup_.fileState->hasRecording = info.valid && info.frameCount > 0;
    return closed;
}

// ---- driver thread ----

void Recorder::OnFrame(const FrameRef& frame)
{
    // With sound leading, the audio clock says where the frame goes. It is read before our lock
    // is taken (the sound input's callback takes the two the other way round).
    const std::uint64_t audioSamples = audioMaster_ ? audio_->ClockSamples() : 0;
    bool wakeWriter = false;
    {
        std::lock_guard lock(mutex_);
        if (!accepting_)
            return;
        if (!haveFirst_) {
            haveFirst_ = true;
            firstSequence_ = frame->sequence;
            firstTimeUs_ = frame->deviceTimeUs;
        }
        // A frame numbered before the first one is not of this run (a driver that restarted its
        // count): taken as unsigned it would look far ahead and end the recording with a file
        // full of empty slots.
        if (frame->sequence < firstSequence_)
            return;
        // A frame with the device's own time goes to the slot of that time: a camera that slows
        // down (long exposure in dim light) leaves empty slots instead of playing too fast.
        const std::uint32_t index =
            audioMaster_ ? AudioSlotLocked(audioSamples)
            : frame->deviceTimeUs >= 0 && firstTimeUs_ >= 0
                ? static_cast<std::uint32_t>(
                      std::min<std::int64_t>((std::max<std::int64_t>(frame->deviceTimeUs - firstTimeUs_, 0) + slotUs_ / 2) / slotUs_,
                                             std::numeric_limits<std::uint32_t>::max()))
                : frame->sequence - firstSequence_;
        if (index < nextIndex_)
            return;  // never goes back in time; with sound leading, a frame that came early
        if (index >= frameLimit_) {
            // Frames the driver missed just before the limit still count as dropped.
            if (frameLimit_ > nextIndex_)
                framesDropped_ += frameLimit_ - nextIndex_;
            nextIndex_ = frameLimit_;
            accepting_ = false;
            stopRequested_ = true;
            wakeWriter = true;
        } else {
            framesDropped_ += index - nextIndex_;  // slots the driver missed
            nextIndex_ = index + 1;
            const std::size_t bytes = frame->Size();
            if (queue_.size() >= depth_ || queuedBytes_ + bytes > kRecorderQueueBudget) {
                ++framesDropped_;  // the writer is behind: drop rather than hold up the driver
            } else {
                queue_.push_back({frame, index});
                queuedBytes_ += bytes;
                wakeWriter = true;
            }
        }
    }
    if (wakeWriter)
        wake_.notify_one();
}

// The video slot of a frame that arrives when the audio clock reads samples. The first frame
// takes the slot it falls in; later ones are placed by how far the clock has moved since, to the
// nearest slot, so a driver whose frames come at the slot rate fills one slot after another
// however its phase lies against the slots. Slots before the first frame stay empty.
std::uint32_t Recorder::AudioSlotLocked(std::uint64_t samples)
{
    const double at = double(samples) * slotsPerSample_;
    if (firstSlotAt_ < 0) {
        firstSlot_ = static_cast<std::uint32_t>(at);
        firstSlotAt_ = at;
    }
    const double since = at - firstSlotAt_;
    return firstSlot_ + (since > 0 ? static_cast<std::uint32_t>(std::lround(since)) : 0u);
}

// ---- writer thread ----

void Recorder::RunWriter(std::uint64_t session, std::string path, AviVideoFormat format, std::uint32_t maxIndex,
                         unsigned flags)
{
    const auto owned = std::make_shared<AviWriter>();
    AviWriter& writer = *owned;
    Outcome outcome;
    if (!writer.Open(path, format, audio_ ? &audio_->Format() : nullptr, maxIndex, flags)) {
        const AviError& e = writer.LastError();
        const int id = e.kind == AviErrorKind::OpenFailed ? IDS_CAP_FILE_OPEN_ERROR
                       : e.DiskFull()              ? IDS_CAP_NODISKSPACE
                                                           : IDS_CAP_AVI_INIT_ERROR;
        shell::NoteFailure(QString::fromStdString("Cannot start the recording in " + path + ": " + e.message));
        PostError(session, id, "Cannot start the recording in " + path + ": " + e.message);
        RefuseFrames();
        EndSound();
        {
            std::lock_guard lock(mutex_);
            outcome_ = outcome;
        }
        handoff_.PostNotice(Notice{Notice::Kind::RecordingEnded, 0, {}, session});
        return;
    }
    outcome.opened = true;
    PostStatus(session, IDS_CAP_BEGIN, "Capture started");

    auto nextFlush = std::chrono::steady_clock::now() + kFlushPeriod;
    bool failed = false;
    std::string encodeError;  // set when the encoder, not the disk, ended the recording
    std::uint32_t written = 0;  // frame positions in the file so far
    // Frames that were dropped keep their place as empty chunks, so the timing of the frames after
    // them holds; false when the file takes no more.
    auto FillDroppedSlots = [&writer, &written](std::uint32_t slot) {
        while (written < slot && writer.WriteVideo(nullptr, 0, false))
            ++written;
        return written >= slot;
    };
    std::uint32_t end = 0;
    std::uint32_t slotLimit = 0;
    bool indexBound = false;
    bool soundStopped = audio_ == nullptr;
    // Motion JPEG that one core cannot encode at the frame rate goes to several threads, which
    // hand the JPEGs back in frame order; until then the writer encodes each frame itself.
    std::unique_ptr<MjpegPipeline> pipeline;
    MjpegPipeline::Result encoded;
    int slowEncodes = 0;
    const auto StartPipeline = [&](unsigned threads) {
        pipeline = std::make_unique<MjpegPipeline>(setup_.compression.quality, threads, [this] {
            // Taking the lock orders the wake-up after the writer's check of its condition.
            { std::lock_guard lock(mutex_); }
            wake_.notify_all();
        });
    };
    if (encoder_ && options_.encoderThreads > 0)
        StartPipeline(options_.encoderThreads);
    const auto ready = [&] { return pipeline && pipeline->OldestReady(); };
    const auto room = [&] { return !pipeline || pipeline->HasRoom(); };
    const auto inFlight = [&] { return pipeline && pipeline->InFlight() > 0; };
    // A frame is in the file: its buffer goes back to the driver now, and the counters move on.
    const auto wrote = [&](FrameRef& frame) {
        ++written;
        frame.reset();
        framesWritten_ = writer.FramesWritten();
        bytesWritten_ = writer.DataEnd();
    };
    for (;;) {
        Item item;
        wave::WAVEHDR* sound = nullptr;
        bool stopSound = false;
        bool takeEncoded = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, nextFlush, [&] {
                return !audioQueue_.empty() || ready() || (!queue_.empty() && room()) ||
                       (stopRequested_ && (!soundStopped || !inFlight()));
            });
            if (stopRequested_ && !soundStopped) {
                // The sound ends with the video: what the input holds comes back now and is
                // written before the file is finished.
                stopSound = true;
            } else if (!audioQueue_.empty()) {
                // Sound first: its buffers go back to the input as soon as they are written.
                sound = audioQueue_.front();
                audioQueue_.pop_front();
            } else if (ready()) {
                takeEncoded = true;
            } else if (!queue_.empty() && room()) {
                item = std::move(queue_.front());
                queue_.pop_front();
                queuedBytes_ -= item.frame->Size();
            } else if (stopRequested_ && !inFlight()) {
                end = nextIndex_;
                slotLimit = frameLimit_;
                indexBound = indexBound_ && nextIndex_ >= frameLimit_;
                break;
            }
        }
        if (stopSound) {
            audio_->Stop();
            soundStopped = true;
            continue;
        }
        if (sound != nullptr && !WriteSound(session, writer, sound)) {
            failed = true;
            break;
        }
        if (takeEncoded) {
            pipeline->TakeOldest(encoded);
            if (options_.writeDelay.count() > 0)
                std::this_thread::sleep_for(options_.writeDelay);
            if (!encoded.ok) {
                encodeError = "a frame cannot be compressed: " + encoded.error;
                failed = true;
                break;
            }
            if (!FillDroppedSlots(encoded.index) ||
                !writer.WriteVideo(encoded.Data(), static_cast<std::uint32_t>(encoded.Size()), true)) {
                failed = true;
                break;
            }
            wrote(encoded.frame);
        }
        if (item.frame && pipeline) {
            pipeline->Submit(std::move(item.frame), item.index);
        } else if (item.frame) {
            if (options_.writeDelay.count() > 0)
                std::this_thread::sleep_for(options_.writeDelay);
            std::chrono::steady_clock::duration encodeTime{};
            if (!FillDroppedSlots(item.index) ||
                !WriteFrame(writer, encoder_.get(), *item.frame, encodeError, &encodeTime)) {
                failed = true;
                break;
            }
            wrote(item.frame);
            // Encoding that takes more than half of every frame's time leaves too little for the
            // writing and the sound: a few such frames in a row and the encoding moves out.
            slowEncodes = encodeTime * 2 > std::chrono::microseconds(format.microSecPerFrame) ? slowEncodes + 1 : 0;
            if (encoder_ && slowEncodes >= kSlowEncodesBeforeThreads)
                StartPipeline(std::clamp(std::thread::hardware_concurrency(), 2u, kMaxEncoderThreads));
        }
        if (std::chrono::steady_clock::now() >= nextFlush) {
            if (!writer.Flush()) {
                failed = true;
                break;
            }
            nextFlush = std::chrono::steady_clock::now() + kFlushPeriod;
            const std::uint64_t ms = std::uint64_t{written} * format.microSecPerFrame / 1000u;
            if (audio_) {
                const std::uint32_t samples = waveSamples_;
                const std::uint64_t audioMs = std::uint64_t{samples} * 1000u / audio_->Format().nSamplesPerSec;
                PostStatus(session, IDS_CAP_STAT_VIDEOAUDIO,
                           Format("Captured %u.%03u sec., %u frames (%u dropped), %u.%03u sec. audio (%u samples)",
                                  static_cast<unsigned>(ms / 1000), static_cast<unsigned>(ms % 1000),
                                  static_cast<unsigned>(written), static_cast<unsigned>(framesDropped_.load()),
                                  static_cast<unsigned>(audioMs / 1000), static_cast<unsigned>(audioMs % 1000),
                                  static_cast<unsigned>(samples)));
            } else {
                PostStatus(session, IDS_CAP_STAT_VIDEOONLY,
                           Format("Captured %u.%03u sec., %u frames (%u dropped)", static_cast<unsigned>(ms / 1000),
                                  static_cast<unsigned>(ms % 1000), static_cast<unsigned>(written),
                                  static_cast<unsigned>(framesDropped_.load())));
            }
        }
    }
    EndSound();

    if (failed) {
        RefuseFrames();
        if (!encodeError.empty())
            PostError(session, IDS_CAP_COMPRESSOR_ERROR, "The recording stopped: " + encodeError);
        else
            ReportWriteFailure(session, writer.LastError());
    } else {
        if (audioMaster_) {
            // The video runs as long as the sound: slots after the last frame stay empty.
            const double soundSlots = std::round(double(waveSamples_.load()) * slotsPerSample_);
            const auto soundEnd = static_cast<std::uint32_t>(std::min<double>(soundSlots, slotLimit));
            if (soundEnd > end) {
                framesDropped_ += soundEnd - end;
                end = soundEnd;
            }
        }
        // Frames dropped at the very end still take their place.
        if (!FillDroppedSlots(end)) {
            failed = true;
            ReportWriteFailure(session, writer.LastError());
        }
    }
    framesWritten_ = writer.FramesWritten();
    bytesWritten_ = writer.DataEnd();
    if (!writer.Close() && !failed)
        ReportWriteFailure(session, writer.LastError());
    if (writer.Resumable() && !failed)
        outcome.writer = owned;
    if (indexBound && !failed)
        PostError(session, IDS_CAP_RECORDING_ERROR2,
                  Format("The recording stopped after %u frames: the index holds no more", static_cast<unsigned>(end)));
    if (audio_ && waveSamples_ == 0 && !failed)
        PostError(session, IDS_CAP_NO_AUDIO_CAP_ERROR, "The sound input delivered no sound: the recording holds none");
    const AviInfo info = ReadAviInfo(path);
    outcome.failed = failed;
    outcome.fileValid = info.valid && info.frameCount > 0;
    {
        std::lock_guard lock(mutex_);
        outcome_ = outcome;
    }
    handoff_.PostNotice(Notice{Notice::Kind::RecordingEnded, 0, {}, session});
}

// Writes what one buffer of the sound input recorded and gives the buffer back to the input.
bool Recorder::WriteSound(std::uint64_t session, AviWriter& writer, wave::WAVEHDR* header)
{
    const DWORD block = std::max<DWORD>(audio_->Format().nBlockAlign, 1);
    const std::uint64_t room = audioLimit_ - std::min<std::uint64_t>(audioLimit_, waveSamples_);
    const std::uint64_t samples = std::min<std::uint64_t>(header->dwBytesRecorded / block, room);
    if (samples > 0) {
        if (!writer.WriteAudio(header->lpData, static_cast<std::uint32_t>(samples * block)))
            return false;
        waveSamples_ += static_cast<std::uint32_t>(samples);
    }
    if (!audio_->Requeue(header) && !soundLost_) {
        soundLost_ = true;
        PostError(session, IDS_CAP_WAVE_ADD_ERROR, "The sound input takes no more buffers: the rest is recorded without sound");
    }
    return true;
}

// The sound input stops (if the recording ended before it was stopped) and closes; the buffers
// it handed back last are left unwritten only when the recording failed.
void Recorder::EndSound()
{
    if (!audio_)
        return;
    audio_->Stop();
    {
        std::lock_guard lock(mutex_);
        audioQueue_.clear();
    }
    audio_->Close();
}

void Recorder::ReportWriteFailure(std::uint64_t session, const AviError& error)
{
    const int id = error.DiskFull() ? IDS_CAP_NODISKSPACE : IDS_CAP_FILE_WRITE_ERROR;
    shell::NoteFailure(QString::fromStdString("The recording stopped: " + error.message));
    PostError(session, id, "The recording stopped: " + error.message);
}

void Recorder::PostStatus(std::uint64_t session, int id, std::string text)
{
    handoff_.PostNotice(Notice{Notice::Kind::Status, id, std::move(text), session});
}

void Recorder::PostError(std::uint64_t session, int id, std::string text)
{
    handoff_.PostNotice(Notice{Notice::Kind::Error, id, std::move(text), session});
}

// ---- GUI thread ----

bool Recorder::eventFilter(QObject* watched, QEvent* event)
{
    if (capturing_ && !stopping_) {
        if (event->type() == QEvent::KeyPress && abortKey_ != 0 &&
            static_cast<QKeyEvent*>(event)->key() == abortKey_) {
            Stop();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
            if ((button == Qt::LeftButton && setup_.parms.fAbortLeftMouse) ||
                (button == Qt::RightButton && setup_.parms.fAbortRightMouse)) {
                Stop();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void Recorder::ReportStatus(int id, std::string text)
{
    handoff_.Deliver(Notice{Notice::Kind::Status, id, std::move(text)});
}

void Recorder::ReportError(int id, std::string text)
{
    handoff_.Deliver(Notice{Notice::Kind::Error, id, std::move(text)});
}

bool Recorder::Finish()
{
    if (writer_.joinable())
        writer_.join();
    WindUp();
    return outcomeFileValid_;
}

void Recorder::ReportEnd()
{
    const std::uint32_t frames = framesWritten_;
    const std::uint32_t dropped = framesDropped_;
    if (frames > 0 && std::uint64_t{dropped} * 100u > std::uint64_t{setup_.parms.wPercentDropForError} * frames)
        ReportStatus(IDS_CAP_STAT_FRAMESDROPPED,
                     Format("%u frames, %u dropped", static_cast<unsigned>(frames), static_cast<unsigned>(dropped)));
    ReportStatus(IDS_CAP_STAT_CAP_FINI, Format("Capture finished: %u frames", static_cast<unsigned>(frames)));
    ReportStatus(IDS_CAP_END, "Capture ended");
    if (waitLoop_ != nullptr)
        waitLoop_->quit();
}

// The driver's frames are taken no more, and those still queued go back to it.
void Recorder::RefuseFrames()
{
    std::lock_guard lock(mutex_);
    accepting_ = false;
    queue_.clear();
    queuedBytes_ = 0;
}

// Lets go of everything the ended recording held; its writer has been joined.
void Recorder::WindUp()
{
    setup_.router->RemoveConsumer(this);
    RefuseFrames();
    audio_.reset();  // closed by the writer already
    QCoreApplication::instance()->removeEventFilter(this);
    finalElapsedMs_ = ElapsedMs();
    capturing_ = false;
    ended_ = true;
    Outcome outcome;
    {
        std::lock_guard lock(mutex_);
        outcome = outcome_;
        outcome_ = {};
    }
    outcomeFileValid_ = outcome.fileValid;
    kept_ = std::move(outcome.writer);
    succeeded_ = outcome.opened && outcome.fileValid && !outcome.failed;
}

std::uint32_t Recorder::ElapsedMs() const
{
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt_).count());
}

}  // namespace vfw
