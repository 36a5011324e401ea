// videocapture record [options] FILE
#include "cli/commands.h"

#include "platform/capture/avi/capture_file.h"
#include "platform/capture/record/recorder.h"
#include "platform/capture/window/handoff.h"
#include "platform/posix/error_text.h"
#include "platform/posix/unique_fd.h"
#include "platform/shell/end_signals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Starts as a std::string so that the const char* usage lines can be joined with +.
const std::string kUsage = std::string(
    "Usage: videocapture record [options] FILE\n"
    "\n"
    "Records into FILE, an AVI file like the ones the windows write: OpenDML past 4 GB, and valid\n"
    "up to the last second if the program is killed. Returns when the recording ends: after\n"
    "--seconds or --frames (whichever comes first), or on Ctrl+C or SIGTERM, which end the\n"
    "recording cleanly. A second Ctrl+C ends at once; the file then holds everything up to its\n"
    "last flush, at most a second ago.\n"
    "\n"
    "  --seconds S         record S seconds of frames (by the recording's own clock)\n"
    "  --frames N          record N frames\n") +
    kCaptureOptionsUsage +
    "  --preallocate MB    make FILE MB megabytes large before recording, so that the disk space\n"
    "                      is there when the recording needs it\n"
    "  --overwrite         replace FILE if it exists (without it an existing FILE is refused)\n"
    "  --quiet             print neither the progress nor the summary, only errors\n"
    "  --help              show this text\n"
    "\n"
    "Progress (frames, dropped frames, recorded time, sound samples, megabytes) goes to standard\n"
    "error about once a second. Exit status: 0 recorded, 1 the recording failed, 2 usage error.\n"
    "\n"
    "Example: videocapture record --size 640x480 --rate 30 --seconds 10 clip.avi\n";

// An unset seconds or frames means no limit from that option.
struct RecordOptions {
    CaptureOptions capture;
    std::optional<double> seconds;
    std::optional<std::uint32_t> frames;
    std::optional<std::uint64_t> preallocateMb;
    bool overwrite = false;
    bool quiet = false;
    bool help = false;
    std::string file;
};

RecordOptions ReadRecordOptions(const std::vector<std::string>& arguments)
{
    RecordOptions o;
    OptionTable table;
    using Value = OptionTable::Value;
    // The shared capture options are added first, so their handlers write into o.capture.
    AddCaptureOptions(table, o.capture);
    table.Add("seconds", Value::Required, [&o](const std::string& value) -> std::string {
        const auto seconds = ParseNumber(value);
        if (!seconds || *seconds <= 0 || *seconds > 1e7)
            return "expected a number of seconds above 0";
        o.seconds = seconds;
        return {};
    });
    table.Add("frames", Value::Required, [&o](const std::string& value) -> std::string {
        const auto frames = ParseInteger(value);
        if (!frames || *frames < 1 || *frames > vfw::kLargestIndexSize)
            return "expected 1 to " + std::to_string(vfw::kLargestIndexSize) + " frames";
        o.frames = static_cast<std::uint32_t>(*frames);
        return {};
    });
    table.Add("preallocate", Value::Required, [&o](const std::string& value) -> std::string {
        const auto mb = ParseInteger(value);
        // 1 << 24 MB is 2^44 bytes after the shift in PrepareFile, well within uint64.
        if (!mb || *mb < 1 || *mb > (std::int64_t{1} << 24))
            return "expected a number of megabytes above 0";
        o.preallocateMb = static_cast<std::uint64_t>(*mb);
        return {};
    });
    // Each flag's handler keeps a reference to its bool in o, which lives until this function
    // returns.
    const auto flag = [&table](const char* name, bool& target) {
        table.Add(name, Value::None, [&target](const std::string&) {
            target = true;
            return std::string();
        });
    };
    flag("overwrite", o.overwrite);
    flag("quiet", o.quiet);
    flag("help", o.help);
    const std::vector<std::string> positional = table.Parse(arguments);
    // Returns before the FILE checks so that "--help" works on its own.
    if (o.help)
        return o;
    if (positional.empty())
        throw UsageError{"no FILE to record into"};
    if (positional.size() > 1)
        throw UsageError{"unexpected argument " + positional[1]};
    o.file = positional[0];
    return o;
}

