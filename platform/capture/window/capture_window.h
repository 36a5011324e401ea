// The capture window: a child widget that drives one capture driver and answers the capture
// messages of capture_api.h. Messages arrive through the window procedure on the GUI thread.
// Frames, driver faults and everything the recorder and a save report from their threads reach
// the window only through its GuiHandoff, so callbacks always run on the GUI thread.
#pragma once

#include "platform/capture/drivers/driver.h"
#include "platform/capture/drivers/driver_list.h"
#include "platform/capture/record/mjpeg_encoder.h"
#include "platform/capture/window/capture_api.h"
#include "platform/capture/window/handoff.h"
#include "platform/capture/record/recorder.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vfw {

class X11Video;


class CaptureWindow final : public QWidget {
    Q_OBJECT
public:
    // What the window works with besides its messages; the defaults are the program's own.
    struct Options {
        // The installed drivers; empty: InstalledDrivers().
        std::function<std::vector<DriverEntry>()> drivers;
        // The recorder's writer waits this long before each frame, to stand for a slow disk.
        std::chrono::milliseconds recorderWriteDelay{0};
        // Asked at each save: each step of the save's copy waits this long first, to stand for a
        // slow disk. Empty: no wait.
        std::function<std::chrono::milliseconds()> saveCopyDelay;
    };

    explicit CaptureWindow(QWidget* parent);
    CaptureWindow(QWidget* parent, Options options);
    ~CaptureWindow() override;

    // The procedure a new window starts with: runs the capture messages and ignores mouse messages.
    static LRESULT DefaultProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    WNDPROC Procedure() const { return procedure_; }

    std::intptr_t WindowLong(int index) const;
    std::intptr_t SetWindowLong(int index, std::intptr_t value);

    // Ends the window for DestroyWindow: disconnects (joining every thread) and deletes the
    // widget, later if a message or callback of this window is still running.
    void Destroy();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Keeps the widget alive while one of its messages or callbacks runs (see Destroy).
    class BusyScope;

    LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT SendMouse(UINT msg, WPARAM keys, QPoint position);

    // Driver.
    bool Connect(WPARAM index);
    bool Disconnect();
    bool GetCaps(WPARAM size, CAPDRIVERCAPS* caps) const;
    bool GetStatus(WPARAM size, CAPSTATUS* status) const;

    // Records.
    bool GetSequenceSetup(WPARAM size, CAPTUREPARMS* parms) const;
    bool SetSequenceSetup(WPARAM size, const CAPTUREPARMS* parms);
    bool GetAudioFormat(WPARAM size, WAVEFORMATEX* format) const;
    bool SetAudioFormat(WPARAM size, const WAVEFORMATEX* format);
    LRESULT GetVideoFormat(WPARAM size, void* buffer) const;

    // Driver dialogs and the video format (driver_dialogs.cpp). Each dialog is modal; true when
    // the user confirmed it and the change was applied.
    bool ShowSourceDialog();
    bool ShowFormatDialog();
    bool ShowCompressionDialog();
    bool SetVideoFormat(WPARAM size, const BITMAPINFOHEADER* header);
    // Switches the driver to another mode, the stream restarted as it was; refused while recording.
    bool ApplyMode(const std::string& pixelFormat, FrameSize size, std::chrono::microseconds interval);

    // Display.
    bool SetPreview(bool on);
    bool SetOverlay(bool on);
    void SetPreviewRate(WPARAM ms);
    bool UpdateStreaming();
    // Restarts the driver at `interval` (0: the driver's default) if it streams or is wanted.
    // A consumer given here joins while the driver is stopped, so it sees only frames of the new
    // run, numbered from its start, and never a late frame of the old one.
    bool RestartStreaming(std::chrono::microseconds interval, FrameSink* consumer = nullptr);
    void StopStreaming();
    // Starts the driver delivering to the router; after a false, ReportStartFailure says why.
    bool StartDriver(std::chrono::microseconds interval);
    // Reports why the driver did not start: its own reason when it gave one.
    void ReportStartFailure();
    void OnFrameArrived(const FrameRef& frame);
    void OnNotice(const Notice& notice);
    // Recording.
    bool Sequence();
    bool SingleFrameOpen();
    bool SingleFrame();
    bool SingleFrameClose();
    RecordingSetup CurrentSetup();
    void OnRecordingEnded();
    void OnPreviewTick();
    // Shows the frame the preparer has ready: at a tick, or when it comes late for one.
    void ShowPrepared(bool tick);
    void Show(const FrameRef& frame);
    // Puts `displayed_` on the screen: on the picture's own window where there is one, else by
    // painting, `now` or at the next paint.
    void ShowDisplayed(bool now);
    void CallFrameCallback(const FrameRef& frame);

    // Files and still frames.
    bool SetCaptureFile(const char* name);
    bool GetCaptureFile(WPARAM size, char* buffer) const;
    bool AllocateCaptureFile(LPARAM bytes);
    bool GrabFrame();
    bool CopyToClipboard();
    bool SaveDib(const char* name);
    bool SaveCaptureFileAs(const char* path);
    // Messages that would change the capture file while a save copies it.
    bool RefusedWhileSaving(UINT msg) const;

    void ReportStatus(int id, const std::string& text);
    void ReportError(int id, const std::string& text);

    WNDPROC procedure_ = &CaptureWindow::DefaultProcedure;
    std::intptr_t windowUserData_ = 0;  // GWL_USERDATA
    LPARAM captureUserData_ = 0;        // WM_CAP_SET_USER_DATA
    CAPSTATUSCALLBACK statusCallback_ = nullptr;
    CAPERRORCALLBACK errorCallback_ = nullptr;
    CAPVIDEOCALLBACK frameCallback_ = nullptr;
    DWORD lastError_ = 0;

    CAPTUREPARMS sequenceSetup_;
    WAVEFORMATEX audioFormat_;
    VideoCompression compression_;  // what the next recording or single-frame capture stores
    std::string captureFile_;
    // Whether the capture file holds a recording, and whether it has been saved and nothing was
    // written into it since (a manual capture that cannot continue it may then start a new one in
    // its place).
    CaptureFileState fileState_;
    bool saving_ = false;  // a save is copying the capture file

    bool preview_ = false;
    bool overlay_ = false;
    bool scale_ = false;
    QTimer previewTimer_;
    FrameRef displayed_;  // the frame shown now
    std::unique_ptr<X11Video> video_;  // the picture's own window on an X11 display
    bool videoTried_ = false;
    FrameRef grabbed_;    // the frame buffer of grab, copy and save

    int busy_ = 0;
    bool destroyPending_ = false;
    const Options options_;

    // Declared in this order so that the driver (and with it its thread) goes first.
    PreviewPreparer preparer_;
    GuiHandoff handoff_;
    FrameRouter router_;
    int driverIndex_ = -1;
    std::unique_ptr<CaptureDriver> driver_;
    std::chrono::microseconds streamInterval_{0};  // 0: the driver's default
    std::chrono::microseconds modeInterval_{0};    // chosen with the video format; 0: the driver's default
    std::unique_ptr<Recorder> recorder_;
};

// capCreateCaptureWindowA with options other than the program's own.
HWND CreateCaptureWindow(const char* name, DWORD style, int x, int y, int width, int height, QWidget* parent,
                         CaptureWindow::Options options);

}  // namespace vfw
