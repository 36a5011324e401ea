// Recording benchmark: the capture window records the test pattern into a preallocated capture
// file, and ffmpeg and GStreamer write the same raw video into an AVI on the same disk, for
// comparison. Per size it prints frames recorded and dropped, CPU seconds per recorded second and
// the rate written.
//
//   record_bench [--seconds N] [--dir FOLDER]
//
// The recording runs in the background (fYield) with the GUI thread's event loop running, as in
// the program. Its CPU time is the whole process's (getrusage RUSAGE_SELF); the peers' is their
// own (RUSAGE_CHILDREN). The peers are not bound to real time: they make the same number of frames
// as fast as they can, so they drop nothing by construction.
#include "bench/bench_support.h"
#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/window/capture_api.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kFps = 30;
constexpr vfw::DWORD kMicroSecPerFrame = 33333;

struct Size {
    int width;
    int height;
};

struct Result {
    bool ran = false;
    std::string note;  // why it did not run
    std::uint32_t frames = 0;
    std::optional<std::uint32_t> dropped;  // empty: not a real-time recording
    // Ours only: the most frames that were due but not yet written, against the queue's depth.
    // A peak near the depth means drops because the writer fell behind; a low one means the
    // driver missed its slots.
    std::uint32_t peakBacklog = 0;
    std::uint32_t queueDepth = 0;
    double cpuSeconds = 0;
    double systemSeconds = 0;  // the part of cpuSeconds spent in the kernel
    double wallSeconds = 0;
    std::uint64_t bytes = 0;

    double CpuPerRecordedSecond() const { return frames == 0 ? 0 : cpuSeconds / (double(frames) / kFps); }
    double MegabytesPerSecond() const { return wallSeconds <= 0 ? 0 : double(bytes) / 1e6 / wallSeconds; }
};

struct Cpu {
    double user = 0;
    double system = 0;
};

Cpu CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return {bench::Seconds(usage.ru_utime), bench::Seconds(usage.ru_stime)};
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint64_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}


vfw::LRESULT Send(vfw::HWND window, vfw::UINT msg, vfw::WPARAM wParam = 0, vfw::LPARAM lParam = 0)
{
    return vfw::SendMessageA(window, msg, wParam, lParam);
}

std::string lastCaptureError;

vfw::LRESULT OnError(vfw::HWND, int id, const char* text)
{
    if (id != 0)
        lastCaptureError = std::to_string(id) + ": " + (text ? text : "");
    return 1;
}

