// The AVI writer behind recordings and single-frame capture.
//
// The capture file is preallocated before a recording; the writer fills it from the start and
// marks the rest as one JUNK chunk, so the file is always one valid AVI file at its allocated size
// and the space stays reserved for the next recording. After each Flush the file on disk is a
// complete AVI of everything written so far, so a crash loses at most the last second.
//
// A recording larger than one RIFF part (about 1 GiB) continues in OpenDML 'AVIX' parts with
// standard indexes per part and a super index per stream, so it stays one valid file of any size.
//
// The whole pages of a large frame go from the caller's buffer straight to the disk (O_DIRECT),
// so recording does not cost the kernel a copy of every frame; a JUNK chunk before such a frame
// lines its payload up with the buffer. Readers skip JUNK inside the movi list as anywhere else.
//
// Used from the recorder's writer thread; the object is not thread-safe itself.
#pragma once

#include "platform/capture/avi/avi_format.h"
#include "platform/capture/window/capture_api.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vfw {

struct AviVideoFormat {
    std::int32_t width = 0;
    std::int32_t height = 0;  // positive: bottom-up rows, as in a DIB
    std::uint16_t bitCount = 24;
    std::uint32_t compression = BI_RGB;  // BI_RGB or BI_MJPG
    std::uint32_t microSecPerFrame = 0;
};

// Flags of AviWriter::Open.
enum AviWriterFlags : unsigned {
    kAviWriterNoFlags = 0,
    // Drop the written data from the page cache at each Flush (the capture parameter that disables
    // the write cache). Without it the most recent 32 MiB stay cached and older data is dropped
    // once it is on disk, so a long recording never pushes everything else out of memory. Either
    // way the whole pages of large frames go straight to the disk without entering the cache.
    kAviDropWrittenCache = 1u << 0,
};

constexpr std::uint64_t kAviDefaultRiffLimit = 1ull << 30;

struct AviWriterOptions {
    // A RIFF part is closed and the next one started before it would grow beyond this many bytes.
    // Keeping the first part near 1 GiB keeps it readable by players that only know single-RIFF
    // files. Clamped to 64 KiB .. 2 GiB.
    std::uint64_t riffLimit = kAviDefaultRiffLimit;
    // Slots of each stream's super index: the most RIFF parts one recording can have
    // (2048 parts of 1 GiB are 2 TiB). Clamped to 1 .. 65536.
    std::uint32_t superIndexSlots = 2048;
};

