// The capture window's message set as the view uses it: the platform records and messages, and
// typed helpers that keep the (wParam; lParam) conventions in one place.
#pragma once

#include "platform/capture/window/capture_api.h"

namespace vfw {

// Turns any pointer into an LPARAM so every message that carries a struct or buffer uses one cast;
// the pointer value passes through unchanged and the caller keeps ownership.
template <typename T>
inline LPARAM AsLParam(T* p) { return reinterpret_cast<LPARAM>(p); }

// The driver index travels in wParam and lParam is unused; any nonzero LRESULT counts as success,
// so a failed connect yields false.
inline bool capDriverConnect(HWND h, int index) { return SendMessageA(h, WM_CAP_DRIVER_CONNECT, static_cast<WPARAM>(index), 0) != 0; }
inline bool capDriverDisconnect(HWND h) { return SendMessageA(h, WM_CAP_DRIVER_DISCONNECT, 0, 0) != 0; }
// The struct size goes in wParam and its address in lParam, so the window writes at most that many
// bytes into the caller's struct; the status and setup helpers below follow the same pattern.
inline bool capDriverGetCaps(HWND h, CAPDRIVERCAPS* caps) { return SendMessageA(h, WM_CAP_DRIVER_GET_CAPS, sizeof(CAPDRIVERCAPS), AsLParam(caps)) != 0; }
inline bool capGetStatus(HWND h, CAPSTATUS* s) { return SendMessageA(h, WM_CAP_GET_STATUS, sizeof(CAPSTATUS), AsLParam(s)) != 0; }
inline bool capCaptureGetSetup(HWND h, CAPTUREPARMS* p) { return SendMessageA(h, WM_CAP_GET_SEQUENCE_SETUP, sizeof(CAPTUREPARMS), AsLParam(p)) != 0; }
inline bool capCaptureSetSetup(HWND h, CAPTUREPARMS* p) { return SendMessageA(h, WM_CAP_SET_SEQUENCE_SETUP, sizeof(CAPTUREPARMS), AsLParam(p)) != 0; }
inline bool capSetAudioFormat(HWND h, WAVEFORMATEX* f) { return SendMessageA(h, WM_CAP_SET_AUDIOFORMAT, sizeof(WAVEFORMATEX), AsLParam(f)) != 0; }
inline bool capGetAudioFormat(HWND h, WAVEFORMATEX* f) { return SendMessageA(h, WM_CAP_GET_AUDIOFORMAT, sizeof(WAVEFORMATEX), AsLParam(f)) != 0; }
// With a null buffer the message reports the byte count the format needs, so call this first,
// allocate that many bytes, then pass the buffer and count to capGetVideoFormat.
inline DWORD capGetVideoFormatSize(HWND h) { return static_cast<DWORD>(SendMessageA(h, WM_CAP_GET_VIDEOFORMAT, 0, 0)); }
// Returns the number of bytes copied into buf, or 0 on failure.
inline DWORD capGetVideoFormat(HWND h, void* buf, DWORD size) { return static_cast<DWORD>(SendMessageA(h, WM_CAP_GET_VIDEOFORMAT, size, AsLParam(buf))); }
// The result is discarded, so callers cannot tell whether preview actually started; the overlay
// and scale helpers behave the same way.
inline void capPreview(HWND h, bool on) { SendMessageA(h, WM_CAP_SET_PREVIEW, on ? 1 : 0, 0); }
inline void capOverlay(HWND h, bool on) { SendMessageA(h, WM_CAP_SET_OVERLAY, on ? 1 : 0, 0); }
inline void capPreviewScale(HWND h, bool on) { SendMessageA(h, WM_CAP_SET_SCALE, on ? 1 : 0, 0); }
// ms is the interval between preview frames in milliseconds, so 66 gives about 1000 / 66 ≈ 15
// frames per second.
inline void capPreviewRate(HWND h, UINT ms) { SendMessageA(h, WM_CAP_SET_PREVIEWRATE, ms, 0); }
// Only the pointer value is stored in the window; the object it points to must outlive any
// callback that reads it back through capGetUserData.
inline bool capSetUserData(HWND h, void* data) { return SendMessageA(h, WM_CAP_SET_USER_DATA, 0, AsLParam(data)) != 0; }
inline void* capGetUserData(HWND h) { return reinterpret_cast<void*>(SendMessageA(h, WM_CAP_GET_USER_DATA, 0, 0)); }
// These use the ANSI message variants, so callbacks receive narrow-character text.
inline bool capSetCallbackOnStatus(HWND h, CAPSTATUSCALLBACK cb) { return SendMessageA(h, WM_CAP_SET_CALLBACK_STATUSA, 0, reinterpret_cast<LPARAM>(cb)) != 0; }
inline bool capSetCallbackOnError(HWND h, CAPERRORCALLBACK cb) { return SendMessageA(h, WM_CAP_SET_CALLBACK_ERRORA, 0, reinterpret_cast<LPARAM>(cb)) != 0; }
inline bool capSetCallbackOnFrame(HWND h, CAPVIDEOCALLBACK cb) { return SendMessageA(h, WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(cb)) != 0; }
// The name must be a narrow, null-terminated string because the ANSI message is sent.
inline bool capFileSetCaptureFile(HWND h, const char* name) { return SendMessageA(h, WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<LPARAM>(name)) != 0; }
// size is the capacity of buf in bytes and travels in wParam.
inline bool capFileGetCaptureFile(HWND h, char* buf, WPARAM size) { return SendMessageA(h, WM_CAP_FILE_GET_CAPTURE_FILEA, size, AsLParam(buf)) != 0; }
// The DWORD byte count is widened into lParam.
inline bool capFileAlloc(HWND h, DWORD bytes) { return SendMessageA(h, WM_CAP_FILE_ALLOCATE, 0, static_cast<LPARAM>(bytes)) != 0; }
inline bool capFileSaveAs(HWND h, const char* name) { return SendMessageA(h, WM_CAP_FILE_SAVEASA, 0, reinterpret_cast<LPARAM>(name)) != 0; }
inline bool capFileSaveDIB(HWND h, const char* name) { return SendMessageA(h, WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>(name)) != 0; }
inline bool capDlgVideoSource(HWND h) { return SendMessageA(h, WM_CAP_DLG_VIDEOSOURCE, 0, 0) != 0; }
inline bool capDlgVideoFormat(HWND h) { return SendMessageA(h, WM_CAP_DLG_VIDEOFORMAT, 0, 0) != 0; }
inline bool capDlgVideoDisplay(HWND h) { return SendMessageA(h, WM_CAP_DLG_VIDEODISPLAY, 0, 0) != 0; }
inline bool capDlgVideoCompression(HWND h) { return SendMessageA(h, WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0) != 0; }
// Records to the file set by capFileSetCaptureFile, using the settings from capCaptureSetSetup.
inline bool capCaptureSequence(HWND h) { return SendMessageA(h, WM_CAP_SEQUENCE, 0, 0) != 0; }
inline bool capCaptureStop(HWND h) { return SendMessageA(h, WM_CAP_STOP, 0, 0) != 0; }
// Must precede capCaptureSingleFrame, and capCaptureSingleFrameClose ends that session.
inline bool capCaptureSingleFrameOpen(HWND h) { return SendMessageA(h, WM_CAP_SINGLE_FRAME_OPEN, 0, 0) != 0; }
inline bool capCaptureSingleFrame(HWND h) { return SendMessageA(h, WM_CAP_SINGLE_FRAME, 0, 0) != 0; }
inline bool capCaptureSingleFrameClose(HWND h) { return SendMessageA(h, WM_CAP_SINGLE_FRAME_CLOSE, 0, 0) != 0; }
inline bool capGrabFrameNoStop(HWND h) { return SendMessageA(h, WM_CAP_GRAB_FRAME_NOSTOP, 0, 0) != 0; }
// Copies the current frame buffer to the clipboard.
inline bool capEditCopy(HWND h) { return SendMessageA(h, WM_CAP_EDIT_COPY, 0, 0) != 0; }

}  // namespace vfw
