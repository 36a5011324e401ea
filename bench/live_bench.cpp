// Live picture benchmark: our capture window previewing the 640x480 test pattern at 30 frames per
// second under Xvfb, beside GStreamer showing its own 640x480 BGR test picture at the same rate
// through videoconvert and ximagesink on the same X server. Each program is a process of its own,
// measured from start to exit (CPU from wait4), and the X server's CPU over the same time is read
// from /proc; the programs take turns over several rounds and the medians are compared. Ours also
// reports the time from choosing the driver to the first picture shown.
//
//   live_bench [--seconds N] [--rounds R]     (defaults 30 and 3)
//
// A live picture is watched for minutes; 30 s keeps the one-off start-up (loading the toolkit's
// libraries, which for ours costs about twice GStreamer's) from outweighing the frames, while
// still counting it: the CPU is the whole process's, from start to exit.
//
// Goal: ours (program + X server) at most 0.8 of GStreamer's (program + X server).
#include "bench/bench_support.h"
#include "platform/capture/avi/dib_file.h"
#include "platform/capture/window/capture_api.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 30;

// CPU seconds a process has used so far, from /proc/PID/stat.
double ProcessCpu(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Sample {
    bool ok = false;
    double program = 0;  // % of a core
    double server = 0;   // % of a core
    double firstPictureMs = -1;
    int shown = -1;  // pictures ours showed; -1: not counted
};

// ---- ours, as a child process ----

std::chrono::steady_clock::time_point connectedAt;
double firstPictureMs = -1;
int shown = 0;

// The window calls it for every picture it shows.
vfw::LRESULT OnFrame(vfw::HWND, vfw::VIDEOHDR*)
{
    ++shown;
    if (firstPictureMs < 0)
        firstPictureMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - connectedAt).count();
    return 1;
}

int ChildPreview(int seconds)
{
    QWidget parent;
    parent.resize(kWidth, kHeight);
    parent.show();
    vfw::HWND window =
        vfw::capCreateCaptureWindowA("live", vfw::WS_CHILD | vfw::WS_VISIBLE, 0, 0, kWidth, kHeight, &parent, 1);
    if (window == nullptr)
        return 3;
    auto send = [&](vfw::UINT msg, vfw::WPARAM w = 0, vfw::LPARAM l = 0) { return vfw::SendMessageA(window, msg, w, l); };
    send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<vfw::LPARAM>(&OnFrame));
    connectedAt = std::chrono::steady_clock::now();
    if (send(vfw::WM_CAP_DRIVER_CONNECT, 0) == 0)
        return 4;
    const vfw::BITMAPINFOHEADER format = vfw::DibHeader({kWidth, kHeight});
    if (send(vfw::WM_CAP_SET_VIDEOFORMAT, sizeof format, reinterpret_cast<vfw::LPARAM>(&format)) == 0)
        return 5;
    send(vfw::WM_CAP_SET_PREVIEWRATE, 1000 / kFps);
    if (send(vfw::WM_CAP_SET_PREVIEW, 1) == 0)
        return 6;
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    vfw::DestroyWindow(window);
    std::printf("%.1f %d\n", firstPictureMs, shown);
    return firstPictureMs >= 0 ? 0 : 7;
}

// `out`, when given, is where ours writes the time to its first picture and how many it showed;
// a run that showed fewer than `leastShown` pictures does not count (a live picture that skips
// frames would look cheap).
Sample Measure(const std::vector<std::string>& args, const bench::SpawnOptions& options, pid_t server,
               const std::string& out, int leastShown = 0)
{
    Sample s;
    const double server0 = ProcessCpu(server);
    const bench::Finished run = bench::Measure(args, options);
    const double server1 = ProcessCpu(server);
    if (run.status != 0 || run.wall <= 0)
        return s;
    s.ok = true;
    s.program = run.Cpu() / run.wall * 100;
    s.server = (server1 - server0) / run.wall * 100;
    if (!out.empty()) {
        if (FILE* f = std::fopen(out.c_str(), "r")) {
            if (std::fscanf(f, "%lf %d", &s.firstPictureMs, &s.shown) != 2)
                s.firstPictureMs = -1;
            std::fclose(f);
        }
        ::unlink(out.c_str());
        s.ok = s.shown >= leastShown;
    }
    return s;
}

