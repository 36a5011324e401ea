#include "platform/capture/window/capture_window.h"

#include "platform/capture/avi/dib_file.h"
#include "platform/capture/drivers/driver_list.h"
#include "platform/capture/window/x11_video.h"
#include "platform/shell/failure.h"
#include "platform/wave/wave.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

namespace vfw {

namespace {

// Texts the window hands to its status callback.
constexpr const char* kLiveModeText = "Live window";
constexpr const char* kOverlayModeText = "Overlay window";

constexpr UINT kDefaultPreviewRateMs = 66;
constexpr WPARAM kLongestPreviewRateMs = 3600000;

// Frame intervals below a millisecond cannot be told apart in capture times.
constexpr DWORD kShortestMicroSecPerFrame = 1000;
constexpr DWORD kDefaultIndexSize = 34952;
constexpr UINT kMostVideoBuffers = 1000;

CAPTUREPARMS DefaultSequenceSetup()
{
    CAPTUREPARMS p;
    p.dwRequestMicroSecPerFrame = 66667;
    p.fMakeUserHitOKToCapture = 0;
    p.wPercentDropForError = 10;
    p.fYield = 0;
    p.dwIndexSize = kDefaultIndexSize;
    p.wChunkGranularity = 0;
    p.fUsingDOSMemory = 0;
    p.wNumVideoRequested = 5;
    p.fCaptureAudio = 0;
    p.wNumAudioRequested = 10;
    p.vKeyAbort = 27;  // Escape
    p.fAbortLeftMouse = 0;
    p.fAbortRightMouse = 0;
    p.fLimitEnabled = 0;
    p.wTimeLimit = 0;
    p.dwAudioBufferSize = 0;
    p.fDisableWriteCache = 0;
    p.AVStreamMaster = AVSTREAMMASTER_AUDIO;
    return p;
}

WAVEFORMATEX DefaultAudioFormat()
{
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 11025;
    f.wBitsPerSample = 8;
    f.nBlockAlign = 1;
    f.nAvgBytesPerSec = 11025;
    f.cbSize = 0;
    return f;
}

// What the recorder can write: plain PCM whose derived fields agree with the rest.
bool RecordablePcm(const WAVEFORMATEX& f)
{
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 2)
        return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16)
        return false;
    if (f.nSamplesPerSec < 8000 || f.nSamplesPerSec > 48000)
        return false;
    const DWORD blockAlign = f.wBitsPerSample / 8u * f.nChannels;
    return f.nBlockAlign == blockAlign && f.nAvgBytesPerSec == blockAlign * f.nSamplesPerSec;
}

WPARAM KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    WPARAM keys = 0;
    if (buttons & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        keys |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        keys |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        keys |= MK_CONTROL;
    return keys;
}

// The messages of one button: down, up, double click; 0 for buttons the messages do not cover.
struct ButtonMessages {
    UINT down = 0, up = 0, doubleClick = 0;
};

ButtonMessages MessagesOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK};
    case Qt::RightButton: return {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK};
    case Qt::MiddleButton: return {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK};
    default: return {};
    }
}

// Copies a record out to a caller's buffer of `size` bytes, as much as fits.
template <typename Record>
void CopyOut(const Record& record, WPARAM size, void* out)
{
    std::memcpy(out, &record, std::min<std::size_t>(size, sizeof(Record)));
}

}  // namespace

