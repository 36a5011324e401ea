/*
 * Reads an AVI file's RIFF layout and copies its content, without the trailing JUNK of its last
 * part, to a new file. ReadAviInfo walks the top-level chunks of every RIFF part straight from the
 * file. It loads only the first part's hdrl list into memory, where ParseHdrl and ParseStrl
 * collect the stream facts, and it records where the last part's content ends. CopyAviOut calls
 * ReadAviInfo and copies that many bytes in steps through a RangeCopier into a posix::PendingFile.
 * It then rewrites the last part's RIFF size, sets the mode, syncs the file and publishes it under
 * the target name.
 */
#include "platform/capture/avi/avi_copy.h"
#include "platform/posix/error_text.h"
#include "platform/posix/whole_file.h"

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
// Size of the user-space buffer that RangeCopier allocates only after it gives up on the kernel
// copy.
constexpr std::size_t kBufferSize = 4u << 20;

// Reads exactly size bytes at offset, retrying after EINTR and after short reads. It returns false
// on an error or when the file ends first; errno only means something in the error case.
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


// Values from the header list that ReadAviInfo needs after the walk. The three flags record
// whether avih, a video stream and an audio stream were seen, so a zero field is not taken for a
// missing chunk.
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

// Calls visit(fourcc, body, length) for each whole chunk of a list held in memory, in order; a
// chunk that claims more than the list holds ends the walk.
template <typename Visit>
void ForEachChunk(const unsigned char* p, std::size_t size, Visit visit)
{
    // The loop runs only while a whole 8-byte chunk header fits in what is left.
    for (std::size_t at = 0; at + kChunkHeaderSize <= size;) {
        const std::uint32_t len = Get32(p + at + 4);
        // The check is written as a subtraction so that at + 8 + len cannot overflow. For example,
        // with size 100 and at 90, len may be at most 2.
        if (len > size - at - kChunkHeaderSize)
            break;
        visit(Get32(p + at), p + at + kChunkHeaderSize, len);
        // The pad byte of an odd length is skipped: len 3 moves at on by 12. If at passes size,
        // the loop condition ends the walk.
        at += kChunkHeaderSize + Padded(len);
    }
}

