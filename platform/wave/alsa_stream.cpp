// ALSA devices: the sound cards' PCM devices, format queries and blocking streams.
#include "platform/wave/wave_backend.h"

#include <QtGlobal>
#include <alsa/asoundlib.h>

#include <cerrno>
#include <memory>
#include <string>

namespace wave::backend {

namespace {

// Deleter that lets PcmHandle close the PCM when it is reset or destroyed, so every early return
// below releases the device.
struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

// Deleter for HwParams, which frees the hardware parameter block allocated in AnyParams on every
// return path.
struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

// Input maps to capture; any other direction counts as playback.
snd_pcm_stream_t StreamOf(Direction direction)
{
    return direction == Direction::Input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

// Only 8 selects unsigned 8-bit samples. Every other value, 16 included, selects signed 16-bit
// little-endian.
snd_pcm_format_t SampleFormatOf(WORD bits)
{
    return bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
}

// Opens without waiting: a hardware device that another program holds would otherwise block the
// open until it is released.
MMRESULT OpenPcm(const std::string& name, Direction direction, PcmHandle& handle)
{
    snd_pcm_t* pcm = nullptr;
    const int err = snd_pcm_open(&pcm, name.c_str(), StreamOf(direction), SND_PCM_NONBLOCK);
    // -EBUSY means another program holds the device, so it is reported as MMSYSERR_ALLOCATED. Any
    // other failure is reported as if no driver were there, and handle is left untouched.
    if (err == -EBUSY)
        return MMSYSERR_ALLOCATED;
    if (err < 0)
        return MMSYSERR_NODRIVER;
    // handle takes ownership only after a successful open.
    handle.reset(pcm);
    return MMSYSERR_NOERROR;
}

// Returns the full configuration space of pcm, or null when the allocation or the query fails.
// HwParams owns the block from the moment it is allocated, so a failed query still frees it.
HwParams AnyParams(snd_pcm_t* pcm)
{
    snd_pcm_hw_params_t* raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0)
        return nullptr;
    HwParams params(raw);
    if (snd_pcm_hw_params_any(pcm, raw) < 0)
        return nullptr;
    return params;
}

// Tests interleaved read/write access, the sample format, the channel count and the exact rate
// (direction 0) without narrowing params. The && chain stops at the first refusal.
bool Takes(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, WORD channels, WORD bits, DWORD rate)
{
    return snd_pcm_hw_params_test_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
           snd_pcm_hw_params_test_format(pcm, params, SampleFormatOf(bits)) == 0 &&
           snd_pcm_hw_params_test_channels(pcm, params, channels) == 0 &&
           snd_pcm_hw_params_test_rate(pcm, params, rate, 0) == 0;
}

// Wraps one PCM that OpenAlsaStream has already configured and prepared. The stream owns the
// handle, and its caller uses Start, then Transfer repeatedly, then Stop.
class AlsaStream : public PcmStream {
public:
    AlsaStream(PcmHandle pcm, Direction direction, snd_pcm_uframes_t period)
        : pcm_(std::move(pcm)), input_(direction == Direction::Input), period_(period)
    {
    }

    // The chunk is the hardware period negotiated at open, e.g. 882 frames for a 20 ms period at
    // 44100 Hz.
    long ChunkFrames() const override { return long(period_); }

    void Start() override
    {
        // After Stop the PCM is already prepared. Prepare runs only from other states, such as
        // after an overrun or underrun.
        if (snd_pcm_state(pcm_.get()) != SND_PCM_STATE_PREPARED)
            snd_pcm_prepare(pcm_.get());
        // Capture needs an explicit start. Playback starts by itself once the start threshold set
        // in OpenAlsaStream has been written.
        if (input_)
            snd_pcm_start(pcm_.get());
    }

