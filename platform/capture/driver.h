// A capture driver as the capture window sees it. The built-in test pattern and the machine's
// cameras sit behind this one interface, so the window never knows which kind it drives.
#pragma once

#include "platform/capture/frame.h"

#include <chrono>
#include <cstddef>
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

    // The interval the driver runs at when nobody asks for a particular one.
    virtual std::chrono::microseconds DefaultInterval() const = 0;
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
