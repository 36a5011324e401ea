#include "platform/capture/avi/capture_file.h"

#include "platform/posix/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vfw {

namespace {

using posix::UniqueFd;

// Opens the file for writing; `created` tells whether this call made it.
int OpenForAllocation(const std::string& path, bool& created)
{
    created = false;
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created = true;
            return fd;
        }
        if (errno != EEXIST)  // EEXIST: someone made it in between; open that one
            return -1;
    }
}

// For file systems without fallocate: claim the blocks by writing zeros.
int WriteZeros(int fd, std::uint64_t bytes)
{
    constexpr std::size_t kChunk = 1 << 20;
    const auto zeros = std::make_unique<char[]>(kChunk);
    std::uint64_t done = 0;
    while (done < bytes) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, bytes - done));
        const ssize_t written = ::pwrite(fd, zeros.get(), n, static_cast<off_t>(done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::uint64_t>(written);
    }
    return 0;
}

int Reserve(int fd, std::uint64_t bytes)
{
    if (bytes == 0)
        return 0;
    int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    if (rc == EOPNOTSUPP || rc == ENOSYS)
        rc = WriteZeros(fd, bytes);
    return rc;
}

}  // namespace

int AllocateCaptureFile(const std::string& path, std::uint64_t bytes)
{
    if (path.empty())
        return ENOENT;
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return EFBIG;
    bool created = false;
    UniqueFd fd(OpenForAllocation(path, created));
    if (fd.Get() < 0)
        return errno;

    struct stat before {};
    if (::fstat(fd.Get(), &before) != 0)
        return errno;
    int rc = S_ISREG(before.st_mode) ? Reserve(fd.Get(), bytes) : EINVAL;
    // Reserving only ever grows a file; a larger old file is cut to the asked length.
    if (rc == 0 && ::ftruncate(fd.Get(), static_cast<off_t>(bytes)) != 0)
        rc = errno;
    if (rc == 0)
        rc = fd.Close();
    if (rc == 0)
        return 0;

    // Give the space back: a half-reserved file would only keep the disk full.
    if (created)
        ::unlink(path.c_str());
    else if (fd.Get() >= 0 && S_ISREG(before.st_mode))
        (void)::ftruncate(fd.Get(), before.st_size);
    return rc;
}

}  // namespace vfw
