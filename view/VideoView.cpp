// The video view window: driver choice and connection, driver capabilities, the status snapshot,
// display modes, the placement of the capture window, mouse forwarding and the driver dialogs.
#include "view/VideoView.h"

#include "platform/shell/shell.h"
#include "platform/shell/system.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <cmath>
#include <cstring>

// Keeps one capture window at a time as a child over the view's client area: it is created by
// Connect and destroyed by Disconnect. Most setters connect on demand, apply their value to the
// capture window when connected, then refresh the status snapshot and the placement. Driver
// capabilities and the status snapshot are cached on the heap and dropped when the driver index
// changes; the status accessors read the last snapshot and give zero or false without one. Connect
// subclasses the capture window so that CapWndProc can turn its mouse messages into view
// coordinates for OnMouseDown and chain everything else to the previous procedure. The destructor
// clears the global pointer only when it points at this view.
TVideoViewForm* VideoViewForm = nullptr;

namespace {

// Bounds the scan in ListCaptureDrivers: only indices 0 to 9 are ever read.
constexpr int DriverListMax = 10;
// Size of each buffer handed to capGetDriverDescriptionA, and the limit strnlen stops at when a
// name fills its buffer.
constexpr int DescriptionBytes = 80;
constexpr int CapWindowId = 5001;
// The outer frame size, 648x507: showEvent subtracts the decorations from it so that the frame
// geometry, not the client area, ends at this size.
constexpr int OuterWidth = 648;
constexpr int OuterHeight = 507;

// Reads the name and version of one installed driver; false when no driver has that index.
bool ReadDriverDescription(int index, QString& description)
{
    char name[DescriptionBytes] = {};
    char version[DescriptionBytes] = {};
    if (!vfw::capGetDriverDescriptionA(static_cast<vfw::WORD>(index), name, DescriptionBytes, version, DescriptionBytes))
        return false;
    // The buffers are not trusted to be terminated when a name fills them.
    description = QString::fromUtf8(name, static_cast<qsizetype>(strnlen(name, DescriptionBytes))) + QLatin1Char(' ') +
                  QString::fromUtf8(version, static_cast<qsizetype>(strnlen(version, DescriptionBytes)));
    return true;
}

// The capture window's preview interval for a rate in frames per second, halves to even.
vfw::UINT PreviewIntervalMs(std::uint16_t rate)
{
    // Rounds to nearest in the default mode, so 30 fps gives 33 ms, 8 fps gives 125 ms and 16 fps
    // gives 62.5, which becomes 62. SetPreviewRate keeps the stored rate within 1 to 30, so it
    // never passes a zero here.
    return static_cast<vfw::UINT>(std::nearbyint(1000.0 / rate));
}

}  // namespace

void ListCaptureDrivers(QStringList& Items)
{
    // Cleared first, so when index 0 has no driver the list comes back empty.
    Items.clear();
    Items.reserve(DriverListMax);
    for (int index = 0; index < DriverListMax; ++index) {
        QString description;
        if (!ReadDriverDescription(index, description))
            break;  // the list has no gaps: a missing index ends it
        Items.append(description);
    }
}

TVideoViewForm::TVideoViewForm(QWidget* Owner)
    : QWidget(Owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("VideoViewForm"));
    setWindowTitle(tr("VIDEO VIEW"));
    setFont(shell::SansFont(11));
    resize(OuterWidth, OuterHeight);
    // Centres on the client size for now; showEvent centres again on the outer size once the frame
    // is known.
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    FormCreate();
}

TVideoViewForm::~TVideoViewForm()
{
    // The owner is going away with us: tearing the window down must not call back into it.
    OnHide = nullptr;
    OnStatusUpdate = nullptr;
    OnMouseDown = nullptr;
    // Runs before the global pointer is cleared, so Disconnect and the capture file cleanup still
    // see a whole object.
    FormDestroy();
    if (VideoViewForm == this)
        VideoViewForm = nullptr;
}

