// videocapture watch [options] FOLDER
#include "cli/commands.h"

#include "cli/change_watch.h"
#include "detect/ChangeDetect.h"
#include "platform/capture/avi/avi_writer.h"
#include "platform/capture/record/audio_capture.h"
#include "platform/capture/record/mjpeg_encoder.h"
#include "platform/capture/record/recorder.h"
#include "platform/shell/end_signals.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace cli {

namespace {

const std::string kUsage = std::string(
    "Usage: videocapture watch [options] FOLDER\n"
    "\n"
    "Watches the live picture and records only while it changes: one AVI file per event in\n"
    "FOLDER (made if missing), named by the local date and time the event began, e.g.\n"
    "20261217-093015.avi, and one line per event on standard output (start, length, frames,\n"
    "file). Runs until Ctrl+C or SIGTERM, which finish the event being recorded.\n"
    "\n"
    "How change is found: every 0.2 s the picture is compared with a reference picture over a\n"
    "grid of blocks covering the whole picture. A block's difference is the mean over its pixels\n"
    "of |dR| + |dG| + |dB|, as in the windows' change detector; a block above the threshold has\n"
    "changed, and enough changed blocks make a change.\n"
    "The reference picture is the first picture seen. While the picture matches it, each\n"
    "comparison moves the reference an eighth of the way towards the picture, so slow changes\n"
    "such as daylight never count. When the picture differs from the reference but has stood\n"
    "still for 1 s (nothing changed from one comparison to the next), it becomes the reference,\n"
    "and the change is over from the moment the picture stopped moving.\n"
    "\n"
    "  --grid COLSxROWS    the blocks (default 8x6)\n"
    "  --threshold T       a block whose difference is above T has changed (default " +
    std::to_string(ChangeThreshold) + ")\n" +
    "  --min-blocks K      changed blocks that count as change (default 1)\n"
    "  --pre-seconds S     each file starts S seconds before the change (default 2; these frames\n"
    "                      are kept in memory)\n"
    "  --post-seconds S    and ends S seconds after the last change (default 5)\n"
    "  --max-seconds S     one file holds at most S seconds (default: no limit)\n" +
    std::string(kCaptureOptionsUsage) +
    "                      (with --audio the sound from before the change is kept too)\n"
    "  --help              show this text\n"
    "\n"
    "Exit status: 0 ended by a signal, 1 the work failed, 2 usage error.\n"
    "\n"
    "Example: videocapture watch --size 640x480 --rate 15 --mjpeg ~/Videos/door\n");

// Frames waiting between the driver and the watcher before newer ones are dropped.
constexpr std::size_t kQueueBudget = std::size_t{256} << 20;

struct WatchOptions {
    CaptureOptions capture;
    ChangeSettings change;
    double preSeconds = 2;
    double postSeconds = 5;
    std::optional<double> maxSeconds;
    bool help = false;
    std::string folder;
};

WatchOptions ReadWatchOptions(const std::vector<std::string>& arguments)
{
    WatchOptions o;
    o.change.threshold = ChangeThreshold;
    OptionTable table;
    using Value = OptionTable::Value;
    AddCaptureOptions(table, o.capture);
    table.Add("grid", Value::Required, [&o](const std::string& value) -> std::string {
        const auto grid = ParseSize(value);
        if (!grid || grid->width > 64 || grid->height > 64)
            return "expected COLSxROWS, each 1 to 64";
        o.change.columns = grid->width;
        o.change.rows = grid->height;
        return {};
    });
    table.Add("threshold", Value::Required, [&o](const std::string& value) -> std::string {
        const auto threshold = ParseInteger(value);
        if (!threshold || *threshold < 0 || *threshold > 765)
            return "expected 0 to 765";
        o.change.threshold = static_cast<int>(*threshold);
        return {};
    });
    table.Add("min-blocks", Value::Required, [&o](const std::string& value) -> std::string {
        const auto blocks = ParseInteger(value);
        if (!blocks || *blocks < 1 || *blocks > 4096)
            return "expected a number of blocks above 0";
        o.change.minBlocks = static_cast<int>(*blocks);
        return {};
    });
    const auto seconds = [&table](const char* name, double lowest, auto store) {
        table.Add(name, Value::Required, [lowest, store](const std::string& value) -> std::string {
            const auto s = ParseNumber(value);
            if (!s || *s < lowest || *s > 86400)
                return lowest > 0 ? "expected seconds above 0" : "expected seconds, 0 or more";
            store(*s);
            return {};
        });
    };
    seconds("pre-seconds", 0, [&o](double s) { o.preSeconds = s; });
    seconds("post-seconds", 0, [&o](double s) { o.postSeconds = s; });
    seconds("max-seconds", 0.001, [&o](double s) { o.maxSeconds = s; });
    table.Add("help", Value::None, [&o](const std::string&) {
        o.help = true;
        return std::string();
    });
    const std::vector<std::string> positional = table.Parse(arguments);
    if (o.help)
        return o;
    if (o.change.minBlocks > o.change.columns * o.change.rows)
        throw UsageError{"--min-blocks is more than the grid's blocks"};
    if (positional.empty())
        throw UsageError{"no FOLDER to record into"};
    if (positional.size() > 1)
        throw UsageError{"unexpected argument " + positional[1]};
    o.folder = positional[0];
    return o;
}

// Takes the driver's frames on its thread and does everything else on a thread of its own:
// the comparison, the frames kept from before a change, and the event's file.
class Watcher final : public vfw::FrameSink {
public:
    // `audio`, when given, has been opened with this watcher's SoundSink and is started by the
    // caller together with the driver; the watcher stops and closes it when it finishes.
    Watcher(const WatchOptions& options, std::chrono::microseconds interval, std::unique_ptr<vfw::AudioCapture> audio,
            std::function<void()> ended)
        : options_(options), interval_(interval), ended_(std::move(ended)), audio_(std::move(audio)),
          watch_(options.change)
    {
        if (audio_)
            format_ = audio_->Format();
        thread_ = std::thread(&Watcher::Run, this);
    }

