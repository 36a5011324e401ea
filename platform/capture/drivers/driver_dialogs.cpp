/*
 * Builds the three driver dialogs and the capture-window handlers that open them modally and act
 * on the result. The source dialog sends every edit straight to the driver through a setter
 * callback and then re-reads all controls through a reader callback. It keeps `applied_` and
 * `changed_` in step with `editors_` by index, so `AllApplied` and `reject` can compare what is
 * shown or started with against what the driver holds. The format dialog chains pixel format, size
 * and rate combo boxes and only reports a choice; the window applies it through `ApplyMode`, which
 * stops and restarts streaming. `SetVideoFormat` maps a bitmap header to one of the driver's
 * modes.
 */
#include "platform/capture/drivers/driver_dialogs.h"

#include "platform/capture/window/capture_window.h"
#include "platform/capture/record/recorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace vfw {

namespace {

// Both buttons are returned through the reference parameters, so a dialog can keep them as public
// members while the box goes into its layout.
QDialogButtonBox* OkCancel(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel)
{
    auto* box = new QDialogButtonBox(dialog);
    ok = box->addButton(QCoreApplication::translate("vfw::DriverDialogs", "確定"), QDialogButtonBox::AcceptRole);
    cancel = box->addButton(QCoreApplication::translate("vfw::DriverDialogs", "取消"), QDialogButtonBox::RejectRole);
    // As the default button, OK is what Enter triggers.
    ok->setDefault(true);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// For example, width 640 and height 480 give "640 x 480".
QString SizeText(FrameSize size)
{
    return QStringLiteral("%1 x %2").arg(size.width).arg(size.height);
}

// An inactive control (its automatic mode is on) shows its value but cannot be edited.
void SetEnabled(const DriverSourceDialog::Editor& editor, bool enabled)
{
    // Each editor has only the widgets of its kind, so the null ones are skipped.
    for (QWidget* widget : {static_cast<QWidget*>(editor.slider), static_cast<QWidget*>(editor.spinBox),
                            static_cast<QWidget*>(editor.checkBox), static_cast<QWidget*>(editor.comboBox)})
        if (widget)
            widget->setEnabled(enabled);
}

}  // namespace

// ---- capture window: the dialog messages ----

bool CaptureWindow::ShowSourceDialog()
{
    // False means no dialog was shown: no driver, the driver has no source dialog, or it reports
    // no controls.
    if (!driver_ || !driver_->Capabilities().dlgVideoSource)
        return false;
    std::vector<DriverControl> controls = driver_->Controls();
    if (controls.empty())
        return false;
    // The setter goes through the window, so a driver that went away meanwhile is never touched.
    DriverSourceDialog dialog(
        std::move(controls),
        [this, driver = driver_.get()](std::uint32_t id, int value) {
            // The raw pointer captured here identifies the driver the dialog was built for; if
            // another driver has taken its place, the setter returns false and the edit counts as
            // not applied.
            return driver_.get() == driver && driver_->SetControl(id, value);
        },
        this,
        [this, driver = driver_.get()] {
            // An empty list leaves Refresh finding no control, so every editor is disabled.
            return driver_.get() == driver ? driver_->Controls() : std::vector<DriverControl>();
        });
    const CaptureDriver* driver = driver_.get();
    // Cancel is the user's choice, not a failure: the dialog ran and put its values back.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // False when the driver changed during the dialog, or when OK was pressed while some value
    // shown was refused by the driver.
    return driver_ && driver_.get() == driver && (!accepted || dialog.AllApplied());
}

bool CaptureWindow::ShowFormatDialog()
{
    // Modes cannot change during a capture, so the dialog is not even offered then.
    if (!driver_ || !driver_->Capabilities().dlgVideoFormat || recorder_->Capturing())
        return false;
    const FrameFormat format = driver_->Format();
    DriverFormatDialog dialog(driver_->Modes(), driver_->PixelFormat(), {format.width, format.height}, modeInterval_,
                              this);
    const CaptureDriver* driver = driver_.get();
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The dialog's choices belong to the driver it was built for, so they are dropped if that
    // driver is gone.
    if (!driver_ || driver_.get() != driver)
        return false;
    if (!accepted)
        return true;  // cancelled: nothing to change, and nothing went wrong
    const DriverMode mode = dialog.ChosenMode();
    return ApplyMode(mode.pixelFormat, mode.size, dialog.ChosenInterval());
}

bool CaptureWindow::ShowCompressionDialog()
{
    // The dialog only edits a copy; `compression_` is replaced on OK and never touched on Cancel.
    VideoCompressionDialog dialog(compression_, this);
    if (dialog.exec() != QDialog::Accepted)
        return true;  // cancelled: the choice stays as it was
    // A recording or single-frame capture that is open keeps what it started with.
    compression_ = dialog.Chosen();
    return true;
}

bool CaptureWindow::SetVideoFormat(WPARAM size, const BITMAPINFOHEADER* header)
{
    // Both the message's size and the header's own `biSize` must cover a full header before any
    // other field is read.
    if (!driver_ || header == nullptr || size < sizeof(BITMAPINFOHEADER) || header->biSize < sizeof(BITMAPINFOHEADER))
        return false;
    // Frames always reach the window as bottom-up 24-bit DIBs; only the size can change.
    if (header->biBitCount != 24 || header->biCompression != BI_RGB || header->biPlanes != 1 ||
        header->biWidth <= 0 || header->biHeight <= 0)
        return false;
    // The casts are safe to rely on because both dimensions were checked positive above.
    const FrameSize wanted{static_cast<int>(header->biWidth), static_cast<int>(header->biHeight)};
    const std::vector<DriverMode> modes = driver_->Modes();
    // Keep the pixel format the driver uses now when it offers the size in it.
    const std::string current = driver_->PixelFormat();
    // Two passes: first the wanted size in the current pixel format, then the wanted size in any
    // format, taking the first the driver lists.
    auto match = std::find_if(modes.begin(), modes.end(),
                              [&](const DriverMode& m) { return m.size == wanted && m.pixelFormat == current; });
    if (match == modes.end())
        match = std::find_if(modes.begin(), modes.end(), [&](const DriverMode& m) { return m.size == wanted; });
    if (match == modes.end())
        return false;
    // The interval chosen so far is kept if the mode lists no intervals or lists this one. For
    // example, with 33333 µs chosen, a mode offering {33333, 66666} keeps it, while one offering
    // only {40000} falls back to 0, the driver's own.
    const bool keepInterval = match->intervals.empty() ||
                              std::find(match->intervals.begin(), match->intervals.end(), modeInterval_) !=
                                  match->intervals.end();
    return ApplyMode(match->pixelFormat, wanted, keepInterval ? modeInterval_ : std::chrono::microseconds(0));
}

// Returns true when the mode is already in use or the driver accepted it. Returns false when
// capturing, when the driver refused the mode, or when a stream that was running could not be
// restarted.
bool CaptureWindow::ApplyMode(const std::string& pixelFormat, FrameSize size, std::chrono::microseconds interval)
{
    if (!driver_ || recorder_->Capturing())
        return false;
    const FrameFormat format = driver_->Format();
    // Nothing to do, so streaming is not interrupted.
    if (pixelFormat == driver_->PixelFormat() && size == FrameSize{format.width, format.height} &&
        interval == modeInterval_)
        return true;
    // Drivers change modes only while stopped; the stream comes back as it was.
    const bool streaming = driver_->Streaming();
    // Streaming is stopped unconditionally; the flag read just before decides whether it is
    // restarted.
    StopStreaming();
    const bool changed = driver_->SetMode(pixelFormat, size);
    // The interval is recorded only together with a mode the driver accepted, so a refused mode
    // leaves the old interval in place.
    if (changed)
        modeInterval_ = interval;
    // The restart is attempted even when `SetMode` failed, so the old mode resumes.
    if (streaming && !UpdateStreaming()) {
        ReportStartFailure();
        return false;
    }
    return changed;
}

// ---- video source ----

DriverSourceDialog::DriverSourceDialog(std::vector<DriverControl> controls, Setter setter, QWidget* parent,
                                       Reader reader)
    : QDialog(parent), setter_(std::move(setter)), reader_(std::move(reader))
{
    setWindowTitle(tr("視訊來源"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    editors_.reserve(controls.size());
    for (DriverControl& control : controls) {
        // The index is taken before the push below, so each lambda refers to this control's slot
        // in `editors_`, `applied_` and `changed_`.
        const std::size_t index = editors_.size();
        Editor editor;
        // A camera's own control names have no translation and stay as the device gives them.
        const QString name = QCoreApplication::translate("vfw::DriverControl", control.name.c_str());
        switch (control.kind) {
        case DriverControl::Kind::Integer: {
            auto* row = new QHBoxLayout;
            editor.slider = new QSlider(Qt::Horizontal, this);
            editor.slider->setRange(control.minimum, control.maximum);
            editor.slider->setSingleStep(std::max(1, control.step));
            editor.slider->setValue(control.value);
            editor.slider->setMinimumWidth(200);
            editor.spinBox = new QSpinBox(this);
            editor.spinBox->setRange(control.minimum, control.maximum);
            editor.spinBox->setSingleStep(std::max(1, control.step));
            editor.spinBox->setValue(control.value);
            row->addWidget(editor.slider, 1);
            row->addWidget(editor.spinBox);
            form->addRow(name + QStringLiteral(":"), row);
            // The initial values were set above before these connections, so building the editors
            // sends nothing to the driver.
            connect(editor.slider, &QSlider::valueChanged, this, [this, index](int v) { Change(index, v); });
            connect(editor.spinBox, &QSpinBox::valueChanged, this, [this, index](int v) { Change(index, v); });
            break;
        }
        case DriverControl::Kind::Boolean:
            editor.checkBox = new QCheckBox(name, this);
            editor.checkBox->setChecked(control.value != 0);
            form->addRow(editor.checkBox);
            connect(editor.checkBox, &QCheckBox::toggled, this, [this, index](bool on) { Change(index, on ? 1 : 0); });
            break;
        case DriverControl::Kind::Menu:
            editor.comboBox = new QComboBox(this);
            for (const std::string& item : control.menuItems)
                editor.comboBox->addItem(QCoreApplication::translate("vfw::DriverControl", item.c_str()));
            editor.comboBox->setCurrentIndex(control.value);
            form->addRow(name + QStringLiteral(":"), editor.comboBox);
            connect(editor.comboBox, &QComboBox::currentIndexChanged, this, [this, index](int v) { Change(index, v); });
            break;
        }
        // These vectors grow in step with `editors_`, and all three are indexed alike.
        applied_.push_back(control.value);
        changed_.push_back(false);
        // Show blocks every signal, so blanking a write-only control here does not reach Change.
        Show(editor, control.value, control.writeOnly);
        SetEnabled(editor, control.active);
        editor.control = std::move(control);
        editors_.push_back(editor);
    }
    layout->addWidget(OkCancel(this, OKButton, CancelButton));
}

// With duplicate names, the first control in driver order is returned.
const DriverSourceDialog::Editor* DriverSourceDialog::EditorNamed(const std::string& name) const
{
    for (const Editor& editor : editors_)
        if (editor.control.name == name)
            return &editor;
    return nullptr;
}

// An editor that is not write-only is compared even if never touched, so a value moved by Refresh
// counts as applied because `applied_` was updated with it.
bool DriverSourceDialog::AllApplied() const
{
    for (std::size_t i = 0; i < editors_.size(); ++i) {
        const Editor& e = editors_[i];
        // A write-only control that was never set has nothing to compare, so it cannot make the
        // result false.
        if (e.control.writeOnly && !changed_[i])
            continue;  // shows no value, and none was set
        // Integer controls are read from the spin box, which Change keeps equal to the slider.
        const int shown = e.spinBox    ? e.spinBox->value()
                          : e.checkBox ? (e.checkBox->isChecked() ? 1 : 0)
                                       : e.comboBox->currentIndex();
        if (shown != applied_[i])
            return false;
    }
    return true;
}

// Called from any editor's signal with the control's index. A value the driver refuses leaves
// `applied_` as it was, so the editor then differs from it and `AllApplied` reports false.
void DriverSourceDialog::Change(std::size_t index, int value)
{
    Editor& editor = editors_[index];
    // Keep the slider and its number together without applying the value twice.
    if (editor.slider != nullptr && editor.slider->value() != value) {
        const QSignalBlocker block(editor.slider);
        editor.slider->setValue(value);
    }
    if (editor.spinBox != nullptr && editor.spinBox->value() != value) {
        const QSignalBlocker block(editor.spinBox);
        editor.spinBox->setValue(value);
    }
    // A readable control already holding this value is not sent again; a write-only one is always
    // sent, since its value in the driver is not known.
    if (value == applied_[index] && !editor.control.writeOnly)
        return;
    // For write-only integers, Show lowered the spin box minimum by one to make a blank entry, so
    // a value below the control's minimum means the blank was picked.
    if (editor.control.writeOnly && editor.spinBox && value < editor.control.minimum)
        return;  // the blank that stands for "not known"
    // Only a value the driver accepted is recorded and marked for reject to undo.
    if (setter_(editor.control.id, value)) {
        applied_[index] = value;
        changed_[index] = true;
        // Refresh runs after every accepted change, because it may enable, disable or move other
        // controls.
        Refresh();
    }
}

// Shows a value without applying it again; a write-only control shows none.
void DriverSourceDialog::Show(Editor& editor, int value, bool writeOnly)
{
    // All four blockers are made even for null widgets; a blocker on null does nothing.
    const QSignalBlocker blockSlider(editor.slider);
    const QSignalBlocker blockSpin(editor.spinBox);
    const QSignalBlocker blockCheck(editor.checkBox);
    const QSignalBlocker blockCombo(editor.comboBox);
    if (writeOnly) {
        // The blank entry is added only once, and only when one below the minimum fits in an int.
        // For example, a range of 0..255 becomes -1..255, and -1 shows as a blank.
        if (editor.spinBox && editor.spinBox->specialValueText().isEmpty() && editor.control.minimum > INT_MIN) {
            editor.spinBox->setMinimum(editor.spinBox->minimum() - 1);
            editor.spinBox->setSpecialValueText(QStringLiteral(" "));
            editor.spinBox->setValue(editor.spinBox->minimum());
        }
        // Index -1 leaves the combo box with no item shown.
        if (editor.comboBox)
            editor.comboBox->setCurrentIndex(-1);
        return;
    }
    if (editor.slider)
        editor.slider->setValue(value);
    if (editor.spinBox)
        editor.spinBox->setValue(value);
    if (editor.checkBox)
        editor.checkBox->setChecked(value != 0);
    if (editor.comboBox)
        editor.comboBox->setCurrentIndex(value);
}

// After a change: what the driver says of every control now. Switching an automatic mode off
// makes its manual setting editable at once, and the automatic mode may have moved values.
void DriverSourceDialog::Refresh()
{
    // Without a reader, the enabled state and values stay as they were built.
    if (!reader_)
        return;
    const std::vector<DriverControl> now = reader_();
    for (std::size_t i = 0; i < editors_.size(); ++i) {
        Editor& editor = editors_[i];
        const auto found = std::find_if(now.begin(), now.end(), [&](const DriverControl& c) { return c.id == editor.control.id; });
        // A control the driver no longer lists is disabled, not removed.
        const bool active = found != now.end() && found->active;
        SetEnabled(editor, active);
        // Write-only controls are skipped because the driver reports no usable value for them.
        if (found != now.end() && !found->writeOnly && found->value != applied_[i]) {
            applied_[i] = found->value;
            Show(editor, found->value, false);
        }
    }
}

// Reached by Cancel and by closing the dialog. Only controls changed through this dialog whose
// value in the driver differs from the start value are written back. A refused write leaves
// `applied_` unchanged.
void DriverSourceDialog::reject()
{
    // Backwards: a manual setting goes back while its automatic mode is still off.
    for (std::size_t i = editors_.size(); i-- > 0;) {
        const DriverControl& start = editors_[i].control;
        // Walking backwards restores a manual setting before the automatic mode that precedes it
        // is switched back on.
        if (changed_[i] && !start.writeOnly && applied_[i] != start.value && setter_(start.id, start.value))
            applied_[i] = start.value;
    }
    // The dialog closes even if some values could not be put back.
    QDialog::reject();
}

// ---- video format ----

DriverFormatDialog::DriverFormatDialog(std::vector<DriverMode> modes, const std::string& pixelFormat, FrameSize size,
                                       std::chrono::microseconds interval, QWidget* parent)
    : QDialog(parent), modes_(std::move(modes))
{
    setWindowTitle(tr("視訊格式"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    PixelFormatComboBox = new QComboBox(this);
    SizeComboBox = new QComboBox(this);
    RateComboBox = new QComboBox(this);
    form->addRow(tr("像素格式:"), PixelFormatComboBox);
    form->addRow(tr("影像大小:"), SizeComboBox);
    form->addRow(tr("畫面速率:"), RateComboBox);
    layout->addWidget(OkCancel(this, OKButton, CancelButton));

    // Pixel formats are listed once each, in the order of their first mode.
    for (const DriverMode& mode : modes_) {
        const QString name = QString::fromStdString(mode.pixelFormat);
        if (PixelFormatComboBox->findText(name) < 0)
            PixelFormatComboBox->addItem(name);
    }
    // If the current pixel format is not offered, the first one is selected.
    PixelFormatComboBox->setCurrentIndex(std::max(0, PixelFormatComboBox->findText(QString::fromStdString(pixelFormat))));
    FillSizes(size);
    FillRates(interval);
    // Both fills run before these connections, so building the dialog does not re-enter them.
    connect(PixelFormatComboBox, &QComboBox::currentIndexChanged, this, [this] {
        // ChosenMode still reads the previous selection here, so the same size stays selected when
        // the new format offers it. Otherwise the first size added, which an empty combo box takes
        // as current, is selected.
        FillSizes(ChosenMode().size);
        FillRates(ChosenInterval());
    });
    connect(SizeComboBox, &QComboBox::currentIndexChanged, this, [this] { FillRates(ChosenInterval()); });
    // Evaluated once, when the dialog is built.
    OKButton->setEnabled(Selected() != nullptr);
}

// Each item's data is the mode's index in `modes_`, which is how Selected finds the mode again.
void DriverFormatDialog::FillSizes(FrameSize select)
{
    // Blocked so that clearing and refilling does not fire the size handler, which would refill
    // the rates with a half-built list.
    const QSignalBlocker block(SizeComboBox);
    SizeComboBox->clear();
    const std::string format = PixelFormatComboBox->currentText().toStdString();
    for (std::size_t i = 0; i < modes_.size(); ++i) {
        if (modes_[i].pixelFormat != format)
            continue;
        SizeComboBox->addItem(SizeText(modes_[i].size), static_cast<qulonglong>(i));
        // If no mode of this format has the wanted size, the first item stays current.
        if (modes_[i].size == select)
            SizeComboBox->setCurrentIndex(SizeComboBox->count() - 1);
    }
}

// The chosen interval is kept when the selected mode offers it; otherwise the default entry stays
// current.
void DriverFormatDialog::FillRates(std::chrono::microseconds select)
{
    const QSignalBlocker block(RateComboBox);
    RateComboBox->clear();
    // The default entry carries 0, which ChosenInterval returns as the driver's own interval.
    RateComboBox->addItem(tr("預設"), static_cast<qlonglong>(0));
    if (const DriverMode* mode = Selected()) {
        for (std::chrono::microseconds interval : mode->intervals) {
            RateComboBox->addItem(RateText(interval) + tr(" 張/秒"), static_cast<qlonglong>(interval.count()));
            if (interval == select)
                RateComboBox->setCurrentIndex(RateComboBox->count() - 1);
        }
    }
    // When only the default entry is present (no mode selected, or a mode that lists no
    // intervals), the combo box is disabled.
    RateComboBox->setEnabled(RateComboBox->count() > 1);
}

// Null when the size list is empty, which happens when no mode has the selected pixel format.
const DriverMode* DriverFormatDialog::Selected() const
{
    const QVariant data = SizeComboBox->currentData();
    if (!data.isValid())
        return nullptr;
    // The range check guards against an item whose data does not index `modes_`.
    const auto index = static_cast<std::size_t>(data.toULongLong());
    return index < modes_.size() ? &modes_[index] : nullptr;
}

// Returns a default-constructed mode when nothing is selected.
DriverMode DriverFormatDialog::ChosenMode() const
{
    const DriverMode* mode = Selected();
    return mode != nullptr ? *mode : DriverMode{};
}

std::chrono::microseconds DriverFormatDialog::ChosenInterval() const
{
    // A missing current item gives an invalid variant, which also converts to 0.
    return std::chrono::microseconds(RateComboBox->currentData().toLongLong());
}

// Returns an empty string for a zero or negative interval.
QString RateText(std::chrono::microseconds interval)
{
    if (interval.count() <= 0)
        return QString();
    const double rate = 1e6 / static_cast<double>(interval.count());
    // The number is rounded to two decimals and trailing zeros and a lone point are trimmed. For
    // example, 33333 µs gives 30.0003, then "30.00", then "30"; 33367 µs gives "29.97".
    QString text = QString::number(rate, 'f', 2);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

// ---- compression ----

VideoCompressionDialog::VideoCompressionDialog(const VideoCompression& current, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("視訊壓縮"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("錄影儲存格式"), this);
    auto* groupLayout = new QVBoxLayout(group);
    NoneRadioButton = new QRadioButton(tr("不壓縮"), group);
    MjpegRadioButton = new QRadioButton(QStringLiteral("Motion JPEG"), group);
    groupLayout->addWidget(NoneRadioButton);
    groupLayout->addWidget(MjpegRadioButton);
    auto* qualityRow = new QHBoxLayout;
    auto* qualityLabel = new QLabel(tr("品質:"), group);
    QualitySlider = new QSlider(Qt::Horizontal, group);
    QualitySlider->setRange(1, 100);
    QualitySpinBox = new QSpinBox(group);
    QualitySpinBox->setRange(1, 100);
    qualityRow->addWidget(qualityLabel);
    qualityRow->addWidget(QualitySlider, 1);
    qualityRow->addWidget(QualitySpinBox);
    groupLayout->addLayout(qualityRow);
    layout->addWidget(group);
    layout->addWidget(OkCancel(this, OKButton, CancelButton));

    // The two-way link ends after one round, because setting the value a widget already holds
    // emits no `valueChanged`.
    connect(QualitySlider, &QSlider::valueChanged, QualitySpinBox, &QSpinBox::setValue);
    connect(QualitySpinBox, &QSpinBox::valueChanged, QualitySlider, &QSlider::setValue);
    auto enableQuality = [=, this](bool mjpeg) {
        qualityLabel->setEnabled(mjpeg);
        QualitySlider->setEnabled(mjpeg);
        QualitySpinBox->setEnabled(mjpeg);
    };
    connect(MjpegRadioButton, &QRadioButton::toggled, this, enableQuality);
    // Setting the spin box also moves the slider through the link above. Out-of-range values are
    // clamped: 0 becomes 1, and 150 becomes 100.
    QualitySpinBox->setValue(std::clamp(current.quality, 1, 100));
    (current.mjpeg ? MjpegRadioButton : NoneRadioButton)->setChecked(true);
    // Called directly because `toggled` does not fire when the Motion JPEG button stays unchecked,
    // which would leave the quality row enabled.
    enableQuality(current.mjpeg);
}

// The spin box is read because it always matches the slider.
VideoCompression VideoCompressionDialog::Chosen() const
{
    return {MjpegRadioButton->isChecked(), QualitySpinBox->value()};
}

}  // namespace vfw
