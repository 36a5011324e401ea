// Motion JPEG encoding speed of the recorder's encoder on one core, measured beside ffmpeg's own
// MJPEG encoder (one thread, the same frames) and libjpeg-turbo's tjbench (the same frame, quality
// and 4:2:0 subsampling), all in one run so the machine's state is the same for each.
//
//   mjpeg_bench [quality] [ffmpeg q:v]     (defaults 85 and 2)
//
// Goals: at least 4 times ffmpeg's frame rate and at least 90% of tjbench's.
#include "bench/bench_support.h"
#include "platform/capture/record/mjpeg_encoder.h"
#include "platform/capture/drivers/test_pattern.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 60;            // distinct frames, as the pattern moves
constexpr double kOwnSeconds = 3.0;    // least time our encoder runs for
constexpr const char* kTjbenchTime = "3";

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return bench::Seconds(usage.ru_utime) + bench::Seconds(usage.ru_stime);
}


struct Result {
    double fps = 0;        // frames per second of wall time
    double cpuMs = 0;      // CPU time per frame
    double bytes = 0;      // JPEG bytes per frame, 0 when not known
    bool ok = false;
};

Result OwnEncoder(const std::vector<std::shared_ptr<vfw::Frame>>& frames, int quality)
{
    vfw::MjpegEncoder encoder(quality);
    Result r;
    // One pass to size the buffer and warm the caches.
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
            encoder.Encode(*f);
            bytes += static_cast<double>(encoder.Size());
        }
        encoded += static_cast<long>(frames.size());
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kOwnSeconds);
    r.fps = static_cast<double>(encoded) / elapsed;
    r.cpuMs = (ThreadCpuSeconds() - cpu0) * 1000.0 / static_cast<double>(encoded);
    r.bytes = bytes / static_cast<double>(encoded);
    r.ok = true;
    return r;
}

// The frames as ffmpeg's rawvideo bgr24 reads them: top-down rows without padding.
bool WriteRaw(const QString& path, const std::vector<std::shared_ptr<vfw::Frame>>& frames)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const auto& f : frames)
        for (int y = 0; y < f->format.height; ++y)
            if (file.write(reinterpret_cast<const char*>(f->TopDownRow(y)), qint64{f->format.width} * 3) != qint64{f->format.width} * 3)
                return false;
    return true;
}

Result Ffmpeg(const QString& raw, const QString& scratch, int width, int height, int qscale, int frames)
{
    Result r;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-f", "rawvideo",
                                     "-pix_fmt", "bgr24", "-s", size, "-i", raw.toStdString(),
                                     "-threads", "1", "-c:v", "mjpeg", "-q:v", std::to_string(qscale)};
    // The size of its JPEGs, from one run into a file.
    std::vector<std::string> sized = args;
    sized.insert(sized.end(), {"-f", "mjpeg", "-y", scratch.toStdString()});
    if (bench::Run(sized, nullptr) == 0)
        r.bytes = static_cast<double>(QFile(scratch).size()) / frames;
    // The timed runs discard their output, as the comparison asks.
    args.insert(args.end(), {"-f", "null", "-"});
    const double cpu0 = ChildrenCpuSeconds();
    const auto start = Clock::now();
    int runs = 0;
    double elapsed = 0;
    do {
        if (bench::Run(args, nullptr) != 0)
            return r;
        ++runs;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 2.0);
    const double total = static_cast<double>(runs) * frames;
    r.fps = total / elapsed;
    r.cpuMs = (ChildrenCpuSeconds() - cpu0) * 1000.0 / total;
    r.ok = true;
    return r;
}

// tjbench on one frame as a BMP (bottom-up BGR, its own default pixel format), 4:2:0, compression
// only; its "Comp Perf" column is megapixels per second.
Result Tjbench(const QString& bmp, const QString& out, int quality, int width, int height)
{
    Result r;
    const int status = bench::Run({"tjbench", bmp.toStdString(), std::to_string(quality), "-subsamp", "420", "-bottomup",
                                   "-quiet", "-componly", "-nowrite", "-benchtime", kTjbenchTime, "-warmup", "1"},
                                  out.toLocal8Bit().constData());
    if (status != 0)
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
    r.fps = megapixels * 1e6 / (static_cast<double>(width) * height);
    r.cpuMs = 1000.0 / r.fps;  // one thread, busy the whole time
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

void Print(const char* name, const Result& r, double reference = 0)
{
    if (!r.ok) {
        std::printf("  %-22s did not run\n", name);
        return;
    }
    std::printf("  %-22s %8.1f frames/s  %7.2f ms CPU/frame", name, r.fps, r.cpuMs);
    if (r.bytes > 0)
        std::printf("  %8.0f bytes/frame", r.bytes);
    if (reference > 0)
        std::printf("  (ours = %.2fx)", reference / r.fps);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const int quality = argc > 1 ? std::atoi(argv[1]) : vfw::kDefaultJpegQuality;
    // q:v 2 gives JPEGs of about the size libjpeg-turbo makes at quality 85 from these frames.
    const int qscale = argc > 2 ? std::atoi(argv[2]) : 2;
    if (quality < 1 || quality > 100 || qscale < 2 || qscale > 31) {
        std::fprintf(stderr, "usage: mjpeg_bench [quality 1..100] [ffmpeg q:v 2..31]\n");
        return 2;
    }
    // Everything measured here runs on the same single core.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::printf("Motion JPEG, quality %d, 4:2:0, one core; ffmpeg -q:v %d\n", quality, qscale);
    bool met = true;
    for (const vfw::FrameFormat format : {vfw::FrameFormat{1280, 720}, vfw::FrameFormat{1920, 1080}}) {
        std::vector<std::shared_ptr<vfw::Frame>> frames;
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
        const Result own = OwnEncoder(frames, quality);
        const Result ffmpeg = Ffmpeg(raw, dir.filePath("ffmpeg.mjpeg"), format.width, format.height, qscale, kFrames);
        const Result tj = Tjbench(bmp, dir.filePath("tjbench.txt"), quality, format.width, format.height);
        QFile::remove(raw);

        std::printf("%dx%d (%d frames of the test pattern)\n", format.width, format.height, kFrames);
        Print("recorder encoder", own);
        Print("ffmpeg -threads 1", ffmpeg, own.fps);
        Print("tjbench", tj, own.fps);
        const bool fast = own.ok && ffmpeg.ok && own.fps >= 4 * ffmpeg.fps;
        const bool close = own.ok && tj.ok && own.fps >= 0.9 * tj.fps;
        std::printf("  goal: >= 4x ffmpeg: %s   >= 90%% of tjbench: %s\n", fast ? "met" : "NOT met", close ? "met" : "NOT met");
        met = met && fast && close;
    }
    return met ? 0 : 1;
}
