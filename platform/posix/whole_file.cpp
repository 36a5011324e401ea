#include "platform/posix/whole_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace posix {

namespace {

// Leaves room for the dot and the random suffix within the usual 255-byte name limit.
constexpr std::size_t kMaxTempBase = 200;

// Reads the file's umask without changing it (umask() would, for every thread at once).
mode_t CurrentUmask()
{
    std::FILE* f = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (!f)
        return mask;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "Umask:", 6) == 0) {
            mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
            break;
        }
    }
    std::fclose(f);
    return mask;
}


// A hidden name beside the target that nobody uses yet: ".<target>.XXXXXX".
std::string HiddenName(const std::string& base, std::uint32_t number)
{
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%06x", number & 0xFFFFFFu);
    return "." + base.substr(0, kMaxTempBase) + suffix;
}

std::uint32_t RandomNumber()
{
    static std::atomic<std::uint32_t> counter{0};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint32_t>(now.tv_nsec) ^ (static_cast<std::uint32_t>(::getpid()) << 12) ^
           (counter.fetch_add(1) * 2654435761u);
}

}  // namespace

bool WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

void SplitPath(const std::string& path, std::string& folder, std::string& base)
{
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t ReplacementMode(const std::string& dst)
{
    struct stat st {};
    if (::stat(dst.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 0777;
    return 0644 & ~CurrentUmask();
}

PendingFile::PendingFile(std::string folder, std::string base, Way way)
    : folder_(std::move(folder)), base_(std::move(base)), way_(way)
{
}

PendingFile::~PendingFile()
{
    fd_.Reset();
    if (!named_.empty() && !published_)
        ::unlinkat(dir_.Get(), named_.c_str(), 0);
}

bool PendingFile::Create()
{
    dir_ = UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder the user may write into but not list still takes the copy.
    if (!dir_ && errno == EACCES)
        dir_ = UniqueFd(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_)
        return false;
    // An unnamed file can only be given a name through /proc (or with a privilege most
    // users lack), so without /proc the named way is the safe one.
    if (way_ == Way::Unnamed && ::access("/proc/self/fd", X_OK) == 0) {
        fd_ = UniqueFd(::openat(dir_.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd_)
            return true;
        // EISDIR: a kernel that does not know O_TMPFILE; EOPNOTSUPP: a file system without it.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = HiddenName(base_, RandomNumber());
        fd_ = UniqueFd(::openat(dir_.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd_) {
            named_ = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

std::string PendingFile::Where() const
{
    return folder_ + "/" + (named_.empty() ? "(unnamed file)" : named_);
}

bool PendingFile::Publish()
{
    if (named_.empty()) {
        // A target that does not exist yet gets the copy in one step, with no name in between.
        if (LinkUnnamed(base_)) {
            published_ = true;
            (void)::fsync(dir_.Get());
            return true;
        }
        if (errno != EEXIST)
            return false;
        for (int attempt = 0; attempt < 100 && named_.empty(); ++attempt) {
            const std::string name = HiddenName(base_, RandomNumber());
            if (LinkUnnamed(name))
                named_ = name;
            else if (errno != EEXIST)
                return false;
        }
        if (named_.empty()) {
            errno = EEXIST;
            return false;
        }
    }
    if (::renameat(dir_.Get(), named_.c_str(), dir_.Get(), base_.c_str()) != 0)
        return false;
    published_ = true;
    // Make the new name durable too; the data already is.
    (void)::fsync(dir_.Get());
    return true;
}

bool PendingFile::LinkUnnamed(const std::string& name)
{
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_.Get());
    if (::linkat(AT_FDCWD, proc, dir_.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    return ::linkat(fd_.Get(), "", dir_.Get(), name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace posix
