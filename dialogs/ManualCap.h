// The manual capture dialog: while it is open, each click on its button captures one frame of
// the live picture into the capture file, and the dialog counts the frames it captured.
#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QToolButton;

class TCapSignFrameDlg : public QDialog {
    Q_OBJECT
public:
    // Opens single-frame capture on the video view.
    explicit TCapSignFrameDlg(QWidget* Owner = nullptr);
    // Closes single-frame capture if no close has done so yet.
    ~TCapSignFrameDlg() override;

    void CapButtonClick(QObject* Sender = nullptr);
    void ShowFrameCount();

    // Frames captured since the dialog opened.
    std::int32_t FrameCount = 0;
    // Whether opening single-frame capture succeeded when the dialog was created.
    bool SingleFrameOpened = false;

    // Components.
    QLabel* FramesBOX;
    QToolButton* CapButton;

    // Every way the dialog ends (close box, Alt+F4, reject, accept) passes here.
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // The dialog has no buttons: Esc closes nothing.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void FormClose();

    // Single-frame capture is closed once per opening of the dialog.
    bool SingleFrameClosed = false;
};
