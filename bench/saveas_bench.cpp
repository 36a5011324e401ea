// Save-as benchmark: the capture window saves a 1920x1080 recording it made under another name
// (WM_CAP_FILE_SAVEAS, which writes the copy out to the disk before it answers), beside `cp` of the
// same file followed by `sync`. The window saves only what it recorded itself, so ours is timed
// inside its process from the message to its answer (wall time and the process's CPU); cp and
// sync are measured from start to exit. The recording is on disk and in the page cache for both;
// the programs take turns over several rounds and the medians are compared.
//
//   saveas_bench [--seconds N] [--rounds R] [--dir FOLDER]     (defaults 5 s of video, 3 rounds)
//
// It prints the ratio of the wall times; no goal is set for it.
#include "bench/bench_support.h"
#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/avi/dib_file.h"
#include "platform/capture/window/capture_api.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <string>
#include <vector>

namespace {

struct Sample {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
};

void ReadThrough(const std::string& path);

// The window saves only a recording it made itself: it records `seconds` of 1920x1080 into the
// capture file first, and then the save is timed, from the message to its answer. Prints
// "wall cpu" in seconds.
int ChildSave(int seconds, const char* capture, const char* target)
{
    QWidget parent;
    vfw::HWND window = vfw::capCreateCaptureWindowA("save", vfw::WS_CHILD, 0, 0, 320, 240, &parent, 1);
    if (window == nullptr)
        return 3;
    auto send = [&](vfw::UINT msg, vfw::WPARAM w = 0, vfw::LPARAM l = 0) { return vfw::SendMessageA(window, msg, w, l); };
    if (send(vfw::WM_CAP_DRIVER_CONNECT, 0) == 0)
        return 4;
    const vfw::BITMAPINFOHEADER format = vfw::DibHeader({1920, 1080});
    send(vfw::WM_CAP_SET_VIDEOFORMAT, sizeof format, reinterpret_cast<vfw::LPARAM>(&format));
    send(vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(capture));
    vfw::CAPTUREPARMS parms;
    send(vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<vfw::LPARAM>(&parms));
    parms.dwRequestMicroSecPerFrame = 33333;
    parms.fYield = 0;
    parms.wNumVideoRequested = 1000;
    parms.fLimitEnabled = 1;
    parms.wTimeLimit = static_cast<vfw::UINT>(seconds);
    send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<vfw::LPARAM>(&parms));
    if (send(vfw::WM_CAP_SEQUENCE) == 0)
        return 5;
    // The same state for both: the recording on disk and in the page cache.
    ::sync();
    ReadThrough(capture);
    const double wall0 = bench::Now();
    const double cpu0 = bench::SelfCpu();
    const bool saved = send(vfw::WM_CAP_FILE_SAVEASA, 0, reinterpret_cast<vfw::LPARAM>(target)) != 0;
    const double cpu1 = bench::SelfCpu();
    const double wall1 = bench::Now();
    vfw::DestroyWindow(window);
    std::printf("%.3f %.3f\n", wall1 - wall0, cpu1 - cpu0);
    return saved ? 0 : 6;
}

void ReadThrough(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        QApplication app(argc, argv);
        return ChildSave(std::atoi(argv[2]), argv[3], argv[4]);
    }
    bench::Options options;
    options.seconds = 5;
    if (!bench::ParseOptions(argc, argv, {"seconds", "rounds", "dir"},
                             "usage: saveas_bench [--seconds N] [--rounds R] [--dir FOLDER]", options))
        return 2;
    const int seconds = options.seconds;
    const int rounds = options.rounds;
    const std::unique_ptr<QTemporaryDir> work = bench::MakeWorkFolder(options.dir, "saveas_bench");
    if (!work)
        return 1;
    QTemporaryDir& temp = *work;
    const std::string folder = temp.path().toStdString();
    const std::string source = folder + "/capture.avi";
    std::printf("Save as: a %d s 1920x1080 uncompressed recording in %s, %d alternating rounds, medians; load "
                "average %s\n",
                seconds, folder.c_str(), rounds, bench::LoadAverage().c_str());

    bench::SpawnOptions env;
    env.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"VIDCAP_DRIVERS", "testpattern"}};
    std::vector<Sample> ours, peer;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const std::string target = folder + "/saved.avi";
            ::unlink(target.c_str());
            Sample s;
            // The first round starts with ours, which makes the recording cp copies.
            if ((k + round) % 2 == 0) {
                const std::string out = folder + "/ours.txt";
                bench::SpawnOptions options = env;
                options.output = out.c_str();
                const bench::Finished run =
                    bench::Measure({bench::SelfPath(), "--child", std::to_string(seconds), source, target}, options);
                s.ok = run.status == 0 && vfw::ReadAviInfo(target).valid;
                if (FILE* f = std::fopen(out.c_str(), "r")) {
                    s.ok = s.ok && std::fscanf(f, "%lf %lf", &s.wall, &s.cpu) == 2;
                    std::fclose(f);
                }
                ours.push_back(s);
            } else {
                bench::Measure({"sync"});  // nobody's dirty pages left to write out while timed
                ReadThrough(source);
                const bench::Finished copy = bench::Measure({"cp", source, target});
                // Only the copy is written out, as the save writes out only its own file.
                const bench::Finished sync = bench::Measure({"sync", target});
                s.ok = copy.status == 0 && sync.status == 0;
                s.wall = copy.wall + sync.wall;
                s.cpu = copy.Cpu() + sync.Cpu();
                peer.push_back(s);
            }
        }
    }
    auto print = [](const char* name, const std::vector<Sample>& samples, double& wall) {
        std::vector<double> walls, cpus;
        for (const Sample& s : samples)
            if (s.ok) {
                walls.push_back(s.wall);
                cpus.push_back(s.cpu);
            }
        wall = bench::Median(walls);
        if (walls.empty())
            std::printf("  %-18s did not run\n", name);
        else
            std::printf("  %-18s %7.2f s wall  %7.2f s CPU\n", name, wall, bench::Median(cpus));
    };
    double oursWall = 0, peerWall = 0;
    print("vidcap save as", ours, oursWall);
    print("cp + sync", peer, peerWall);
    std::printf("  load average after: %s\n", bench::LoadAverage().c_str());
    // No goal is set for the save: the ratio is printed for comparison.
    std::printf("  ours / (cp + sync) = %.2f (wall time)\n", peerWall > 0 ? oursWall / peerWall : 0.0);
    return oursWall > 0 && peerWall > 0 ? 0 : 1;
}
