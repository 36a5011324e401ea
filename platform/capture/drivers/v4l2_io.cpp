/*
 * Puts the video-device calls behind V4l2Io by passing each one straight to the C library, with
 * one instance shared by the whole process. V4l2Handle owns a descriptor and closes it through the
 * same io that opened it, and its Ioctl repeats a call that a signal interrupted. CurrentV4l2Setup
 * returns the test override when one is set and otherwise the system io with /dev, and a mutex
 * guards the override because a test may swap it while another thread reads it.
 */
#include "platform/capture/drivers/v4l2_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vfw {

namespace {

class SystemIo final : public V4l2Io {
public:
    int Open(const std::string& path) override
    {
        // Opened non-blocking, so calls on the device return at once instead of waiting, and the
        // caller waits through Poll.
        return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    int Close(int fd) override { return ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }
    void* Mmap(int fd, std::size_t length, off_t offset) override
    {
        return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    }
    int Munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
    int Poll(int fd, short events, int timeoutMs) override
    {
        pollfd entry{fd, events, 0};
        const int result = ::poll(&entry, 1, timeoutMs);
        // Returns the occurred events rather than poll's count, which is at most 1 for a single
        // entry; 0 and -1 pass through unchanged.
        return result <= 0 ? result : entry.revents;
    }
};

std::mutex setupMutex;
std::optional<V4l2Setup> setupOverride;  // guarded by setupMutex

}  // namespace

std::shared_ptr<V4l2Io> SystemV4l2Io()
{
    // Built once on first use, with thread-safe initialisation, and every caller shares the same
    // instance.
    static const std::shared_ptr<V4l2Io> io = std::make_shared<SystemIo>();
    return io;
}

V4l2Handle& V4l2Handle::operator=(V4l2Handle&& other) noexcept
{
    if (this != &other) {
        // Closes this handle's own descriptor before taking the other's. The other is left at -1
        // so its destructor closes nothing.
        Reset();
        io_ = std::move(other.io_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int V4l2Handle::Ioctl(unsigned long request, void* argument) const
{
    int result;
    // errno is read right after the failed call, before anything else can change it.
    do
        result = io_->Ioctl(fd_, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

void V4l2Handle::Reset()
{
    if (fd_ >= 0)
        io_->Close(fd_);
    fd_ = -1;
}

V4l2Setup CurrentV4l2Setup()
{
    std::lock_guard lock(setupMutex);
    if (setupOverride)
        return *setupOverride;
    return {SystemV4l2Io(), "/dev"};
}

namespace testhooks {
void SetV4l2Setup(std::optional<V4l2Setup> setup)
{
    std::lock_guard lock(setupMutex);
    setupOverride = std::move(setup);
}
}  // namespace testhooks

}  // namespace vfw
