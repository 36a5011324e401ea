#include "platform/capture/window/handoff.h"

#include <QThread>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <algorithm>

namespace vfw {

namespace {
const QEvent::Type kHandoffEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

// ---- GuiHandoff ----

GuiHandoff::GuiHandoff(FrameHandler onFrame, NoticeHandler onNotice)
    : onFrame_(std::move(onFrame)), onNotice_(std::move(onNotice)), spare_(new QEvent(kHandoffEvent))
{
}

// A posted event that was not delivered yet goes with this object, taken away by Qt.
GuiHandoff::~GuiHandoff()
{
    delete spare_;
}

void GuiHandoff::PostFrame(const FrameRef& frame)
{
    std::lock_guard lock(mutex_);
    latest_ = frame;
    PostEventLocked();
}

void GuiHandoff::PostNotice(Notice notice)
{
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(notice));
    PostEventLocked();
}

void GuiHandoff::PostPreviewReady()
{
    std::lock_guard lock(mutex_);
    previewReady_ = true;
    PostEventLocked();
}

void GuiHandoff::ClearDriver()
{
    std::lock_guard lock(mutex_);
    latest_.reset();
    previewReady_ = false;
    std::erase_if(notices_, [](const Notice& n) { return n.kind == Notice::Kind::DriverFault; });
}

void GuiHandoff::PostEventLocked()
{
    if (eventPending_)
        return;
    eventPending_ = true;
    // The event was made on the GUI thread, which alone reads it: a worker only hands it to
    // Qt's queue. Made here, it would be written on the worker and read on the GUI thread with
    // nothing between them but the locks inside Qt, which a race detector cannot see.
    QCoreApplication::postEvent(this, std::exchange(spare_, nullptr));
}

bool GuiHandoff::event(QEvent* event)
{
    if (event->type() != kHandoffEvent)
        return QObject::event(event);
    {
        std::lock_guard lock(mutex_);
        eventPending_ = false;
        if (spare_ == nullptr)
            spare_ = new QEvent(kHandoffEvent);
    }
    // Notices are taken one at a time, so a handler that runs an event loop of its own (a modal
    // message box in a callback) receives the later ones in their order, never ahead of one that
    // is still waiting here. A handler may end the capture window that owns this object; stop as
    // soon as that happens.
    QPointer<GuiHandoff> alive(this);
    for (;;) {
        Notice notice;
        {
            std::lock_guard lock(mutex_);
            if (notices_.empty())
                break;
            notice = std::move(notices_.front());
            notices_.pop_front();
        }
        onNotice_(notice);
        if (!alive)
            return true;
    }
    FrameRef frame;
    bool previewReady = false;
    {
        std::lock_guard lock(mutex_);
        frame = std::move(latest_);
        latest_.reset();
        previewReady = std::exchange(previewReady_, false);
    }
    if (frame) {
        onFrame_(frame);
        if (!alive)
            return true;
    }
    if (previewReady && onPreview_)
        onPreview_();
    return true;
}

// ---- FrameRouter ----

void FrameRouter::OnFrame(const FrameRef& frame)
{
    {
        std::lock_guard lock(mutex_);
        latest_ = frame;
        ++arrivals_;
        for (FrameSink* consumer : consumers_)
            consumer->OnFrame(frame);
    }
    arrived_.notify_all();
    if (preview_ != nullptr)
        preview_->Offer(frame);
    if (forward_)
        handoff_.PostFrame(frame);
}

void FrameRouter::OnDriverError(int id, const std::string& text)
{
    if (QThread::currentThread() == handoff_.thread()) {
        std::lock_guard lock(mutex_);
        startFault_ = Notice{Notice::Kind::Error, id, text};
        return;
    }
    handoff_.PostNotice(Notice{Notice::Kind::DriverFault, id, text});
}

std::optional<Notice> FrameRouter::TakeStartFault()
{
    std::lock_guard lock(mutex_);
    return std::exchange(startFault_, std::nullopt);
}

void FrameRouter::AddConsumer(FrameSink* consumer)
{
    std::lock_guard lock(mutex_);
    if (std::find(consumers_.begin(), consumers_.end(), consumer) == consumers_.end())
        consumers_.push_back(consumer);
}

void FrameRouter::RemoveConsumer(FrameSink* consumer)
{
    std::lock_guard lock(mutex_);
    consumers_.erase(std::remove(consumers_.begin(), consumers_.end(), consumer), consumers_.end());
}

bool FrameRouter::HasConsumers() const
{
    std::lock_guard lock(mutex_);
    return !consumers_.empty();
}

std::uint64_t FrameRouter::Arrivals() const
{
    std::lock_guard lock(mutex_);
    return arrivals_;
}

FrameRef FrameRouter::WaitForFrameAfter(std::uint64_t mark, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return arrivals_ > mark; }))
        return nullptr;
    return latest_;
}

FrameRef FrameRouter::Latest() const
{
    std::lock_guard lock(mutex_);
    return latest_;
}

void FrameRouter::Reset()
{
    std::lock_guard lock(mutex_);
    latest_.reset();
}

}  // namespace vfw
