#include "platform/capture/record/mjpeg_encoder.h"

#include <algorithm>
#include <turbojpeg.h>

namespace vfw {

MjpegEncoder::MjpegEncoder(int quality) : quality_(std::clamp(quality, 1, 100)), handle_(tjInitCompress())
{
    if (handle_ == nullptr)
        error_ = tjGetErrorStr();
}

MjpegEncoder::~MjpegEncoder()
{
    if (buffer_ != nullptr)
        tjFree(buffer_);
    if (handle_ != nullptr)
        tjDestroy(handle_);
}

bool MjpegEncoder::Encode(const Frame& frame)
{
    return Encode(frame.Data(), frame.format.width, frame.format.height, static_cast<int>(frame.format.Stride()));
}

bool MjpegEncoder::Encode(const std::uint8_t* bgr, int width, int height, int stride)
{
    size_ = 0;
    if (handle_ == nullptr)
        return false;
    if (bgr == nullptr || width <= 0 || height <= 0 || stride < width * 3) {
        error_ = "not a picture that can be encoded";
        return false;
    }
    if (!Reserve(width, height))
        return false;
    unsigned char* out = buffer_;
    unsigned long outSize = static_cast<unsigned long>(capacity_);
    // NOREALLOC: the buffer is sized by tjBufSize for this picture, the worst case of any JPEG the
    // library makes from it, so it is never replaced behind our back.
    const int flags = TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC;
    if (tjCompress2(handle_, bgr, width, stride, height, TJPF_BGR, &out, &outSize, TJSAMP_420, quality_, flags) != 0) {
        error_ = tjGetErrorStr2(handle_);
        return false;
    }
    size_ = outSize;
    return true;
}

bool MjpegEncoder::Reserve(int width, int height)
{
    if (buffer_ != nullptr && width <= bufferWidth_ && height <= bufferHeight_)
        return true;
    const unsigned long bytes = tjBufSize(std::max(width, bufferWidth_), std::max(height, bufferHeight_), TJSAMP_420);
    if (bytes == static_cast<unsigned long>(-1)) {
        error_ = tjGetErrorStr2(handle_);
        return false;
    }
    if (buffer_ != nullptr)
        tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(bytes));
    if (buffer_ == nullptr) {
        capacity_ = 0;
        bufferWidth_ = bufferHeight_ = 0;
        error_ = "out of memory for the JPEG buffer";
        return false;
    }
    capacity_ = bytes;
    bufferWidth_ = std::max(width, bufferWidth_);
    bufferHeight_ = std::max(height, bufferHeight_);
    return true;
}

}  // namespace vfw
