// The capture driver's own dialogs: video source (the driver's controls, applied live), video
// format (the modes the driver offers) and compression (what recordings are stored as). They are
// built only from what the driver interface reports, so a camera and the test pattern get the same
// dialogs. The capture window opens them modally for the dialog messages.
#pragma once

#include "platform/capture/drivers/driver.h"
#include "platform/capture/record/mjpeg_encoder.h"

#include <QDialog>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace vfw {

// Video source: one editor per control. Every change goes to the driver at once, so the picture
// follows the editors; Cancel (or closing the dialog) puts back the values it started with.
class DriverSourceDialog final : public QDialog {
    Q_OBJECT
public:
    // Applies one control value; false when the driver refuses it.
    using Setter = std::function<bool(std::uint32_t id, int value)>;

    // Reads the controls as the driver has them now; a change may switch others on or off (an
    // automatic mode and its manual setting) or move their values.
    using Reader = std::function<std::vector<DriverControl>()>;

    DriverSourceDialog(std::vector<DriverControl> controls, Setter setter, QWidget* parent, Reader reader = {});

    // The editors of one control; only those of its kind are set.
    struct Editor {
        DriverControl control;
        QSlider* slider = nullptr;  // Integer, with the spin box beside it
        QSpinBox* spinBox = nullptr;
        QCheckBox* checkBox = nullptr;  // Boolean
        QComboBox* comboBox = nullptr;  // Menu
    };
    const std::vector<Editor>& Editors() const { return editors_; }
    // The editor of the control with this name, or null.
    const Editor* EditorNamed(const std::string& name) const;
    // Whether the driver took every value the editors show.
    bool AllApplied() const;

    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void reject() override;

private:
    void Change(std::size_t index, int value);
    void Refresh();
    void Show(Editor& editor, int value, bool writeOnly);

    std::vector<Editor> editors_;
    std::vector<int> applied_;  // the value each control has in the driver now
    std::vector<bool> changed_;  // set through this dialog, so Cancel puts it back
    Setter setter_;
    Reader reader_;
};

// Video format: pixel format, picture size and frame rate among the driver's modes. Nothing is
// changed until the caller applies Chosen() after OK.
class DriverFormatDialog final : public QDialog {
    Q_OBJECT
public:
    // interval: the frame interval chosen so far, 0 for the driver's own.
    DriverFormatDialog(std::vector<DriverMode> modes, const std::string& pixelFormat, FrameSize size,
                       std::chrono::microseconds interval, QWidget* parent);

    // The mode selected now (its intervals are those the driver offers for it).
    DriverMode ChosenMode() const;
    // The frame interval selected now; 0 for the driver's own.
    std::chrono::microseconds ChosenInterval() const;

    QComboBox* PixelFormatComboBox = nullptr;
    QComboBox* SizeComboBox = nullptr;
    QComboBox* RateComboBox = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    void FillSizes(FrameSize select);
    void FillRates(std::chrono::microseconds select);
    const DriverMode* Selected() const;

    std::vector<DriverMode> modes_;
};

// Compression: uncompressed, or Motion JPEG at a quality of 1..100.
class VideoCompressionDialog final : public QDialog {
    Q_OBJECT
public:
    VideoCompressionDialog(const VideoCompression& current, QWidget* parent);

    VideoCompression Chosen() const;

    QRadioButton* NoneRadioButton = nullptr;
    QRadioButton* MjpegRadioButton = nullptr;
    QSlider* QualitySlider = nullptr;
    QSpinBox* QualitySpinBox = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

// The frame rate a frame interval stands for, as the format dialog shows it ("30", "29.97").
QString RateText(std::chrono::microseconds interval);

}  // namespace vfw
