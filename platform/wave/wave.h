// Waveform audio: the waveIn/waveOut functions over the machine's ALSA devices and the built-in
// tone device pair.
//
// Devices, in this order: the ALSA PCM devices of the machine's sound cards (capture devices for
// waveIn, playback devices for waveOut), then "Tone Generator", whose input records a 1 kHz sine
// in real time and whose output consumes buffers in real time. WAVE_MAPPER uses ALSA's "default"
// device when the machine has an ALSA device of that direction, else the first listed device.
// The environment variable VIDCAP_WAVE_DEVICES restricts the list: a comma-separated list of
// "alsa" (the sound cards), "tone", "tone-in" or "tone-out" (only the input or only the output of
// the tone pair, for a machine that can record but not play, or the other way round), "pcm:NAME"
// (an ALSA PCM by name, e.g. "pcm:null") or "none"; unset means "alsa,tone".
//
// Formats: PCM, 1 or 2 channels, 8 bits (unsigned) or 16 bits (signed), with nBlockAlign and
// nAvgBytesPerSec derived as usual; the tone device takes 8000 to 48000 samples per second, an
// ALSA device what its driver takes.
//
// Each open device runs its own thread. Buffers come back in the order they were queued, marked
// WHDR_DONE, through the callback chosen at open: CALLBACK_WINDOW posts a WaveMessageEvent
// (wave_message.h) to the QObject given as dwCallback; CALLBACK_FUNCTION calls the function on the
// device thread.
#pragma once

#include "platform/capture/window/capture_api.h"

#include <cstdint>

namespace wave {

using vfw::DWORD;
using vfw::UINT;
using vfw::WAVEFORMATEX;
using vfw::WORD;
using MMRESULT = UINT;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;  // a device call from inside its own callback
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT WAVERR_SYNC = 35;

// Room for every error text, terminating zero included.
constexpr UINT MAXERRORLENGTH = 256;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;    // dwCallback: QObject* that receives WaveMessageEvent
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;  // dwCallback: WAVEINPROC / WAVEOUTPROC
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;

// Messages of a returned buffer: wParam (function: the handle argument) = the device handle,
// lParam (function: dwParam1) = the WAVEHDR*.
constexpr UINT MM_WOM_DONE = 0x3BD;
constexpr UINT MM_WIM_DATA = 0x3C0;
constexpr UINT WOM_DONE = MM_WOM_DONE;
constexpr UINT WIM_DATA = MM_WIM_DATA;

// Bits of WAVEINCAPS::dwFormats.
constexpr DWORD WAVE_FORMAT_1M08 = 0x0001;
constexpr DWORD WAVE_FORMAT_1S08 = 0x0002;
constexpr DWORD WAVE_FORMAT_1M16 = 0x0004;
constexpr DWORD WAVE_FORMAT_1S16 = 0x0008;
constexpr DWORD WAVE_FORMAT_2M08 = 0x0010;
constexpr DWORD WAVE_FORMAT_2S08 = 0x0020;
constexpr DWORD WAVE_FORMAT_2M16 = 0x0040;
constexpr DWORD WAVE_FORMAT_2S16 = 0x0080;
constexpr DWORD WAVE_FORMAT_4M08 = 0x0100;
constexpr DWORD WAVE_FORMAT_4S08 = 0x0200;
constexpr DWORD WAVE_FORMAT_4M16 = 0x0400;
constexpr DWORD WAVE_FORMAT_4S16 = 0x0800;

constexpr int MAXPNAMELEN = 32;

// The ANSI device report of a sound input.
struct WAVEINCAPS {
    WORD wMid = 0;
    WORD wPid = 0;
    DWORD vDriverVersion = 0;
    char szPname[MAXPNAMELEN] = {};
    DWORD dwFormats = 0;
    WORD wChannels = 0;
    WORD wReserved1 = 0;
};
static_assert(sizeof(WAVEINCAPS) == 48);

// Flags of WAVEHDR::dwFlags.
constexpr DWORD WHDR_DONE = 0x00000001;       // the device has handed the buffer back
constexpr DWORD WHDR_PREPARED = 0x00000002;
constexpr DWORD WHDR_BEGINLOOP = 0x00000004;  // output: first buffer of a loop; its dwLoops counts the passes
constexpr DWORD WHDR_ENDLOOP = 0x00000008;    // output: last buffer of a loop
constexpr DWORD WHDR_INQUEUE = 0x00000010;    // the device owns the buffer

// A buffer of sound data and its state. Callers pass sizeof(WAVEHDR) as the header size. While
// WHDR_INQUEUE is set the device owns the buffer: the caller must not touch it or free it.
struct WAVEHDR {
    char* lpData = nullptr;
    DWORD dwBufferLength = 0;
    DWORD dwBytesRecorded = 0;  // input: bytes filled, always whole sample blocks
    std::uintptr_t dwUser = 0;
    DWORD dwFlags = 0;
    DWORD dwLoops = 0;
    WAVEHDR* lpNext = nullptr;     // reserved
    std::uintptr_t reserved = 0;   // reserved
};

// Number of sound input / output devices (ALSA devices of the machine plus the tone device).
UINT waveInGetNumDevs();
UINT waveOutGetNumDevs();

struct WaveInDevice;
struct WaveOutDevice;
using HWAVEIN = WaveInDevice*;
using HWAVEOUT = WaveOutDevice*;

// Callbacks of CALLBACK_FUNCTION, called on the device thread with (handle, WIM_DATA or WOM_DONE,
// dwInstance, WAVEHDR* as dwParam1, 0). They may queue buffers and reset the device, but not close it.
using WAVEINPROC = void (*)(HWAVEIN hwi, UINT uMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                            std::uintptr_t dwParam2);
using WAVEOUTPROC = void (*)(HWAVEOUT hwo, UINT uMsg, std::uintptr_t dwInstance, std::uintptr_t dwParam1,
                             std::uintptr_t dwParam2);

// Capabilities of input device uDeviceID (or of the device WAVE_MAPPER uses); copies at most
// cbwic bytes of the record.
MMRESULT waveInGetDevCapsA(UINT uDeviceID, WAVEINCAPS* pwic, UINT cbwic);

// Opens device uDeviceID (or WAVE_MAPPER) for recording / playback of pwfx. With WAVE_FORMAT_QUERY
// in fdwOpen (phwi may then be null) it only answers whether the device takes the format.
MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, std::uintptr_t dwCallback,
                    std::uintptr_t dwInstance, DWORD fdwOpen);
MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, std::uintptr_t dwCallback,
                     std::uintptr_t dwInstance, DWORD fdwOpen);

// Recording. Buffers are filled in the order they were added; waveInStart begins filling,
// waveInStop pauses (the buffer being filled comes back with what it holds, the rest stay queued),
// waveInReset stops and hands back every queued buffer before it returns (with CALLBACK_WINDOW
// the messages follow as posted events). waveInClose refuses with WAVERR_STILLPLAYING while
// buffers are queued.
MMRESULT waveInClose(HWAVEIN hwi);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
MMRESULT waveInStop(HWAVEIN hwi);
MMRESULT waveInReset(HWAVEIN hwi);

// Playback. Written buffers play at once, in order; waveOutReset stops and hands back every
// queued buffer before it returns. waveOutClose refuses with WAVERR_STILLPLAYING while buffers
// are queued.
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutReset(HWAVEOUT hwo);

// The text of a result code (UTF-8, zero-terminated, cut to cchText bytes on a character
// boundary). MMSYSERR_BADERRNUM and an empty text for a code that has none.
MMRESULT waveInGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText);
MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText);

}  // namespace wave
