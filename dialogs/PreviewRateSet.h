// The preview rate dialog: the frames per second at which the video view shows the live picture
// in preview mode.
#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QPushButton;
class QSpinBox;

class TPreviewRateDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPreviewRateDlg(QWidget* Owner = nullptr);

    // The rate to show, in frames per second; brought into 1..30.
    void SetRate(std::uint16_t Rate);
    // The chosen rate, in frames per second (1..30).
    std::uint16_t Rate() const;

    // Components.
    QLabel* Label1;
    QSpinBox* RateSpinBox;
    QLabel* Label2;
    QPushButton* okButton;
    QPushButton* CancelButton;

protected:
    // Neither button is the default or cancel button: Enter presses only a focused button,
    // Esc presses neither.
    void keyPressEvent(QKeyEvent* event) override;
};