class CaptureWindow::BusyScope {
public:
    explicit BusyScope(CaptureWindow& window) : window_(window) { ++window_.busy_; }
    ~BusyScope()
    {
        if (--window_.busy_ == 0 && window_.destroyPending_)
            window_.deleteLater();
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    CaptureWindow& window_;
};

CaptureWindow::CaptureWindow(QWidget* parent) : CaptureWindow(parent, Options{}) {}

CaptureWindow::CaptureWindow(QWidget* parent, Options options)
    : QWidget(parent),
      sequenceSetup_(DefaultSequenceSetup()),
      audioFormat_(DefaultAudioFormat()),
      options_(std::move(options)),
      handoff_([this](const FrameRef& frame) { OnFrameArrived(frame); },
               [this](const Notice& notice) { OnNotice(notice); }),
      router_(handoff_, &preparer_),
      recorder_(std::make_unique<Recorder>(handoff_, Recorder::Options{options_.recorderWriteDelay}))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Windows report every move over them, not only while a button is held.
    setMouseTracking(true);
    previewTimer_.setTimerType(Qt::PreciseTimer);
    previewTimer_.setInterval(static_cast<int>(kDefaultPreviewRateMs));
    connect(&previewTimer_, &QTimer::timeout, this, &CaptureWindow::OnPreviewTick);
    handoff_.SetPreviewHandler([this] { ShowPrepared(false); });
    preparer_.SetLateFrameHandler([this] { handoff_.PostPreviewReady(); });
}

CaptureWindow::~CaptureWindow()
{
    Disconnect();
}

LRESULT CaptureWindow::DefaultProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return hwnd == nullptr ? 0 : hwnd->Dispatch(msg, wParam, lParam);
}

std::intptr_t CaptureWindow::WindowLong(int index) const
{
    if (index == GWLP_WNDPROC)
        return reinterpret_cast<std::intptr_t>(procedure_);
    if (index == GWL_USERDATA)
        return windowUserData_;
    return 0;
}

std::intptr_t CaptureWindow::SetWindowLong(int index, std::intptr_t value)
{
    const std::intptr_t previous = WindowLong(index);
    if (index == GWLP_WNDPROC) {
        // A null procedure would leave the window deaf; it stands for the default one.
        procedure_ = value != 0 ? reinterpret_cast<WNDPROC>(value) : &CaptureWindow::DefaultProcedure;
    } else if (index == GWL_USERDATA) {
        windowUserData_ = value;
    }
    return previous;
}

void CaptureWindow::Destroy()
{
    Disconnect();
    hide();
    if (busy_ > 0)
        destroyPending_ = true;  // the outermost BusyScope deletes the widget
    else
        delete this;
}