// Gets FILE ready: refused when it exists and may not be replaced; emptied when it may (a
// preallocation then sets its size again). The capture file's own checks refuse links and
// other users' files.
void PrepareFile(const RecordOptions& o)
{
    struct stat st{};
    // lstat does not follow links, so a symbolic link at FILE counts as existing.
    const bool exists = ::lstat(o.file.c_str(), &st) == 0;
    if (exists && !o.overwrite)
        throw Failure{o.file + " exists; give --overwrite to replace it"};
    if (exists) {
        const vfw::CaptureFileOpen open = vfw::OpenCaptureFile(o.file, O_WRONLY, false);
        if (open.fd < 0)
            throw Failure{open.reason};
        const posix::UniqueFd fd(open.fd);
        // Emptied through the capture file's own open, so the same checks apply as when recording;
        // the fd is closed when it leaves scope.
        if (::ftruncate(fd.Get(), 0) != 0) {
            const int error = errno;
            throw Failure{"cannot empty " + o.file + ": " + posix::ErrorText(error)};
        }
    }
    if (o.preallocateMb) {
        std::string reason;
        // Shifting by 20 turns megabytes into bytes: 100 becomes 104857600.
        if (vfw::AllocateCaptureFile(o.file, *o.preallocateMb << 20, &reason) != 0)
            throw Failure{reason};
    }
}