void Print(const char* name, const std::vector<Sample>& samples, double& total)
{
    std::vector<double> program, server, sum, first, shown;
    for (const Sample& s : samples)
        if (s.ok) {
            program.push_back(s.program);
            server.push_back(s.server);
            sum.push_back(s.program + s.server);
            if (s.firstPictureMs >= 0)
                first.push_back(s.firstPictureMs);
            if (s.shown >= 0)
                shown.push_back(s.shown);
        }
    if (program.empty()) {
        std::printf("  %-34s did not run\n", name);
        total = 0;
        return;
    }
    total = bench::Median(sum);
    std::printf("  %-34s %6.1f %% + X %5.1f %% = %6.1f %% of a core", name, bench::Median(program),
                bench::Median(server), total);
    if (!first.empty())
        std::printf("   first picture after %.0f ms", bench::Median(first));
    if (!shown.empty())
        std::printf(", %.0f pictures shown", bench::Median(shown));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        QApplication app(argc, argv);
        return ChildPreview(std::max(1, std::atoi(argv[2])));
    }
    bench::Options options;
    options.seconds = 30;
    if (!bench::ParseOptions(argc, argv, {"seconds", "rounds"}, "usage: live_bench [--seconds N] [--rounds R]", options))
        return 2;
    const int seconds = options.seconds;
    const int rounds = options.rounds;

    // An X server of our own, on a display number nobody uses.
    int display = 0;
    for (int n = 90 + getpid() % 100; n < 400; ++n)
        if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0 &&
            ::access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) != 0) {
            display = n;
            break;
        }
    const std::string name = ":" + std::to_string(display);
    const pid_t server = bench::Spawn({"Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (server < 0) {
        std::fprintf(stderr, "Xvfb does not start (scripts/setup --tests installs it)\n");
        return 1;
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    for (int i = 0; i < 100 && ::access(socket.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    bench::SpawnOptions env;
    env.env = {{"DISPLAY", name}, {"QT_QPA_PLATFORM", "xcb"}, {"VIDCAP_DRIVERS", "testpattern"}};
    char outName[] = "/tmp/live_bench-XXXXXX";
    const int outFd = mkstemp(outName);
    if (outFd >= 0)
        ::close(outFd);
    const std::string out = outName;
    bench::SpawnOptions ours = env;
    ours.output = out.c_str();
    const std::vector<std::string> oursArgs = {bench::SelfPath(), "--child", std::to_string(seconds)};
    const std::string caps = "video/x-raw,format=BGR,width=" + std::to_string(kWidth) +
                             ",height=" + std::to_string(kHeight) + ",framerate=" + std::to_string(kFps) + "/1";
    const std::vector<std::string> gstArgs = {"gst-launch-1.0", "-q", "videotestsrc", "is-live=true",
                                              "num-buffers=" + std::to_string(seconds * kFps), "!", caps, "!",
                                              "videoconvert", "!", "ximagesink"};

    std::printf("Live picture %dx%d at %d fps for %d s under Xvfb, %d alternating rounds, medians; load average %s\n",
                kWidth, kHeight, kFps, seconds, rounds, bench::LoadAverage().c_str());
    std::vector<Sample> oursSamples, gstSamples;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            if ((k + round) % 2 == 0)
                oursSamples.push_back(Measure(oursArgs, ours, server, out, seconds * kFps * 95 / 100));
            else
                gstSamples.push_back(Measure(gstArgs, env, server, {}));
        }
    }
    ::kill(server, SIGTERM);
    bench::Wait(server, bench::Now());
    ::unlink(out.c_str());

    double oursTotal = 0, gstTotal = 0;
    Print("vidcap capture window", oursSamples, oursTotal);
    Print("gst videoconvert ! ximagesink", gstSamples, gstTotal);
    std::printf("  load average after: %s\n", bench::LoadAverage().c_str());
    const bool met = oursTotal > 0 && gstTotal > 0 && oursTotal / gstTotal <= 0.8;
    std::printf("  ours / GStreamer = %.2f   goal <= 0.80: %s\n", gstTotal > 0 ? oursTotal / gstTotal : 0.0,
                bench::Verdict(met));
    return met ? 0 : 1;
}
