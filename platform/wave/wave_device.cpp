#include "platform/wave/wave_device.h"

#include "platform/posix/handover.h"
#include "platform/wave/wave_message.h"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <future>
#include <utility>

namespace wave {

namespace {

// Header flags are read by the owner without our lock (a caller may poll WHDR_DONE), so they are
// written and read atomically.
DWORD FlagsOf(WAVEHDR* h)
{
    return std::atomic_ref<DWORD>(h->dwFlags).load(std::memory_order_acquire);
}

void SetFlags(WAVEHDR* h, DWORD flags)
{
    std::atomic_ref<DWORD>(h->dwFlags).store(flags, std::memory_order_release);
}

void MarkDone(WAVEHDR* h)
{
    SetFlags(h, (FlagsOf(h) & ~WHDR_INQUEUE) | WHDR_DONE);
}

}  // namespace

void Notifier::Deliver(WAVEHDR* header) const
{
    switch (type) {
    case CALLBACK_WINDOW:
        if (target != 0) {
            auto* event = new WaveMessageEvent(message, reinterpret_cast<std::uintptr_t>(handle),
                                               reinterpret_cast<std::uintptr_t>(header));
            // The receiver reads the event and the buffer it names on the GUI thread.
            posix::HandOver(event);
            QCoreApplication::postEvent(reinterpret_cast<QObject*>(target), event);
        }
        break;
    case CALLBACK_FUNCTION:
        if (target != 0) {
            // Both procedure types have the same shape; the handle's type tells them apart.
            using Proc = void (*)(void*, UINT, std::uintptr_t, std::uintptr_t, std::uintptr_t);
            reinterpret_cast<Proc>(target)(handle, message, instance, reinterpret_cast<std::uintptr_t>(header), 0);
        }
        break;
    default:
        break;
    }
}

WaveDevice::WaveDevice(Direction direction)
    : direction_(direction), running_(direction == Direction::Output), needStart_(direction == Direction::Output)
{
}

WaveDevice::~WaveDevice()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
}

MMRESULT WaveDevice::Open(const backend::DeviceEntry& entry, const WAVEFORMATEX& format, const Notifier& notifier)
{
    notifier_ = notifier;
    blockAlign_ = std::max<DWORD>(1, format.nBlockAlign);
    std::promise<MMRESULT> opened;
    std::future<MMRESULT> result = opened.get_future();
    // The stream is opened, used and closed on the device thread alone.
    thread_ = std::thread([this, entry, format, opened = std::move(opened)]() mutable {
        threadId_ = std::this_thread::get_id();
        MMRESULT r = MMSYSERR_NOERROR;
        stream_ = backend::OpenStream(entry, direction_, format, r);
        const bool ok = stream_ != nullptr;
        opened.set_value(ok ? MMSYSERR_NOERROR : r);
        if (ok)
            Run();
        stream_.reset();
    });
    const MMRESULT r = result.get();
    if (r != MMSYSERR_NOERROR)
        thread_.join();
    return r;
}

MMRESULT WaveDevice::Queue(WAVEHDR* header)
{
    {
        std::lock_guard lock(mutex_);
        if (quit_)
            return MMSYSERR_INVALHANDLE;
        if (failed_)
            return MMSYSERR_ERROR;
        if (direction_ == Direction::Input)
            header->dwBytesRecorded = 0;
        SetFlags(header, (FlagsOf(header) & ~WHDR_DONE) | WHDR_INQUEUE);
        queue_.push_back(header);
    }
    wake_.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::Start()
{
    {
        std::lock_guard lock(mutex_);
        if (failed_)
            return MMSYSERR_ERROR;
        if (!running_) {
            running_ = true;
            needStart_ = true;
        }
    }
    wake_.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::Stop()
{
    return Ask(kStop);
}

MMRESULT WaveDevice::Reset()
{
    return Ask(kReset);
}

MMRESULT WaveDevice::Close()
{
    if (OnDeviceThread())
        return MMSYSERR_HANDLEBUSY;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty())
            return WAVERR_STILLPLAYING;
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    return MMSYSERR_NOERROR;
}

// Stop and reset are carried out by the device thread, between two transfers, so that no buffer
// is handed back while the thread still writes into it; the caller waits until they are done and
// every returned buffer has been delivered. From the device's own callback they run at once.
MMRESULT WaveDevice::Ask(unsigned request)
{
    std::unique_lock lock(mutex_);
    if (quit_)
        return MMSYSERR_INVALHANDLE;
    if (OnDeviceThread()) {
        HandleRequests(lock, request);
        return MMSYSERR_NOERROR;
    }
    pending_ |= request;
    const std::uint64_t ticket = ++asked_;
    wake_.notify_all();
    answered_.wait(lock, [&] { return done_ >= ticket; });
    return MMSYSERR_NOERROR;
}

void WaveDevice::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || pending_ != 0 || CanTransfer(); });
        if (pending_ != 0) {
            const unsigned requests = std::exchange(pending_, 0u);
            const std::uint64_t ticket = asked_;
            HandleRequests(lock, requests);
            done_ = std::max(done_, ticket);
            answered_.notify_all();
            continue;
        }
        if (quit_)
            break;
        if (needStart_) {
            needStart_ = false;
            lock.unlock();
            stream_->Start();
            lock.lock();
            continue;
        }
        if (direction_ == Direction::Input)
            StepInput(lock);
        else
            StepOutput(lock);
    }
}

