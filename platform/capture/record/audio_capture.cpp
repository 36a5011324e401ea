/*
 * Records sound from a wave input. Open sizes, prepares and queues the buffers, and Start begins
 * filling them. The device thread's callback advances the sample clock and passes each returned
 * buffer to the sink, and the writer gives it back with Requeue until Stop. Close then unprepares
 * every buffer and closes the input. A failure partway through Open goes through Abandon, so
 * nothing stays open, and clockMutex_ guards the clock because the device thread writes it while
 * other threads read it.
 */
#include "platform/capture/record/audio_capture.h"

#include <algorithm>
#include <new>

namespace vfw {

namespace {

constexpr UINT kHeaderSize = sizeof(wave::WAVEHDR);

}  // namespace

AudioCapture::~AudioCapture()
{
    Stop();
    Close();
}

bool AudioCapture::Open(const WAVEFORMATEX& format, UINT buffersRequested, DWORD bufferBytes, Sink sink,
                        Failure& failure)
{
    format_ = format;
    sink_ = std::move(sink);
    stopped_ = false;
    if (wave::waveInGetNumDevs() == 0) {
        failure = {IDS_CAP_WAVE_OPEN_ERROR, "There is no sound input device to record from"};
        return false;
    }
    // A block of at least 1 keeps the divisions below defined when the format gives nBlockAlign as
    // 0.
    const DWORD block = std::max<DWORD>(format.nBlockAlign, 1);
    // For 44100 Hz 16-bit stereo, nAvgBytesPerSec is 176400 and the block is 4, so asked is 88200.
    // An explicit 1001 bytes is cut to 1000, and 3 bytes becomes 0, which is refused below.
    const DWORD asked = bufferBytes != 0 ? bufferBytes : std::max<DWORD>(format.nAvgBytesPerSec / 2, block);
    bufferBytes_ = asked / block * block;
    if (bufferBytes_ == 0) {
        failure = {IDS_CAP_WAVE_SIZE_ERROR, "An audio buffer of " + std::to_string(asked) +
                                                " bytes holds not even one sample block of " + std::to_string(block)};
        return false;
    }

    // this travels as the callback instance, so the static InputProc can reach this object.
    const wave::MMRESULT opened = wave::waveInOpen(&in_, wave::WAVE_MAPPER, &format_, reinterpret_cast<std::uintptr_t>(&InputProc),
                                                   reinterpret_cast<std::uintptr_t>(this), wave::CALLBACK_FUNCTION);
    if (opened != wave::MMSYSERR_NOERROR) {
        // Cleared so that Stop and Close do nothing with the handle of a failed open.
        in_ = nullptr;
        failure = {IDS_CAP_WAVE_OPEN_ERROR, "The sound input cannot be opened: " + WaveText(opened)};
        return false;
    }

    // 0 takes the default of 4, and any other count is held to 2..64: 1 becomes 2 and 100 becomes
    // 64.
    const UINT count = std::clamp<UINT>(buffersRequested == 0 ? kDefaultAudioBuffers : buffersRequested, 2,
                                        kMostAudioBuffers);
    for (UINT i = 0; i < count; ++i) {
        // nothrow turns an allocation failure into a Failure result instead of an exception.
        auto buffer = std::unique_ptr<Buffer>(new (std::nothrow) Buffer);
        if (buffer)
            buffer->data.reset(new (std::nothrow) char[bufferBytes_]);
        if (!buffer || !buffer->data) {
            failure = {IDS_CAP_WAVE_ALLOC_ERROR, "No memory for " + std::to_string(count) + " audio buffers of " +
                                                     std::to_string(bufferBytes_) + " bytes"};
            Abandon();
            return false;
        }
        buffer->header.lpData = buffer->data.get();
        buffer->header.dwBufferLength = bufferBytes_;
        if (const wave::MMRESULT r = wave::waveInPrepareHeader(in_, &buffer->header, kHeaderSize); r != wave::MMSYSERR_NOERROR) {
            failure = {IDS_CAP_WAVE_PREPARE_ERROR, "An audio buffer cannot be prepared: " + WaveText(r)};
            Abandon();
            return false;
        }
        // The buffer is kept before it is queued, so a refused queue still leaves it here for
        // Close to unprepare. Each Buffer sits on the heap, so its header keeps its address when
        // the vector grows.
        buffers_.push_back(std::move(buffer));
        if (const wave::MMRESULT r = wave::waveInAddBuffer(in_, &buffers_.back()->header, kHeaderSize); r != wave::MMSYSERR_NOERROR) {
            failure = {IDS_CAP_WAVE_ADD_ERROR, "An audio buffer cannot be queued: " + WaveText(r)};
            Abandon();
            return false;
        }
    }
    return true;
}

bool AudioCapture::Start(Failure& failure)
{
    {
        // The clock is reset and marked running before the input starts, so the first callback
        // finds it ready.
        std::lock_guard lock(clockMutex_);
        handedBack_ = 0;
        lastBack_ = std::chrono::steady_clock::now();
        running_ = true;
    }
    if (const wave::MMRESULT r = wave::waveInStart(in_); r != wave::MMSYSERR_NOERROR) {
        failure = {IDS_CAP_WAVE_OPEN_ERROR, "The sound input does not start: " + WaveText(r)};
        return false;
    }
    return true;
}

bool AudioCapture::Requeue(wave::WAVEHDR* header)
{
    // After Stop or Close the buffer stays out, and that counts as success.
    if (stopped_ || in_ == nullptr)
        return true;
    return wave::waveInAddBuffer(in_, header, kHeaderSize) == wave::MMSYSERR_NOERROR;
}

// A failed open keeps none of its buffers: they come back to nobody and the input closes.
void AudioCapture::Abandon()
{
    sink_ = nullptr;
    Stop();
    Close();
}

void AudioCapture::Stop()
{
    stopped_ = true;
    // Resetting the input returns every queued buffer through the callback before running_ is
    // cleared.
    if (in_ != nullptr)
        wave::waveInReset(in_);
    std::lock_guard lock(clockMutex_);
    running_ = false;
}

void AudioCapture::Close()
{
    if (in_ == nullptr)
        return;
    for (const auto& buffer : buffers_)
        wave::waveInUnprepareHeader(in_, &buffer->header, kHeaderSize);
    wave::waveInClose(in_);
    in_ = nullptr;
    buffers_.clear();
}

std::uint64_t AudioCapture::ClockSamples() const
{
    std::lock_guard lock(clockMutex_);
    // While the input is not running, the clock holds at the samples handed back.
    if (!running_)
        return handedBack_;
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastBack_).count();
    // At 44100 Hz with 88200-byte buffers of 4-byte blocks, the most added is 22050 samples. 0.1 s
    // after the last buffer adds 4410, while a 2 s stall is capped at 22050.
    const double ahead = std::min(since * format_.nSamplesPerSec, double(bufferBytes_ / std::max<DWORD>(format_.nBlockAlign, 1)));
    return handedBack_ + static_cast<std::uint64_t>(std::max(ahead, 0.0));
}