Result RecordOurs(Size size, int seconds, const std::string& folder)
{
    Result result;
    QWidget parent;
    parent.resize(size.width, size.height);
    parent.show();
    vfw::HWND window = vfw::capCreateCaptureWindowA("bench", vfw::WS_CHILD | vfw::WS_VISIBLE, 0, 0, 320, 240, &parent, 1);
    if (window == nullptr) {
        result.note = "no capture window";
        return result;
    }
    struct Destroy {
        vfw::HWND w;
        ~Destroy() { vfw::DestroyWindow(w); }
    } destroy{window};
    lastCaptureError.clear();
    Send(window, vfw::WM_CAP_SET_CALLBACK_ERRORA, 0, reinterpret_cast<vfw::LPARAM>(&OnError));
    if (Send(window, vfw::WM_CAP_DRIVER_CONNECT, 0) == 0) {
        result.note = "the test pattern driver does not connect";
        return result;
    }
    vfw::BITMAPINFOHEADER format{};
    format.biSize = sizeof format;
    format.biWidth = size.width;
    format.biHeight = size.height;
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biCompression = vfw::BI_RGB;
    format.biSizeImage = static_cast<vfw::DWORD>(size.width * size.height * 3);
    if (Send(window, vfw::WM_CAP_SET_VIDEOFORMAT, sizeof format, reinterpret_cast<vfw::LPARAM>(&format)) == 0) {
        result.note = "the driver refuses the size";
        return result;
    }

    const std::string file = folder + "/CAPBENCH.TMP";
    Send(window, vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(file.c_str()));
    // Every frame of the recording plus a margin for headers and index: the file is not grown
    // during the recording.
    const std::uint64_t frameBytes = std::uint64_t(size.width) * size.height * 3 + 64;
    const std::uint64_t bytes = frameBytes * kFps * std::uint64_t(seconds + 1) + (8u << 20);
    if (Send(window, vfw::WM_CAP_FILE_ALLOCATE, 0, static_cast<vfw::LPARAM>(bytes)) == 0) {
        result.note = "cannot preallocate the capture file: " + lastCaptureError;
        return result;
    }

    vfw::CAPTUREPARMS parms;
    Send(window, vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<vfw::LPARAM>(&parms));
    parms.dwRequestMicroSecPerFrame = kMicroSecPerFrame;
    parms.fYield = 1;
    parms.fCaptureAudio = 0;
    // The workbench's own setting (the window's default is 5); the recorder caps the queue by
    // memory, so at 1080p this asks for as much as that cap allows.
    parms.wNumVideoRequested = 1000;
    parms.fLimitEnabled = 1;
    parms.wTimeLimit = static_cast<vfw::UINT>(seconds);
    Send(window, vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<vfw::LPARAM>(&parms));

    const Cpu cpu0 = CpuSeconds(RUSAGE_SELF);
    const double wall0 = Now();
    if (Send(window, vfw::WM_CAP_SEQUENCE) == 0) {
        result.note = "the recording does not start: " + lastCaptureError;
        return result;
    }
    vfw::CAPSTATUS status;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        Send(window, vfw::WM_CAP_GET_STATUS, sizeof status, reinterpret_cast<vfw::LPARAM>(&status));
        if (!status.fCapturingNow) {
            loop.quit();
            return;
        }
        const std::uint64_t due = std::uint64_t{status.dwCurrentTimeElapsedMS} * kFps / 1000;
        const std::uint64_t done = std::uint64_t{status.dwCurrentVideoFrame} + status.dwCurrentVideoFramesDropped;
        if (due > done)
            result.peakBacklog = std::max(result.peakBacklog, static_cast<std::uint32_t>(due - done));
        result.queueDepth = status.wNumVideoAllocated;
    });
    poll.start(50);
    loop.exec();
    const double wall1 = Now();
    const Cpu cpu1 = CpuSeconds(RUSAGE_SELF);

    const vfw::AviInfo info = vfw::ReadAviInfo(file);
    result.ran = true;
    result.frames = status.dwCurrentVideoFrame;
    result.dropped = status.dwCurrentVideoFramesDropped;
    result.cpuSeconds = (cpu1.user - cpu0.user) + (cpu1.system - cpu0.system);
    result.systemSeconds = cpu1.system - cpu0.system;
    // The writer's time, not the poll's: the recording's own elapsed time when it reports one.
    result.wallSeconds = status.dwCurrentTimeElapsedMS > 0 ? status.dwCurrentTimeElapsedMS / 1000.0 : wall1 - wall0;
    result.bytes = info.valid ? info.logicalSize : 0;
    if (!info.valid)
        result.note = "the capture file is not valid: " + info.error;
    else if (info.frameCount != result.frames)
        result.note = "file holds " + std::to_string(info.frameCount) + " frames";
    if (!lastCaptureError.empty())
        result.note += (result.note.empty() ? "" : "; ") + std::string("error ") + lastCaptureError;
    ::unlink(file.c_str());
    return result;
}

Result RunPeer(const std::vector<std::string>& args, const std::string& out)
{
    Result result;
    ::unlink(out.c_str());
    const Cpu cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const double wall0 = Now();
    const int status = bench::Run(args);
    const double wall1 = Now();
    const Cpu cpu1 = CpuSeconds(RUSAGE_CHILDREN);
    if (status != 0) {
        result.note = args[0] + (status < 0 ? " did not start" : " failed with status " + std::to_string(status));
        ::unlink(out.c_str());
        return result;
    }
    const vfw::AviInfo info = vfw::ReadAviInfo(out);
    result.ran = true;
    result.frames = info.valid ? info.frameCount : 0;
    result.cpuSeconds = (cpu1.user - cpu0.user) + (cpu1.system - cpu0.system);
    result.systemSeconds = cpu1.system - cpu0.system;
    result.wallSeconds = wall1 - wall0;
    result.bytes = FileSize(out);
    if (!info.valid)
        result.note = "output not readable: " + info.error;
    ::unlink(out.c_str());
    return result;
}

