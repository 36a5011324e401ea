// The capture window's files and still frames: naming and preallocating the capture file, saving
// the recording under another name, and grabbing a frame into the window's frame buffer for the
// clipboard or a BMP file.
#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/avi/capture_file.h"
#include "platform/capture/avi/dib_file.h"
#include "platform/capture/window/capture_window.h"
#include "platform/capture/window/save_copy.h"
#include "platform/shell/failure.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/stat.h>

namespace vfw {

namespace {

// How long a grab waits for a driver that is not streaming (or has not delivered yet).
constexpr std::chrono::milliseconds kGrabTimeout{3000};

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

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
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

// Copies the recording out of the capture file with the progress the user can follow and cancel.
// The target is replaced only by a complete copy, so a cancel, a failure or a kill leaves it as
// it was.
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
        shell::NoteFailure(QStringLiteral("The recording cannot be saved over its own capture file %1")
                               .arg(QString::fromStdString(target)));
        ReportError(IDS_CAP_CANTOPEN, "The recording cannot be saved over its own capture file " + target);
        return false;
    }

    saving_ = true;
    AviError error;
    const auto stepDelay = options_.saveCopyDelay ? options_.saveCopyDelay() : std::chrono::milliseconds(0);
    const bool copied = SaveRecordingCopy(captureFile_, target, window(), &error, stepDelay);
    saving_ = false;

    if (copied) {
        fileState_.saved = true;
        return true;
    }
    const int id = SaveErrorId(error);
    if (id != 0) {
        const QString reason = QStringLiteral("Cannot save the recording to %1: %2")
                                   .arg(QString::fromStdString(target), QString::fromStdString(error.message));
        shell::NoteFailure(reason);
        ReportError(id, reason.toStdString());
    }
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
