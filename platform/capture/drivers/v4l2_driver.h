// The machine's cameras: V4L2 capture devices, streamed through memory-mapped buffers on the
// driver's own thread and converted by libv4lconvert into the 24-bit DIB every driver delivers.
#pragma once

#include "platform/capture/drivers/driver.h"
#include "platform/capture/drivers/driver_list.h"
#include "platform/capture/drivers/v4l2_io.h"

#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct v4lconvert_data;

namespace vfw {
// A frame interval as the device states it, numerator over denominator seconds.
struct v4l2_fract_value {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
};
}  // namespace vfw

namespace vfw {

class JpegPixels;

// The capture-capable device nodes (videoN) of folder, by number, as driver entries: name = the
// card name, version = the kernel driver's version as major.minor.patch. Nodes that only carry
// metadata, cannot be opened or do not capture are left out.
std::vector<DriverEntry> V4l2CameraDrivers(const std::shared_ptr<V4l2Io>& io, const std::string& folder);

// Motion JPEG pictures of all cameras decoded so far in this process: a recording that stores
// the camera's JPEGs and shows nothing decodes none.
std::uint64_t MotionJpegPicturesDecoded();

class V4l2Driver final : public CaptureDriver {
public:
    struct Options {
        // No frame for this long while streaming counts as a stalled device.
        std::chrono::milliseconds stallTimeout{2000};
        unsigned bufferCount = 4;
    };
    // The identifier of the control that chooses the device's input, when it has several.
    static constexpr std::uint32_t kInputControlId = 0x7fff0001;
    // The identifier of the control that chooses a capture card's analog standard.
    static constexpr std::uint32_t kStandardControlId = 0x7fff0002;

    V4l2Driver(std::shared_ptr<V4l2Io> io, std::string path, Options options);
    V4l2Driver(std::shared_ptr<V4l2Io> io, std::string path) : V4l2Driver(std::move(io), std::move(path), Options()) {}
    ~V4l2Driver() override;

    bool Open() override;
    void Close() override;

    DriverCapabilities Capabilities() const override;
    FrameFormat Format() const override { return {width_, height_}; }
    std::vector<FrameSize> SupportedSizes() const override;
    bool SetSize(FrameSize size) override;

    std::vector<DriverControl> Controls() const override;
    bool SetControl(std::uint32_t id, int value) override;

    std::vector<DriverMode> Modes() const override { return modes_; }
    std::string PixelFormat() const override;
    bool SetMode(const std::string& pixelFormat, FrameSize size) override;

    std::chrono::microseconds DefaultInterval() const override;
    std::chrono::microseconds GrantedInterval(std::chrono::microseconds asked) override;
    bool Start(std::chrono::microseconds interval, FrameSink& sink) override;
    void Stop() override;
    bool Streaming() const override { return streaming_.load(); }
    std::size_t FramesAllocated() const override { return pool_->Allocated(); }

    // The interval the device agreed to at the last Start (it may round the one asked for).
    std::chrono::microseconds NegotiatedInterval() const { return negotiatedInterval_; }
    // Compressed pictures decoded so far: only those whose pixels someone looked at.
    std::uint64_t PicturesDecoded() const;

private:
    struct Buffer {
        void* address = nullptr;
        std::size_t length = 0;
    };
    struct ModeInfo {
        std::uint32_t fourcc = 0;
        bool discrete = true;  // false: any size between the limits, in steps
        std::uint32_t minWidth = 0, maxWidth = 0, stepWidth = 1;
        std::uint32_t minHeight = 0, maxHeight = 0, stepHeight = 1;
    };

    void EnumerateModes(std::size_t& offered);
    std::vector<std::pair<std::uint64_t, std::string>> Standards() const;
    void ReadFormatBack();
    // Whether the driver can use a format the device describes (a pixel format it knows, one
    // plane, a sane size).
    bool Acceptable(const v4l2_format& format) const;
    // Takes an acceptable format as the driver's picture from now on; false, taking nothing, for
    // one it cannot use.
    bool Take(const v4l2_format& format);
    bool ApplyFormat(std::uint32_t fourcc, FrameSize size);
    v4l2_buffer BufferRecord(std::uint32_t index, v4l2_plane& plane) const;
    void SetInterval(std::chrono::microseconds interval);
    void NoteOwnRate();
    bool Fits(const ModeInfo& info, FrameSize size) const;
    bool MapBuffers(FrameSink& sink);
    void ReleaseBuffers();
    void JoinFinished();
    void Run(FrameSink* sink);
    enum class Delivery { Delivered, Dropped };
    Delivery DeliverFrame(FrameSink& sink, const std::uint8_t* data, std::size_t bytes, std::uint32_t deviceSequence,
                          std::int64_t timeUs);
    bool ConvertInto(Frame& frame, const std::uint8_t* data, std::size_t bytes);
    std::size_t LeastPayload() const;

    const std::shared_ptr<V4l2Io> io_;
    const std::string path_;
    const Options options_;
    std::shared_ptr<FramePool> pool_ = FramePool::Create();

    V4l2Handle device_;
    std::uint32_t bufType_ = 0;  // single- or multi-plane capture
    std::vector<DriverMode> modes_;
    std::vector<ModeInfo> modeInfo_;  // one per format the device offers
    std::uint32_t fourcc_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::uint32_t bytesPerLine_ = 0;
    std::uint32_t sizeImage_ = 0;
    std::chrono::microseconds negotiatedInterval_{0};
    v4l2_fract_value negotiatedFraction_{};

    // Owned by the streaming thread while it runs, by the caller's thread otherwise.
    std::vector<Buffer> buffers_;
    std::unique_ptr<v4lconvert_data, void (*)(v4lconvert_data*)> converter_{nullptr, nullptr};
    std::unique_ptr<std::uint8_t[]> converted_;  // one top-down BGR picture
    std::shared_ptr<JpegPixels> jpegPixels_;  // decodes Motion JPEG frames when looked at
    bool haveFirst_ = false;
    std::uint32_t firstSequence_ = 0;
    std::uint32_t nextSequence_ = 0;

    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> streaming_{false};  // cleared by the thread when a fault ends the stream
};

}  // namespace vfw
