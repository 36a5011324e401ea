// The built-in tone device: an input that records a 1 kHz sine at about half scale and an output
// that consumes sound, both in real time and needing no hardware.
//
// Both keep time by an absolute clock: frame n of a run is due at start + n / rate, so rounding
// never adds up to drift however short the transfers are.
#include "platform/wave/wave_backend.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <thread>

namespace wave::backend {

namespace {

static_assert(std::endian::native == std::endian::little, "16-bit PCM is little-endian");

using Clock = std::chrono::steady_clock;

// How fast the tone device's clock runs against the real one (1: exactly), as a sound card's
// crystal may be a little off.
std::atomic<double> clockSpeed{1.0};

// A real-time clock for one run of frames. When the caller falls behind by more than a device
// buffer would hold (nobody read or wrote for a while), the run starts over from now, as a sound
// card overruns or underruns instead of catching up in a burst.
class FrameClock {
public:
    explicit FrameClock(DWORD rate) : rate_(rate * clockSpeed.load()) {}

    void Restart()
    {
        start_ = Clock::now();
        frames_ = 0;
    }

    // Waits until frames more frames are due.
    void WaitFor(long frames)
    {
        if (Clock::now() - TimeOf(frames_) > kSlack)
            Restart();
        frames_ += frames;
        std::this_thread::sleep_until(TimeOf(frames_));
    }

private:
    static constexpr auto kSlack = std::chrono::milliseconds(250);

    Clock::time_point TimeOf(std::int64_t frame) const
    {
        return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(frame) / rate_));
    }

    double rate_;  // frames per second of real time
    Clock::time_point start_ = Clock::now();
    std::int64_t frames_ = 0;
};

class ToneStream : public PcmStream {
public:
    ToneStream(Direction direction, const WAVEFORMATEX& format)
        : input_(direction == Direction::Input),
          rate_(format.nSamplesPerSec),
          channels_(format.nChannels),
          bits_(format.wBitsPerSample),
          clock_(format.nSamplesPerSec)
    {
    }

    long ChunkFrames() const override { return std::max<long>(1, long(rate_ / 100)); }  // 10 ms

    void Start() override { clock_.Restart(); }

    long Transfer(char* data, long frames) override
    {
        clock_.WaitFor(frames);
        if (input_)
            Generate(data, frames);
        return frames;
    }

    void Stop() override {}

private:
    void Generate(char* data, long frames)
    {
        const double step = 2.0 * std::numbers::pi * kToneHz / rate_;
        for (long i = 0; i < frames; ++i) {
            // The phase is taken from the frame number modulo one second, which holds a whole
            // number of periods at every rate, so it never loses precision on a long run.
            const double value = std::sin(step * double(phase_));
            phase_ = (phase_ + 1) % rate_;
            for (int c = 0; c < channels_; ++c) {
                if (bits_ == 8) {
                    *data++ = static_cast<char>(static_cast<std::uint8_t>(128 + std::lround(64.0 * value)));
                } else {
                    const std::int16_t sample = static_cast<std::int16_t>(std::lround(16384.0 * value));
                    std::memcpy(data, &sample, 2);
                    data += 2;
                }
            }
        }
    }

    const bool input_;
    const DWORD rate_;
    const int channels_;
    const int bits_;
    FrameClock clock_;
    DWORD phase_ = 0;
};

}  // namespace

void SetToneClockSpeed(double speed)
{
    clockSpeed = speed > 0 ? speed : 1.0;
}

std::unique_ptr<PcmStream> OpenToneStream(Direction direction, const WAVEFORMATEX& format)
{
    return std::make_unique<ToneStream>(direction, format);
}

}  // namespace wave::backend
