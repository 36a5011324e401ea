// Files that appear whole or not at all.
//
// A file is written where no name shows it (an unnamed O_TMPFILE file in the target's folder, or,
// where the file system has none, a hidden name beside the target that is removed on every
// failure) and gets the target's name only when it is complete, replacing an earlier file in one
// rename. A program killed while writing leaves the target's folder as it was.
#pragma once

#include "platform/posix/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace posix {

class PendingFile {
public:
    enum class Way {
        Unnamed,  // an unnamed file where the file system has them, else a hidden named one
        Hidden,   // always the hidden named file, as on a file system without unnamed files
    };

    // The file will be called `base` in `folder`.
    PendingFile(std::string folder, std::string base, Way way = Way::Unnamed);
    // Removes a hidden file that was never published.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Makes the file to write into. False with errno.
    bool Create();
    int Fd() const { return fd_.Get(); }
    // For messages: where the file is being written.
    std::string Where() const;
    int CloseFd() { return fd_.Reset(); }
    // Gives the complete file its name. False with errno; the target is then as it was. Sync the
    // data first: only the new name is made durable here.
    bool Publish();

private:
    bool LinkUnnamed(const std::string& name);

    std::string folder_;
    std::string base_;
    Way way_;
    UniqueFd dir_;
    UniqueFd fd_;
    std::string named_;  // the hidden name the file has, if any
    bool published_ = false;
};

// Splits a path into its folder ("." when it has none) and its last component.
void SplitPath(const std::string& path, std::string& folder, std::string& base);

// The permission bits a file written for `target` gets: those of the regular file it replaces,
// so a file shared with others (or kept private) does not change who may read it; a new file gets
// 0644 less the umask.
mode_t ReplacementMode(const std::string& target);

// Writes all of data at offset, going on after short writes and interruptions. False with errno.
bool WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

}  // namespace posix