void TVideoViewForm::FormCreate()
{
    DriverDescription.clear();
    // -1 means no driver is chosen; Connect, LoadDriverCaps and ShowDriverDialog all refuse it.
    DriverIndex = -1;
    CapWnd = nullptr;
    Scale = false;
    Proportional = false;
    // Frames per second; SetPreviewRate keeps it within 1 to 30.
    PreviewRate = 30;
    DriverCaps.reset();
    CapStatus.reset();
    OnStatusUpdate = nullptr;
    DIBFileName = QStringLiteral("Capture.BMP");
    SetDefaultCaptureParms();
    SaveAsFileName.clear();
    CapFileName.clear();
    CapFileSizeMB = 5;
    CapFileAllocated = false;
    MakeTempCapFileName();
    VideoFormat.reset();
    VideoFormatBytes = 0;
    SetDefaultAudioFormat();
}

void TVideoViewForm::FormDestroy()
{
    // Disconnect comes first, so the capture window is gone and an allocated capture file is
    // handled before the temporary file check.
    Disconnect();
    // The empty file made at start-up goes too when no driver ever used it; a capture file kept
    // for the next start stays.
    if (!KeepCapFile && !TempCapFileMade.isEmpty() && CapFileName == TempCapFileMade)
        shell::DeleteFile(CapFileName);
    FreeDriverInfo();
    VideoFormat.reset();
    VideoFormatBytes = 0;
}

// ---- driver choice and connection ----

void TVideoViewForm::SetConnected(bool Value)
{
    // A no-op when the view is already in the requested state, so no second connection or message
    // is made.
    if (Value == Connected())
        return;
    if (Value)
        Connect();
    else
        Disconnect();
}

void TVideoViewForm::SetDriverIndex(std::int32_t Index)
{
    if (Index == DriverIndex)
        return;
    // Any change of index drops the connection and the cached caps and status, since they describe
    // the old driver.
    Disconnect();
    FreeDriverInfo();
    QString description;
    // An index with no installed driver, like any negative index, becomes -1 with an empty
    // description.
    if (Index >= 0 && !ReadDriverDescription(Index, description))
        Index = -1;
    if (Index < 0) {
        Index = -1;
        description.clear();
    }
    DriverDescription = description;
    DriverIndex = Index;
}

bool TVideoViewForm::Connect()
{
    // Calling again while connected changes nothing and succeeds.
    if (Connected())
        return true;
    if (DriverIndex == -1) {
        shell::ShowMessage(tr("未選取 視訊擷取驅動器索引!"));
        // Owners are notified even on failure; with no connection UpdateStatus leaves the snapshot
        // as it was.
        UpdateStatus(true);
        return false;
    }
    // Created at the full client size; LayoutCapWindow moves it once the picture size is known.
    CapWnd = CreateCapWindow("VideoViewForm", vfw::WS_CHILD | vfw::WS_VISIBLE, 0, 0, width(), height(), this,
                             CapWindowId);
    if (CapWnd == nullptr) {
        shell::ShowMessage(tr("無法建立 視訊擷取視窗!"));
        UpdateStatus(true);
        return false;
    }
    if (!vfw::capDriverConnect(CapWnd, DriverIndex)) {
        shell::ShowMessage(tr("影像擷取視窗無法與視訊擷取驅動器連接!"));
        // A failed driver connection shows this message once (the dialog test expects exactly
        // that), then undoes what Connect has set up.
        Disconnect();
        UpdateStatus(true);
        return false;
    }
    vfw::capSetUserData(CapWnd, this);

    // The previous procedure is kept in the window's own slot, where CapWndProc finds it again.
    const std::intptr_t previous =
        vfw::SetWindowLongPtrA(CapWnd, vfw::GWLP_WNDPROC, reinterpret_cast<std::intptr_t>(&TVideoViewForm::CapWndProc));
    vfw::SetWindowLongPtrA(CapWnd, vfw::GWL_USERDATA, previous);
    // Tells Disconnect to put the previous procedure back from the user-data slot.
    WndProcReplaced = true;

    // Only the callbacks whose handlers are set at this point are registered with the capture
    // window.
    if (OnCapStatus)
        vfw::capSetCallbackOnStatus(CapWnd, &TVideoViewForm::StatusProc);
    if (OnCapError)
        vfw::capSetCallbackOnError(CapWnd, &TVideoViewForm::ErrorProc);
    if (OnCapFrame)
        vfw::capSetCallbackOnFrame(CapWnd, &TVideoViewForm::FrameProc);

    AllocateCapFile();
    vfw::capPreviewScale(CapWnd, Scale);
    vfw::capPreviewRate(CapWnd, PreviewIntervalMs(PreviewRate));
    // Must come before LayoutCapWindow, which places the window by the image size read from this
    // snapshot.
    UpdateStatus(true);
    LayoutCapWindow();
    ApplyCaptureParms();
    ApplyAudioFormat();
    return true;
}