Result RecordFfmpeg(Size size, int seconds, const std::string& folder)
{
    const std::string out = folder + "/ffmpeg.avi";
    const std::string source = "testsrc=size=" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                               ":rate=" + std::to_string(kFps);
    return RunPeer({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", source, "-t", std::to_string(seconds), "-c:v",
                    "rawvideo", "-pix_fmt", "bgr24", out},
                   out);
}

Result RecordGstreamer(Size size, int seconds, const std::string& folder)
{
    const std::string out = folder + "/gst.avi";
    const std::string caps = "video/x-raw,format=BGR,width=" + std::to_string(size.width) +
                             ",height=" + std::to_string(size.height) + ",framerate=" + std::to_string(kFps) + "/1";
    return RunPeer({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=" + std::to_string(seconds * kFps), "!", caps,
                    "!", "avimux", "!", "filesink", "location=" + out},
                   out);
}

void Print(const char* name, const Result& r)
{
    if (!r.ran) {
        std::printf("  %-10s  did not run: %s\n", name, r.note.c_str());
        return;
    }
    const std::string dropped = r.dropped ? std::to_string(*r.dropped) : "-";
    const std::string backlog =
        r.dropped ? std::to_string(r.peakBacklog) + "/" + std::to_string(r.queueDepth) : std::string("-");
    std::printf("  %-10s  %8u  %8s  %10.3f  %9.1f  %8.2f  %8.2f  %9s  %s\n", name, r.frames, dropped.c_str(),
                r.CpuPerRecordedSecond(), r.MegabytesPerSecond(), r.cpuSeconds, r.systemSeconds, backlog.c_str(),
                r.note.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    std::string base;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            base = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--dir FOLDER]\n", argv[0]);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("VIDCAP_DRIVERS"))
        qputenv("VIDCAP_DRIVERS", "testpattern");
    QApplication app(argc, argv);

    // One folder for all three, so they write to the same disk.
    QTemporaryDir temp(base.empty() ? QDir::tempPath() + "/record_bench-XXXXXX"
                                    : QString::fromStdString(base) + "/record_bench-XXXXXX");
    if (!temp.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string folder = temp.path().toStdString();

    std::printf("Recording %d s at %d fps, uncompressed 24-bit, into %s\n", seconds, kFps, folder.c_str());
    std::printf("CPU/s: CPU seconds per recorded second (ours: whole process; peers: the child process);\n"
                "kernel s: the part of CPU s spent in the kernel (writing into the page cache, mostly)\n");
    std::printf("backlog: most frames due but not yet written / the recorder's queue depth\n");
    std::printf("Peers are not real-time sources; they cannot drop frames (\"-\").\n\n");
    bool goalMet = true;
    std::string goalText;
    for (const Size size : {Size{1280, 720}, Size{1920, 1080}}) {
        std::printf("%dx%d\n", size.width, size.height);
        std::printf("  %-10s  %8s  %8s  %10s  %9s  %8s  %8s  %9s\n", "", "frames", "dropped", "CPU/s", "MB/s", "CPU s",
                    "kernel s", "backlog");
        const Result ours = RecordOurs(size, seconds, folder);
        Print("vidcap", ours);
        const Result ffmpeg = RecordFfmpeg(size, seconds, folder);
        Print("ffmpeg", ffmpeg);
        const Result gst = RecordGstreamer(size, seconds, folder);
        Print("gstreamer", gst);

        double best = 0;
        for (const Result* peer : {&ffmpeg, &gst})
            if (peer->ran && peer->frames > 0 && (best == 0 || peer->CpuPerRecordedSecond() < best))
                best = peer->CpuPerRecordedSecond();
        if (ours.ran && best > 0) {
            const double ratio = ours.CpuPerRecordedSecond() / best;
            std::printf("  vidcap CPU/s is %.2f of the better peer's\n", ratio);
            const bool sizeMet = ratio <= 0.5 && (size.height != 1080 || (ours.dropped && *ours.dropped == 0));
            goalMet = goalMet && sizeMet;
        } else {
            goalMet = false;
        }
        std::printf("\n");
    }
    std::printf("goal (no drop at 1080p30, at most half the better peer's CPU/s): %s\n", goalMet ? "met" : "NOT met");
    return 0;
}
