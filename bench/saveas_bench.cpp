// Save-as benchmark: the capture window saves a 1920x1080 recording under another name
// (WM_CAP_FILE_SAVEAS, which writes the copy out to the disk before it answers), beside `cp` of the
// same file followed by `sync`. Each is measured from start to exit (CPU from wait4, wall time),
// with the recording in the page cache for both; the programs take turns over several rounds and
// the medians are compared.
//
//   saveas_bench [--seconds N] [--rounds R] [--dir FOLDER]     (defaults 5 s of video, 3 rounds)
//
// Goal: ours takes at most 1.1 times the wall time of cp + sync.
#include "bench/bench_support.h"
#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/window/capture_api.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Sample {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
};

int ChildSave(const char* source, const char* target)
{
    QWidget parent;
    vfw::HWND window = vfw::capCreateCaptureWindowA("save", vfw::WS_CHILD, 0, 0, 320, 240, &parent, 1);
    if (window == nullptr)
        return 3;
    vfw::SendMessageA(window, vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(source));
    const bool saved =
        vfw::SendMessageA(window, vfw::WM_CAP_FILE_SAVEASA, 0, reinterpret_cast<vfw::LPARAM>(target)) != 0;
    vfw::DestroyWindow(window);
    return saved ? 0 : 4;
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
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        QApplication app(argc, argv);
        return ChildSave(argv[2], argv[3]);
    }
    int seconds = 5;
    int rounds = 3;
    std::string base;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            base = argv[++i];
        else {
            std::fprintf(stderr, "usage: saveas_bench [--seconds N] [--rounds R] [--dir FOLDER]\n");
            return 2;
        }
    }
    QTemporaryDir temp(base.empty() ? QDir::tempPath() + "/saveas_bench-XXXXXX"
                                    : QString::fromStdString(base) + "/saveas_bench-XXXXXX");
    if (!temp.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string folder = temp.path().toStdString();
    const std::string source = folder + "/capture.avi";
    // The recording to save: uncompressed 1080p, written by ffmpeg (the copy takes any simple AVI).
    if (bench::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=30,format=bgr24", "-t", std::to_string(seconds), "-c:v", "rawvideo",
                    "-pix_fmt", "bgr24", source}) != 0) {
        std::fprintf(stderr, "ffmpeg cannot make the recording to save\n");
        return 1;
    }
    const vfw::AviInfo info = vfw::ReadAviInfo(source);
    std::printf("Save as: a %.0f MB recording in %s, %d alternating rounds, medians; load average %s\n",
                double(info.logicalSize) / 1e6, folder.c_str(), rounds, bench::LoadAverage().c_str());

    bench::SpawnOptions env;
    env.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"VIDCAP_DRIVERS", "testpattern"}};
    std::vector<Sample> ours, peer;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const std::string target = folder + "/saved.avi";
            ::unlink(target.c_str());
            bench::Run({"sync"});
            ReadThrough(source);
            Sample s;
            if ((k + round) % 2 == 0) {
                const bench::Finished run = bench::Measure({bench::SelfPath(), "--child", source, target}, env);
                s.ok = run.status == 0 && vfw::ReadAviInfo(target).valid;
                s.wall = run.wall;
                s.cpu = run.Cpu();
                ours.push_back(s);
            } else {
                const bench::Finished copy = bench::Measure({"cp", source, target});
                const bench::Finished sync = bench::Measure({"sync"});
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
    const bool met = oursWall > 0 && peerWall > 0 && oursWall <= 1.1 * peerWall;
    std::printf("  ours / (cp + sync) = %.2f   goal <= 1.10: %s\n", peerWall > 0 ? oursWall / peerWall : 0.0,
                bench::Verdict(met));
    return met ? 0 : 1;
}
