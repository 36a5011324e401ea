// Preallocation of the capture file: the space a recording will need is claimed on disk before it
// starts, so a full disk shows up at once and not in the middle of a recording.
#pragma once

#include <cstdint>
#include <string>

namespace vfw {

// Makes the file at `path` exactly `bytes` long with its blocks really allocated (not a sparse
// file), creating it if needed. Answers 0 or the errno of the failure; on failure a file this call
// created is removed again and an existing one keeps its former length.
int AllocateCaptureFile(const std::string& path, std::uint64_t bytes);

}  // namespace vfw
