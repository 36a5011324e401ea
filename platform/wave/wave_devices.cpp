// The device list and the choices that do not depend on the kind of device.
#include "platform/wave/wave_backend.h"

#include "platform/posix/list_setting.h"

#include <algorithm>
#include <cstring>

namespace wave::backend {

namespace {

const char* const kToneName = "Tone Generator";

// The device kinds, in list order: VIDCAP_WAVE_DEVICES when it is set (even to nothing), else
// the machine's cards and then the tone device.
std::vector<std::string> Tokens()
{
    return posix::ListSetting("VIDCAP_WAVE_DEVICES").value_or(std::vector<std::string>{"alsa", "tone"});
}

}  // namespace

std::vector<DeviceEntry> ListDevices(Direction direction)
{
    std::vector<DeviceEntry> devices;
    for (const std::string& token : Tokens()) {
        if (token == "alsa") {
            const std::vector<DeviceEntry> cards = ListAlsaCardDevices(direction);
            devices.insert(devices.end(), cards.begin(), cards.end());
        } else if (token == "tone" || (token == "tone-in" && direction == Direction::Input) ||
                   (token == "tone-out" && direction == Direction::Output)) {
            devices.push_back({DeviceEntry::Tone, kToneName, {}});
        } else if (token.starts_with("pcm:") && token.size() > 4) {
            const std::string pcm = token.substr(4);
            devices.push_back({DeviceEntry::Alsa, pcm, pcm});
        }
        // "none" and unknown words add nothing.
    }
    return devices;
}

bool ResolveDevice(UINT id, Direction direction, DeviceEntry& entry)
{
    const std::vector<DeviceEntry> devices = ListDevices(direction);
    if (id != WAVE_MAPPER) {
        if (id >= devices.size())
            return false;
        entry = devices[id];
        return true;
    }
    if (devices.empty())
        return false;
    // The mapper follows ALSA's own default when the machine has a sound card of that direction:
    // that is where the user's desktop sends and takes sound.
    const auto card = std::find_if(devices.begin(), devices.end(), [](const DeviceEntry& d) {
        return d.kind == DeviceEntry::Alsa && d.pcm.rfind("plughw:", 0) == 0;
    });
    if (card != devices.end()) {
        entry = {DeviceEntry::Alsa, card->name, "default"};
        return true;
    }
    entry = devices.front();
    return true;
}

bool IsPlainPcm(const WAVEFORMATEX& f)
{
    if (f.wFormatTag != vfw::WAVE_FORMAT_PCM || (f.nChannels != 1 && f.nChannels != 2) ||
        (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) || f.nSamplesPerSec == 0)
        return false;
    const DWORD block = DWORD(f.wBitsPerSample / 8) * f.nChannels;
    return f.nBlockAlign == block && f.nAvgBytesPerSec == block * f.nSamplesPerSec;
}

MMRESULT QueryFormat(const DeviceEntry& entry, Direction direction, const WAVEFORMATEX& format)
{
    if (!IsPlainPcm(format))
        return WAVERR_BADFORMAT;
    if (entry.kind == DeviceEntry::Tone)
        return format.nSamplesPerSec >= kToneMinRate && format.nSamplesPerSec <= kToneMaxRate ? MMSYSERR_NOERROR
                                                                                             : WAVERR_BADFORMAT;
    return QueryAlsaFormat(entry.pcm, direction, format);
}

std::unique_ptr<PcmStream> OpenStream(const DeviceEntry& entry, Direction direction, const WAVEFORMATEX& format,
                                      MMRESULT& result)
{
    result = QueryFormat(entry, direction, format);
    if (result != MMSYSERR_NOERROR)
        return nullptr;
    if (entry.kind == DeviceEntry::Tone)
        return OpenToneStream(direction, format);
    return OpenAlsaStream(entry.pcm, direction, format, result);
}

WAVEINCAPS InputCaps(const DeviceEntry& entry)
{
    WAVEINCAPS caps;
    // The name is cut to 31 bytes so the zero always fits.
    std::memcpy(caps.szPname, entry.name.data(), std::min<size_t>(entry.name.size(), MAXPNAMELEN - 1));
    if (entry.kind == DeviceEntry::Tone) {
        caps.vDriverVersion = 0x0100;  // 1.0
        caps.dwFormats = 0x0FFF;       // every standard rate, both sample sizes, mono and stereo
        caps.wChannels = 2;
    } else {
        caps.vDriverVersion = AlsaLibraryVersion();
        AlsaFormatBits(entry.pcm, caps.dwFormats, caps.wChannels);
    }
    return caps;
}

}  // namespace wave::backend
