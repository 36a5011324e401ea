// Motion JPEG frames for recordings: each DIB frame becomes one baseline JPEG (4:2:0) through
// libjpeg-turbo, encoded straight from the bottom-up BGR rows into one buffer that is reused for
// every frame, so a recording allocates nothing per frame. Its markers and tables are the ones
// libjpeg-turbo's tjCompress2 writes for the same picture at the same quality; its chroma is
// taken from each 2x2 block's mean colour, which differs from tjCompress2's by rounding only.
#pragma once

#include "platform/capture/drivers/frame.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vfw {

constexpr int kDefaultJpegQuality = 85;

// What recordings and single frames are stored as.
struct VideoCompression {
    bool mjpeg = false;                // false: uncompressed DIB frames
    int quality = kDefaultJpegQuality;  // 1..100, used for Motion JPEG
    friend bool operator==(const VideoCompression&, const VideoCompression&) = default;
};

// Not thread-safe: one encoder per thread that encodes.
class MjpegEncoder {
public:
    explicit MjpegEncoder(int quality);
    ~MjpegEncoder();
    MjpegEncoder(const MjpegEncoder&) = delete;
    MjpegEncoder& operator=(const MjpegEncoder&) = delete;


    // Encodes one frame; the JPEG is at Data() with Size() bytes until the next call. False with
    // Error() when the library refuses (the previous output is then gone).
    bool Encode(const Frame& frame);
    // The same from any bottom-up BGR picture whose rows are `stride` bytes apart.
    bool Encode(const std::uint8_t* bgr, int width, int height, int stride);

    const std::uint8_t* Data() const { return buffer_; }
    std::size_t Size() const { return size_; }
    const std::string& Error() const { return error_; }

private:
    bool Reserve(int width, int height);

    struct Codec;
    int quality_;
    std::unique_ptr<Codec> codec_;
    std::uint8_t* buffer_ = nullptr;   // malloc'ed, large enough for any frame up to the size below
    std::size_t capacity_ = 0;
    int bufferWidth_ = 0;
    int bufferHeight_ = 0;
    std::size_t size_ = 0;
    std::string error_;
};

// Encodes frames on several threads at once, for pictures one core cannot encode at the frame
// rate, and hands the JPEGs back in the order the frames went in. A frame that already carries
// its JPEG (a Motion JPEG camera's) passes through without being encoded again.
//
// One thread (the recorder's writer) submits and takes; the worker threads only encode. The
// pipeline holds the frames it was given until their JPEG has been taken, so their buffers do
// not go back to the driver any sooner than with one encoder.
class MjpegPipeline {
public:
    struct Result {
        FrameRef frame;
        std::uint32_t index = 0;        // what the frame was submitted with
        std::vector<std::uint8_t> jpeg;  // empty when the frame carried its own JPEG, or on error
        std::string error;              // the encoder's reason when it refused the frame
        bool ok = false;
        const std::uint8_t* Data() const { return frame->jpeg.empty() ? jpeg.data() : frame->jpeg.data(); }
        std::size_t Size() const { return frame->jpeg.empty() ? jpeg.size() : frame->jpeg.size(); }
    };

    // `onDone` is called on a worker thread after each frame is encoded (to wake the taker).
    MjpegPipeline(int quality, unsigned threads, std::function<void()> onDone);
    ~MjpegPipeline();
    MjpegPipeline(const MjpegPipeline&) = delete;
    MjpegPipeline& operator=(const MjpegPipeline&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(workers_.size()); }
    // Frames submitted and not yet taken.
    std::size_t InFlight() const;
    // Whether more frames may be submitted: one more than there are threads keeps every thread
    // busy while the oldest result is written.
    bool HasRoom() const { return InFlight() < workers_.size() + 1; }
    void Submit(FrameRef frame, std::uint32_t index);
    // Whether the oldest frame submitted has its JPEG (or its error).
    bool OldestReady() const;
    // Takes the oldest frame's result, waiting for it; false when nothing is in flight. `result`
    // keeps its JPEG buffer between calls, so passing the same one back allocates nothing.
    bool TakeOldest(Result& result);

private:
    struct Job {
        Result result;
        bool claimed = false;
        bool done = false;
    };
    void Work(int quality);

    const std::function<void()> onDone_;
    mutable std::mutex mutex_;  // guards jobs_, spare_ and stopping_
    std::condition_variable work_;  // a job to encode, or stopping
    std::condition_variable done_;  // a job has been encoded
    std::deque<std::unique_ptr<Job>> jobs_;  // oldest first
    std::vector<std::unique_ptr<Job>> spare_;  // taken jobs, kept for their buffers
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace vfw
