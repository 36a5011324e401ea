// Motion JPEG frames for recordings: each DIB frame becomes one baseline JPEG (4:2:0) through
// libjpeg-turbo, encoded straight from the bottom-up BGR rows into one buffer that is reused for
// every frame, so a recording allocates nothing per frame.
#pragma once

#include "platform/capture/drivers/frame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

    int quality_;
    void* handle_ = nullptr;           // tjhandle
    std::uint8_t* buffer_ = nullptr;   // tjAlloc'ed, large enough for any frame up to the size below
    std::size_t capacity_ = 0;
    int bufferWidth_ = 0;
    int bufferHeight_ = 0;
    std::size_t size_ = 0;
    std::string error_;
};

}  // namespace vfw
