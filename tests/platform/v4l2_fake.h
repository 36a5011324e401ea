// A scripted V4L2 device for the camera driver's tests: it answers the ioctls the driver makes
// from a description of formats, controls and inputs, rounds requested sizes to its own like a
// real driver, and streams a list of prepared frames through memory-mapped buffers. It counts
// what the driver maps and hands back, and can vanish or stall at the end of its script.
#pragma once

#include "platform/capture/drivers/v4l2_io.h"

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace v4l2test {

struct FakeFormat {
    std::uint32_t fourcc = V4L2_PIX_FMT_YUYV;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;  // discrete sizes
    bool stepwise = false;  // then any size from min to max in steps
    std::uint32_t minWidth = 0, maxWidth = 0, stepWidth = 1;
    std::uint32_t minHeight = 0, maxHeight = 0, stepHeight = 1;
    std::vector<v4l2_fract> intervals;  // offered for every discrete size; S_PARM takes the nearest
    // Padding the device adds: bytes at the end of every row, and room at the end of the buffer.
    std::uint32_t rowPadding = 0;
    std::uint32_t sizeImagePadding = 0;
    std::uint32_t planes = 1;   // a multi-planar format keeps each plane in a buffer of its own
    std::uint32_t becomes = 0;  // S_FMT and TRY_FMT answer this format instead (it cannot take this one)
    bool intervalRange = false;  // intervals given as one continuous range: intervals[0] to intervals[1]
};

struct FakeControl {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t type = V4L2_CTRL_TYPE_INTEGER;
    int minimum = 0, maximum = 0, step = 1, defaultValue = 0;
    std::uint32_t flags = 0;
    int value = 0;
    std::map<int, std::string> menu;  // index -> item name (an integer menu: its number), holes allowed
    // While this control is not at manualValue (an automatic mode is on), the control `governs`
    // is inactive and refuses new values, as UVC cameras do.
    std::uint32_t governs = 0;
    int manualValue = 0;
};

struct FakeStandard {
    v4l2_std_id id = 0;
    std::string name;
    std::uint32_t width = 0, height = 0;  // the picture it brings
};

struct FakeFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t flags = 0;       // e.g. V4L2_BUF_FLAG_ERROR
    std::uint32_t skippedBefore = 0;  // frames the device lost before this one
    // Time since the previous frame by the device's clock; 0: one interval of its rate.
    std::uint32_t sinceLastUs = 0;
    int ioErrorsBefore = 0;  // DQBUF answers EIO this many times first (a signal lost for a while)
};

struct FakeNode {
    std::string card = "Fake Camera";
    std::uint32_t version = (6u << 16) | (1u << 8) | 2u;
    std::uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<FakeFormat> formats;
    std::vector<FakeControl> controls;
    std::vector<std::string> inputs{"Camera 1"};
    std::vector<FakeStandard> standards;  // a capture card's analog standards
    int openError = 0;          // open fails with this errno
    bool busy = false;          // S_FMT and REQBUFS answer EBUSY
    bool timePerFrame = true;   // S_PARM is supported
    bool statesRate = true;     // G_PARM tells the interval, even when it cannot be set
    v4l2_fract interval{1, 30};  // the rate it runs at until told otherwise
    v4l2_fract maxRate{1, 30};  // the shortest interval it can do
    bool timestamps = true;     // buffers carry the device's monotonic capture time
    bool tryFormat = true;      // TRY_FMT is supported
    // Frames come at the device's rate by the clock, not as soon as a buffer is free, and the
    // script starts over at its end: a camera that runs for as long as it is used.
    bool realTime = false;
    // QUERYCAP's capabilities field when it differs from device_caps (a plugin rewrote it).
    std::uint32_t capabilities = 0;
    std::uint32_t firstSequence = 0;
    unsigned long failingRequest = 0;  // this ioctl answers EIO (REQBUFS: only when asking for buffers)
    bool mmapFails = false;
    std::vector<FakeFrame> frames;
    enum class AfterScript { Stall, Vanish } after = AfterScript::Stall;
};

// What a node went through, for the tests to check.
struct FakeState {
    v4l2_pix_format format{};
    std::uint32_t planes = 1;
    v4l2_fract interval{1, 30};
    int input = 0;
    v4l2_std_id standard = 0;
    int opens = 0;
    int closes = 0;
    int buffersRequested = 0;
    int mapped = 0;        // mappings alive right now
    int mmaps = 0;
    int munmaps = 0;
    int streamOns = 0;
    int streamOffs = 0;
    int freed = 0;         // REQBUFS with a count of 0
    bool streaming = false;
    std::map<std::uint32_t, int> controlValues;
};

class FakeV4l2 final : public vfw::V4l2Io {
public:
    void AddNode(const std::string& path, FakeNode node);
    FakeState State(const std::string& path);
    // Makes the device go away now, as if unplugged.
    void Vanish(const std::string& path);

    int Open(const std::string& path) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    void* Mmap(int fd, std::size_t length, off_t offset) override;
    int Munmap(void* address, std::size_t length) override;
    int Poll(int fd, short events, int timeoutMs) override;

private:
    struct Node {
        FakeNode described;
        FakeState state;
        std::vector<std::vector<std::uint8_t>> buffers;
        std::vector<bool> bufferMapped;
        std::deque<std::uint32_t> queued;
        std::size_t nextFrame = 0;
        std::uint32_t deviceSequence = 0;
        bool vanished = false;
        std::int64_t clockUs = 0;  // the device's capture time of the last frame
        std::chrono::steady_clock::time_point started;  // of the stream, for a real-time device
        std::uint64_t dequeued = 0;                     // frames of this stream so far
        int ioErrorsGiven = 0;
    };

    Node* NodeFor(int fd);  // requires mutex_
    int IoctlLocked(Node& node, unsigned long request, void* argument);
    bool FrameReady(const Node& node) const;
    std::chrono::steady_clock::time_point NextDue(const Node& node) const;
    bool ScriptOver(const Node& node) const;
    bool Governed(Node& node, std::uint32_t id) const;
    bool Unplugged(const Node& node) const;
    void SetFormat(Node& node, v4l2_pix_format& pix);

    std::mutex mutex_;  // guards nodes_, fds_ and nextFd_
    std::condition_variable changed_;
    std::map<std::string, Node> nodes_;
    std::map<int, std::string> fds_;
    int nextFd_ = 1 << 20;  // far above any real descriptor
};

}  // namespace v4l2test