    // The PCM stays non-blocking and the thread waits in snd_pcm_wait with a time limit: a device
    // that stalls then never holds the thread, so a reset or close still gets through.
    long Transfer(char* data, long frames) override
    {
        // At most four rounds of transfer, wait or recover. If none of them moves data, the call
        // returns 0 like a timeout.
        for (int attempt = 0; attempt < 4; ++attempt) {
            snd_pcm_sframes_t n = input_ ? snd_pcm_readi(pcm_.get(), data, snd_pcm_uframes_t(frames))
                                         : snd_pcm_writei(pcm_.get(), data, snd_pcm_uframes_t(frames));
            // A non-negative count may be smaller than frames; the caller gets the number actually
            // moved.
            if (n >= 0)
                return long(n);
            if (n == -EAGAIN) {
                const int ready = snd_pcm_wait(pcm_.get(), kWaitMs);
                if (ready == 0)
                    return 0;  // nothing yet: the thread looks at its requests and comes back
                // The device became ready within kWaitMs, so the transfer is tried again in the
                // next round.
                if (ready > 0)
                    continue;
                // A negative result of snd_pcm_wait is handled like a failed transfer and passed
                // to snd_pcm_recover below.
                n = ready;
            }
            // Overruns, underruns and a suspend are part of normal life: recover and go on.
            const int err = snd_pcm_recover(pcm_.get(), int(n), 1);
            // An error that recovery cannot handle is logged and returned as a negative ALSA code
            // instead of a frame count.
            if (err < 0) {
                qWarning("wave: ALSA %s failed: %s", input_ ? "capture" : "playback", snd_strerror(err));
                return err;
            }
            // Recovery leaves the PCM prepared but not running. Capture is restarted here, while
            // playback restarts at the threshold on its next write.
            if (input_)
                snd_pcm_start(pcm_.get());
        }
        return 0;
    }

    void Stop() override
    {
        // drop discards frames still buffered rather than playing them out. The prepare that
        // follows leaves the PCM ready for the next Start.
        snd_pcm_drop(pcm_.get());
        snd_pcm_prepare(pcm_.get());
    }

private:
    // Upper bound on one snd_pcm_wait, so Transfer returns to its caller at least every 100 ms.
    static constexpr int kWaitMs = 100;

    PcmHandle pcm_;
    const bool input_;
    const snd_pcm_uframes_t period_;
};

}  // namespace

// Walks every sound card and each of its PCM devices. It lists those with a stream of the wanted
// direction, named after the card and opened through plughw.
std::vector<DeviceEntry> ListAlsaCardDevices(Direction direction)
{
    std::vector<DeviceEntry> devices;
    snd_pcm_info_t* info = nullptr;
    snd_ctl_card_info_t* cardInfo = nullptr;
    // If only the second allocation fails, the first is freed and an empty list is returned.
    if (snd_pcm_info_malloc(&info) < 0 || snd_ctl_card_info_malloc(&cardInfo) < 0) {
        if (info)
            snd_pcm_info_free(info);
        return devices;
    }
    int card = -1;
    // snd_card_next starting from -1 yields the first card and sets card back to -1 after the last
    // one, which ends the loop.
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        const std::string ctlName = "hw:" + std::to_string(card);
        // A card whose control device won't open is skipped entirely.
        if (snd_ctl_open(&ctl, ctlName.c_str(), 0) < 0)
            continue;
        const std::string cardName =
            snd_ctl_card_info(ctl, cardInfo) == 0 ? snd_ctl_card_info_get_name(cardInfo) : "Card " + std::to_string(card);
        int device = -1;
        // The card's PCM devices follow the same -1 start and end protocol.
        while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
            // The one info block is reused for every device, so device, subdevice 0 and direction
            // are all set again each round.
            snd_pcm_info_set_device(info, unsigned(device));
            snd_pcm_info_set_subdevice(info, 0);
            snd_pcm_info_set_stream(info, StreamOf(direction));
            if (snd_ctl_pcm_info(ctl, info) < 0)
                continue;  // no stream of this direction
            // "plughw" converts sample formats and rates the card lacks.
            const std::string pcm = "plughw:" + std::to_string(card) + "," + std::to_string(device);
            // Device 0 keeps the plain card name and later devices get a suffix. For example,
            // device 3 of card 1 becomes "Name #3" with the PCM "plughw:1,3".
            devices.push_back({DeviceEntry::Alsa, device == 0 ? cardName : cardName + " #" + std::to_string(device), pcm});
        }
        snd_ctl_close(ctl);
    }
    snd_ctl_card_info_free(cardInfo);
    snd_pcm_info_free(info);
    return devices;
}

// Opens the named PCM briefly and tests the format against its full configuration space; the PCM
// is closed on return.
MMRESULT QueryAlsaFormat(const std::string& pcmName, Direction direction, const WAVEFORMATEX& format)
{
    PcmHandle pcm;
    // Open failures are returned as they are, so a busy device answers MMSYSERR_ALLOCATED rather
    // than a format verdict.
    if (const MMRESULT r = OpenPcm(pcmName, direction, pcm); r != MMSYSERR_NOERROR)
        return r;
    const HwParams params = AnyParams(pcm.get());
    if (!params)
        return MMSYSERR_ERROR;
    return Takes(pcm.get(), params.get(), format.nChannels, format.wBitsPerSample, format.nSamplesPerSec)
               ? MMSYSERR_NOERROR
               : WAVERR_BADFORMAT;
}

