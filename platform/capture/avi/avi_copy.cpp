#include "platform/capture/avi/avi_copy.h"
#include "platform/posix/error_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace vfw {

using namespace avi;

namespace {

// A header list this large is not one of ours, nor any sane file's.
constexpr std::uint32_t kMaxHeaderList = 16u << 20;
// Progress and cancellation are looked at between steps of this many bytes.
constexpr std::uint64_t kCopyStep = 8u << 20;
constexpr std::size_t kBufferSize = 4u << 20;
// Leaves room for the dot and the random suffix within the usual 255-byte name limit.
constexpr std::size_t kMaxTempBase = 200;

bool ReadAt(int fd, void* data, std::size_t size, std::uint64_t offset)
{
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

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

struct HeaderFacts {
    bool avih = false;
    std::uint32_t avihMicroSec = 0;
    std::uint32_t avihFrames = 0;
    bool video = false;
    std::uint32_t videoScale = 0;
    std::uint32_t videoRate = 0;
    std::uint32_t videoLength = 0;
    bool audio = false;
    std::uint32_t audioLength = 0;
    std::uint32_t audioSampleSize = 0;
    std::uint32_t grandFrames = 0;
};

// One stream list: its strh decides what its strf describes. Only the first video and the first
// audio stream are taken.
void ParseStrl(const unsigned char* p, std::size_t size, AviInfo& info, HeaderFacts& facts)
{
    std::uint32_t type = 0;
    const unsigned char* strh = nullptr;
    std::uint32_t strhSize = 0;
    for (std::size_t at = 0; at + kChunkHeaderSize <= size;) {
        const std::uint32_t fcc = Get32(p + at);
        const std::uint32_t len = Get32(p + at + 4);
        if (len > size - at - kChunkHeaderSize)
            break;
        const unsigned char* body = p + at + kChunkHeaderSize;
        if (fcc == kStrh && len >= 48) {
            strh = body;
            strhSize = len;
            type = Get32(body);
        } else if (fcc == kStrf && strh) {
            if (type == kVids && !facts.video && len >= sizeof(BITMAPINFOHEADER)) {
                facts.video = true;
                facts.videoScale = Get32(strh + 20);
                facts.videoRate = Get32(strh + 24);
                facts.videoLength = Get32(strh + 32);
                info.width = static_cast<std::int32_t>(Get32(body + 4));
                // Negative for top-down rows; the description gives the picture's height.
                const auto height = static_cast<std::int32_t>(Get32(body + 8));
                info.height = height < 0 ? -height : height;
                info.bitCount = Get16(body + 14);
                info.compression = Get32(body + 16);
            } else if (type == kAuds && !facts.audio && len >= 16) {
                facts.audio = true;
                facts.audioLength = Get32(strh + 32);
                facts.audioSampleSize = strhSize >= 48 ? Get32(strh + 44) : 0;
                info.hasAudio = true;
                info.audioFormat.wFormatTag = Get16(body);
                info.audioFormat.nChannels = Get16(body + 2);
                info.audioFormat.nSamplesPerSec = Get32(body + 4);
                info.audioFormat.nAvgBytesPerSec = Get32(body + 8);
                info.audioFormat.nBlockAlign = Get16(body + 12);
                info.audioFormat.wBitsPerSample = Get16(body + 14);
                info.audioFormat.cbSize = len >= 18 ? Get16(body + 16) : 0;
            }
        }
        at += kChunkHeaderSize + Padded(len);
    }
}

void ParseHdrl(const unsigned char* p, std::size_t size, AviInfo& info, HeaderFacts& facts)
{
    for (std::size_t at = 0; at + kChunkHeaderSize <= size;) {
        const std::uint32_t fcc = Get32(p + at);
        const std::uint32_t len = Get32(p + at + 4);
        if (len > size - at - kChunkHeaderSize)
            break;
        const unsigned char* body = p + at + kChunkHeaderSize;
        if (fcc == kAvih && len >= 40) {
            facts.avih = true;
            facts.avihMicroSec = Get32(body);
            facts.avihFrames = Get32(body + 16);
        } else if (fcc == kList && len >= 4 && Get32(body) == kStrl) {
            ParseStrl(body + 4, len - 4, info, facts);
        } else if (fcc == kList && len >= 4 && Get32(body) == kOdml) {
            // dmlh: the frame count of the whole file, all RIFF parts together
            for (std::size_t in = 4; in + kChunkHeaderSize <= len;) {
                const std::uint32_t sub = Get32(body + in);
                const std::uint32_t subLen = Get32(body + in + 4);
                if (subLen > len - in - kChunkHeaderSize)
                    break;
                if (sub == kDmlh && subLen >= 4)
                    facts.grandFrames = Get32(body + in + kChunkHeaderSize);
                in += kChunkHeaderSize + Padded(subLen);
            }
        }
        at += kChunkHeaderSize + Padded(len);
    }
}

AviInfo Invalid(AviInfo info, std::string why)
{
    info.valid = false;
    info.error = std::move(why);
    return info;
}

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

std::atomic<bool> unnamedAllowed{true};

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

// The copy while it is written. Where the file system allows it, it is an unnamed file in the
// target's folder (O_TMPFILE): a kill at any moment leaves nothing, because the file only gets a
// name once it is complete. Elsewhere it is a hidden named file beside the target, removed again
// on every failure. Either way, Publish is the only step that makes it visible, and it replaces an
// existing target in one rename.
class PendingCopy {
public:
    PendingCopy(std::string folder, std::string base) : folder_(std::move(folder)), base_(std::move(base)) {}
    ~PendingCopy()
    {
        fd_.Reset();
        if (!named_.empty() && !published_)
            ::unlinkat(dir_.Get(), named_.c_str(), 0);
    }
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

    // False with errno.
    bool Create()
    {
        dir_ = UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A folder the user may write into but not list still takes the copy.
        if (!dir_ && errno == EACCES)
            dir_ = UniqueFd(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir_)
            return false;
        // An unnamed file can only be given a name through /proc (or with a privilege most
        // users lack), so without /proc the named way is the safe one.
        if (unnamedAllowed && ::access("/proc/self/fd", X_OK) == 0) {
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

    int Fd() const { return fd_.Get(); }
    // For messages: where the copy is being written.
    std::string Where() const { return folder_ + "/" + (named_.empty() ? "(unnamed file)" : named_); }
    int CloseFd() { return fd_.Reset(); }

    // Gives the complete copy the target's name. False with errno; the target is then as it was.
    bool Publish()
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

private:
    bool LinkUnnamed(const std::string& name)
    {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_.Get());
        if (::linkat(AT_FDCWD, proc, dir_.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != ENOENT)
            return false;
        return ::linkat(fd_.Get(), "", dir_.Get(), name.c_str(), AT_EMPTY_PATH) == 0;
    }

    std::string folder_;
    std::string base_;
    UniqueFd dir_;
    UniqueFd fd_;
    std::string named_;  // the hidden name the copy has, if any
    bool published_ = false;
};

// The permission bits the copy gets: those of the file it replaces, so a save over a file shared
// with others (or kept private) does not change who may read it; a new file gets the usual mode.
mode_t CopyMode(const std::string& dst)
{
    struct stat st {};
    if (::stat(dst.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 0777;
    return 0644 & ~CurrentUmask();
}

// Copies size bytes at offset from in to out, in the kernel when it can.
class RangeCopier {
public:
    // False with errno set; errno 0 means the source ended early.
    bool Copy(int in, int out, std::uint64_t offset, std::uint64_t size)
    {
        while (size > 0 && useKernel_) {
            auto inOff = static_cast<off_t>(offset);
            auto outOff = static_cast<off_t>(offset);
            const ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, size, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Across file systems or on file systems without it: copy through user space.
                if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
                    useKernel_ = false;
                    break;
                }
                return false;
            }
            if (n == 0) {
                errno = 0;
                return false;
            }
            offset += static_cast<std::uint64_t>(n);
            size -= static_cast<std::uint64_t>(n);
        }
        if (size == 0)
            return true;
        if (!buffer_)
            buffer_ = std::make_unique<unsigned char[]>(kBufferSize);
        while (size > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kBufferSize));
            const ssize_t got = ::pread(in, buffer_.get(), n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got == 0)
                    errno = 0;
                readFailed_ = true;
                return false;
            }
            if (!WriteAt(out, buffer_.get(), static_cast<std::size_t>(got), offset))
                return false;
            offset += static_cast<std::uint64_t>(got);
            size -= static_cast<std::uint64_t>(got);
        }
        return true;
    }
    bool ReadFailed() const { return readFailed_; }

private:
    bool useKernel_ = true;
    bool readFailed_ = false;
    std::unique_ptr<unsigned char[]> buffer_;
};

}  // namespace

