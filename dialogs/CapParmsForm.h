// The capture parameters dialog: the switches of the next recording (start confirmation,
// background capture, audio, time limit, audio/video sync and the MCI source options).
// The controls are the dialog's only state; the video view's values change only on OK.
#pragma once

#include <QDialog>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

class TCapParmsDlg : public QDialog {
    Q_OBJECT
public:
    explicit TCapParmsDlg(QWidget* Owner = nullptr);

    // Fills the controls from the video view.
    void LoadSettings();

    // Handlers.
    void UndoButtonClick(QObject* Sender = nullptr);
    void MCIControlBoxClick(QObject* Sender = nullptr);
    void TimeLimitCheckBoxClick(QObject* Sender = nullptr);
    void OKButtonClick(QObject* Sender = nullptr);

    // Components.
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label5;
    QLabel* Label6;
    QCheckBox* StartPromptCheckBox;
    QCheckBox* BackgroundCheckBox;
    QCheckBox* CapAudioCheckBox;
    QCheckBox* TimeLimitCheckBox;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label7;
    QCheckBox* SyncAVBox;
    QCheckBox* MCIControlBox;
    QFrame* MCIPanel;
    QCheckBox* MCIStepCaptureBox;
    QLabel* MCIStartTimeLabel;
    QLabel* MCIStopTimeLabel;
    QCheckBox* MCISetpCapResBox;
    QLabel* MCIAvgFormsLabel;
    QFrame* Bevel1;
    QPushButton* UndoButton;
    QPushButton* OKButton;
    QPushButton* CancelButton;

private:
    void FormCreate();
    void ApplyMCIEnabling();
};