class AviWriter {
public:
    AviWriter();
    ~AviWriter();  // closes the file as Close() does when it is still open
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Opens the capture file for writing without truncating it (creating it with mode 0600 when
    // missing; a symbolic link or another user's file at the name is refused), writes the headers and marks the rest of the file as JUNK. audio may be null for a
    // silent recording; maxIndexEntries bounds the video and audio chunks of the recording
    // together. A file larger than 4 GiB (left by an earlier, longer recording) is cut back to
    // 4 GiB, the most one RIFF part with its JUNK can describe. False with LastError() on failure.
    bool Open(const std::string& path, const AviVideoFormat& video, const WAVEFORMATEX* audio,
              std::uint32_t maxIndexEntries, unsigned flags = kAviWriterNoFlags,
              const AviWriterOptions& options = {});

    // Opens the file of the recording this writer finished with Close() again, so that more
    // chunks follow the ones it holds (manual capture that goes on after its dialog was closed).
    // Only the writer that closed it knows where everything lies, so it must be the same writer,
    // its Close() must have succeeded, and the file must still be the one it left (same file, same
    // size). The file stays a valid AVI of everything in it at every step: the single-part index
    // is turned into JUNK, and the new chunks are indexed again at the next Close(). False with
    // LastError() when the file cannot be continued; it is then left as it was.
    bool Resume();
    // Whether Resume() may be tried: the last Close() finished the file completely.
    bool Resumable() const { return resumable_; }

    // Appends one video frame straight from data ('00db' when uncompressed, '00dc' when compressed).
    // size 0 writes an empty chunk: a dropped frame that keeps the timing of the ones after it.
    // An uncompressed frame must be the full image (or empty).
    bool WriteVideo(const void* data, std::uint32_t size, bool keyframe);
    // Appends audio ('01wb'); size must be whole sample blocks. size 0 writes nothing.
    bool WriteAudio(const void* data, std::uint32_t size);

    // Brings the headers up to date so that the file on disk is a valid AVI of everything written
    // so far. Syncs once. Call at least once a second while recording.
    bool Flush();

    // Finishes the file: index (idx1, and the OpenDML indexes once the recording spans several
    // RIFF parts), final headers, JUNK up to the preallocated size. After a failed write it still
    // finishes the file with every chunk that was written completely. True when the file was
    // finished completely; false with LastError() when some part of it could not be written.
    bool Close();

    bool IsOpen() const { return static_cast<bool>(fd_); }
    // Video chunks written, dropped-frame placeholders included.
    std::uint32_t FramesWritten() const { return streams_[0].chunks; }
    std::uint64_t AudioBytesWritten() const { return streams_[1].bytes; }
    // Payload bytes of all video and audio chunks.
    std::uint64_t DataBytesWritten() const { return streams_[0].bytes + streams_[1].bytes; }
    // Where the next chunk goes: the size of the file without its trailing JUNK.
    std::uint64_t DataEnd() const { return pos_; }

    const AviError& LastError() const { return error_; }
    const std::string& Path() const { return path_; }
    const AviVideoFormat& Video() const { return video_; }

private:
    struct IndexEntry {
        std::uint64_t offset;  // of the chunk header, from the start of the file
        std::uint32_t size;    // payload bytes
        std::uint8_t stream;
        bool keyframe;
    };
    struct SuperEntry {
        std::uint64_t offset;  // of the 'ix##' chunk
        std::uint32_t size;    // of the 'ix##' chunk, header included
        std::uint32_t duration;
    };
    struct Stream {
        std::uint32_t chunkId = 0;
        std::uint32_t stdIndexId = 0;
        std::uint64_t strhOffset = 0;  // of the strh payload
        std::uint64_t indxOffset = 0;  // of the chunk header reserved for the super index
        std::uint32_t chunks = 0;
        std::uint64_t bytes = 0;
        std::uint32_t largestChunk = 0;
        std::vector<SuperEntry> super;
        std::size_t superOnDisk = 0;
    };
    struct ClosedRiff {
        std::uint64_t start;      // of the 'RIFF' header
        std::uint64_t end;        // after its last chunk
        std::uint64_t moviList;   // of its 'LIST' 'movi' header
        std::uint64_t moviEnd;    // after the last chunk of the movi list
    };

    bool WriteChunk(int stream, const void* data, std::uint32_t size, bool keyframe);
    bool WriteDirectChunk(int stream, const void* data, std::uint32_t size, bool keyframe);
    bool WriteDirect(const unsigned char* data, std::uint64_t size, std::uint64_t offset);
    void Added(int stream, std::uint64_t offset, std::uint32_t size, bool keyframe, std::uint64_t next);
    bool NeedsNextRiff(int stream, std::uint64_t chunkBytes) const;
    bool StartNextRiff();
    void AppendStdIndexes(SuperEntry (&added)[2], bool (&has)[2]);
    void AppendIdx1();
    bool WriteFinalIndex();
    bool WriteCover();
    bool WriteHeaders();
    bool SyncData();
    void StartWriteback();
    void ReleaseWritten(std::uint64_t end);
    void DropWrittenCache();
    void DropCache(std::uint64_t from, std::uint64_t to);
    static std::uint64_t PageSize();
    void TrimTo(std::uint64_t keep);

    void BuildHeader(std::vector<unsigned char>& out);
    void FillAvih(unsigned char* p) const;
    void FillStrh(int stream, unsigned char* p) const;
    std::uint64_t CoverEndFor(std::uint64_t pos) const;
    struct Tail {
        unsigned char bytes[2 * avi::kChunkHeaderSize + 6];
        std::size_t size = 0;
        std::uint64_t cover = 0;  // where the JUNK header that covers the rest goes: the next pos_
    };
    Tail TailAt(std::uint64_t end) const;
    bool CoverAhead(std::uint64_t cover);
    bool WriteLinked(std::uint64_t cover);

    bool PWrite(const void* data, std::size_t size, std::uint64_t offset);
    bool Fail(AviErrorKind kind, int sysErrno, std::string message);
    void ResetState();

    avi::UniqueFd fd_;
    avi::UniqueFd directFd_;  // the same file opened with O_DIRECT; closed when it cannot be used
    std::string path_;
    AviVideoFormat video_;
    WAVEFORMATEX audio_{};
    bool hasAudio_ = false;
    unsigned flags_ = 0;
    std::uint64_t riffLimit_ = kAviDefaultRiffLimit;
    std::uint32_t superSlots_ = 0;
    std::uint32_t maxEntries_ = 0;
    std::uint32_t imageSize_ = 0;  // bytes of one uncompressed frame

    Stream streams_[2];
    std::uint64_t avihOffset_ = 0;  // of the avih payload
    std::uint64_t dmlhOffset_ = 0;  // of the dmlh payload

    std::uint64_t allocEnd_ = 0;    // the preallocated size; the file never ends before it
    std::uint64_t pos_ = 0;         // end of the last complete chunk
    std::uint64_t coverEnd_ = 0;    // end of the current RIFF part as last written to disk
    std::uint64_t riffStart_ = 0;   // of the current RIFF part's header
    std::uint64_t moviList_ = 0;    // of the current part's 'LIST' 'movi' header
    std::uint64_t moviEnd_ = 0;     // end of the current part's movi list
    std::uint64_t cacheDropped_ = 0;   // the page cache is dropped up to here
    std::uint64_t writebackFrom_ = 0;  // disk writeback has been started up to here
    int syncErrno_ = 0;  // a write error that a wait on writeback saw; the next sync reports it
    std::vector<IndexEntry> riffIndex_;  // chunks of the current RIFF part
    std::uint32_t riffEntries_[2] = {0, 0};
    std::uint64_t riffAudioBytes_ = 0;
    std::vector<ClosedRiff> closed_;
    std::size_t closedOnDisk_ = 0;
    std::uint32_t firstRiffFrames_ = 0;
    std::uint32_t totalEntries_ = 0;
    bool hasIdx1_ = false;
    bool failed_ = false;  // a write failed: the file ends at pos_, nothing more is appended
    // What Resume() checks: the file this writer opened, and its size when Close() left it.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::uint64_t closedSize_ = 0;
    bool resumable_ = false;
    std::vector<unsigned char> scratch_;  // index chunks, reused

    AviError error_;
};

}  // namespace vfw