AviInfo ReadAviInfo(const std::string& path)
{
    AviInfo info;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return Invalid(info, "cannot open " + path + ": " + posix::ErrorText(errno));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return Invalid(info, "cannot read the size of " + path + ": " + posix::ErrorText(errno));
    if (!S_ISREG(st.st_mode))
        return Invalid(info, path + " is not a regular file");
    info.fileSize = static_cast<std::uint64_t>(st.st_size);

    unsigned char head[kListHeaderSize];
    if (!ReadAt(fd.Get(), head, sizeof head, 0) || Get32(head) != kRiff || Get32(head + 8) != kAvi)
        return Invalid(info, "not an AVI file");

    HeaderFacts facts;
    bool sawHeaders = false;
    bool sawMovi = false;
    std::uint64_t riff = 0;
    for (;;) {
        const std::uint64_t riffSize = Get32(head + 4);
        const std::uint64_t riffEnd = riff + kChunkHeaderSize + riffSize;
        const std::uint64_t limit = std::min(riffEnd, info.fileSize);
        if (riffEnd > info.fileSize)
            info.truncated = true;
        ++info.riffCount;
        info.lastRiffOffset = riff;

        // Walk the part's chunks; everything up to its last chunk that is not JUNK is content.
        std::uint64_t contentEnd = riff + kListHeaderSize;
        std::uint64_t at = riff + kListHeaderSize;
        while (at + kChunkHeaderSize <= limit) {
            unsigned char chunk[kListHeaderSize] = {};
            const std::size_t want = at + kListHeaderSize <= limit ? kListHeaderSize : kChunkHeaderSize;
            if (!ReadAt(fd.Get(), chunk, want, at))
                return Invalid(info, "cannot read " + path + ": " + posix::ErrorText(errno));
            const std::uint32_t fcc = Get32(chunk);
            const std::uint32_t len = Get32(chunk + 4);
            const std::uint64_t end = at + kChunkHeaderSize + len;
            const bool list = fcc == kList && len >= 4;
            const std::uint32_t listType = list ? Get32(chunk + 8) : 0;
            if (end > limit) {
                info.truncated = true;
                if (list && listType == kMovi)
                    return Invalid(info, "the movi list is cut short");
                if (list && listType == kHdrl)
                    return Invalid(info, "the header list is cut short");
                break;
            }
            if (riff == 0 && list && listType == kHdrl && !sawHeaders) {
                if (len > kMaxHeaderList)
                    return Invalid(info, "the header list is too large");
                std::vector<unsigned char> hdrl(len - 4);
                if (!ReadAt(fd.Get(), hdrl.data(), hdrl.size(), at + kListHeaderSize))
                    return Invalid(info, "cannot read " + path + ": " + posix::ErrorText(errno));
                ParseHdrl(hdrl.data(), hdrl.size(), info, facts);
                sawHeaders = true;
            } else if (riff == 0 && list && listType == kMovi) {
                sawMovi = true;
            }
            if (fcc != kJunk)
                contentEnd = std::min(at + kChunkHeaderSize + Padded(len), limit);
            at += kChunkHeaderSize + Padded(len);
        }
        if (riff == 0 && !sawHeaders)
            return Invalid(info, "the header list is missing");
        if (riff == 0 && !sawMovi)
            return Invalid(info, "the movi list is missing");
        info.logicalSize = contentEnd;
        if (info.truncated)
            break;

        // OpenDML continuation parts follow back to back; anything else ends the file.
        const std::uint64_t next = riffEnd + (riffSize & 1);
        if (next + kListHeaderSize > info.fileSize || !ReadAt(fd.Get(), head, sizeof head, next) ||
            Get32(head) != kRiff || Get32(head + 8) != kAvix)
            break;
        riff = next;
    }

    if (!facts.avih)
        return Invalid(info, "the main header is missing");
    if (!facts.video)
        return Invalid(info, "there is no video stream");
    info.frameCount = facts.videoLength != 0 ? facts.videoLength
                      : facts.grandFrames != 0 ? facts.grandFrames
                                               : facts.avihFrames;
    info.microSecPerFrame = facts.avihMicroSec;
    if (info.microSecPerFrame == 0 && facts.videoRate != 0)
        info.microSecPerFrame = static_cast<std::uint32_t>(
            (static_cast<std::uint64_t>(facts.videoScale) * 1000000u + facts.videoRate / 2) / facts.videoRate);
    if (facts.audio) {
        const std::uint32_t unit = facts.audioSampleSize != 0 ? facts.audioSampleSize : info.audioFormat.nBlockAlign;
        info.audioBytes = static_cast<std::uint64_t>(facts.audioLength) * unit;
    }
    info.valid = true;
    return info;
}