LRESULT CaptureWindow::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam)
{
    BusyScope busy(*this);
    if (RefusedWhileSaving(msg))
        return 0;
    switch (msg) {
    case WM_CAP_DRIVER_CONNECT: return Connect(wParam);
    case WM_CAP_DRIVER_DISCONNECT: return Disconnect();
    case WM_CAP_DRIVER_GET_CAPS: return GetCaps(wParam, reinterpret_cast<CAPDRIVERCAPS*>(lParam));
    case WM_CAP_GET_STATUS: return GetStatus(wParam, reinterpret_cast<CAPSTATUS*>(lParam));

    case WM_CAP_SET_USER_DATA: captureUserData_ = lParam; return 1;
    case WM_CAP_GET_USER_DATA: return captureUserData_;
    case WM_CAP_SET_CALLBACK_STATUSA: statusCallback_ = reinterpret_cast<CAPSTATUSCALLBACK>(lParam); return 1;
    case WM_CAP_SET_CALLBACK_ERRORA: errorCallback_ = reinterpret_cast<CAPERRORCALLBACK>(lParam); return 1;
    case WM_CAP_SET_CALLBACK_FRAME: frameCallback_ = reinterpret_cast<CAPVIDEOCALLBACK>(lParam); return 1;

    case WM_CAP_GET_SEQUENCE_SETUP: return GetSequenceSetup(wParam, reinterpret_cast<CAPTUREPARMS*>(lParam));
    case WM_CAP_SET_SEQUENCE_SETUP: return SetSequenceSetup(wParam, reinterpret_cast<const CAPTUREPARMS*>(lParam));
    case WM_CAP_GET_AUDIOFORMAT: return GetAudioFormat(wParam, reinterpret_cast<WAVEFORMATEX*>(lParam));
    case WM_CAP_SET_AUDIOFORMAT: return SetAudioFormat(wParam, reinterpret_cast<const WAVEFORMATEX*>(lParam));
    case WM_CAP_GET_VIDEOFORMAT: return GetVideoFormat(wParam, reinterpret_cast<void*>(lParam));
    case WM_CAP_SET_VIDEOFORMAT: return SetVideoFormat(wParam, reinterpret_cast<const BITMAPINFOHEADER*>(lParam));

    case WM_CAP_SET_PREVIEW: return SetPreview(wParam != 0);
    case WM_CAP_SET_OVERLAY: return SetOverlay(wParam != 0);
    case WM_CAP_SET_SCALE:
        scale_ = wParam != 0;
        ShowDisplayed(false);
        return 1;
    case WM_CAP_SET_PREVIEWRATE: SetPreviewRate(wParam); return 1;

    case WM_CAP_FILE_SET_CAPTURE_FILEA: return SetCaptureFile(reinterpret_cast<const char*>(lParam));
    case WM_CAP_FILE_GET_CAPTURE_FILEA: return GetCaptureFile(wParam, reinterpret_cast<char*>(lParam));
    case WM_CAP_FILE_ALLOCATE: return AllocateCaptureFile(lParam);
    case WM_CAP_GRAB_FRAME_NOSTOP: return GrabFrame();
    case WM_CAP_EDIT_COPY: return CopyToClipboard();
    case WM_CAP_FILE_SAVEDIBA: return SaveDib(reinterpret_cast<const char*>(lParam));
    case WM_CAP_FILE_SAVEASA: return SaveCaptureFileAs(reinterpret_cast<const char*>(lParam));

    case WM_CAP_SEQUENCE: return Sequence();
    case WM_CAP_STOP: return recorder_->Stop();
    case WM_CAP_SINGLE_FRAME_OPEN: return SingleFrameOpen();
    case WM_CAP_SINGLE_FRAME: return SingleFrame();
    case WM_CAP_SINGLE_FRAME_CLOSE: return SingleFrameClose();

    case WM_CAP_DLG_VIDEOSOURCE: return ShowSourceDialog();
    case WM_CAP_DLG_VIDEOFORMAT: return ShowFormatDialog();
    case WM_CAP_DLG_VIDEOCOMPRESSION: return ShowCompressionDialog();
    // No driver has settings for an external display: the display dialog answers failure.
    case WM_CAP_DLG_VIDEODISPLAY:
    default:
        return 0;
    }
}

// ---- driver ----

bool CaptureWindow::Connect(WPARAM index)
{
    lastError_ = 0;
    Disconnect();
    const std::vector<DriverEntry> drivers = options_.drivers ? options_.drivers() : InstalledDrivers();
    if (index >= drivers.size()) {
        ReportError(IDS_CAP_VIDEO_OPEN_ERROR, "There is no capture driver number " + std::to_string(index));
        return false;
    }
    const DriverEntry& entry = drivers[index];
    std::unique_ptr<CaptureDriver> driver = entry.create();
    if (!driver || !driver->Open()) {
        ReportError(IDS_CAP_VIDEO_OPEN_ERROR, "The capture driver " + entry.name + " cannot be opened");
        return false;
    }
    driver_ = std::move(driver);
    driverIndex_ = static_cast<int>(index);
    return true;
}

bool CaptureWindow::Disconnect()
{
    if (!driver_)
        return false;
    if (recorder_->Abort())
        fileState_.hasRecording = recorder_->FileValid();
    preview_ = false;
    overlay_ = false;
    previewTimer_.stop();
    StopStreaming();
    driver_->Close();
    driver_.reset();
    driverIndex_ = -1;
    modeInterval_ = std::chrono::microseconds(0);
    displayed_.reset();
    grabbed_.reset();
    ShowDisplayed(false);
    return true;
}