void TVideoViewForm::Disconnect()
{
    if (!Connected())
        return;
    // The driver goes before the procedure is restored and the window destroyed.
    vfw::capDriverDisconnect(CapWnd);
    if (WndProcReplaced) {
        vfw::SetWindowLongPtrA(CapWnd, vfw::GWLP_WNDPROC, vfw::GetWindowLongPtrA(CapWnd, vfw::GWL_USERDATA));
        WndProcReplaced = false;
    }
    vfw::DestroyWindow(CapWnd);
    CapWnd = nullptr;
    if (CapFileAllocated && !KeepCapFile) {
        // The file goes (its recording with it, unless saved); the name stays for the next connection.
        const QString name = CapFileName;
        SetCapFileName(QString());
        SetCapFileName(name);
    }
}

// ---- driver capabilities ----

bool TVideoViewForm::LoadDriverCaps()
{
    // Cached until FreeDriverInfo; a failed read leaves it null, so the next call tries again.
    if (DriverCaps)
        return true;
    if (DriverIndex == -1)
        return false;
    const bool wasConnected = Connected();
    // A temporary connection only to read the caps; it can show Connect's messages and is undone
    // below.
    if (!wasConnected)
        Connect();
    if (!Connected())
        return false;
    auto caps = std::make_unique<vfw::CAPDRIVERCAPS>();
    if (vfw::capDriverGetCaps(CapWnd, caps.get()))
        DriverCaps = std::move(caps);
    if (!wasConnected)
        Disconnect();
    return DriverCaps != nullptr;
}

// Each query loads the caps on demand, which may briefly connect; each is false without a driver.
bool TVideoViewForm::HasOverlay() { return LoadDriverCaps() && DriverCaps->fHasOverlay != 0; }
bool TVideoViewForm::HasDlgVideoSource() { return LoadDriverCaps() && DriverCaps->fHasDlgVideoSource != 0; }
bool TVideoViewForm::HasDlgVideoFormat() { return LoadDriverCaps() && DriverCaps->fHasDlgVideoFormat != 0; }
bool TVideoViewForm::HasDlgVideoDisplay() { return LoadDriverCaps() && DriverCaps->fHasDlgVideoDisplay != 0; }
bool TVideoViewForm::CaptureInitialized() { return LoadDriverCaps() && DriverCaps->fCaptureInitialized != 0; }
bool TVideoViewForm::DriverSuppliesPalettes() { return LoadDriverCaps() && DriverCaps->fDriverSuppliesPalettes != 0; }

void TVideoViewForm::FreeDriverInfo()
{
    DriverCaps.reset();
    CapStatus.reset();
}

// ---- status snapshot ----

bool TVideoViewForm::UpdateStatus(bool Notify)
{
    // False when not connected; the old snapshot is then kept, and the accessors go on reporting
    // it until FreeDriverInfo.
    bool result = false;
    if (Connected()) {
        if (!CapStatus)
            CapStatus = std::make_unique<vfw::CAPSTATUS>();
        result = vfw::capGetStatus(CapWnd, CapStatus.get());
    }
    if (Notify && OnStatusUpdate)
        OnStatusUpdate(this);
    return result;
}

