// Motion JPEG encoding speed of the recorder's encoder on one core, in frames per CPU second, beside libjpeg-turbo's tjbench
// (the same quality and 4:2:0 subsampling, from the same bottom-up BGR picture) and ffmpeg's own
// MJPEG encoder (one thread, one process encoding many frames, CPU from wait4). Every program runs
// on the same core, in turns, in a different order each round; the medians are compared.
//
// Ours encodes distinct frames of the moving test pattern, as a recording does (each frame comes
// from memory, not from the cache), and, for reference, one frame over and over as tjbench does.
// JPEG sizes are printed beside the rates so that the quality of the outputs can be compared.
//
//   mjpeg_bench [--quality Q] [--qscale S] [--rounds R]     (defaults 85, 2, 3)
//
// Goal: ours on distinct 1280x720 frames at least 95% of tjbench's rate. The several-thread
// encoder of recordings is measured at 3840x2160 against the 30 frames per second it must keep.
#include "bench/bench_support.h"
#include "platform/capture/drivers/test_pattern.h"
#include "platform/capture/record/mjpeg_encoder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 60;          // distinct frames, as the pattern moves
constexpr int kFfmpegLoops = 10;     // ffmpeg encodes the 1280x720 frames this many times in one
                                     // process; larger ones fewer times, for about the same work
constexpr double kOwnSeconds = 3.0;  // least time our encoder runs for
constexpr const char* kTjbenchTime = "3";

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Rates are frames per second of CPU time on a shared machine: a program that waits for the core
// is not charged for the wait.
struct Result {
    double fps = 0;    // frames per CPU second (the several-thread encoder: per wall second)
    double bytes = 0;  // JPEG bytes per frame, 0 when not known
    bool ok = false;
};

using Frames = std::vector<std::shared_ptr<vfw::Frame>>;

Result OwnEncoder(const Frames& frames, int quality, bool oneFrame)
{
    vfw::MjpegEncoder encoder(quality);
    Result r;
    // One pass to size the buffer.
    for (const auto& f : frames)
        if (!encoder.Encode(*f))
            return r;
    long encoded = 0;
    double bytes = 0;
    const double cpu0 = ThreadCpuSeconds();
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (const auto& f : frames) {
            encoder.Encode(oneFrame ? *frames[0] : *f);
            bytes += static_cast<double>(encoder.Size());
        }
        encoded += static_cast<long>(frames.size());
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kOwnSeconds);
    r.fps = static_cast<double>(encoded) / (ThreadCpuSeconds() - cpu0);
    r.bytes = bytes / static_cast<double>(encoded);
    r.ok = true;
    return r;
}

// The encoder of recordings on `threads` threads, fed as the writer feeds it.
Result Pipeline(const Frames& frames, int quality, unsigned threads)
{
    Result r;
    vfw::MjpegPipeline pipeline(quality, threads, {});
    vfw::MjpegPipeline::Result out;
    long taken = 0;
    double bytes = 0;
    std::size_t next = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        while (pipeline.HasRoom()) {
            pipeline.Submit(frames[next % frames.size()], static_cast<std::uint32_t>(next));
            ++next;
        }
        if (!pipeline.TakeOldest(out) || !out.ok)
            return r;
        bytes += static_cast<double>(out.Size());
        ++taken;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kOwnSeconds);
    while (pipeline.TakeOldest(out)) {
    }
    r.fps = static_cast<double>(taken) / elapsed;
    r.bytes = bytes / static_cast<double>(taken);
    r.ok = true;
    return r;
}

// The frames as ffmpeg's rawvideo bgr24 reads them: top-down rows without padding.
bool WriteRaw(const QString& path, const Frames& frames)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const auto& f : frames)
        for (int y = 0; y < f->format.height; ++y)
            if (file.write(reinterpret_cast<const char*>(f->TopDownRow(y)), qint64{f->format.width} * 3) !=
                qint64{f->format.width} * 3)
                return false;
    return true;
}

