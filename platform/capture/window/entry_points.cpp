// The capture window's free functions: driver descriptions, window creation and the window-system
// calls the view makes on a capture window.
#include "platform/capture/window/capture_window.h"
#include "platform/capture/drivers/driver_list.h"
#include "platform/capture/window/test_hooks.h"
#include "platform/capture/window/capture_api.h"

#include <QString>
#include <atomic>
#include <cstring>

namespace vfw {

namespace {

std::atomic<bool> windowCreationFails{false};

// Copies text into a caller's buffer of `size` bytes, cut to fit, always zero-terminated.
void CopyText(const std::string& text, char* out, int size)
{
    if (out == nullptr || size <= 0)
        return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

bool capGetDriverDescriptionA(WORD wDriverIndex, char* lpszName, int cbName, char* lpszVer, int cbVer)
{
    const std::vector<DriverEntry> drivers = InstalledDrivers();
    if (wDriverIndex >= drivers.size() || !drivers[wDriverIndex].describable)
        return false;
    CopyText(drivers[wDriverIndex].name, lpszName, cbName);
    CopyText(drivers[wDriverIndex].version, lpszVer, cbVer);
    return true;
}

HWND capCreateCaptureWindowA(const char* lpszWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                             QWidget* hwndParent, int)
{
    if (windowCreationFails)
        return nullptr;
    return CreateCaptureWindow(lpszWindowName, dwStyle, x, y, nWidth, nHeight, hwndParent, CaptureWindow::Options{});
}

HWND CreateCaptureWindow(const char* name, DWORD style, int x, int y, int width, int height, QWidget* parent,
                         CaptureWindow::Options options)
{
    auto* window = new CaptureWindow(parent, std::move(options));
    if (name != nullptr) {
        window->setObjectName(QString::fromUtf8(name));
        window->setWindowTitle(QString::fromUtf8(name));
    }
    window->setGeometry(x, y, std::max(0, width), std::max(0, height));
    if (style & WS_VISIBLE)
        window->show();
    return window;
}

// Every message goes through the window's current procedure, as a replaced procedure expects.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == nullptr)
        return 0;
    return CallWindowProcA(hwnd->Procedure(), hwnd, msg, wParam, lParam);
}

std::intptr_t GetWindowLongPtrA(HWND hwnd, int index)
{
    return hwnd == nullptr ? 0 : hwnd->WindowLong(index);
}

std::intptr_t SetWindowLongPtrA(HWND hwnd, int index, std::intptr_t value)
{
    return hwnd == nullptr ? 0 : hwnd->SetWindowLong(index, value);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return proc == nullptr ? 0 : proc(hwnd, msg, wParam, lParam);
}

bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint)
{
    if (hwnd == nullptr)
        return false;
    hwnd->setGeometry(x, y, std::max(0, width), std::max(0, height));
    if (repaint)
        hwnd->update();
    return true;
}

bool DestroyWindow(HWND hwnd)
{
    if (hwnd == nullptr)
        return false;
    hwnd->Destroy();
    return true;
}

QWidget* GetParent(HWND hwnd)
{
    return hwnd == nullptr ? nullptr : hwnd->parentWidget();
}

POINT ClientToScreen(HWND hwnd, POINT p)
{
    if (hwnd == nullptr)
        return p;
    const QPoint global = hwnd->mapToGlobal(QPoint(p.x, p.y));
    return POINT{global.x(), global.y()};
}

POINT ScreenToClient(QWidget* widget, POINT p)
{
    if (widget == nullptr)
        return p;
    const QPoint local = widget->mapFromGlobal(QPoint(p.x, p.y));
    return POINT{local.x(), local.y()};
}

namespace testhooks {

void SetWindowCreationFails(bool fails)
{
    windowCreationFails = fails;
}

}  // namespace testhooks

}  // namespace vfw