bool CaptureWindow::GetCaps(WPARAM size, CAPDRIVERCAPS* caps) const
{
    if (!driver_ || caps == nullptr)
        return false;
    const DriverCapabilities c = driver_->Capabilities();
    CAPDRIVERCAPS record;
    record.wDeviceIndex = static_cast<UINT>(driverIndex_);
    record.fHasOverlay = c.overlay;
    record.fHasDlgVideoSource = c.dlgVideoSource;
    record.fHasDlgVideoFormat = c.dlgVideoFormat;
    record.fHasDlgVideoDisplay = c.dlgVideoDisplay;
    record.fCaptureInitialized = 1;
    record.fDriverSuppliesPalettes = 0;
    CopyOut(record, size, caps);
    return true;
}

bool CaptureWindow::GetStatus(WPARAM size, CAPSTATUS* status) const
{
    if (status == nullptr)
        return false;
    CAPSTATUS record;
    if (driver_) {
        const FrameFormat format = driver_->Format();
        record.uiImageWidth = static_cast<UINT>(format.width);
        record.uiImageHeight = static_cast<UINT>(format.height);
        record.wNumVideoAllocated = static_cast<UINT>(driver_->FramesAllocated());
    }
    record.fLiveWindow = preview_;
    record.fOverlayWindow = overlay_;
    record.fScale = scale_;
    record.fAudioHardware = wave::waveInGetNumDevs() > 0;
    record.fCapFileExists = fileState_.hasRecording;
    record.dwReturn = lastError_;
    recorder_->FillStatus(record);
    CopyOut(record, size, status);
    return true;
}

// ---- records ----

bool CaptureWindow::GetSequenceSetup(WPARAM size, CAPTUREPARMS* parms) const
{
    if (parms == nullptr)
        return false;
    CopyOut(sequenceSetup_, size, parms);
    return true;
}

bool CaptureWindow::SetSequenceSetup(WPARAM size, const CAPTUREPARMS* parms)
{
    if (parms == nullptr)
        return false;
    // A short record changes only the fields it holds.
    CAPTUREPARMS p = sequenceSetup_;
    std::memcpy(static_cast<void*>(&p), parms, std::min<std::size_t>(size, sizeof p));
    p.dwRequestMicroSecPerFrame = std::max(p.dwRequestMicroSecPerFrame, kShortestMicroSecPerFrame);
    p.wPercentDropForError = std::min<UINT>(p.wPercentDropForError, 100);
    p.wNumVideoRequested = std::clamp<UINT>(p.wNumVideoRequested, 1, kMostVideoBuffers);
    p.dwIndexSize = p.dwIndexSize == 0 ? kDefaultIndexSize : std::min(p.dwIndexSize, kLargestIndexSize);
    sequenceSetup_ = p;
    return true;
}

bool CaptureWindow::GetAudioFormat(WPARAM size, WAVEFORMATEX* format) const
{
    if (format == nullptr)
        return false;
    CopyOut(audioFormat_, size, format);
    return true;
}

bool CaptureWindow::SetAudioFormat(WPARAM size, const WAVEFORMATEX* format)
{
    // cbSize may be left out: PCM carries no extra bytes.
    if (format == nullptr || size < offsetof(WAVEFORMATEX, cbSize))
        return false;
    WAVEFORMATEX f;
    std::memcpy(static_cast<void*>(&f), format, offsetof(WAVEFORMATEX, cbSize));
    f.cbSize = 0;
    if (!RecordablePcm(f))
        return false;
    audioFormat_ = f;
    return true;
}

LRESULT CaptureWindow::GetVideoFormat(WPARAM size, void* buffer) const
{
    if (!driver_)
        return 0;
    const BITMAPINFOHEADER header = DibHeader(driver_->Format());
    if (buffer == nullptr)
        return sizeof header;
    const std::size_t copied = std::min<std::size_t>(size, sizeof header);
    std::memcpy(buffer, &header, copied);
    return static_cast<LRESULT>(copied);
}

// ---- display ----