    // Device thread: a buffer of sound, written out or kept by the watcher's thread.
    static vfw::AudioCapture::Sink SoundSink(Watcher*& watcher, std::mutex& mutex)
    {
        return [&watcher, &mutex](wave::WAVEHDR* header) {
            std::lock_guard lock(mutex);
            if (watcher != nullptr)
                watcher->OnSound(header);
        };
    }
    ~Watcher() override { Finish(); }

    // Driver thread.
    void OnFrame(const vfw::FrameRef& frame) override
    {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            // A watcher that falls behind drops frames; in a file their places stay, empty.
            if (queuedBytes_ + frame->Size() > kQueueBudget)
                return;
            queue_.push_back(frame);
            queuedBytes_ += frame->Size();
        }
        wake_.notify_one();
    }
    void OnDriverError(int, const std::string& text) override
    {
        {
            std::lock_guard lock(mutex_);
            if (failure_.empty())
                failure_ = text;
            stop_ = true;
        }
        wake_.notify_one();
    }

    void OnSound(wave::WAVEHDR* header)
    {
        {
            std::lock_guard lock(mutex_);
            soundQueue_.push_back(header);
        }
        wake_.notify_one();
    }

    // Ends the watch: the frames already taken are looked at, the event being recorded is
    // finished. The driver must have stopped.
    void Finish()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

