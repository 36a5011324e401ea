// The capture status window: a small tool window that shows the video view's last status
// snapshot at a glance and the newest status and error messages of the capture driver.
#pragma once

#include "view/VideoView.h"

#include <QString>
#include <QWidget>
#include <cstdint>

class QComboBox;
class QLabel;

// What the window shows, as the view's status getters report it.
struct CapStatusValues {
    std::uint16_t ImageWidth = 0;
    std::uint16_t ImageHeight = 0;
    bool Preview = false;
    bool Overlay = false;
    vfw::POINT ScrollPos;
    bool Scale = false;
    bool AudioHardware = false;
    bool CapFileExists = false;
    bool CapturingNow = false;
    std::uint32_t CurrentVideoFrame = 0;
    std::uint32_t CurrentVideoFramesDropped = 0;
    std::uint32_t CurrentWaveSamples = 0;
    std::uint32_t CurrentTimeElapsedMS = 0;
    std::uint32_t NumVideoAllocated = 0;
    std::uint32_t NumAudioAllocated = 0;
};

// The texts of the value boxes for one snapshot.
struct CapStatusTexts {
    QString ImageSize;
    QString DisplayMode;
    QString ImgScroll;
    QString FrameNum;
    QString FrameDropNum;
    QString WaveSamples;
    QString CapTime;
    QString VideoMem;
    QString AudioMem;
};

CapStatusTexts CapStatusToTexts(const CapStatusValues& Values);

class TVideoStatusForm : public QWidget {
    Q_OBJECT
public:
    explicit TVideoStatusForm(QWidget* Owner = nullptr);

    // Installed as the view's OnStatusUpdate: Sender must be the video view.
    void ViewStatusUpdate(QObject* Sender);
    // Appends one message line and shows it; only the newest lines are kept. A non-empty Reason
    // (why an error happened: path, system error text) is the line's tooltip.
    void AddStatusLine(const QString& Line, const QString& Reason = QString());
    // Puts one snapshot into the value boxes and lamps.
    void ShowStatus(const CapStatusValues& Values);

    static constexpr int MaxStatusLines = 20;

    TNotifyEvent OnHide;

    // Labels.
    QLabel* ImageSizeLab;
    QLabel* DisplayModeLab;
    QLabel* ImgScrollLab;
    QLabel* FrameNumLab;
    QLabel* FrameDropNumLab;
    QLabel* WaveSamplesLab;
    QLabel* CapTimeLab;
    QLabel* VideoMemLab;
    QLabel* AudioMemLab;
    // Value boxes.
    QLabel* ImageSizeBox;
    QLabel* DisplayModeBox;
    QLabel* ImgScrollBox;
    QLabel* FrameNumBox;
    QLabel* FrameDropNumBox;
    QLabel* WaveSamplesBox;
    QLabel* CapTimeBox;
    QLabel* VideoMemBox;
    QLabel* AudioMemBox;
    // Lamps: enabled means yes.
    QLabel* ImageScaleLab;
    QLabel* AudioHardwareLab;
    QLabel* CapFileExistsLab;
    QLabel* CapingLab;

    QComboBox* StatusListBox;

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* MakeLabel(const QString& Caption, int Left, int Top, int Width);
    QLabel* MakeValueBox(int Left, int Top, int Width);
    QLabel* MakeLamp(const QString& Caption, int Left, int Top, int Width);
};

// The one capture status window of the run.
extern TVideoStatusForm* VideoStatusForm;