bool CaptureWindow::SetPreview(bool on)
{
    if (!on) {
        preview_ = false;
        previewTimer_.stop();
        UpdateStreaming();
        return true;
    }
    if (!driver_)
        return false;
    const bool wasOn = preview_;
    overlay_ = false;
    preview_ = true;
    router_.SetForwardFrames(false);
    // Asked for before the stream starts: its first frame may come at once, and may be its last.
    preparer_.Request();
    if (!UpdateStreaming()) {
        preview_ = false;
        ReportStartFailure();
        return false;
    }
    // A stream that was running already (a recording) has a frame to show now.
    if (const FrameRef latest = router_.Latest())
        preparer_.Offer(latest);
    previewTimer_.start();
    if (!wasOn)
        ReportStatus(IDS_CAP_STAT_LIVE_MODE, kLiveModeText);
    return true;
}

bool CaptureWindow::SetOverlay(bool on)
{
    if (!on) {
        overlay_ = false;
        router_.SetForwardFrames(false);
        UpdateStreaming();
        return true;
    }
    if (!driver_ || !driver_->Capabilities().overlay)
        return false;
    const bool wasOn = overlay_;
    preview_ = false;
    previewTimer_.stop();
    overlay_ = true;
    router_.SetForwardFrames(true);
    if (!UpdateStreaming()) {
        overlay_ = false;
        ReportStartFailure();
        return false;
    }
    if (!wasOn)
        ReportStatus(IDS_CAP_STAT_OVERLAY_MODE, kOverlayModeText);
    return true;
}

void CaptureWindow::SetPreviewRate(WPARAM ms)
{
    previewTimer_.setInterval(static_cast<int>(std::clamp<WPARAM>(ms, 1, kLongestPreviewRateMs)));
}

// The driver streams exactly while someone wants its frames: the live display or a consumer
// such as a recorder.
bool CaptureWindow::UpdateStreaming()
{
    const bool wanted = driver_ && (preview_ || overlay_ || router_.HasConsumers());
    if (wanted && !driver_->Streaming())
        return StartDriver(streamInterval_.count() > 0  ? streamInterval_
                           : modeInterval_.count() > 0 ? modeInterval_
                                                       : driver_->DefaultInterval());
    if (!wanted && driver_ && driver_->Streaming())
        StopStreaming();
    return true;
}

bool CaptureWindow::RestartStreaming(std::chrono::microseconds interval, FrameSink* consumer)
{
    streamInterval_ = interval;
    if (driver_ && driver_->Streaming())
        StopStreaming();
    if (consumer)
        router_.AddConsumer(consumer);
    return UpdateStreaming();
}

void CaptureWindow::StopStreaming()
{
    if (driver_)
        driver_->Stop();
    router_.Reset();
    handoff_.ClearDriver();
    preparer_.Reset();
}

void CaptureWindow::OnFrameArrived(const FrameRef& frame)
{
    BusyScope busy(*this);
    // Overlay shows every frame the driver makes, with no frame callback.
    if (overlay_)
        Show(frame);
}

void CaptureWindow::OnNotice(const Notice& notice)
{
    BusyScope busy(*this);
    // What a recording posted after it was wound up (a driver that went away) is old news.
    if (notice.session != 0 && !recorder_->Current(notice.session))
        return;
    switch (notice.kind) {
    case Notice::Kind::Status:
        ReportStatus(notice.id, notice.text);
        return;
    case Notice::Kind::Error:
        ReportError(notice.id, notice.text);
        return;
    case Notice::Kind::DriverFault:
        ReportError(notice.id, notice.text);
        if (driver_) {
            // The stream has ended (a camera unplugged, a stalled device): a recording finishes
            // its file with what it has, and the driver's thread is joined.
            if (recorder_->Capturing())
                recorder_->Stop();
            if (driver_->Streaming())
                StopStreaming();
        }
        return;
    case Notice::Kind::RecordingEnded:
        OnRecordingEnded();
        return;
    case Notice::Kind::SaveEnded:  // a save has a handoff of its own (save_copy.cpp)
        return;
    }
}

// ---- recording ----