    std::string FailureText() const
    {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    double SecondsOf(const vfw::Frame& frame) const
    {
        return static_cast<double>(frame.sequence) * static_cast<double>(interval_.count()) / 1e6;
    }

    void Run()
    {
        for (;;) {
            vfw::FrameRef frame;
            wave::WAVEHDR* sound = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty() || !soundQueue_.empty() || stop_; });
                if (!failure_.empty())
                    break;
                if (!soundQueue_.empty()) {
                    sound = soundQueue_.front();
                    soundQueue_.pop_front();
                } else if (!queue_.empty()) {
                    frame = std::move(queue_.front());
                    queue_.pop_front();
                    queuedBytes_ -= frame->Size();
                } else {
                    break;
                }
            }
            if (sound != nullptr) {
                TakeSound(sound);
                continue;
            }
            if (!Take(frame))
                break;
        }
        if (audio_) {
            // What the input still holds comes back now and belongs to the event being recorded.
            audio_->Stop();
            soundStopped_ = true;
            std::deque<wave::WAVEHDR*> rest;
            {
                std::lock_guard lock(mutex_);
                rest.swap(soundQueue_);
            }
            for (wave::WAVEHDR* header : rest)
                KeepSound(header);
        }
        if (writer_)
            EndEvent();
        if (audio_)
            audio_->Close();
        ended_();
    }

    void TakeSound(wave::WAVEHDR* header)
    {
        KeepSound(header);
        if (!soundStopped_ && !audio_->Requeue(header))
            Fail("the sound input takes no more buffers");
    }

    // The sound input hands over what it heard a buffer at a time, so when an event ends its last
    // moments are still on the way: waits for them, a little while at most.
    void CatchUpSound(std::uint64_t end)
    {
        const std::size_t block = std::max<std::size_t>(format_.nBlockAlign, 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (audio_ && !soundStopped_ && soundStart_ + sound_.size() / block < end) {
            wave::WAVEHDR* header = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait_until(lock, deadline, [&] { return !soundQueue_.empty(); });
                if (soundQueue_.empty())
                    return;
                header = soundQueue_.front();
                soundQueue_.pop_front();
            }
            TakeSound(header);
        }
    }

    // Sound is placed by its own clock: sample n was heard n / rate seconds after the input
    // started, which is when the driver started streaming.
    void KeepSound(const wave::WAVEHDR* header)
    {
        const std::size_t block = std::max<std::size_t>(format_.nBlockAlign, 1);
        const std::size_t bytes = header->dwBytesRecorded / block * block;
        sound_.insert(sound_.end(), header->lpData, header->lpData + bytes);
        if (writer_) {
            // A failed write ends the watch; the event is finished with what it holds.
            if (!WriteSound(SampleAt(latest_)))
                Fail("the recording of " + writer_->Path() + " stopped: " + writer_->LastError().message);
        } else {
            // Without an event only the pre-seconds (and a little more) are kept.
            const auto keep = static_cast<std::uint64_t>((options_.preSeconds + 1) * format_.nSamplesPerSec);
            const std::uint64_t samples = sound_.size() / block;
            if (samples > keep)
                DropSound(samples - keep);
        }
    }

    void DropSound(std::uint64_t samples)
    {
        const std::size_t block = std::max<std::size_t>(format_.nBlockAlign, 1);
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(samples), sound_.size() / block);
        sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(count * block));
        soundStart_ += count;
    }

    std::uint64_t SampleAt(double seconds) const
    {
        return static_cast<std::uint64_t>(std::llround(std::max(0.0, seconds) * format_.nSamplesPerSec));
    }

    // Writes the event's sound held so far, up to sample `end`.
    bool WriteSound(std::uint64_t end)
    {
        if (!audio_ || !writer_)
            return true;
        const std::size_t block = std::max<std::size_t>(format_.nBlockAlign, 1);
        if (soundWritten_ > soundStart_)
            DropSound(soundWritten_ - soundStart_);
        if (soundWritten_ < soundStart_)
            soundWritten_ = soundStart_;  // the input began after the event's first frame
        const std::uint64_t held = soundStart_ + sound_.size() / block;
        const std::uint64_t upTo = std::min(end, held);
        if (upTo <= soundWritten_)
            return true;
        const auto bytes = static_cast<std::size_t>((upTo - soundWritten_) * block);
        if (!writer_->WriteAudio(sound_.data(), static_cast<std::uint32_t>(bytes)))
            return false;
        soundWritten_ = upTo;
        DropSound(upTo - soundStart_);
        return true;
    }

    // False when the watch cannot go on.
    bool Take(const vfw::FrameRef& frame)
    {
        const double t = SecondsOf(*frame);
        latest_ = t + static_cast<double>(interval_.count()) / 1e6;
        const bool compared = watch_.Look(*frame, t);
        if (!writer_) {
            pre_.push_back(frame);
            while (!pre_.empty() && SecondsOf(*pre_.front()) < t - options_.preSeconds - 1e-6)
                pre_.pop_front();
            if (compared && watch_.Changed())
                return StartEvent();
            return true;
        }
        if (!Write(*frame))
            return false;
        if (!writer_)
            return true;  // the event ended at the most its index holds
        const bool tooLong = options_.maxSeconds && t - SecondsOf(*firstFrame_) + 1e-6 >= *options_.maxSeconds;
        if (tooLong || t >= watch_.LastChange() + options_.postSeconds)
            return EndEvent();
        return true;
    }

    bool StartEvent()
    {
        begun_ = QDateTime::currentDateTime();
        const QString stem = begun_.toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QDir folder(QString::fromStdString(options_.folder));
        QString path = folder.filePath(stem + QStringLiteral(".avi"));
        for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
            path = folder.filePath(QStringLiteral("%1-%2.avi").arg(stem).arg(n));
        const vfw::FrameFormat format = pre_.back()->format;
        vfw::AviVideoFormat video;
        video.width = format.width;
        video.height = format.height;
        video.compression = options_.capture.compression.mjpeg ? vfw::BI_MJPG : vfw::BI_RGB;
        video.microSecPerFrame = static_cast<std::uint32_t>(interval_.count());
        encoder_ = options_.capture.compression.mjpeg
                       ? std::make_unique<vfw::MjpegEncoder>(options_.capture.compression.quality)
                       : nullptr;
        writer_ = std::make_unique<vfw::AviWriter>();
        if (!writer_->Open(path.toStdString(), video, audio_ ? &format_ : nullptr, vfw::kLargestIndexSize)) {
            Fail("cannot record into " + path.toStdString() + ": " + writer_->LastError().message);
            writer_.reset();
            return false;
        }
        firstFrame_ = pre_.front();
        soundWritten_ = SampleAt(SecondsOf(*firstFrame_));
        nextFlush_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (const vfw::FrameRef& kept : pre_)
            if (!Write(*kept))
                return false;
        pre_.clear();
        if (!WriteSound(SampleAt(latest_))) {
            Fail("the recording of " + writer_->Path() + " stopped: " + writer_->LastError().message);
            EndEvent();
            return false;
        }
        return true;
    }

    bool Write(const vfw::Frame& frame)
    {
        if (!writer_)
            return true;
        // Frames the driver or the watcher missed keep their place, so the file's timing holds.
        const std::uint32_t slot = frame.sequence - firstFrame_->sequence;
        if (slot >= vfw::kLargestIndexSize)
            return EndEvent();
        bool ok = true;
        while (ok && writer_->FramesWritten() < slot)
            ok = writer_->WriteVideo(nullptr, 0, false);
        if (ok && writer_->FramesWritten() == slot) {
            std::string encodeError;
            ok = vfw::WriteFrame(*writer_, encoder_.get(), frame, encodeError);
            if (!encodeError.empty()) {
                Fail(encodeError);
                EndEvent();
                return false;
            }
        }
        // The file on disk is a valid AVI of everything up to the last second.
        if (ok && std::chrono::steady_clock::now() >= nextFlush_) {
            ok = writer_->Flush();
            nextFlush_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        if (!ok) {
            Fail("the recording of " + writer_->Path() + " stopped: " + writer_->LastError().message);
            EndEvent();
            return false;
        }
        return true;
    }

    bool EndEvent()
    {
        const std::uint32_t frames = writer_->FramesWritten();
        // The sound runs as long as the pictures; what the input has not handed over yet is lost.
        const std::uint64_t soundEnd =
            SampleAt(SecondsOf(*firstFrame_) + frames * static_cast<double>(interval_.count()) / 1e6);
        CatchUpSound(soundEnd);
        WriteSound(soundEnd);
        const std::string path = writer_->Path();
        const bool closed = writer_->Close();
        if (!closed)
            Fail("cannot finish " + path + ": " + writer_->LastError().message);
        writer_.reset();
        const double length = frames * static_cast<double>(interval_.count()) / 1e6;
        std::printf("%s  %.1f s  %u frames  %s\n",
                    begun_.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString().c_str(), length,
                    static_cast<unsigned>(frames), path.c_str());
        std::fflush(stdout);
        return closed;
    }

    void Fail(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        if (failure_.empty())
            failure_ = text;
    }

    const WatchOptions options_;
    const std::chrono::microseconds interval_;
    const std::function<void()> ended_;  // called on the watcher's thread when it has finished
    const std::unique_ptr<vfw::AudioCapture> audio_;  // driven by the watcher's thread
    vfw::WAVEFORMATEX format_{};

    // Watcher thread.
    ChangeWatch watch_;
    std::deque<vfw::FrameRef> pre_;  // the frames of the last pre-seconds, while no event runs
    std::unique_ptr<vfw::AviWriter> writer_;  // the event being recorded
    std::unique_ptr<vfw::MjpegEncoder> encoder_;
    vfw::FrameRef firstFrame_;  // the event's first frame
    QDateTime begun_;
    std::chrono::steady_clock::time_point nextFlush_;
    std::vector<char> sound_;        // the sound held, from sample soundStart_ on
    std::uint64_t soundStart_ = 0;
    std::uint64_t soundWritten_ = 0;  // the event's sound is in the file up to this sample
    double latest_ = 0;  // the end of the newest frame taken, in seconds of streaming; sound goes no further
    bool soundStopped_ = false;        // the input has been stopped: its buffers stay out

    mutable std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::deque<vfw::FrameRef> queue_;
    std::deque<wave::WAVEHDR*> soundQueue_;
    std::size_t queuedBytes_ = 0;
    bool stop_ = false;
    std::string failure_;

    std::thread thread_;
};

}  // namespace

