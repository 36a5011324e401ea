// The capture window: records, message set and entry points.
//
// The program drives its capture devices through one child window per connection and one
// send-message entry point, with the records and message names that capture software on the
// old desktop platform used. The records keep their field names and order; their sizes are those
// of our layout and are always passed as sizeof.
#pragma once

#include <cstdint>

class QWidget;

namespace vfw {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using LONG = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

class CaptureWindow;
using HWND = CaptureWindow*;

struct POINT {
    LONG x = 0;
    LONG y = 0;
};

struct CAPDRIVERCAPS {
    UINT wDeviceIndex = 0;
    BOOL fHasOverlay = 0;
    BOOL fHasDlgVideoSource = 0;
    BOOL fHasDlgVideoFormat = 0;
    BOOL fHasDlgVideoDisplay = 0;
    BOOL fCaptureInitialized = 0;
    BOOL fDriverSuppliesPalettes = 0;
    void* hVideoIn = nullptr;
    void* hVideoOut = nullptr;
    void* hVideoExtIn = nullptr;
    void* hVideoExtOut = nullptr;
};

struct CAPSTATUS {
    UINT uiImageWidth = 0;
    UINT uiImageHeight = 0;
    BOOL fLiveWindow = 0;
    BOOL fOverlayWindow = 0;
    BOOL fScale = 0;
    POINT ptScroll;
    BOOL fUsingDefaultPalette = 0;
    BOOL fAudioHardware = 0;
    BOOL fCapFileExists = 0;
    DWORD dwCurrentVideoFrame = 0;
    DWORD dwCurrentVideoFramesDropped = 0;
    DWORD dwCurrentWaveSamples = 0;
    DWORD dwCurrentTimeElapsedMS = 0;
    void* hPalCurrent = nullptr;
    BOOL fCapturingNow = 0;
    DWORD dwReturn = 0;
    UINT wNumVideoAllocated = 0;
    UINT wNumAudioAllocated = 0;
};

constexpr UINT AVSTREAMMASTER_AUDIO = 0;
constexpr UINT AVSTREAMMASTER_NONE = 1;

struct CAPTUREPARMS {
    DWORD dwRequestMicroSecPerFrame = 0;
    BOOL fMakeUserHitOKToCapture = 0;
    UINT wPercentDropForError = 0;
    BOOL fYield = 0;
    DWORD dwIndexSize = 0;
    UINT wChunkGranularity = 0;
    BOOL fUsingDOSMemory = 0;
    UINT wNumVideoRequested = 0;
    BOOL fCaptureAudio = 0;
    UINT wNumAudioRequested = 0;
    UINT vKeyAbort = 0;
    BOOL fAbortLeftMouse = 0;
    BOOL fAbortRightMouse = 0;
    BOOL fLimitEnabled = 0;
    UINT wTimeLimit = 0;
    BOOL fMCIControl = 0;
    BOOL fStepMCIDevice = 0;
    DWORD dwMCIStartTime = 0;
    DWORD dwMCIStopTime = 0;
    BOOL fStepCaptureAt2x = 0;
    UINT wStepCaptureAverageFrames = 0;
    DWORD dwAudioBufferSize = 0;
    BOOL fDisableWriteCache = 0;
    UINT AVStreamMaster = 0;
};

// Flags of VIDEOHDR::dwFlags.
constexpr DWORD VHDR_DONE = 0x00000001;
constexpr DWORD VHDR_PREPARED = 0x00000002;
constexpr DWORD VHDR_INQUEUE = 0x00000004;
constexpr DWORD VHDR_KEYFRAME = 0x00000008;

struct VIDEOHDR {
    BYTE* lpData = nullptr;
    DWORD dwBufferLength = 0;
    DWORD dwBytesUsed = 0;
    DWORD dwTimeCaptured = 0;  // milliseconds since streaming started
    std::uintptr_t dwUser = 0;
    DWORD dwFlags = 0;
    std::uintptr_t dwReserved[4] = {0, 0, 0, 0};
};

constexpr DWORD BI_RGB = 0;
// 'MJPG' as a little-endian FOURCC.
constexpr DWORD BI_MJPG = 0x47504A4D;

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType = 0x4D42;  // "BM"
    DWORD bfSize = 0;
    WORD bfReserved1 = 0;
    WORD bfReserved2 = 0;
    DWORD bfOffBits = 0;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
    DWORD biSize = sizeof(BITMAPINFOHEADER);
    LONG biWidth = 0;
    LONG biHeight = 0;  // positive: bottom-up rows
    WORD biPlanes = 1;
    WORD biBitCount = 0;
    DWORD biCompression = BI_RGB;
    DWORD biSizeImage = 0;
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue = 0;
    BYTE rgbGreen = 0;
    BYTE rgbRed = 0;
    BYTE rgbReserved = 0;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag = 0;
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    DWORD nAvgBytesPerSec = 0;
    WORD nBlockAlign = 0;
    WORD wBitsPerSample = 0;
    WORD cbSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// Window styles understood by capCreateCaptureWindowA.
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;

// Ordinary window messages the capture window turns its mouse input into.
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
// wParam key-state bits of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_CAP_START = WM_USER;
constexpr UINT WM_CAP_SET_CALLBACK_ERRORA = WM_CAP_START + 2;
constexpr UINT WM_CAP_SET_CALLBACK_STATUSA = WM_CAP_START + 3;
constexpr UINT WM_CAP_SET_CALLBACK_FRAME = WM_CAP_START + 5;
constexpr UINT WM_CAP_GET_USER_DATA = WM_CAP_START + 8;
constexpr UINT WM_CAP_SET_USER_DATA = WM_CAP_START + 9;
constexpr UINT WM_CAP_DRIVER_CONNECT = WM_CAP_START + 10;
constexpr UINT WM_CAP_DRIVER_DISCONNECT = WM_CAP_START + 11;
constexpr UINT WM_CAP_DRIVER_GET_CAPS = WM_CAP_START + 14;
constexpr UINT WM_CAP_FILE_SET_CAPTURE_FILEA = WM_CAP_START + 20;
constexpr UINT WM_CAP_FILE_GET_CAPTURE_FILEA = WM_CAP_START + 21;
constexpr UINT WM_CAP_FILE_ALLOCATE = WM_CAP_START + 22;
constexpr UINT WM_CAP_FILE_SAVEASA = WM_CAP_START + 23;
constexpr UINT WM_CAP_FILE_SAVEDIBA = WM_CAP_START + 25;
constexpr UINT WM_CAP_EDIT_COPY = WM_CAP_START + 30;
constexpr UINT WM_CAP_SET_AUDIOFORMAT = WM_CAP_START + 35;
constexpr UINT WM_CAP_GET_AUDIOFORMAT = WM_CAP_START + 36;
constexpr UINT WM_CAP_DLG_VIDEOFORMAT = WM_CAP_START + 41;
constexpr UINT WM_CAP_DLG_VIDEOSOURCE = WM_CAP_START + 42;
constexpr UINT WM_CAP_DLG_VIDEODISPLAY = WM_CAP_START + 43;
constexpr UINT WM_CAP_GET_VIDEOFORMAT = WM_CAP_START + 44;
constexpr UINT WM_CAP_SET_VIDEOFORMAT = WM_CAP_START + 45;
constexpr UINT WM_CAP_DLG_VIDEOCOMPRESSION = WM_CAP_START + 46;
constexpr UINT WM_CAP_SET_PREVIEW = WM_CAP_START + 50;
constexpr UINT WM_CAP_SET_OVERLAY = WM_CAP_START + 51;
constexpr UINT WM_CAP_SET_PREVIEWRATE = WM_CAP_START + 52;
constexpr UINT WM_CAP_SET_SCALE = WM_CAP_START + 53;
constexpr UINT WM_CAP_GET_STATUS = WM_CAP_START + 54;
constexpr UINT WM_CAP_GRAB_FRAME_NOSTOP = WM_CAP_START + 61;
constexpr UINT WM_CAP_SEQUENCE = WM_CAP_START + 62;
constexpr UINT WM_CAP_SET_SEQUENCE_SETUP = WM_CAP_START + 64;
constexpr UINT WM_CAP_GET_SEQUENCE_SETUP = WM_CAP_START + 65;
constexpr UINT WM_CAP_STOP = WM_CAP_START + 68;
constexpr UINT WM_CAP_SINGLE_FRAME_OPEN = WM_CAP_START + 70;
constexpr UINT WM_CAP_SINGLE_FRAME_CLOSE = WM_CAP_START + 71;
constexpr UINT WM_CAP_SINGLE_FRAME = WM_CAP_START + 72;

// Status and error identifiers that the capture window reports through its callbacks.
constexpr int IDS_CAP_BEGIN = 300;
constexpr int IDS_CAP_END = 301;
constexpr int IDS_CAP_OUTOFMEM = 402;
constexpr int IDS_CAP_ERRORDIBSAVE = 406;
constexpr int IDS_CAP_CANTOPEN = 409;
constexpr int IDS_CAP_WRITEERROR = 414;
constexpr int IDS_CAP_NODISKSPACE = 415;
constexpr int IDS_CAP_DRIVER_ERROR = 418;
constexpr int IDS_CAP_WAVE_OPEN_ERROR = 419;
constexpr int IDS_CAP_WAVE_ALLOC_ERROR = 420;
constexpr int IDS_CAP_WAVE_PREPARE_ERROR = 421;
constexpr int IDS_CAP_WAVE_ADD_ERROR = 422;
constexpr int IDS_CAP_WAVE_SIZE_ERROR = 423;
constexpr int IDS_CAP_VIDEO_OPEN_ERROR = 424;
constexpr int IDS_CAP_VIDEO_ALLOC_ERROR = 425;
constexpr int IDS_CAP_VIDEO_PREPARE_ERROR = 426;
constexpr int IDS_CAP_VIDEO_ADD_ERROR = 427;
constexpr int IDS_CAP_VIDEO_SIZE_ERROR = 428;
constexpr int IDS_CAP_FILE_OPEN_ERROR = 429;
constexpr int IDS_CAP_FILE_WRITE_ERROR = 430;
constexpr int IDS_CAP_RECORDING_ERROR = 431;
constexpr int IDS_CAP_RECORDING_ERROR2 = 432;
constexpr int IDS_CAP_AVI_INIT_ERROR = 433;
constexpr int IDS_CAP_NO_FRAME_CAP_ERROR = 434;
constexpr int IDS_CAP_NO_AUDIO_CAP_ERROR = 438;
constexpr int IDS_CAP_COMPRESSOR_ERROR = 440;
constexpr int IDS_CAP_STAT_LIVE_MODE = 500;
constexpr int IDS_CAP_STAT_OVERLAY_MODE = 501;
constexpr int IDS_CAP_STAT_CAP_INIT = 502;
constexpr int IDS_CAP_STAT_CAP_FINI = 503;
constexpr int IDS_CAP_STAT_CAP_L_FRAMES = 508;
constexpr int IDS_CAP_STAT_VIDEOCURRENT = 510;
constexpr int IDS_CAP_STAT_VIDEOAUDIO = 511;
constexpr int IDS_CAP_STAT_VIDEOONLY = 512;
constexpr int IDS_CAP_STAT_FRAMESDROPPED = 513;

// Callbacks. They are called on the GUI thread, whatever thread produced the event, and return 1.
using CAPSTATUSCALLBACK = LRESULT (*)(HWND hwnd, int nID, const char* lpsz);
using CAPERRORCALLBACK = LRESULT (*)(HWND hwnd, int nID, const char* lpsz);
using CAPVIDEOCALLBACK = LRESULT (*)(HWND hwnd, VIDEOHDR* lpVHdr);

// Window procedure of a capture window; the view replaces it to forward mouse input.
using WNDPROC = LRESULT (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
constexpr int GWL_USERDATA = -21;
constexpr int GWLP_WNDPROC = -4;

// Names one of the installed capture drivers: false when no driver has that index.
bool capGetDriverDescriptionA(WORD wDriverIndex, char* lpszName, int cbName, char* lpszVer, int cbVer);

// Creates a capture window as a child of parent; null on failure.
HWND capCreateCaptureWindowA(const char* lpszWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                             QWidget* hwndParent, int nID);

// The one entry point into a capture window. Synchronous; runs on the GUI thread.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

std::intptr_t GetWindowLongPtrA(HWND hwnd, int index);
std::intptr_t SetWindowLongPtrA(HWND hwnd, int index, std::intptr_t value);  // returns the previous value
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint);
bool DestroyWindow(HWND hwnd);
// The capture window's parent widget (the view).
QWidget* GetParent(HWND hwnd);
// Maps a point from the capture window's client area to the screen, and from the screen to a widget's client area.
POINT ClientToScreen(HWND hwnd, POINT p);
POINT ScreenToClient(QWidget* widget, POINT p);

}  // namespace vfw
