// A child process for recorder tests that must end a recording from outside: it records the test
// pattern into the file named on the command line and prints every status and error it receives.
//   recorder_child <capture file> <seconds> [<largest file size in bytes>]
//   recorder_child <capture file> <seconds> save <target> <delay ms>
// With a size limit the process may not grow any file beyond it (RLIMIT_FSIZE, SIGXFSZ ignored),
// so writes fail as on a full disk. With "save" it then saves the recording to the target, each
// step of the copy slowed down by the delay, and prints "saving" as the save starts.
#include "platform/capture/window/capture_api.h"
#include "platform/capture/window/capture_window.h"

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace {

vfw::LRESULT PrintStatus(vfw::HWND hwnd, int id, const char*)
{
    vfw::CAPSTATUS status;
    vfw::SendMessageA(hwnd, vfw::WM_CAP_GET_STATUS, sizeof status, reinterpret_cast<vfw::LPARAM>(&status));
    std::printf("status %d frames %u\n", id, status.dwCurrentVideoFrame);
    std::fflush(stdout);
    return 1;
}

vfw::LRESULT PrintError(vfw::HWND, int id, const char* text)
{
    std::printf("error %d %s\n", id, text);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool save = argc > 5 && std::strcmp(argv[3], "save") == 0;
    if (argc > 3 && !save) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(std::strtoull(argv[3], nullptr, 10)),
                           static_cast<rlim_t>(std::strtoull(argv[3], nullptr, 10))};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
    }
    QWidget parent;
    vfw::CaptureWindow::Options options;
    if (save) {
        const std::chrono::milliseconds delay(std::atoi(argv[5]));
        options.saveCopyDelay = [delay] { return delay; };
    }
    vfw::HWND hwnd = vfw::CreateCaptureWindow("child", vfw::WS_CHILD, 0, 0, 320, 240, &parent, std::move(options));
    vfw::SendMessageA(hwnd, vfw::WM_CAP_SET_CALLBACK_STATUSA, 0, reinterpret_cast<vfw::LPARAM>(&PrintStatus));
    vfw::SendMessageA(hwnd, vfw::WM_CAP_SET_CALLBACK_ERRORA, 0, reinterpret_cast<vfw::LPARAM>(&PrintError));
    if (!vfw::SendMessageA(hwnd, vfw::WM_CAP_DRIVER_CONNECT, 0, 0))
        return 4;
    vfw::SendMessageA(hwnd, vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(argv[1]));
    vfw::CAPTUREPARMS p;
    vfw::SendMessageA(hwnd, vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p));
    p.dwRequestMicroSecPerFrame = 66667;
    p.fYield = 0;
    p.fLimitEnabled = 1;
    p.wTimeLimit = static_cast<vfw::UINT>(std::atoi(argv[2]));
    vfw::SendMessageA(hwnd, vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p));
    const vfw::LRESULT recorded = vfw::SendMessageA(hwnd, vfw::WM_CAP_SEQUENCE, 0, 0);
    std::printf("sequence %d\n", static_cast<int>(recorded));
    std::fflush(stdout);
    if (save) {
        std::printf("saving\n");
        std::fflush(stdout);
        const vfw::LRESULT saved = vfw::SendMessageA(hwnd, vfw::WM_CAP_FILE_SAVEASA, 0, reinterpret_cast<vfw::LPARAM>(argv[4]));
        std::printf("saved %d\n", static_cast<int>(saved));
        std::fflush(stdout);
    }
    vfw::DestroyWindow(hwnd);
    return 0;
}