int RunWatch(const std::vector<std::string>& arguments)
{
    const WatchOptions o = ReadWatchOptions(arguments);
    if (o.help) {
        std::fputs(kUsage.c_str(), stdout);
        return 0;
    }
    if (!QDir().mkpath(QString::fromStdString(o.folder)))
        throw Failure{"cannot make the folder " + o.folder};
    struct stat st{};
    if (::stat(o.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Failure{o.folder + " is not a folder"};
    CaptureSource source = OpenCaptureSource(o.capture);
    vfw::CaptureDriver& driver = *source.driver;

    // The sound input hands its buffers to the watcher once there is one.
    std::mutex sinkMutex;
    Watcher* sink = nullptr;
    std::unique_ptr<vfw::AudioCapture> audio;
    if (o.capture.audio) {
        audio = std::make_unique<vfw::AudioCapture>();
        vfw::AudioCapture::Failure failure;
        // Buffers of a tenth of a second keep the sound close behind the pictures.
        const vfw::WAVEFORMATEX format = o.capture.AudioFormat();
        if (!audio->Open(format, 20, format.nAvgBytesPerSec / 10, Watcher::SoundSink(sink, sinkMutex), failure))
            throw Failure{failure.text};
    }
    vfw::AudioCapture* input = audio.get();

    QEventLoop loop;
    Watcher watcher(o, source.interval, std::move(audio),
                    [&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
    {
        std::lock_guard lock(sinkMutex);
        sink = &watcher;
    }
    bool stopping = false;
    shell::EndSignals endSignals([&](int) {
        if (!stopping) {
            stopping = true;
            loop.quit();
            return;
        }
        std::fputs("videocapture watch: interrupted; the event's file holds what was recorded up to the last second\n",
                   stderr);
        std::_Exit(1);
    });
    if (input != nullptr) {
        vfw::AudioCapture::Failure failure;
        if (!input->Start(failure)) {
            watcher.Finish();
            throw Failure{failure.text};
        }
    }
    if (!driver.Start(source.interval, watcher)) {
        watcher.Finish();
        throw Failure{source.name + " cannot start streaming"};
    }
    loop.exec();
    driver.Stop();
    watcher.Finish();
    if (const std::string failure = watcher.FailureText(); !failure.empty()) {
        std::fprintf(stderr, "videocapture watch: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

}  // namespace cli