// One ffmpeg process encodes the frames kFfmpegLoops times over into a file; its rate is frames per
// second of its whole CPU time (one thread), start-up included.
Result Ffmpeg(const QString& raw, const QString& out, int width, int height, int qscale)
{
    Result r;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    bench::SpawnOptions options;
    options.cpu = 0;
    const int loops = std::max(1, static_cast<int>(kFfmpegLoops * 1280.0 * 720.0 / (double(width) * height)));
    const bench::Finished run = bench::Measure(
        {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-stream_loop", std::to_string(loops - 1), "-f",
         "rawvideo", "-pix_fmt", "bgr24", "-s", size, "-i", raw.toStdString(), "-threads", "1", "-c:v", "mjpeg",
         "-q:v", std::to_string(qscale), "-f", "mjpeg", "-y", out.toStdString()},
        options);
    if (run.status != 0 || run.Cpu() <= 0)
        return r;
    const double frames = double(kFrames) * loops;
    r.fps = frames / run.Cpu();
    r.bytes = static_cast<double>(QFile(out).size()) / frames;
    QFile::remove(out);
    r.ok = true;
    return r;
}

// tjbench on one frame as a BMP (bottom-up BGR, its own default pixel format), 4:2:0, compression
// only; its "Comp Perf" column is megapixels per second.
Result Tjbench(const QString& bmp, const QString& out, int quality, int width, int height)
{
    Result r;
    bench::SpawnOptions options;
    options.cpu = 0;
    const std::string output = out.toStdString();
    options.output = output.c_str();
    const bench::Finished run = bench::Measure({"tjbench", bmp.toStdString(), std::to_string(quality), "-subsamp", "420",
                                           "-bottomup", "-quiet", "-componly", "-nowrite", "-benchtime", kTjbenchTime,
                                           "-warmup", "1"},
                                          options);
    if (run.status != 0)
        return r;
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return r;
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // "BGR  (BU)  4:2:0    85    1280   720     28.06   3.964   N/A"
    const QList<QByteArray> fields = lines.isEmpty() ? QList<QByteArray>() : lines.back().simplified().split(' ');
    if (fields.size() < 8)
        return r;
    bool ok = false;
    const double megapixels = fields[6].toDouble(&ok);
    const double ratio = fields[7].toDouble();
    if (!ok || megapixels <= 0)
        return r;
    // Its own figure is per second of wall time while it ran busy on one thread; the share of
    // that time it had the core is its CPU time over its wall time.
    r.fps = megapixels * 1e6 / (static_cast<double>(width) * height) * (run.wall / std::max(run.Cpu(), 1e-9));
    r.bytes = ratio > 0 ? static_cast<double>(width) * height * 3 / ratio : 0;
    r.ok = true;
    return r;
}

bool WriteBmp(const QString& path, const vfw::Frame& frame)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::uint32_t image = frame.format.ImageBytes();
    auto put16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    auto put32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    file.write("BM", 2);
    put32(54 + image);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<std::uint32_t>(frame.format.width));
    put32(static_cast<std::uint32_t>(frame.format.height));
    put16(1);
    put16(24);
    put32(0);
    put32(image);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    return file.write(reinterpret_cast<const char*>(frame.Data()), image) == image;
}

// The median of each figure over the rounds.
Result Median(const std::vector<Result>& runs)
{
    std::vector<double> fps, bytes;
    for (const Result& r : runs)
        if (r.ok) {
            fps.push_back(r.fps);
            bytes.push_back(r.bytes);
        }
    Result m;
    m.ok = !fps.empty();
    m.fps = bench::Median(fps);
    m.bytes = bench::Median(bytes);
    return m;
}

