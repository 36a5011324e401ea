// The waveIn/waveOut entry points: argument checks, handles and error texts. The devices
// themselves live in wave_device.cpp, the streams behind them in tone_stream.cpp and alsa_stream.cpp.
#include "platform/wave/wave.h"

#include "platform/posix/handover.h"
#include "platform/wave/wave_device.h"
#include "platform/wave/wave_message.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace wave {

// The two directions get distinct types, so FindOf can tell an HWAVEIN from an HWAVEOUT at run
// time with dynamic_pointer_cast.
struct WaveInDevice : WaveDevice {
    WaveInDevice() : WaveDevice(Direction::Input) {}
};
struct WaveOutDevice : WaveDevice {
    WaveOutDevice() : WaveDevice(Direction::Output) {}
};

namespace {

using backend::Direction;

// The open devices by handle. A call looks its handle up here and keeps the device alive while it
// works, so a stale or foreign handle is refused instead of followed. The lock guards the map only.
std::mutex registryMutex;
// The map is a function-local static built on first use. Its keys are the raw device pointers
// handed out as handles.
std::map<const void*, std::shared_ptr<WaveDevice>>& Registry()
{
    static std::map<const void*, std::shared_ptr<WaveDevice>> devices;
    return devices;
}

// The returned shared_ptr keeps the device alive after the lock is released, even if another
// thread erases it meanwhile.
std::shared_ptr<WaveDevice> Find(const void* handle)
{
    std::lock_guard lock(registryMutex);
    const auto it = Registry().find(handle);
    return it == Registry().end() ? nullptr : it->second;
}

// A handle of the other direction (an HWAVEOUT cast to HWAVEIN) is refused like a stale one.
template <typename Device>
std::shared_ptr<WaveDevice> FindOf(Device* handle)
{
    // A null handle skips the lookup. A device of the other direction casts to null and is
    // reported like an unknown handle.
    return handle ? std::dynamic_pointer_cast<Device>(Find(static_cast<const void*>(handle))) : nullptr;
}

// The order of checks decides which error is returned: flags, then format, then device id, then
// the handle pointer. So a query with a bad id answers MMSYSERR_BADDEVICEID.
template <typename Device>
MMRESULT OpenDevice(Device** handle, UINT id, const WAVEFORMATEX* format, std::uintptr_t callback,
                    std::uintptr_t instance, DWORD flags, Direction direction, UINT message)
{
    constexpr DWORD known = WAVE_FORMAT_QUERY | CALLBACK_TYPEMASK;
    const DWORD callbackType = flags & CALLBACK_TYPEMASK;
    // Only the query bit and the callback type bits may be set, and the type must be null, window
    // or function. For example, 0x00030001 passes, while 0x00020000 gives MMSYSERR_INVALFLAG.
    if ((flags & ~known) != 0 ||
        (callbackType != CALLBACK_NULL && callbackType != CALLBACK_WINDOW && callbackType != CALLBACK_FUNCTION))
        return MMSYSERR_INVALFLAG;
    if (format == nullptr)
        return MMSYSERR_INVALPARAM;
    backend::DeviceEntry entry;
    if (!backend::ResolveDevice(id, direction, entry))
        return id == WAVE_MAPPER ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
    // A query needs no handle, so it returns before handle is checked.
    if (flags & WAVE_FORMAT_QUERY)
        return backend::QueryFormat(entry, direction, *format);
    if (handle == nullptr)
        return MMSYSERR_INVALPARAM;
    *handle = nullptr;

    // The device's own address is both the handle given to the caller and the handle the notifier
    // passes to callbacks.
    auto device = std::make_shared<Device>();
    Notifier notifier{callbackType, callback, instance, message, static_cast<void*>(device.get())};
    // A device whose Open fails is never registered and dies with its shared_ptr, leaving *handle
    // null.
    if (const MMRESULT r = device->Open(entry, *format, notifier); r != MMSYSERR_NOERROR)
        return r;
    {
        std::lock_guard lock(registryMutex);
        // The device is registered only after a successful Open, so no caller can reach a
        // half-opened device.
        Registry()[static_cast<const void*>(device.get())] = device;
    }
    *handle = device.get();
    return MMSYSERR_NOERROR;
}

template <typename Device>
MMRESULT CloseDevice(Device* handle)
{
    const std::shared_ptr<WaveDevice> device = FindOf(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    // If Close refuses, e.g. with WAVERR_STILLPLAYING while buffers are queued, the device stays
    // registered and the handle stays valid.
    if (const MMRESULT r = device->Close(); r != MMSYSERR_NOERROR)
        return r;
    // The lock is released before the local device pointer, so if this was the last reference, the
    // device is destroyed outside the registry lock.
    std::lock_guard lock(registryMutex);
    Registry().erase(static_cast<const void*>(handle));
    return MMSYSERR_NOERROR;
}

MMRESULT CheckHeader(const std::shared_ptr<WaveDevice>& device, const WAVEHDR* header, UINT size)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    // A null data pointer is accepted only with a zero length. A size smaller than WAVEHDR is
    // refused, so every field the code reads lies within the caller's struct.
    if (header == nullptr || size < sizeof(WAVEHDR) || (header->lpData == nullptr && header->dwBufferLength != 0))
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

// dwFlags is shared with the device thread, which hands buffers back with WHDR_DONE. It is
// therefore accessed through atomic_ref, and this acquire pairs with the release in StoreFlags.
DWORD Flags(WAVEHDR* h)
{
    return std::atomic_ref<DWORD>(h->dwFlags).load(std::memory_order_acquire);
}

void StoreFlags(WAVEHDR* h, DWORD flags)
{
    std::atomic_ref<DWORD>(h->dwFlags).store(flags, std::memory_order_release);
}

template <typename Device>
MMRESULT Prepare(Device* handle, WAVEHDR* header, UINT size)
{
    if (const MMRESULT r = CheckHeader(FindOf(handle), header, size); r != MMSYSERR_NOERROR)
        return r;
    // Preparing only sets the flag, so preparing the same header twice changes nothing.
    StoreFlags(header, Flags(header) | WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

template <typename Device>
MMRESULT Unprepare(Device* handle, WAVEHDR* header, UINT size)
{
    if (const MMRESULT r = CheckHeader(FindOf(handle), header, size); r != MMSYSERR_NOERROR)
        return r;
    const DWORD flags = Flags(header);
    // A buffer the device owns cannot be unprepared.
    if (flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    StoreFlags(header, flags & ~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

template <typename Device>
MMRESULT QueueBuffer(Device* handle, WAVEHDR* header, UINT size)
{
    const std::shared_ptr<WaveDevice> device = FindOf(handle);
    if (const MMRESULT r = CheckHeader(device, header, size); r != MMSYSERR_NOERROR)
        return r;
    const DWORD flags = Flags(header);
    if ((flags & WHDR_PREPARED) == 0)
        return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    // Once the flag checks pass, the device takes the buffer, and its result is returned
    // unchanged.
    return device->Queue(header);
}

// Keeps the device alive while action runs. An unknown or wrong-direction handle becomes
// MMSYSERR_INVALHANDLE without calling action.
template <typename Device, typename Action>
MMRESULT WithDevice(Device* handle, Action action)
{
    const std::shared_ptr<WaveDevice> device = FindOf(handle);
    return device ? action(*device) : MMSYSERR_INVALHANDLE;
}

// Our own wording of every result code, untranslated; CopyErrorText gives it in the language of
// the program's windows.
const char* ErrorText(MMRESULT code)
{
    switch (code) {
    case MMSYSERR_NOERROR: return QT_TRANSLATE_NOOP("wave", "沒有錯誤。");
    case MMSYSERR_ERROR: return QT_TRANSLATE_NOOP("wave", "音訊裝置發生錯誤。");
    case MMSYSERR_BADDEVICEID: return QT_TRANSLATE_NOOP("wave", "指定的音訊裝置編號不存在。");
    case MMSYSERR_NOTENABLED: return QT_TRANSLATE_NOOP("wave", "音訊裝置的驅動程式未啟用。");
    case MMSYSERR_ALLOCATED: return QT_TRANSLATE_NOOP("wave", "音訊裝置正被其他程式使用中。");
    case MMSYSERR_INVALHANDLE: return QT_TRANSLATE_NOOP("wave", "音訊裝置代碼無效。");
    case MMSYSERR_NODRIVER: return QT_TRANSLATE_NOOP("wave", "系統沒有可用的音訊裝置。");
    case MMSYSERR_NOMEM: return QT_TRANSLATE_NOOP("wave", "記憶體不足,無法完成音訊作業。");
    case MMSYSERR_NOTSUPPORTED: return QT_TRANSLATE_NOOP("wave", "音訊裝置不支援這項功能。");
    case MMSYSERR_BADERRNUM: return QT_TRANSLATE_NOOP("wave", "錯誤代碼超出範圍。");
    case MMSYSERR_INVALFLAG: return QT_TRANSLATE_NOOP("wave", "傳給音訊裝置的旗標無效。");
    case MMSYSERR_INVALPARAM: return QT_TRANSLATE_NOOP("wave", "傳給音訊裝置的參數無效。");
    case MMSYSERR_HANDLEBUSY: return QT_TRANSLATE_NOOP("wave", "音訊裝置正在回呼中,不能在此時關閉。");
    case WAVERR_BADFORMAT: return QT_TRANSLATE_NOOP("wave", "音訊裝置不支援這種音訊格式。");
    case WAVERR_STILLPLAYING: return QT_TRANSLATE_NOOP("wave", "音訊裝置仍有緩衝區在佇列中,請先重設裝置。");
    case WAVERR_UNPREPARED: return QT_TRANSLATE_NOOP("wave", "音訊緩衝區尚未準備好。");
    case WAVERR_SYNC: return QT_TRANSLATE_NOOP("wave", "音訊裝置無法以同步方式開啟。");
    // A code outside the list has no text; CopyErrorText turns this into MMSYSERR_BADERRNUM.
    default: return nullptr;
    }
}

MMRESULT CopyErrorText(MMRESULT code, char* text, UINT size)
{
    // With no room for even the terminating zero, nothing can be written, so the call is refused.
    if (text == nullptr || size == 0)
        return MMSYSERR_INVALPARAM;
    const char* untranslated = ErrorText(code);
    if (untranslated == nullptr) {
        // An unknown code still leaves a valid empty string in text.
        text[0] = '\0';
        return MMSYSERR_BADERRNUM;
    }
    const QByteArray translated = QCoreApplication::translate("wave", untranslated).toUtf8();
    const char* source = translated.constData();
    // At most size - 1 bytes are copied, leaving room for the zero. With size 5 and three-byte
    // characters, length starts at 4. Byte 4 is a continuation byte, so length drops to 3 and
    // exactly one whole character is copied.
    size_t length = std::min<size_t>(std::strlen(source), size - 1);
    // Never cut a character in two: back up over UTF-8 continuation bytes.
    while (length > 0 && length < std::strlen(source) && (static_cast<unsigned char>(source[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(text, source, length);
    text[length] = '\0';
    return MMSYSERR_NOERROR;
}

}  // namespace

// ---- input ----------------------------------------------------------------------------------

UINT waveInGetNumDevs()
{
    // The device list is rebuilt on each call, so the count follows the current environment and
    // cards.
    return UINT(backend::ListDevices(Direction::Input).size());
}

MMRESULT waveInGetDevCapsA(UINT uDeviceID, WAVEINCAPS* pwic, UINT cbwic)
{
    if (pwic == nullptr)
        return MMSYSERR_INVALPARAM;
    backend::DeviceEntry entry;
    if (!backend::ResolveDevice(uDeviceID, Direction::Input, entry))
        return uDeviceID == WAVE_MAPPER ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
    const WAVEINCAPS caps = backend::InputCaps(entry);
    // Copies only the first cbwic bytes, e.g. 8 bytes give wMid, wPid and vDriverVersion. A larger
    // cbwic still copies just the 48-byte record.
    std::memcpy(pwic, &caps, std::min<size_t>(cbwic, sizeof caps));
    return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, std::uintptr_t dwCallback,
                    std::uintptr_t dwInstance, DWORD fdwOpen)
{
    // Filled input buffers are reported with MM_WIM_DATA.
    return OpenDevice(phwi, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen, Direction::Input, MM_WIM_DATA);
}

MMRESULT waveInClose(HWAVEIN hwi)
{
    return CloseDevice(hwi);
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh)
{
    return Prepare(hwi, pwh, cbwh);
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh)
{
    return Unprepare(hwi, pwh, cbwh);
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh)
{
    return QueueBuffer(hwi, pwh, cbwh);
}

MMRESULT waveInStart(HWAVEIN hwi)
{
    return WithDevice(hwi, [](WaveDevice& d) { return d.Start(); });
}

MMRESULT waveInStop(HWAVEIN hwi)
{
    return WithDevice(hwi, [](WaveDevice& d) { return d.Stop(); });
}

MMRESULT waveInReset(HWAVEIN hwi)
{
    return WithDevice(hwi, [](WaveDevice& d) { return d.Reset(); });
}

MMRESULT waveInGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText)
{
    return CopyErrorText(mmrError, pszText, cchText);
}

// ---- output ---------------------------------------------------------------------------------

UINT waveOutGetNumDevs()
{
    return UINT(backend::ListDevices(Direction::Output).size());
}

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, std::uintptr_t dwCallback,
                     std::uintptr_t dwInstance, DWORD fdwOpen)
{
    // Played output buffers are reported with MM_WOM_DONE.
    return OpenDevice(phwo, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen, Direction::Output, MM_WOM_DONE);
}

MMRESULT waveOutClose(HWAVEOUT hwo)
{
    return CloseDevice(hwo);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh)
{
    return Prepare(hwo, pwh, cbwh);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh)
{
    return Unprepare(hwo, pwh, cbwh);
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh)
{
    return QueueBuffer(hwo, pwh, cbwh);
}

MMRESULT waveOutReset(HWAVEOUT hwo)
{
    return WithDevice(hwo, [](WaveDevice& d) { return d.Reset(); });
}

MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText)
{
    return CopyErrorText(mmrError, pszText, cchText);
}

// ---- the window message ---------------------------------------------------------------------

WaveMessageEvent::WaveMessageEvent(UINT msg, std::uintptr_t wParam, std::uintptr_t lParam)
    : QEvent(EventType()), msg_(msg), wParam_(wParam), lParam_(lParam)
{
}

// The type is registered once, on the first call, even with concurrent callers. Every
// WaveMessageEvent and every check in From use that same type.
QEvent::Type WaveMessageEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

const WaveMessageEvent* WaveMessageEvent::From(const QEvent* e)
{
    // Receivers ask here first: a device thread may have made the event (see Notifier::Deliver).
    if (e == nullptr)
        return nullptr;
    // TakeOver is given every non-null event before its type is checked, whatever that type is.
    posix::TakeOver(e);
    // Events of any other type return null, so a receiver can pass all of its events here.
    return e->type() == EventType() ? static_cast<const WaveMessageEvent*>(e) : nullptr;
}

}  // namespace wave
