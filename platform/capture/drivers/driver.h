// A capture driver as the capture window sees it. The built-in test pattern and the machine's
// cameras sit behind this one interface, so the window never knows which kind it drives.
#pragma once

#include "platform/capture/drivers/frame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vfw {

struct DriverCapabilities {
    bool overlay = false;
    bool dlgVideoSource = false;
    bool dlgVideoFormat = false;
    bool dlgVideoDisplay = false;
    bool dlgVideoCompression = false;
};

struct FrameSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// A setting the driver offers in its video source dialog: a picture choice, an input, brightness,
// exposure... Menu controls take the index of one of menuItems as their value.
struct DriverControl {
    enum class Kind { Integer, Boolean, Menu };
    std::uint32_t id = 0;  // the driver's own identifier, passed back to SetControl
    std::string name;      // as the user reads it
    Kind kind = Kind::Integer;
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    int defaultValue = 0;
    int value = 0;
    std::vector<std::string> menuItems;
    // False while another setting decides it (a camera's manual exposure while its automatic
    // exposure is on): shown, but not editable.
    bool active = true;
    // A control that can be set but not read: value means nothing.
    bool writeOnly = false;
};

// One way the driver can deliver pictures, as its video format dialog offers them.
struct DriverMode {
    std::string pixelFormat;  // what the device delivers, e.g. "RGB24", "YUYV", "MJPG"
    FrameSize size;
    std::vector<std::chrono::microseconds> intervals;  // frame intervals offered; empty: any
    friend bool operator==(const DriverMode&, const DriverMode&) = default;
};

// Calls come from the GUI thread; only the sink runs on the driver's own thread.
class CaptureDriver {
public:
    virtual ~CaptureDriver() = default;

    // Claims the device; false when it refuses. Close stops streaming first.
    virtual bool Open() = 0;
    virtual void Close() = 0;

    virtual DriverCapabilities Capabilities() const = 0;
    virtual FrameFormat Format() const = 0;
    virtual std::vector<FrameSize> SupportedSizes() const = 0;
    // Changes the picture size; false for a size the driver does not offer or while streaming.
    virtual bool SetSize(FrameSize size) = 0;

    // Source settings, applied at once, also while streaming. A driver with none has no source
    // dialog.
    virtual std::vector<DriverControl> Controls() const { return {}; }
    virtual bool SetControl(std::uint32_t /*id*/, int /*value*/) { return false; }

    // Pixel formats and sizes. Whatever the device delivers, frames reach the window as the
    // 24-bit DIB of FrameFormat; the pixel format only says what travels from the device.
    virtual std::vector<DriverMode> Modes() const
    {
        std::vector<DriverMode> modes;
        for (const FrameSize& size : SupportedSizes())
            modes.push_back({"RGB24", size, {}});
        return modes;
    }
    virtual std::string PixelFormat() const { return "RGB24"; }
    // Changes pixel format and size; false for a mode the driver does not offer or while streaming.
    virtual bool SetMode(const std::string& pixelFormat, FrameSize size)
    {
        return pixelFormat == "RGB24" && SetSize(size);
    }

    // The interval the driver runs at when nobody asks for a particular one.
    virtual std::chrono::microseconds DefaultInterval() const = 0;
    // The interval frames really come at when the driver is started at `asked`: a device may
    // round it to one of its own, or have a rate of its own. Asked while not streaming; it may
    // set the device up for that rate.
    virtual std::chrono::microseconds GrantedInterval(std::chrono::microseconds asked) { return asked; }
    // Starts delivering frames to sink on the driver's thread, one per interval. The sink must
    // outlive the streaming.
    virtual bool Start(std::chrono::microseconds interval, FrameSink& sink) = 0;
    // Synchronous: once it returns, the sink is not called again.
    virtual void Stop() = 0;
    virtual bool Streaming() const = 0;

    // Frame buffers the driver holds right now, in use or ready for reuse.
    virtual std::size_t FramesAllocated() const = 0;
};

}  // namespace vfw