void Print(const char* name, const Result& r, double reference = 0)
{
    if (!r.ok) {
        std::printf("  %-34s did not run\n", name);
        return;
    }
    std::printf("  %-34s %8.1f frames/s", name, r.fps);
    if (r.bytes > 0)
        std::printf("  %8.0f bytes/frame", r.bytes);
    if (reference > 0)
        std::printf("  ours (distinct) = %.2f of it", reference / r.fps);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    int quality = vfw::kDefaultJpegQuality;
    // q:v 2 gives JPEGs of about the size libjpeg-turbo makes at quality 85 from these frames.
    int qscale = 2;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quality") == 0 && i + 1 < argc)
            quality = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--qscale") == 0 && i + 1 < argc)
            qscale = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            quality = -1;
    }
    if (quality < 1 || quality > 100 || qscale < 2 || qscale > 31) {
        std::fprintf(stderr, "usage: mjpeg_bench [--quality 1..100] [--qscale 2..31] [--rounds R]\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    std::printf("Motion JPEG, quality %d, 4:2:0, one core (core 0 for every program); ffmpeg -q:v %d;\n"
                "%d alternating rounds, medians; load average %s\n",
                quality, qscale, rounds, bench::LoadAverage().c_str());
    bool met = true;
    for (const vfw::FrameFormat format :
         {vfw::FrameFormat{1280, 720}, vfw::FrameFormat{1920, 1080}, vfw::FrameFormat{3840, 2160}}) {
        Frames frames;
        const auto pool = vfw::FramePool::Create(kFrames);
        const vfw::TestPatternRenderer renderer(format);
        for (int i = 0; i < kFrames; ++i) {
            frames.push_back(pool->Acquire(format));
            renderer.Render(*frames.back(), static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i * 33));
        }
        const QString raw = dir.filePath("frames.raw");
        const QString bmp = dir.filePath("frame.bmp");
        if (!WriteRaw(raw, frames) || !WriteBmp(bmp, *frames[0])) {
            std::fprintf(stderr, "cannot write the frames to %s\n", qPrintable(dir.path()));
            return 1;
        }
        std::vector<Result> distinct, one, ffmpeg, tj;
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 4; ++k) {
                switch ((k + round) % 4) {
                case 0:
                    bench::PinToCore(0);
                    distinct.push_back(OwnEncoder(frames, quality, false));
                    sched_setaffinity(0, sizeof all, &all);
                    break;
                case 1:
                    bench::PinToCore(0);
                    one.push_back(OwnEncoder(frames, quality, true));
                    sched_setaffinity(0, sizeof all, &all);
                    break;
                case 2:
                    ffmpeg.push_back(Ffmpeg(raw, dir.filePath("ffmpeg.mjpeg"), format.width, format.height, qscale));
                    break;
                default:
                    tj.push_back(Tjbench(bmp, dir.filePath("tjbench.txt"), quality, format.width, format.height));
                    break;
                }
            }
        }
        QFile::remove(raw);
        const Result own = Median(distinct);
        std::printf("\n%dx%d (%d distinct frames of the test pattern)   load average %s\n", format.width,
                    format.height, kFrames, bench::LoadAverage().c_str());
        Print("ours, distinct frames", own);
        Print("ours, one frame (tjbench's work)", Median(one));
        const Result tjMedian = Median(tj);
        Print("tjbench (one frame)", tjMedian, own.fps);
        Print("ffmpeg -threads 1 (CPU time)", Median(ffmpeg), own.fps);
        if (format.width == 1280) {
            const bool close = own.ok && tjMedian.ok && own.fps >= 0.95 * tjMedian.fps;
            std::printf("  goal: ours on distinct frames >= 0.95 of tjbench: %.2f, %s\n",
                        tjMedian.ok ? own.fps / tjMedian.fps : 0.0, bench::Verdict(close));
            met = met && close;
        }
        if (format.width == 3840) {
            const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
            const Result parallel = Pipeline(frames, quality, threads);
            const std::string name = "recording encoder, " + std::to_string(threads) + " threads";
            Print(name.c_str(), parallel);
            const bool keepsUp = parallel.ok && parallel.fps >= 30;
            std::printf("  goal: >= 30 frames/s on all cores: %s\n", bench::Verdict(keepsUp));
            met = met && keepsUp;
        }
    }
    return met ? 0 : 1;
}
