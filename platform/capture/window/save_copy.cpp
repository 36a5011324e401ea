#include "platform/capture/window/save_copy.h"

#include "platform/capture/window/capture_api.h"
#include "platform/capture/window/handoff.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace vfw {

namespace {

// A save that takes longer than this shows its progress and can be cancelled.
constexpr std::chrono::milliseconds kSaveProgressDelay{500};
constexpr std::chrono::milliseconds kSaveProgressPeriod{100};
constexpr int kSaveProgressSteps = 1000;

// What the copying thread and the GUI thread share during one save; atomics only, so no lock.
struct SaveProgress {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
};

// A slow disk's wait, cut short by a cancel.
void SlowDownCopy(const SaveProgress& progress, std::chrono::milliseconds delay)
{
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!progress.cancel && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

int SaveErrorId(const AviError& error)
{
    switch (error.kind) {
    case AviErrorKind::Cancelled:
        return 0;
    case AviErrorKind::OpenFailed:
        return error.DiskFull() ? IDS_CAP_NODISKSPACE : IDS_CAP_CANTOPEN;
    case AviErrorKind::WriteFailed:
        return error.DiskFull() ? IDS_CAP_NODISKSPACE : IDS_CAP_WRITEERROR;
    default:  // the capture file itself cannot be read, or the name is no file name
        return IDS_CAP_CANTOPEN;
    }
}

// The GUI thread keeps running its events while the worker copies: for the first moments without
// user input (a short save then feels like any other message), after that with the progress
// dialog.
bool SaveRecordingCopy(const std::string& src, const std::string& dst, QWidget* parent, AviError* error,
                       std::chrono::milliseconds stepDelay)
{
    SaveProgress progress;
    AviError failure;
    bool copied = false;
    QEventLoop loop;
    // The end of the copy crosses to the GUI thread the way everything else of the capture layer
    // does; this handoff lives only as long as the save.
    GuiHandoff handoff([](const FrameRef&) {}, [&loop](const Notice&) { loop.quit(); });
    std::thread worker([&] {
        copied = CopyAviOut(
            src, dst,
            [&progress](std::uint64_t done, std::uint64_t total) {
                progress.total = total;
                progress.done = done;
            },
            [&progress, stepDelay] {
                if (stepDelay.count() > 0)
                    SlowDownCopy(progress, stepDelay);
                return progress.cancel.load();
            },
            &failure);
        progress.finished = true;
        handoff.PostNotice(Notice{Notice::Kind::SaveEnded});
    });

    QTimer::singleShot(kSaveProgressDelay, &loop, &QEventLoop::quit);
    if (!progress.finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!progress.finished) {
        QProgressDialog dialog(QCoreApplication::translate("vfw::CaptureWindow", "正在將錄影存到 %1 ...").arg(QString::fromStdString(dst)),
                               QCoreApplication::translate("vfw::CaptureWindow", "取消"), 0, kSaveProgressSteps, parent);
        dialog.setWindowTitle(QCoreApplication::translate("vfw::CaptureWindow", "錄影存檔"));
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        dialog.setMinimumDuration(0);
        QObject::connect(&dialog, &QProgressDialog::canceled, &loop, [&progress] { progress.cancel = true; });
        QObject::connect(&dialog, &QDialog::rejected, &loop, [&progress] { progress.cancel = true; });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &dialog, [&dialog, &progress] {
            const std::uint64_t total = progress.total;
            if (total > 0 && !progress.cancel)
                dialog.setValue(static_cast<int>(std::min<std::uint64_t>(progress.done, total) * kSaveProgressSteps / total));
        });
        tick.start(kSaveProgressPeriod);
        dialog.show();
        // The worker sets `finished` before it posts the quit, so a quit taken by the first loop
        // is never waited for here.
        if (!progress.finished)
            loop.exec();
        tick.stop();
    }
    worker.join();
    if (error)
        *error = failure;
    return copied;
}

}  // namespace vfw
