// The one place where the capture window's threads meet the GUI thread.
//
// Worker threads (the driver's, the recorder's writer, a save's copier) hand everything the GUI
// thread must see to one GuiHandoff: the newest frame, and notices (status and error reports,
// driver faults, the end of a recording or of a save). The GUI thread receives them in the order
// they were posted, notices before the newest frame. FrameRouter receives every frame on the
// driver thread and passes it on, without copying, to the live picture's preparer, to the GUI
// side when its owner asks for every frame, to a waiting grab and to any extra consumer such as a
// recorder.
#pragma once

#include "platform/capture/drivers/frame.h"
#include "platform/capture/window/preview_image.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vfw {

// A report to be delivered on the GUI thread.
struct Notice {
    enum class Kind {
        Status,          // for the status callback
        Error,           // for the error callback
        DriverFault,     // an error that ended the driver's stream on its own thread
        RecordingEnded,  // the recorder's writer has finished its file
        SaveEnded,       // the copy of a save has finished, whatever its result
    };
    Kind kind = Kind::Status;
    int id = 0;
    std::string text;
    // The recording that made the notice; 0 for the driver's and the save's. Lets the receiver
    // drop what a recording posted after it was wound up.
    std::uint64_t session = 0;
};

// Lives on the GUI thread. Producers on any thread post; the GUI thread receives every notice in
// order and then the newest frame (a newer frame replaces one that was not picked up yet: display
// wants the latest, not a backlog). At most one event is pending at a time.
class GuiHandoff final : public QObject {
public:
    using FrameHandler = std::function<void(const FrameRef&)>;
    using NoticeHandler = std::function<void(const Notice&)>;

    GuiHandoff(FrameHandler onFrame, NoticeHandler onNotice);
    ~GuiHandoff() override;
    GuiHandoff(const GuiHandoff&) = delete;
    GuiHandoff& operator=(const GuiHandoff&) = delete;

    void PostFrame(const FrameRef& frame);  // any thread
    void PostNotice(Notice notice);          // any thread
    // Any thread: the live picture has a frame ready for a tick that found none; the GUI thread
    // then calls the handler, after the notices and the newest frame. Set the handler first.
    void PostPreviewReady();
    void SetPreviewHandler(std::function<void()> onPreview) { onPreview_ = std::move(onPreview); }
    // GUI thread: hands a notice over at once, for reports that belong to the message being run.
    void Deliver(const Notice& notice) { onNotice_(notice); }
    // Forgets the frame and the driver faults not delivered yet: called after the driver stopped,
    // so nothing of the old stream arrives after it. Other notices still arrive.
    void ClearDriver();

protected:
    bool event(QEvent* event) override;

private:
    void PostEventLocked();

    const FrameHandler onFrame_;
    const NoticeHandler onNotice_;
    std::function<void()> onPreview_;  // GUI thread only
    std::mutex mutex_;  // guards latest_, previewReady_, notices_, eventPending_ and spare_
    FrameRef latest_;
    bool previewReady_ = false;
    std::deque<Notice> notices_;
    bool eventPending_ = false;
    // The event the next post sends, made on the GUI thread (see PostEventLocked).
    QEvent* spare_ = nullptr;
};

class FrameRouter final : public FrameSink {
public:
    explicit FrameRouter(GuiHandoff& handoff, PreviewPreparer* preview = nullptr) : handoff_(handoff), preview_(preview) {}

    // Whether every frame goes on to the GUI thread, for an owner that shows every frame; off
    // unless asked for, so the GUI thread is not woken for frames nobody there looks at (a live
    // picture takes its frames from the preview preparer at its own rate).
    void SetForwardFrames(bool forward) { forward_ = forward; }

    // Driver thread.
    void OnFrame(const FrameRef& frame) override;
    // A fault on the driver's thread goes to the GUI thread as a DriverFault notice; one reported
    // by a failing Start on the GUI thread is kept for TakeStartFault, so the window reports the
    // driver's own reason once instead of a generic one beside it.
    void OnDriverError(int id, const std::string& text) override;
    std::optional<Notice> TakeStartFault();

    // Extra consumers are called on the driver thread for every frame, under the router's lock,
    // so once RemoveConsumer returns the consumer is not called again.
    void AddConsumer(FrameSink* consumer);
    void RemoveConsumer(FrameSink* consumer);
    bool HasConsumers() const;

    // Frames that arrived so far; a mark for WaitForFrameAfter.
    std::uint64_t Arrivals() const;
    // The first frame that arrives after `mark` (or the newest one, if several did); null when
    // none comes within the timeout.
    FrameRef WaitForFrameAfter(std::uint64_t mark, std::chrono::milliseconds timeout);
    FrameRef Latest() const;
    // Forgets the newest frame; called after the driver stopped.
    void Reset();

private:
    GuiHandoff& handoff_;
    PreviewPreparer* const preview_;
    std::atomic<bool> forward_{false};
    mutable std::mutex mutex_;  // guards consumers_, latest_, arrivals_ and startFault_
    std::condition_variable arrived_;
    std::vector<FrameSink*> consumers_;
    FrameRef latest_;
    std::uint64_t arrivals_ = 0;
    std::optional<Notice> startFault_;
};

}  // namespace vfw