RecordingSetup CaptureWindow::CurrentSetup()
{
    RecordingSetup setup;
    setup.format = driver_->Format();
    setup.captureFile = captureFile_;
    setup.parms = sequenceSetup_;
    setup.audioFormat = audioFormat_;
    setup.compression = compression_;
    setup.router = &router_;
    setup.fileState = &fileState_;
    return setup;
}

bool CaptureWindow::Sequence()
{
    if (recorder_->Capturing() || recorder_->SingleFrameOpened())
        return false;
    lastError_ = 0;
    if (!driver_) {
        ReportError(IDS_CAP_VIDEO_OPEN_ERROR, "No capture driver is connected");
        return false;
    }
    std::chrono::microseconds interval{0};
    RecordingSetup setup = CurrentSetup();
    // A camera takes a new rate only while it does not stream; the recording restarts the
    // stream at the granted rate in any case.
    bool stoppedForRate = false;
    setup.grantInterval = [this, &stoppedForRate](std::chrono::microseconds asked) {
        if (driver_->Streaming()) {
            StopStreaming();
            stoppedForRate = true;
        }
        return driver_->GrantedInterval(asked);
    };
    if (!recorder_->Start(setup, interval)) {
        if (stoppedForRate)
            UpdateStreaming();  // the preview goes on as before
        return false;
    }
    if (!RestartStreaming(interval, &recorder_->Frames())) {
        ReportStartFailure();
        recorder_->Stop();
    }
    return recorder_->Wait();
}

void CaptureWindow::OnRecordingEnded()
{
    fileState_.hasRecording = recorder_->Finish();
    // Back to the driver's own rate, or off when nobody watches.
    RestartStreaming(std::chrono::microseconds(0));
    recorder_->ReportEnd();
}

bool CaptureWindow::SingleFrameOpen()
{
    if (recorder_->Capturing() || recorder_->SingleFrameOpened())
        return false;
    lastError_ = 0;
    if (!driver_)
        return false;
    return recorder_->SingleFrameOpen(CurrentSetup());
}

bool CaptureWindow::SingleFrame()
{
    lastError_ = 0;
    if (!recorder_->SingleFrameOpened() || !driver_)
        return false;
    // The newest frame, read with the grab that starts the driver when it does not stream.
    if (!GrabFrame())
        return false;
    return recorder_->SingleFrame(*grabbed_);
}

bool CaptureWindow::SingleFrameClose()
{
    if (!recorder_->SingleFrameOpened())
        return false;
    lastError_ = 0;
    return recorder_->SingleFrameClose();
}

bool CaptureWindow::StartDriver(std::chrono::microseconds interval)
{
    (void)router_.TakeStartFault();  // only the reason of this start counts
    return driver_->Start(interval, router_);
}

void CaptureWindow::ReportStartFailure()
{
    if (std::optional<Notice> fault = router_.TakeStartFault())
        ReportError(fault->id, fault->text);
    else
        ReportError(IDS_CAP_DRIVER_ERROR, "The capture driver does not start");
}

// Preview shows a new frame once per preview period and reports each frame it shows. The frame
// was prepared for the window after the previous tick, from the first frame that came after it,
// so the GUI thread neither converts pictures nor wakes for the frames it does not show. A tick
// that came before its frame has the frame shown when it comes instead.
void CaptureWindow::OnPreviewTick()
{
    ShowPrepared(true);
}

void CaptureWindow::ShowPrepared(bool tick)
{
    BusyScope busy(*this);
    if (!preview_)
        return;
    const FrameRef frame = preparer_.Take(tick);
    if (!frame && !tick)
        return;  // a tick took it first, and asked for the next one
    preparer_.Request();
    if (!frame || frame == displayed_)
        return;
    displayed_ = frame;
    // Shown now rather than through a posted request: the tick already runs at the rate the
    // picture is wanted, and one frame a tick is all it shows.
    ShowDisplayed(true);
    CallFrameCallback(frame);
}

void CaptureWindow::Show(const FrameRef& frame)
{
    displayed_ = frame;
    ShowDisplayed(false);
}

