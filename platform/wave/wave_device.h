// One open wave device: its buffer queue and the thread that fills or plays the buffers.
#pragma once

#include "platform/wave/wave_backend.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wave {

// Where returned buffers go: a posted event, a function on the device thread, or nowhere.
struct Notifier {
    DWORD type = CALLBACK_NULL;
    std::uintptr_t target = 0;
    std::uintptr_t instance = 0;
    UINT message = 0;
    void* handle = nullptr;

    void Deliver(WAVEHDR* header) const;
};

class WaveDevice {
public:
    using Direction = backend::Direction;

    explicit WaveDevice(Direction direction);
    virtual ~WaveDevice();  // stops the thread; buffers still queued are not handed back
    WaveDevice(const WaveDevice&) = delete;
    WaveDevice& operator=(const WaveDevice&) = delete;

    // Opens the stream on a new device thread and waits until it is open.
    MMRESULT Open(const backend::DeviceEntry& entry, const WAVEFORMATEX& format, const Notifier& notifier);

    MMRESULT Queue(WAVEHDR* header);  // waveInAddBuffer / waveOutWrite
    MMRESULT Start();                 // input only
    MMRESULT Stop();                  // input only
    MMRESULT Reset();
    // Ends the thread. WAVERR_STILLPLAYING while buffers are queued; MMSYSERR_HANDLEBUSY from the
    // device's own callback.
    MMRESULT Close();

private:
    enum Request : unsigned { kStop = 1, kReset = 2 };

    MMRESULT Ask(unsigned request);
    void Run();
    bool CanTransfer() const;
    bool TransferChunk(std::unique_lock<std::mutex>& lock);
    void StepInput(std::unique_lock<std::mutex>& lock);
    void StepOutput(std::unique_lock<std::mutex>& lock);
    // Carries out stop/reset requests; with the lock held on entry and exit.
    void HandleRequests(std::unique_lock<std::mutex>& lock, unsigned requests);
    // Hands back the first count queued buffers, in order.
    void CompleteFront(std::unique_lock<std::mutex>& lock, size_t count, DWORD frontBytes);
    void Fail(std::unique_lock<std::mutex>& lock);
    std::vector<WAVEHDR*> TakeAll();  // marks every queued buffer done and empties the queue
    void Deliver(std::unique_lock<std::mutex>& lock, const std::vector<WAVEHDR*>& headers);
    bool OnDeviceThread() const { return std::this_thread::get_id() == threadId_; }

    const Direction direction_;
    DWORD blockAlign_ = 1;
    Notifier notifier_;
    std::unique_ptr<backend::PcmStream> stream_;  // used by the device thread only
    std::thread thread_;
    std::thread::id threadId_;  // written by the device thread before Open returns

    // mutex_ guards everything below, and the dwFlags/dwBytesRecorded of the queued headers.
    std::mutex mutex_;
    std::condition_variable wake_;      // the device thread waits for work
    std::condition_variable answered_;  // callers wait for a request to be carried out
    std::deque<WAVEHDR*> queue_;
    DWORD filled_ = 0;      // bytes filled or played of the buffer at cursor_
    size_t cursor_ = 0;     // output: the buffer being played (later than 0 inside a loop)
    bool inLoop_ = false;   // output: a loop began at the front buffer
    DWORD loopsLeft_ = 0;
    bool running_;          // input: started; output: always
    bool needStart_;        // the stream must be (re)started before the next transfer
    bool failed_ = false;
    bool quit_ = false;
    unsigned pending_ = 0;  // Request bits not yet carried out
    std::uint64_t asked_ = 0, done_ = 0;  // request tickets
};

}  // namespace wave