// One stream list: its strh decides what its strf describes. Only the first video and the first
// audio stream are taken.
void ParseStrl(const unsigned char* p, std::size_t size, AviInfo& info, HeaderFacts& facts)
{
    std::uint32_t type = 0;
    const unsigned char* strh = nullptr;
    std::uint32_t strhSize = 0;
    ForEachChunk(p, size, [&](std::uint32_t fcc, const unsigned char* body, std::uint32_t len) {
        // 48 bytes are needed because fields up to offset 44 are read from strh later.
        if (fcc == kStrh && len >= 48) {
            strh = body;
            strhSize = len;
            type = Get32(body);
        } else if (fcc == kStrf && strh) {
            // Only a whole BITMAPINFOHEADER is used; strh offsets 20, 24 and 32 hold scale, rate
            // and length.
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
    });
}

void ParseHdrl(const unsigned char* p, std::size_t size, AviInfo& info, HeaderFacts& facts)
{
    ForEachChunk(p, size, [&](std::uint32_t fcc, const unsigned char* body, std::uint32_t len) {
        // avih offset 0 holds microseconds per frame and offset 16 holds the frame count of the
        // first part.
        if (fcc == kAvih && len >= 40) {
            facts.avih = true;
            facts.avihMicroSec = Get32(body);
            facts.avihFrames = Get32(body + 16);
        } else if (fcc == kList && len >= 4 && Get32(body) == kStrl) {
            ParseStrl(body + 4, len - 4, info, facts);
        } else if (fcc == kList && len >= 4 && Get32(body) == kOdml) {
            // dmlh: the frame count of the whole file, all RIFF parts together
            ForEachChunk(body + 4, len - 4, [&](std::uint32_t sub, const unsigned char* subBody, std::uint32_t subLen) {
                if (sub == kDmlh && subLen >= 4)
                    facts.grandFrames = Get32(subBody);
            });
        }
    });
}

// info is taken by value and returned, so fields already filled, such as fileSize and truncated,
// still reach the caller next to the error.
AviInfo Invalid(AviInfo info, std::string why)
{
    info.valid = false;
    info.error = std::move(why);
    return info;
}

// Copies size bytes at offset from in to out, in the kernel when it can.
class RangeCopier {
public:
    // False with errno set; errno 0 means the source ended early.
    bool Copy(int in, int out, std::uint64_t offset, std::uint64_t size)
    {
        // Input and output offsets are the same, so the copy keeps the source's layout byte for
        // byte. Local offset variables leave both descriptors' file positions as they were.
        while (size > 0 && useKernel_) {
            auto inOff = static_cast<off_t>(offset);
            auto outOff = static_cast<off_t>(offset);
            const ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, size, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Across file systems or on file systems without it: copy through user space.
                if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
                    // Gives up on the kernel copy for good in this copier; the rest of this call
                    // and every later call go through the buffer.
                    useKernel_ = false;
                    break;
                }
                return false;
            }
            // copy_file_range returning 0 means the source ended before size bytes were copied.
            if (n == 0) {
                errno = 0;
                return false;
            }
            offset += static_cast<std::uint64_t>(n);
            size -= static_cast<std::uint64_t>(n);
        }
        if (size == 0)
            return true;
        // The buffer is allocated once, on the first fallback, and reused after that.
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
                // Marks a read failure so the caller can tell it apart from a write failure; the
                // flag stays set.
                readFailed_ = true;
                return false;
            }
            if (!posix::WriteAt(out, buffer_.get(), static_cast<std::size_t>(got), offset))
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
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; the S_ISREG check below then
    // rejects it.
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
    // Checks the first 12 bytes: the RIFF header, its size and the 'AVI ' form type.
    if (!ReadAt(fd.Get(), head, sizeof head, 0) || Get32(head) != kRiff || Get32(head + 8) != kAvi)
        return Invalid(info, "not an AVI file");

    HeaderFacts facts;
    bool sawHeaders = false;
    bool sawMovi = false;
    std::uint64_t riff = 0;
    for (;;) {
        const std::uint64_t riffSize = Get32(head + 4);
        const std::uint64_t riffEnd = riff + kChunkHeaderSize + riffSize;
        // A part is walked only up to the end of the file. For example, a part at 0 with size 1000
        // ends at 1008; in a 900-byte file the limit is 900 and the file counts as truncated.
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
            // The list type is read only when 12 bytes fit before the limit. Otherwise the zeroed
            // buffer gives listType 0.
            const std::size_t want = at + kListHeaderSize <= limit ? kListHeaderSize : kChunkHeaderSize;
            if (!ReadAt(fd.Get(), chunk, want, at))
                return Invalid(info, "cannot read " + path + ": " + posix::ErrorText(errno));
            const std::uint32_t fcc = Get32(chunk);
            const std::uint32_t len = Get32(chunk + 4);
            const std::uint64_t end = at + kChunkHeaderSize + len;
            const bool list = fcc == kList && len >= 4;
            const std::uint32_t listType = list ? Get32(chunk + 8) : 0;
            // A movi or hdrl list that is cut short makes the file invalid. Any other overlong
            // chunk just ends the walk of this part.
            if (end > limit) {
                info.truncated = true;
                if (list && listType == kMovi)
                    return Invalid(info, "the movi list is cut short");
                if (list && listType == kHdrl)
                    return Invalid(info, "the header list is cut short");
                break;
            }
            // Only the first hdrl list of the first part is parsed; later ones are walked past.
            if (riff == 0 && list && listType == kHdrl && !sawHeaders) {
                // Caps the memory taken before a len read from the file is trusted for an
                // allocation.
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
            // JUNK never moves contentEnd, but any chunk after a JUNK does. For A, B, JUNK the
            // content ends after B. The min keeps a pad byte past the limit out of it.
            if (fcc != kJunk)
                contentEnd = std::min(at + kChunkHeaderSize + Padded(len), limit);
            at += kChunkHeaderSize + Padded(len);
        }
        if (riff == 0 && !sawHeaders)
            return Invalid(info, "the header list is missing");
        if (riff == 0 && !sawMovi)
            return Invalid(info, "the movi list is missing");
        // This is set for every part walked, so the final value belongs to the last part.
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
    // The video strh length is preferred, then the dmlh total, then avih's count.
    info.frameCount = facts.videoLength != 0 ? facts.videoLength
                      : facts.grandFrames != 0 ? facts.grandFrames
                                               : facts.avihFrames;
    info.microSecPerFrame = facts.avihMicroSec;
    // Derives the interval from the stream's scale and rate, rounded to nearest. For scale 1 and
    // rate 30 this is (1000000 + 15) / 30 = 33333.
    if (info.microSecPerFrame == 0 && facts.videoRate != 0)
        info.microSecPerFrame = static_cast<std::uint32_t>(
            (static_cast<std::uint64_t>(facts.videoScale) * 1000000u + facts.videoRate / 2) / facts.videoRate);
    if (facts.audio) {
        // The audio length counts units of the sample size, or of nBlockAlign when that is 0. For
        // example, 48000 units of 4 bytes give 192000 bytes.
        const std::uint32_t unit = facts.audioSampleSize != 0 ? facts.audioSampleSize : info.audioFormat.nBlockAlign;
        info.audioBytes = static_cast<std::uint64_t>(facts.audioLength) * unit;
    }
    info.valid = true;
    return info;
}

