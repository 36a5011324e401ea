// Reading an AVI file's description, and copying the recording out of the capture file.
//
// The capture file keeps its preallocated space as a JUNK chunk at the end of its last RIFF part;
// a saved recording should not carry that space along. CopyAviOut copies everything before it and
// shortens the last part's size to match, writing the copy where no name shows it until it is
// complete, so the target is either the complete copy or left as it was, even when the program
// is killed midway.
#pragma once

#include "platform/capture/avi/avi_format.h"
#include "platform/capture/window/capture_api.h"
#include "platform/posix/whole_file.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vfw {

struct AviInfo {
    bool valid = false;
    std::string error;  // why the file is not valid

    std::int32_t width = 0;
    std::int32_t height = 0;  // in pixels, whichever way the rows are stored
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;  // BI_RGB, BI_MJPG or another FOURCC
    std::uint32_t frameCount = 0;
    std::uint32_t microSecPerFrame = 0;

    bool hasAudio = false;
    WAVEFORMATEX audioFormat{};
    std::uint64_t audioBytes = 0;

    std::uint64_t fileSize = 0;
    // The file without the trailing JUNK of its last RIFF part: what a saved copy holds.
    std::uint64_t logicalSize = 0;
    std::uint64_t lastRiffOffset = 0;
    std::uint32_t riffCount = 0;
    // The last part claims more bytes than the file has (a file cut short); logicalSize then ends
    // with the last complete chunk.
    bool truncated = false;
};

// Describes an AVI file: one we wrote, or any simple AVI with a video stream. Never throws;
// valid is false (with error set) for anything it cannot read.
AviInfo ReadAviInfo(const std::string& path);

using AviCopyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
using AviCopyCancelled = std::function<bool()>;

// Copies the valid AVI in src to dst without the trailing JUNK. Writes an unnamed file in dst's
// folder (O_TMPFILE; where the file system has none, a hidden file made with exclusive create and
// mode 0600), syncs it, gives it the permission bits of the dst it replaces (0644 less the umask
// for a new dst), and links it into place: directly when dst does not exist, else under a hidden
// name that is at once renamed over dst. dst is never half-written, an existing dst is replaced
// only by a complete copy, and a kill during the copy leaves dst's folder as it was.
// progress (may be empty) is called now and then with the bytes copied so far; cancelled (may be
// empty) is asked before each step and stops the copy when it answers true. False with *error
// (when given) on failure or cancellation; no temporary file is left behind.
// `way` chooses the hidden named file even where unnamed files work.
bool CopyAviOut(const std::string& src, const std::string& dst, const AviCopyProgress& progress,
                const AviCopyCancelled& cancelled, AviError* error = nullptr,
                posix::PendingFile::Way way = posix::PendingFile::Way::Unnamed);

}  // namespace vfw
