// The fixture of the audio dialog tests: a scripted shell that records messages and beeps, the
// video view the dialog talks to, and a probe into the dialog's test state. The wave devices are
// the built-in tone pair unless a test chooses others through VIDCAP_WAVE_DEVICES.
#pragma once

#include "audio/AudioControls.h"
#include "audio/AudioFormatSet.h"
#include "platform/shell/scripted_shell.h"
#include "platform/wave/wave_message.h"
#include "tests/common/test_support.h"
#include "view/VideoView.h"

#include <QFrame>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>
#include <memory>

// Reads the dialog's private test state and calls its drawing steps directly.
struct AudioFormatDlgProbe {
    using Holder = TAudioFormatDlg::Holder;

    static const vfw::WAVEFORMATEX& RecFormat(const TAudioFormatDlg& d) { return d.RecFormat; }
    static const vfw::WAVEFORMATEX& PlayFormat(const TAudioFormatDlg& d) { return d.PlayFormat; }
    static wave::HWAVEIN WaveIn(const TAudioFormatDlg& d) { return d.WaveIn; }
    static wave::HWAVEOUT WaveOut(const TAudioFormatDlg& d) { return d.WaveOut; }
    static std::uint32_t BufferSize(const TAudioFormatDlg& d) { return d.BufferSize; }

    // The test buffers the dialog owns, all of them or those one holder has.
    static std::vector<wave::WAVEHDR*> Blocks(const TAudioFormatDlg& d)
    {
        std::vector<wave::WAVEHDR*> out;
        for (const auto& [header, block] : d.Blocks)
            out.push_back(header);
        return out;
    }
    static int BlocksHeldBy(const TAudioFormatDlg& d, Holder where)
    {
        int n = 0;
        for (const auto& [header, block] : d.Blocks)
            n += block.Where == where ? 1 : 0;
        return n;
    }

    static void DrawWave8(TAudioFormatDlg& d, const std::uint8_t* data, int count) { d.DrawWave8(data, count); }
    static void DrawWave16(TAudioFormatDlg& d, const std::int16_t* samples, int count) { d.DrawWave16(samples, count); }
    // Closes the playback device in the middle of a test, leaving the test as a failed opening would.
    static void StopPlayback(TAudioFormatDlg& d) { d.StopPlayback(); }
    static QImage& Picture(TAudioFormatDlg& d) { return d.WAVEPaintBox->Canvas(); }
};

// Idle: the format choice and every button but Stop usable, no device open.
inline bool IsIdle(const TAudioFormatDlg& dlg)
{
    return dlg.TestButton->isEnabled() && dlg.OKButton->isEnabled() && dlg.CancelButton->isEnabled() &&
           dlg.WaveInCapsButton->isEnabled() && dlg.FormatPanel->isEnabled() && dlg.ChannelGroup->isEnabled() &&
           !dlg.StopButton->isEnabled() && AudioFormatDlgProbe::WaveIn(dlg) == nullptr &&
           AudioFormatDlgProbe::WaveOut(dlg) == nullptr;
}

class AudioDlgTest : public ::testing::Test {
protected:
    AudioDlgTest() { VideoViewForm = view.get(); }
    ~AudioDlgTest() override { VideoViewForm = nullptr; }

    // Checks the groups' items the way a click would.
    static void Choose(TAudioFormatDlg& dlg, int channel, int bits, int rate)
    {
        dlg.ChannelGroup->Buttons()[channel]->click();
        dlg.SampleBitGroup->Buttons()[bits]->click();
        dlg.FrequencyGroup->Buttons()[rate]->click();
    }

    testsupport::ScopedTempDir tmp;
    shell::ScriptedShell shell;
    std::unique_ptr<TVideoViewForm> view = std::make_unique<TVideoViewForm>();
};

// Counts the wave notifications that reach an object, and lets them through.
class WaveMessageCounter : public QObject {
public:
    explicit WaveMessageCounter(QObject* target) { target->installEventFilter(this); }
    int recorded = 0;  // MM_WIM_DATA
    int played = 0;    // MM_WOM_DONE

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (const auto* m = wave::WaveMessageEvent::From(e))
            (m->msg() == wave::MM_WIM_DATA ? recorded : played) += 1;
        return false;
    }
};
