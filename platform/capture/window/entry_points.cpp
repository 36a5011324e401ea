// The capture window's free functions: driver descriptions, window creation and the window-system
// calls the view makes on a capture window.
#include "platform/capture/window/capture_window.h"
#include "platform/capture/drivers/driver_list.h"
#include "platform/capture/window/capture_api.h"

#include <QString>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

namespace vfw {

namespace {

// A driver list asks for the indexes 0, 1, 2 ... one after another, and every answer would
// otherwise open every camera node again. The devices are read when index 0 is asked for (or any
// index out of that order, or after a pause) and the following indexes are answered from that
// reading, so one listing opens each node once.
constexpr auto kListingPause = std::chrono::seconds(1);

class Listing {
public:
    std::optional<DriverEntry> At(WORD index)
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (index == 0 || !last_ || index != *last_ + 1 || now - askedAt_ > kListingPause)
            drivers_ = InstalledDrivers();
        last_ = index;
        askedAt_ = now;
        if (index >= drivers_.size())
            return std::nullopt;
        return drivers_[index];
    }

private:
    std::mutex mutex_;  // guards everything below: descriptions may be asked on any thread
    std::vector<DriverEntry> drivers_;
    std::optional<WORD> last_;
    std::chrono::steady_clock::time_point askedAt_;
};

Listing& CurrentListing()
{
    static Listing listing;
    return listing;
}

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
    const std::optional<DriverEntry> driver = CurrentListing().At(wDriverIndex);
    if (!driver || !driver->describable)
        return false;
    CopyText(driver->name, lpszName, cbName);
    CopyText(driver->version, lpszVer, cbVer);
    return true;
}

HWND capCreateCaptureWindowA(const char* lpszWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                             QWidget* hwndParent, int)
{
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

}  // namespace vfw
