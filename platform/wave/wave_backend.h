// Inside the wave layer: the list of devices and the PCM streams behind them (ALSA or tone).
#pragma once

#include "platform/wave/wave.h"

#include <memory>
#include <string>
#include <vector>

namespace wave::backend {

enum class Direction { Input, Output };

struct DeviceEntry {
    enum Kind { Alsa, Tone };
    Kind kind = Tone;
    std::string name;  // what the capabilities report as the product name
    std::string pcm;   // ALSA PCM name ("plughw:0,0", "default", "null"); empty for the tone device
};

// The devices of one direction in the order of their ids, as VIDCAP_WAVE_DEVICES allows.
std::vector<DeviceEntry> ListDevices(Direction direction);
// Device id (or WAVE_MAPPER) -> entry. False when there is no such device.
bool ResolveDevice(UINT id, Direction direction, DeviceEntry& entry);

// The formats every device of this layer understands: PCM, 1 or 2 channels, 8 bits (unsigned) or
// 16 bits (signed), with consistent nBlockAlign and nAvgBytesPerSec.
bool IsPlainPcm(const WAVEFORMATEX& format);

// One open stream, used only by its device's thread.
class PcmStream {
public:
    virtual ~PcmStream() = default;
    // Frames to move per Transfer so that a stop or reset is noticed within about a period.
    virtual long ChunkFrames() const = 0;
    // Begins (input) or resumes after Stop; called before the first Transfer after opening,
    // waveInStart or a reset.
    virtual void Start() = 0;
    // Moves up to frames frames (input: into data; output: out of data) at the pace of the device,
    // waiting a bounded time. Returns the frames moved (0 when the device had none ready in time),
    // or a negative error code when the stream failed for good.
    virtual long Transfer(char* data, long frames) = 0;
    // Stops at once and drops whatever the device still holds.
    virtual void Stop() = 0;
};

// Answers whether the device takes the format (MMSYSERR_NOERROR, WAVERR_BADFORMAT, or why the
// device could not be asked).
MMRESULT QueryFormat(const DeviceEntry& entry, Direction direction, const WAVEFORMATEX& format);
// Opens a stream; on failure returns null and sets result.
std::unique_ptr<PcmStream> OpenStream(const DeviceEntry& entry, Direction direction, const WAVEFORMATEX& format,
                                      MMRESULT& result);
// The capabilities record of an input device.
WAVEINCAPS InputCaps(const DeviceEntry& entry);

// The tone device.
constexpr double kToneHz = 1000.0;
constexpr DWORD kToneMinRate = 8000;
constexpr DWORD kToneMaxRate = 48000;
std::unique_ptr<PcmStream> OpenToneStream(Direction direction, const WAVEFORMATEX& format);
// For tests: streams opened from now on run their clock this many times as fast as real time
// (1 by default), to stand for a sound card whose clock is off against the video's.
void SetToneClockSpeed(double speed);

// ALSA.
std::vector<DeviceEntry> ListAlsaCardDevices(Direction direction);
MMRESULT QueryAlsaFormat(const std::string& pcm, Direction direction, const WAVEFORMATEX& format);
std::unique_ptr<PcmStream> OpenAlsaStream(const std::string& pcm, Direction direction, const WAVEFORMATEX& format,
                                          MMRESULT& result);
// The 12 standard format bits the PCM takes, and its channel count (at most 2); 0/0 when it cannot
// be asked.
void AlsaFormatBits(const std::string& pcm, DWORD& formats, WORD& channels);
DWORD AlsaLibraryVersion();

}  // namespace wave::backend
