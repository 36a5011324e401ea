// The audio format dialog: chooses the channels, sample size and rate that recordings use, tries
// the choice with a live test (record from the sound input, play each piece back at once and draw
// its waveform), and shows what the sound input device supports.
//
// Only OK hands the choice to the video view. The test runs inside the dialog: the wave devices
// notify it through posted MM_WIM_DATA / MM_WOM_DONE events handled on the GUI thread, so no
// state here is shared with another thread.
#pragma once

#include "platform/wave/wave.h"
#include "view/vfw.h"

#include <QDialog>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

class QFrame;
class QPushButton;
class TRadioGroup;
class TWavePaintBox;

class TAudioFormatDlg : public QDialog {
    Q_OBJECT
public:
    explicit TAudioFormatDlg(QWidget* Owner = nullptr);
    ~TAudioFormatDlg() override;  // stops a running test and frees every test buffer

    // Handlers.
    void OKButtonClick(QObject* Sender = nullptr);
    void WaveInCapsButtonClick(QObject* Sender = nullptr);
    void TestButtonClick(QObject* Sender = nullptr);
    void StopButtonClick(QObject* Sender = nullptr);
    // Whether the dialog may close now: only while no test runs; a refusal beeps.
    bool FormCloseQuery();

    // The wave devices' notifications (wParam: the device handle, lParam: the WAVEHDR*).
    void MMWimData(std::uintptr_t WParam, std::uintptr_t LParam);
    void MMWomDone(std::uintptr_t WParam, std::uintptr_t LParam);

    // Components.
    QFrame* FormatPanel;
    TRadioGroup* ChannelGroup;    // "單音", "立體聲"
    TRadioGroup* SampleBitGroup;  // "8  BIT", "16 BIT"
    TRadioGroup* FrequencyGroup;  // 8000, 11025, 22050, 44100 Hz
    QFrame* TestPanel;
    TWavePaintBox* WAVEPaintBox;
    QPushButton* StopButton;
    QFrame* ButtonPanel;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QPushButton* WaveInCapsButton;
    QPushButton* TestButton;

protected:
    bool event(QEvent* e) override;
    // Every way of ending the dialog (OK, Cancel, Esc, the close box) passes FormCloseQuery here.
    void done(int r) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend struct AudioFormatDlgProbe;  // lets the tests drive the drawing and read the test state

    // Where a test buffer is. A block is freed only while no device holds it.
    enum class Holder {
        Dialog,  // in our hands (between allocation and queuing, or inside a handler)
        Input,   // queued on the recording device
        Output,  // written to the playback device
        Lost,    // queued on a device that refused to close: it may still write into it
    };
    // One test buffer: a WAVEHDR with the sample data directly behind it, allocated together.
    struct TestBlock {
        std::unique_ptr<std::byte[]> Memory;
        Holder Where = Holder::Dialog;
    };

    void FormCreate();
    vfw::WAVEFORMATEX FormatFromGroups() const;
    void EnableControls(bool Idle);
    bool StartRecording();
    void StopRecording();
    bool OpenPlayback();
    void StopPlayback();
    void PlayBuffer(wave::WAVEHDR* Header);
    void DrawWave(wave::WAVEHDR* Header);
    void DrawWave8(const std::uint8_t* Data, int Count);
    void DrawWave16(const std::int16_t* Samples, int Count);
    void DrawColumn(int X, int Top, int Bottom);

    wave::WAVEHDR* NewBlock();
    bool QueueForRecording(wave::WAVEHDR* Header);
    TestBlock* FindBlock(std::uintptr_t LParam);
    void FreeBlock(wave::WAVEHDR* Header);
    void ReleaseBlocksOf(Holder Device, bool Closed);
    void ShowWaveInError(wave::MMRESULT Result);
    void ShowWaveOutError(wave::MMRESULT Result);

    vfw::WAVEFORMATEX RecFormat;
    vfw::WAVEFORMATEX PlayFormat;
    wave::HWAVEIN WaveIn = nullptr;
    wave::HWAVEOUT WaveOut = nullptr;
    std::uint32_t BufferSize = 0;
    bool Drawing = false;
    // Every test buffer the dialog has allocated and not yet freed, by its header.
    std::map<wave::WAVEHDR*, TestBlock> Blocks;
    bool OuterSizeFixed = false;
};
