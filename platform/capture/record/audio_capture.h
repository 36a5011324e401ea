// The sound side of a recording: the wave mapper's input opened with a function callback, the
// buffers it fills, and the audio clock that video frames are placed by.
//
// Threads: Open and Start run on the GUI thread before the recording's writer starts; the device
// thread hands filled buffers to the sink given at Open; the writer thread writes them out,
// gives them back with Requeue, and ends the input with Stop and Close. The clock is read from any
// thread.
#pragma once

#include "platform/capture/window/capture_api.h"
#include "platform/wave/wave.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vfw {

// Buffers queued on the input when the capture parameters ask for none, and the most we queue.
constexpr UINT kDefaultAudioBuffers = 4;
constexpr UINT kMostAudioBuffers = 64;

class AudioCapture {
public:
    // Called on the device thread for every buffer the input hands back (filled, or with what it
    // holds when the input is stopped). The sink must not block for long.
    using Sink = std::function<void(wave::WAVEHDR*)>;

    struct Failure {
        int id = 0;  // IDS_CAP_WAVE_* of capture_api.h
        std::string text;
    };

    AudioCapture() = default;
    ~AudioCapture();  // stops and closes the input if the writer did not
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Opens the wave mapper for format and queues buffersRequested buffers (0: the default) of
    // bufferBytes each (0: about half a second, cut to whole sample blocks). False with failure
    // set, everything opened so far closed again.
    bool Open(const WAVEFORMATEX& format, UINT buffersRequested, DWORD bufferBytes, Sink sink, Failure& failure);
    // Starts filling; the audio clock runs from here.
    bool Start(Failure& failure);

    // Gives a buffer whose data has been written back to the input. After Stop it stays out.
    // False when the input refuses it (a device that failed for good).
    bool Requeue(wave::WAVEHDR* header);
    // Stops the input; every queued buffer has reached the sink when this returns.
    void Stop();
    // Closes the input. Every buffer must be back (Stop, and the sink's buffers written).
    void Close();

    // Samples recorded by now: the buffers handed back, plus the time since the last one at the
    // sample rate, up to one buffer more, so the clock moves smoothly between buffers and stops
    // when the input stalls.
    std::uint64_t ClockSamples() const;

    const WAVEFORMATEX& Format() const { return format_; }
    UINT BuffersAllocated() const { return static_cast<UINT>(buffers_.size()); }
    DWORD BufferBytes() const { return bufferBytes_; }

private:
    struct Buffer {
        wave::WAVEHDR header;
        std::unique_ptr<char[]> data;
    };

    static void InputProc(wave::HWAVEIN hwi, UINT msg, std::uintptr_t instance, std::uintptr_t param1,
                              std::uintptr_t param2);
    void OnData(wave::WAVEHDR* header);
    void Abandon();
    static std::string WaveText(wave::MMRESULT result);

    WAVEFORMATEX format_{};
    wave::HWAVEIN in_ = nullptr;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    DWORD bufferBytes_ = 0;
    Sink sink_;
    bool stopped_ = false;  // writer thread (GUI thread before the writer starts)

    // Guards the clock: written by the device thread, read by the driver and writer threads.
    mutable std::mutex clockMutex_;
    std::uint64_t handedBack_ = 0;  // samples in the buffers handed back so far
    std::chrono::steady_clock::time_point lastBack_;
    bool running_ = false;
};

}  // namespace vfw
