#include "platform/capture/avi/capture_file.h"

#include "platform/posix/error_text.h"
#include "platform/posix/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vfw {

namespace {

using posix::UniqueFd;

CaptureFileOpen Refused(const std::string& path, int error, const std::string& why)
{
    CaptureFileOpen result;
    result.error = error;
    result.reason = "capture file " + path + " " + why + "; refused";
    return result;
}

CaptureFileOpen Failed(const std::string& path, int error)
{
    CaptureFileOpen result;
    result.error = error;
    result.reason = "cannot open capture file " + path + ": " + posix::ErrorText(error);
    return result;
}

// A name that is not a regular file is refused before it is opened: opening a device or a FIFO
// can have effects of its own.
CaptureFileOpen RefusedKind(const std::string& path, mode_t mode)
{
    if (S_ISLNK(mode))
        return Refused(path, ELOOP, "is a symbolic link");
    if (S_ISDIR(mode))
        return Refused(path, EISDIR, "is a folder");
    return Refused(path, EINVAL, "is not a regular file");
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

CaptureFileOpen OpenCaptureFile(const std::string& path, int access, bool create)
{
    if (path.empty())
        return Failed(path, ENOENT);
    const int flags = access | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    for (;;) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0) {
            if (!S_ISREG(link.st_mode))
                return RefusedKind(path, link.st_mode);
        } else if (errno != ENOENT) {
            return Failed(path, errno);
        }

        CaptureFileOpen result;
        result.fd = ::open(path.c_str(), flags);
        if (result.fd < 0 && errno == ENOENT && create) {
            // Exclusive: a name planted between the two opens is looked at again, not written.
            result.fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
            if (result.fd < 0 && errno == EEXIST)
                continue;
            result.created = result.fd >= 0;
        }
        if (result.fd < 0) {
            // ELOOP: a link put there after the look above.
            return errno == ELOOP ? Refused(path, ELOOP, "is a symbolic link") : Failed(path, errno);
        }

        struct stat st {};
        if (::fstat(result.fd, &st) != 0) {
            const int error = errno;
            ::close(result.fd);
            return Failed(path, error);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(result.fd);
            return RefusedKind(path, st.st_mode);
        }
        // Compared, not left to the permission bits: root may write anywhere, and a file another
        // user made writable for everybody would let that user read the recording.
        if (st.st_uid != ::geteuid()) {
            ::close(result.fd);
            return Refused(path, EPERM, "belongs to another user (uid " + std::to_string(st.st_uid) + ")");
        }
        return result;
    }
}

int AllocateCaptureFile(const std::string& path, std::uint64_t bytes, std::string* reason)
{
    std::string ignored;
    std::string& why = reason != nullptr ? *reason : ignored;
    why.clear();
    if (path.empty()) {
        why = "no capture file has been named";
        return ENOENT;
    }
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        why = "capture file size of " + std::to_string(bytes) + " bytes is too large";
        return EFBIG;
    }
    const CaptureFileOpen opened = OpenCaptureFile(path, O_RDWR, true);
    if (opened.fd < 0) {
        why = opened.reason;
        return opened.error;
    }
    UniqueFd fd(opened.fd);

    struct stat before {};
    int rc = ::fstat(fd.Get(), &before) == 0 ? Reserve(fd.Get(), bytes) : errno;
    // Reserving only ever grows a file; a larger old file is cut to the asked length.
    if (rc == 0 && ::ftruncate(fd.Get(), static_cast<off_t>(bytes)) != 0)
        rc = errno;
    if (rc == 0)
        rc = fd.Close();
    if (rc == 0)
        return 0;

    why = "cannot reserve " + std::to_string(bytes) + " bytes for capture file " + path + ": " + posix::ErrorText(rc);
    // Give the space back: a half-reserved file would only keep the disk full.
    if (opened.created)
        ::unlink(path.c_str());
    else if (fd.Get() >= 0)
        (void)::ftruncate(fd.Get(), before.st_size);
    return rc;
}

}  // namespace vfw