std::string Seconds(double seconds)
{
    char text[32];
    // One decimal place: 12.34 becomes "12.3 s".
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

int RunRecord(const std::vector<std::string>& arguments)
{
    const RecordOptions o = ReadRecordOptions(arguments);
    if (o.help) {
        std::fputs(kUsage.c_str(), stdout);
        return 0;
    }
    // The driver is opened before FILE is touched, so a driver that cannot open leaves an existing
    // file as it was.
    CaptureSource source = OpenCaptureSource(o.capture);
    vfw::CaptureDriver& driver = *source.driver;
    PrepareFile(o);

    QEventLoop loop;
    // Declared before the handoff because the notice handler uses it; the handler must not need it
    // until it is made below.
    std::unique_ptr<vfw::Recorder> recorder;
    std::string firstError;
    bool ended = false;
    bool fileValid = false;
    // Frames are not shown, so the frame callback does nothing. Only the first error is kept as
    // the reason.
    vfw::GuiHandoff handoff([](const vfw::FrameRef&) {}, [&](const vfw::Notice& notice) {
        switch (notice.kind) {
        case vfw::Notice::Kind::Error:
            if (firstError.empty())
                firstError = notice.text;
            break;
        case vfw::Notice::Kind::DriverFault:
            // The stream ended on its own (a camera unplugged): keep what was recorded.
            if (firstError.empty())
                firstError = notice.text;
            // Stopping here leads to RecordingEnded, which keeps the file.
            recorder->Stop();
            break;
        case vfw::Notice::Kind::RecordingEnded:
            // Notices from another session are ignored.
            if (recorder->Current(notice.session)) {
                fileValid = recorder->Finish();
                driver.Stop();
                recorder->ReportEnd();
                // Lets the code after Start skip the event loop when the recording ended before
                // the loop ran.
                ended = true;
                loop.quit();
            }
            break;
        default:
            break;
        }
    });
    vfw::FrameRouter router(handoff);
    recorder = std::make_unique<vfw::Recorder>(handoff, vfw::Recorder::Options{});

    vfw::RecordingSetup setup;
    setup.format = driver.Format();
    setup.captureFile = o.file;
    // The driver's interval in microseconds: 30 fps gives 33333.
    setup.parms.dwRequestMicroSecPerFrame = static_cast<vfw::DWORD>(source.interval.count());
    setup.parms.wPercentDropForError = 10;
    setup.parms.fYield = 1;
    setup.parms.dwIndexSize = vfw::kLargestIndexSize;
    setup.parms.wNumVideoRequested = 64;
    setup.parms.fCaptureAudio = o.capture.audio ? 1 : 0;
    setup.parms.wNumAudioRequested = 10;
    setup.parms.AVStreamMaster = vfw::AVSTREAMMASTER_AUDIO;
    setup.audioFormat = o.capture.AudioFormat();
    setup.compression = o.capture.compression;
    setup.router = &router;
    // A limit of 0 means no frame limit.
    std::uint32_t limit = o.frames.value_or(0);
    if (o.seconds) {
        // 10 s at 33333 µs is round(300.003) = 300 frames; max keeps at least one frame for a tiny
        // --seconds.
        const double byTime = std::max(1.0, std::round(*o.seconds * 1e6 / static_cast<double>(source.interval.count())));
        const auto frames = static_cast<std::uint32_t>(std::min<double>(byTime, vfw::kLargestIndexSize));
        // With both --seconds and --frames, the smaller count wins.
        limit = limit == 0 ? frames : std::min(limit, frames);
    }
    setup.frameLimit = limit;

    // First Ctrl+C or SIGTERM: the recording ends as after its time. A second one: at once; the
    // writer has flushed the file within the last second, so it is valid up to there.
    bool stopping = false;
    shell::EndSignals endSignals([&](int) {
        if (!stopping) {
            stopping = true;
            // The recording then ends as after its limit, through the RecordingEnded notice.
            recorder->Stop();
            return;
        }
        std::fputs("\nvideocapture record: interrupted; the file holds what was recorded up to the last second\n", stderr);
        // _Exit runs no destructors and flushes no streams; the file is left as last flushed.
        std::_Exit(1);
    });

    // Start fills in the interval the recording uses; times in the progress lines are based on it.
    std::chrono::microseconds interval{0};
    if (!recorder->Start(setup, interval))
        throw Failure{firstError.empty() ? "the recording cannot start" : firstError};
    // Frames go to the recorder only after it has started.
    router.AddConsumer(&recorder->Frames());
    if (!driver.Start(interval, router)) {
        // The recorder is aborted so that nothing waits for frames that will not come.
        recorder->Abort();
        const std::optional<vfw::Notice> fault = router.TakeStartFault();
        throw Failure{fault ? fault->text : source.name + " cannot start streaming"};
    }

    ProgressLine progress;
    // Seconds per frame: 33333 µs gives 0.033333, so 300 frames show as "10.0 s".
    const double frameSeconds = static_cast<double>(interval.count()) / 1e6;
    const auto report = [&] {
        vfw::CAPSTATUS status;
        recorder->FillStatus(status);
        char text[200];
        std::snprintf(text, sizeof text, "%u frames, %u dropped, %s, %u sound samples, %.1f MB",
                      static_cast<unsigned>(status.dwCurrentVideoFrame),
                      static_cast<unsigned>(status.dwCurrentVideoFramesDropped),
                      Seconds(status.dwCurrentVideoFrame * frameSeconds).c_str(),
                      static_cast<unsigned>(status.dwCurrentWaveSamples),
                      static_cast<double>(recorder->BytesWritten()) / (1024.0 * 1024.0));
        return std::string(text);
    };
    QTimer ticker;
    if (!o.quiet) {
        QObject::connect(&ticker, &QTimer::timeout, [&] { progress.Show(report()); });
        // A progress line every 1000 ms, only without --quiet.
        ticker.start(1000);
    }
    if (!ended)
        loop.exec();
    ticker.stop();
    // Ends the progress line before any summary or error is printed.
    progress.Finish();
    if (!firstError.empty()) {
        vfw::CAPSTATUS status;
        recorder->FillStatus(status);
        std::string kept;
        // The frame count is given only when Finish reported the file as valid.
        if (fileValid)
            kept = " (" + o.file + " holds the " + std::to_string(status.dwCurrentVideoFrame) +
                   " frames recorded until then)";
        std::fprintf(stderr, "videocapture record: %s%s\n", firstError.c_str(), kept.c_str());
        return 1;
    }
    // No error was noticed, but Finish did not give a valid file.
    if (!fileValid) {
        std::fprintf(stderr, "videocapture record: no frame was recorded\n");
        return 1;
    }
    if (!o.quiet)
        std::fprintf(stderr, "Recorded %s: %s\n", o.file.c_str(), report().c_str());
    return 0;
}

}  // namespace cli