// On failure it returns null, and result carries the reason.
std::unique_ptr<PcmStream> OpenAlsaStream(const std::string& pcmName, Direction direction, const WAVEFORMATEX& format,
                                          MMRESULT& result)
{
    PcmHandle pcm;
    result = OpenPcm(pcmName, direction, pcm);
    if (result != MMSYSERR_NOERROR)
        return nullptr;
    // Any failure from here until the parameters are committed is reported as a format the device
    // does not take.
    result = WAVERR_BADFORMAT;
    const HwParams params = AnyParams(pcm.get());
    if (!params)
        return nullptr;
    snd_pcm_hw_params_t* p = params.get();
    unsigned bufferUs = 200000;  // about four 50 ms buffers of the audio test
    unsigned periodUs = 20000;
    if (snd_pcm_hw_params_set_access(pcm.get(), p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm.get(), p, SampleFormatOf(format.wBitsPerSample)) < 0 ||
        snd_pcm_hw_params_set_channels(pcm.get(), p, format.nChannels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm.get(), p, format.nSamplesPerSec, 0) < 0)
        return nullptr;
    // Buffer and period times are only hints. ALSA writes back the nearest values the device
    // allows, and a refusal is ignored, leaving the device's own choice.
    snd_pcm_hw_params_set_buffer_time_near(pcm.get(), p, &bufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm.get(), p, &periodUs, nullptr);
    // A failure to commit the parameters or to prepare is a device error, not a format error.
    result = MMSYSERR_ERROR;
    if (snd_pcm_hw_params(pcm.get(), p) < 0)
        return nullptr;
    snd_pcm_uframes_t period = 0;
    // If the period can't be read, 20 ms of frames is used instead, e.g. 44100 / 50 = 882.
    if (snd_pcm_hw_params_get_period_size(p, &period, nullptr) < 0 || period == 0)
        period = format.nSamplesPerSec / 50;

    if (direction == Direction::Output) {
        // Start playing once a period is written, not when the whole device buffer is full: the
        // program writes short buffers one at a time.
        snd_pcm_sw_params_t* sw = nullptr;
        // Each software parameter step is optional: if one fails the defaults stay. sw is freed
        // either way.
        if (snd_pcm_sw_params_malloc(&sw) == 0) {
            if (snd_pcm_sw_params_current(pcm.get(), sw) == 0 &&
                snd_pcm_sw_params_set_start_threshold(pcm.get(), sw, period) == 0)
                snd_pcm_sw_params(pcm.get(), sw);
            snd_pcm_sw_params_free(sw);
        }
    }
    if (snd_pcm_prepare(pcm.get()) < 0)
        return nullptr;
    result = MMSYSERR_NOERROR;
    return std::make_unique<AlsaStream>(std::move(pcm), direction, period);
}

// Tests the twelve standard formats against the PCM's capture configuration space. Both outputs
// stay 0 if the device can't be opened or queried.
void AlsaFormatBits(const std::string& pcmName, DWORD& formats, WORD& channels)
{
    formats = 0;
    channels = 0;
    PcmHandle pcm;
    if (OpenPcm(pcmName, Direction::Input, pcm) != MMSYSERR_NOERROR)
        return;
    const HwParams params = AnyParams(pcm.get());
    if (!params)
        return;
    // The standard bits come in groups of four per rate (11025, 22050, 44100 Hz): mono 8, stereo 8,
    // mono 16, stereo 16 bits.
    const DWORD rates[] = {11025, 22050, 44100};
    for (int r = 0; r < 3; ++r)
        for (WORD bits : {WORD(8), WORD(16)})
            for (WORD ch : {WORD(1), WORD(2)})
                if (Takes(pcm.get(), params.get(), ch, bits, rates[r]))
                    formats |= DWORD(1) << (4 * r + (ch == 2 ? 1 : 0) + (bits == 16 ? 2 : 0));
    // Stereo is tried first, so channels reports 2 whenever the device takes it.
    for (WORD ch : {WORD(2), WORD(1)})
        if (snd_pcm_hw_params_test_channels(pcm.get(), params.get(), ch) == 0) {
            channels = ch;
            break;
        }
}

// Puts the compile-time major version in the high byte and the minor version in the low byte, e.g.
// 1 and 2 give 0x0102.
DWORD AlsaLibraryVersion()
{
    return (DWORD(SND_LIB_MAJOR) << 8) | DWORD(SND_LIB_MINOR);
}

}  // namespace wave::backend