// ---- device thread ----

void AudioCapture::InputProc(wave::HWAVEIN, UINT msg, std::uintptr_t instance, std::uintptr_t param1, std::uintptr_t)
{
    // Only filled-buffer messages with an instance and a header are passed on; open and close
    // messages are ignored.
    if (msg == wave::WIM_DATA && instance != 0 && param1 != 0)
        reinterpret_cast<AudioCapture*>(instance)->OnData(reinterpret_cast<wave::WAVEHDR*>(param1));
}

void AudioCapture::OnData(wave::WAVEHDR* header)
{
    {
        std::lock_guard lock(clockMutex_);
        // Counts only the bytes recorded, so a partly filled buffer returned at Stop advances the
        // clock by what it holds.
        handedBack_ += header->dwBytesRecorded / std::max<DWORD>(format_.nBlockAlign, 1);
        lastBack_ = std::chrono::steady_clock::now();
    }
    // The clock's lock is let go first: the sink takes the recorder's lock, which the driver
    // thread holds while it reads this clock.
    if (sink_)
        sink_(header);
}

std::string AudioCapture::WaveText(wave::MMRESULT result)
{
    char text[wave::MAXERRORLENGTH] = {};
    wave::waveInGetErrorTextA(result, text, sizeof text);
    // Falls back to the numeric code when the system gives no text for it.
    return text[0] != '\0' ? std::string(text) : "error " + std::to_string(result);
}

}  // namespace vfw
