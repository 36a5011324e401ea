// Recording benchmark: our recorder records the test pattern, and ffmpeg and GStreamer record their
// own test pictures of the same size and pixel format into an AVI on the same disk, all paced in
// real time (ffmpeg -re, GStreamer is-live=true). Every program is a process of its own, measured
// from start to exit (CPU from wait4, so the whole process counts, start-up and all). The programs
// take turns, in a different order each round, and the medians of the rounds are compared.
//
//   record_bench [--seconds N] [--rounds R] [--dir FOLDER] [--only raw|mjpeg|4k]
//
// Ours runs as `videocapture record ...` (without --quiet, for its count of dropped frames) when the
// program has that command, and otherwise as this
// benchmark's own child process driving the recorder as the capture window does (test pattern
// driver, frame router, recorder, the GUI thread's event loop).
#include "bench/bench_support.h"
#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/drivers/test_pattern.h"
#include "platform/capture/record/recorder.h"
#include "platform/capture/window/handoff.h"
#include "platform/capture/window/preview_image.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFps = 30;
constexpr int kJpegQuality = 85;
constexpr int kSampleRate = 44100;  // 16-bit mono sound for the recordings with sound

struct Case {
    const char* name;
    int width;
    int height;
    bool mjpeg;
    bool audio;
    bool preview;      // ours records while a live picture is prepared beside it
    double goalRatio;  // our CPU per recorded second against the better peer's; 0: no ratio goal
};

// What one run of one program left.
struct Result {
    bool ran = false;
    std::string note;
    std::uint32_t frames = 0;
    std::optional<std::uint32_t> dropped;  // known only for ours
    double cpu = 0;
    double system = 0;
    double wall = 0;
    std::uint64_t videoBytes = 0;  // bytes of the file, for the size of a JPEG
    double audioSeconds = -1;      // sound in the file; -1: none
    double videoSeconds = 0;
    double CpuPerSecond() const { return videoSeconds > 0 ? cpu / videoSeconds : 0; }
    // Frames written per second of wall time: below the frame rate when a program falls behind.
    double Fps() const { return wall > 0 ? frames / wall : 0; }
};

std::string SizeText(const Case& c)
{
    return std::to_string(c.width) + "x" + std::to_string(c.height);
}

Result FromFile(const bench::Finished& run, const std::string& file, const std::string& program)
{
    Result r;
    if (run.status != 0) {
        r.note = program + (run.status < 0 ? " did not run" : " failed with status " + std::to_string(run.status));
        ::unlink(file.c_str());
        return r;
    }
    const vfw::AviInfo info = vfw::ReadAviInfo(file);
    ::unlink(file.c_str());
    if (!info.valid) {
        r.note = "its file is not readable: " + info.error;
        return r;
    }
    r.ran = true;
    r.frames = info.frameCount;
    r.cpu = run.Cpu();
    r.system = run.system;
    r.wall = run.wall;
    r.videoBytes = info.fileSize;
    r.videoSeconds = double(info.frameCount) * (info.microSecPerFrame > 0 ? info.microSecPerFrame : 33333) / 1e6;
    if (info.hasAudio && info.audioFormat.nAvgBytesPerSec > 0)
        r.audioSeconds = double(info.audioBytes) / info.audioFormat.nAvgBytesPerSec;
    return r;
}

// ---- ours ----

// The program's command-line recorder, when it has one.
std::string CliPath()
{
    const std::string self = bench::SelfPath();
    const std::string program = self.substr(0, self.rfind('/')) + "/../videocapture";
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
}

std::vector<std::string> CliArgs(const std::string& program, const Case& c, int seconds, const std::string& file)
{
    std::vector<std::string> args = {program, "record", "--driver", "0", "--size", SizeText(c), "--rate",
                                     std::to_string(kFps), "--seconds", std::to_string(seconds)};
    if (c.mjpeg)
        args.push_back("--mjpeg=" + std::to_string(kJpegQuality));
    if (c.audio)
        args.push_back("--audio");
    // Not --quiet: the last line it prints says how many frames were dropped. Its once-a-second
    // progress line costs next to nothing.
    args.insert(args.end(), {"--overwrite", file});
    return args;
}