bool WaveDevice::CanTransfer() const
{
    return !failed_ && running_ && cursor_ < queue_.size();
}

// Moves one chunk of the buffer at cursor_; true when that buffer is complete.
bool WaveDevice::TransferChunk(std::unique_lock<std::mutex>& lock)
{
    WAVEHDR* h = queue_[cursor_];
    // Only whole sample blocks are recorded or played; a ragged tail is left alone.
    const DWORD usable = h->dwBufferLength / blockAlign_ * blockAlign_;
    if (filled_ >= usable || h->lpData == nullptr)
        return true;
    const long frames = std::min<long>(long((usable - filled_) / blockAlign_), stream_->ChunkFrames());
    char* data = h->lpData + filled_;
    lock.unlock();
    const long moved = stream_->Transfer(data, frames);
    lock.lock();
    if (moved < 0) {
        Fail(lock);
        return false;
    }
    filled_ += DWORD(std::min(moved, frames)) * blockAlign_;
    return filled_ >= usable;
}

void WaveDevice::StepInput(std::unique_lock<std::mutex>& lock)
{
    if (TransferChunk(lock))
        CompleteFront(lock, 1, filled_);
}

void WaveDevice::StepOutput(std::unique_lock<std::mutex>& lock)
{
    // A loop starts at the front buffer: everything before it has been handed back already.
    if (cursor_ == 0 && filled_ == 0 && !inLoop_ && (FlagsOf(queue_.front()) & WHDR_BEGINLOOP)) {
        inLoop_ = true;
        loopsLeft_ = std::max<DWORD>(1, queue_.front()->dwLoops);
    }
    if (!TransferChunk(lock))
        return;
    WAVEHDR* played = queue_[cursor_];
    filled_ = 0;
    if (!inLoop_) {
        CompleteFront(lock, 1, 0);
        return;
    }
    // Inside a loop the buffers stay queued until its last pass is over.
    if ((FlagsOf(played) & WHDR_ENDLOOP) == 0) {
        ++cursor_;
        return;
    }
    if (--loopsLeft_ > 0) {
        cursor_ = 0;
        return;
    }
    inLoop_ = false;
    const size_t count = cursor_ + 1;
    cursor_ = 0;
    CompleteFront(lock, count, 0);
}

void WaveDevice::HandleRequests(std::unique_lock<std::mutex>& lock, unsigned requests)
{
    bool stopStream = false;
    std::vector<WAVEHDR*> back;
    if (requests & kReset) {
        back = TakeAll();
        if (direction_ == Direction::Input)
            running_ = false;
        else
            needStart_ = true;
        stopStream = true;
    } else if (requests & kStop) {
        stopStream = running_;
        running_ = false;
        // The buffer being filled comes back with what it holds; empty ones wait for the next start.
        if (!queue_.empty() && filled_ > 0) {
            WAVEHDR* h = queue_.front();
            queue_.pop_front();
            h->dwBytesRecorded = filled_;
            filled_ = 0;
            MarkDone(h);
            back.push_back(h);
        }
    }
    if (stopStream) {
        lock.unlock();
        stream_->Stop();
        lock.lock();
    }
    Deliver(lock, back);
}

std::vector<WAVEHDR*> WaveDevice::TakeAll()
{
    std::vector<WAVEHDR*> all(queue_.begin(), queue_.end());
    for (size_t i = 0; i < all.size(); ++i) {
        if (direction_ == Direction::Input)
            all[i]->dwBytesRecorded = i == 0 ? filled_ : 0;
        MarkDone(all[i]);
    }
    queue_.clear();
    filled_ = 0;
    cursor_ = 0;
    inLoop_ = false;
    return all;
}

void WaveDevice::CompleteFront(std::unique_lock<std::mutex>& lock, size_t count, DWORD frontBytes)
{
    std::vector<WAVEHDR*> done;
    for (size_t i = 0; i < count && !queue_.empty(); ++i) {
        WAVEHDR* h = queue_.front();
        queue_.pop_front();
        if (direction_ == Direction::Input)
            h->dwBytesRecorded = i == 0 ? frontBytes : 0;
        MarkDone(h);
        done.push_back(h);
    }
    filled_ = 0;
    Deliver(lock, done);
}

// A device that failed for good (a sound card unplugged) hands back what it holds, with what was
// recorded so far, and refuses further buffers; reset and close still work.
void WaveDevice::Fail(std::unique_lock<std::mutex>& lock)
{
    failed_ = true;
    running_ = false;
    Deliver(lock, TakeAll());
}

void WaveDevice::Deliver(std::unique_lock<std::mutex>& lock, const std::vector<WAVEHDR*>& headers)
{
    if (headers.empty())
        return;
    // Without the lock: a function callback may queue the next buffer at once.
    lock.unlock();
    for (WAVEHDR* h : headers)
        notifier_.Deliver(h);
    lock.lock();
}

}  // namespace wave
