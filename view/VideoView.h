// The video view: the window that owns the capture window, holds every capture setting of the
// run and is the only way into the capture driver.
#pragma once

#include "platform/shell/run_record.h"
#include "platform/wave/wave.h"
#include "view/vfw.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class TVideoViewForm;

// Event types of the view's notifications.
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TCapMessageEvent = std::function<void(QObject* Sender, std::int32_t ID, const QString& Text)>;
using TCapFrameEvent = std::function<void(QObject* Sender, vfw::VIDEOHDR* VideoHdr)>;
using TMouseEvent = std::function<void(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;

// Free routines of the view's unit.
void ListCaptureDrivers(QStringList& Items);
QString BoolToText(bool Value);
QString TimeToText(std::uint32_t Ms);
int MCIDeviceCount(std::uint16_t DeviceType);

// Pure parts of the view, callable without a window.
// The catalogue text of a status or error identifier, its counters taken from Status.
QString CapMessageTextFor(std::int32_t Code, const vfw::CAPSTATUS& Status);
// Where the capture window goes in a client area of CW x CH for a picture of IW x IH.
struct CapWindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
CapWindowRect CapWindowPlacement(int CW, int CH, int IW, int IH, bool Scale, bool Proportional);

constexpr std::uint16_t MCI_DEVTYPE_VCR = 513;
constexpr std::uint16_t MCI_DEVTYPE_VIDEODISC = 514;

class TVideoViewForm : public QWidget {
    Q_OBJECT
public:
    explicit TVideoViewForm(QWidget* Owner = nullptr);
    ~TVideoViewForm() override;

    // ---- window and driver (video view window) ----
    bool Connected() const { return CapWnd != nullptr; }
    void SetConnected(bool Value);
    bool Connect();
    void Disconnect();
    void SetDriverIndex(std::int32_t Index);
    std::int32_t DriverIndex = -1;
    QString DriverDescription;

    bool LoadDriverCaps();
    bool HasOverlay();
    bool HasDlgVideoSource();
    bool HasDlgVideoFormat();
    bool HasDlgVideoDisplay();
    bool CaptureInitialized();
    bool DriverSuppliesPalettes();
    void FreeDriverInfo();

    bool UpdateStatus(bool Notify);
    bool NotifyStatus() { return UpdateStatus(true); }

    // Status getters: the last snapshot, 0 or false when there is none.
    std::uint16_t ImageWidth() const;
    std::uint16_t ImageHeight() const;
    bool StatusScale() const;
    vfw::POINT ScrollPos() const;
    bool AudioHardware() const;
    bool CapFileExists() const;
    std::uint32_t CurrentVideoFrame() const;
    std::uint32_t CurrentVideoFramesDropped() const;
    std::uint32_t CurrentWaveSamples() const;
    std::uint32_t CurrentTimeElapsedMS() const;
    bool CapturingNow() const;
    std::uint32_t ReturnCode() const;
    std::uint32_t NumVideoAllocated() const;
    std::uint32_t NumAudioAllocated() const;

    bool Preview() const;
    void SetPreview(bool Value);
    bool Overlay() const;
    void SetOverlay(bool Value);
    void SetScale(bool Value);
    void SetProportional(bool Value);
    void SetPreviewRate(std::uint16_t Rate);
    std::uint16_t PreviewRate = 30;
    bool Scale = false;
    bool Proportional = false;
    void LayoutCapWindow();

    bool ShowSourceDialog();
    bool ShowFormatDialog();
    bool ShowDisplayDialog();
    bool ShowCompressionDialog();

    // ---- capture callbacks and message catalogue ----
    void SetOnCapStatus(TCapMessageEvent Handler);
    void SetOnCapError(TCapMessageEvent Handler);
    void SetOnCapFrame(TCapFrameEvent Handler);
    QString CapMessageText(std::int32_t Code) const;

    // ---- capture settings ----
    void SetDefaultCaptureParms();
    void SetCaptureRate(std::uint16_t Rate);
    std::uint16_t CaptureRate();
    void SetMakeUserHitOKToCapture(bool Value);
    bool MakeUserHitOKToCapture() const;
    void SetPercentDropForError(std::uint32_t Value);
    void SetBackgroundCapture(bool Value);
    bool BackgroundCapture() const;
    void SetNumVideoRequested(std::uint32_t Value);
    void SetCaptureAudio(bool Value);
    bool CaptureAudio();
    void SetTimeLimit(std::uint32_t Seconds);
    std::uint32_t TimeLimit() const;
    bool SyncAV() const;
    void SetSyncAV(bool Value);
    void SetMCIControl(bool Value);
    bool MCIControl();
    void SetStepMCIDevice(bool Value);
    bool StepMCIDevice();
    void SetStepCaptureAt2x(bool Value);
    bool StepCaptureAt2x();
    void ComputeIndexSize();
    bool GetSequenceSetup(vfw::CAPTUREPARMS& Parms);
    bool SetSequenceSetup(const vfw::CAPTUREPARMS& Parms);
    void ApplyCaptureParms();

    void SetDefaultAudioFormat();
    void GetAudioFormat(vfw::WAVEFORMATEX& Fmt) const;
    void SetAudioFormat(const vfw::WAVEFORMATEX& Fmt);
    void ApplyAudioFormat();

    void LoadVideoFormat();
    const vfw::BITMAPINFO* VideoFormatInfo() const;  // null when not read
    std::uint32_t VideoFormatSize() const { return VideoFormatBytes; }

    void MakeTempCapFileName();
    void SetCapFileName(const QString& Name);
    void SetCapFileSize(std::uint16_t MB);
    void AllocateCapFile();
    QString CapFileName;
    std::uint16_t CapFileSizeMB = 5;
    bool CapFileAllocated = false;
    QString SaveAsFileName;
    // The recording in the capture file has been saved since it was last written to.
    bool CapFileSaved = false;
    // Leaves the capture file on disk when the view goes, with the record that lets the next
    // start offer it: for a recording the user has not saved when the program ends without the
    // user closing it.
    void KeepCapFileForRecovery();

    // The view's copies of the platform records (read by tests and the reports).
    vfw::CAPTUREPARMS CaptureParms;
    vfw::WAVEFORMATEX AudioFormat;

    // ---- capture operations ----
    bool StartCapture();
    bool StopCapture();
    bool SingleFrameOpen();
    bool SingleFrame();
    bool SingleFrameClose();
    bool SaveCapFileAs();
    bool GrabFrame();
    bool CopyToClipboard();
    bool SaveDIB();
    void SetDIBFileName(const QString& Name);
    QString DIBFileName = QStringLiteral("Capture.BMP");

    // ---- wave-in device report ----
    QString WaveInCapsText(const wave::WAVEINCAPS& Caps) const;

    // ---- events ----
    TNotifyEvent OnStatusUpdate;
    TNotifyEvent OnHide;
    TMouseEvent OnMouseDown;
    TCapMessageEvent OnCapStatus;
    TCapMessageEvent OnCapError;
    TCapFrameEvent OnCapFrame;

    // The capture window; null when not connected.
    vfw::HWND CapWnd = nullptr;
    // Makes the capture window Connect attaches to. A test puts one here that answers null, as a
    // machine out of window resources would.
    using TCapWindowMaker = std::function<vfw::HWND(const char* Name, vfw::DWORD Style, int X, int Y, int Width,
                                                    int Height, QWidget* Parent, int ID)>;
    TCapWindowMaker CreateCapWindow = &vfw::capCreateCaptureWindowA;

    // Mouse messages forwarded from the capture window, in the view's client coordinates.
    void MouseMessage(vfw::UINT Msg, vfw::WPARAM WParam, int X, int Y);

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void SizeChanged();
    bool ShowDriverDialog(vfw::UINT Msg, bool Refresh);

    static vfw::LRESULT CapWndProc(vfw::HWND Hwnd, vfw::UINT Msg, vfw::WPARAM WParam, vfw::LPARAM LParam);
    static vfw::LRESULT StatusProc(vfw::HWND Hwnd, int ID, const char* Text);
    static vfw::LRESULT ErrorProc(vfw::HWND Hwnd, int ID, const char* Text);
    static vfw::LRESULT FrameProc(vfw::HWND Hwnd, vfw::VIDEOHDR* VideoHdr);

    std::unique_ptr<vfw::CAPDRIVERCAPS> DriverCaps;
    std::unique_ptr<vfw::CAPSTATUS> CapStatus;
    std::unique_ptr<std::uint8_t[]> VideoFormat;
    std::uint32_t VideoFormatBytes = 0;
    bool WndProcReplaced = false;
    bool OuterSizeFixed = false;

    // Called whenever CapFileName changes: the run's record names the new capture file.
    void CapFileNameChanged();
    // Tells later starts which capture file belongs to this live run.
    shell::RunRecord CapFileRecord;
    // The empty temporary file MakeTempCapFileName made, which the run removes at its end when it
    // is still the capture file.
    QString TempCapFileMade;
    bool KeepCapFile = false;
};

// The one video view of the run.
extern TVideoViewForm* VideoViewForm;