bench::SpawnOptions OurEnv()
{
    bench::SpawnOptions options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"VIDCAP_DRIVERS", "testpattern"}, {"VIDCAP_WAVE_DEVICES", "tone"}};
    return options;
}

// Whether the program's command-line recorder works here; the reason when it does not.
std::string ProbeCli(const std::string& program, const std::string& folder)
{
    if (program.empty())
        return "the program is not built next to the benchmark";
    const std::string file = folder + "/probe.avi";
    const Case tiny{"probe", 320, 240, false, false, false, 0};
    const bench::Finished run = bench::Measure(CliArgs(program, tiny, 1, file), OurEnv());
    const vfw::AviInfo info = vfw::ReadAviInfo(file);
    ::unlink(file.c_str());
    if (run.status != 0 || !info.valid)
        return "`videocapture record` is not there yet (exit status " + std::to_string(run.status) + ")";
    return {};
}

Result RunCli(const std::string& program, const Case& c, int seconds, const std::string& folder)
{
    const std::string file = folder + "/cli.avi";
    const std::string errors = folder + "/cli.txt";
    ::unlink(file.c_str());
    bench::SpawnOptions options = OurEnv();
    options.errors = errors.c_str();
    Result r = FromFile(bench::Measure(CliArgs(program, c, seconds, file), options), file, "videocapture record");
    // "Recorded FILE: 300 frames, 0 dropped, ..."
    if (FILE* f = std::fopen(errors.c_str(), "r")) {
        char line[512];
        std::string last;
        while (std::fgets(line, sizeof line, f) != nullptr)
            last = line;
        std::fclose(f);
        const std::size_t recorded = last.find("Recorded ");
        const std::size_t at = recorded == std::string::npos ? recorded : last.find(": ", recorded);
        unsigned frames = 0, dropped = 0;
        if (at != std::string::npos &&
            std::sscanf(last.c_str() + at + 2, "%u frames, %u dropped", &frames, &dropped) == 2)
            r.dropped = dropped;
    }
    ::unlink(errors.c_str());
    return r;
}

// The child that records with our recorder: record_bench --child W H SECONDS QUALITY AUDIO PREVIEW
// FILE (QUALITY 0: uncompressed). It prints "frames dropped" and exits 0 when the file is good.
Result RunRecorderChild(const Case& c, int seconds, const std::string& folder)
{
    const std::string file = folder + "/ours.avi";
    const std::string out = folder + "/ours.txt";
    ::unlink(file.c_str());
    bench::SpawnOptions options = OurEnv();
    options.output = out.c_str();
    const bench::Finished run =
        bench::Measure({bench::SelfPath(), "--child", std::to_string(c.width), std::to_string(c.height),
                        std::to_string(seconds), std::to_string(c.mjpeg ? kJpegQuality : 0), c.audio ? "1" : "0",
                        c.preview ? "1" : "0", file},
                       options);
    Result r = FromFile(run, file, "the recorder");
    unsigned frames = 0, dropped = 0;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        if (std::fscanf(f, "%u %u", &frames, &dropped) == 2)
            r.dropped = dropped;
        std::fclose(f);
    }
    ::unlink(out.c_str());
    return r;
}

