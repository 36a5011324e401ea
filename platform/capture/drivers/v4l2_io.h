// The calls the camera driver makes on a video device, behind one small interface: the machine's
// devices go through the C library, and tests put a scripted device in their place.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vfw {

// Each call answers like its system counterpart: -1 (or MAP_FAILED) with errno set on failure.
class V4l2Io {
public:
    virtual ~V4l2Io() = default;

    virtual int Open(const std::string& path) = 0;  // a descriptor, opened non-blocking
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* Mmap(int fd, std::size_t length, off_t offset) = 0;  // shared, read and write
    virtual int Munmap(void* address, std::size_t length) = 0;
    // Waits for `events` on fd; the events that occurred, 0 on timeout, -1 on error.
    virtual int Poll(int fd, short events, int timeoutMs) = 0;
};

// The machine's devices through the C library's calls. Not libv4l2: it makes raw system calls,
// which compatibility layers that stand in for the C library's ioctl and mmap (libcamera's V4L2
// layer, PipeWire's wrapper) never see. The driver lists what the device really delivers and
// converts frames itself.
std::shared_ptr<V4l2Io> SystemV4l2Io();

// An open device descriptor that is closed when the handle goes.
class V4l2Handle {
public:
    V4l2Handle() = default;
    V4l2Handle(std::shared_ptr<V4l2Io> io, int fd) : io_(std::move(io)), fd_(fd) {}
    V4l2Handle(V4l2Handle&& other) noexcept { *this = std::move(other); }
    V4l2Handle& operator=(V4l2Handle&& other) noexcept;
    V4l2Handle(const V4l2Handle&) = delete;
    V4l2Handle& operator=(const V4l2Handle&) = delete;
    ~V4l2Handle() { Reset(); }

    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // The ioctl, repeated while a signal interrupts it.
    int Ioctl(unsigned long request, void* argument) const;
    void Reset();

private:
    std::shared_ptr<V4l2Io> io_;
    int fd_ = -1;
};

// Where the camera list looks for devices and how it opens them: /dev through the C library unless a
// test says otherwise.
struct V4l2Setup {
    std::shared_ptr<V4l2Io> io;
    std::string folder;
};
V4l2Setup CurrentV4l2Setup();

namespace testhooks {
// While set, the camera list opens devices through this setup's io and looks in its folder.
void SetV4l2Setup(std::optional<V4l2Setup> setup);
}  // namespace testhooks

}  // namespace vfw