bool CopyAviOut(const std::string& src, const std::string& dst, const AviCopyProgress& progress,
                const AviCopyCancelled& cancelled, AviError* error)
{
    auto fail = [error](AviErrorKind kind, int sysErrno, std::string message) {
        if (sysErrno != 0)
            message += ": " + posix::ErrorText(sysErrno);
        if (error)
            *error = {kind, sysErrno, std::move(message)};
        return false;
    };
    if (error)
        *error = {};

    const std::size_t slash = dst.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : dst.substr(0, slash);
    const std::string base = slash == std::string::npos ? dst : dst.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return fail(AviErrorKind::InvalidArgument, 0, "no target file name in \"" + dst + "\"");

    const AviInfo info = ReadAviInfo(src);
    if (!info.valid)
        return fail(AviErrorKind::InvalidSource, 0, src + " is not a valid AVI file (" + info.error + ")");
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in)
        return fail(AviErrorKind::InvalidSource, errno, "cannot open " + src);

    PendingCopy tmp(folder, base);
    if (!tmp.Create())
        return fail(AviErrorKind::OpenFailed, errno, "cannot create a temporary file in " + folder);

    const std::uint64_t total = info.logicalSize;
    RangeCopier copier;
    std::uint64_t done = 0;
    if (progress)
        progress(0, total);
    while (done < total) {
        if (cancelled && cancelled())
            return fail(AviErrorKind::Cancelled, 0, "the copy was cancelled");
        const std::uint64_t step = std::min(kCopyStep, total - done);
        if (!copier.Copy(in.Get(), tmp.Fd(), done, step)) {
            const int e = errno;
            if (e == 0)
                return fail(AviErrorKind::ReadFailed, 0, src + " became shorter during the copy");
            if (copier.ReadFailed())
                return fail(AviErrorKind::ReadFailed, e, "cannot read " + src);
            return fail(AviErrorKind::WriteFailed, e, "cannot copy " + src + " to " + tmp.Where());
        }
        done += step;
        if (progress)
            progress(done, total);
    }

    // The last part now ends where its content ends.
    unsigned char size[4];
    Put32(size, static_cast<std::uint32_t>(total - info.lastRiffOffset - kChunkHeaderSize));
    if (!WriteAt(tmp.Fd(), size, sizeof size, info.lastRiffOffset + 4))
        return fail(AviErrorKind::WriteFailed, errno, "cannot write " + tmp.Where());
    if (::fchmod(tmp.Fd(), CopyMode(dst)) != 0)
        return fail(AviErrorKind::WriteFailed, errno, "cannot set the mode of " + tmp.Where());
    if (::fsync(tmp.Fd()) != 0)
        return fail(AviErrorKind::WriteFailed, errno, "cannot sync " + tmp.Where());
    if (cancelled && cancelled())
        return fail(AviErrorKind::Cancelled, 0, "the copy was cancelled");
    if (!tmp.Publish())
        return fail(AviErrorKind::WriteFailed, errno, "cannot replace " + dst);
    // The data was synced before it got its name; closing can lose nothing more.
    tmp.CloseFd();
    return true;
}

namespace testhooks {

void SetSaveCopyUnnamed(bool allowed)
{
    unnamedAllowed = allowed;
}

}  // namespace testhooks

}  // namespace vfw