// Every accessor gives zero or false without a snapshot; the image sizes are cut to 16 bits.
std::uint16_t TVideoViewForm::ImageWidth() const { return CapStatus ? static_cast<std::uint16_t>(CapStatus->uiImageWidth) : 0; }
std::uint16_t TVideoViewForm::ImageHeight() const { return CapStatus ? static_cast<std::uint16_t>(CapStatus->uiImageHeight) : 0; }
bool TVideoViewForm::StatusScale() const { return CapStatus && CapStatus->fScale != 0; }
vfw::POINT TVideoViewForm::ScrollPos() const { return CapStatus ? CapStatus->ptScroll : vfw::POINT{}; }
bool TVideoViewForm::AudioHardware() const { return CapStatus && CapStatus->fAudioHardware != 0; }
bool TVideoViewForm::CapFileExists() const { return CapStatus && CapStatus->fCapFileExists != 0; }
std::uint32_t TVideoViewForm::CurrentVideoFrame() const { return CapStatus ? CapStatus->dwCurrentVideoFrame : 0; }
std::uint32_t TVideoViewForm::CurrentVideoFramesDropped() const { return CapStatus ? CapStatus->dwCurrentVideoFramesDropped : 0; }
std::uint32_t TVideoViewForm::CurrentWaveSamples() const { return CapStatus ? CapStatus->dwCurrentWaveSamples : 0; }
std::uint32_t TVideoViewForm::CurrentTimeElapsedMS() const { return CapStatus ? CapStatus->dwCurrentTimeElapsedMS : 0; }
bool TVideoViewForm::CapturingNow() const { return CapStatus && CapStatus->fCapturingNow != 0; }
std::uint32_t TVideoViewForm::ReturnCode() const { return CapStatus ? CapStatus->dwReturn : 0; }
std::uint32_t TVideoViewForm::NumVideoAllocated() const { return CapStatus ? CapStatus->wNumVideoAllocated : 0; }
std::uint32_t TVideoViewForm::NumAudioAllocated() const { return CapStatus ? CapStatus->wNumAudioAllocated : 0; }

// ---- display modes ----

// After a disconnection the last snapshot may still say "live"; the modes exist only on a connection.
bool TVideoViewForm::Preview() const { return Connected() && CapStatus && CapStatus->fLiveWindow != 0; }
bool TVideoViewForm::Overlay() const { return Connected() && CapStatus && CapStatus->fOverlayWindow != 0; }

void TVideoViewForm::SetPreview(bool Value)
{
    if (Value == Preview())
        return;
    // Turning the preview on connects on demand; turning it off without a connection only notifies
    // and repaints.
    if (Value && !Connected())
        Connect();
    if (Connected())
        vfw::capPreview(CapWnd, Value);
    UpdateStatus(true);
    update();
}

void TVideoViewForm::SetOverlay(bool Value)
{
    if (Value == Overlay())
        return;
    // HasOverlay may connect briefly to read the caps; without overlay support the mode is left as
    // it is.
    if (!HasOverlay()) {
        shell::ShowMessage(tr("影像擷取驅動器不支援 overlay 模式"));
        return;
    }
    if (Value && !Connected())
        Connect();
    if (Connected())
        vfw::capOverlay(CapWnd, Value);
    UpdateStatus(true);
    update();
}

void TVideoViewForm::SetScale(bool Value)
{
    if (Value == Scale)
        return;
    // Kept even while disconnected; Connect applies it to the next capture window.
    Scale = Value;
    if (Connected()) {
        vfw::capPreviewScale(CapWnd, Scale);
        LayoutCapWindow();
        UpdateStatus(true);
    }
    update();
}

void TVideoViewForm::SetProportional(bool Value)
{
    if (Value == Proportional)
        return;
    Proportional = Value;
    if (Connected())
        LayoutCapWindow();
    update();
}

void TVideoViewForm::SetPreviewRate(std::uint16_t Rate)
{
    if (Rate == PreviewRate)
        return;
    // Clamped to 1..30 after the equality check, so 45 is stored as 30 and 0 as 1.
    if (Rate == 0)
        Rate = 1;
    if (Rate > 30)
        Rate = 30;
    PreviewRate = Rate;
    if (Connected())
        vfw::capPreviewRate(CapWnd, PreviewIntervalMs(PreviewRate));
}

// ---- placing the capture window ----

void TVideoViewForm::LayoutCapWindow()
{
    if (!Connected())
        return;
    // Without a snapshot the image size is 0x0.
    const CapWindowRect r = CapWindowPlacement(width(), height(), ImageWidth(), ImageHeight(), Scale, Proportional);
    vfw::MoveWindow(CapWnd, r.x, r.y, r.width, r.height, true);
}

