// A camera that exists only for programs that call the C library: loaded with LD_PRELOAD, it
// answers open, ioctl, mmap, munmap, poll and close for the node named in
// VIDCAP_TEST_INTERPOSED_NODE from the scripted fake device, and passes every other call on. This
// is how compatibility layers such as libcamera's V4L2 layer or PipeWire's wrapper present their
// cameras; a program that makes raw system calls never sees it.
#include "tests/platform/v4l2_fake.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Finds the next definition of a C library function after this library in search order, so each
// wrapper can hand a call on to the real one. It is looked up again on every call and never
// cached.
template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// State shared by every wrapper: the scripted fake camera and the pairing of descriptors from the
// real open with the fake's own descriptors.
struct Interposed {
    std::mutex mutex;  // guards fds
    std::map<int, int> fds;  // real descriptor -> the fake's
    v4l2test::FakeV4l2 fake;
    std::string node;

    Interposed()
    {
        // Without the variable, node stays empty, no camera is added and OpenNode hands back every
        // real descriptor, so nothing is ever diverted.
        if (const char* path = std::getenv("VIDCAP_TEST_INTERPOSED_NODE"))
            node = path;
        v4l2test::FakeNode camera;
        camera.card = "Interposed Cam";
        v4l2test::FakeFormat yuyv;
        yuyv.fourcc = V4L2_PIX_FMT_YUYV;
        yuyv.sizes = {{8, 4}};
        yuyv.intervals = {{1, 30}};
        camera.formats = {yuyv};
        // Forty 8x4 YUYV frames whose Y is 40 + 4i: frame 0 has 40 and frame 39 has 196, which
        // stays within a byte.
        for (int i = 0; i < 40; ++i) {
            // Every row the same: Y rises by 4 a frame, grey.
            std::vector<std::uint8_t> bytes;
            // Sixteen groups of Y, U, Y, V bytes, two pixels each, cover 8x4 pixels: 64 bytes, the
            // YUYV size of one frame.
            for (int pair = 0; pair < 4 * 4; ++pair)
                bytes.insert(bytes.end(), {static_cast<std::uint8_t>(40 + 4 * i), 128, static_cast<std::uint8_t>(40 + 4 * i), 128});
            camera.frames.push_back({bytes});
        }
        if (!node.empty())
            fake.AddNode(node, camera);
    }

    // Returns -1 for a descriptor not paired with the fake, which sends the caller on to the real
    // function.
    int FakeFd(int fd)
    {
        std::lock_guard lock(mutex);
        const auto found = fds.find(fd);
        return found == fds.end() ? -1 : found->second;
    }
};

Interposed& State()
{
    static Interposed* state = new Interposed;  // never destroyed: calls may come during exit
    return *state;
}

// The program keeps the real descriptor, so the real open of the path must succeed first. A fake
// descriptor is paired with it only when the path equals the node string exactly.
int OpenNode(const char* path, int realFd)
{
    Interposed& state = State();
    if (realFd < 0 || state.node.empty() || path == nullptr || state.node != path)
        return realFd;
    const int fakeFd = state.fake.Open(path);
    if (fakeFd < 0) {
        // Saves the fake's errno before the real close can overwrite it, so the caller sees why
        // the fake refused.
        const int error = errno;
        Next<int (*)(int)>("close")(realFd);
        errno = error;
        return -1;
    }
    std::lock_guard lock(state.mutex);
    state.fds[realFd] = fakeFd;
    return realFd;
}

mode_t ModeArgument(int flags, va_list arguments)
{
    // The mode argument is passed only with O_CREAT or O_TMPFILE; otherwise no such variadic
    // argument exists to read. It is read as int because variadic arguments are promoted.
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenNode(path, Next<int (*)(const char*, int, ...)>("open")(path, flags, mode));
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenNode(path, Next<int (*)(const char*, int, ...)>("open64")(path, flags, mode));
}

// Drops the pairing under the lock before closing the fake, then always closes the real descriptor
// too.
__attribute__((visibility("default"))) int close(int fd)
{
    Interposed& state = State();
    int fakeFd = -1;
    {
        std::lock_guard lock(state.mutex);
        const auto found = state.fds.find(fd);
        if (found != state.fds.end()) {
            fakeFd = found->second;
            state.fds.erase(found);
        }
    }
    if (fakeFd >= 0)
        state.fake.Close(fakeFd);
    return Next<int (*)(int)>("close")(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    // Every request is passed on with a single pointer argument.
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int fakeFd = State().FakeFd(fd);
    if (fakeFd >= 0)
        return State().fake.Ioctl(fakeFd, request, argument);
    return Next<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, argument);
}

__attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection, int flags, int fd,
                                                  off_t offset)
{
    // A negative descriptor, as for anonymous mappings, skips the lookup. The fake is given only
    // length and offset.
    const int fakeFd = fd >= 0 ? State().FakeFd(fd) : -1;
    if (fakeFd >= 0)
        return State().fake.Mmap(fakeFd, length, offset);
    return Next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap")(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* address, size_t length, int protection, int flags, int fd,
                                                    off_t offset)
{
    // Goes through the mmap wrapper above, so a paired descriptor reaches the fake here too.
    return mmap(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) int munmap(void* address, size_t length)
{
    // Each unmapping is offered to the fake first and reaches the real munmap only when the fake
    // returns nonzero.
    if (State().fake.Munmap(address, length) == 0)
        return 0;
    return Next<int (*)(void*, size_t)>("munmap")(address, length);
}

__attribute__((visibility("default"))) int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    // Only a single-descriptor poll can reach the fake; with several descriptors, even a paired
    // one goes to the real poll.
    if (count == 1) {
        const int fakeFd = State().FakeFd(fds[0].fd);
        if (fakeFd >= 0) {
            const int events = State().fake.Poll(fakeFd, fds[0].events, timeout);
            fds[0].revents = static_cast<short>(events > 0 ? events : 0);
            // One ready descriptor when the fake reports events, otherwise its 0 or negative
            // result; a fake result of POLLIN sets revents to POLLIN and returns 1.
            return events > 0 ? 1 : events;
        }
    }
    return Next<int (*)(struct pollfd*, nfds_t, int)>("poll")(fds, count, timeout);
}

}  // extern "C"