int ChildRecord(int width, int height, int seconds, int quality, bool audio, bool preview, const std::string& file)
{
    using namespace vfw;
    std::unique_ptr<Recorder> recorder;
    TestPatternDriver driver({});
    bool ended = false;
    bool valid = false;
    GuiHandoff handoff([](const FrameRef&) {}, [&](const Notice& n) {
        if (n.kind == Notice::Kind::RecordingEnded && recorder->Current(n.session)) {
            valid = recorder->Finish();
            driver.Stop();
            recorder->ReportEnd();
            ended = true;
            QCoreApplication::quit();
        }
    });
    PreviewPreparer preparer;
    FrameRouter router(handoff, preview ? &preparer : nullptr);
    recorder = std::make_unique<Recorder>(handoff, Recorder::Options{});
    if (!driver.Open() || !driver.SetSize({width, height}))
        return 3;
    RecordingSetup setup;
    setup.format = driver.Format();
    setup.captureFile = file;
    setup.parms.dwRequestMicroSecPerFrame = 1000000 / kFps;
    setup.parms.wNumVideoRequested = 1000;
    setup.parms.dwIndexSize = kLargestIndexSize;
    setup.parms.fYield = 1;
    setup.parms.fLimitEnabled = 1;
    setup.parms.wTimeLimit = static_cast<UINT>(seconds);
    setup.parms.wPercentDropForError = 100;
    setup.parms.fCaptureAudio = audio ? 1 : 0;
    setup.parms.AVStreamMaster = AVSTREAMMASTER_AUDIO;
    setup.parms.wNumAudioRequested = 10;
    WAVEFORMATEX& f = setup.audioFormat;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = kSampleRate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = kSampleRate * 2;
    setup.compression.mjpeg = quality > 0;
    setup.compression.quality = quality > 0 ? quality : kJpegQuality;
    setup.router = &router;
    std::chrono::microseconds interval{0};
    if (!recorder->Start(setup, interval))
        return 4;
    router.AddConsumer(&recorder->Frames());
    if (!driver.Start(interval, router))
        return 5;
    // The live picture as the capture window runs it: a 640x480 window showing the frame scaled
    // to fit, a new picture every preview period (66 ms), drawn into the window's pixels.
    QTimer tick;
    QImage window(640, 480, QImage::Format_RGB32);
    if (preview) {
        preparer.Request();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (const FrameRef shown = preparer.Take())
                DrawPreview(*shown, window.size(), true, window.bits(), window.bytesPerLine());
            preparer.Request();
        });
        tick.start(66);
    }
    if (!ended)
        QCoreApplication::exec();
    CAPSTATUS status;
    recorder->FillStatus(status);
    std::printf("%u %u\n", static_cast<unsigned>(status.dwCurrentVideoFrame),
                static_cast<unsigned>(status.dwCurrentVideoFramesDropped));
    return valid ? 0 : 6;
}

// ---- peers ----