CapWindowRect CapWindowPlacement(int CW, int CH, int IW, int IH, bool Scale, bool Proportional)
{
    CapWindowRect r;
    // Unscaled, a 320x240 picture in a 640x480 client sits at 160,120; an 800x600 picture sits at
    // 0,0 and keeps its size.
    if (!Scale) {
        // A picture larger than the view sits at the top left and is cut off.
        r.width = IW;
        r.height = IH;
        r.x = CW > IW ? (CW - IW) / 2 : 0;
        r.y = CH > IH ? (CH - IH) / 2 : 0;
        return r;
    }
    r.width = CW;
    r.height = CH;
    // Without a client height or a known picture there is no aspect to keep: the picture then
    // fills the client area as with plain scaling.
    if (!Proportional || CH <= 0 || IW <= 0 || IH <= 0)
        return r;
    const float clientRatio = static_cast<float>(CW) / static_cast<float>(CH);
    const float pictureRatio = static_cast<float>(IW) / static_cast<float>(IH);
    // A 640x400 client (ratio 1.6) and a 320x240 picture (1.333): height stays 400, width becomes
    // round(533.3) = 533, x = (640-533)/2 = 53, y = 0.
    if (clientRatio > pictureRatio) {
        r.height = CH;
        r.width = static_cast<int>(std::nearbyint(static_cast<double>(CH) * pictureRatio));
    } else {
        r.width = CW;
        // A 640x600 client (ratio 1.067) and the same picture: width stays 640, height becomes
        // 480, y = 60.
        r.height = static_cast<int>(std::nearbyint(static_cast<double>(CW) / pictureRatio));
    }
    r.x = r.width < CW ? (CW - r.width) / 2 : 0;
    r.y = r.height < CH ? (CH - r.height) / 2 : 0;
    return r;
}

void TVideoViewForm::SizeChanged()
{
    if (Connected())
        LayoutCapWindow();
}

// ---- mouse forwarding ----

vfw::LRESULT TVideoViewForm::CapWndProc(vfw::HWND Hwnd, vfw::UINT Msg, vfw::WPARAM WParam, vfw::LPARAM LParam)
{
    // Connect stored the procedure it replaced in this slot.
    const auto previous = reinterpret_cast<vfw::WNDPROC>(vfw::GetWindowLongPtrA(Hwnd, vfw::GWL_USERDATA));
    switch (Msg) {
    case vfw::WM_MOUSEMOVE:
    case vfw::WM_LBUTTONDOWN:
    case vfw::WM_LBUTTONUP:
    case vfw::WM_LBUTTONDBLCLK:
    case vfw::WM_RBUTTONDOWN:
    case vfw::WM_RBUTTONUP:
    case vfw::WM_MBUTTONDOWN:
    case vfw::WM_MBUTTONUP:
        // Only when the parent is a video view; otherwise the message goes on to the previous
        // procedure. Returning 1 keeps a forwarded mouse message from the previous procedure.
        if (auto* view = qobject_cast<TVideoViewForm*>(vfw::GetParent(Hwnd))) {
            const auto bits = static_cast<std::uintptr_t>(LParam);
            vfw::POINT p;
            // x is the low 16 bits and y the next 16; the point is then moved from the capture
            // window into the view through screen coordinates, so 10,5 in a window placed at
            // 160,120 becomes 170,125.
            p.x = static_cast<vfw::LONG>(bits & 0xFFFF);
            p.y = static_cast<vfw::LONG>((bits >> 16) & 0xFFFF);
            p = vfw::ScreenToClient(view, vfw::ClientToScreen(Hwnd, p));
            view->MouseMessage(Msg, WParam, p.x, p.y);
            return 1;
        }
        break;
    default:
        break;
    }
    // Without a previous procedure the message is answered with 0.
    if (previous == nullptr)
        return 0;
    return vfw::CallWindowProcA(previous, Hwnd, Msg, WParam, LParam);
}

