// The capture file on disk: opening it safely and preallocating it.
//
// The user may put the capture file into any folder, a shared one like /tmp included, where
// another user can plant a name first. Every open of the capture file for writing therefore goes
// through OpenCaptureFile: a symbolic link at the name is never followed, a file that belongs to
// another user is never written into, and a file made here is readable by its owner only.
//
// Preallocation: the space a recording will need is claimed on disk before it starts, so a full
// disk shows up at once and not in the middle of a recording.
#pragma once

#include <cstdint>
#include <string>

namespace vfw {

struct CaptureFileOpen {
    int fd = -1;           // open for writing, close-on-exec; -1 on failure
    bool created = false;  // this call made the file
    int error = 0;         // errno-style cause of a failure (ELOOP for a link, EPERM for a foreign owner)
    std::string reason;    // English, for logs and error callbacks: what failed, the path and why
};

// Opens path for writing (O_WRONLY or O_RDWR in `access`, plus any of O_NONBLOCK), creating it
// with mode 0600 when `create` is set and nothing is there. Refuses a symbolic link, anything but
// a regular file, and a file whose owner is not this process's effective user.
CaptureFileOpen OpenCaptureFile(const std::string& path, int access, bool create);

// Makes the file at `path` exactly `bytes` long with its blocks really allocated (not a sparse
// file), creating it (mode 0600) if needed, with the same refusals as OpenCaptureFile. Answers 0
// or the errno of the failure, with `reason` saying what failed; on failure a file this call
// created is removed again and an existing one keeps its former length.
int AllocateCaptureFile(const std::string& path, std::uint64_t bytes, std::string* reason = nullptr);

}  // namespace vfw
