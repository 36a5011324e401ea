// The main window "VIDEO CAPTURE": driver choice, menus, recording buttons, the right-button
// menu over the live picture. It creates the video view and the capture status window at start
// and keeps both until it closes.
#pragma once

#include "detect/ChangeDetect.h"
#include "platform/shell/shell.h"
#include "view/VideoView.h"

#include <QAction>
#include <QColor>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QApplication;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;

// A menu item that carries its own click handler, so that a copy of it runs the same command.
// Items here do not check themselves: a checkable item's handler sets its mark.
class TMenuItem : public QAction {
    Q_OBJECT
public:
    TMenuItem(const QString& Caption, QObject* Parent);
    TNotifyEvent OnClick;
};

// Copies the items under Source into Dest, first to last and with their sub-items: caption,
// click handler and the item's own enabled state, nothing else.
void CloneMenuItems(QMenu* Dest, QMenu* Source);

// The capture parameters as the driver holds them, for the confirmation before a recording.
QString CapParmsReportText(const vfw::CAPTUREPARMS& Parms);
// Frames per second for a frame period in microseconds, rounded half to even; 0 for no period.
std::uint32_t CaptureRateFromPeriod(std::uint32_t MicroSecPerFrame);
// The driver capabilities report: one "name=TRUE/FALSE" line per flag, read in line order.
struct DriverCapsFlags {
    std::int32_t DriverIndex = -1;
    bool HasOverlay = false;
    bool HasDlgVideoSource = false;
    bool HasDlgVideoFormat = false;
    bool HasDlgVideoDisplay = false;
    bool CaptureInitialized = false;
    bool DriverSuppliesPalettes = false;
};
QString DriverCapsReportText(const DriverCapsFlags& Caps);

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // ---- start-up, companion windows, closing ----
    void FormCreate(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void FormClose(QObject* Sender);
    void LiveWinMenuClick(QObject* Sender);
    void StatusWinMenuClick(QObject* Sender);
    void SetLiveWinVisible(bool Value);
    void SetStatusWinVisible(bool Value);
    void VideoViewHide(QObject* Sender);
    void VideoStatusHide(QObject* Sender);
    void SetControlsEnabled(bool Value);

    // ---- driver choice and display mode ----
    void DriverIndexComboBoxChange(QObject* Sender);
    int DriverIndexComboBoxItemIndex() const;
    void PreviewModeClick(QObject* Sender);
    void OverlayModeClick(QObject* Sender);
    bool ChangeDisplayMode(bool Overlay);

    // ---- right-button menu over the live picture ----
    void VideoViewMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    // Empties PopupMenu1 and fills it again with a copy of the "設定" menu.
    void BuildPopupMenu();

    // ---- capture notifications ----
    void VideoViewCapStatus(QObject* Sender, std::int32_t ID, const QString& Text);
    void VideoViewCapError(QObject* Sender, std::int32_t ID, const QString& Text);
    void VideoViewCapFrame(QObject* Sender, vfw::VIDEOHDR* VideoHdr);

    // ---- recording ----
    void SetRECStatus(QObject* Sender);
    void BeginRecording();
    void EndRecording();
    bool ExecCapParmsDlg();
    void CapParmsReport(QString& Text);
    void capParmsMenuClick(QObject* Sender);
    void AVITempMenuClick(QObject* Sender);
    void SaveAVIButtonClick(QObject* Sender);
    bool SelectSaveAVIName();
    void ManualCapBtnClick(QObject* Sender);

    // ---- driver information and driver dialogs ----
    void DriverNameMenuItemClick(QObject* Sender);
    void DriverCapsMenuItemClick(QObject* Sender);
    void PreviewRateMenuClick(QObject* Sender);
    void ScaleCheckBoxClick(QObject* Sender);
    void PropCheckBoxClick(QObject* Sender);
    void CompressionMenuClick(QObject* Sender);
    void DisplayMenuClick(QObject* Sender);
    void FormatMenuClick(QObject* Sender);
    void VideoSourceMenuClick(QObject* Sender);
    void AudioForamtMenuClick(QObject* Sender);

    // ---- still frames ----
    void CopyMenuClick(QObject* Sender);
    void SaveDIBMenuClick(QObject* Sender);

    // ---- ending on a signal, recordings left by ended runs ----
    // SIGTERM, SIGINT or SIGHUP: the program ends as its close box would end it, except that a
    // recording running then is finished first and a recording not yet saved is kept for the
    // next start. Modal dialogs are answered as their close box would; the end itself comes once
    // every handler has returned to the application's event loop.
    void CloseOnSignal(int Signal);
    bool ClosingOnSignal() const { return FClosingOnSignal; }
    // After the event loop has ended on a signal: decides what happens to the capture file and
    // frees the companions.
    void FinishSignalClose();
    // At start-up: offers each recording left by a run that ended abnormally, with its length,
    // to save under a name of the user's choice or to delete.
    void RecoverCapFiles();

    // ---- change detector ----
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);

    // ---- components ----
    QLabel* DriverIndexLabel;
    QComboBox* DriverIndexComboBox;
    QCheckBox* ScaleCheckBox;
    QCheckBox* PropCheckBox;
    QGroupBox* RECGroupBox;
    QToolButton* StartREC;
    QToolButton* StopREC;
    QToolButton* ManualCapBtn;
    QToolButton* SaveAVIButton;
    QButtonGroup* RECButtonGroup;
    QMenu* PopupMenu1;
    shell::FileDialogOptions SavePictureDialog1;
    shell::FileDialogOptions SaveAVIDialog;

    QMenu* ParmsMenuItem;
    TMenuItem* DriverNameMenuItem;
    TMenuItem* DriverCapsMenuItem;
    QMenu* EditMenu;
    TMenuItem* CopyMenu;
    TMenuItem* SaveDIBMenu;
    QMenu* SetupMenuItem;
    QMenu* DisplayModeMenu;
    TMenuItem* PreviewMode;
    TMenuItem* OverlayMode;
    TMenuItem* PreviewRateMenu;
    TMenuItem* CompressionMenu;
    TMenuItem* DisplayMenu;
    TMenuItem* VideoSourceMenu;
    TMenuItem* FormatMenu;
    TMenuItem* AudioForamtMenu;
    TMenuItem* capParmsMenu;
    TMenuItem* AVITempMenu;
    QMenu* ViewMenuItem;
    TMenuItem* LiveWinMenu;
    TMenuItem* StatusWinMenu;

    // Change detector: load the reference, compare with the live picture, the results.
    QPushButton* Button1;
    QPushButton* Button2;
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    shell::FileDialogOptions OpenPictureDialog1;
    // The picture Image1 shows (null until a reference loads); Image1 keeps its own copy.
    QImage Image1Picture;
    // The last reference picture loaded; replaced on every confirmed load.
    std::unique_ptr<QImage> ReferenceBitmap;
    // The reference and live tables and their comparison.
    TChangeDetector Detector;

    // A recording was started here and its end has not been handled yet.
    bool FRecording = false;
    // Set while the frame handler runs, so a frame arriving inside it is skipped.
    bool FFrameBusy = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void CreateControls();
    void CreateMenus();
    void CreateDetectorControls(QWidget* Client);
    void ConnectHandlers();
    void LetMenuShortcutsWin();
    bool ReadLiveFrame(QString& Error);
    void ReleaseCompanions();
    void HandleCapMessage(std::int32_t ID, const QString& Reason);
    void EndIfCaptureStopped();
    // Caption colours of the start and stop buttons.
    void SetRECColours(const QColor& Start, const QColor& Stop);

    void ContinueSignalClose();
    void OfferRecoveredRecording(shell::AbandonedRun& Run, std::uint32_t Frames, std::uint32_t MicroSecPerFrame);

    // Set while StartCapture runs: its notifications do not end the recording state.
    bool FStartingCapture = false;
    // A signal has asked the program to end; FSignalCloseTimer drives the end from then on.
    bool FClosingOnSignal = false;
    QTimer* FSignalCloseTimer = nullptr;
    std::chrono::steady_clock::time_point FSignalAt;
    // Set when the user has typed into the driver box since the last pick from its list: the
    // box then has no selected entry.
    bool FDriverTextEdited = false;
};

// The main window of the run.
extern TForm1* Form1;

// The program's run: creates the main window, ends it on SIGTERM, SIGINT and SIGHUP as described
// at TForm1::CloseOnSignal, offers recordings of ended runs once the window shows, and runs the
// event loop until the main window closes. `Started` (may be empty) runs once the loop runs.
int RunWorkbench(QApplication& App, const std::function<void()>& Started = {});