void CaptureWindow::ShowDisplayed(bool now)
{
    if (!displayed_) {
        if (video_)
            video_->Hide();
        update();
        return;
    }
    // The picture's own window is made with the first picture shown, once this one is on the
    // screen; where the display cannot have one, every picture is painted.
    if (!videoTried_ && isVisible()) {
        videoTried_ = true;
        video_ = X11Video::Create(*this);
    }
    if (video_ && video_->Show(*displayed_, scale_))
        return;
    if (now)
        repaint();
    else
        update();
}

void CaptureWindow::resizeEvent(QResizeEvent*)
{
    if (video_ && displayed_)
        ShowDisplayed(false);
}

void CaptureWindow::CallFrameCallback(const FrameRef& frame)
{
    if (frameCallback_ == nullptr)
        return;
    // `frame` keeps the buffer alive for the whole call, even if the callback disconnects.
    VIDEOHDR header;
    header.lpData = const_cast<BYTE*>(frame->Data());
    header.dwBufferLength = static_cast<DWORD>(frame->Size());
    header.dwBytesUsed = static_cast<DWORD>(frame->Size());
    header.dwTimeCaptured = frame->timeMs;
    header.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
    frameCallback_(this, &header);
}

void CaptureWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!displayed_) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Drawn at the window's size and scaling as they are now, so a resized window needs nothing
    // prepared again.
    if (!DrawPreviewDirect(painter, *displayed_, size(), scale_, event->region()))
        painter.drawImage(QPoint(0, 0), PreviewImage(*displayed_, size(), scale_));
}

// ---- mouse ----

LRESULT CaptureWindow::SendMouse(UINT msg, WPARAM keys, QPoint position)
{
    BusyScope busy(*this);
    const auto x = static_cast<std::uint32_t>(position.x()) & 0xFFFFu;
    const auto y = static_cast<std::uint32_t>(position.y()) & 0xFFFFu;
    return CallWindowProcA(procedure_, this, msg, keys, static_cast<LPARAM>(x | (y << 16)));
}

void CaptureWindow::mousePressEvent(QMouseEvent* event)
{
    if (const UINT msg = MessagesOf(event->button()).down)
        SendMouse(msg, KeyState(event->buttons(), event->modifiers()), event->position().toPoint());
}

void CaptureWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (const UINT msg = MessagesOf(event->button()).up)
        SendMouse(msg, KeyState(event->buttons(), event->modifiers()), event->position().toPoint());
}

void CaptureWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (const UINT msg = MessagesOf(event->button()).doubleClick)
        SendMouse(msg, KeyState(event->buttons(), event->modifiers()), event->position().toPoint());
}

void CaptureWindow::mouseMoveEvent(QMouseEvent* event)
{
    SendMouse(WM_MOUSEMOVE, KeyState(event->buttons(), event->modifiers()), event->position().toPoint());
}

void CaptureWindow::wheelEvent(QWheelEvent* event)
{
    // The wheel distance rides in the high word, in the same 120-per-notch units.
    const auto delta = static_cast<std::uint16_t>(static_cast<std::int16_t>(event->angleDelta().y()));
    const WPARAM keys = KeyState(event->buttons(), event->modifiers()) | (static_cast<WPARAM>(delta) << 16);
    SendMouse(WM_MOUSEWHEEL, keys, event->position().toPoint());
}

// ---- callbacks ----

void CaptureWindow::ReportStatus(int id, const std::string& text)
{
    if (statusCallback_ != nullptr)
        statusCallback_(this, id, text.c_str());
}

void CaptureWindow::ReportError(int id, const std::string& text)
{
    lastError_ = static_cast<DWORD>(id);
    // The error callback hands the reason on too, but only the program's fixed text reaches the
    // screen; standard error gets the whole story.
    if (id != 0)
        shell::NoteFailure(QStringLiteral("capture error %1: %2").arg(id).arg(QString::fromStdString(text)));
    if (errorCallback_ != nullptr)
        errorCallback_(this, id, text.c_str());
}

}  // namespace vfw