Result RunFfmpeg(const Case& c, int seconds, const std::string& folder)
{
    const std::string file = folder + "/ffmpeg.avi";
    ::unlink(file.c_str());
    // testsrc2 draws straight into bgr24, so no pixel conversion comes before the writing.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-re", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + SizeText(c) + ":rate=" + std::to_string(kFps) + ",format=bgr24"};
    if (c.audio)
        args.insert(args.end(), {"-re", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=" + std::to_string(kSampleRate)});
    args.insert(args.end(), {"-t", std::to_string(seconds)});
    if (c.mjpeg)
        args.insert(args.end(), {"-c:v", "mjpeg", "-q:v", "2"});
    else
        args.insert(args.end(), {"-c:v", "rawvideo", "-pix_fmt", "bgr24"});
    if (c.audio)
        args.insert(args.end(), {"-c:a", "pcm_s16le", "-ac", "1"});
    args.push_back(file);
    return FromFile(bench::Measure(args), file, "ffmpeg");
}

Result RunGstreamer(const Case& c, int seconds, const std::string& folder)
{
    const std::string file = folder + "/gst.avi";
    ::unlink(file.c_str());
    const std::string caps = "video/x-raw,format=BGR,width=" + std::to_string(c.width) +
                             ",height=" + std::to_string(c.height) + ",framerate=" + std::to_string(kFps) + "/1";
    std::vector<std::string> args = {"gst-launch-1.0", "-q", "-e", "videotestsrc", "is-live=true",
                                     "num-buffers=" + std::to_string(seconds * kFps), "!", caps, "!"};
    // jpegenc keeps BGR input as an RGB JPEG in 4:4:4; converted to I420 first, it writes the
    // YCbCr 4:2:0 JPEGs that ours and ffmpeg's are, which is the same work.
    if (c.mjpeg)
        args.insert(args.end(), {"videoconvert", "!", "video/x-raw,format=I420", "!", "jpegenc",
                                 "quality=" + std::to_string(kJpegQuality), "!"});
    args.insert(args.end(), {"avimux", "name=mux", "!", "filesink", "location=" + file});
    if (c.audio)
        args.insert(args.end(), {"audiotestsrc", "is-live=true", "samplesperbuffer=" + std::to_string(kSampleRate / kFps),
                                 "num-buffers=" + std::to_string(seconds * kFps), "!",
                                 "audio/x-raw,format=S16LE,channels=1,rate=" + std::to_string(kSampleRate), "!", "mux."});
    return FromFile(bench::Measure(args), file, "gst-launch-1.0");
}

// ---- report ----

struct Summary {
    bool ran = false;
    std::string note;
    double cpuPerSecond = 0, system = 0, fps = 0, jpegBytes = 0, syncMs = 0;
    std::uint32_t frames = 0;
    std::optional<std::uint32_t> dropped;  // the worst round
    bool hasSync = false;
};

Summary Summarise(const std::vector<Result>& runs, const Case& c)
{
    Summary s;
    std::vector<double> cpu, sys, fps, bytes, sync, frames;
    for (const Result& r : runs) {
        if (!r.ran) {
            s.note = r.note;
            continue;
        }
        cpu.push_back(r.CpuPerSecond());
        sys.push_back(r.videoSeconds > 0 ? r.system / r.videoSeconds : 0);
        fps.push_back(r.Fps());
        frames.push_back(r.frames);
        if (r.frames > 0 && c.mjpeg)
            bytes.push_back(double(r.videoBytes) / r.frames);
        if (r.audioSeconds >= 0)
            sync.push_back(std::abs(r.audioSeconds - r.videoSeconds) * 1000);
        if (r.dropped)
            s.dropped = std::max(s.dropped.value_or(0), *r.dropped);
    }
    if (cpu.empty())
        return s;
    s.ran = true;
    s.cpuPerSecond = bench::Median(cpu);
    s.system = bench::Median(sys);
    s.fps = bench::Median(fps);
    s.frames = static_cast<std::uint32_t>(bench::Median(frames));
    s.jpegBytes = bench::Median(bytes);
    s.hasSync = !sync.empty();
    s.syncMs = s.hasSync ? *std::max_element(sync.begin(), sync.end()) : 0;
    return s;
}

void PrintRow(const char* name, const Summary& s)
{
    if (!s.ran) {
        std::printf("  %-16s did not run: %s\n", name, s.note.c_str());
        return;
    }
    const std::string dropped = s.dropped ? std::to_string(*s.dropped) : "-";
    std::printf("  %-16s %7u  %7s  %7.1f  %8.3f  %8.3f", name, s.frames, dropped.c_str(), s.fps, s.cpuPerSecond, s.system);
    if (s.jpegBytes > 0)
        std::printf("  %9.0f", s.jpegBytes);
    else
        std::printf("  %9s", "-");
    if (s.hasSync)
        std::printf("  %7.0f", s.syncMs);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 9 && std::strcmp(argv[1], "--child") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return ChildRecord(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                           std::atoi(argv[6]) != 0, std::atoi(argv[7]) != 0, argv[8]);
    }
    bench::Options options;
    if (!bench::ParseOptions(argc, argv, {"seconds", "rounds", "dir", "only"},
                             "usage: record_bench [--seconds N] [--rounds R] [--dir FOLDER] [--only raw|mjpeg|4k]", options))
        return 2;
    const int seconds = options.seconds;
    const int rounds = options.rounds;
    const std::string& base = options.dir;
    const std::string& only = options.only;
    const std::unique_ptr<QTemporaryDir> work = bench::MakeWorkFolder(base, "record_bench");
    if (!work)
        return 1;
    QTemporaryDir& temp = *work;
    const std::string folder = temp.path().toStdString();
    const std::string cli = CliPath();
    const std::string cliMissing = ProbeCli(cli, folder);

    std::printf("Recordings of %d s at %d fps into %s, %d alternating rounds, medians; load average %s\n", seconds,
                kFps, folder.c_str(), rounds, bench::LoadAverage().c_str());
    std::printf("CPU/s: whole-process CPU seconds (start to exit) per recorded second; kernel/s: its kernel part;\n"
                "fps: frames written per second of wall time; JPEG: bytes per frame; sync: |sound - video| in ms\n");
    if (cliMissing.empty())
        std::printf("ours: videocapture record\n");
    else
        std::printf("ours: the recorder in a child process of this benchmark (videocapture record skipped: %s)\n",
                    cliMissing.c_str());

    const std::vector<Case> cases = {
        {"raw", 1280, 720, false, false, false, 0.30},
        {"raw", 1920, 1080, false, false, false, 0.30},
        {"mjpeg", 1920, 1080, true, false, false, 0.50},
        {"4k", 3840, 2160, true, true, true, 0},
    };
    bool allMet = true;
    for (const Case& c : cases) {
        if (!only.empty() && only != c.name)
            continue;
        std::printf("\n%s %s%s%s\n", SizeText(c).c_str(), c.mjpeg ? "Motion JPEG" : "uncompressed 24-bit BGR",
                    c.audio ? " with sound" : "", c.preview ? ", ours with the live picture running" : "");
        std::printf("  %-16s %7s  %7s  %7s  %8s  %8s  %9s%s\n", "", "frames", "dropped", "fps", "CPU/s", "kernel/s",
                    "JPEG", c.audio ? "     sync" : "");
        std::map<std::string, std::vector<Result>> runs;
        const std::vector<std::string> programs = {"ours", "ffmpeg", "gstreamer"};
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k < programs.size(); ++k) {
                const std::string& p = programs[(k + static_cast<std::size_t>(round)) % programs.size()];
                // The command line has no live picture: a recording beside one runs in the child.
                if (p == "ours")
                    runs[p].push_back(cliMissing.empty() && !c.preview ? RunCli(cli, c, seconds, folder)
                                                                       : RunRecorderChild(c, seconds, folder));
                else if (p == "ffmpeg")
                    runs[p].push_back(RunFfmpeg(c, seconds, folder));
                else
                    runs[p].push_back(RunGstreamer(c, seconds, folder));
            }
        }
        const Summary ours = Summarise(runs["ours"], c);
        const Summary ffmpeg = Summarise(runs["ffmpeg"], c);
        const Summary gst = Summarise(runs["gstreamer"], c);
        PrintRow(cliMissing.empty() && !c.preview ? "vidcap (cli)" : "vidcap (child)", ours);
        PrintRow("ffmpeg -re", ffmpeg);
        PrintRow("gstreamer live", gst);
        std::printf("  load average after: %s\n", bench::LoadAverage().c_str());

        const bool noDrops = ours.ran && ours.dropped && *ours.dropped == 0 &&
                             ours.frames >= static_cast<std::uint32_t>(seconds * kFps);
        if (c.goalRatio > 0) {
            double best = 0;
            const char* bestName = "";
            for (const auto& [name, s] : {std::pair<const char*, const Summary*>{"ffmpeg", &ffmpeg}, {"gstreamer", &gst}})
                if (s->ran && s->cpuPerSecond > 0 && (best == 0 || s->cpuPerSecond < best)) {
                    best = s->cpuPerSecond;
                    bestName = name;
                }
            if (!ours.ran || best <= 0) {
                std::printf("  goal: no comparison (a program did not run)\n");
                allMet = false;
                continue;
            }
            const double ratio = ours.cpuPerSecond / best;
            const bool met = ratio <= c.goalRatio && noDrops;
            std::printf("  ours %.3f / %s %.3f = %.2f   goal <= %.2f with 0 dropped: %s\n", ours.cpuPerSecond, bestName,
                        best, ratio, c.goalRatio, bench::Verdict(met));
            allMet = allMet && met;
        } else {
            const bool inSync = ours.hasSync && ours.syncMs <= 1000.0 / kFps;
            const bool met = noDrops && inSync;
            std::printf("  goal: every frame recorded (0 dropped) and the sound within one frame of the video: %s\n",
                        bench::Verdict(met));
            allMet = allMet && met;
        }
    }
    std::printf("\nall recording goals: %s\n", bench::Verdict(allMet));
    return allMet ? 0 : 1;
}
