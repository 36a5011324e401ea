// The capture window's files and still frames: naming and preallocating the capture file, saving
// the recording under another name, and grabbing a frame into the window's frame buffer for the
// clipboard or a BMP file.
#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/avi/capture_file.h"
#include "platform/capture/avi/dib_file.h"
#include "platform/capture/window/capture_window.h"
#include "platform/shell/failure.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/stat.h>

namespace vfw {

namespace {

// How long a grab waits for a driver that is not streaming (or has not delivered yet).
constexpr std::chrono::milliseconds kGrabTimeout{3000};
// A save that takes longer than this shows its progress and can be cancelled.
constexpr std::chrono::milliseconds kSaveProgressDelay{500};
constexpr std::chrono::milliseconds kSaveProgressPeriod{100};
constexpr int kSaveProgressSteps = 1000;

// The failures that mean the file itself could not be opened or made.
bool CannotOpen(int error)
{
    switch (error) {
    case ENOENT: case ENOTDIR: case EACCES: case EPERM: case EISDIR: case EROFS:
    case ELOOP: case ENAMETOOLONG: case ETXTBSY: case EINVAL:
        return true;
    default:
        return false;
    }
}

// The error a failed save reports; 0 for a cancelled one, which the user asked for.
int SaveErrorId(const AviError& error)
{
    switch (error.kind) {
    case AviErrorKind::Cancelled:
        return 0;
    case AviErrorKind::OpenFailed:
        return error.DiskFull() ? IDS_CAP_NODISKSPACE : IDS_CAP_CANTOPEN;
    case AviErrorKind::WriteFailed:
        return error.DiskFull() ? IDS_CAP_NODISKSPACE : IDS_CAP_WRITEERROR;
    default:  // the capture file itself cannot be read, or the name is no file name
        return IDS_CAP_CANTOPEN;
    }
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The figures of one save that the progress dialog polls; atomics only, so no lock. The end of
// the copy reaches the GUI thread through the window's handoff.
struct SaveProgress {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
};

// The wait of a slowed-down copy, cut short by a cancel.
void SlowDownCopy(const SaveProgress& progress, std::chrono::milliseconds delay)
{
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!progress.cancel && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

bool CaptureWindow::SetCaptureFile(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    captureFile_ = name;
    fileState_.hasRecording = false;
    recorder_->ForgetRecording();
    return true;
}

bool CaptureWindow::GetCaptureFile(WPARAM size, char* buffer) const
{
    if (buffer == nullptr || captureFile_.size() + 1 > size)
        return false;
    std::memcpy(buffer, captureFile_.c_str(), captureFile_.size() + 1);
    return true;
}

bool CaptureWindow::AllocateCaptureFile(LPARAM bytes)
{
    lastError_ = 0;
    if (captureFile_.empty()) {
        shell::NoteFailure(QStringLiteral("capture file: no name has been given"));
        ReportError(IDS_CAP_CANTOPEN, "No capture file has been named");
        return false;
    }
    if (bytes < 0) {
        ReportError(IDS_CAP_NODISKSPACE, "The capture file size is out of range");
        return false;
    }
    // The path is used exactly as given: no shell, no expansion of any kind.
    std::string reason;
    const int error = vfw::AllocateCaptureFile(captureFile_, static_cast<std::uint64_t>(bytes), &reason);
    // Whatever the file held is gone or about to be replaced: it is a fresh capture file now.
    recorder_->ForgetRecording();
    if (error == 0) {
        fileState_.hasRecording = false;
        return true;
    }
    shell::NoteFailure(QString::fromStdString(reason));
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        ReportError(IDS_CAP_NODISKSPACE, "Not enough disk space for the capture file: " + reason);
    else if (CannotOpen(error))
        ReportError(IDS_CAP_CANTOPEN, "Cannot create the capture file: " + reason);
    else
        ReportError(IDS_CAP_WRITEERROR, "Cannot allocate the capture file: " + reason);
    return false;
}

bool CaptureWindow::RefusedWhileSaving(UINT msg) const
{
    if (!saving_)
        return false;
    switch (msg) {
    case WM_CAP_FILE_SET_CAPTURE_FILEA:
    case WM_CAP_FILE_ALLOCATE:
    case WM_CAP_FILE_SAVEASA:
    case WM_CAP_SEQUENCE:
    case WM_CAP_SINGLE_FRAME_OPEN:
        return true;
    default:
        return false;
    }
}

// Copies the recording out of the capture file on a worker thread. The GUI thread keeps running
// its events meanwhile: for the first moments without user input (a short save then feels like
// any other message), after that with a modal progress dialog whose cancel button or Escape
// stops the copy. The target is replaced only by a complete copy, so a cancel or a failure leaves
// it as it was.
bool CaptureWindow::SaveCaptureFileAs(const char* path)
{
    lastError_ = 0;
    if (recorder_->Capturing() || !fileState_.hasRecording)
        return false;
    if (path == nullptr || *path == '\0') {
        ReportError(IDS_CAP_CANTOPEN, "No file name to save the recording to");
        return false;
    }
    const std::string target = path;
    // Saved over itself, the recording would be deleted with the capture file.
    if (SameFile(captureFile_, target)) {
        ReportError(IDS_CAP_CANTOPEN, "The recording cannot be saved over its own capture file " + target);
        return false;
    }

    saving_ = true;
    SaveProgress progress;
    AviError error;
    bool copied = false;
    QEventLoop loop;
    saveLoop_ = &loop;
    const int save = ++saveCount_;
    std::thread worker([&, source = captureFile_, delay = options_.saveCopyDelay] {
        copied = CopyAviOut(
            source, target,
            [&progress](std::uint64_t done, std::uint64_t total) {
                progress.total = total;
                progress.done = done;
            },
            [&progress, &delay] {
                if (delay)
                    SlowDownCopy(progress, delay());
                return progress.cancel.load();
            },
            &error);
        progress.finished = true;
        handoff_.PostNotice(Notice{Notice::Kind::SaveEnded, save});
    });

    QTimer::singleShot(kSaveProgressDelay, &loop, &QEventLoop::quit);
    if (!progress.finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!progress.finished) {
        QProgressDialog dialog(QStringLiteral("正在將錄影存到 %1 ...").arg(QString::fromStdString(target)),
                               QStringLiteral("取消"), 0, kSaveProgressSteps, window());
        dialog.setWindowTitle(QStringLiteral("錄影存檔"));
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        dialog.setMinimumDuration(0);
        connect(&dialog, &QProgressDialog::canceled, &loop, [&progress] { progress.cancel = true; });
        connect(&dialog, &QDialog::rejected, &loop, [&progress] { progress.cancel = true; });
        QTimer tick;
        connect(&tick, &QTimer::timeout, &dialog, [&dialog, &progress] {
            const std::uint64_t total = progress.total;
            if (total > 0 && !progress.cancel)
                dialog.setValue(static_cast<int>(std::min<std::uint64_t>(progress.done, total) * kSaveProgressSteps / total));
        });
        tick.start(kSaveProgressPeriod);
        dialog.show();
        // The worker sets `finished` before it posts the quit, so a quit taken by the first loop
        // is never waited for here.
        if (!progress.finished)
            loop.exec();
        tick.stop();
    }
    worker.join();
    saveLoop_ = nullptr;
    saving_ = false;

    if (copied) {
        fileState_.saved = true;
        return true;
    }
    const int id = SaveErrorId(error);
    if (id != 0)
        ReportError(id, "Cannot save the recording to " + target + ": " + error.message);
    return false;
}

bool CaptureWindow::GrabFrame()
{
    lastError_ = 0;
    if (!driver_)
        return false;
    FrameRef frame = driver_->Streaming() ? router_.Latest() : nullptr;
    if (!frame) {
        // Not streaming (or nothing delivered yet): run the driver just long enough for one frame.
        const bool temporary = !driver_->Streaming();
        const std::uint64_t mark = router_.Arrivals();
        if (temporary && !StartDriver(driver_->DefaultInterval())) {
            ReportStartFailure();
            return false;
        }
        frame = router_.WaitForFrameAfter(mark, kGrabTimeout);
        if (temporary)
            StopStreaming();
    }
    if (!frame) {
        ReportError(IDS_CAP_NO_FRAME_CAP_ERROR, "No frame arrived from the capture driver");
        return false;
    }
    grabbed_ = frame;
    if (!preview_ && !overlay_)
        Show(frame);
    return true;
}

bool CaptureWindow::CopyToClipboard()
{
    lastError_ = 0;
    if (!grabbed_) {
        ReportError(IDS_CAP_NO_FRAME_CAP_ERROR, "No frame has been grabbed");
        return false;
    }
    const Frame& frame = *grabbed_;
    // The clipboard keeps its own top-down copy; the frame buffer goes back to the driver's pool.
    const QImage image = QImage(frame.Data(), frame.format.width, frame.format.height,
                                static_cast<qsizetype>(frame.format.Stride()), QImage::Format_BGR888)
                             .mirrored(false, true);
    QGuiApplication::clipboard()->setImage(image);
    return true;
}

bool CaptureWindow::SaveDib(const char* name)
{
    lastError_ = 0;
    if (name == nullptr || *name == '\0') {
        ReportError(IDS_CAP_ERRORDIBSAVE, "No file name for the frame");
        return false;
    }
    if (!grabbed_) {
        ReportError(IDS_CAP_ERRORDIBSAVE, "No frame has been grabbed");
        return false;
    }
    QString error;
    if (!WriteDibFile(QString::fromUtf8(name), *grabbed_, &error)) {
        ReportError(IDS_CAP_ERRORDIBSAVE, std::string("Cannot save the frame to ") + name + ": " + error.toStdString());
        return false;
    }
    return true;
}

}  // namespace vfw