bool CopyAviOut(const std::string& src, const std::string& dst, const AviCopyProgress& progress,
                const AviCopyCancelled& cancelled, AviError* error, posix::PendingFile::Way way)
{
    // Appends the errno text when there is one, fills *error if the caller gave it, and always
    // returns false.
    auto fail = [error](AviErrorKind kind, int sysErrno, std::string message) {
        if (sysErrno != 0)
            message += ": " + posix::ErrorText(sysErrno);
        if (error)
            *error = {kind, sysErrno, std::move(message)};
        return false;
    };
    if (error)
        *error = {};

    std::string folder, base;
    posix::SplitPath(dst, folder, base);
    // dst must end in a file name; a folder alone, "." or ".." leaves nothing to name the copy.
    if (base.empty() || base == "." || base == "..")
        return fail(AviErrorKind::InvalidArgument, 0, "no target file name in \"" + dst + "\"");

    const AviInfo info = ReadAviInfo(src);
    if (!info.valid)
        return fail(AviErrorKind::InvalidSource, 0, src + " is not a valid AVI file (" + info.error + ")");
    // src is opened again after ReadAviInfo, which closed its own descriptor.
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in)
        return fail(AviErrorKind::InvalidSource, errno, "cannot open " + src);

    posix::PendingFile tmp(folder, base, way);
    if (!tmp.Create())
        return fail(AviErrorKind::OpenFailed, errno, "cannot create a temporary file in " + folder);

    // Only the content up to logicalSize is copied; the trailing JUNK of the last part stays
    // behind.
    const std::uint64_t total = info.logicalSize;
    RangeCopier copier;
    std::uint64_t done = 0;
    if (progress)
        progress(0, total);
    while (done < total) {
        // Cancellation is checked before each step of at most kCopyStep bytes.
        if (cancelled && cancelled())
            return fail(AviErrorKind::Cancelled, 0, "the copy was cancelled");
        const std::uint64_t step = std::min(kCopyStep, total - done);
        if (!copier.Copy(in.Get(), tmp.Fd(), done, step)) {
            // errno is saved at once, before any string building can change it.
            const int e = errno;
            // errno 0 from Copy means the source ended before total bytes.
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
    // The last part's size is shortened to end at total. For a last part at offset 0 and total
    // 5000, the size becomes 4992.
    Put32(size, static_cast<std::uint32_t>(total - info.lastRiffOffset - kChunkHeaderSize));
    if (!posix::WriteAt(tmp.Fd(), size, sizeof size, info.lastRiffOffset + 4))
        return fail(AviErrorKind::WriteFailed, errno, "cannot write " + tmp.Where());
    // The copy gets the mode that ReplacementMode gives for dst before it is synced and named.
    if (::fchmod(tmp.Fd(), posix::ReplacementMode(dst)) != 0)
        return fail(AviErrorKind::WriteFailed, errno, "cannot set the mode of " + tmp.Where());
    // The data is synced before Publish, so the name never points at unsynced content.
    if (::fsync(tmp.Fd()) != 0)
        return fail(AviErrorKind::WriteFailed, errno, "cannot sync " + tmp.Where());
    // A final check lets a late cancel still leave dst untouched.
    if (cancelled && cancelled())
        return fail(AviErrorKind::Cancelled, 0, "the copy was cancelled");
    if (!tmp.Publish())
        return fail(AviErrorKind::WriteFailed, errno, "cannot replace " + dst);
    // The data was synced before it got its name; closing can lose nothing more.
    tmp.CloseFd();
    return true;
}

}  // namespace vfw