void TVideoViewForm::MouseMessage(vfw::UINT Msg, vfw::WPARAM WParam, int X, int Y)
{
    // Moves and releases reach this function from CapWndProc but return here, so OnMouseDown only
    // ever hears of presses.
    Qt::MouseButton button = Qt::NoButton;
    switch (Msg) {
    case vfw::WM_LBUTTONDOWN:
    case vfw::WM_LBUTTONDBLCLK:  // the second press of a left double click is a press of the view too
        button = Qt::LeftButton;
        break;
    case vfw::WM_RBUTTONDOWN:
        button = Qt::RightButton;
        break;
    case vfw::WM_MBUTTONDOWN:
        button = Qt::MiddleButton;
        break;
    default:
        return;
    }
    Qt::KeyboardModifiers shift;
    if (WParam & vfw::MK_SHIFT)
        shift |= Qt::ShiftModifier;
    if (WParam & vfw::MK_CONTROL)
        shift |= Qt::ControlModifier;
    // The message carries no Alt bit, so Alt is read from the keyboard state as it is now.
    if (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier)
        shift |= Qt::AltModifier;
    if (OnMouseDown)
        OnMouseDown(this, button, shift, X, Y);
}

// ---- driver dialogs ----

bool TVideoViewForm::ShowSourceDialog() { return ShowDriverDialog(vfw::WM_CAP_DLG_VIDEOSOURCE, true); }
bool TVideoViewForm::ShowFormatDialog() { return ShowDriverDialog(vfw::WM_CAP_DLG_VIDEOFORMAT, true); }
bool TVideoViewForm::ShowDisplayDialog() { return ShowDriverDialog(vfw::WM_CAP_DLG_VIDEODISPLAY, true); }
bool TVideoViewForm::ShowCompressionDialog() { return ShowDriverDialog(vfw::WM_CAP_DLG_VIDEOCOMPRESSION, false); }

// Refresh: the dialog may change the picture, so the status, layout and view follow a success.
bool TVideoViewForm::ShowDriverDialog(vfw::UINT Msg, bool Refresh)
{
    // Refused at once, with no message and no status notification, as the dialog test checks.
    if (DriverIndex == -1)
        return false;
    const bool wasConnected = Connected();
    // A failed Connect has already shown its message.
    if (!wasConnected && !Connect())
        return false;
    const bool ok = vfw::SendMessageA(CapWnd, Msg, 0, 0) != 0;
    // The snapshot can only be taken while connected, so it comes before the temporary connection
    // ends; LayoutCapWindow below does nothing unless the view was connected beforehand.
    if (ok && Refresh)
        UpdateStatus(true);
    if (!wasConnected)
        Disconnect();
    if (ok && Refresh) {
        LayoutCapWindow();
        update();
    }
    return ok;
}

// ---- window events ----

void TVideoViewForm::closeEvent(QCloseEvent* event)
{
    // Closing only hides the view; its owner frees it at the end of the run.
    event->accept();
}

void TVideoViewForm::hideEvent(QHideEvent* event)
{
    // The base handler runs first; OnHide then gets the view itself as sender, once per hide.
    QWidget::hideEvent(event);
    if (OnHide)
        OnHide(this);
}

void TVideoViewForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the capture window placed for the new client size while connected.
    SizeChanged();
}

void TVideoViewForm::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Only the exposed part is painted; any part the capture window does not cover stays black.
    painter.fillRect(event->rect(), Qt::black);
}

void TVideoViewForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The frame is known only once the window is shown: make the outer size the view's size.
    if (OuterSizeFixed)
        return;
    const QSize frame = frameGeometry().size() - size();
    // Without any decoration yet the flag stays unset, so the next show tries again.
    if (frame.width() <= 0 && frame.height() <= 0)
        return;
    OuterSizeFixed = true;
    // With a frame of 8x27 the client area becomes 640x480, so the outer size is 648x507.
    resize(OuterWidth - frame.width(), OuterHeight - frame.height());
    if (QScreen* s = screen()) {
        // Centres the outer rectangle, not the client area, on the screen's available area.
        QRect outer(QPoint(0, 0), QSize(OuterWidth, OuterHeight));
        outer.moveCenter(s->availableGeometry().center());
        move(outer.topLeft());
    }
}

void TVideoViewForm::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    // Presses on the view outside the capture window already come in view coordinates and are
    // passed on directly.
    if (OnMouseDown) {
        const QPoint p = event->position().toPoint();
        OnMouseDown(this, event->button(), event->modifiers(), p.x(), p.y());
    }
}
