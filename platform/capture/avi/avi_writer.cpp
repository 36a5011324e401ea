#include "platform/capture/avi/avi_writer.h"
#include "platform/posix/error_text.h"

#include "platform/capture/avi/capture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// The order of writes is what keeps the file valid when the process dies at any moment, even in
// the middle of a write: the kernel copies a write into the file a page at a time and stops
// between two pages when the process is killed.
//   1. After the last chunk, at pos_, a JUNK header covers the rest of the file. A new chunk (or
//      index) is written behind it, together with a new JUNK header after it; where the new bytes
//      go past the preallocated end, the JUNK at pos_ is first made to cover them.
//   2. Then one 8-byte write of the chunk's header over that JUNK header links the chunk in. A
//      write within one page is all or nothing, so no header at pos_ ever crosses a page
//      boundary: a small JUNK gap moves the next position on where it would.
//   3. Flush syncs the data, and only then do the counts and the LIST/RIFF sizes point at it.
// The chunks and the JUNK thus always form one unbroken chain up to the end of the file. A reader
// that follows the sizes written at the last Flush sees that flush's file; a reader that walks
// the chunks sees every complete chunk up to the JUNK, and never a part-written one.

namespace vfw {

using namespace avi;

namespace {

constexpr std::uint64_t kMinRiffLimit = 64 * 1024;
constexpr std::uint64_t kMaxRiffLimit = 2ull << 30;
// RIFF sizes are 32 bits: one part with its trailing JUNK describes at most this many bytes.
constexpr std::uint64_t kMaxCoveredFile = 1ull << 32;
// Far above any frame or audio buffer; it keeps every RIFF part below 4 GiB whatever the limit.
constexpr std::uint32_t kMaxChunk = 1u << 30;
constexpr std::uint32_t kMaxEntries = 1u << 24;
constexpr std::uint32_t kMaxSuperSlots = 65536;
constexpr std::int32_t kMaxDimension = 32768;
constexpr std::size_t kReservedEntries = 1u << 20;
constexpr std::uint64_t kWritebackStep = 8u << 20;
// Written data kept in the page cache behind the write position; older data is released once on disk.
constexpr std::uint64_t kCachedTail = 32u << 20;
// Chunks at least this large go past the page cache: the whole pages in their middle are written
// straight from the caller's buffer to the disk, so the kernel copies nothing. Smaller chunks are
// not worth the padding that lines them up.
constexpr std::uint32_t kDirectMin = 512u << 10;
constexpr std::uint64_t kDirectAlign = 4096;
// Zeros for the JUNK that lines a chunk's payload up with its buffer.
const unsigned char kZeros[kDirectAlign] = {};
unsigned char kPadByte[1] = {0};
// A kill stops a write between two pages, never within one: a header written where it crosses
// no boundary of these (the smallest page size) is written whole or not at all.
constexpr std::uint64_t kLinkPage = 4096;
// The most bytes that the JUNK keeping a header off a page boundary takes.
constexpr std::uint64_t kLinkGap = kChunkHeaderSize + 6;

bool CrossesPage(std::uint64_t at)
{
    return at % kLinkPage > kLinkPage - kChunkHeaderSize;
}

// The header of a JUNK chunk placed at file offset `at` that reaches up to `end`.
void PutJunk(unsigned char* header, std::uint64_t at, std::uint64_t end)
{
    Put32(header, kJunk);
    Put32(header + 4, static_cast<std::uint32_t>(end - at - kChunkHeaderSize));
}

// pwritev until every byte is written; false with errno set on failure.
bool WriteAllAt(int fd, iovec* iov, int count, std::uint64_t offset)
{
    while (count > 0) {
        const ssize_t n = ::pwritev(fd, iov, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        offset += static_cast<std::uint64_t>(n);
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

void Append32(std::vector<unsigned char>& out, std::uint32_t v)
{
    const std::size_t at = out.size();
    out.resize(at + 4);
    Put32(&out[at], v);
}

void Append64(std::vector<unsigned char>& out, std::uint64_t v)
{
    const std::size_t at = out.size();
    out.resize(at + 8);
    Put64(&out[at], v);
}

}  // namespace

AviWriter::AviWriter() = default;

AviWriter::~AviWriter()
{
    if (fd_)
        Close();
}

bool AviWriter::Open(const std::string& path, const AviVideoFormat& video, const WAVEFORMATEX* audio,
                     std::uint32_t maxIndexEntries, unsigned flags, const AviWriterOptions& options)
{
    if (fd_)
        return Fail(AviErrorKind::InvalidArgument, 0, "the writer already has a file open");
    error_ = {};
    if (path.empty())
        return Fail(AviErrorKind::InvalidArgument, 0, "no file name given");
    if (video.width <= 0 || video.width > kMaxDimension || video.height <= 0 || video.height > kMaxDimension)
        return Fail(AviErrorKind::InvalidArgument, 0,
                    "unsupported frame size " + std::to_string(video.width) + "x" + std::to_string(video.height));
    if (video.bitCount != 24 && video.bitCount != 32)
        return Fail(AviErrorKind::InvalidArgument, 0, "unsupported bit count " + std::to_string(video.bitCount));
    if (video.compression != BI_RGB && video.compression != BI_MJPG)
        return Fail(AviErrorKind::InvalidArgument, 0, "unsupported compression");
    if (video.microSecPerFrame == 0)
        return Fail(AviErrorKind::InvalidArgument, 0, "the frame interval is 0");
    if (audio && (audio->nChannels == 0 || audio->nSamplesPerSec == 0 || audio->nBlockAlign == 0 ||
                  audio->nAvgBytesPerSec == 0))
        return Fail(AviErrorKind::InvalidArgument, 0, "incomplete audio format");
    if (maxIndexEntries == 0)
        return Fail(AviErrorKind::InvalidArgument, 0, "an index of 0 entries holds no frame");

    // Rows of a DIB are padded to 4 bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(video.width) * video.bitCount + 31) / 32 * 4;
    const std::uint64_t imageSize = stride * static_cast<std::uint64_t>(video.height);
    if (imageSize > kMaxChunk)
        return Fail(AviErrorKind::InvalidArgument, 0, "the frame is too large");

    ResetState();
    path_ = path;
    video_ = video;
    hasAudio_ = audio != nullptr;
    if (audio) {
        audio_ = *audio;
        audio_.cbSize = 0;  // only the plain record is stored; no extra format bytes follow it
    }
    flags_ = flags;
    riffLimit_ = std::clamp(options.riffLimit, kMinRiffLimit, kMaxRiffLimit);
    superSlots_ = std::clamp<std::uint32_t>(options.superIndexSlots, 1, kMaxSuperSlots);
    maxEntries_ = std::min(maxIndexEntries, kMaxEntries);
    imageSize_ = static_cast<std::uint32_t>(imageSize);
    const bool compressed = video.compression != BI_RGB;
    streams_[0].chunkId = compressed ? kVideoCompressed : kVideoUncompressed;
    streams_[0].stdIndexId = kVideoStdIndex;
    streams_[1].chunkId = kAudioChunk;
    streams_[1].stdIndexId = kAudioStdIndex;

    // No O_TRUNC: the preallocated space is the point of the capture file. O_NONBLOCK keeps a
    // FIFO put there in between from hanging the writer thread; it changes nothing for a regular
    // file.
    const CaptureFileOpen opened = OpenCaptureFile(path, O_WRONLY | O_NONBLOCK, true);
    if (opened.fd < 0) {
        error_ = {AviErrorKind::OpenFailed, opened.error, opened.reason};
        return false;
    }
    const int fd = opened.fd;
    fd_ = UniqueFd(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        fd_.Reset();
        return Fail(AviErrorKind::OpenFailed, e, "cannot read the size of " + path);
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxCoveredFile) {
        // Only an earlier recording can have grown the file this far (allocations are 32-bit
        // byte counts), so this keeps every preallocation whole.
        if (::ftruncate(fd, static_cast<off_t>(kMaxCoveredFile)) != 0) {
            const int e = errno;
            fd_.Reset();
            return Fail(AviErrorKind::WriteFailed, e, "cannot shorten " + path);
        }
        size = kMaxCoveredFile;
    }
    // Chunks have even sizes, so an odd allocation grows by one byte rather than losing one.
    allocEnd_ = size + (size & 1);
    if (allocEnd_ != size && ::ftruncate(fd, static_cast<off_t>(allocEnd_)) != 0) {
        const int e = errno;
        fd_.Reset();
        return Fail(AviErrorKind::WriteFailed, e, "cannot extend " + path);
    }

    std::vector<unsigned char> header;
    BuildHeader(header);
    if (!PWrite(header.data(), header.size(), 0)) {
        const int e = errno;
        fd_.Reset();
        return Fail(AviErrorKind::WriteFailed, e, "cannot write the headers of " + path);
    }
    riffIndex_.reserve(std::min<std::size_t>(maxEntries_, kReservedEntries));
    // The same open file again, for writes that bypass the page cache. Without it (a file system
    // that refuses O_DIRECT, no /proc) every chunk goes through the cache.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    directFd_ = UniqueFd(::open(self.c_str(), O_WRONLY | O_CLOEXEC | O_DIRECT));
    return true;
}

bool AviWriter::WriteVideo(const void* data, std::uint32_t size, bool keyframe)
{
    if (fd_ && video_.compression == BI_RGB && size != 0 && size != imageSize_)
        return Fail(AviErrorKind::InvalidArgument, 0,
                    "an uncompressed frame has " + std::to_string(imageSize_) + " bytes, not " +
                        std::to_string(size));
    return WriteChunk(0, data, size, keyframe);
}

bool AviWriter::WriteAudio(const void* data, std::uint32_t size)
{
    if (!fd_)
        return Fail(AviErrorKind::NotOpen, 0, "no file is open");
    if (!hasAudio_)
        return Fail(AviErrorKind::InvalidArgument, 0, "the recording has no audio stream");
    if (size % audio_.nBlockAlign != 0)
        return Fail(AviErrorKind::InvalidArgument, 0, "audio data must be whole sample blocks");
    if (size == 0)
        return !failed_;
    return WriteChunk(1, data, size, true);
}

bool AviWriter::Flush()
{
    if (!fd_)
        return Fail(AviErrorKind::NotOpen, 0, "no file is open");
    bool ok = WriteCover();
    ok = SyncData() && ok;
    ok = WriteHeaders() && ok;
    if (flags_ & kAviDropWrittenCache)
        DropWrittenCache();
    return ok;
}

bool AviWriter::Close()
{
    if (!fd_)
        return Fail(AviErrorKind::NotOpen, 0, "no file is open");
    if (failed_)
        TrimTo(std::max(pos_, allocEnd_));
    bool ok = WriteFinalIndex();
    ok = WriteCover() && ok;
    ok = SyncData() && ok;
    ok = WriteHeaders() && ok;
    // Whatever a failed write left beyond the last part goes; the preallocation stays.
    TrimTo(std::max(coverEnd_, allocEnd_));
    ok = SyncData() && ok;
    struct stat st {};
    const bool sized = ::fstat(fd_.Get(), &st) == 0;
    directFd_.Reset();
    if (fd_.Reset() != 0)
        ok = Fail(AviErrorKind::WriteFailed, errno, "cannot close " + path_);
    resumable_ = ok && !failed_ && sized;
    closedSize_ = sized ? static_cast<std::uint64_t>(st.st_size) : 0;
    return ok;
}

bool AviWriter::Resume()
{
    if (fd_)
        return Fail(AviErrorKind::InvalidArgument, 0, "the writer already has a file open");
    if (!resumable_)
        return Fail(AviErrorKind::InvalidArgument, 0, "the recording in " + path_ + " was not finished completely");
    // Every index chunk of a part goes into the stream's super index, and the first part's idx1
    // can only be redone while there is one part: refuse what would not fit rather than overrun.
    if (!closed_.empty())
        for (const Stream& s : streams_)
            if (s.super.size() + 2 > superSlots_)
                return Fail(AviErrorKind::IndexFull, 0, "the super index of " + path_ + " is full");

    const CaptureFileOpen opened = OpenCaptureFile(path_, O_WRONLY | O_NONBLOCK, false);
    if (opened.fd < 0) {
        error_ = {AviErrorKind::OpenFailed, opened.error, opened.reason};
        return false;
    }
    UniqueFd fd(opened.fd);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return Fail(AviErrorKind::OpenFailed, errno, "cannot read the size of " + path_);
    if (st.st_dev != device_ || st.st_ino != inode_ || static_cast<std::uint64_t>(st.st_size) != closedSize_)
        return Fail(AviErrorKind::InvalidSource, 0, path_ + " has changed since its recording was finished");

    error_ = {};
    fd_ = std::move(fd);
    resumable_ = false;
    failed_ = false;
    // The file keeps at least the length it has; the JUNK after the last chunk runs to its end.
    allocEnd_ = std::max(allocEnd_, coverEnd_);
    if (closed_.empty()) {
        // The idx1 after the movi list goes: first the header stops announcing it, then JUNK
        // takes its place. In between the file is valid with either.
        hasIdx1_ = false;
        pos_ = moviEnd_;
        bool ok = WriteHeaders();
        ok = ok && WriteCover();
        ok = ok && SyncData();
        if (!ok) {
            failed_ = true;
            return false;
        }
    } else {
        // The last part's standard indexes stay in its movi list, listed in the super index:
        // new chunks follow them and get index chunks of their own at the next Close.
        riffIndex_.clear();
        riffEntries_[0] = riffEntries_[1] = 0;
        riffAudioBytes_ = 0;
    }
    writebackFrom_ = std::min(writebackFrom_, pos_);
    cacheDropped_ = std::min(cacheDropped_, pos_ / PageSize() * PageSize());
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
    directFd_ = UniqueFd(::open(self.c_str(), O_WRONLY | O_CLOEXEC | O_DIRECT));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Chunks and RIFF parts

bool AviWriter::WriteChunk(int stream, const void* data, std::uint32_t size, bool keyframe)
{
    if (!fd_)
        return Fail(AviErrorKind::NotOpen, 0, "no file is open");
    if (failed_)
        return false;  // error_ still says which write stopped the file
    if (size > kMaxChunk || (size != 0 && data == nullptr))
        return Fail(AviErrorKind::InvalidArgument, 0, "invalid chunk of " + std::to_string(size) + " bytes");
    if (totalEntries_ >= maxEntries_)
        return Fail(AviErrorKind::IndexFull, 0,
                    "the index is full: " + std::to_string(maxEntries_) + " chunks have been written");

    const bool direct = directFd_ && size >= kDirectMin && (reinterpret_cast<std::uintptr_t>(data) & 1) == 0;
    // A direct chunk may need a JUNK chunk of up to kDirectAlign + 8 bytes before it.
    const std::uint64_t chunkBytes =
        kChunkHeaderSize + Padded(size) + kLinkGap + (direct ? kDirectAlign + kChunkHeaderSize : 0);
    if (!riffIndex_.empty() && NeedsNextRiff(stream, chunkBytes) && !StartNextRiff())
        return false;
    if (direct)
        return WriteDirectChunk(stream, data, size, keyframe);

    // The JUNK header that follows the chunk goes out with its data: the chunk chain then never
    // runs from a new chunk into an older recording's chunks, which a reader walking the file
    // after a crash would otherwise take for part of this one.
    const Tail tail = TailAt(pos_ + kChunkHeaderSize + Padded(size));
    unsigned char header[kChunkHeaderSize];
    Put32(header, streams_[stream].chunkId);
    Put32(header + 4, size);
    iovec iov[3];
    int count = 0;
    if (size != 0)
        iov[count++] = {const_cast<void*>(data), size};
    if (size & 1)
        iov[count++] = {kPadByte, 1};
    iov[count++] = {const_cast<unsigned char*>(tail.bytes), tail.size};
    if (!CoverAhead(tail.cover) || !WriteAllAt(fd_.Get(), iov, count, pos_ + kChunkHeaderSize) ||
        !PWrite(header, sizeof header, pos_)) {
        failed_ = true;
        return Fail(AviErrorKind::WriteFailed, errno, "cannot write to " + path_);
    }

    Added(stream, pos_, size, keyframe, tail.cover);
    return true;
}

// A large chunk whose payload goes past the page cache. The payload is placed at a file offset
// that matches its address modulo kDirectAlign, with a JUNK chunk filling the gap before it, so
// the whole pages in its middle can go straight from the buffer to the disk; the partial pages at
// either end go through the cache. The chunk is linked into the chain last, as every chunk is.
bool AviWriter::WriteDirectChunk(int stream, const void* data, std::uint32_t size, bool keyframe)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::uint64_t misaligned = reinterpret_cast<std::uintptr_t>(data) % kDirectAlign;
    std::uint64_t dataAt = pos_ + kChunkHeaderSize;
    dataAt += (misaligned + kDirectAlign - dataAt % kDirectAlign) % kDirectAlign;
    if (dataAt != pos_ + kChunkHeaderSize && dataAt < pos_ + 2 * kChunkHeaderSize)
        dataAt += kDirectAlign;  // no room for the JUNK header in the gap
    const std::uint64_t head = (kDirectAlign - misaligned) % kDirectAlign;
    const std::uint64_t middle = (size - head) / kDirectAlign * kDirectAlign;
    const std::uint64_t tailAt = dataAt + head + middle;
    const Tail tail = TailAt(dataAt + Padded(size));
    const auto failed = [this] {
        failed_ = true;
        return Fail(AviErrorKind::WriteFailed, errno, "cannot write to " + path_);
    };

    if (!CoverAhead(tail.cover) || !WriteDirect(bytes + head, middle, dataAt + head))
        return failed();

    // The tail of the payload and a JUNK header after the chunk, covering the rest of the file.
    iovec iov[3];
    int count = 0;
    if (size > head + middle)
        iov[count++] = {const_cast<unsigned char*>(bytes + head + middle), size - head - middle};
    if (size & 1)
        iov[count++] = {kPadByte, 1};
    iov[count++] = {const_cast<unsigned char*>(tail.bytes), tail.size};
    if (!WriteAllAt(fd_.Get(), iov, count, tailAt))
        return failed();

    // The chunk header and the head of the payload, after the zeros of the JUNK before the chunk;
    // then the header at pos_ (the chunk's own or that JUNK's) links it in.
    const std::uint64_t chunkAt = dataAt - kChunkHeaderSize;
    unsigned char header[kChunkHeaderSize];
    Put32(header, streams_[stream].chunkId);
    Put32(header + 4, size);
    unsigned char gap[kChunkHeaderSize];
    PutJunk(gap, pos_, chunkAt);
    iovec link[3];
    count = 0;
    if (chunkAt != pos_) {
        link[count++] = {const_cast<unsigned char*>(kZeros), chunkAt - pos_ - kChunkHeaderSize};
        link[count++] = {header, sizeof header};
    }
    if (head != 0)
        link[count++] = {const_cast<unsigned char*>(bytes), head};
    if (count != 0 && !WriteAllAt(fd_.Get(), link, count, pos_ + kChunkHeaderSize))
        return failed();
    if (!PWrite(chunkAt != pos_ ? gap : header, kChunkHeaderSize, pos_))
        return failed();
    Added(stream, chunkAt, size, keyframe, tail.cover);
    return true;
}

// Writes whole aligned pages past the page cache. A file system that turns the write down
// (EINVAL: it cannot do direct writes here) gets it through the cache, and every later chunk too.
bool AviWriter::WriteDirect(const unsigned char* data, std::uint64_t size, std::uint64_t offset)
{
    while (size > 0 && directFd_) {
        const ssize_t n = ::pwrite(directFd_.Get(), data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL) {
            directFd_.Reset();
            break;
        }
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
        if (size % kDirectAlign != 0)
            break;  // a short write left the rest unaligned
    }
    if (size == 0)
        return true;
    iovec iov{const_cast<unsigned char*>(data), size};
    return WriteAllAt(fd_.Get(), &iov, 1, offset);
}

// Counts a chunk written at offset (its header) that ends at next.
void AviWriter::Added(int stream, std::uint64_t offset, std::uint32_t size, bool keyframe, std::uint64_t next)
{
    Stream& s = streams_[stream];
    riffIndex_.push_back({offset, size, static_cast<std::uint8_t>(stream), keyframe});
    ++riffEntries_[stream];
    if (stream == 1)
        riffAudioBytes_ += size;
    ++totalEntries_;
    ++s.chunks;
    s.bytes += size;
    s.largestChunk = std::max(s.largestChunk, size);
    pos_ = next;
    moviEnd_ = pos_;
    StartWriteback();
}

// True when the chunk would take the current part past the limit, counting the indexes that
// close the part.
bool AviWriter::NeedsNextRiff(int stream, std::uint64_t chunkBytes) const
{
    std::uint64_t closing = 0;
    for (int s = 0; s < 2; ++s) {
        const std::uint64_t n = riffEntries_[s] + (s == stream ? 1 : 0);
        if (n != 0)
            closing += kChunkHeaderSize + kIndexHeaderSize + n * kStdIndexEntrySize;
    }
    if (closed_.empty())
        closing += kChunkHeaderSize + (riffIndex_.size() + 1) * kIdx1EntrySize;
    closing += kLinkGap + 2;  // the JUNK that may follow the indexes (see StartNextRiff)
    return pos_ + chunkBytes + closing - riffStart_ > riffLimit_;
}

// Closes the current part with its standard indexes (and idx1 after the first part's movi list)
// and opens an 'AVIX' part after it, linked in as one chunk is. The headers learn about it at the
// next Flush; until then the old sizes still describe a valid file, with the new part nested
// inside.
bool AviWriter::StartNextRiff()
{
    // A part closes with one index chunk per stream; a resumed recording has more than one per part.
    const std::size_t parts = std::max({closed_.size(), streams_[0].super.size(), streams_[1].super.size()});
    if (parts + 2 > superSlots_)
        return Fail(AviErrorKind::IndexFull, 0,
                    "the recording has reached the most RIFF parts its index can hold (" +
                        std::to_string(superSlots_) + ")");
    SuperEntry added[2];
    bool has[2] = {false, false};
    scratch_.clear();
    AppendStdIndexes(added, has);
    const std::uint64_t moviEnd = pos_ + scratch_.size();
    if (closed_.empty())
        AppendIdx1();
    // The new part starts on a multiple of 4, so that its RIFF and LIST sizes, which every Flush
    // rewrites, never cross a page boundary.
    if ((pos_ + scratch_.size()) % 4 != 0) {
        Append32(scratch_, kJunk);
        Append32(scratch_, 2);
        scratch_.resize(scratch_.size() + 2, 0);
    }
    const std::uint64_t riffEnd = pos_ + scratch_.size();
    const Tail tail = TailAt(riffEnd + 2 * kListHeaderSize);
    const std::uint64_t cover = CoverEndFor(tail.cover);
    Append32(scratch_, kRiff);
    Append32(scratch_, static_cast<std::uint32_t>(cover - riffEnd - kChunkHeaderSize));
    Append32(scratch_, kAvix);
    Append32(scratch_, kList);
    Append32(scratch_, static_cast<std::uint32_t>(tail.cover - riffEnd - kListHeaderSize - kChunkHeaderSize));
    Append32(scratch_, kMovi);
    scratch_.insert(scratch_.end(), tail.bytes, tail.bytes + tail.size);
    if (!WriteLinked(tail.cover)) {
        failed_ = true;
        return Fail(AviErrorKind::WriteFailed, errno, "cannot start the next RIFF part of " + path_);
    }

    closed_.push_back({riffStart_, riffEnd, moviList_, moviEnd});
    for (int s = 0; s < 2; ++s)
        if (has[s])
            streams_[s].super.push_back(added[s]);
    if (closed_.size() == 1) {
        hasIdx1_ = true;
        firstRiffFrames_ = streams_[0].chunks;
    }
    riffStart_ = riffEnd;
    moviList_ = riffEnd + kListHeaderSize;
    pos_ = tail.cover;
    moviEnd_ = pos_;
    coverEnd_ = cover;
    riffIndex_.clear();
    riffEntries_[0] = riffEntries_[1] = 0;
    riffAudioBytes_ = 0;
    return true;
}

// One 'ix##' chunk per stream with chunks in the current part, placed at pos_ + scratch_.size().
void AviWriter::AppendStdIndexes(SuperEntry (&added)[2], bool (&has)[2])
{
    std::size_t total = 0;
    for (int s = 0; s < 2; ++s)
        if (riffEntries_[s] != 0)
            total += kChunkHeaderSize + kIndexHeaderSize + riffEntries_[s] * kStdIndexEntrySize;
    scratch_.reserve(scratch_.size() + total + kChunkHeaderSize + riffIndex_.size() * kIdx1EntrySize +
                     4 * kListHeaderSize);
    const std::uint64_t base = moviList_ + 8;  // the 'movi' code: offsets below are relative to it
    for (int s = 0; s < 2; ++s) {
        const std::uint32_t n = riffEntries_[s];
        if (n == 0)
            continue;
        const std::uint32_t size = kIndexHeaderSize + n * kStdIndexEntrySize;
        const std::uint64_t at = pos_ + scratch_.size();
        Append32(scratch_, streams_[s].stdIndexId);
        Append32(scratch_, size);
        scratch_.push_back(2);  // wLongsPerEntry, low byte
        scratch_.push_back(0);
        scratch_.push_back(0);  // bIndexSubType
        scratch_.push_back(AVI_INDEX_OF_CHUNKS);
        Append32(scratch_, n);
        Append32(scratch_, streams_[s].chunkId);
        Append64(scratch_, base);
        Append32(scratch_, 0);
        for (const IndexEntry& e : riffIndex_) {
            if (e.stream != s)
                continue;
            // Standard index entries point at the chunk's data, past its header.
            Append32(scratch_, static_cast<std::uint32_t>(e.offset + kChunkHeaderSize - base));
            Append32(scratch_, e.size | (e.keyframe ? 0u : kStdIndexDeltaFrame));
        }
        const std::uint32_t duration =
            s == 0 ? n : static_cast<std::uint32_t>(riffAudioBytes_ / audio_.nBlockAlign);
        added[s] = {at, kChunkHeaderSize + size, duration};
        has[s] = true;
    }
}

// The legacy index of the first part: offsets of chunk headers, relative to the 'movi' code.
void AviWriter::AppendIdx1()
{
    const std::uint64_t base = moviList_ + 8;
    scratch_.reserve(scratch_.size() + kChunkHeaderSize + riffIndex_.size() * kIdx1EntrySize);
    Append32(scratch_, kIdx1);
    Append32(scratch_, static_cast<std::uint32_t>(riffIndex_.size() * kIdx1EntrySize));
    for (const IndexEntry& e : riffIndex_) {
        Append32(scratch_, streams_[e.stream].chunkId);
        Append32(scratch_, e.keyframe ? AVIIF_KEYFRAME : 0u);
        Append32(scratch_, static_cast<std::uint32_t>(e.offset - base));
        Append32(scratch_, e.size);
    }
}

// At Close: idx1 for a single-part file, standard indexes for the last part of a larger one.
bool AviWriter::WriteFinalIndex()
{
    SuperEntry added[2];
    bool has[2] = {false, false};
    scratch_.clear();
    const bool single = closed_.empty();
    if (single)
        AppendIdx1();
    else
        AppendStdIndexes(added, has);
    if (scratch_.empty())
        return true;
    const Tail tail = TailAt(pos_ + scratch_.size());
    scratch_.insert(scratch_.end(), tail.bytes, tail.bytes + tail.size);
    if (!WriteLinked(tail.cover)) {
        const int e = errno;
        TrimTo(std::max(pos_, allocEnd_));
        return Fail(AviErrorKind::WriteFailed, e, "cannot write the index of " + path_);
    }
    pos_ = tail.cover;
    if (single) {
        hasIdx1_ = true;  // idx1 follows the movi list: moviEnd_ stays where it was
    } else {
        moviEnd_ = pos_;  // standard indexes live inside the movi list
        for (int s = 0; s < 2; ++s)
            if (has[s])
                streams_[s].super.push_back(added[s]);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The trailing JUNK and the headers

std::uint64_t AviWriter::CoverEndFor(std::uint64_t pos) const
{
    return std::max(allocEnd_, pos + kChunkHeaderSize);
}

// The bytes from `end`, where a chunk ends, up to the JUNK header that covers the rest of the
// file: that header, after a JUNK gap of 8 to 14 bytes when it would cross a page boundary at
// `end`. The gap's own header is never rewritten, so it may cross one.
AviWriter::Tail AviWriter::TailAt(std::uint64_t end) const
{
    Tail tail;
    tail.cover = end;
    if (CrossesPage(end)) {
        tail.cover = (end + kChunkHeaderSize + 7) / 8 * 8;
        PutJunk(tail.bytes, end, tail.cover);
        std::memset(tail.bytes + kChunkHeaderSize, 0, tail.cover - end - kChunkHeaderSize);
        tail.size = tail.cover - end;
    }
    PutJunk(tail.bytes + tail.size, tail.cover, CoverEndFor(tail.cover));
    tail.size += kChunkHeaderSize;
    return tail;
}

// Before anything is written after pos_: where the new bytes go past the preallocated end, the
// JUNK at pos_ is made to reach exactly to `cover`, the JUNK header they end with, so that a
// reader walking the chunks skips whatever a death halfway leaves there. Inside the
// preallocation it already covers them.
bool AviWriter::CoverAhead(std::uint64_t cover)
{
    if (cover + kChunkHeaderSize <= allocEnd_)
        return true;
    // The file grows first: a JUNK that ran past the end of the file would have readers search
    // what it covers for chunks, and an older recording's chunks may still be there. Until the
    // new bytes are written they read as zeros. The file ends at max(allocEnd_, pos_ + 8) here,
    // so this never shortens it.
    if (::ftruncate(fd_.Get(), static_cast<off_t>(cover + kChunkHeaderSize)) != 0)
        return false;
    unsigned char junk[kChunkHeaderSize];
    PutJunk(junk, pos_, cover);
    return PWrite(junk, sizeof junk, pos_);
}

// Writes scratch_ at pos_ the way a chunk is written: everything after its first 8 bytes, which
// end with the JUNK header at `cover`, then those 8 bytes, which link it in.
bool AviWriter::WriteLinked(std::uint64_t cover)
{
    return CoverAhead(cover) &&
           PWrite(scratch_.data() + kChunkHeaderSize, scratch_.size() - kChunkHeaderSize, pos_ + kChunkHeaderSize) &&
           PWrite(scratch_.data(), kChunkHeaderSize, pos_);
}

bool AviWriter::WriteCover()
{
    unsigned char junk[kChunkHeaderSize];
    PutJunk(junk, pos_, CoverEndFor(pos_));
    if (!PWrite(junk, sizeof junk, pos_)) {
        // No room even for a JUNK header: the last part then ends with its last chunk.
        const int e = errno;
        TrimTo(std::max(pos_, allocEnd_));
        coverEnd_ = pos_;
        return Fail(AviErrorKind::WriteFailed, e, "cannot mark the free space of " + path_);
    }
    coverEnd_ = CoverEndFor(pos_);
    return true;
}

// Super indexes first (their entries before the count that makes them visible), then the
// counts, then the LIST and RIFF sizes.
bool AviWriter::WriteHeaders()
{
    bool ok = true;
    const int streamCount = hasAudio_ ? 2 : 1;
    for (int s = 0; s < streamCount; ++s) {
        Stream& st = streams_[s];
        if (st.super.size() == st.superOnDisk)
            continue;
        bool written = true;
        for (std::size_t i = st.superOnDisk; i < st.super.size(); ++i) {
            unsigned char entry[kSuperIndexEntrySize];
            Put64(entry, st.super[i].offset);
            Put32(entry + 8, st.super[i].size);
            Put32(entry + 12, st.super[i].duration);
            written = PWrite(entry, sizeof entry,
                             st.indxOffset + kChunkHeaderSize + kIndexHeaderSize + i * kSuperIndexEntrySize) &&
                      written;
        }
        unsigned char head[kChunkHeaderSize + kIndexHeaderSize] = {};
        Put32(head, kIndx);
        Put32(head + 4, kIndexHeaderSize + superSlots_ * kSuperIndexEntrySize);
        Put16(head + 8, 4);  // wLongsPerEntry
        head[10] = 0;        // bIndexSubType
        head[11] = AVI_INDEX_OF_INDEXES;
        Put32(head + 12, static_cast<std::uint32_t>(st.super.size()));
        Put32(head + 16, st.chunkId);
        written = written && PWrite(head, sizeof head, st.indxOffset);
        if (written)
            st.superOnDisk = st.super.size();
        ok = ok && written;
    }

    unsigned char avih[kAvihSize];
    FillAvih(avih);
    ok = PWrite(avih, sizeof avih, avihOffset_) && ok;
    for (int s = 0; s < streamCount; ++s) {
        unsigned char strh[kStrhSize];
        FillStrh(s, strh);
        ok = PWrite(strh, sizeof strh, streams_[s].strhOffset) && ok;
    }
    unsigned char grandFrames[4];
    Put32(grandFrames, streams_[0].chunks);
    ok = PWrite(grandFrames, sizeof grandFrames, dmlhOffset_) && ok;

    unsigned char size[4];
    for (; closedOnDisk_ < closed_.size(); ++closedOnDisk_) {
        // A RIFF part grows before the movi list in it, so the list never runs past its part.
        const ClosedRiff& r = closed_[closedOnDisk_];
        Put32(size, static_cast<std::uint32_t>(r.end - r.start - kChunkHeaderSize));
        bool written = PWrite(size, sizeof size, r.start + 4);
        Put32(size, static_cast<std::uint32_t>(r.moviEnd - r.moviList - kChunkHeaderSize));
        written = written && PWrite(size, sizeof size, r.moviList + 4);
        if (!written) {
            ok = false;
            break;
        }
    }
    Put32(size, static_cast<std::uint32_t>(coverEnd_ - riffStart_ - kChunkHeaderSize));
    const bool riffWritten = PWrite(size, sizeof size, riffStart_ + 4);
    Put32(size, static_cast<std::uint32_t>(moviEnd_ - moviList_ - kChunkHeaderSize));
    ok = riffWritten && PWrite(size, sizeof size, moviList_ + 4) && ok;
    if (!ok)
        return Fail(AviErrorKind::WriteFailed, errno, "cannot update the headers of " + path_);
    return true;
}

bool AviWriter::SyncData()
{
    if (syncErrno_ != 0) {
        // A wait on earlier writeback saw the error first; the sync below would not see it again.
        const int e = std::exchange(syncErrno_, 0);
        (void)::fdatasync(fd_.Get());
        return Fail(AviErrorKind::WriteFailed, e, "cannot sync " + path_);
    }
    if (::fdatasync(fd_.Get()) != 0)
        return Fail(AviErrorKind::WriteFailed, errno, "cannot sync " + path_);
    return true;
}

// Hands the data written since the last call to the disk without waiting for it, and releases
// the page cache behind the most recent kCachedTail bytes. Starting writeback early lets the disk
// write while frames keep coming, instead of idling until Flush's sync has a whole second of
// frames to wait for (at 1080p30 that stalls the writer thread for most of a second).
//
// Releasing keeps a recording cheap: the kernel then fills the same few dozen megabytes of page
// cache over and over, instead of taking fresh memory for every frame until it runs out. Frames
// written at their real rate into fresh page cache cost the kernel about three times what they
// cost written into pages recycled this way (measured at 1080p30; the copy into the cache is most
// of both). The data released is on disk already (its writeback finished), so nothing about the
// file on disk changes.
void AviWriter::StartWriteback()
{
    if (pos_ - writebackFrom_ < kWritebackStep)
        return;
    // Only a hint: a file system that cannot do it leaves the work to the sync.
    (void)::sync_file_range(fd_.Get(), static_cast<off_t>(writebackFrom_), static_cast<off_t>(pos_ - writebackFrom_),
                            SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = pos_;
    if (pos_ > kCachedTail)
        ReleaseWritten(pos_ - kCachedTail);
}

// Waits until the data before end is on disk and drops it from the page cache. Its writeback was
// started at least one step earlier, so the wait is normally over at once.
void AviWriter::ReleaseWritten(std::uint64_t end)
{
    const std::uint64_t page = PageSize();
    end = end / page * page;
    if (end <= cacheDropped_)
        return;
    const int rc = ::sync_file_range(fd_.Get(), static_cast<off_t>(cacheDropped_),
                                     static_cast<off_t>(end - cacheDropped_),
                                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    if (rc != 0) {
        // A write error seen here is consumed by this call, so the next sync reports it. Without
        // support for the call the data may still be dirty: it stays cached for the sync.
        if (errno != EINVAL && errno != ENOSYS && errno != ESPIPE && syncErrno_ == 0)
            syncErrno_ = errno;
        return;
    }
    DropCache(cacheDropped_, end);
    cacheDropped_ = end;
}

// Synced data is clean, so the kernel can drop it; the headers just rewritten stay cached.
void AviWriter::DropWrittenCache()
{
    const std::uint64_t page = PageSize();
    const std::uint64_t end = pos_ / page * page;
    if (end <= cacheDropped_)
        return;
    DropCache(cacheDropped_, end);
    cacheDropped_ = end;
}

// Drops [from, to) from the page cache, except the pages holding the current RIFF part's sizes:
// every Flush rewrites those, and a dropped page would first have to be read back from disk.
void AviWriter::DropCache(std::uint64_t from, std::uint64_t to)
{
    const std::uint64_t page = PageSize();
    const std::uint64_t keepFrom = riffStart_ / page * page;
    const std::uint64_t keepTo = (moviList_ + kListHeaderSize + page - 1) / page * page;
    auto drop = [this](std::uint64_t a, std::uint64_t b) {
        if (a < b)
            ::posix_fadvise(fd_.Get(), static_cast<off_t>(a), static_cast<off_t>(b - a), POSIX_FADV_DONTNEED);
    };
    drop(from, std::min(to, keepFrom));
    drop(std::max(from, keepTo), to);
}

std::uint64_t AviWriter::PageSize()
{
    static const auto size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Cuts away what a failed write left beyond keep; keep is never below the preallocated size.
void AviWriter::TrimTo(std::uint64_t keep)
{
    struct stat st {};
    if (::fstat(fd_.Get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > keep)
        (void)::ftruncate(fd_.Get(), static_cast<off_t>(keep));
}

void AviWriter::BuildHeader(std::vector<unsigned char>& out)
{
    auto beginList = [&out](std::uint32_t fcc, std::uint32_t type) {
        const std::size_t at = out.size();
        Append32(out, fcc);
        Append32(out, 0);
        Append32(out, type);
        return at;
    };
    auto endList = [&out](std::size_t at) {
        Put32(&out[at + 4], static_cast<std::uint32_t>(out.size() - at - kChunkHeaderSize));
    };
    auto chunk = [&out](std::uint32_t fcc, std::uint32_t size) {
        Append32(out, fcc);
        Append32(out, size);
        const std::size_t at = out.size();
        out.resize(at + Padded(size), 0);
        return at;
    };

    const int streamCount = hasAudio_ ? 2 : 1;
    out.reserve(4096 + streamCount * (kIndexHeaderSize + superSlots_ * kSuperIndexEntrySize));
    beginList(kRiff, kAvi);
    const std::size_t hdrl = beginList(kList, kHdrl);
    avihOffset_ = chunk(kAvih, kAvihSize);
    FillAvih(&out[avihOffset_]);
    for (int s = 0; s < streamCount; ++s) {
        const std::size_t strl = beginList(kList, kStrl);
        streams_[s].strhOffset = chunk(kStrh, kStrhSize);
        FillStrh(s, &out[streams_[s].strhOffset]);
        if (s == 0) {
            const std::size_t f = chunk(kStrf, sizeof(BITMAPINFOHEADER));
            unsigned char* p = &out[f];
            Put32(p, sizeof(BITMAPINFOHEADER));
            Put32(p + 4, static_cast<std::uint32_t>(video_.width));
            Put32(p + 8, static_cast<std::uint32_t>(video_.height));
            Put16(p + 12, 1);
            Put16(p + 14, video_.bitCount);
            Put32(p + 16, video_.compression);
            Put32(p + 20, imageSize_);
        } else {
            const std::size_t f = chunk(kStrf, sizeof(WAVEFORMATEX));
            unsigned char* p = &out[f];
            Put16(p, audio_.wFormatTag);
            Put16(p + 2, audio_.nChannels);
            Put32(p + 4, audio_.nSamplesPerSec);
            Put32(p + 8, audio_.nAvgBytesPerSec);
            Put16(p + 12, audio_.nBlockAlign);
            Put16(p + 14, audio_.wBitsPerSample);
            Put16(p + 16, 0);
        }
        // Room for the super index; it stays JUNK until the recording needs a second RIFF part.
        streams_[s].indxOffset = chunk(kJunk, kIndexHeaderSize + superSlots_ * kSuperIndexEntrySize) - 8;
        endList(strl);
    }
    const std::size_t odml = beginList(kList, kOdml);
    dmlhOffset_ = chunk(kDmlh, kDmlhSize);
    endList(odml);
    endList(hdrl);
    riffStart_ = 0;
    moviList_ = beginList(kList, kMovi);
    const Tail tail = TailAt(out.size());
    out.insert(out.end(), tail.bytes, tail.bytes + tail.size);
    Put32(&out[moviList_ + 4], static_cast<std::uint32_t>(tail.cover - moviList_ - kChunkHeaderSize));
    pos_ = tail.cover;
    moviEnd_ = pos_;
    coverEnd_ = CoverEndFor(pos_);
    Put32(&out[4], static_cast<std::uint32_t>(coverEnd_ - kChunkHeaderSize));
}

void AviWriter::FillAvih(unsigned char* p) const
{
    std::memset(p, 0, kAvihSize);
    const std::uint32_t largestVideo = std::max(streams_[0].largestChunk, imageSize_);
    std::uint64_t bytesPerSec = static_cast<std::uint64_t>(largestVideo) * 1000000u / video_.microSecPerFrame;
    std::uint32_t flags = AVIF_WASCAPTUREFILE;
    if (hasAudio_) {
        bytesPerSec += audio_.nAvgBytesPerSec;
        flags |= AVIF_ISINTERLEAVED;
    }
    if (hasIdx1_)
        flags |= AVIF_HASINDEX;
    Put32(p, video_.microSecPerFrame);
    Put32(p + 4, static_cast<std::uint32_t>(std::min<std::uint64_t>(bytesPerSec, 0xFFFFFFFFu)));
    Put32(p + 12, flags);
    Put32(p + 16, closed_.empty() ? streams_[0].chunks : firstRiffFrames_);
    Put32(p + 24, hasAudio_ ? 2 : 1);
    Put32(p + 28, std::max(largestVideo, streams_[1].largestChunk));
    Put32(p + 32, static_cast<std::uint32_t>(video_.width));
    Put32(p + 36, static_cast<std::uint32_t>(video_.height));
}

void AviWriter::FillStrh(int stream, unsigned char* p) const
{
    std::memset(p, 0, kStrhSize);
    if (stream == 0) {
        const std::uint32_t g = std::gcd(video_.microSecPerFrame, 1000000u);
        Put32(p, kVids);
        Put32(p + 4, video_.compression == BI_RGB ? kDib : video_.compression);
        Put32(p + 20, video_.microSecPerFrame / g);  // dwScale / dwRate = seconds per frame
        Put32(p + 24, 1000000u / g);
        Put32(p + 32, streams_[0].chunks);
        Put32(p + 36, std::max(streams_[0].largestChunk, imageSize_));
        Put32(p + 40, 0xFFFFFFFFu);  // default quality
        Put16(p + 52, static_cast<std::uint16_t>(video_.width));
        Put16(p + 54, static_cast<std::uint16_t>(video_.height));
    } else {
        Put32(p, kAuds);
        Put32(p + 20, audio_.nBlockAlign);
        Put32(p + 24, audio_.nAvgBytesPerSec);
        Put32(p + 32, static_cast<std::uint32_t>(streams_[1].bytes / audio_.nBlockAlign));
        Put32(p + 36, streams_[1].largestChunk);
        Put32(p + 40, 0xFFFFFFFFu);
        Put32(p + 44, audio_.nBlockAlign);
    }
}

// ---------------------------------------------------------------------------------------------

bool AviWriter::PWrite(const void* data, std::size_t size, std::uint64_t offset)
{
    iovec iov{const_cast<void*>(data), size};
    return WriteAllAt(fd_.Get(), &iov, 1, offset);
}

bool AviWriter::Fail(AviErrorKind kind, int sysErrno, std::string message)
{
    if (sysErrno != 0)
        message += ": " + posix::ErrorText(sysErrno);
    error_ = {kind, sysErrno, std::move(message)};
    return false;
}

void AviWriter::ResetState()
{
    path_.clear();
    audio_ = {};
    hasAudio_ = false;
    for (Stream& s : streams_)
        s = Stream{};
    pos_ = coverEnd_ = riffStart_ = moviList_ = moviEnd_ = cacheDropped_ = writebackFrom_ = 0;
    syncErrno_ = 0;
    riffIndex_.clear();
    riffEntries_[0] = riffEntries_[1] = 0;
    riffAudioBytes_ = 0;
    closed_.clear();
    closedOnDisk_ = 0;
    firstRiffFrames_ = 0;
    totalEntries_ = 0;
    hasIdx1_ = false;
    failed_ = false;
    device_ = 0;
    inode_ = 0;
    closedSize_ = 0;
    resumable_ = false;
}

}  // namespace vfw
