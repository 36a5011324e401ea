// Helpers of the wave tests: formats, buffers, a callback that collects returned buffers, and
// guards that reset and close a device even when an assertion fails, so no device thread writes
// into a buffer the test has freed.
#pragma once

#include "platform/wave/wave.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wavetest {

using namespace wave;

inline WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits)
{
    WAVEFORMATEX f;
    f.wFormatTag = vfw::WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(bits / 8 * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// count headers with their data; dwUser holds the index. Addresses never move.
class Buffers {
public:
    Buffers(size_t count, DWORD bytes) : headers_(count), data_(count)
    {
        for (size_t i = 0; i < count; ++i) {
            data_[i] = std::make_unique<char[]>(bytes ? bytes : 1);
            std::memset(data_[i].get(), 0x5A, bytes ? bytes : 1);
            headers_[i].lpData = data_[i].get();
            headers_[i].dwBufferLength = bytes;
            headers_[i].dwUser = i;
        }
    }
    WAVEHDR* operator[](size_t i) { return &headers_[i]; }
    size_t size() const { return headers_.size(); }

private:
    std::vector<WAVEHDR> headers_;
    std::vector<std::unique_ptr<char[]>> data_;
};

// What a CALLBACK_FUNCTION device handed back, in order; filled on the device thread.
struct Returned {
    mutable std::mutex mutex;
    std::vector<WAVEHDR*> headers;
    std::vector<UINT> messages;
    std::vector<void*> handles;
    std::vector<std::thread::id> threads;

    size_t Count() const
    {
        std::lock_guard lock(mutex);
        return headers.size();
    }
    std::vector<WAVEHDR*> Headers() const
    {
        std::lock_guard lock(mutex);
        return headers;
    }
    void Add(void* handle, UINT msg, WAVEHDR* h)
    {
        std::lock_guard lock(mutex);
        headers.push_back(h);
        messages.push_back(msg);
        handles.push_back(handle);
        threads.push_back(std::this_thread::get_id());
    }
};

inline void CollectIn(HWAVEIN h, UINT msg, std::uintptr_t instance, std::uintptr_t p1, std::uintptr_t)
{
    reinterpret_cast<Returned*>(instance)->Add(h, msg, reinterpret_cast<WAVEHDR*>(p1));
}

inline void CollectOut(HWAVEOUT h, UINT msg, std::uintptr_t instance, std::uintptr_t p1, std::uintptr_t)
{
    reinterpret_cast<Returned*>(instance)->Add(h, msg, reinterpret_cast<WAVEHDR*>(p1));
}

inline std::uintptr_t Proc(WAVEINPROC p) { return reinterpret_cast<std::uintptr_t>(p); }
inline std::uintptr_t Proc(WAVEOUTPROC p) { return reinterpret_cast<std::uintptr_t>(p); }

// Resets and closes the device when the test ends, however it ends.
class InGuard {
public:
    explicit InGuard(HWAVEIN& h) : h_(h) {}
    ~InGuard()
    {
        if (h_) {
            waveInReset(h_);
            waveInClose(h_);
        }
    }

private:
    HWAVEIN& h_;
};

class OutGuard {
public:
    explicit OutGuard(HWAVEOUT& h) : h_(h) {}
    ~OutGuard()
    {
        if (h_) {
            waveOutReset(h_);
            waveOutClose(h_);
        }
    }

private:
    HWAVEOUT& h_;
};

// Channel 0 of recorded buffers as signed values around 0 (8-bit samples are centred at 128).
inline std::vector<int> Channel0(const std::vector<WAVEHDR*>& headers, const WAVEFORMATEX& f)
{
    std::vector<int> samples;
    for (const WAVEHDR* h : headers)
        for (DWORD off = 0; off + f.nBlockAlign <= h->dwBytesRecorded; off += f.nBlockAlign) {
            if (f.wBitsPerSample == 8) {
                samples.push_back(int(static_cast<std::uint8_t>(h->lpData[off])) - 128);
            } else {
                std::int16_t s;
                std::memcpy(&s, h->lpData + off, 2);
                samples.push_back(s);
            }
        }
    return samples;
}

// Frequency from the rising zero crossings of a sampled signal.
inline double FrequencyOf(const std::vector<int>& samples, DWORD rate)
{
    int first = -1, last = -1, crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (first < 0)
                first = int(i);
            else
                ++crossings;
            last = int(i);
        }
    if (crossings == 0)
        return 0;
    return crossings * double(rate) / double(last - first);
}

}  // namespace wavetest
